/*
 * Tests the property buffer's exact bytes. Each case fills a fresh buffer through the add, append
 * and extend helpers, then compares its content, propsLen and terminated. elements splits the
 * content at its NULs so that a large buffer can be checked element by element. The cases pin down
 * the empty-to-0x04 rule, cutting at the first NUL, extension of the last element, and duplicate
 * names kept in order.
 */
#include "launch/property_buffer.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace pellomar {
namespace {

using namespace std::string_literals;

// The elements of a buffer's content, split at its NUL separators.
std::vector<std::string> elements(const PropertyBuffer& buffer) {
  std::vector<std::string> out;
  const std::string& c = buffer.content();
  // Empty content has no elements, not one empty element; otherwise n separators give n + 1
  // elements.
  if (c.empty()) return out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t nul = c.find('\0', start);
    out.push_back(c.substr(start, nul == std::string::npos ? std::string::npos : nul - start));
    if (nul == std::string::npos) return out;
    start = nul + 1;
  }
}

TEST(PropertyBufferTest, EmptyBuffer) {
  PropertyBuffer buffer;
  EXPECT_EQ(propsLen(buffer), 0u);
  EXPECT_EQ(buffer.content(), "");
  // Even an empty buffer gets the terminating NUL pair.
  EXPECT_EQ(buffer.terminated(), "\0\0"s);
}

TEST(PropertyBufferTest, OperationsGiveExactContent) {
  struct Case {
    const char* name;
    std::function<void(PropertyBuffer&)> fill;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"static property on an empty buffer",
       [](PropertyBuffer& b) { addStaticProperty(b, "app_dir", "/x"); }, "pmstat_app_dir\0/x"s},
      {"empty value stored as 0x04",
       [](PropertyBuffer& b) { addStaticProperty(b, "show_no_ui", ""); },
       "pmstat_show_no_ui\0\x04"s},
      {"dynamic prefix",
       [](PropertyBuffer& b) { addDynamicProperty(b, "update_url", "http://u/"); },
       "pmdyna_update_url\0http://u/"s},
      {"same property twice occurs twice in order",
       [](PropertyBuffer& b) {
         addStaticProperty(b, "update_url", "A");
         addDynamicProperty(b, "update_url", "B");
         addStaticProperty(b, "update_url", "C");
       },
       "pmstat_update_url\0A\0pmdyna_update_url\0B\0pmstat_update_url\0C"s},
      {"empty element on an empty buffer", [](PropertyBuffer& b) { appendProp(b, ""); },
       "\x04"s},
      {"append cut at the first NUL",
       [](PropertyBuffer& b) {
         appendProp(b, "ab\0cd"s);
         // A text that starts with NUL is cut to nothing, so it is stored as 0x04.
         appendProp(b, "\0zz"s);
       },
       "ab\0\x04"s},
      {"extend adds to the last element",
       [](PropertyBuffer& b) {
         appendProp(b, "one");
         appendProp(b, "tw");
         // extend adds no separator, so "tw" followed by "o" becomes "two".
         extendProp(b, "o");
       },
       "one\0two"s},
      {"extend with an empty string changes nothing",
       [](PropertyBuffer& b) {
         appendProp(b, "one");
         extendProp(b, "");
       },
       "one"s},
      {"extend on an empty buffer", [](PropertyBuffer& b) { extendProp(b, "x"); }, "x"s},
      {"extend cut at the first NUL",
       [](PropertyBuffer& b) {
         appendProp(b, "k");
         // The text is cut at its first NUL, so "more" is dropped and no empty element appears.
         extendProp(b, "ey\0\0more"s);
       },
       "key"s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PropertyBuffer buffer;
    c.fill(buffer);
    EXPECT_EQ(buffer.content(), c.expected);
    EXPECT_EQ(propsLen(buffer), c.expected.size());
    EXPECT_EQ(buffer.terminated(), c.expected + "\0\0"s);
  }
}

TEST(PropertyBufferTest, StaticPropertyLengthIs17) {
  PropertyBuffer buffer;
  addStaticProperty(buffer, "app_dir", "/x");
  // 7 bytes of "pmstat_", 7 of "app_dir", one NUL and 2 of "/x" make 17.
  EXPECT_EQ(propsLen(buffer), 17u);
  const std::string t = buffer.terminated();
  ASSERT_EQ(t.size(), 19u);
  EXPECT_EQ(t.substr(17), "\0\0"s);
}

TEST(PropertyBufferTest, GrowsWellPastTheStartupSizeWithoutLoss) {
  // At about 60 bytes per name and value pair, 8000 pairs pass 400000 bytes.
  constexpr int kCount = 8000;
  const std::string value(40, 'v');
  PropertyBuffer buffer;
  for (int i = 0; i < kCount; ++i) {
    addStaticProperty(buffer, "key_" + std::to_string(i), value + std::to_string(i));
  }
  EXPECT_GT(propsLen(buffer), 400000u);

  const std::vector<std::string> parts = elements(buffer);
  ASSERT_EQ(parts.size(), 2u * kCount);
  for (int i = 0; i < kCount; ++i) {
    const auto at = static_cast<std::size_t>(i) * 2;
    ASSERT_EQ(parts[at], "pmstat_key_" + std::to_string(i));
    ASSERT_EQ(parts[at + 1], value + std::to_string(i));
  }
  const std::string t = buffer.terminated();
  EXPECT_EQ(t.size(), propsLen(buffer) + 2);
  EXPECT_EQ(t.substr(t.size() - 2), "\0\0"s);
  // The first NUL pair sits exactly at propsLen, so no element inside the content is empty.
  EXPECT_EQ(t.find("\0\0"s), propsLen(buffer));
}

}  // namespace
}  // namespace pellomar
