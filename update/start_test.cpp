// The decisions of a start, tried without a file system: the rollback rule,
// what a manifest may install, which version folders go, and the answer's
// bytes.
#include "update/start_plan.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace pellomar {
namespace {

// The component name every record and call here uses; a record under any other name, as the
// "Other" case shows, is passed over by the plan's functions.
const std::string kApp = "DemoApp";

// The state holds just the given records; every other field stays as a default-constructed
// UpdateState leaves it.
UpdateState stateOf(const std::vector<VersionRecord>& records) {
  UpdateState state;
  state.records = records;
  return state;
}

// `starts` is the failed starts already counted: pending(2, 2) is a version 2 at the count the
// cases treat as enough to give it up.
VersionRecord pending(long version, int starts) { return {kApp, version, VersionStatus::kPending, starts}; }
VersionRecord failed(long version) { return {kApp, version, VersionStatus::kFailed, 0}; }
VersionRecord good(long version) { return {kApp, version, VersionStatus::kGood, 0}; }

// Each case runs on a fresh state. Installed order does not matter: {1, 3, 2} starts 3. Trace of
// "the previous is failed too": 3 is pending with 2 failed starts and an older version is there,
// so 3 is marked failed; 2 has failed already, so 1 starts and 3 is given up.
TEST(StartPlanTest, RollbackRule) {
  struct Case {
    const char* name;
    std::vector<long> installed;
    std::vector<VersionRecord> records;
    std::optional<long> start, givenUp;
  };
  const std::vector<Case> cases = {
      {"nothing installed", {}, {}, std::nullopt, std::nullopt},
      {"no records: the newest", {1, 3, 2}, {}, 3, std::nullopt},
      {"a new version, not started yet", {1, 2}, {pending(2, 0)}, 2, std::nullopt},
      {"one failed start: tried again", {1, 2}, {pending(2, 1)}, 2, std::nullopt},
      {"two failed starts: the previous one", {1, 2}, {pending(2, 2)}, 1, 2},
      {"more than two (an older updater counted on)", {1, 2}, {pending(2, 5)}, 1, 2},
      {"a failed version is never started", {1, 2}, {failed(2)}, 1, std::nullopt},
      {"a higher one after a failed one is", {1, 2, 3}, {failed(2), pending(3, 0)}, 3, std::nullopt},
      {"the previous is failed too: the one before", {1, 2, 3}, {failed(2), pending(3, 2)}, 1, 3},
      {"two given up in a row", {1, 2, 3}, {pending(2, 2), pending(3, 2)}, 1, 3},
      {"nothing to fall back on: keeps starting", {2}, {pending(2, 2)}, 2, std::nullopt},
      {"only failed versions", {2}, {failed(2)}, std::nullopt, std::nullopt},
      {"a good version is never given up", {1, 2}, {good(2)}, 2, std::nullopt},
      {"another component's records do not count", {1, 2}, {{"Other", 2, VersionStatus::kFailed, 0}}, 2, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateState state = stateOf(c.records);
    const AppChoice choice = chooseAppVersion(c.installed, kApp, state);
    EXPECT_EQ(choice.start, c.start);
    EXPECT_EQ(choice.givenUp, c.givenUp);
    // A version given up must also be recorded failed in the state, not only reported in the
    // choice.
    if (c.givenUp) {
      EXPECT_TRUE(state.isFailed(kApp, *c.givenUp));
    }
    // Choosing again changes nothing more: the version given up stays so.
    UpdateState again = state;
    const AppChoice second = chooseAppVersion(c.installed, kApp, again);
    EXPECT_EQ(second.start, c.start);
    EXPECT_FALSE(second.givenUp);
    EXPECT_EQ(formatUpdateState(again), formatUpdateState(state));
  }
}

// Trace: the first two starts choose 2 while its count goes 0 then 1; the third sees 2 failed
// starts and good 1 installed, so 2 is given up and 1 starts; the fourth starts 1 again.
TEST(StartPlanTest, StartsAreCountedUntilAGoodStart) {
  UpdateState state = stateOf({pending(2, 0), good(1)});
  std::vector<std::optional<long>> started;
  // A version 2 that never starts well: started twice, then given up.
  for (int start = 0; start < 4; ++start) {
    const AppChoice choice = chooseAppVersion({1, 2}, kApp, state);
    started.push_back(choice.start);
    // choice.start always holds a version in this loop, because good version 1 stays installed.
    countStart(state, kApp, *choice.start);
  }
  EXPECT_EQ(started, (std::vector<std::optional<long>>{2, 2, 1, 1}));
  EXPECT_TRUE(state.isFailed(kApp, 2));
  // A good start is never undone, and a failed version is never made good.
  markStartedWell(state, kApp, 2);
  EXPECT_TRUE(state.isFailed(kApp, 2));
  // Counting a start of a good version leaves it good.
  countStart(state, kApp, 1);
  EXPECT_EQ(state.find(kApp, 1)->status, VersionStatus::kGood);

  // One good start clears the count; later starts count nothing.
  UpdateState fresh = stateOf({pending(3, 1)});
  // Marked twice to show it is idempotent; the countStart after it must add no failed start.
  markStartedWell(fresh, kApp, 3);
  markStartedWell(fresh, kApp, 3);
  countStart(fresh, kApp, 3);
  EXPECT_EQ(fresh.find(kApp, 3)->status, VersionStatus::kGood);
  EXPECT_EQ(fresh.find(kApp, 3)->failedStarts, 0);
}

// The offered text is read as a decimal number: "0002" is 2, above 1. "2147483648" is 2^31, one
// past the largest 32-bit signed value, and is refused as "2a" and "" are.
TEST(StartPlanTest, WhatAManifestMayInstall) {
  struct Case {
    const char* name;
    std::string offered;
    std::optional<long> installed;
    std::vector<VersionRecord> records;
    bool worth;
  };
  const std::vector<Case> cases = {
      {"nothing installed", "1", std::nullopt, {}, true},
      {"newer", "2", 1, {}, true},
      {"the same", "2", 2, {}, false},
      {"older (a replayed manifest)", "1", 2, {}, false},
      {"failed before: never offered again", "2", 1, {failed(2)}, false},
      {"higher than a failed one", "3", 1, {failed(2)}, true},
      {"leading zeros compare as the number", "0002", 1, {}, true},
      {"not a version", "2a", 1, {}, false},
      {"beyond 32 bits", "2147483648", 1, {}, false},
      {"empty", "", std::nullopt, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isWorthInstalling(c.offered, c.installed, stateOf(c.records), kApp), c.worth);
  }
}

// Expected removals are listed newest first. In "many", kept 5 and the one before it, 4, stay, so
// 3, 2, 1 go. In "the running folder never goes", kept 4 and 3 stay and protected 1 stays, so only
// 2 goes.
TEST(StartPlanTest, KeepsTheStartedVersionAndTheOneBefore) {
  struct Case {
    const char* name;
    std::vector<long> installed;
    long kept;
    std::vector<VersionRecord> records;
    std::vector<long> protectedVersions;
    std::vector<long> removed;  // newest first
  };
  const std::vector<Case> cases = {
      {"one version", {1}, 1, {}, {}, {}},
      {"two versions", {1, 2}, 2, {}, {}, {}},
      {"three: the oldest goes", {1, 2, 3}, 3, {}, {}, {1}},
      {"many", {5, 1, 4, 2, 3}, 5, {}, {}, {3, 2, 1}},
      {"a failed one is not the one before", {1, 2, 3}, 3, {failed(2)}, {}, {2}},
      {"a failed newer one goes", {1, 2, 3}, 2, {failed(3)}, {}, {3}},
      {"a newer one that has not failed stays", {1, 2, 3}, 2, {}, {}, {}},
      {"the running folder never goes", {1, 2, 3, 4}, 4, {}, {1}, {2}},
      {"started after a rollback", {1, 2, 3}, 1, {failed(3), failed(2)}, {}, {3, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(versionsToRemove(c.installed, c.kept, stateOf(c.records), kApp, c.protectedVersions), c.removed);
  }
}

TEST(StartPlanTest, AnswerBytes) {
  StartAnswer answer;
  answer.folder = "/home/u/.Pellomar/Pellomar-DemoApp/Pellomar-DemoApp-2-complete";
  answer.version = "2";
  answer.mainClass = "demo.Main";
  answer.classpath = {answer.folder + "/app.jar", answer.folder + "/lib/b.jar"};
  // An empty argument is allowed and gives "arg\0\0"; only a NUL inside a value is refused.
  answer.args = {"--mode", ""};
  answer.master = "/home/u/.Pellomar/Pellomar-DemoApp";
  const Result<std::string> bytes = encodeStartAnswer(answer);
  ASSERT_TRUE(bytes);
  using namespace std::string_literals;
  // The s suffix builds std::string literals that keep their embedded NULs. "\0002" is a NUL then
  // "2", because an octal escape takes at most three digits.
  EXPECT_EQ(*bytes, "PELLOMAR-START\0folder\0"s + answer.folder + "\0version\0002\0main\0demo.Main\0cp\0"s +
                        answer.folder + "/app.jar\0cp\0"s + answer.folder +
                        "/lib/b.jar\0arg\0--mode\0arg\0\0master\0"s + answer.master + "\0"s);
  // No classpath and no arguments: the pairs are simply absent.
  const Result<std::string> bare = encodeStartAnswer({"/f", "1", "M", {}, {}, "/m"});
  ASSERT_TRUE(bare);
  EXPECT_EQ(*bare, "PELLOMAR-START\0folder\0/f\0version\0001\0main\0M\0master\0/m\0"s);
  // A version recorded as good already says so last.
  StartAnswer good{"/f", "1", "M", {}, {}, "/m"};
  // With alreadyGood set, the "state" "good" pair follows master as the last pair.
  good.alreadyGood = true;
  EXPECT_EQ(*encodeStartAnswer(good), "PELLOMAR-START\0folder\0/f\0version\0001\0main\0M\0master\0/m\0state\0good\0"s);
  // A NUL inside a value would shift every pair after it.
  for (StartAnswer bad : {StartAnswer{"/f\0x"s, "1", "M", {}, {}, "/m"}, StartAnswer{"/f", "1", "M", {"a\0b"s}, {}, "/m"},
                          StartAnswer{"/f", "1", "M", {}, {"\0"s}, "/m"}}) {
    EXPECT_EQ(encodeStartAnswer(bad).status().kind(), ErrorKind::kCorrupt);
  }
}

}  // namespace
}  // namespace pellomar
