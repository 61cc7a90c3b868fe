// The component entry's data: written and read back, and every malformed,
// truncated or overlong form refused with its kind.
#include "data/version_carrier.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pellomar {
namespace {

// Fields in the encoding: each text and one 0x00 byte.
std::string fields(const std::vector<std::string>& texts) {
  // Lets tests build data the encoder would refuse to write, such as an empty name or a wrong
  // count.
  std::string out;
  for (const std::string& text : texts) {
    out += text;
    out += '\0';
  }
  return out;
}

TEST(VersionCarrierTest, RoundTrip) {
  struct Case {
    const char* name;
    VersionCarrier carrier;
  };
  // Each case sits exactly at a limit: a 1022-byte value (the value room minus 2), a 62-byte name,
  // or 30 extras that together with the two identity pairs make kMaxCarrierValues.
  const std::vector<Case> cases = {
      {"plain", {{"Pellomar", "12"}, {}}},
      {"extra values kept in order", {{"demojre", "17"}, {{"channel", "stable"}, {"min-updater.version", "4"}}}},
      {"longest value", {{std::string(kCarrierValueCapacity - 2, 'n'), "2147483647"}, {}}},
      {"longest name", {{"App", "3"}, {{std::string(kCarrierNameCapacity - 2, 'k'), "v"}}}},
      {"most values", {{"App", "3"}, std::vector<std::pair<std::string, std::string>>(kMaxCarrierValues - 2)}},
  };
  // Each case is copied, not referenced, because the loop below fills in its extras while cases
  // itself is const.
  for (Case c : cases) {
    SCOPED_TRACE(c.name);
    for (std::size_t i = 0; i < c.carrier.extra.size(); ++i) {
      // Default-constructed pairs have empty names, which the encoder refuses. They become key0,
      // key1 and so on, each with the value 'value', so the names are valid and distinct.
      if (c.carrier.extra[i].first.empty()) c.carrier.extra[i] = {"key" + std::to_string(i), "value"};
    }
    const Result<std::string> data = encodeVersionCarrier(c.carrier);
    ASSERT_TRUE(data) << data.status().describe();
    // Even the fullest case must fit the decoder's length cap, or decoding it would fail with
    // kTooLarge.
    EXPECT_LE(data->size(), kMaxCarrierLength);
    const Result<VersionCarrier> back = decodeVersionCarrier(*data);
    ASSERT_TRUE(back) << back.status().describe();
    EXPECT_EQ(back->identity, c.carrier.identity);
    // extra must come back in the written order, not merely as the same set of pairs.
    EXPECT_EQ(back->extra, c.carrier.extra);
  }
  // The bytes of the simplest entry, as other readers will see them.
  EXPECT_EQ(*encodeVersionCarrier({{"Pellomar", "5"}, {}}),
            fields({"1", "2", "component", "Pellomar", "version", "5"}));
}

TEST(VersionCarrierTest, WriterRefusesWhatWouldNotReadBack) {
  struct Case {
    const char* name;
    VersionCarrier carrier;
    ErrorKind kind;
  };
  // Each case is one step past a limit: a 1023-byte value, a 63-byte name, or 31 extras making 33
  // pairs. An extra named 'version' is refused as a duplicate of the identity pair. The NUL case
  // passes an explicit length of 9 so the string keeps its NUL byte.
  const std::vector<Case> cases = {
      {"no component", {{"", "5"}, {}}, ErrorKind::kCorrupt},
      {"no version", {{"Pellomar", ""}, {}}, ErrorKind::kCorrupt},
      {"NUL in a value", {{std::string("Pello\0mar", 9), "5"}, {}}, ErrorKind::kCorrupt},
      {"overlong value", {{"App", std::string(kCarrierValueCapacity - 1, '7')}, {}}, ErrorKind::kCorrupt},
      {"overlong name", {{"App", "3"}, {{std::string(kCarrierNameCapacity - 1, 'k'), "v"}}}, ErrorKind::kCorrupt},
      {"upper case name", {{"App", "3"}, {{"Channel", "v"}}}, ErrorKind::kCorrupt},
      {"empty name", {{"App", "3"}, {{"", "v"}}}, ErrorKind::kCorrupt},
      {"reserved name again", {{"App", "3"}, {{"version", "4"}}}, ErrorKind::kCorrupt},
      {"too many values", {{"App", "3"}, std::vector<std::pair<std::string, std::string>>(kMaxCarrierValues - 1, {"k", "v"})},
       ErrorKind::kTooLarge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<std::string> data = encodeVersionCarrier(c.carrier);
    ASSERT_FALSE(data);
    // Only the kind is compared here; the detail is printed to help diagnose a mismatch.
    EXPECT_EQ(data.status().kind(), c.kind) << data.status().describe();
  }
}

TEST(VersionCarrierTest, ReaderRefusesMalformedData) {
  // 1023 bytes, one more than a value field may hold.
  const std::string overlongValue(kCarrierValueCapacity - 1, 'v');
  struct Case {
    const char* name;
    std::string data;
    ErrorKind kind;
    const char* detail;  // a part of the refusal's detail
  };
  // Each case pairs a kind with a fragment of the detail, so a refusal for the wrong reason fails
  // the test. For example, 'count larger than the values' runs out while reading the third name,
  // hence 'value 3'. 'overlong count' is 40 zeros, beyond the 38 bytes a number field holds.
  const std::vector<Case> cases = {
      {"empty", "", ErrorKind::kTruncated, "layout"},
      {"newer layout", fields({"2", "2", "component", "A", "version", "1"}), ErrorKind::kUnsupported, "layout 2"},
      {"layout no number", fields({"one", "2", "component", "A", "version", "1"}), ErrorKind::kCorrupt, "layout"},
      {"count no number", fields({"1", "+2", "component", "A", "version", "1"}), ErrorKind::kCorrupt, "count"},
      {"count too large", fields({"1", "33"}), ErrorKind::kTooLarge, "33"},
      {"count larger than the values", fields({"1", "3", "component", "A", "version", "1"}), ErrorKind::kTruncated,
       "value 3"},
      {"count smaller than the values", fields({"1", "1", "component", "A", "version", "1"}), ErrorKind::kCorrupt,
       "follow the last value"},
      {"no version", fields({"1", "1", "component", "A"}), ErrorKind::kCorrupt, "no version"},
      {"no component", fields({"1", "1", "version", "1"}), ErrorKind::kCorrupt, "no component"},
      {"empty version", fields({"1", "2", "component", "A", "version", ""}), ErrorKind::kCorrupt, "no version"},
      {"repeated name", fields({"1", "3", "component", "A", "version", "1", "version", "99999"}),
       ErrorKind::kCorrupt, "twice"},
      {"name with a slash", fields({"1", "3", "component", "A", "version", "1", "a/b", "x"}), ErrorKind::kCorrupt,
       "a/b"},
      {"empty name", fields({"1", "3", "component", "A", "version", "1", "", "x"}), ErrorKind::kCorrupt, "empty name"},
      {"overlong name", fields({"1", "2", std::string(kCarrierNameCapacity - 1, 'c'), "A"}), ErrorKind::kCorrupt,
       "longer than"},
      {"overlong value", fields({"1", "2", "component", overlongValue, "version", "1"}), ErrorKind::kCorrupt,
       "longer than"},
      {"overlong count", fields({"1", std::string(kCarrierNumberCapacity, '0')}), ErrorKind::kCorrupt, "longer than"},
      {"trailing byte", fields({"1", "2", "component", "A", "version", "1"}) + "x", ErrorKind::kCorrupt,
       "follow the last value"},
      {"too long", std::string(kMaxCarrierLength + 1, 'x'), ErrorKind::kTooLarge, "more than"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<VersionCarrier> read = decodeVersionCarrier(c.data);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.status().kind(), c.kind) << read.status().describe();
    // The detail must contain the expected fragment; npos from find means it does not.
    EXPECT_NE(read.status().detail().find(c.detail), std::string::npos) << read.status().describe();
  }
}

// Every shorter prefix of a good entry is refused as cut short.
TEST(VersionCarrierTest, TruncationSweep) {
  // The count here is 3 (component, version, channel), so every shorter prefix ends before or
  // inside a field that is still expected.
  const std::string full = *encodeVersionCarrier({{"demojre", "17"}, {{"channel", "beta"}}});
  ASSERT_TRUE(decodeVersionCarrier(full));
  // n runs from 0, the empty data, up to one byte short of the whole entry.
  for (std::size_t n = 0; n < full.size(); ++n) {
    SCOPED_TRACE(n);
    const Result<VersionCarrier> read = decodeVersionCarrier(std::string_view(full).substr(0, n));
    ASSERT_FALSE(read);
    // Every cut point must be reported as kTruncated, never as kCorrupt. A prefix that ends at a
    // field boundary also fails, while reading the next field.
    EXPECT_EQ(read.status().kind(), ErrorKind::kTruncated) << read.status().describe();
  }
}

}  // namespace
}  // namespace pellomar
