// The updater's memory of one install: <master>/PMApps/UpdateState. It keeps
// what must survive between starts and must not be changed by anyone but the
// install's owner: the highest manifest serial seen (a lower one is a replay),
// the keys a manifest may be signed with (and the keys a rotation ended), and
// what became of each version the updater installed (started well, waiting
// for its first good start, or failed and never offered again).
//
// The file is text, one record a line, each ended by '\n':
//
//   layout 1
//   serial <highest manifest serial seen, decimal>
//   key <hex DER>                        accepted keys, the current one first
//   retired <hex DER>                    keys a rotation ended: never accepted again
//   failed <component> <version>
//   pending <component> <version> <failed starts>
//   good <component> <version>
//
// "layout 1" comes first; the other records in any order, at most one
// "serial", at most one record of a component and version. A file of another
// layout is refused (kUnsupported): an older updater must not misread what a
// newer one wrote.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/status.h"

namespace pellomar {

inline constexpr std::string_view kUpdateStateName = "UpdateState";
// Where a user keeps their own start counts of an install for all users.
inline constexpr std::string_view kUserStartsName = "UpdateState-starts";
// The most an UpdateState file may hold.
inline constexpr std::size_t kMaxUpdateStateBytes = 256 * 1024;
// Failed starts after which a pending version is given up.
inline constexpr int kMaxFailedStarts = 2;

enum class VersionStatus { kPending, kGood, kFailed };

struct VersionRecord {
  std::string component;
  long version = 0;
  VersionStatus status = VersionStatus::kPending;
  int failedStarts = 0;  // pending only: starts that never reported a good start
};

struct UpdateState {
  std::uint64_t serial = 0;
  std::vector<std::string> keys;     // lower-case hex DER; the current key first
  std::vector<std::string> retired;  // lower-case hex DER
  std::vector<VersionRecord> records;

  // The record of `component` `version`, or null.
  const VersionRecord* find(std::string_view component, long version) const;
  // Sets the record of `component` `version` (replacing an earlier one).
  void set(const VersionRecord& record);
  // Removes the record of `component` `version`, if any.
  void erase(std::string_view component, long version);
  bool isFailed(std::string_view component, long version) const;
  bool isRetired(std::string_view keyHex) const;
};

// The file's text for `state` (pure).
std::string formatUpdateState(const UpdateState& state);

// Reads the file's text (pure): kCorrupt with the line for anything
// malformed (an unknown record, a bad number, a key that is not hex, a
// component that is not a path name, a repeated serial or version record, a
// missing line end), kUnsupported for another layout, kTooLarge beyond
// kMaxUpdateStateBytes.
Result<UpdateState> parseUpdateState(std::string_view text);

// <folder>/PMApps/<name>.
std::string updateStatePath(const std::string& folder, std::string_view name = kUpdateStateName);

// The state of the install at `folder` (`name` in its PMApps folder), read
// only when no other user could have written it (isTrustedBelow). An empty
// state when the file is missing; one that is not trusted, or that does not
// read, is logged and counts as empty as well (its serial is lost, never
// trusted). kIo only when it exists but cannot be read.
Result<UpdateState> readUpdateState(const std::string& folder, std::string_view name = kUpdateStateName);

// Writes `state` to <folder>/PMApps/<name> (0644, replaced in one step;
// PMApps made when missing). Refused (kUnsupported) when PMApps could be
// written by another user. kIo when the write fails. Logs the failure.
Outcome writeUpdateState(const std::string& folder, const UpdateState& state,
                         std::string_view name = kUpdateStateName);

// Whether <folder>/PMApps/<name> holds `state` already as writeUpdateState
// would write it: a trusted regular file of this user's, mode 0644, with
// exactly formatUpdateState(state). Writing it again would change nothing.
bool updateStateHolds(const std::string& folder, const UpdateState& state, std::string_view name = kUpdateStateName);

// Key rules (pure).
//
// The keys a manifest may be signed with at this start: the state's accepted
// keys, then the key of the wrapper the user ran (or of the shipped updater's
// settings) when it is neither accepted already nor retired: a newer
// installer may bring the vendor's new key. With no state, the wrapper's key
// alone. Empty keys are never accepted.
std::vector<std::string> acceptedKeys(const UpdateState& state, const std::string& wrapperKeyHex);

// What the state learns from a manifest that verified with `keys[index]` (as
// acceptedKeys gave them) and named `nextKeyHex` (empty: none), serial
// `serial`: the serial grows to it. Verified by the current key (index 0):
// that key, then the next key when named, are accepted (a next key that the
// manifest no longer names is dropped, not retired). Verified by any other key
// (a next key, or a wrapper's new key): a rotation has happened, every other
// accepted key is retired, and that key, then its own next key, are accepted.
// A retired next key is never accepted again.
void noteVerifiedManifest(UpdateState& state, const std::vector<std::string>& keys, std::size_t index,
                          const std::string& nextKeyHex, std::uint64_t serial);

// Key text as the state keeps it: lower case (hex digits compare as keys).
std::string normaliseKeyHex(std::string_view hex);

}  // namespace pellomar
