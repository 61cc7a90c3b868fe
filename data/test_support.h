// Small helpers shared by the data tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pellomar::test {

// Copies each char of `s` into one byte, in order.
inline std::vector<std::uint8_t> bytesOf(const std::string& s) {
  return std::vector<std::uint8_t>(s.begin(), s.end());
}

// Decodes each pair of hex digits into a byte. A lone trailing digit in an odd-length string is
// ignored.
inline std::vector<std::uint8_t> fromHex(const std::string& hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

}  // namespace pellomar::test
