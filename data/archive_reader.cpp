#include "data/archive_reader.h"

#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "data/archive_format.h"
#include "crypto/file_digest.h"
#include "data/codecs.h"
#include "data/field_reader.h"
#include "util/spawner.h"
#include "util/file_ops.h"
#include "util/log.h"
#include "util/paths.h"
#include "util/scoped.h"

namespace pellomar {
namespace {

const ExtractionScope* currentScope = nullptr;
ExtractionExitHandler exitHandler = nullptr;

// Entry data are copied through one process-wide buffer; extractions run one
// at a time on the main thread.
std::uint8_t* archiveBuffer() {
  static std::vector<std::uint8_t> archive_buffer(kArchiveBufferSize);
  return archive_buffer.data();
}

constexpr std::size_t kHashReadSize = 50000;
constexpr const char* kAsteriskLine =
    "***********************************************************************\n";

bool endsWith(const std::string& s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool isSpecialBlock(const std::string& path) {
  return path.size() > kSpecialBlockPrefix.size() - 1 && path.compare(0, kSpecialBlockPrefix.size(), kSpecialBlockPrefix) == 0;
}

// The common end of every refusal: the record is already logged.
[[noreturn]] void refuseArchive() { abandonExtraction(1); }

// Reads one field of an entry header. False when the field does not end with
// its terminator: the input ends inside it, or it is longer than its room, so
// that its rest would be read as the next field and every entry after it from
// the wrong place.
bool readHeaderField(ByteStream& stream, const char* label, std::size_t capacity, std::string& text) {
  const std::uint64_t start = stream.tell();
  text = readString(stream, label, capacity);
  return stream.tell() - start == text.size() + 1;
}

// Type and length fields hold decimal numbers (a length may carry a minus
// sign, refused on its own); anything else is a damaged or misread header.
bool isNumber(const std::string& text, bool signAllowed) {
  std::size_t i = signAllowed && !text.empty() && text[0] == '-' ? 1 : 0;
  if (i == text.size()) return false;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

[[noreturn]] void refuseMalformedHeader(const char* tag, const std::string& typeText, const std::string& path) {
  logMessage("%sArchive INVALID.  The header of entry '%.200s' (type '%.40s') is cut short, longer than its room "
             "or not a number\n",
             tag, path.c_str(), typeText.c_str());
  refuseArchive();
}

// Runs `exe` with `args` and waits; the exit status (128 + signal when killed).
int runTool(const char* exe, std::initializer_list<std::string> args) {
  std::unique_ptr<Spawner> spawner = createSpawner();
  setSpawnerExe(*spawner, exe);
  for (const auto& arg : args) addSpawnerArg(*spawner, arg);
  const Result<int> status = runSpawnerAndWait(*spawner);
  deleteSpawner(std::move(spawner));
  return status ? *status : -1;
}

// Writes exactly `length` bytes of the stream to `out`; ends the run when the
// stream is cut short or the write fails.
void copyEntryData(ByteStream& stream, FILE* out, const std::string& entryPath, const std::string& outputPath,
                   std::int64_t length) {
  std::uint8_t* buffer = archiveBuffer();
  auto remaining = static_cast<std::uint64_t>(length);
  while (remaining > 0) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, kArchiveBufferSize));
    std::size_t got = stream.read(buffer, want);
    if (got > 0 && std::fwrite(buffer, 1, got, out) != got) {
      logMessage("\t[ExtractArchiveFile] *************************** Write failed for %s: %s\n",
                 outputPath.c_str(), std::strerror(errno));
      refuseArchive();
    }
    remaining -= got;
    if (got < want) {
      logMessage("\t[ExtractArchiveFile] *************************** Archive file %s is cut short: %" PRIu64
                 " of %" PRId64 " bytes are missing%s\n",
                 entryPath.c_str(), remaining, length, stream.failed() ? " (read error)" : "");
      refuseArchive();
    }
  }
}

int readEntry(const char* lzmaTool, const char* unpack200Tool, const std::string& target, ByteStream& stream,
              std::optional<std::int64_t>& signatureOffset, std::string* signatureHex, const rsa_key* key) {
  if (signatureOffset) return -1;
  constexpr const char* kTag = "[ExtractArchiveFile] *************************** ";
  std::string typeText;
  const bool typeWhole = readHeaderField(stream, "Archive File Type", kDefaultFieldCapacity, typeText);
  if (typeText.empty()) return -1;
  const long type = fieldToInt(typeText);
  std::string path;
  const bool headWhole = typeWhole && isNumber(typeText, false) &&
                         readHeaderField(stream, "Archive File Path", kDefaultFieldCapacity, path);
  logMessage("[ExtractArchiveFile] Extracting %s (::%ld)\n", path.c_str(), type);
  if (!headWhole) refuseMalformedHeader(kTag, typeText, path);
  if (!isSafeEntryPath(path)) {
    logMessage("[ExtractArchiveFile] *************************** Archive INVALID.  Entry path '%s' is empty, "
               "absolute or leaves the target folder\n",
               path.c_str());
    refuseArchive();
  }

  std::string finalPath;
  setPath(finalPath, target, path);
  std::string outputPath = finalPath;
  if (type == kEntryPacked) outputPath += kArchiveSuffix;

  // Parent folders inside the target, outermost first.
  for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    std::string parent;
    setPath(parent, target, path.substr(0, slash));
    makeDir(parent);
  }

  if (type == kEntryFolder) {
    makeDir(outputPath);
    logMessage("\t[ExtractArchiveFile] Created folder %s\n", outputPath.c_str());
    return 0;
  }

  std::string lengthText;
  if (!readHeaderField(stream, "Archive File Length", kIntFieldCapacity, lengthText) || !isNumber(lengthText, true)) {
    refuseMalformedHeader(kTag, typeText, path);
  }
  const std::int64_t length = fieldToInt(lengthText);
  if (length < 0) {
    logMessage("[ExtractArchiveFile] *************************** Archive INVALID.  Entry %s has a negative "
               "length %" PRId64 "\n",
               path.c_str(), length);
    refuseArchive();
  }
  if (length == 0) {
    std::fputs("[ExtractArchiveFile] Skipping empty file", stdout);
    return 0;
  }

  if (isSpecialBlock(path)) {
    logMessage("[ExtractArchiveFile] Found special block %s\n", path.c_str());
    const std::string name = path.substr(kSpecialBlockPrefix.size());
    if (name == kSignatureBlockName) {
      logMessage("[ExtractArchiveFile] Found signature block %s\n", name.c_str());
      signatureOffset = readInt(stream, "Signature Length");
      std::string hex = readString(stream, "Signature Hex", kEntrySignatureHexCapacity);
      if (signatureHex) *signatureHex = std::move(hex);
      return -1;
    }
  }

  UniqueFile out = openFile(outputPath.c_str(), "wb");
  if (!out) {
    logMessage("\t[ExtractArchiveFile] *************************** Unable to extract archive file %s (%" PRId64
               "), unable to open file for writing\n",
               path.c_str(), length);
    refuseArchive();
  }
  logMessage("\t[ExtractArchiveFile] Extracting to %s\n", outputPath.c_str());
  copyEntryData(stream, out.get(), path, outputPath, length);
  if (!closeFile(std::move(out))) {
    logMessage("\t[ExtractArchiveFile] *************************** Write failed for %s: %s\n", outputPath.c_str(),
               std::strerror(errno));
    refuseArchive();
  }
  chmodR755(outputPath);

  std::string current = outputPath;
  if (type == kEntryPacked) {
    int status = unpack200Tool ? runTool(unpack200Tool, {outputPath, finalPath}) : -1;
    if (status != 0 || !doesFileExist(finalPath)) {
      if (unpack200Tool == nullptr) {
        logMessage("\t[ExtractArchiveFile] ERROR: no unpack200 tool for the packed entry %s\n", path.c_str());
      } else if (status != 0) {
        logMessage("\t[ExtractArchiveFile] ERROR: unpack200 ended with status %d\n", status);
      }
      logMessage("\t[ExtractArchiveFile] ERROR: unpack200 (%s) does not exist!\n", finalPath.c_str());
      abandonExtraction(101);
    }
    std::remove(outputPath.c_str());
    current = finalPath;
  }

  if (lzmaTool == nullptr) return 0;
  if (current.size() <= 3) {
    logMessage("\t[ExtractArchiveFile] Path to file too short to check for LZMA\n");
    return 0;
  }
  if (endsWith(current, kLzmaSuffix)) {
    logMessage("\t[ExtractArchiveFile] Requires un-LZMA\n");
    const std::string decompressed = current.substr(0, current.size() - kLzmaSuffix.size());
    logMessage("\t[ExtractArchiveFile] Created outpath %s and spawning\n", decompressed.c_str());
    int status = runTool(lzmaTool, {"d", current, decompressed});
    if (status != 0 || !doesFileExist(decompressed)) {
      logMessage("\t[ExtractArchiveFile] *************************** The LZMA decompressor failed on %s "
                 "(status %d)\n",
                 current.c_str(), status);
      refuseArchive();
    }
    std::remove(current.c_str());
    current = decompressed;
    logMessage("\t[ExtractArchiveFile] Finished decompressing\n");
  }
  if (current.size() > 3 && endsWith(current, kArchiveSuffix)) {
    logMessage("\t[ExtractArchiveFile] Starting un-p2Archiving\n");
    extractArchive(unpack200Tool, current, target, key);
    logMessage("\t[ExtractArchiveFile] Finished un-archiving\n");
  }
  return 0;
}

struct SignatureBlock {
  std::int64_t blockOffset = -1;  // where the block's type field begins
  std::int64_t signatureLength = -1;
  std::string hex;
};

// Walks the archive's entries without writing anything, checking each path and
// length, and stops at the first signature block.
std::optional<SignatureBlock> findSignatureBlock(ByteStream& stream, const std::string& archivePath) {
  for (;;) {
    const auto entryStart = static_cast<std::int64_t>(stream.tell());
    constexpr const char* kTag = "[ExtractArchive] ";
    std::string typeText;
    const bool typeWhole = readHeaderField(stream, "Archive File Type", kDefaultFieldCapacity, typeText);
    if (typeText.empty()) return std::nullopt;
    const long type = fieldToInt(typeText);
    std::string path;
    if (!typeWhole || !isNumber(typeText, false) ||
        !readHeaderField(stream, "Archive File Path", kDefaultFieldCapacity, path)) {
      refuseMalformedHeader(kTag, typeText, path);
    }
    if (!isSafeEntryPath(path)) {
      logMessage("[ExtractArchive] Archive INVALID.  Entry path '%s' in %s is empty, absolute or leaves the "
                 "target folder\n",
                 path.c_str(), archivePath.c_str());
      refuseArchive();
    }
    if (type == kEntryFolder) continue;
    std::string lengthText;
    if (!readHeaderField(stream, "Archive File Length", kIntFieldCapacity, lengthText) ||
        !isNumber(lengthText, true)) {
      refuseMalformedHeader(kTag, typeText, path);
    }
    const std::int64_t length = fieldToInt(lengthText);
    if (length < 0) {
      logMessage("[ExtractArchive] Archive INVALID.  Entry %s in %s has a negative length\n", path.c_str(),
                 archivePath.c_str());
      refuseArchive();
    }
    if (length == 0) continue;
    if (path == kSignatureBlockPath) {
      SignatureBlock block;
      block.blockOffset = entryStart;
      block.signatureLength = readInt(stream, "Signature Length");
      block.hex = readString(stream, "Signature Hex", kEntrySignatureHexCapacity);
      return block;
    }
    if (stream.skip(static_cast<std::uint64_t>(length)) != static_cast<std::uint64_t>(length)) {
      logMessage("[ExtractArchive] Archive INVALID.  Entry %s in %s is cut short\n", path.c_str(),
                 archivePath.c_str());
      refuseArchive();
    }
  }
}

// Checks the signature block found by the walk; every mismatch refuses.
void checkSignature(ByteStream& stream, const SignatureBlock& found, const rsa_key* key) {
  const std::int64_t s = found.signatureLength;
  logMessage("[ExtractArchive] Pre-Alloc\n");
  logMessage("[ExtractArchive] Post-Alloc\n");

  // The signature covers exactly the bytes before its own block: anything
  // else would leave extracted entries outside what was signed.
  if (s != found.blockOffset || !stream.seek(static_cast<std::uint64_t>(s))) {
    logMessage("[ExtractArchive] Archive INVALID.  Archive signature did not match place in file (len mismatch)\n");
    refuseArchive();
  }
  readInt(stream, "Signature Check File Type");
  const std::string name = readString(stream, "Signature Check ASB name");
  bool valid = true;
  if (name != kSignatureBlockPath) {
    logMessage("[ExtractArchive] Archive INVALID.  Archive signature did not match place in file (asb name mismatch)\n");
    valid = false;
  }
  readInt(stream, "ASB Length");
  if (readInt(stream, "Signature Length") != s) {
    logMessage("[ExtractArchive] Archive INVALID.  Archive signature did not match place in file (len mismatch)\n");
    valid = false;
  }
  const std::string hex = readString(stream, "Signature Hex", kCheckSignatureHexCapacity);
  if (hex != found.hex) {
    logMessage("[ExtractArchive] Archive INVALID.  Archive signature did not match place in file (sig mismatch)\n");
    valid = false;
  }
  if (!valid) refuseArchive();

  std::vector<std::uint8_t> signature(hex.size() / 2 + 2);
  signature.resize(hexToBytes(signature.data(), signature.size(), hex));
  logMessage("[ExtractArchive] Produced a signature of length %zu\n", signature.size());

  logMessage("[ExtractArchive] Starting hash...\n");
  logMessage("[ExtractArchive] Seeking to start of data...\n");
  logMessage("[ExtractArhive] At start of file.\n");
  // Both halves of the digest are computed side by side, each reading the
  // signed bytes through its own 50,000-byte buffer.
  std::optional<MixedDigest> digest =
      mixedDigestOfFile(stream.fd(), static_cast<std::uint64_t>(s), kHashReadSize);
  logMessage("[ExtractArchive] Completed hash\n");
  if (digest) {
    logMessage("[ExtractArchive] Produced hash: %s\n", bytesToHex(digest->data(), 32).c_str());
  }
  if (digest && verifySignature(signature.data(), signature.size(), *digest, key)) {
    logMessage("[ExtractArchive] Archive signature verified.\n");
    return;
  }
  logMessage("%s", kAsteriskLine);
  logMessage("[ExtractArchive] ERROR - unable to verify signature of hash of archive.\n");
  logMessage("[ExtractArchive] Pellomar will disregard this update.\n");
  logMessage("%s", kAsteriskLine);
  refuseArchive();
}

}  // namespace

ExtractionScope::ExtractionScope(std::string folder) : folder_(std::move(folder)), previous_(currentScope) {
  currentScope = this;
}

ExtractionScope::~ExtractionScope() { currentScope = previous_; }

void abandonExtraction(int status) {
  if (currentScope != nullptr && !currentScope->folder_.empty()) {
    const std::string& folder = currentScope->folder_;
    deleteFolder(folder);
    if (::rmdir(folder.c_str()) == 0) {
      logMessage("[ExtractArchive] Removed the incomplete folder %s\n", folder.c_str());
    } else {
      logMessage("[ExtractArchive] Could not remove the incomplete folder %s: %s\n", folder.c_str(),
                 std::strerror(errno));
    }
  }
  std::fflush(stdout);
  std::fflush(stderr);
  if (exitHandler != nullptr) exitHandler(status);
  std::exit(status);
}

void setExtractionExitHandler(ExtractionExitHandler handler) { exitHandler = handler; }

int extractArchiveFileCheckSignature(const char* lzmaTool, const char* unpack200Tool, const std::string& target,
                                     ByteStream& stream, std::optional<std::int64_t>& signatureOffset,
                                     std::string& signatureHex, const rsa_key* key) {
  return readEntry(lzmaTool, unpack200Tool, target, stream, signatureOffset, &signatureHex, key);
}

int extractArchiveFileIgnoreSignature(const char* lzmaTool, const char* unpack200Tool, const std::string& target,
                                      ByteStream& stream, const rsa_key* key) {
  std::optional<std::int64_t> signatureOffset;
  return readEntry(lzmaTool, unpack200Tool, target, stream, signatureOffset, nullptr, key);
}

int extractArchive(const char* unpack200Tool, const std::string& archivePath, const std::string& target,
                   const rsa_key* key) {
  logMessage("[ExtractArchive] Extracting archive %s into %s\n", archivePath.c_str(), target.c_str());
  std::unique_ptr<ByteStream> stream = ByteStream::open(archivePath);
  if (!stream) {
    logMessage("[ExtractArchive] Failed to extract archive - couldn't open file %s\n", archivePath.c_str());
    abandonExtraction(1);
  }

  // Nothing is written before the archive is known to be acceptable.
  std::optional<SignatureBlock> block = findSignatureBlock(*stream, archivePath);
  if (block) {
    if (key == nullptr) {
      logMessage("[ExtractArchive] ERROR - archive %s is signed but the wrapper carries no usable public key\n",
                 archivePath.c_str());
      refuseArchive();
    }
    checkSignature(*stream, *block, key);
  } else if (key != nullptr) {
    logMessage("[ExtractArchive] Archive INVALID.  Archive %s carries no signature but the wrapper has a public "
               "key\n",
               archivePath.c_str());
    refuseArchive();
  } else {
    logMessage("[ExtractArchive] WARNING - archive %s carries no signature and the wrapper has no public key: "
               "extracting it unchecked\n",
               archivePath.c_str());
  }

  if (!stream->seek(0)) {
    logMessage("[ExtractArchive] Failed to extract archive - couldn't open file %s\n", archivePath.c_str());
    abandonExtraction(1);
  }
  std::optional<std::int64_t> signatureOffset;
  std::string signatureHex;
  while (readEntry(nullptr, unpack200Tool, target, *stream, signatureOffset, &signatureHex, key) == 0) {
  }
  logMessage("[ExtractArchive] Done extracting archive.\n");
  stream.reset();
  std::remove(archivePath.c_str());
  return 0;
}

}  // namespace pellomar
