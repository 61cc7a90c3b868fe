/*
 * Tests the field readers over streams built from memory or from a temporary file: field order,
 * end of input, the capacity edge and its warning, atol-like integer conversion with clamping,
 * what counts as true, checkField's limits, and reads of every prefix of a truncated input.
 */
#include "data/field_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/field_writer.h"
#include "testing/bytes.h"
#include "util/log.h"

namespace pellomar {
namespace {

using test::bytesOf;

std::unique_ptr<ByteStream> streamOf(const std::string& s) {
  return ByteStream::fromBytes(bytesOf(s));
}

TEST(ReadString, ReadsFieldsInOrderAndEmptyAtEnd) {
  // Twelve bytes hold "alpha", an empty field and "beta", each terminated; "cut" has no terminator
  // and ends with the input, after which every read gives "".
  auto s = streamOf(std::string("alpha\0\0beta\0", 12) + "cut");
  EXPECT_EQ(readString(*s, "a"), "alpha");
  EXPECT_EQ(readString(*s, "b"), "");
  EXPECT_EQ(readString(*s, "c"), "beta");
  EXPECT_EQ(readString(*s, "d"), "cut");  // cut off by the end of input
  EXPECT_EQ(readString(*s, "e"), "");
  EXPECT_EQ(readString(*s, "f"), "");
}

TEST(ReadString, CapacityEdges) {
  struct Case {
    std::size_t length;
    bool warns;
    std::string firstExpectedSuffix;  // what the first read ends with
    std::string next;                 // what the following read returns
  };
  // With the default capacity 1024: 1022 bytes read cleanly; 1023 fill the
  // buffer so the terminator is left behind; 1024 leave their last byte.
  const std::vector<Case> cases = {
      {1022, false, "x", "next"},
      {1023, true, "x", ""},
      {1024, true, "x", "y"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    // For length 1024 the last byte is 'y', so the byte left in the stream can be told apart from
    // the stored ones.
    std::string field(c.length - 1, 'x');
    field += c.length == 1024 ? "y" : "x";
    auto s = streamOf(field + std::string(1, '\0') + "next" + std::string(1, '\0'));
    testing::internal::CaptureStdout();
    std::string first = readString(*s, "field");
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(first.size(), std::min<std::size_t>(c.length, 1023));
    // The warning is the first record, right after its time prefix.
    EXPECT_EQ(printed.find("***WARNING - STRING TOO LONG FOR ALLOC 1023>1024! (READSTRING) [") ==
                  formatLogPrefix(0).size(),
              c.warns)
        << printed.substr(0, 80);
    EXPECT_EQ(readString(*s, "next"), c.next);
  }
}

TEST(ReadString, SmallCapacityAcrossBufferRefills) {
  // A tiny stream buffer forces every field to span refills.
  char path[] = "/tmp/pellomar-field-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  std::string data = std::string(300, 'a') + '\0' + std::string(50, 'b') + '\0';
  ASSERT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
  close(fd);
  // A 7-byte block makes the 301 bytes of the first field cross about 43 refills.
  auto s = ByteStream::open(path, 7);
  ASSERT_TRUE(s);
  EXPECT_EQ(readString(*s, "a"), std::string(300, 'a'));
  EXPECT_EQ(readString(*s, "b"), std::string(50, 'b'));
  EXPECT_TRUE(s->atEnd());
  unlink(path);
}

TEST(ReadInt, ConvertsLikeAtol) {
  // The last two cases clamp: the negative limit is 2147483648, so -value still fits in 32 bits as
  // the minimum.
  const std::vector<std::pair<std::string, std::int32_t>> cases = {
      {"42", 42},          {"-7", -7},           {"12abc", 12},        {"", 0},
      {"  +5", 5},         {"abc", 0},           {"2147483647", 2147483647},
      {"99999999999", 2147483647}, {"-99999999999", -2147483647 - 1},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    auto s = streamOf(text + std::string(1, '\0'));
    EXPECT_EQ(readInt(*s, "n"), expected);
  }
}

TEST(ReadBoolean, TrueExactlyForOne) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"1", true}, {"0", false}, {"2", false}, {"true", false}, {"", false}, {"01", true}};
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    auto s = streamOf(text + std::string(1, '\0'));
    EXPECT_EQ(readBoolean(*s, "b"), expected);
  }
}

TEST(ReadInt, OverlongFieldLeavesItsRestInTheStream) {
  // An integer field has capacity 40: 39 digits fill it.
  auto s = streamOf(std::string(39, '1') + "7" + std::string(1, '\0'));
  testing::internal::CaptureStdout();
  readInt(*s, "n");
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(readString(*s, "rest"), "7");
}

TEST(FieldWriter, RefusesWhatWouldNotReadBack) {
  // These limits line up with readString: at capacity 1024 a 1023-byte field fills the room and
  // leaves its terminator unread.
  EXPECT_EQ(checkField(std::string(1022, 'a'), 1024), FieldError::kNone);
  EXPECT_EQ(checkField(std::string(1023, 'a'), 1024), FieldError::kTooLong);
  EXPECT_EQ(checkField(std::string("a\0b", 3), 1024), FieldError::kContainsNul);
  EXPECT_EQ(checkField("", 40), FieldError::kNone);
}

TEST(FieldReader, TruncationSweepNeverReadsPastTheInput) {
  std::vector<std::uint8_t> full;
  appendRawField(full, "first");
  appendRawField(full, "12");
  appendRawField(full, std::string(2000, 'z'));
  // Every prefix of the input, from empty to whole, checks that truncation only shortens fields.
  for (std::size_t n = 0; n <= full.size(); ++n) {
    SCOPED_TRACE(n);
    auto s = ByteStream::fromBytes(std::vector<std::uint8_t>(full.begin(), full.begin() + static_cast<long>(n)));
    std::string a = readString(*s, "a");
    std::int32_t b = readInt(*s, "b");
    testing::internal::CaptureStdout();
    // Capacity 5000 gives the 2000-byte field room to be read whole.
    std::string c = readString(*s, "c", 5000);
    testing::internal::GetCapturedStdout();
    // The text read never exceeds the bytes supplied, and the three reads leave nothing behind.
    EXPECT_LE(a.size() + c.size(), n);
    EXPECT_EQ(a, std::string("first").substr(0, std::min<std::size_t>(n, 5)));
    // From nine bytes on, "first" and "12" are both whole with their terminators.
    if (n >= 9) {
      EXPECT_EQ(b, 12);
    }
    EXPECT_TRUE(s->atEnd());
  }
}

}  // namespace
}  // namespace pellomar
