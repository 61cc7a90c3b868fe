// Writers of the field encoding, for our own build tool and for tests. They
// refuse what a reader would not read back cleanly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pellomar {

// Why a value cannot be written as a field of a given capacity.
enum class FieldError { kNone, kContainsNul, kTooLong };

// A field of `capacity` reads cleanly when its text has at most capacity-2
// bytes and no 0x00 byte.
FieldError checkField(std::string_view text, std::size_t capacity);

// Appends the text and its 0x00 terminator, unchecked (tests use it to craft
// overlong fields on purpose).
void appendRawField(std::vector<std::uint8_t>& out, std::string_view text);

}  // namespace pellomar
