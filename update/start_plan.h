// The decisions of a start, made without touching anything: which installed
// application version starts (and which one is given up), which manifest
// components are worth installing, which version folders go, and the answer
// the Java side reads. The start (update/start.h) does the reading and
// writing around them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "update/update_state.h"
#include "util/status.h"

namespace pellomar {

// The application version a start runs, after the rollback rule.
struct AppChoice {
  std::optional<long> start;  // none: nothing installed can start
  // The version given up on this start: the newest one, pending with
  // kMaxFailedStarts failed starts while an older one is there to start
  // instead. It is marked failed in the state.
  std::optional<long> givenUp;
};

// Applies the rollback rule to `state` and chooses among `installed` (the
// installed versions of `app`, in any order): the newest version that has not
// failed. While that one is pending with kMaxFailedStarts failed starts and an
// older version that has not failed is installed, it is marked failed and the
// next older one is looked at. A pending version with no older one to fall
// back on keeps being started: there is nothing else to run. Does not count
// the start (countStart does).
AppChoice chooseAppVersion(const std::vector<long>& installed, const std::string& app, UpdateState& state);

// Counts a start of `version`: a pending version's failed starts grow by one
// until a good start clears them (markStartedWell).
void countStart(UpdateState& state, const std::string& app, long version);

// A version that started well: good, its failed starts forgotten. A version
// given up already stays failed. Idempotent.
void markStartedWell(UpdateState& state, const std::string& app, long version);

// Whether the manifest's `offered` version (decimal text) is worth
// installing: higher than `newestInstalled` (none: nothing installed) and not
// failed before.
bool isWorthInstalling(const std::string& offered, std::optional<long> newestInstalled, const UpdateState& state,
                       const std::string& component);

// The versions among `installed` whose folders go: all but `kept` (the one
// started, or the newest) and the one before it (the highest lower version
// that has not failed), and never one of `protectedVersions` (the running
// updater's and JRE's own). A version higher than `kept` goes only when it
// has failed.
std::vector<long> versionsToRemove(const std::vector<long>& installed, long kept, const UpdateState& state,
                                   const std::string& component, const std::vector<long>& protectedVersions);

// The answer of a start, read by the Java side.
struct StartAnswer {
  std::string folder;   // the application's version folder (absolute)
  std::string version;
  std::string mainClass;
  std::vector<std::string> classpath;  // absolute entries, in order
  std::vector<std::string> args;       // the launch file's extra arguments, in order
  std::string master;
  // The state written for this start records the version as good already:
  // `started` would record nothing, and the Java side need not run it.
  bool alreadyGood = false;
};

inline constexpr std::string_view kStartAnswerMagic = "PELLOMAR-START";

// The answer's bytes: "PELLOMAR-START\0" then pairs "name\0value\0": folder,
// version, main, one cp per classpath entry, one arg per argument, master,
// then "state" "good" when alreadyGood (a reader that does not know a name
// passes it over).
// kCorrupt when a value holds a NUL byte (it would end the value early).
Result<std::string> encodeStartAnswer(const StartAnswer& answer);

}  // namespace pellomar
