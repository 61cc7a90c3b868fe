/*
 * Writes an archive sequentially to one file while hashing every byte passed through write(), so
 * the digest is ready when sign is called. Entries are added as NUL-terminated text fields (type,
 * path and, for data entries, length) followed by their bytes. sign finishes the hash, appends the
 * signature block outside it and forbids further entries; finish closes the file. The first
 * failure is kept in failure_, and once it is set the add calls, sign and finish return it without
 * writing.
 */
#include "data/archive_writer.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "crypto/signing.h"
#include "data/archive_format.h"
#include "data/codecs.h"
#include "data/field_reader.h"
#include "data/field_writer.h"

namespace pellomar {
namespace {

// The largest length an entry's 32-bit length field holds.
constexpr std::uint64_t kMaxEntryLength = 0x7FFFFFFF;

}  // namespace

Result<std::unique_ptr<ArchiveWriter>> ArchiveWriter::create(const std::string& path) {
  std::unique_ptr<ArchiveWriter> writer(new ArchiveWriter());
  writer->out_ = openFile(path.c_str(), "wb");
  if (!writer->out_) return Outcome(ErrorKind::kIo, "cannot create " + path + ": " + std::strerror(errno));
  writer->path_ = path;
  if (!initHash(&writer->hash_)) return Outcome(ErrorKind::kToolFailed, "cannot set up the mixed hash");
  return writer;
}

// Only the first error is kept: a later fail returns the stored one, so callers report the
// earliest cause.
Outcome ArchiveWriter::fail(ErrorKind kind, std::string message) {
  if (failure_.ok()) failure_ = Outcome(kind, std::move(message));
  return failure_;
}

// Every byte written here is also hashed and counted in offset_, so until sign offset_ is both the
// file position and the length the hash covers.
Outcome ArchiveWriter::write(const void* data, std::size_t n) {
  if (!failure_) return failure_;
  if (n == 0) return Outcome();
  if (std::fwrite(data, 1, n, out_.get()) != n) {
    return fail(ErrorKind::kIo, "write error on " + path_ + ": " + std::strerror(errno));
  }
  if (!updateHash(&hash_, static_cast<const std::uint8_t*>(data), n)) return fail(ErrorKind::kToolFailed, "hashing failed");
  offset_ += n;
  return Outcome();
}

// Each field is its text plus a terminating NUL; checkField refuses text holding a NUL or too long
// for the capacity, and the message reports capacity - 2 as the limit.
Outcome ArchiveWriter::writeField(std::string_view text, std::size_t capacity) {
  switch (checkField(text, capacity)) {
    case FieldError::kNone:
      break;
    case FieldError::kContainsNul:
      return fail(ErrorKind::kCorrupt, "the archive field '" + std::string(text) + "' contains a NUL byte");
    case FieldError::kTooLong:
      return fail(ErrorKind::kCorrupt, "the archive field '" + std::string(text.substr(0, 60)) +
                                           "...' is longer than " + std::to_string(capacity - 2) + " bytes");
  }
  const char nul = '\0';
  if (Outcome written = write(text.data(), text.size()); !written) return written;
  return write(&nul, 1);
}

Outcome ArchiveWriter::checkEntryPath(std::string_view path) {
  if (!isSafeEntryPath(path)) return fail(ErrorKind::kCorrupt, "unsafe entry path '" + std::string(path) + "'");
  // The carrier path is refused for ordinary entries so the only entry there is the one
  // addVersionCarrier writes, which walkArchive reads and checkArchiveCarrier requires to be
  // single.
  if (path == kVersionCarrierPath) {
    return fail(ErrorKind::kCorrupt, "the entry path '" + std::string(path) +
                                         "' is reserved for the component entry, which names the archive's component "
                                         "and version");
  }
  return Outcome();
}

Outcome ArchiveWriter::addVersionCarrier(const VersionCarrier& carrier) {
  if (!failure_) return failure_;
  if (signed_) return fail(ErrorKind::kCorrupt, "entries cannot follow the signature block");
  if (carrierWritten_) return fail(ErrorKind::kCorrupt, "an archive carries one component entry");
  // Encoding happens before any byte is written, so a carrier that cannot be encoded adds nothing
  // to the file.
  Result<std::string> data = encodeVersionCarrier(carrier);
  if (!data) return fail(data.status().kind(), data.status().detail());
  carrierWritten_ = true;
  // The carrier is an ordinary file entry at kVersionCarrierPath: type, path, length, then the
  // encoded bytes.
  for (const std::string& field : {std::to_string(kEntryFile), std::string(kVersionCarrierPath)}) {
    if (Outcome written = writeField(field, kDefaultFieldCapacity); !written) return written;
  }
  if (Outcome written = writeField(std::to_string(data->size()), kIntFieldCapacity); !written) return written;
  return write(data->data(), data->size());
}

Outcome ArchiveWriter::addFolder(std::string_view path) {
  if (!failure_) return failure_;
  if (signed_) return fail(ErrorKind::kCorrupt, "entries cannot follow the signature block");
  if (Outcome checked = checkEntryPath(path); !checked) return checked;
  // A folder entry has only type and path fields; no length follows, matching the walk, which
  // skips no data for folders.
  if (Outcome written = writeField(std::to_string(kEntryFolder), kDefaultFieldCapacity); !written) return written;
  return writeField(path, kDefaultFieldCapacity);
}

Outcome ArchiveWriter::addData(std::string_view path, std::string_view data, long type) {
  if (!failure_) return failure_;
  if (signed_) return fail(ErrorKind::kCorrupt, "entries cannot follow the signature block");
  if (Outcome checked = checkEntryPath(path); !checked) return checked;
  if (type == kEntryFolder) return fail(ErrorKind::kCorrupt, "a file entry cannot have the folder type");
  // The size is checked before any field is written, so a refused entry leaves no partial header.
  if (data.size() > kMaxEntryLength) {
    return fail(ErrorKind::kTooLarge, "'" + std::string(path) + "' is larger than 2 GiB - 1");
  }
  for (const std::string& field : {std::to_string(type), std::string(path)}) {
    if (Outcome written = writeField(field, kDefaultFieldCapacity); !written) return written;
  }
  if (Outcome written = writeField(std::to_string(data.size()), kIntFieldCapacity); !written) return written;
  return write(data.data(), data.size());
}

Outcome ArchiveWriter::addFile(std::string_view path, const std::string& source, long type) {
  if (!failure_) return failure_;
  if (signed_) return fail(ErrorKind::kCorrupt, "entries cannot follow the signature block");
  if (Outcome checked = checkEntryPath(path); !checked) return checked;
  if (type == kEntryFolder) return fail(ErrorKind::kCorrupt, "a file entry cannot have the folder type");
  UniqueFile in = openFile(source.c_str(), "rb");
  struct stat st {};
  // Only a regular file is accepted, and fstat on the open handle means the length field uses the
  // size of the file actually read.
  if (!in || ::fstat(fileno(in.get()), &st) != 0 || !S_ISREG(st.st_mode)) {
    return fail(ErrorKind::kIo, "cannot read " + source);
  }
  if (static_cast<std::uint64_t>(st.st_size) > kMaxEntryLength) {
    return fail(ErrorKind::kTooLarge, source + " is larger than 2 GiB - 1");
  }
  const auto size = static_cast<std::size_t>(st.st_size);
  for (const std::string& field : {std::to_string(type), std::string(path)}) {
    if (Outcome written = writeField(field, kDefaultFieldCapacity); !written) return written;
  }
  if (Outcome written = writeField(std::to_string(size), kIntFieldCapacity); !written) return written;
  // Copies in 1 MiB chunks; a read returning 0 before size bytes are done means the file shrank
  // after its length field was written, so the writer is failed.
  std::vector<char> buffer(1 << 20);
  std::size_t done = 0;
  while (done < size) {
    const std::size_t n = std::fread(buffer.data(), 1, std::min(buffer.size(), size - done), in.get());
    if (n == 0) return fail(ErrorKind::kIo, source + " changed size while it was read");
    if (Outcome written = write(buffer.data(), n); !written) return written;
    done += n;
  }
  return Outcome();
}

Outcome ArchiveWriter::addTree(const std::string& root, std::string_view prefix) {
  return addTreeBelow(root, std::string(prefix));
}

// Names are sorted so a tree yields its entries in byte order of names, with each folder's entry
// before its contents.
Outcome ArchiveWriter::addTreeBelow(const std::string& folder, const std::string& entryPrefix) {
  UniqueDir dir(opendir(folder.c_str()));
  if (!dir) return fail(ErrorKind::kIo, "cannot list " + folder + ": " + std::strerror(errno));
  std::vector<std::string> names;
  while (dirent* e = readdir(dir.get())) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    const std::string source = folder + "/" + name;
    const std::string entry = entryPrefix.empty() ? name : entryPrefix + "/" + name;
    struct stat st {};
    // lstat, not stat, so a symbolic link is seen as a link and refused below instead of followed.
    if (::lstat(source.c_str(), &st) != 0) return fail(ErrorKind::kIo, "cannot read " + source);
    Outcome added;
    if (S_ISDIR(st.st_mode)) {
      added = addFolder(entry);
      if (added) added = addTreeBelow(source, entry);
    } else if (S_ISREG(st.st_mode)) {
      constexpr std::string_view kPack = ".pack";
      // A name ending in ".pack" becomes a kEntryPacked entry without the suffix:
      // "lib/rt.jar.pack" is stored as "lib/rt.jar". The size test needs more than the suffix, so
      // a file named just ".pack" stays a plain entry.
      const bool packed = entry.size() > kPack.size() &&
                          entry.compare(entry.size() - kPack.size(), kPack.size(), kPack) == 0;
      added = packed ? addFile(std::string_view(entry).substr(0, entry.size() - kPack.size()), source, kEntryPacked)
                     : addFile(entry, source, kEntryFile);
    } else {
      added = fail(ErrorKind::kUnsupported, source + " is neither a folder nor a plain file (links are not archived)");
    }
    if (!added) return added;
  }
  return Outcome();
}

Outcome ArchiveWriter::sign(const rsa_key* privateKey) {
  if (!failure_) return failure_;
  if (signed_) return fail(ErrorKind::kCorrupt, "the archive is already signed");
  // The block's own offset is what the signature covers: every byte before it.
  const std::uint64_t covered = offset_;
  if (covered > kMaxEntryLength) return fail(ErrorKind::kTooLarge, "a signed archive must stay below 2 GiB");
  // doFinal closes the hash over exactly the covered bytes, since every byte so far went through
  // write().
  Result<MixedDigest> digest = doFinal(&hash_);
  if (!digest) return fail(ErrorKind::kToolFailed, "hashing failed");
  Result<std::vector<std::uint8_t>> signature = signDigest(privateKey, *digest);
  if (!signature) return fail(signature.status().kind(), signature.status().detail());
  signed_ = true;
  const std::string hex = bytesToHex(signature->data(), signature->size());
  if (hex.size() > kCheckSignatureHexCapacity - 2) {
    return fail(ErrorKind::kTooLarge, "the signature is too long for its block");
  }
  // The hash is finished: the block is written without it.
  for (const std::string& text : {std::to_string(kEntryFile), std::string(kSignatureBlockPath), std::string("1"),
                                  std::to_string(covered), hex}) {
    const char nul = '\0';
    if (std::fwrite(text.data(), 1, text.size(), out_.get()) != text.size() ||
        std::fwrite(&nul, 1, 1, out_.get()) != 1) {
      return fail(ErrorKind::kIo, "write error on " + path_ + ": " + std::strerror(errno));
    }
    offset_ += text.size() + 1;
  }
  return Outcome();
}

// The file is handed to closeFile, so buffered writes that fail at close surface here as kIo.
Outcome ArchiveWriter::finish() {
  if (!failure_) return failure_;
  if (!closeFile(std::move(out_))) {
    return fail(ErrorKind::kIo, "write error on " + path_ + ": " + std::strerror(errno));
  }
  return Outcome();
}

}  // namespace pellomar
