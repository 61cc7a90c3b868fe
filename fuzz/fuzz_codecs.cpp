// The text codecs on any input: hex text into buffers of many capacities (the
// tail's public key and the archive signatures are decoded this way), and
// Base64 (the splash_image parameter). Buffers are exactly their capacity, so
// that the address sanitizer sees any byte written beyond it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "data/codecs.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// hexToBytes into a heap block of exactly `capacity` bytes; checks the count,
// the terminator and the decoded prefix against the text.
void decodeHex(std::string_view text, std::size_t capacity) {
  std::unique_ptr<std::uint8_t[]> out(capacity == 0 ? nullptr : new std::uint8_t[capacity]);
  const std::size_t count = pellomar::hexToBytes(out.get(), capacity, text);
  if (capacity == 0) {
    check(count == 0);
    return;
  }
  check(count < capacity);
  check(out[count] == 0);
  for (std::size_t i = 0; i < count; ++i) {
    const int high = hexDigit(text[2 * i]);
    check(high >= 0);
    const int low = 2 * i + 1 < text.size() ? hexDigit(text[2 * i + 1]) : -1;
    check(out[i] == (low < 0 ? high : high * 16 + low));
  }
}

std::string base64Encode(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = bytes.size() - i < 3 ? bytes.size() - i : 3;
    std::uint32_t value = static_cast<std::uint32_t>(bytes[i]) << 16;
    if (n > 1) value |= static_cast<std::uint32_t>(bytes[i + 1]) << 8;
    if (n > 2) value |= bytes[i + 2];
    out += kAlphabet[value >> 18 & 63];
    out += kAlphabet[value >> 12 & 63];
    out += n > 1 ? kAlphabet[value >> 6 & 63] : '=';
    out += n > 2 ? kAlphabet[value & 63] : '=';
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // The capacities the readers use (the key and signature buffers are the
  // text's half plus two), and the small ones where the edges are.
  for (std::size_t capacity : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{17},
                               size / 2, size / 2 + 1, size / 2 + 2, size + 1}) {
    decodeHex(text, capacity);
  }

  // Bytes to hex and back is the identity.
  const std::string hex = pellomar::bytesToHex(data, size);
  check(hex.size() == 2 * size);
  std::vector<std::uint8_t> back(size + 1);
  check(pellomar::hexToBytes(back.data(), back.size(), hex) == size);
  check(std::equal(data, data + size, back.begin()));

  const auto decoded = pellomar::base64_decode(text);
  if (decoded) {
    check(size % 4 == 0);
    check(decoded->size() <= size / 4 * 3);
    // Text without padding encodes its bytes exactly: it comes back as it was.
    if (text.find('=') == std::string_view::npos) check(base64Encode(*decoded) == text);
  }
  // Any bytes round-trip through Base64.
  const auto again = pellomar::base64_decode(base64Encode(std::vector<std::uint8_t>(data, data + size)));
  check(again && again->size() == size && std::equal(data, data + size, again->begin()));
  return 0;
}
