/*
 * Judges whether a text can be written as a 0x00-terminated field of a given capacity, and appends
 * a text and its terminator to a byte buffer with no check.
 */
#include "data/field_writer.h"

namespace pellomar {

FieldError checkField(std::string_view text, std::size_t capacity) {
  if (text.find('\0') != std::string_view::npos) return FieldError::kContainsNul;
  if (capacity < 2 || text.size() > capacity - 2) return FieldError::kTooLong;
  return FieldError::kNone;
}

void appendRawField(std::vector<std::uint8_t>& out, std::string_view text) {
  out.insert(out.end(), text.begin(), text.end());
  out.push_back(0);
}

}  // namespace pellomar
