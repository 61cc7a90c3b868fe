/*
 * Reads and checks entry headers, reads the two fields of a signature block, and copies or skips
 * entry data. readEntryHeader fills an EntryHeader field by field in file order and stops at the
 * first refusal, recording the fault in the header. logHeaderFault and isSignatureBlock later act
 * on that recorded header. copyEntryData moves data through one static buffer shared by every
 * call, in chunks of at most kArchiveBufferSize bytes.
 */
#include "data/archive_entry.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <vector>

#include "data/archive_format.h"
#include "data/field_reader.h"
#include "util/log.h"

namespace pellomar {
namespace {

// Entry data are copied through one process-wide buffer.
std::uint8_t* archiveBuffer() {
  // The buffer is allocated on the first call and then lives until the process ends.
  static std::vector<std::uint8_t> buffer(kArchiveBufferSize);
  return buffer.data();
}

// Type and length fields hold decimal numbers (a length may carry a minus
// sign, refused on its own); anything else is a damaged or misread header.
bool isNumber(const std::string& text, bool signAllowed) {
  // The sign is skipped only when allowed, so "-12" passes for a length but fails for a type.
  std::size_t i = signAllowed && !text.empty() && text[0] == '-' ? 1 : 0;
  // This refuses both an empty text and a lone "-".
  if (i == text.size()) return false;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}


// A field that is not whole, or not a number where one must stand.
Outcome malformed(EntryHeader& header, EntryField field, const CheckedField& read) {
  header.fault = HeaderFault::kMalformed;
  header.faultField = field;
  header.faultEnd = read.end;
  const std::string name = std::string("the ") + entryFieldName(field) + " field";
  // kWhole falls through to the last return: the field was read whole, so its text is what is
  // wrong.
  switch (read.end) {
    case FieldEnd::kCutShort:
      return Outcome(ErrorKind::kTruncated, "the input ends inside " + name);
    case FieldEnd::kReadError:
      return Outcome(ErrorKind::kIo, "reading failed inside " + name);
    case FieldEnd::kOverlong:
      return Outcome(ErrorKind::kCorrupt, name + " is longer than its room");
    case FieldEnd::kWhole:
      break;
  }
  return Outcome(ErrorKind::kCorrupt, name + " '" + read.text.substr(0, 40) + "' is not a number");
}

}  // namespace

const char* entryFieldName(EntryField field) {
  switch (field) {
    case EntryField::kType: return "type";
    case EntryField::kPath: return "path";
    case EntryField::kLength: return "length";
  }
  // This is reached only for a value outside the enum.
  return "?";
}

Outcome readEntryHeader(ByteStream& stream, EntryHeader& header) {
  // The header is reset first so that nothing from a previous entry survives into a refusal.
  header = EntryHeader();
  header.offset = stream.tell();
  CheckedField type = readCheckedField(stream, "Archive File Type", kDefaultFieldCapacity);
  header.typeText = type.text;
  // An empty type ends the sequence; only a read error is reported as a fault, while an input that
  // simply ended counts as a normal end.
  if (header.typeText.empty()) {
    header.end = true;
    if (type.end == FieldEnd::kReadError) return malformed(header, EntryField::kType, type);
    return Outcome();
  }
  // The type is converted before it is checked, so a refused header still carries whatever the
  // text gave.
  header.type = fieldToInt(header.typeText);
  if (type.end != FieldEnd::kWhole || !isNumber(header.typeText, false)) {
    return malformed(header, EntryField::kType, type);
  }

  CheckedField path = readCheckedField(stream, "Archive File Path", kDefaultFieldCapacity);
  header.path = path.text;
  if (path.end != FieldEnd::kWhole) return malformed(header, EntryField::kPath, path);
  // The path is refused before any length is read, so an unsafe entry never consumes its length
  // field.
  if (!isSafeEntryPath(header.path)) {
    header.fault = HeaderFault::kUnsafePath;
    header.faultField = EntryField::kPath;
    return Outcome(ErrorKind::kCorrupt, "the entry path '" + header.path.substr(0, 200) +
                                           "' is empty, absolute or leaves the target folder");
  }
  // A folder has no length field, and its length stays 0.
  if (header.type == kEntryFolder) return Outcome();

  CheckedField length = readCheckedField(stream, "Archive File Length", kIntFieldCapacity);
  header.lengthText = length.text;
  if (length.end != FieldEnd::kWhole || !isNumber(header.lengthText, true)) {
    return malformed(header, EntryField::kLength, length);
  }
  header.length = fieldToInt(header.lengthText);
  // For example, "-5" passes the signed number check and is refused here with length -5.
  if (header.length < 0) {
    header.fault = HeaderFault::kNegativeLength;
    header.faultField = EntryField::kLength;
    return Outcome(ErrorKind::kCorrupt, "the entry " + header.path.substr(0, 200) + " has a negative length " +
                                           std::to_string(header.length));
  }
  return Outcome();
}

void logHeaderFault(const char* tag, const EntryHeader& header, const std::string& place, bool showLength) {
  switch (header.fault) {
    case HeaderFault::kUnsafePath:
      logMessage("%sArchive INVALID.  Entry path '%s'%s is empty, absolute or leaves the target folder\n", tag,
                 header.path.c_str(), place.c_str());
      return;
    case HeaderFault::kNegativeLength:
      if (showLength) {
        logMessage("%sArchive INVALID.  Entry %s%s has a negative length %" PRId64 "\n", tag, header.path.c_str(),
                   place.c_str(), header.length);
      } else {
        logMessage("%sArchive INVALID.  Entry %s%s has a negative length\n", tag, header.path.c_str(), place.c_str());
      }
      return;
    case HeaderFault::kMalformed:
    case HeaderFault::kNone:
      // printf precision caps the path at 200 characters and the type at 40.
      logMessage("%sArchive INVALID.  The header of entry '%.200s' (type '%.40s') is cut short, longer than its room "
                 "or not a number\n",
                 tag, header.path.c_str(), header.typeText.c_str());
      return;
  }
}

bool isSignatureBlock(const EntryHeader& header) {
  // A folder entry carrying this path, or a file entry of length 0 carrying it, is not treated as
  // a signature block.
  return !header.end && header.fault == HeaderFault::kNone && header.type != kEntryFolder && header.length > 0 &&
         header.path == kSignatureBlockPath;
}

SignatureBlock readSignatureFields(ByteStream& stream, const EntryHeader& header) {
  SignatureBlock block;
  block.blockOffset = static_cast<std::int64_t>(header.offset);
  block.signatureLength = readInt(stream, "Signature Length");
  block.hex = readString(stream, "Signature Hex", kEntrySignatureHexCapacity);
  return block;
}

Outcome copyEntryData(ByteStream& stream, FILE* out, std::uint64_t length, std::uint64_t* missing) {
  std::uint8_t* buffer = archiveBuffer();
  std::uint64_t remaining = length;
  while (remaining > 0) {
    // For example, a length of 2,500,000 is read as 1,000,000, then 1,000,000, then 500,000 bytes.
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, kArchiveBufferSize));
    const std::size_t got = stream.read(buffer, want);
    if (got > 0 && std::fwrite(buffer, 1, got, out) != got) {
      // errno is saved before building the outcome and restored afterwards, so the caller sees the
      // failed write's error.
      const int error = errno;
      Outcome failure(ErrorKind::kIo, std::string("write failed: ") + std::strerror(error));
      errno = error;
      return failure;
    }
    remaining -= got;
    // A short read ends the copy; a stream failure gives kIo, and otherwise the input has run out.
    if (got < want) {
      if (missing != nullptr) *missing = remaining;
      if (stream.failed()) return Outcome(ErrorKind::kIo, "reading the entry's data failed");
      return Outcome(ErrorKind::kTruncated, "the input ends " + std::to_string(remaining) + " bytes before the end of " +
                                               std::to_string(length) + " bytes of data");
    }
  }
  return Outcome();
}

Outcome skipEntryData(ByteStream& stream, std::uint64_t length) {
  // Fewer bytes skipped than asked for means the input ended or reading failed.
  if (stream.skip(length) == length) return Outcome();
  if (stream.failed()) return Outcome(ErrorKind::kIo, "reading the entry's data failed");
  return Outcome(ErrorKind::kTruncated, "the input ends inside " + std::to_string(length) + " bytes of data");
}

}  // namespace pellomar
