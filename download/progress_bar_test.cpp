/*
 * Tests that progressBarLine and progressPercent agree on ordinary, rounding and overgrown
 * transfers, that a far-overgrown body fills the bar, and that an unknown length draws nothing.
 */
#include "download/progress_bar.h"

#include <gtest/gtest.h>

#include <string>

namespace pellomar {
namespace {

// The forty '=' or blank columns between the brackets, for marks from 0 to 40.
std::string bar(int marks) {
  return std::string(static_cast<std::size_t>(marks), '=') +
         std::string(static_cast<std::size_t>(40 - marks), ' ');
}

TEST(ProgressBarTest, LinesAndListenerPercents) {
  struct Case {
    const char* name;
    double total;
    double received;
    std::string line;
    int percent;
  };
  // "a third": 1/3×40 = 13.33, +0.5 gives 13.83, cut to 13 marks; "an eightieth": 1/80×40 = 0.5,
  // +0.5 gives exactly 1 mark.
  const Case cases[] = {
      {"start", 1000, 0, "  0% [" + bar(0) + "]\r", 0},
      {"half", 1000, 500, " 50% [" + bar(20) + "]\r", 50},
      {"full", 1000, 1000, "100% [" + bar(40) + "]\r", 100},
      {"a third rounds down", 3, 1, " 33% [" + bar(13) + "]\r", 33},
      {"an eightieth rounds half up", 80, 1, "  1% [" + bar(1) + "]\r", 1},
      {"0.996 shows 100 but reports 99", 1000, 996, "100% [" + bar(40) + "]\r", 99},
      {"more than announced stays in the brackets", 100, 150, "150% [" + bar(40) + "]\r", 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(progressBarLine(c.total, c.received), c.line);
    EXPECT_EQ(progressPercent(c.total, c.received), c.percent);
  }
}

TEST(ProgressBarTest, WildlyOutgrownBodyFillsTheBar) {
  // Far past any integer: the bar is full, not empty.
  const std::string line = progressBarLine(1, 1e300);
  // Only the tail is compared: the percent for 1e300 overflows the 32-byte field and is cut short.
  const std::string full = bar(40) + "]\r";
  ASSERT_GE(line.size(), full.size());
  EXPECT_EQ(line.substr(line.size() - full.size()), full);
  EXPECT_EQ(progressPercent(1, 1e300), 100);
}

TEST(ProgressBarTest, UnknownLengthDrawsNothing) {
  EXPECT_EQ(progressBarLine(0, 0), "");
  EXPECT_EQ(progressBarLine(0, 12345), "");
  EXPECT_EQ(progressBarLine(-1, 10), "");
}

}  // namespace
}  // namespace pellomar
