/*
 * Reads an existing wrapper the way the extractor would and prints a listing of the Params
 * section, the Tail's static fields, the public key and each tail read. Archive reads are copied
 * to a scratch folder, decompressed with an external LZMA tool when they carry the compressed
 * suffix, then walked and signature-checked. A fault that stops reading goes through failWith,
 * which keeps only the first; run then prints one line on standard error and returns 1. Faults the
 * extractor would refuse but that do not stop reading go through problem(); they are counted and
 * also make the result 1. run calls readParams and then readTail, which fills fields_ and imports
 * key_ before any entry is read, because the archive checks need both.
 */
#include "tools/wrap/wrapper_inspector.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "crypto/signature.h"
#include "data/archive_entry.h"
#include "data/archive_format.h"
#include "data/archive_tools.h"
#include "data/archive_walk.h"
#include "data/byte_stream.h"
#include "data/run_limits.h"
#include "data/version_carrier.h"
#include "data/wrapper_layout.h"
#include "data/wrapper_sections.h"
#include "tools/wrap/scratch_folder.h"
#include "util/spawner.h"
#include "util/log.h"
#include "util/scoped.h"
#include "util/paths.h"
#include "util/version_folders.h"

namespace pellomar {
namespace {

// Input bytes kept by shown() before it cuts the value.
constexpr std::size_t kShownLength = 100;

// A value as the listing shows it: control bytes escaped, cut after `limit`
// bytes with "...".
std::string shown(const std::string& value, std::size_t limit = kShownLength) {
  // The limit counts input bytes, and each escape takes four output bytes. For example, "a\tb"
  // shows as "a\x09b", and a 150-byte value shows its first 100 bytes followed by "...". The
  // backslash is escaped too, so a literal "\x09" in a value cannot pass for an escape.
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

// The first failure met while reading the wrapper: its kind and where. A
// wrapper without a Params marker is kNotFound.
using ReadFailure = Outcome;

// What the one line on standard error calls a failure's kind.
const char* failureKindName(const ReadFailure& failure) {
  // Only kNotFound gets its own wording. readParams gives kNotFound for a missing Params marker,
  // and a missing Tail marker is reported as kTruncated.
  return failure.kind() == ErrorKind::kNotFound ? "truncated or not a wrapper" : errorKindName(failure.kind());
}

// Why the header of a read is refused, in the listing's words; its kind is
// the one the header's reader gave.
ReadFailure headerFailure(const EntryHeader& header, const Outcome& status, const std::string& where) {
  // Gives the path and sign faults their own messages first, then how the faulty field ended. A
  // field that was read whole keeps a kIo status as it is; otherwise the field's text is reported
  // as not a number.
  const std::string field = std::string("the ") + entryFieldName(header.faultField) + " of " + where;
  switch (header.fault) {
    case HeaderFault::kUnsafePath:
      return {status.kind(), field + " '" + shown(header.path) + "' is empty, absolute or leaves its folder"};
    case HeaderFault::kNegativeLength:
      return {status.kind(), field + " " + header.lengthText + " is negative"};
    case HeaderFault::kMalformed:
    case HeaderFault::kNone:
      break;
  }
  // Picks the faulty field's own text; any field other than the type or the path shows the length
  // text.
  const std::string& text = header.faultField == EntryField::kType   ? header.typeText
                            : header.faultField == EntryField::kPath ? header.path
                                                                     : header.lengthText;
  switch (header.faultEnd) {
    case FieldEnd::kCutShort:
      return {status.kind(), "the file ends inside " + field};
    case FieldEnd::kOverlong:
      return {status.kind(), field + " is longer than its room"};
    case FieldEnd::kReadError:
      return {status.kind(), "while reading " + field};
    case FieldEnd::kWhole:
      break;
  }
  if (status.kind() == ErrorKind::kIo) return status;
  return {status.kind(), field + " '" + shown(text) + "' is not a number"};
}

// A failure of reading an entry's data, in the listing's words.
ReadFailure dataFailure(const Outcome& status, const std::string& what) {
  // Any failure other than truncation is worded and typed as kIo.
  if (status.kind() == ErrorKind::kTruncated) return {ErrorKind::kTruncated, "the file ends inside " + what};
  return {ErrorKind::kIo, "while reading " + what};
}

// Works on one wrapper per object. Each section reader opens its own stream on wrapperPath_, and
// the archives are opened from their scratch copies.
class Inspector {
 public:
  Inspector(std::string wrapperPath, InspectOptions options)
      : wrapperPath_(std::move(wrapperPath)), options_(std::move(options)) {}

  int run();

 private:
  bool readParams(std::uint64_t& markerStart);
  bool readTail(std::uint64_t& markerEnd, std::uint64_t& entriesEnd);
  void importKey();
  bool readTailEntry(ByteStream& stream, const TailRead& read);
  bool listArchiveEntry(ByteStream& stream, const TailRead& read, const EntryHeader& header);
  void inspectArchive(const std::string& archivePath, const std::string& what, TailComponent component,
                      std::uint64_t maxBytes);
  void judgeCarrier(const ArchiveWalk& walk, const std::string& what, TailComponent component, bool verified);
  ScratchFolder* scratch();

  // Printed indented under the item being listed. The first problem is also kept for run's
  // one-line summary.
  void problem(const std::string& text) {
    ++problems_;
    if (firstProblem_.empty()) firstProblem_ = text;
    std::printf("    problem: %s\n", text.c_str());
  }
  // Keeps only the first failure, since failure_ starts ok. Always returns false, so callers can
  // return its result directly and stop reading.
  bool failWith(ReadFailure failure) {
    if (failure_.ok()) failure_ = std::move(failure);
    return false;
  }

  std::string wrapperPath_;
  InspectOptions options_;
  // Set by run from stat, and compared there with the end of the last read.
  std::uint64_t fileSize_ = 0;
  StaticFields fields_;
  // The JRE name the extractor takes from the parameters, if any.
  std::optional<std::string> jreName_;
  // The limits the extractor takes from the parameters: every decompression
  // here is capped as it would be there.
  RunLimits limits_;
  // Set by importKey. A null key means no key was given or the key does not import; the archive
  // checks treat both as having no key.
  TailKey key_;
  int problems_ = 0;
  std::string firstProblem_;
  ReadFailure failure_;
  std::unique_ptr<ScratchFolder> scratch_;
  // Set when creation fails, so the failure is reported once and never retried.
  bool scratchFailed_ = false;
  // Set at the first compressed archive whose tool is not executable; from then on every
  // compressed archive is skipped without a new problem.
  bool lzmaToolMissing_ = false;
};

ScratchFolder* Inspector::scratch() {
  // Created lazily, at the first archive that needs a copy. After a failed creation, every call
  // returns null.
  if (!scratch_ && !scratchFailed_) {
    Result<std::unique_ptr<ScratchFolder>> made = ScratchFolder::create(options_.scratchParent);
    if (made) {
      scratch_ = std::move(made).value();
    } else {
      scratchFailed_ = true;
      problem(made.status().detail());
    }
  }
  return scratch_.get();
}

bool Inspector::readParams(std::uint64_t& markerStart) {
  std::unique_ptr<ByteStream> stream = ByteStream::open(wrapperPath_);
  // errno still holds the cause left by the failed open.
  if (!stream) return failWith({ErrorKind::kIo, std::string("cannot open it: ") + std::strerror(errno)});
  SectionCheck check;
  Result<ParamsSection> section = readParamsSection(*stream, nullptr, &check);
  // Only a missing marker is reworded; other failures pass through as the reader gave them.
  if (!section && section.status().kind() == ErrorKind::kNotFound) {
    return failWith({ErrorKind::kNotFound, "no Params marker: the extractor would stop at once"});
  }
  if (!section) return failWith(section.status());
  markerStart = section->markerOffset;
  // Not even the count field read whole, so nothing can be listed.
  if (check.wholeFields == 0) return failWith(check.firstFault);
  std::printf("Params section at offset %" PRIu64 ": %" PRId32 " parameter%s\n", markerStart, section->count,
              section->count == 1 ? "" : "s");
  // The count, then two fields a pair: the pairs read whole.
  const std::size_t wholePairs = check.firstFault.ok() ? section->params.size() : (check.wholeFields - 1) / 2;
  for (std::size_t i = 0; i < wholePairs && i < section->params.size(); ++i) {
    const auto& [name, value] = section->params[i];
    std::printf("  %s=%s\n", shown(name).c_str(), shown(value).c_str());
    // Kept only within the length the extractor takes; a longer value leaves jreName_ empty.
    if (name == kJreNameParam && value.size() <= kMaxJreNameLength) jreName_ = value;
    // Empty for a name that is no limit. A refused value leaves the default in limits_ and becomes
    // a problem, not a failure.
    if (std::optional<Outcome> limit = applyLimitParam(limits_, name, value); limit && !*limit) {
      problem(shown(limit->detail(), 300) + ": the extractor keeps its default " +
              std::to_string(limitParamRange(name)->defaultValue));
    }
  }
  if (!check.firstFault.ok()) return failWith(check.firstFault);
  return true;
}

void Inspector::importKey() {
  // No key is not a problem here; inspectArchive judges each signed archive against it.
  if (fields_.publicKeyHex.empty()) {
    std::printf("Public key: none (archives are installed unchecked only when they are unsigned)\n");
    return;
  }
  // Flushes the listing so its lines come out before any output the import produces.
  std::fflush(stdout);
  key_ = importTailKey(fields_.publicKeyHex);
  if (key_.key) {
    std::printf("Public key: imports (%zu bytes of DER)\n", key_.der.size());
  } else {
    std::printf("Public key: does NOT import (%zu bytes of DER)\n", key_.der.size());
    problem("the tail's public key does not import: the extractor refuses every signed archive");
  }
}

bool Inspector::readTail(std::uint64_t& markerEnd, std::uint64_t& entriesEnd) {
  std::unique_ptr<ByteStream> stream = ByteStream::open(wrapperPath_);
  if (!stream) return failWith({ErrorKind::kIo, std::string("cannot open it: ") + std::strerror(errno)});
  Result<std::uint64_t> found = findTailSection(*stream, nullptr);
  if (!found && found.status().kind() == ErrorKind::kNotFound) {
    // A wrapper whose Params read but whose Tail marker is missing is reported as truncated, not
    // as kNotFound.
    return failWith({ErrorKind::kTruncated, "no Tail marker: the extractor would stop after the Params"});
  }
  if (!found) return failWith(found.status());
  // The reader gives the offset just past the marker, which is why the printed offset subtracts
  // the marker length.
  markerEnd = *found;
  std::printf("Tail section at offset %" PRIu64 ":\n", markerEnd - kTailMarkerLength);
  SectionCheck check;
  Result<StaticFields> fields = readStaticFields(*stream, &check);
  if (!fields) return failWith(fields.status());
  fields_ = std::move(fields).value();
  // Lists only the fields that were read whole, then reports the first fault.
  for (std::size_t i = 0; i < kTailFieldCount && i < check.wholeFields; ++i) {
    std::printf("  %s: %s\n", kTailFields[i].label, shown(staticField(fields_, static_cast<TailField>(i))).c_str());
  }
  if (!check.firstFault.ok()) return failWith(check.firstFault);
  // The key is imported before any entry is read, because each archive's signature check uses
  // key_.
  importKey();

  // Which reads the wrapper carries depends on which version fields are non-empty, as the
  // extractor decides.
  const bool gu = !fields_.guVersion.empty();
  const bool jre = !fields_.jreVersion.empty();
  const bool app = !fields_.appVersion.empty();
  std::vector<TailRead> reads;
  for (const TailRead& read : kTailReads) {
    if (carriesRead(read, gu, jre, app)) reads.push_back(read);
  }
  if (reads.empty()) {
    std::printf("Entries: none (GU Version is empty: a launcher, which reads no entries)\n");
  } else {
    std::printf("Entries: %zu reads\n", reads.size());
  }
  for (const TailRead& read : reads) {
    if (!readTailEntry(*stream, read)) return false;
  }
  // Used by run to report unread bytes after the last read.
  entriesEnd = stream->tell();
  return true;
}

// One read of the tail, with the header reader the extractor uses.
bool Inspector::readTailEntry(ByteStream& stream, const TailRead& read) {
  // Reads are named by their number in the extractor's order, not by their place in `reads`.
  const std::string where = "read " + std::to_string(read.number);
  // Telling end of file from a read error before the header gives each its own kind.
  if (stream.atEnd()) {
    if (stream.failed()) return failWith({ErrorKind::kIo, "while reading the type of " + where});
    return failWith({ErrorKind::kTruncated, "the file ends before the type of " + where});
  }
  EntryHeader header;
  const Outcome status = readEntryHeader(stream, header);
  // An empty type field ends an entry sequence. A failed status passes through; otherwise the
  // wrapper is refused as corrupt.
  if (header.end) {
    if (!status) return failWith(status);
    return failWith({ErrorKind::kCorrupt, where + " has an empty type field, which ends an entry sequence"});
  }
  if (!status) return failWith(headerFailure(header, status, where));

  const std::string head = where + " (" + read.label + "): ";
  const std::string& path = header.path;
  // The extractor runs the file of the first read to decompress every later one.
  auto notTheTool = [&] {
    if (read.number == kLzmaToolRead) {
      problem(std::string("read 1 must be the plain file ") + kLzmaToolEntry +
              ": the extractor runs it for every later read");
    }
  };
  if (header.type == kEntryFolder) {
    std::printf("%stype 1, %s, folder\n", head.c_str(), shown(path).c_str());
    notTheTool();
    return true;
  }
  // Length 0: the filler's path gets its own wording, and any other path is listed as skipped.
  if (header.length == 0) {
    if (path == kFillerEntryPath) {
      std::printf("%sfiller\n", head.c_str());
    } else {
      std::printf("%stype %ld, %s, empty (the extractor skips it)\n", head.c_str(), header.type, shown(path).c_str());
    }
    notTheTool();
    return true;
  }
  if (isSignatureBlock(header)) {
    // The extractor stops reading the tail at a signature block and refuses
    // the wrapper as cut short.
    return failWith({ErrorKind::kCorrupt, where + " is a signature block, which ends an entry sequence"});
  }
  std::printf("%stype %ld, %s, %" PRId64 " bytes%s\n", head.c_str(), header.type, shown(path).c_str(), header.length,
              header.type == kEntryPacked ? " (pack200)" : "");
  // A read 1 that names the tool with a plain type passes. For example, a packed entry at read 1
  // is a problem even when its path is the tool's.
  if (path != kLzmaToolEntry || header.type == kEntryPacked) notTheTool();
  if (header.type == kEntryPacked && read.component == TailComponent::kGu) {
    problem(where + " (" + shown(path) + ") is a pack200 entry: the extractor has no unpack200 while it reads the "
            "GU, and refuses it");
  }
  const std::string what = "the data of " + where + " (" + shown(path) + ")";
  const std::string nestedSuffix = std::string(kArchiveSuffix) + std::string(kLzmaSuffix);
  // A packed entry is never treated as an archive. The nested suffix (archive then LZMA) or the
  // plain archive suffix selects listing; any other data is skipped unread.
  const bool archive = header.type != kEntryPacked && (endsWith(path, nestedSuffix) || endsWith(path, kArchiveSuffix));
  if (!archive) {
    const Outcome skipped = skipEntryData(stream, static_cast<std::uint64_t>(header.length));
    return skipped ? true : failWith(dataFailure(skipped, what));
  }
  return listArchiveEntry(stream, read, header);
}

// Copies the archive entry into the scratch folder, decompresses it when it is
// an ".l2" file, and lists it. False when the wrapper itself cannot be read on.
bool Inspector::listArchiveEntry(ByteStream& stream, const TailRead& read, const EntryHeader& header) {
  // Returns false only when the wrapper stream fails or ends early. A local write or decompress
  // failure is a problem and reading continues, because the stream has already passed the entry's
  // data.
  const int number = read.number;
  const std::string where = "read " + std::to_string(number);
  const auto size = static_cast<std::uint64_t>(header.length);
  const std::string what = "the data of " + where + " (" + shown(header.path) + ")";
  auto skip = [&] {
    const Outcome skipped = skipEntryData(stream, size);
    return skipped ? true : failWith(dataFailure(skipped, what));
  };
  const bool compressed = endsWith(header.path, kLzmaSuffix);
  // The tool is looked up only for compressed entries, and only until it is first found missing.
  if (compressed && !lzmaToolMissing_ && ::access(options_.lzmaToolPath.c_str(), X_OK) != 0) {
    lzmaToolMissing_ = true;
    problem("no LZMA tool at " + options_.lzmaToolPath + " to decompress the archives (give --lzma32 PATH)");
  }
  // With no way to decompress or no scratch folder, the data are skipped so the rest of the tail
  // is still read.
  ScratchFolder* folder = (compressed && lzmaToolMissing_) ? nullptr : scratch();
  if (folder == nullptr) return skip();
  // Our own names: an entry's path never names a file here.
  const std::string archivePath = folder->file("read" + std::to_string(number) + std::string(kArchiveSuffix));
  // A compressed entry is copied under the extra suffix and decompressed to archivePath; a plain
  // one is copied to archivePath directly.
  const std::string copyPath = compressed ? archivePath + std::string(kLzmaSuffix) : archivePath;
  {
    UniqueFile out = openFile(copyPath.c_str(), "wb");
    if (!out) {
      problem("cannot create " + copyPath + ": " + std::strerror(errno));
      return skip();
    }
    const Outcome copied = copyEntryData(stream, out.get(), size);
    // Truncation or a stream failure is the wrapper's fault and stops reading. Any other copy
    // failure is the scratch file's and is only a problem.
    if (!copied && (copied.kind() == ErrorKind::kTruncated || stream.failed())) {
      return failWith(dataFailure(copied, what));
    }
    if (!copied) {
      problem("cannot write " + copyPath + ": " + copied.detail());
      return true;
    }
    if (!closeFile(std::move(out))) {
      problem("cannot write " + copyPath + ": " + std::strerror(errno));
      return true;
    }
  }
  const std::string named = where + " (" + shown(header.path) + ")";
  // The extractor's caps: decompressed output within unpackCap of the entry's
  // length, and an archive's entries together within what it may write.
  std::uint64_t maxBytes = limits_.unpack.maxBytes;
  if (compressed) {
    maxBytes = unpackCap(size, limits_.unpack);
    // Flushes before the external tool runs, so the listing and the tool's output stay in order.
    std::fflush(stdout);
    const Outcome decompressed =
        lzmaToolDecompressor(options_.lzmaToolPath, ToolIo::kQuiet)(copyPath, archivePath, maxBytes);
    ::unlink(copyPath.c_str());
    if (!decompressed && decompressed.kind() == ErrorKind::kTooLarge) {
      problem(named + " decompresses to more than " + std::to_string(maxBytes) + " bytes, the most the extractor " +
              "allows for its " + std::to_string(size) + " compressed bytes: the extractor refuses it");
      return true;
    }
    if (!decompressed) {
      // A tool that ran tells its status; one that could not run, why.
      problem(named + " does not decompress: " +
              (decompressed.kind() == ErrorKind::kIo ? decompressed.detail()
                                                     : "the LZMA tool ended with " + decompressed.detail()));
      return true;
    }
  }
  inspectArchive(archivePath, named, read.component, maxBytes);
  ::unlink(archivePath.c_str());
  return true;
}

// Lists the component entry of a walked archive and, when its signature
// verified, judges it as the extractor does: it must name the component and
// version the tail installs the archive as.
void Inspector::judgeCarrier(const ArchiveWalk& walk, const std::string& what, TailComponent component,
                             bool verified) {
  // Builds the identity the extractor installs the archive as. A JRE whose name parameter is
  // missing or too long expects an empty name.
  ComponentIdentity expected;
  switch (component) {
    case TailComponent::kGu:
      expected = {kGuComponentName, fields_.guVersion};
      break;
    case TailComponent::kJre:
      expected = {jreName_.value_or(""), fields_.jreVersion};
      break;
    case TailComponent::kApp:
      expected = {fields_.appName, fields_.appVersion};
      break;
  }
  // Three states: no component entry, one that failed to read, and one read; only the last is
  // listed.
  if (!walk.carrier) {
    std::printf("    component entry: none\n");
  } else if (!*walk.carrier) {
    std::printf("    component entry: cannot be read (%s)\n", walk.carrier->status().detail().c_str());
  } else {
    const VersionCarrier& carrier = **walk.carrier;
    std::printf("    component entry: %s version %s%s\n", shown(carrier.identity.name).c_str(),
                shown(carrier.identity.version).c_str(),
                walk.carrierEntries > 1 ? (" (and " + std::to_string(walk.carrierEntries - 1) + " more)").c_str() : "");
    for (const auto& [name, value] : carrier.extra) {
      std::printf("      %s=%s\n", shown(name).c_str(), shown(value).c_str());
    }
  }
  // Unverified archives are listed but not judged, since only a verified archive has its component
  // entry checked here.
  if (!verified) return;
  const Outcome named = checkArchiveCarrier(walk, what, expected);
  if (!named) {
    problem("the archive of " + what + " is signed, but " + named.detail() + ": the extractor refuses it");
  }
}

// Lists the archive with the extractor's walk and judges it with the
// extractor's checks of the signature and the component entry.
void Inspector::inspectArchive(const std::string& archivePath, const std::string& what, TailComponent component,
                               std::uint64_t maxBytes) {
  // The GU is installed before any JRE: nothing can unpack its pack200 entries.
  const bool unpack200Missing = component == TailComponent::kGu;
  std::unique_ptr<ByteStream> stream = ByteStream::open(archivePath);
  if (!stream) {
    problem("cannot open the archive of " + what + ": " + std::strerror(errno));
    return;
  }
  std::string firstPacked;
  // Prints each entry as the walk meets it, and remembers the first non-empty pack200 entry for
  // the GU check below.
  Result<ArchiveWalk> walk = walkArchive(*stream, archivePath, [&firstPacked](const ArchiveEntry& entry) {
    if (entry.type == kEntryPacked && entry.length > 0 && firstPacked.empty()) firstPacked = entry.path;
    if (entry.type == kEntryFolder) {
      std::printf("    type 1, %s, folder\n", shown(entry.path).c_str());
    } else if (entry.length == 0) {
      std::printf("    type %ld, %s, empty (not extracted)\n", entry.type, shown(entry.path).c_str());
    } else {
      std::printf("    type %ld, %s, %" PRId64 " bytes%s\n", entry.type, shown(entry.path).c_str(), entry.length,
                  entry.type == kEntryPacked ? " (pack200)" : "");
    }
  });
  if (!walk) {
    problem("the archive of " + what + " is " + errorKindName(walk.status().kind()) + ": " + walk.status().detail());
    return;
  }
  std::printf("    archive: %zu entr%s\n", walk->entries, walk->entries == 1 ? "y" : "ies");
  // The total of the entries' data is compared with the cap that listArchiveEntry passed in.
  if (walk->dataBytes > maxBytes) {
    problem("the entries of the archive of " + what + " hold " + std::to_string(walk->dataBytes) +
            " bytes together, more than the " + std::to_string(maxBytes) + " the extractor allows: it refuses it");
  }
  if (unpack200Missing && !firstPacked.empty()) {
    problem("the archive of " + what + " holds the pack200 entry " + shown(firstPacked) +
            ": the extractor has no unpack200 while it installs the GU, and refuses it");
  }
  struct stat st {};
  // Trailing bytes after the signature block are only noted. fstat failing simply skips the note.
  if (walk->signature && ::fstat(stream->fd(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) > walk->end) {
    std::printf("    note: %" PRIu64 " bytes after the signature block (offset %" PRIu64 ") are ignored\n",
                static_cast<std::uint64_t>(st.st_size) - walk->end, walk->end);
  }
  std::fflush(stdout);
  // Checked with a null key when none imported; the outcome feeds both the carrier judgement and
  // the signature line below.
  const Outcome accepted = checkArchiveSignature(*stream, *walk, archivePath, key_.key.get());
  // The carrier is judged only when the archive is signed, a key imported and the signature was
  // accepted.
  judgeCarrier(*walk, what, component, walk->signature && key_.key && accepted);
  if (!walk->signature) {
    std::printf("    signature state: unsigned\n");
    // An unsigned archive that checkArchiveSignature refuses becomes a problem.
    if (!accepted) problem("the archive of " + what + " is unsigned but the wrapper has a key: the extractor refuses it");
    return;
  }
  if (!key_.key) {
    std::printf("    signature state: signed but the wrapper has no key%s\n",
                fields_.publicKeyHex.empty() ? "" : " (its key does not import)");
    problem("the archive of " + what + " is signed but the wrapper has no usable key: the extractor refuses it");
    return;
  }
  if (accepted) {
    const std::int64_t s = walk->signature->signatureLength;
    // The signed range is shown inclusively. For example, a signatureLength of 4096 shows 0 to
    // 4095, and a length of 0 or less shows 0.
    std::printf("    signature state: signature verifies against the tail's key (covers bytes 0 to %" PRId64 ")\n",
                s > 0 ? s - 1 : 0);
    return;
  }
  std::printf("    signature state: signature does NOT verify (%s)\n", accepted.detail().c_str());
  problem("the signature of the archive of " + what + " does not verify: " + accepted.detail());
}

int Inspector::run() {
  struct stat st {};
  // These failures are printed before any listing and skip the summary.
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

  // The extractor's readers log their records; the listing says the same in
  // its own words.
  setLogToStandardOutput(false);
  std::uint64_t paramsStart = 0, tailEnd = 0, entriesEnd = 0;
  // readTail runs only when readParams succeeded, so failure_ holds the first section's fault.
  const bool ok = readParams(paramsStart) && readTail(tailEnd, entriesEnd);
  setLogToStandardOutput(true);
  // Releases the scratch folder before the result is reported.
  scratch_.reset();
  std::fflush(stdout);
  if (!ok) {
    std::fprintf(stderr, "pellomar-wrap: %s is %s: %s\n", wrapperPath_.c_str(), failureKindName(failure_),
                 failure_.detail().c_str());
    return 1;
  }

  // What follows the last read: the Params section when it was written after
  // the Tail (maybe behind one separating byte), else the end of the file.
  if (paramsStart > tailEnd && paramsStart < entriesEnd) {
    problem("the Params marker lies inside the tail's entries: the extractor takes its parameters from there");
  } else {
    // The next boundary is the Params marker when it follows the Tail, and otherwise the end of
    // the file.
    const std::uint64_t next = paramsStart > tailEnd ? paramsStart : fileSize_;
    // One byte is allowed for a separating pad. For example, with entriesEnd 1000, a marker at
    // 1001 gives no note and one at 1005 reports 5 bytes.
    if (next > entriesEnd + 1) {
      std::printf("Note: %" PRIu64 " bytes after the last read (offset %" PRIu64 ") are never read\n",
                  next - entriesEnd, entriesEnd);
    }
  }
  std::fflush(stdout);
  // Any problem fails the run even though reading completed; the summary names the first.
  if (problems_ > 0) {
    std::fprintf(stderr, "pellomar-wrap: %s: %d problem%s found; first: %s\n", wrapperPath_.c_str(), problems_,
                 problems_ == 1 ? "" : "s", firstProblem_.c_str());
    return 1;
  }
  std::printf("OK: the wrapper reads cleanly\n");
  return 0;
}

}  // namespace

// One Inspector per call; the options are copied into it.
int inspectWrapper(const std::string& wrapperPath, const InspectOptions& options) {
  Inspector inspector(wrapperPath, options);
  return inspector.run();
}

}  // namespace pellomar
