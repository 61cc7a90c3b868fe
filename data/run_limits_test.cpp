#include "data/run_limits.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace pellomar {
namespace {

TEST(RunLimitsTest, UnpackCapIsTheRatioBetweenTheFloorAndTheMaximum) {
  const std::uint64_t max = 8192 * kMiB;
  struct Case {
    std::uint64_t compressed;
    std::uint64_t maxUnpacked;
    std::uint64_t cap;
  };
  const std::vector<Case> cases = {
      {0, max, kUnpackFloor},
      {300 * 1024, max, kUnpackFloor},                  // 300 KiB: 30 MiB by the ratio, the floor above it
      {kUnpackFloor / kUnpackRatio, max, kUnpackFloor},  // the ratio meets the floor
      {kUnpackFloor / kUnpackRatio + 1, max, (kUnpackFloor / kUnpackRatio + 1) * kUnpackRatio},
      {40 * kMiB, max, 4000 * kMiB},
      {82 * kMiB, max, max},                            // the ratio passes the maximum
      {UINT64_MAX / 2, max, max},                       // no overflow
      {UINT64_MAX, UINT64_MAX, UINT64_MAX},
      {300 * 1024, 16 * kMiB, 16 * kMiB},               // a maximum below the floor wins
      {10 * kMiB, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.compressed) + " compressed, at most " + std::to_string(c.maxUnpacked));
    EXPECT_EQ(unpackCap(c.compressed, c.maxUnpacked), c.cap);
  }
}

TEST(RunLimitsTest, DefaultsAreGenerous) {
  const RunLimits limits;
  EXPECT_EQ(limits.maxDownloadBytes, 2048 * kMiB);
  EXPECT_EQ(limits.maxUnpackedBytes, 8192 * kMiB);
  EXPECT_EQ(limits.downloadDeadlineSeconds, 3600u);
  EXPECT_EQ(limits.versionFileDeadlineSeconds, 60u);
  EXPECT_EQ(kMaxVersionFileBytes, 4096u);
  for (const char* name : {kMaxDownloadParam, kMaxUnpackedParam, kDownloadDeadlineParam, kVersionFileDeadlineParam}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(limitParamRange(name));
  }
  EXPECT_EQ(limitParamRange(kMaxDownloadParam)->defaultValue, 2048u);
  EXPECT_EQ(limitParamRange(kVersionFileDeadlineParam)->defaultValue, 60u);
}

TEST(RunLimitsTest, ParametersSetTheirLimit) {
  struct Case {
    std::string name, value;
    std::uint64_t RunLimits::*bytes;
    std::uint32_t RunLimits::*seconds;
    std::uint64_t expected;
  };
  const std::vector<Case> cases = {
      {"max_download_mb", "1", &RunLimits::maxDownloadBytes, nullptr, kMiB},
      {"max_download_mb", "1048576", &RunLimits::maxDownloadBytes, nullptr, 1048576 * kMiB},
      {"max_unpacked_mb", "16", &RunLimits::maxUnpackedBytes, nullptr, 16 * kMiB},
      {"max_unpacked_mb", "0016", &RunLimits::maxUnpackedBytes, nullptr, 16 * kMiB},
      {"download_deadline_s", "3", nullptr, &RunLimits::downloadDeadlineSeconds, 3},
      {"download_deadline_s", "86400", nullptr, &RunLimits::downloadDeadlineSeconds, 86400},
      {"version_file_deadline_s", "1", nullptr, &RunLimits::versionFileDeadlineSeconds, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + "=" + c.value);
    RunLimits limits;
    const std::optional<Outcome> applied = applyLimitParam(limits, c.name, c.value);
    ASSERT_TRUE(applied);
    EXPECT_TRUE(*applied) << applied->describe();
    if (c.bytes) {
      EXPECT_EQ(limits.*c.bytes, c.expected);
    } else {
      EXPECT_EQ(limits.*c.seconds, c.expected);
    }
  }
}

// A value that is no whole number within its range changes nothing and says
// why; a name that is no limit is not one of them.
TEST(RunLimitsTest, BadValuesAreRefusedAndOtherNamesPassedOver) {
  struct Case {
    std::string name, value;
    ErrorKind kind;
  };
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + "=" + c.value);
    RunLimits limits;
    const std::optional<Outcome> applied = applyLimitParam(limits, c.name, c.value);
    ASSERT_TRUE(applied);
    ASSERT_FALSE(*applied);
    EXPECT_EQ(applied->kind(), c.kind);
    EXPECT_EQ(applied->detail().rfind(c.name + " '", 0), 0u) << applied->detail();
    const RunLimits defaults;
    EXPECT_EQ(limits.maxDownloadBytes, defaults.maxDownloadBytes);
    EXPECT_EQ(limits.maxUnpackedBytes, defaults.maxUnpackedBytes);
    EXPECT_EQ(limits.downloadDeadlineSeconds, defaults.downloadDeadlineSeconds);
    EXPECT_EQ(limits.versionFileDeadlineSeconds, defaults.versionFileDeadlineSeconds);
  }
  RunLimits limits;
  EXPECT_FALSE(applyLimitParam(limits, "MAX_DOWNLOAD_MB", "5").has_value());
  EXPECT_FALSE(applyLimitParam(limits, "jre_name", "x").has_value());
  EXPECT_FALSE(applyLimitParam(limits, "max_download_mb ", "5").has_value());
  EXPECT_FALSE(limitParamRange("max_download"));
  EXPECT_EQ(RunLimits{}.maxDownloadBytes, limits.maxDownloadBytes);
  const std::optional<Outcome> refused = applyLimitParam(limits, "max_download_mb", "abc");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->detail(), "max_download_mb 'abc' is not a whole number of MiB from 1 to 1048576");
}

}  // namespace
}  // namespace pellomar
