/*
 * Makes the version decisions of a start from installed version numbers and an UpdateState. It
 * picks which application version to start, giving up a newer one whose failed starts reached the
 * limit. It counts and confirms starts, judges whether an offered version is worth installing, and
 * lists versions to remove. It also encodes the start answer as NUL-separated name/value pairs.
 * chooseAppVersion changes the state it is given, so callers pass a copy when those changes must
 * not be kept.
 */
#include "update/start_plan.h"

#include <algorithm>

#include "util/version_folders.h"

namespace pellomar {
namespace {

// Sorts newest first and drops duplicates: {3, 5, 3, 1} becomes {5, 3, 1}.
std::vector<long> descending(std::vector<long> versions) {
  std::sort(versions.begin(), versions.end(), [](long a, long b) { return a > b; });
  versions.erase(std::unique(versions.begin(), versions.end()), versions.end());
  return versions;
}

bool givenUpOn(const UpdateState& state, const std::string& app, long version) {
  const VersionRecord* record = state.find(app, version);
  // Only a pending version with at least kMaxFailedStarts failed starts counts as given up; a good
  // or failed record never does.
  return record != nullptr && record->status == VersionStatus::kPending && record->failedStarts >= kMaxFailedStarts;
}

}  // namespace

AppChoice chooseAppVersion(const std::vector<long>& installed, const std::string& app, UpdateState& state) {
  std::vector<long> candidates;
  for (const long version : descending(installed)) {
    if (!state.isFailed(app, version)) candidates.push_back(version);
  }
  AppChoice choice;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const long version = candidates[i];
    // The last candidate is never given up, so something starts whenever one candidate exists.
    // With {5, 4} and 5 given up, 5 becomes failed and 4 starts; with only {5}, 5 starts anyway.
    if (givenUpOn(state, app, version) && i + 1 < candidates.size()) {
      state.set({app, version, VersionStatus::kFailed, 0});
      // The first version given up is the one the records name: the
      // application's newest.
      if (!choice.givenUp) choice.givenUp = version;
      continue;
    }
    choice.start = version;
    break;
  }
  return choice;
}

void countStart(UpdateState& state, const std::string& app, long version) {
  const VersionRecord* record = state.find(app, version);
  if (record == nullptr || record->status != VersionStatus::kPending) return;
  VersionRecord counted = *record;
  // A missing or non-pending record is left alone; the cap keeps the count from overflowing.
  if (counted.failedStarts < 1000000) ++counted.failedStarts;
  state.set(counted);
}

void markStartedWell(UpdateState& state, const std::string& app, long version) {
  // A failed version stays failed; any other becomes good with its failed starts reset to 0.
  if (state.isFailed(app, version)) return;
  state.set({app, version, VersionStatus::kGood, 0});
}

bool isWorthInstalling(const std::string& offered, std::optional<long> newestInstalled, const UpdateState& state,
                       const std::string& component) {
  // Text the check rejects never reaches std::stol.
  if (checkVersionText(offered) != VersionFault::kNone) return false;
  const long version = std::stol(offered);
  // An offer equal to the newest installed is not installed again; with nothing installed, any
  // valid version not marked failed is worth it.
  if (newestInstalled && version <= *newestInstalled) return false;
  return !state.isFailed(component, version);
}

std::vector<long> versionsToRemove(const std::vector<long>& installed, long kept, const UpdateState& state,
                                   const std::string& component, const std::vector<long>& protectedVersions) {
  // before is the newest version below kept that is not failed: the one kept beside it.
  std::optional<long> before;
  for (const long version : descending(installed)) {
    if (version < kept && !state.isFailed(component, version)) {
      before = version;
      break;
    }
  }
  std::vector<long> removed;
  for (const long version : descending(installed)) {
    if (version == kept || version == before) continue;
    if (std::find(protectedVersions.begin(), protectedVersions.end(), version) != protectedVersions.end()) continue;
    // Newer versions stay unless failed. For {9, 7, 5, 3} with kept 7 and 9 failed, before is 5
    // and 9 and 3 are removed.
    if (version > kept && !state.isFailed(component, version)) continue;
    removed.push_back(version);
  }
  return removed;
}

Result<std::string> encodeStartAnswer(const StartAnswer& answer) {
  // The magic and a NUL come first, then name NUL value NUL for each pair; cp and arg repeat in
  // order.
  std::string out(kStartAnswerMagic);
  out += '\0';
  bool clean = true;
  const auto pair = [&](std::string_view name, const std::string& value) {
    // A NUL inside a value would split its pair, so the whole answer is refused once any value
    // holds one.
    if (value.find('\0') != std::string::npos) clean = false;
    out.append(name).append(1, '\0').append(value).append(1, '\0');
  };
  pair("folder", answer.folder);
  pair("version", answer.version);
  pair("main", answer.mainClass);
  for (const std::string& entry : answer.classpath) pair("cp", entry);
  for (const std::string& arg : answer.args) pair("arg", arg);
  pair("master", answer.master);
  if (answer.alreadyGood) pair("state", "good");
  if (!clean) return Outcome(ErrorKind::kCorrupt, "a value of the answer holds a NUL byte");
  return out;
}

}  // namespace pellomar
