// Readers of the self-delimiting text fields that every data file of the
// extractor is made of: a field is its bytes followed by one 0x00 byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "data/byte_stream.h"

namespace pellomar {

inline constexpr std::size_t kDefaultFieldCapacity = 1024;
inline constexpr std::size_t kIntFieldCapacity = 40;

// Reads one string field with `capacity` bytes of room, terminator included:
// at most capacity-1 bytes are stored, and as soon as that many are stored the
// read stops with a console warning, without looking at the next byte, so the
// rest of an overlong field stays in the stream. End of input ends a field;
// a read at the end yields "". `label` names the field at the call site only.
std::string readString(ByteStream& stream, const char* label,
                       std::size_t capacity = kDefaultFieldCapacity);

// A field of capacity 40 converted as atol does (leading blanks, sign, digits
// up to the first other character; no digits gives 0), as a 32-bit value.
std::int32_t readInt(ByteStream& stream, const char* label);

// How a field read by readString ended, for the readers that must tell a
// whole field from one the extractor reads on past.
enum class FieldEnd {
  kWhole,      // its terminator was read within its room
  kCutShort,   // the input ended first (at once: the field is missing)
  kOverlong,   // its room filled up first; the rest of it stays in the stream
  kReadError,  // reading failed
};

struct CheckedField {
  std::string text;  // exactly what readString returns
  FieldEnd end = FieldEnd::kWhole;
  std::uint64_t consumed = 0;  // bytes taken from the stream, terminator included
};

// readString, telling how the field ended. Never reads more than readString:
// callers that only report the ending read on exactly as the extractor does.
CheckedField readCheckedField(ByteStream& stream, const char* label,
                              std::size_t capacity = kDefaultFieldCapacity);

// readInt of the field compared with 1.
bool readBoolean(ByteStream& stream, const char* label);

// atol's conversion of a field text, wrapped to 32 bits the way the readers
// and the driver's numeric parameters use it.
std::int32_t fieldToInt(const std::string& text);

}  // namespace pellomar
