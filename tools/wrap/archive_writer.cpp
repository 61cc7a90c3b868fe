/*
 * Writes an archive strictly in sequence: each entry is a run of NUL-terminated text fields (type,
 * path and, for files, size) followed by raw content. Every byte passes through write(), which
 * appends it to the file, feeds the running hash and advances offset_. The first error is kept in
 * error_ and makes every later write fail, so callers can chain calls and check once. sign()
 * finishes the hash and appends a signature block whose bytes bypass it, then sets signed_ to bar
 * further entries. finish() closes the file; the expected order is create, the add calls, an
 * optional sign, then finish.
 */
#include "tools/wrap/archive_writer.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "data/archive_format.h"
#include "data/codecs.h"
#include "data/field_reader.h"
#include "data/field_writer.h"
#include "tools/wrap/signing.h"

namespace pellomar {

// The constructor is private, so std::make_unique cannot reach it and new is used instead.
std::unique_ptr<ArchiveWriter> ArchiveWriter::create(const std::string& path, std::string& error) {
  std::unique_ptr<ArchiveWriter> writer(new ArchiveWriter());
  writer->out_ = openFile(path.c_str(), "wb");
  if (!writer->out_) {
    error = "cannot create " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  writer->path_ = path;
  if (!initHash(&writer->hash_)) {
    error = "cannot set up the mixed hash";
    return nullptr;
  }
  return writer;
}

// Only the first message is kept; the false return lets callers write return fail(...) directly.
bool ArchiveWriter::fail(std::string message) {
  if (error_.empty()) error_ = std::move(message);
  return false;
}

bool ArchiveWriter::write(const void* data, std::size_t n) {
  // Once an error is recorded every later write fails, so a chain of calls stops at the first
  // fault.
  if (!error_.empty()) return false;
  if (n == 0) return true;
  if (std::fwrite(data, 1, n, out_.get()) != n) return fail("write error on " + path_ + ": " + std::strerror(errno));
  // The hash sees exactly the bytes that reached the file, so until sign the digest covers
  // precisely the first offset_ bytes.
  if (!updateHash(&hash_, static_cast<const std::uint8_t*>(data), n)) return fail("hashing failed");
  offset_ += n;
  return true;
}

bool ArchiveWriter::writeField(std::string_view text, std::size_t capacity) {
  switch (checkField(text, capacity)) {
    case FieldError::kNone:
      break;
    case FieldError::kContainsNul:
      return fail("the archive field '" + std::string(text) + "' contains a NUL byte");
    case FieldError::kTooLong:
      // The message quotes at most 60 bytes of the field and reports capacity - 2 as the limit.
      return fail("the archive field '" + std::string(text.substr(0, 60)) + "...' is longer than " +
                  std::to_string(capacity - 2) + " bytes");
  }
  const char nul = '\0';
  // Each field is its text followed by a NUL terminator; && skips the terminator once the text has
  // failed.
  return write(text.data(), text.size()) && write(&nul, 1);
}

bool ArchiveWriter::addFolder(std::string_view path) {
  if (signed_) return fail("entries cannot follow the signature block");
  if (!isSafeEntryPath(path)) return fail("unsafe entry path '" + std::string(path) + "'");
  // A folder entry consists of its type and its path only, with no size and no data.
  return writeField(std::to_string(kEntryFolder), kDefaultFieldCapacity) &&
         writeField(path, kDefaultFieldCapacity);
}

bool ArchiveWriter::addData(std::string_view path, std::string_view data, long type) {
  if (signed_) return fail("entries cannot follow the signature block");
  if (!isSafeEntryPath(path)) return fail("unsafe entry path '" + std::string(path) + "'");
  // Refused because folder entries are written without a size or data, so such an entry would not
  // read back as written.
  if (type == kEntryFolder) return fail("a file entry cannot have the folder type");
  // 0x7FFFFFFF is 2^31 - 1, the largest content size this writer accepts for an entry.
  if (data.size() > 0x7FFFFFFF) return fail("'" + std::string(path) + "' is larger than 2 GiB - 1");
  return writeField(std::to_string(type), kDefaultFieldCapacity) && writeField(path, kDefaultFieldCapacity) &&
         writeField(std::to_string(data.size()), kIntFieldCapacity) && write(data.data(), data.size());
}

bool ArchiveWriter::addFile(std::string_view path, const std::string& source, long type) {
  if (signed_) return fail("entries cannot follow the signature block");
  if (!isSafeEntryPath(path)) return fail("unsafe entry path '" + std::string(path) + "'");
  if (type == kEntryFolder) return fail("a file entry cannot have the folder type");
  UniqueFile in = openFile(source.c_str(), "rb");
  struct stat st {};
  // fstat on the open handle checks the very file that is read; a folder or other special file is
  // refused.
  if (!in || ::fstat(fileno(in.get()), &st) != 0 || !S_ISREG(st.st_mode)) {
    return fail("cannot read " + source);
  }
  if (st.st_size > 0x7FFFFFFF) return fail(source + " is larger than 2 GiB - 1");
  const auto size = static_cast<std::size_t>(st.st_size);
  // The size is declared before the content, so the loop reads exactly that many bytes: a file
  // that shrinks makes fread return 0 and fails, while bytes added after fstat are not read.
  if (!writeField(std::to_string(type), kDefaultFieldCapacity) || !writeField(path, kDefaultFieldCapacity) ||
      !writeField(std::to_string(size), kIntFieldCapacity)) {
    return false;
  }
  std::vector<char> buffer(1 << 20);
  std::size_t done = 0;
  while (done < size) {
    // min keeps the last read within the declared size; for example, 2.5 MiB is read as 1 MiB, 1
    // MiB and 0.5 MiB.
    std::size_t n = std::fread(buffer.data(), 1, std::min(buffer.size(), size - done), in.get());
    if (n == 0) return fail(source + " changed size while it was read");
    if (!write(buffer.data(), n)) return false;
    done += n;
  }
  return true;
}

bool ArchiveWriter::addTree(const std::string& root, std::string_view prefix) {
  return addTreeBelow(root, std::string(prefix));
}

bool ArchiveWriter::addTreeBelow(const std::string& folder, const std::string& entryPrefix) {
  UniqueDir dir(opendir(folder.c_str()));
  if (!dir) return fail("cannot list " + folder + ": " + std::strerror(errno));
  std::vector<std::string> names;
  while (dirent* e = readdir(dir.get())) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  // Names are sorted because readdir's order is arbitrary, so the same tree gives the same archive
  // bytes.
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    const std::string source = folder + "/" + name;
    // With prefix "lib", the name "a.jar" becomes "lib/a.jar"; an empty prefix places names at the
    // archive's top.
    const std::string entry = entryPrefix.empty() ? name : entryPrefix + "/" + name;
    struct stat st {};
    // lstat does not follow links, so a symbolic link falls through to the refusal below.
    if (::lstat(source.c_str(), &st) != 0) return fail("cannot read " + source);
    if (S_ISDIR(st.st_mode)) {
      // The folder's entry precedes what it holds, because the recursion writes the contents
      // afterwards.
      if (!addFolder(entry) || !addTreeBelow(source, entry)) return false;
    } else if (S_ISREG(st.st_mode)) {
      constexpr std::string_view kPack = ".pack";
      // For "x.jar.pack" the entry becomes "x.jar" with type kEntryPacked. A file named just
      // ".pack" stays a plain entry, because the name must be longer than the suffix.
      bool packed = entry.size() > kPack.size() && entry.compare(entry.size() - kPack.size(), kPack.size(), kPack) == 0;
      if (packed) {
        if (!addFile(std::string_view(entry).substr(0, entry.size() - kPack.size()), source, kEntryPacked)) return false;
      } else if (!addFile(entry, source, kEntryFile)) {
        return false;
      }
    } else {
      return fail(source + " is neither a folder nor a plain file (links are not archived)");
    }
  }
  return true;
}

bool ArchiveWriter::sign(const rsa_key* privateKey) {
  if (signed_) return fail("the archive is already signed");
  // The block's own offset is what the signature covers: every byte before it.
  const std::uint64_t covered = offset_;
  // doFinal ends the hash, so nothing written after this point is covered by the signature.
  std::optional<MixedDigest> digest = doFinal(&hash_);
  if (!digest) return fail("hashing failed");
  std::string error;
  std::vector<std::uint8_t> signature = signDigest(privateKey, *digest, error);
  if (signature.empty()) return fail(error);
  if (covered > 0x7FFFFFFF) return fail("a signed archive must stay below 2 GiB");
  signed_ = true;
  std::string hex = bytesToHex(signature.data(), signature.size());
  // This is the same limit writeField applies to a field of this capacity.
  if (hex.size() > kCheckSignatureHexCapacity - 2) return fail("the signature is too long for its block");
  // The hash is finished: the block is written without it.
  auto raw = [this](std::string_view text) {
    const char nul = '\0';
    if (std::fwrite(text.data(), 1, text.size(), out_.get()) != text.size() ||
        std::fwrite(&nul, 1, 1, out_.get()) != 1) {
      return fail("write error on " + path_);
    }
    offset_ += text.size() + 1;
    return true;
  };
  // The block's fields, in order, are the file entry type, the block's path, "1", the covered byte
  // count and the signature as hex.
  return raw(std::to_string(kEntryFile)) && raw(kSignatureBlockPath) && raw("1") &&
         raw(std::to_string(covered)) && raw(hex);
}

bool ArchiveWriter::finish() {
  if (!error_.empty()) return false;
  // closeFile also flushes buffered data, so a write error can first show up here.
  if (!closeFile(std::move(out_))) return fail("write error on " + path_ + ": " + std::strerror(errno));
  return true;
}

}  // namespace pellomar
