#include "data/field_reader.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "util/log.h"

namespace pellomar {

std::string readString(ByteStream& stream, const char* /*label*/, std::size_t capacity) {
  // Room for at least one byte and the terminator.
  if (capacity < 2) capacity = 2;
  const std::size_t room = capacity - 1;
  std::string text;
  for (;;) {
    std::size_t available = 0;
    const std::uint8_t* block = stream.peekBlock(available);
    if (block == nullptr) return text;  // end of input ends the field
    std::size_t want = std::min(available, room - text.size());
    const void* nul = std::memchr(block, 0, want);
    if (nul != nullptr) {
      auto n = static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - block);
      text.append(reinterpret_cast<const char*>(block), n);
      stream.consume(n + 1);  // the terminator is read, not stored
      return text;
    }
    text.append(reinterpret_cast<const char*>(block), want);
    stream.consume(want);
    if (text.size() == room) {
      // Full: stop without looking at the next byte, even if it is the
      // terminator. The rest of the field stays in the stream.
      logMessage("***WARNING - STRING TOO LONG FOR ALLOC %zu>%zu! (READSTRING) [%s]\n", room, capacity,
                 text.c_str());
      return text;
    }
  }
}

CheckedField readCheckedField(ByteStream& stream, const char* label, std::size_t capacity) {
  CheckedField field;
  const std::uint64_t start = stream.tell();
  field.text = readString(stream, label, capacity);
  field.consumed = stream.tell() - start;
  if (field.consumed == field.text.size() + 1) {
    field.end = FieldEnd::kWhole;
  } else if (stream.failed()) {
    field.end = FieldEnd::kReadError;
  } else if (field.text.size() + 1 >= std::max<std::size_t>(capacity, 2) && !stream.atEnd()) {
    // The room is full and the input goes on: the rest is the next field.
    field.end = FieldEnd::kOverlong;
  } else {
    field.end = FieldEnd::kCutShort;
  }
  return field;
}

std::int32_t fieldToInt(const std::string& text) {
  // atol's rules with the range of the 32-bit long the format was made for:
  // out-of-range values clamp as strtol clamps.
  const char* p = text.c_str();
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = (*p++ == '-');
  std::int64_t value = 0;
  const std::int64_t limit = negative ? -static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::min())
                                      : std::numeric_limits<std::int32_t>::max();
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + (*p - '0');
    if (value > limit) value = limit;
  }
  return static_cast<std::int32_t>(negative ? -value : value);
}

std::int32_t readInt(ByteStream& stream, const char* label) {
  return fieldToInt(readString(stream, label, kIntFieldCapacity));
}

bool readBoolean(ByteStream& stream, const char* label) { return readInt(stream, label) == 1; }

}  // namespace pellomar
