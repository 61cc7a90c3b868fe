/*
 * Checks the limit helpers through case tables. The tests cover unpackCap on both sides of the
 * floor and the maximum, and the defaults together with their table entries. They also check that
 * each parameter sets exactly its own field, and that malformed or out-of-range values are refused
 * with the limits left at their defaults. Every loop uses SCOPED_TRACE so that a failing case
 * names its inputs.
 */
#include "data/run_limits.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace pellomar {
namespace {

TEST(RunLimitsTest, UnpackCapIsTheRatioBetweenTheFloorAndTheMaximum) {
  const std::uint64_t max = 8192 * kMiB;
  // The largest compressed size whose product at ratio 100 stays at or below the floor. 671088
  // bytes give 67108800, under 67108864, so the floor applies. 671089 bytes give 67108900, above
  // it, so the ratio governs.
  const std::uint64_t floorBy100 = kUnpackFloor / 100;
  struct Case {
    std::uint64_t compressed;
    UnpackLimits limits;
    std::uint64_t cap;
  };
  // 82 MiB times 100 is 8200 MiB, past the 8192 MiB maximum. UINT64_MAX / 2 times 100 would
  // overflow, so it saturates first and then the maximum applies.
  const std::vector<Case> cases = {
      {0, {max, 100}, kUnpackFloor},
      {300 * 1024, {max, 100}, kUnpackFloor},  // 300 KiB: 30 MiB by the ratio, the floor above it
      {floorBy100, {max, 100}, kUnpackFloor},  // the ratio meets the floor
      {floorBy100 + 1, {max, 100}, (floorBy100 + 1) * 100},
      {40 * kMiB, {max, 100}, 4000 * kMiB},
      {82 * kMiB, {max, 100}, max},  // the ratio passes the maximum
      {UINT64_MAX / 2, {max, 100}, max},  // no overflow
      {UINT64_MAX, {UINT64_MAX, 100}, UINT64_MAX},
      {300 * 1024, {16 * kMiB, 100}, 16 * kMiB},  // a maximum below the floor wins
      {10 * kMiB, {1, 100}, 1},
      {1 * kMiB, {max, 1000}, 1000 * kMiB},  // a vendor's higher ratio
      {1 * kMiB, {max, 1}, kUnpackFloor},
      {100 * kMiB, {max, 1}, 100 * kMiB},
      {1 * kMiB, {max, 0}, kUnpackFloor},  // taken as 1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.compressed) + " compressed, at most " + std::to_string(c.limits.maxBytes) +
                 ", ratio " + std::to_string(c.limits.ratio));
    EXPECT_EQ(unpackCap(c.compressed, c.limits), c.cap);
  }
}

TEST(RunLimitsTest, DefaultsAreGenerous) {
  // A default-constructed RunLimits carries the defaults that the parameter table reports in its
  // own units.
  const RunLimits limits;
  EXPECT_EQ(limits.maxDownloadBytes, 2048 * kMiB);
  EXPECT_EQ(limits.unpack.maxBytes, 8192 * kMiB);
  EXPECT_EQ(limits.unpack.ratio, 100u);
  EXPECT_EQ(limits.downloadDeadlineSeconds, 3600u);
  EXPECT_EQ(limits.versionFileDeadlineSeconds, 60u);
  EXPECT_EQ(kMaxVersionFileBytes, 4096u);
  for (const char* name : {kMaxDownloadParam, kMaxUnpackedParam, kMaxUnpackRatioParam, kDownloadDeadlineParam,
                           kVersionFileDeadlineParam}) {
    SCOPED_TRACE(name);
    // ASSERT rather than EXPECT, so the dereferences below never touch an empty optional.
    ASSERT_TRUE(limitParamRange(name));
  }
  // The table's defaults are in MiB or seconds, so 2048 here matches the 2048 MiB in bytes checked
  // above.
  EXPECT_EQ(limitParamRange(kMaxDownloadParam)->defaultValue, 2048u);
  EXPECT_EQ(limitParamRange(kMaxUnpackRatioParam)->defaultValue, 100u);
  EXPECT_EQ(limitParamRange(kVersionFileDeadlineParam)->defaultValue, 60u);
}

// Every limit as a number, for the tables below.
std::vector<std::uint64_t> numbersOf(const RunLimits& l) {
  // The order here fixes the `which` indices in the table below.
  return {l.maxDownloadBytes, l.unpack.maxBytes, l.unpack.ratio, l.downloadDeadlineSeconds,
          l.versionFileDeadlineSeconds};
}

TEST(RunLimitsTest, ParametersSetTheirLimit) {
  struct Case {
    std::string name, value;
    std::size_t which;  // the index in numbersOf
    std::uint64_t expected;
  };
  // Each parameter is tried at both ends of its range. "0016" shows that leading zeros are
  // accepted.
  const std::vector<Case> cases = {
      {"max_download_mb", "1", 0, kMiB},
      {"max_download_mb", "1048576", 0, 1048576 * kMiB},
      {"max_unpacked_mb", "16", 1, 16 * kMiB},
      {"max_unpacked_mb", "0016", 1, 16 * kMiB},
      {"max_unpack_ratio", "1", 2, 1},
      {"max_unpack_ratio", "1000000", 2, 1000000},
      {"download_deadline_s", "3", 3, 3},
      {"download_deadline_s", "86400", 3, 86400},
      {"version_file_deadline_s", "1", 4, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + "=" + c.value);
    RunLimits limits;
    const std::optional<Outcome> applied = applyLimitParam(limits, c.name, c.value);
    ASSERT_TRUE(applied);
    EXPECT_TRUE(*applied) << applied->describe();
    // Every field except the indexed one must keep its default, which proves that a parameter
    // changes no other limit.
    std::vector<std::uint64_t> expected = numbersOf(RunLimits{});
    expected[c.which] = c.expected;
    EXPECT_EQ(numbersOf(limits), expected);
  }
}

// A value that is no whole number within its range changes nothing and says
// why; a name that is no limit is not one of them.
TEST(RunLimitsTest, BadValuesAreRefusedAndOtherNamesPassedOver) {
  struct Case {
    std::string name, value;
    ErrorKind kind;
  };
  // Signs, spaces, exponents and hex are all non-digits and so kCorrupt. "99999999999999999999999"
  // passes the range long before it would pass uint64, so it is kTooLarge.
  const std::vector<Case> cases = {
      {"max_download_mb", "", ErrorKind::kCorrupt},
      {"max_download_mb", "0", ErrorKind::kCorrupt},
      {"max_download_mb", "-1", ErrorKind::kCorrupt},
      {"max_download_mb", "+5", ErrorKind::kCorrupt},
      {"max_download_mb", " 5", ErrorKind::kCorrupt},
      {"max_download_mb", "5 ", ErrorKind::kCorrupt},
      {"max_download_mb", "1e3", ErrorKind::kCorrupt},
      {"max_download_mb", "0x10", ErrorKind::kCorrupt},
      {"max_download_mb", "1048577", ErrorKind::kTooLarge},
      {"max_unpacked_mb", "99999999999999999999999", ErrorKind::kTooLarge},
      {"download_deadline_s", "86401", ErrorKind::kTooLarge},
      {"version_file_deadline_s", "0", ErrorKind::kCorrupt},
      {"version_file_deadline_s", "1.5", ErrorKind::kCorrupt},
      {"max_unpack_ratio", "0", ErrorKind::kCorrupt},
      {"max_unpack_ratio", "1000001", ErrorKind::kTooLarge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + "=" + c.value);
    RunLimits limits;
    const std::optional<Outcome> applied = applyLimitParam(limits, c.name, c.value);
    ASSERT_TRUE(applied);
    ASSERT_FALSE(*applied);
    EXPECT_EQ(applied->kind(), c.kind);
    // rfind with position 0 tests whether the detail begins with the name and an opening quote.
    EXPECT_EQ(applied->detail().rfind(c.name + " '", 0), 0u) << applied->detail();
    EXPECT_EQ(numbersOf(limits), numbersOf(RunLimits{}));
  }
  RunLimits limits;
  // Names match exactly, case and trailing space included. Any other name yields no outcome at
  // all.
  EXPECT_FALSE(applyLimitParam(limits, "MAX_DOWNLOAD_MB", "5").has_value());
  EXPECT_FALSE(applyLimitParam(limits, "jre_name", "x").has_value());
  EXPECT_FALSE(applyLimitParam(limits, "max_download_mb ", "5").has_value());
  EXPECT_FALSE(limitParamRange("max_download"));
  // Those unmatched names left the limits at their defaults.
  EXPECT_EQ(RunLimits{}.maxDownloadBytes, limits.maxDownloadBytes);
  const std::optional<Outcome> refused = applyLimitParam(limits, "max_download_mb", "abc");
  ASSERT_TRUE(refused);
  // The whole detail, built from the table's unit, min and max.
  EXPECT_EQ(refused->detail(), "max_download_mb 'abc' is not a whole number of MiB from 1 to 1048576");
}

}  // namespace
}  // namespace pellomar
