// One entry of an archive or of the wrapper's tail: its header (type, path
// and, unless it is a folder, the length of its data) and its data. Every
// reader of entries (extraction, the walk before it, the build tool's inspect
// command) reads the header here, with the same checks in the same order; each
// tells a refusal from what this returns (the extracting readers with
// logHeaderFault, the inspect command in its listing's words).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "data/byte_stream.h"
#include "data/field_reader.h"
#include "util/status.h"

namespace pellomar {

// The fields of a header, in file order.
enum class EntryField { kType, kPath, kLength };

// "type", "path" or "length", for records and listings.
const char* entryFieldName(EntryField field);

// Why a header is refused.
enum class HeaderFault {
  kNone,
  kMalformed,       // a field cut short by the end of the input, longer than its room, or not a number
  kUnsafePath,      // the path is empty, absolute or leaves the target folder
  kNegativeLength,  // the length field holds a number below 0
};

struct EntryHeader {
  std::uint64_t offset = 0;  // where its type field begins
  std::string typeText;
  long type = 0;
  std::string path;
  std::string lengthText;
  // The data's length (0 for a folder, which has no length field); a number
  // beyond 32 bits is clamped as the 32-bit field readers clamp it.
  std::int64_t length = 0;
  // The type field was empty (or the input had ended): there is no entry
  // here, and a sequence of entries ends.
  bool end = false;
  HeaderFault fault = HeaderFault::kNone;
  EntryField faultField = EntryField::kType;  // where the fault lies
  FieldEnd faultEnd = FieldEnd::kWhole;       // how that field ended (kWhole: not a number)
};

// Reads the next header. The checks, in this order: the type field (an empty
// one ends the sequence) must be a whole decimal number; the path field must
// be whole and a safe entry path (see isSafeEntryPath); unless the type is a
// folder, the length field must be a whole number, not negative. On success
// the stream stands at the entry's data (a folder: at the next entry) and
// `header` is filled, with `end` set for an empty type field. On a refusal
// `header` holds what was read, `fault` and `faultField` say what is wrong,
// and the status is kTruncated when the input ended inside a field, kIo when
// reading failed, kCorrupt otherwise. Logs nothing (a field longer than its
// room prints the field reader's warning).
Outcome readEntryHeader(ByteStream& stream, EntryHeader& header);

// Logs why a header was refused, with the records the extracting readers
// (the tail's entries, an archive's walk) log for each fault: "<tag>Archive
// INVALID.  " and what is wrong, `place` (" in <archive>", or empty) after
// the entry's name, and for a negative length its number when `showLength`.
void logHeaderFault(const char* tag, const EntryHeader& header, const std::string& place, bool showLength);

// True when the header is the signature block's: a file entry (of any length
// but 0) named kSignatureBlockPath. Two fields follow its header in place of
// data: the number of bytes the signature covers and the signature as hex.
bool isSignatureBlock(const EntryHeader& header);

// The signature block of an archive: where it stands and what it says.
struct SignatureBlock {
  std::int64_t blockOffset = -1;      // where the block's type field begins
  std::int64_t signatureLength = -1;  // the bytes it claims to cover, from byte 0
  std::string hex;                    // the signature as hex text
};

// Reads the two fields after a signature block's header (the stream just
// past it), as every reader of entries does: the covered length (a field of
// 40, converted as atol does) and the hex text (kEntrySignatureHexCapacity).
// What a short input leaves of them is what the signature check compares.
SignatureBlock readSignatureFields(ByteStream& stream, const EntryHeader& header);

// The process-wide buffer entry data are copied through.
inline constexpr std::size_t kArchiveBufferSize = 1000000;

// Copies exactly `length` bytes of the stream to `out`, through the one
// process-wide entry buffer (extractions run one at a time on the main
// thread). kTruncated when the input ends first, with the bytes that never
// came in `missing` (when given); kIo when reading or writing fails, with
// errno left as the failed call set it. Logs nothing.
Outcome copyEntryData(ByteStream& stream, FILE* out, std::uint64_t length, std::uint64_t* missing = nullptr);

// Skips the entry's `length` bytes of data: kTruncated or kIo as above.
Outcome skipEntryData(ByteStream& stream, std::uint64_t length);

}  // namespace pellomar
