/*
 * Hex encoding and decoding, and Base64 decoding through a 256-entry lookup table. The table is
 * built on first use from the alphabet string, and every byte outside the alphabet is marked
 * kInvalid.
 */
#include "data/codecs.h"

#include <array>

#include "util/log.h"

namespace pellomar {
namespace {

// -1 marks a non-hex character; hexToBytes stops decoding on it.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr char kEncodingTable[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Never a real sextet, whose values run from 0 to 63.
constexpr std::uint8_t kInvalid = 0xFF;

// Built once; every entry outside the alphabet is marked invalid ('=' is
// handled by the decoder itself).
const std::array<std::uint8_t, 256>& decodingTable() {
  static const std::array<std::uint8_t, 256> table = [] {
    std::array<std::uint8_t, 256> t{};
    t.fill(kInvalid);
    // Each alphabet character maps to its index, the 6-bit value it encodes.
    for (std::uint8_t i = 0; i < 64; ++i) t[static_cast<unsigned char>(kEncodingTable[i])] = i;
    return t;
  }();
  return table;
}

}  // namespace

std::string bytesToHex(const std::uint8_t* bytes, std::size_t count) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(count * 2);
  for (std::size_t i = 0; i < count; ++i) {
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 0x0F]);
  }
  return out;
}

std::size_t hexToBytes(std::uint8_t* out, std::size_t capacity, std::string_view text) {
  if (capacity == 0) return 0;
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int high = hexValue(text[i]);
    if (high < 0) break;
    int low = i + 1 < text.size() ? hexValue(text[i + 1]) : -1;
    // Checked before writing so the terminator always has room: with capacity 4 and "0102030405",
    // three bytes are stored, the fourth pair trips this test, and out[3] gets the 0.
    if (count + 1 >= capacity) {
      // No room left for this byte and the terminator.
      logMessage("[Utils] ERROR - HexToBytes is writing too far! %zu %zu\n", count + 1, capacity);
      break;
    }
    if (low < 0) {
      out[count++] = static_cast<std::uint8_t>(high);  // a lone digit ends decoding
      break;
    }
    out[count++] = static_cast<std::uint8_t>(high * 16 + low);
  }
  out[count] = 0;
  return count;
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  const auto& table = decodingTable();
  if (text.size() % 4 != 0) return std::nullopt;
  // Three bytes per group, less one for each trailing '=': "TWE=" gives 3 - 1 = 2 and "TQ==" gives
  // 1.
  std::size_t size = text.size() / 4 * 3;
  if (!text.empty() && text[text.size() - 1] == '=') --size;
  if (text.size() >= 2 && text[text.size() - 2] == '=') --size;

  std::vector<std::uint8_t> out;
  out.reserve(size);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    std::uint32_t value = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      char c = text[i + k];
      std::uint32_t sextet = 0;  // '=' counts as 0 wherever it stands
      if (c != '=') {
        std::uint8_t v = table[static_cast<unsigned char>(c)];
        if (v == kInvalid) return std::nullopt;
        sextet = v;
      }
      value = (value << 6) | sextet;
    }
    // Emits the group's bytes high first and stops at the computed size, so padding sextets add no
    // bytes.
    for (int shift = 16; shift >= 0 && out.size() < size; shift -= 8) {
      out.push_back(static_cast<std::uint8_t>((value >> shift) & 0xFF));
    }
  }
  return out;
}

}  // namespace pellomar
