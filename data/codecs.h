// The small text codecs beside the field encoding: bytes to hex, hex to bytes,
// Base64 to bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellomar {

// Two lowercase hex digits per byte ("%02x"), in order.
std::string bytesToHex(const std::uint8_t* bytes, std::size_t count);

// Decodes hex text two characters at a time into `out` and writes a 0x00 after
// the decoded bytes; `capacity` is the size of `out`, terminator included, and
// nothing is ever written beyond it. Decoding stops at the first pair that
// starts with no hex digit; a pair with one digit yields that digit's value and
// ends decoding. When the bytes do not fit, a warning is printed and decoding
// stops. Returns the number of bytes decoded.
std::size_t hexToBytes(std::uint8_t* out, std::size_t capacity, std::string_view text);

// Decodes Base64 (RFC 4648 alphabet, '=' padding). Nothing when the length is
// not a multiple of 4 or a character lies outside the alphabet and '='.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace pellomar
