#include "data/archive_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "data/archive_format.h"
#include "data/version_carrier.h"
#include "util/file_ops.h"
#include "util/log.h"
#include "util/paths.h"
#include "util/scoped.h"

namespace pellomar {
namespace {

constexpr const char* kTag = "[ExtractArchiveFile] *************************** ";

bool isSpecialBlock(const std::string& path) {
  return path.size() > kSpecialBlockPrefix.size() - 1 &&
         path.compare(0, kSpecialBlockPrefix.size(), kSpecialBlockPrefix) == 0;
}

// The refusal of a header, with the records the tail's reader has always
// logged for each fault.
Outcome refuseHeader(const EntryHeader& header, Outcome read) {
  logHeaderFault(kTag, header, "", true);
  return read;
}

// Makes a folder below the target; a folder that cannot be made refuses the
// archive, since what belongs in it could not be written either.
Outcome makeEntryFolder(const std::string& folder) {
  Outcome made = makeDir(folder);
  if (!made) {
    logMessage("\t%sUnable to create folder %s: %s\n", kTag, folder.c_str(), made.detail().c_str());
  }
  return made;
}

// Creates (or truncates) an entry's file for writing and reading back its
// first bytes, private until its data are whole and its mode set: the umask
// never decides it, and a link of that name is not written through.
UniqueFile createEntryFile(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) return UniqueFile();
  UniqueFile file(::fdopen(fd.get(), "wb"));
  if (file) fd.release();
  return file;
}

// Writes the entry's data to `outputPath` and gives it the mode its content
// calls for (installModeForContent: a program 0755, anything else 0644);
// `parents` tells whether its parent folders could all be made.
Outcome writeEntryFile(ByteStream& stream, const EntryHeader& header, const std::string& outputPath,
                      const Outcome& parents) {
  UniqueFile out = createEntryFile(outputPath);
  if (!out) {
    const int error = errno;
    logMessage("\t[ExtractArchiveFile] *************************** Unable to extract archive file %s (%" PRId64
               "), unable to open file for writing\n",
               header.path.c_str(), header.length);
    if (!parents) return parents;
    return Outcome(ErrorKind::kIo, "cannot create " + outputPath + ": " + std::strerror(error));
  }
  logMessage("\t[ExtractArchiveFile] Extracting to %s\n", outputPath.c_str());
  std::uint64_t missing = 0;
  const Outcome copied = copyEntryData(stream, out.get(), static_cast<std::uint64_t>(header.length), &missing);
  if (!copied && copied.kind() == ErrorKind::kTruncated) {
    logMessage("\t[ExtractArchiveFile] *************************** Archive file %s is cut short: %" PRIu64
               " of %" PRId64 " bytes are missing%s\n",
               header.path.c_str(), missing, header.length, "");
    return Outcome(ErrorKind::kTruncated, "entry " + header.path + ": " + copied.detail());
  }
  if (!copied && stream.failed()) {
    logMessage("\t[ExtractArchiveFile] *************************** Archive file %s is cut short: %" PRIu64
               " of %" PRId64 " bytes are missing%s\n",
               header.path.c_str(), missing, header.length, " (read error)");
    return Outcome(ErrorKind::kIo, "entry " + header.path + ": " + copied.detail());
  }
  if (!copied) {
    const int error = errno;
    logMessage("\t[ExtractArchiveFile] *************************** Write failed for %s: %s\n", outputPath.c_str(),
               std::strerror(error));
    return Outcome(ErrorKind::kIo, outputPath + ": " + copied.detail());
  }
  // The data are flushed first: the mode is decided from the bytes on disk.
  if (std::fflush(out.get()) == 0 && !setInstallModeOf(fileno(out.get()))) {
    const int error = errno;
    logMessage("\t%sThe mode of %s cannot be set: %s\n", kTag, outputPath.c_str(), std::strerror(error));
    return Outcome(ErrorKind::kIo, "cannot set the mode of " + outputPath + ": " + std::strerror(error));
  }
  if (!closeFile(std::move(out))) {
    const int error = errno;
    logMessage("\t[ExtractArchiveFile] *************************** Write failed for %s: %s\n", outputPath.c_str(),
               std::strerror(error));
    return Outcome(ErrorKind::kIo, outputPath + ": write failed: " + std::strerror(error));
  }
  return Outcome();
}

// Gives what a helper program wrote at `path` the mode its content calls for:
// the helper created it under whatever umask the run has. A mode that cannot
// be set refuses the entry, as a failed write does.
Outcome setHelperOutputMode(const std::string& path, const char* helper) {
  Outcome set = setFileInstallMode(path);
  if (!set) {
    logMessage("\t%sThe mode of %s, written by %s, cannot be set: %s\n", kTag, path.c_str(), helper,
               set.detail().c_str());
  }
  return set;
}

// Reads one entry; see extractArchiveFileCheckSignature.
Result<EntryStep> readEntry(const ArchiveTools& tools, const std::string& target, ByteStream& stream,
                            std::optional<std::int64_t>& signatureOffset, std::string* signatureHex,
                            const ArchiveTrust& trust, const UnpackLimits& unpack) {
  if (signatureOffset) return EntryStep::kStopped;
  EntryHeader header;
  const Outcome read = readEntryHeader(stream, header);
  if (header.end) {
    if (!read) {
      logMessage("%sReading the next entry failed: %s\n", kTag, read.detail().c_str());
      return read;
    }
    return EntryStep::kStopped;
  }
  logMessage("[ExtractArchiveFile] Extracting %s (::%ld)\n", header.path.c_str(), header.type);
  if (!read) return refuseHeader(header, read);

  const std::string& path = header.path;
  std::string finalPath;
  setPath(finalPath, target, path);
  std::string outputPath = finalPath;
  if (header.type == kEntryPacked) outputPath += kArchiveSuffix;

  // Parent folders inside the target, outermost first. A parent that cannot
  // be made shows when its entry's file cannot be created; the first such
  // failure is what that refusal reports.
  Outcome parents;
  for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    std::string parent;
    setPath(parent, target, path.substr(0, slash));
    Outcome made = makeDir(parent);
    if (!made && parents.ok()) parents = std::move(made);
  }

  if (path == kVersionCarrierPath) {
    // It says what the archive is (the check before extraction has read it),
    // not what is installed. A folder has no data: its length is 0.
    logMessage("[ExtractArchiveFile] Skipping the component entry %s\n", path.c_str());
    if (Outcome skipped = skipEntryData(stream, static_cast<std::uint64_t>(header.length)); !skipped) {
      logMessage("%sArchive INVALID.  Entry %s is cut short\n", kTag, path.c_str());
      return Outcome(skipped.kind(), "entry " + path + ": " + skipped.detail());
    }
    return EntryStep::kProcessed;
  }

  if (header.type == kEntryFolder) {
    if (Outcome made = makeEntryFolder(outputPath); !made) return made;
    logMessage("\t[ExtractArchiveFile] Created folder %s\n", outputPath.c_str());
    return EntryStep::kProcessed;
  }
  if (header.length == 0) {
    logMessage("[ExtractArchiveFile] Skipping empty file");
    return EntryStep::kProcessed;
  }

  if (isSpecialBlock(path)) {
    logMessage("[ExtractArchiveFile] Found special block %s\n", path.c_str());
    const std::string name = path.substr(kSpecialBlockPrefix.size());
    if (name == kSignatureBlockName) {
      logMessage("[ExtractArchiveFile] Found signature block %s\n", name.c_str());
      SignatureBlock block = readSignatureFields(stream, header);
      signatureOffset = block.signatureLength;
      if (signatureHex) *signatureHex = std::move(block.hex);
      return EntryStep::kStopped;
    }
  }

  if (Outcome written = writeEntryFile(stream, header, outputPath, parents); !written) return written;

  std::string current = outputPath;
  if (header.type == kEntryPacked) {
    // The unpacker tells how it failed; a missing one is told here.
    const Outcome unpacked = tools.unpack ? tools.unpack(outputPath, finalPath) : Outcome();
    if (!tools.unpack || !unpacked || !doesFileExist(finalPath)) {
      if (!tools.unpack) {
        logMessage("\t[ExtractArchiveFile] ERROR: no unpack200 tool for the packed entry %s\n", path.c_str());
      }
      logMessage("\t[ExtractArchiveFile] ERROR: unpack200 (%s) does not exist!\n", finalPath.c_str());
      return Outcome(ErrorKind::kUnpackFailed, "unpack200 left no " + finalPath);
    }
    if (Outcome mode = setHelperOutputMode(finalPath, "unpack200"); !mode) return mode;
    std::remove(outputPath.c_str());
    current = finalPath;
  }

  if (!tools.decompress) return EntryStep::kProcessed;
  if (current.size() <= 3) {
    logMessage("\t[ExtractArchiveFile] Path to file too short to check for LZMA\n");
    return EntryStep::kProcessed;
  }
  // An archive that this entry holds may write at most what its
  // decompression could.
  std::uint64_t archiveCap = unpack.maxBytes;
  if (endsWith(current, kLzmaSuffix)) {
    logMessage("\t[ExtractArchiveFile] Requires un-LZMA\n");
    const std::string decompressed = current.substr(0, current.size() - kLzmaSuffix.size());
    logMessage("\t[ExtractArchiveFile] Created outpath %s and spawning\n", decompressed.c_str());
    const auto compressed = static_cast<std::uint64_t>(header.length);
    archiveCap = unpackCap(compressed, unpack);
    const Outcome unpacked =
        decompressLzmaFile(tools, current, decompressed, compressed, archiveCap, "\t[ExtractArchiveFile] ");
    if (!unpacked) {
      if (unpacked.kind() == ErrorKind::kTooLarge) return unpacked;
      logMessage("\t[ExtractArchiveFile] *************************** The LZMA decompressor failed on %s "
                 "(%s)\n",
                 current.c_str(), unpacked.detail().c_str());
      return Outcome(ErrorKind::kToolFailed, "the LZMA decompressor failed on " + current + " (" +
                                                unpacked.detail() + ")");
    }
    if (Outcome mode = setHelperOutputMode(decompressed, "the LZMA decompressor"); !mode) return mode;
    std::remove(current.c_str());
    current = decompressed;
    logMessage("\t[ExtractArchiveFile] Finished decompressing\n");
  }
  if (current.size() > 3 && endsWith(current, kArchiveSuffix)) {
    logMessage("\t[ExtractArchiveFile] Starting un-p2Archiving\n");
    if (Outcome nested = extractArchive(tools, current, target, trust, archiveCap); !nested) return nested;
    logMessage("\t[ExtractArchiveFile] Finished un-archiving\n");
  }
  return EntryStep::kProcessed;
}

}  // namespace

Result<EntryStep> extractArchiveFileCheckSignature(const ArchiveTools& tools, const std::string& target,
                                                   ByteStream& stream, std::optional<std::int64_t>& signatureOffset,
                                                   std::string& signatureHex, const ArchiveTrust& trust,
                                                   const UnpackLimits& unpack) {
  return readEntry(tools, target, stream, signatureOffset, &signatureHex, trust, unpack);
}

Result<EntryStep> extractArchiveFileIgnoreSignature(const ArchiveTools& tools, const std::string& target,
                                                    ByteStream& stream, const ArchiveTrust& trust,
                                                    const UnpackLimits& unpack) {
  std::optional<std::int64_t> signatureOffset;
  return readEntry(tools, target, stream, signatureOffset, nullptr, trust, unpack);
}

Outcome decompressLzmaFile(const ArchiveTools& tools, const std::string& input, const std::string& output,
                           std::uint64_t compressedBytes, std::uint64_t maxOutput, const char* tag) {
  const Outcome done = tools.decompress ? tools.decompress(input, output, maxOutput)
                                        : Outcome(ErrorKind::kToolFailed, "no decompressor");
  if (done && doesFileExist(output)) return Outcome();
  if (done) return Outcome(ErrorKind::kToolFailed, "no " + output + " was left");
  if (done.kind() == ErrorKind::kTooLarge) {
    logMessage("%s*************************** %s decompresses to more than %" PRIu64 " bytes, the most allowed for "
               "%" PRIu64 " compressed bytes; it is refused\n",
               tag, input.c_str(), maxOutput, compressedBytes);
    return Outcome(ErrorKind::kTooLarge, input + " decompresses to more than " + std::to_string(maxOutput) +
                                            " bytes");
  }
  if (done.kind() == ErrorKind::kUnsupported) {
    logMessage("%s*************************** The LZMA tool %s does not take a limit on its output (it is older "
               "than this extractor); nothing is decompressed without one\n",
               tag, tools.decompressorName.c_str());
  }
  return Outcome(ErrorKind::kToolFailed, done.detail());
}

Outcome extractArchive(const ArchiveTools& tools, const std::string& archivePath, const std::string& target,
                      const ArchiveTrust& trust, std::uint64_t maxBytes) {
  logMessage("[ExtractArchive] Extracting archive %s into %s\n", archivePath.c_str(), target.c_str());
  std::unique_ptr<ByteStream> stream = ByteStream::open(archivePath);
  if (!stream) {
    const int error = errno;
    logMessage("[ExtractArchive] Failed to extract archive - couldn't open file %s\n", archivePath.c_str());
    return Outcome(ErrorKind::kIo, "cannot open " + archivePath + ": " + std::strerror(error));
  }

  // Nothing is written before the archive is known to be acceptable.
  Result<ArchiveWalk> walk = walkArchive(*stream, archivePath);
  if (!walk) return walk.status();
  if (Outcome accepted = checkArchive(*stream, *walk, archivePath, trust); !accepted) return accepted;
  // What the entries hold is known before any of it is written: an archive
  // that would write more than it may is refused whole.
  if (walk->dataBytes > maxBytes) {
    logMessage("[ExtractArchive] Archive INVALID.  The entries of %s hold %" PRIu64 " bytes together, more than "
               "the %" PRIu64 " allowed\n",
               archivePath.c_str(), walk->dataBytes, maxBytes);
    return Outcome(ErrorKind::kTooLarge, "the entries of " + archivePath + " hold " +
                                            std::to_string(walk->dataBytes) + " bytes, more than the " +
                                            std::to_string(maxBytes) + " allowed");
  }

  if (!stream->seek(0)) {
    logMessage("[ExtractArchive] Failed to extract archive - couldn't open file %s\n", archivePath.c_str());
    return Outcome(ErrorKind::kIo, "cannot read " + archivePath + " again from its start");
  }
  std::optional<std::int64_t> signatureOffset;
  std::string signatureHex;
  // Entries of an archive file are unpacked but never decompressed.
  const ArchiveTools unpackOnly{nullptr, tools.unpack, {}};
  for (;;) {
    Result<EntryStep> step =
        readEntry(unpackOnly, target, *stream, signatureOffset, &signatureHex, trust, UnpackLimits{maxBytes});
    if (!step) return step.status();
    if (*step == EntryStep::kStopped) break;
  }
  logMessage("[ExtractArchive] Done extracting archive.\n");
  stream.reset();
  std::remove(archivePath.c_str());
  return Outcome();
}

}  // namespace pellomar
