/*
 * Tests the codecs against hand-written cases and, for Base64, against an encoder written in the
 * test itself, covering hexToBytes's stop rules, its terminator and its capacity limit.
 */
#include "data/codecs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/bytes.h"

namespace pellomar {
namespace {

using test::bytesOf;

TEST(BytesToHex, LowercasePairs) {
  const std::uint8_t bytes[] = {0x00, 0x0F, 0xA0};
  EXPECT_EQ(bytesToHex(bytes, 3), "000fa0");
  EXPECT_EQ(bytesToHex(bytes, 0), "");
}

TEST(HexToBytes, DecodesPairsAndStopsAtTheFirstNonHexPair) {
  struct Case {
    std::string text;
    std::vector<std::uint8_t> bytes;
  };
  // In "abc" the final 'c' has no partner and becomes 0x0C; in "1g34" the pair "1g" keeps its 1
  // and ends decoding.
  const std::vector<Case> cases = {
      {"00fFA0", {0x00, 0xFF, 0xA0}},
      {"abc", {0xAB, 0x0C}},  // a lone final digit is one byte
      {"", {}},
      {"12zz34", {0x12}},
      {"1g34", {0x01}},  // a pair with one digit ends decoding
      {"30820122", {0x30, 0x82, 0x01, 0x22}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // text.size()/2 + 2 bytes: for "abc" that is 3, exactly its two bytes and the terminator; the
    // 0xEE fill shows that out[n] was really written.
    std::vector<std::uint8_t> out(c.text.size() / 2 + 2, 0xEE);
    std::size_t n = hexToBytes(out.data(), out.size(), c.text);
    ASSERT_EQ(n, c.bytes.size());
    EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.begin() + static_cast<long>(n)), c.bytes);
    EXPECT_EQ(out[n], 0);  // terminator
  }
}

TEST(HexToBytes, NeverWritesBeyondItsCapacity) {
  // Six bytes of storage but a capacity of 4, so out[4] keeping 0xEE shows that nothing went past
  // the capacity.
  std::vector<std::uint8_t> out(6, 0xEE);
  // The overflow warning goes to standard output, where the test looks for it.
  testing::internal::CaptureStdout();
  std::size_t n = hexToBytes(out.data(), 4, "0102030405");
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(out[3], 0);
  EXPECT_EQ(out[4], 0xEE);
  EXPECT_NE(printed.find("[Utils] ERROR - HexToBytes is writing too far!"), std::string::npos);
}

TEST(Base64, DecodesTheAlphabetWithPadding) {
  struct Case {
    std::string text;
    std::optional<std::string> decoded;
  };
  const std::vector<Case> cases = {
      {"TWFu", "Man"},
      {"TWE=", "Ma"},
      {"TQ==", "M"},
      {"TWFuT", std::nullopt},  // length not a multiple of 4
      {"", ""},
      {"TW!u", std::nullopt},  // a character outside the alphabet
      {"TW u", std::nullopt},
      {"+/+/", std::string("\xfb\xff\xbf", 3)},
      {"AA==AAAA", std::string(6, '\0')},  // '=' counts as 0 where it stands
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto result = base64_decode(c.text);
    ASSERT_EQ(result.has_value(), c.decoded.has_value());
    if (result) {
      EXPECT_EQ(*result, bytesOf(*c.decoded));
    }
  }
}

TEST(Base64, RoundTripsEveryByteValue) {
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Lengths 0 to 3 give the empty case and two, one and no '='; 254, 255 and 256 leave remainders
  // 2, 0 and 1 after dividing by 3, the same three endings on longer input.
  for (std::size_t len : {0u, 1u, 2u, 3u, 254u, 255u, 256u}) {
    SCOPED_TRACE(len);
    std::string in = all.substr(0, len), enc;
    for (std::size_t i = 0; i < in.size(); i += 3) {
      // Missing bytes count as zero, and the sextets that only they fill become '='.
      std::uint32_t v = static_cast<std::uint32_t>(static_cast<std::uint8_t>(in[i])) << 16;
      if (i + 1 < in.size()) v |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(in[i + 1])) << 8;
      if (i + 2 < in.size()) v |= static_cast<std::uint8_t>(in[i + 2]);
      enc += alphabet[(v >> 18) & 63];
      enc += alphabet[(v >> 12) & 63];
      enc += i + 1 < in.size() ? alphabet[(v >> 6) & 63] : '=';
      enc += i + 2 < in.size() ? alphabet[v & 63] : '=';
    }
    auto out = base64_decode(enc);
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, bytesOf(in));
  }
}

}  // namespace
}  // namespace pellomar
