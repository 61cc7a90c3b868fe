#include "tools/wrap/wrapper_inspector.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "crypto/signature.h"
#include "data/archive_format.h"
#include "data/byte_stream.h"
#include "data/codecs.h"
#include "data/field_reader.h"
#include "data/markers.h"
#include "data/wrapper_layout.h"
#include "tools/wrap/scratch_folder.h"
#include "tools/wrap/tool_runner.h"
#include "tools/wrap/wrapper_builder.h"
#include "util/scoped.h"

namespace pellomar {
namespace {

constexpr std::size_t kShownLength = 100;
// The extractor hashes the signed range in reads of this size.
constexpr std::size_t kHashReadSize = 50000;
constexpr std::size_t kCopyChunk = 1 << 20;

// A value as the listing shows it: control bytes escaped, cut after `limit`
// bytes with "...".
std::string shown(const std::string& value, std::size_t limit = kShownLength) {
  const bool cut = value.size() > limit;
  std::string out;
  for (std::size_t i = 0; i < value.size() && i < limit; ++i) {
    const auto c = static_cast<unsigned char>(value[i]);
    if (c < 0x20 || c == 0x7F || c == '\\') {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  if (cut) out += "...";
  return out;
}

bool endsWith(const std::string& s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The first failure met while reading one stream: its class (truncated,
// corrupt, I/O error) and where.
struct ReadFailure {
  std::string kind;
  std::string detail;
};

// Reads fields of the encoding strictly: a field counts only when it ends
// with its terminator within the capacity the extractor reads it with.
class FieldCursor {
 public:
  explicit FieldCursor(ByteStream& stream) : stream_(stream) {}

  bool text(std::size_t capacity, const std::string& what, std::string& out) {
    out.clear();
    const std::size_t room = capacity - 2;  // the longest text that reads cleanly
    bool started = false;
    for (;;) {
      std::size_t available = 0;
      const std::uint8_t* block = stream_.peekBlock(available);
      if (block == nullptr) {
        if (stream_.failed()) return fail("I/O error", "while reading " + what);
        return fail("truncated", std::string("the file ends ") + (started ? "inside " : "before ") + what);
      }
      started = true;
      const std::size_t want = std::min(available, room + 1 - out.size());
      const void* nul = std::memchr(block, 0, want);
      if (nul != nullptr) {
        const auto n = static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - block);
        out.append(reinterpret_cast<const char*>(block), n);
        stream_.consume(n + 1);
        return true;
      }
      out.append(reinterpret_cast<const char*>(block), want);
      stream_.consume(want);
      if (out.size() > room) {
        return fail("corrupt", what + " is longer than the " + std::to_string(room) + " bytes it may hold");
      }
    }
  }

  // A decimal number field as our writers make it: digits only, at most
  // 2^31 - 1 (the readers' 32-bit range).
  bool number(const std::string& what, std::int64_t& out) {
    std::string digits;
    if (!text(kIntFieldCapacity, what, digits)) return false;
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) {
      return fail("corrupt", what + " '" + shown(digits) + "' is not a decimal number");
    }
    if (digits.size() > 10 || std::stoll(digits) > std::numeric_limits<std::int32_t>::max()) {
      return fail("corrupt", what + " " + digits + " is out of range");
    }
    out = std::stoll(digits);
    return true;
  }

  bool skip(std::uint64_t n, const std::string& what) {
    if (stream_.skip(n) == n) return true;
    if (stream_.failed()) return fail("I/O error", "while reading " + what);
    return fail("truncated", "the file ends inside " + what);
  }

  // Copies exactly `n` bytes to `out`.
  bool copy(std::uint64_t n, FILE* out, const std::string& what, const std::string& outPath) {
    std::vector<std::uint8_t> buffer(kCopyChunk);
    while (n > 0) {
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(n, buffer.size()));
      const std::size_t got = stream_.read(buffer.data(), want);
      if (got > 0 && std::fwrite(buffer.data(), 1, got, out) != got) {
        return fail("I/O error", "cannot write " + outPath + ": " + std::strerror(errno));
      }
      n -= got;
      if (got < want) {
        if (stream_.failed()) return fail("I/O error", "while reading " + what);
        return fail("truncated", "the file ends inside " + what);
      }
    }
    return true;
  }

  ByteStream& stream() { return stream_; }
  const ReadFailure& failure() const { return failure_; }

 private:
  bool fail(const char* kind, std::string detail) {
    if (failure_.kind.empty()) failure_ = ReadFailure{kind, std::move(detail)};
    return false;
  }

  ByteStream& stream_;
  ReadFailure failure_;
};

// Moves the stream past the first occurrence of the marker, with the
// extractor's matching rule. The offset just after the marker, or nothing.
std::optional<std::uint64_t> findMarker(ByteStream& stream, const std::uint8_t* marker, std::size_t length) {
  MarkerMatcher matcher(marker, length);
  for (;;) {
    std::size_t available = 0;
    const std::uint8_t* block = stream.peekBlock(available);
    if (block == nullptr) return std::nullopt;
    stream.consume(matcher.feed(block, available));
    if (matcher.found()) return stream.tell();
  }
}

struct ReadSlot {
  int number;         // the read's number in the extractor's sequence
  const char* label;  // what it carries
};

class Inspector {
 public:
  Inspector(std::string wrapperPath, InspectOptions options)
      : wrapperPath_(std::move(wrapperPath)), options_(std::move(options)) {}

  int run();

 private:
  bool readParams(std::uint64_t& markerEnd);
  bool readTail(std::uint64_t& markerEnd, std::uint64_t& entriesEnd);
  void importKey();
  bool readTailEntry(FieldCursor& cursor, const ReadSlot& slot);
  void listArchiveEntry(const ReadSlot& slot, const std::string& path, FieldCursor& cursor, std::int64_t length);
  void inspectArchive(const std::string& archivePath, const std::string& what);
  void checkSignature(ByteStream& stream, std::int64_t blockOffset, std::int64_t covered, const std::string& hex,
                      const std::string& what);
  ScratchFolder* scratch();

  void problem(const std::string& text) {
    ++problems_;
    if (firstProblem_.empty()) firstProblem_ = text;
    std::printf("    problem: %s\n", text.c_str());
  }
  bool failWith(const ReadFailure& failure) {
    failure_ = failure;
    return false;
  }

  std::string wrapperPath_;
  InspectOptions options_;
  std::uint64_t fileSize_ = 0;
  std::array<std::string, kTailFieldCount> fields_;
  Rsa_key key_;
  int problems_ = 0;
  std::string firstProblem_;
  ReadFailure failure_;
  std::unique_ptr<ScratchFolder> scratch_;
  bool scratchFailed_ = false;
  bool lzmaToolMissing_ = false;
};

ScratchFolder* Inspector::scratch() {
  if (!scratch_ && !scratchFailed_) {
    std::string error;
    scratch_ = ScratchFolder::create(options_.scratchParent, error);
    if (!scratch_) {
      scratchFailed_ = true;
      problem(error);
    }
  }
  return scratch_.get();
}

bool Inspector::readParams(std::uint64_t& markerEnd) {
  std::unique_ptr<ByteStream> stream = ByteStream::open(wrapperPath_);
  if (!stream) return failWith({"I/O error", std::string("cannot open it: ") + std::strerror(errno)});
  std::uint8_t marker[kParamsMarkerLength];
  assembleParamsMarker(marker);
  std::optional<std::uint64_t> end = findMarker(*stream, marker, kParamsMarkerLength);
  if (!end) {
    if (stream->failed()) return failWith({"I/O error", "while looking for the Params marker"});
    return failWith({"truncated or not a wrapper", "no Params marker: the extractor would stop at once"});
  }
  markerEnd = *end;
  FieldCursor cursor(*stream);
  std::int64_t count = 0;
  if (!cursor.number("the Params Count", count)) return failWith(cursor.failure());
  std::printf("Params section at offset %" PRIu64 ": %" PRId64 " parameter%s\n", markerEnd - kParamsMarkerLength,
              count, count == 1 ? "" : "s");
  for (std::int64_t i = 0; i < count; ++i) {
    std::string name, value;
    const std::string n = std::to_string(i);
    if (!cursor.text(kParamNameCapacity, "the name of parameter " + n, name) ||
        !cursor.text(kParamValueCapacity, "the value of parameter " + n, value)) {
      return failWith(cursor.failure());
    }
    std::printf("  %s=%s\n", shown(name).c_str(), shown(value).c_str());
  }
  return true;
}

void Inspector::importKey() {
  const std::string& hex = fields_[static_cast<std::size_t>(TailField::kSignaturePublicKey)];
  if (hex.empty()) {
    std::printf("Public key: none (archives are installed unchecked only when they are unsigned)\n");
    return;
  }
  // Decoded as the extractor decodes it.
  std::vector<std::uint8_t> der(hex.size() / 2 + 2);
  const std::size_t length = hexToBytes(der.data(), der.size(), hex);
  std::fflush(stdout);
  key_ = loadDEREncodedPublicKey(der.data(), length);
  if (key_) {
    std::printf("Public key: imports (%zu bytes of DER)\n", length);
  } else {
    std::printf("Public key: does NOT import (%zu bytes of DER)\n", length);
    problem("the tail's public key does not import: the extractor refuses every signed archive");
  }
}

bool Inspector::readTail(std::uint64_t& markerEnd, std::uint64_t& entriesEnd) {
  std::unique_ptr<ByteStream> stream = ByteStream::open(wrapperPath_);
  if (!stream) return failWith({"I/O error", std::string("cannot open it: ") + std::strerror(errno)});
  std::unique_ptr<std::uint8_t[]> marker = allocAndInitMarker();
  std::optional<std::uint64_t> end = findMarker(*stream, marker.get(), kTailMarkerLength);
  if (!end) {
    if (stream->failed()) return failWith({"I/O error", "while looking for the Tail marker"});
    return failWith({"truncated", "no Tail marker: the extractor would stop after the Params"});
  }
  markerEnd = *end;
  std::printf("Tail section at offset %" PRIu64 ":\n", markerEnd - kTailMarkerLength);
  FieldCursor cursor(*stream);
  for (std::size_t i = 0; i < kTailFieldCount; ++i) {
    const TailFieldInfo& info = kTailFields[i];
    if (!cursor.text(info.capacity, std::string("the \"") + info.label + "\" field", fields_[i])) {
      return failWith(cursor.failure());
    }
    std::printf("  %s: %s\n", info.label, shown(fields_[i]).c_str());
  }
  importKey();

  auto field = [this](TailField f) -> const std::string& { return fields_[static_cast<std::size_t>(f)]; };
  std::vector<ReadSlot> slots;
  if (!field(TailField::kGuVersion).empty()) {
    slots = {{1, "LZMA tool"}, {2, "splash"}, {3, "GU"}, {4, "GU"}, {5, "GU"}};
    if (!field(TailField::kJreVersion).empty()) slots.push_back({6, "JRE"});
    if (!field(TailField::kAppVersion).empty()) {
      slots.push_back({7, "application"});
      slots.push_back({8, "application"});
    }
  }
  if (slots.empty()) {
    std::printf("Entries: none (GU Version is empty: a launcher, which reads no entries)\n");
  } else {
    std::printf("Entries: %zu reads\n", slots.size());
  }
  for (const auto& slot : slots) {
    if (!readTailEntry(cursor, slot)) {
      // A fault of the entry's own content is already in failure_; a read
      // that failed is in the cursor.
      if (failure_.kind.empty()) failure_ = cursor.failure();
      return false;
    }
  }
  entriesEnd = stream->tell();
  return true;
}

bool Inspector::readTailEntry(FieldCursor& cursor, const ReadSlot& slot) {
  const std::string where = "read " + std::to_string(slot.number);
  std::string typeText, path;
  if (!cursor.text(kDefaultFieldCapacity, "the type of " + where, typeText)) return false;
  if (typeText.empty()) return failWith({"corrupt", where + " has an empty type field, which ends an entry sequence"});
  if (typeText.find_first_not_of("0123456789") != std::string::npos) {
    return failWith({"corrupt", "the type of " + where + " '" + shown(typeText) + "' is not a number"});
  }
  const long type = fieldToInt(typeText);
  if (!cursor.text(kDefaultFieldCapacity, "the path of " + where, path)) return false;
  if (!isSafeEntryPath(path)) {
    return failWith({"corrupt", "the path of " + where + " '" + shown(path) + "' is empty, absolute or leaves its folder"});
  }
  const std::string head = where + " (" + slot.label + "): ";
  // The extractor runs the file of read 1 to decompress every later read.
  auto notTheTool = [&] {
    if (slot.number == 1) problem("read 1 must be the plain file lzma32: the extractor runs it for every later read");
  };
  if (type == kEntryFolder) {
    std::printf("%stype 1, %s, folder\n", head.c_str(), shown(path).c_str());
    notTheTool();
    return true;
  }
  std::int64_t length = 0;
  if (!cursor.number("the length of " + where, length)) return false;
  if (length == 0) {
    if (path == kFillerEntryPath) {
      std::printf("%sfiller\n", head.c_str());
    } else {
      std::printf("%stype %ld, %s, empty (the extractor skips it)\n", head.c_str(), type, shown(path).c_str());
    }
    notTheTool();
    return true;
  }
  if (path == kSignatureBlockPath) {
    std::string covered, hex;
    if (!cursor.text(kIntFieldCapacity, "the signature length of " + where, covered) ||
        !cursor.text(kEntrySignatureHexCapacity, "the signature of " + where, hex)) {
      return false;
    }
    std::printf("%ssignature block (the extractor reads and discards it here)\n", head.c_str());
    notTheTool();
    return true;
  }
  std::printf("%stype %ld, %s, %" PRId64 " bytes%s\n", head.c_str(), type, shown(path).c_str(), length,
              type == kEntryPacked ? " (pack200)" : "");
  if (path != "lzma32" || type == kEntryPacked) notTheTool();
  const auto size = static_cast<std::uint64_t>(length);
  const std::string what = "the data of " + where + " (" + shown(path) + ")";
  const bool archive = type != kEntryPacked && (endsWith(path, ".p2.l2") || endsWith(path, kArchiveSuffix));
  if (!archive) return cursor.skip(size, what);
  listArchiveEntry(slot, path, cursor, length);
  return failure_.kind.empty() && cursor.failure().kind.empty();
}

// Copies the archive entry of `slot` into the scratch folder, decompresses it
// when it is an ".l2" file, and lists it.
void Inspector::listArchiveEntry(const ReadSlot& slot, const std::string& path, FieldCursor& cursor,
                                 std::int64_t length) {
  const auto size = static_cast<std::uint64_t>(length);
  const std::string where = "read " + std::to_string(slot.number);
  const std::string what = "the data of " + where + " (" + shown(path) + ")";
  const bool compressed = endsWith(path, kLzmaSuffix);
  if (compressed && !lzmaToolMissing_ && ::access(options_.lzmaToolPath.c_str(), X_OK) != 0) {
    lzmaToolMissing_ = true;
    problem("no LZMA tool at " + options_.lzmaToolPath + " to decompress the archives (give --lzma32 PATH)");
  }
  ScratchFolder* folder = (compressed && lzmaToolMissing_) ? nullptr : scratch();
  if (folder == nullptr) {
    cursor.skip(size, what);
    return;
  }
  // Our own names: an entry's path never names a file here.
  const std::string archivePath = folder->file("read" + std::to_string(slot.number) + ".p2");
  const std::string copyPath = compressed ? archivePath + std::string(kLzmaSuffix) : archivePath;
  {
    UniqueFile out = openFile(copyPath.c_str(), "wb");
    if (!out) {
      problem("cannot create " + copyPath + ": " + std::strerror(errno));
      cursor.skip(size, what);
      return;
    }
    if (!cursor.copy(size, out.get(), what, copyPath)) return;
    if (!closeFile(std::move(out))) {
      problem("cannot write " + copyPath + ": " + std::strerror(errno));
      return;
    }
  }
  if (compressed) {
    std::fflush(stdout);
    std::string error;
    const int status = runTool({options_.lzmaToolPath, "d", copyPath, archivePath}, error);
    ::unlink(copyPath.c_str());
    if (status != 0) {
      problem(where + " (" + shown(path) + ") does not decompress: " +
              (status < 0 ? error : "the LZMA tool ended with status " + std::to_string(status)));
      return;
    }
  }
  inspectArchive(archivePath, where + " (" + shown(path) + ")");
  ::unlink(archivePath.c_str());
}

void Inspector::inspectArchive(const std::string& archivePath, const std::string& what) {
  std::unique_ptr<ByteStream> stream = ByteStream::open(archivePath);
  if (!stream) {
    problem("cannot open the archive of " + what + ": " + std::strerror(errno));
    return;
  }
  FieldCursor cursor(*stream);
  std::size_t entries = 0;
  std::int64_t blockOffset = -1, covered = -1;
  std::string hex;
  for (;;) {
    const std::uint64_t entryStart = stream->tell();
    if (stream->atEnd()) {
      if (stream->failed()) {
        problem("I/O error while reading the archive of " + what);
        return;
      }
      break;
    }
    const std::string n = "entry " + std::to_string(entries + 1) + " of the archive";
    std::string typeText, path;
    std::int64_t length = 0;
    if (!cursor.text(kDefaultFieldCapacity, "the type of " + n, typeText)) break;
    if (typeText.empty()) break;  // the end of the sequence, as the extractor reads it
    if (!cursor.text(kDefaultFieldCapacity, "the path of " + n, path)) break;
    if (!isSafeEntryPath(path)) {
      problem("the archive of " + what + " is corrupt: the path of " + n + " '" + shown(path) +
              "' is empty, absolute or leaves its folder");
      return;
    }
    const long type = fieldToInt(typeText);
    if (type == kEntryFolder) {
      ++entries;
      std::printf("    type 1, %s, folder\n", shown(path).c_str());
      continue;
    }
    if (!cursor.number("the length of " + n, length)) break;
    if (length == 0) {
      ++entries;
      std::printf("    type %ld, %s, empty (not extracted)\n", type, shown(path).c_str());
      continue;
    }
    if (path == kSignatureBlockPath) {
      if (!cursor.number("the signature length of " + n, covered) ||
          !cursor.text(kEntrySignatureHexCapacity, "the signature of " + n, hex)) {
        break;
      }
      blockOffset = static_cast<std::int64_t>(entryStart);
      break;
    }
    ++entries;
    std::printf("    type %ld, %s, %" PRId64 " bytes%s\n", type, shown(path).c_str(), length,
                type == kEntryPacked ? " (pack200)" : "");
    if (!cursor.skip(static_cast<std::uint64_t>(length), "the data of " + n)) break;
  }
  if (!cursor.failure().kind.empty()) {
    problem("the archive of " + what + " is " + cursor.failure().kind + ": " + cursor.failure().detail);
    return;
  }
  std::printf("    archive: %zu entr%s\n", entries, entries == 1 ? "y" : "ies");
  if (blockOffset >= 0) {
    const std::uint64_t after = stream->tell();
    std::uint64_t rest = 0;
    std::size_t available = 0;
    while (stream->peekBlock(available) != nullptr) {
      rest += available;
      stream->consume(available);
    }
    if (rest > 0) std::printf("    note: %" PRIu64 " bytes after the signature block (offset %" PRIu64 ") are ignored\n", rest, after);
    checkSignature(*stream, blockOffset, covered, hex, what);
    return;
  }
  if (key_) {
    std::printf("    signature state: unsigned\n");
    problem("the archive of " + what + " is unsigned but the wrapper has a key: the extractor refuses it");
  } else {
    std::printf("    signature state: unsigned\n");
  }
}

// The extractor's check: the block must stand where its signed length says,
// read back the same at that offset, and sign bytes 0 to S-1.
void Inspector::checkSignature(ByteStream& stream, std::int64_t blockOffset, std::int64_t covered,
                               const std::string& hex, const std::string& what) {
  if (!key_) {
    const bool keyText = !fields_[static_cast<std::size_t>(TailField::kSignaturePublicKey)].empty();
    std::printf("    signature state: signed but the wrapper has no key%s\n",
                keyText ? " (its key does not import)" : "");
    problem("the archive of " + what + " is signed but the wrapper has no usable key: the extractor refuses it");
    return;
  }
  auto notVerified = [&](const std::string& why) {
    std::printf("    signature state: signature does NOT verify (%s)\n", why.c_str());
    problem("the signature of the archive of " + what + " does not verify: " + why);
  };
  if (covered != blockOffset) {
    notVerified("it claims to cover " + std::to_string(covered) + " bytes but its block starts at offset " +
                std::to_string(blockOffset));
    return;
  }
  const auto s = static_cast<std::uint64_t>(covered);
  if (!stream.seek(s)) {
    notVerified("cannot seek to its block");
    return;
  }
  readInt(stream, "Signature Check File Type");
  const std::string name = readString(stream, "Signature Check ASB name");
  readInt(stream, "ASB Length");
  const std::int32_t again = readInt(stream, "Signature Length");
  const std::string hexAgain = readString(stream, "Signature Hex", kCheckSignatureHexCapacity);
  if (name != kSignatureBlockPath || again != covered || hexAgain != hex) {
    notVerified("its block does not read back the same at offset " + std::to_string(covered));
    return;
  }
  std::vector<std::uint8_t> signature(hex.size() / 2 + 2);
  signature.resize(hexToBytes(signature.data(), signature.size(), hex));

  Hash_state state;
  bool hashed = initHash(&state) != 0 && stream.seek(0);
  std::vector<std::uint8_t> buffer(kHashReadSize);
  for (std::uint64_t done = 0; hashed && done < s;) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kHashReadSize, s - done));
    const std::size_t got = stream.read(buffer.data(), want);
    if (got != want || !updateHash(&state, buffer.data(), got)) hashed = false;
    done += got;
  }
  std::optional<MixedDigest> digest = hashed ? doFinal(&state) : std::nullopt;
  if (!digest) {
    notVerified("the signed bytes cannot be hashed");
    return;
  }
  std::fflush(stdout);
  if (verifySignature(signature.data(), signature.size(), *digest, key_.get())) {
    std::printf("    signature state: signature verifies against the tail's key (covers bytes 0 to %" PRIu64 ")\n",
                s - (s > 0 ? 1 : 0));
  } else {
    notVerified("RSASSA-PSS over the mixed digest of bytes 0 to " + std::to_string(s > 0 ? s - 1 : 0));
  }
}

int Inspector::run() {
  struct stat st {};
  if (::stat(wrapperPath_.c_str(), &st) != 0) {
    std::fprintf(stderr, "pellomar-wrap: cannot inspect %s: %s\n", wrapperPath_.c_str(), std::strerror(errno));
    return 1;
  }
  if (!S_ISREG(st.st_mode)) {
    std::fprintf(stderr, "pellomar-wrap: cannot inspect %s: not a plain file\n", wrapperPath_.c_str());
    return 1;
  }
  fileSize_ = static_cast<std::uint64_t>(st.st_size);
  std::printf("Wrapper: %s (%" PRIu64 " bytes)\n", wrapperPath_.c_str(), fileSize_);

  std::uint64_t paramsEnd = 0, tailEnd = 0, entriesEnd = 0;
  bool ok = readParams(paramsEnd) && readTail(tailEnd, entriesEnd);
  scratch_.reset();
  std::fflush(stdout);
  if (!ok) {
    std::fprintf(stderr, "pellomar-wrap: %s is %s: %s\n", wrapperPath_.c_str(), failure_.kind.c_str(),
                 failure_.detail.c_str());
    return 1;
  }

  // What follows the last read: the Params section when it was written after
  // the Tail (maybe behind one separating byte), else the end of the file.
  const std::uint64_t paramsStart = paramsEnd - kParamsMarkerLength;
  if (paramsStart > tailEnd && paramsStart < entriesEnd) {
    problem("the Params marker lies inside the tail's entries: the extractor takes its parameters from there");
  } else {
    const std::uint64_t next = paramsStart > tailEnd ? paramsStart : fileSize_;
    if (next > entriesEnd + 1) {
      std::printf("Note: %" PRIu64 " bytes after the last read (offset %" PRIu64 ") are never read\n",
                  next - entriesEnd, entriesEnd);
    }
  }
  std::fflush(stdout);
  if (problems_ > 0) {
    std::fprintf(stderr, "pellomar-wrap: %s: %d problem%s found; first: %s\n", wrapperPath_.c_str(), problems_,
                 problems_ == 1 ? "" : "s", firstProblem_.c_str());
    return 1;
  }
  std::printf("OK: the wrapper reads cleanly\n");
  return 0;
}

}  // namespace

int inspectWrapper(const std::string& wrapperPath, const InspectOptions& options) {
  Inspector inspector(wrapperPath, options);
  return inspector.run();
}

}  // namespace pellomar
