/*
 * Keeps the updater's per-install state file: the highest manifest serial seen, the accepted and
 * retired signing keys, and the status of each installed version. formatUpdateState writes the
 * fields in a fixed order (layout, serial, keys, retired, records), and parseUpdateState reads
 * that text back line by line, so parsing formatted text gives the same state again.
 * readUpdateState and updateStateHolds run the trust check on PMApps/<name> before they open the
 * file. writeUpdateState first creates PMApps, then checks it, then replaces the file.
 * acceptedKeys and noteVerifiedManifest work only on the in-memory state: the first gives the keys
 * a manifest may verify with, and the second records which key did verify and whether that was a
 * rotation.
 */
#include "update/update_state.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "util/file_ops.h"
#include "util/log.h"
#include "util/paths.h"
#include "util/small_file.h"
#include "util/trust.h"

namespace pellomar {
namespace {

constexpr std::string_view kLayoutLine = "layout 1";
// Subfolder of the install folder that holds the state file. The trust checks are run on this path
// relative to the folder.
constexpr const char* kAppsFolder = "PMApps";
// Versions are what checkVersionText allows; failed starts are counted up to a
// small number and never need more.
constexpr long kMaxVersion = 2147483647L;
// Bound passed to parseNumber for a pending record's start count, so the later cast to int keeps
// the parsed value.
constexpr long kMaxCountedStarts = 1000000L;

// Each status has its own word in the file. parseUpdateState maps the same three words back to
// statuses, so the two must change together.
const char* statusWord(VersionStatus status) {
  switch (status) {
    case VersionStatus::kPending:
      return "pending";
    case VersionStatus::kGood:
      return "good";
    case VersionStatus::kFailed:
      return "failed";
  }
  // Reached only for a value outside the three enumerators.
  return "";
}

// The words of a line separated by single spaces; none empty.
std::vector<std::string_view> splitWords(std::string_view line) {
  // A new word begins after every single space, so leading, trailing or doubled spaces produce
  // empty words, which the parser rejects. For example, "serial  1" gives {"serial", "", "1"}. An
  // empty line gives {""}, so words[0] always exists.
  std::vector<std::string_view> words;
  std::size_t start = 0;
  for (;;) {
    const std::size_t space = line.find(' ', start);
    words.push_back(line.substr(start, space == std::string_view::npos ? std::string_view::npos : space - start));
    if (space == std::string_view::npos) break;
    start = space + 1;
  }
  return words;
}

// A plain decimal number from 0 to `max` (no sign, no blank, at most 20 digits).
std::optional<std::uint64_t> parseNumber(std::string_view text, std::uint64_t max) {
  // Leading zeros are accepted ("007" reads as 7). The length cap only rejects very long input
  // early; the range itself is enforced below.
  if (text.empty() || text.size() > 20) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // The value stays within max exactly when value <= (max - digit) / 10 before the step. For
    // example, with kMaxVersion and "2147483648", the last step has value 214748364 and digit 8;
    // (2147483647 - 8) / 10 is 214748363, so the text is refused. "2147483647" passes, because
    // (2147483647 - 7) / 10 is 214748364.
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Only lower-case hex is accepted, so "3082AB" is refused. Keys are therefore lowered with
// normaliseKeyHex before they are stored.
bool isHexKey(std::string_view text) {
  if (text.empty()) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
  });
}

// Empty keys and repeats are skipped, and the first position of a key is kept. This preserves the
// "current key first" order of the keys list.
void addUnique(std::vector<std::string>& keys, const std::string& key) {
  if (!key.empty() && std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
}

}  // namespace

// A linear search. A record is identified by its component and version together, not by its
// status.
const VersionRecord* UpdateState::find(std::string_view component, long version) const {
  for (const VersionRecord& record : records) {
    if (record.component == component && record.version == version) return &record;
  }
  return nullptr;
}

// An existing record is overwritten where it stands, so its position in the formatted text does
// not change.
void UpdateState::set(const VersionRecord& record) {
  for (VersionRecord& existing : records) {
    if (existing.component == record.component && existing.version == record.version) {
      existing = record;
      return;
    }
  }
  records.push_back(record);
}

void UpdateState::erase(std::string_view component, long version) {
  records.erase(std::remove_if(records.begin(), records.end(),
                               [&](const VersionRecord& r) { return r.component == component && r.version == version; }),
                records.end());
}

// A version with no record counts as not failed.
bool UpdateState::isFailed(std::string_view component, long version) const {
  const VersionRecord* record = find(component, version);
  return record != nullptr && record->status == VersionStatus::kFailed;
}

bool UpdateState::isRetired(std::string_view keyHex) const {
  return std::find(retired.begin(), retired.end(), keyHex) != retired.end();
}

std::string normaliseKeyHex(std::string_view hex) {
  std::string key(hex);
  // Each byte goes through unsigned char because std::tolower requires a value that fits in
  // unsigned char. Only the case changes; the text is not checked to be hex here.
  for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return key;
}

// The serial line is written even when it is 0. Only pending records carry a fourth word, the
// failed-start count, which matches the word counts the parser requires.
std::string formatUpdateState(const UpdateState& state) {
  std::string text(kLayoutLine);
  text += "\nserial " + std::to_string(state.serial) + "\n";
  for (const std::string& key : state.keys) text += "key " + key + "\n";
  for (const std::string& key : state.retired) text += "retired " + key + "\n";
  for (const VersionRecord& record : state.records) {
    text += std::string(statusWord(record.status)) + " " + record.component + " " + std::to_string(record.version);
    if (record.status == VersionStatus::kPending) text += " " + std::to_string(record.failedStarts);
    text += "\n";
  }
  return text;
}

Result<UpdateState> parseUpdateState(std::string_view text) {
  // The size is checked before any splitting, so oversized input fails as kTooLarge whatever it
  // contains.
  if (text.size() > kMaxUpdateStateBytes) {
    return Outcome(ErrorKind::kTooLarge, "more than " + std::to_string(kMaxUpdateStateBytes) + " bytes");
  }
  UpdateState state;
  bool serialSeen = false;
  std::size_t lineNumber = 0;
  // Each pass consumes one line together with its '\n', so a last line without one, such as a
  // cut-off write, is kCorrupt. If the text is empty the loop never runs and lineNumber stays 0.
  while (!text.empty()) {
    ++lineNumber;
    const std::string where = "line " + std::to_string(lineNumber);
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) return Outcome(ErrorKind::kCorrupt, where + " has no line end");
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    const auto corrupt = [&](const char* why) { return Outcome(ErrorKind::kCorrupt, where + ": " + why); };

    const std::vector<std::string_view> words = splitWords(line);
    // Rejects lines such as "key " (words {"key", ""}) and any line with doubled or edge spaces.
    if (std::any_of(words.begin(), words.end(), [](std::string_view w) { return w.empty(); })) {
      return corrupt("an empty word");
    }
    const std::string_view kind = words[0];
    // Only the first line may be the layout. If "serial 1" comes first, the file is corrupt, not
    // unsupported.
    if (lineNumber == 1) {
      if (kind != "layout" || words.size() != 2) return corrupt("the file does not start with its layout");
      if (line != kLayoutLine) return Outcome(ErrorKind::kUnsupported, "layout " + std::string(words[1]));
      continue;
    }
    if (kind == "serial") {
      if (words.size() != 2) return corrupt("a serial is one number");
      if (serialSeen) return corrupt("a second serial");
      // The serial may take the full 64-bit range. "18446744073709551616" overflows and is
      // refused.
      const std::optional<std::uint64_t> serial = parseNumber(words[1], UINT64_MAX);
      if (!serial) return corrupt("the serial is not a decimal number");
      state.serial = *serial;
      serialSeen = true;
    } else if (kind == "key" || kind == "retired") {
      if (words.size() != 2 || !isHexKey(words[1])) return corrupt("a key is lower-case hex text");
      // A repeated key is dropped silently through addUnique, whereas a second serial or a second
      // version record makes the file corrupt.
      std::vector<std::string>& keys = kind == "key" ? state.keys : state.retired;
      addUnique(keys, std::string(words[1]));
    } else if (kind == "failed" || kind == "pending" || kind == "good") {
      const bool pending = kind == "pending";
      // Pending records have four words and the others have three, so "good DemoApp 2 0" and
      // "pending DemoApp 2" are both corrupt.
      if (words.size() != (pending ? 4u : 3u)) return corrupt("a version record has the wrong number of words");
      // The component must pass checkPathName, so "../x" is refused.
      if (!checkPathName(words[1])) return corrupt("the component cannot name a folder");
      const std::optional<std::uint64_t> version = parseNumber(words[2], kMaxVersion);
      if (!version) return corrupt("the version is not a decimal number");
      VersionRecord record;
      record.component = std::string(words[1]);
      // parseNumber has already bounded the value by kMaxVersion.
      record.version = static_cast<long>(*version);
      record.status = pending ? VersionStatus::kPending : kind == "good" ? VersionStatus::kGood : VersionStatus::kFailed;
      if (pending) {
        const std::optional<std::uint64_t> starts = parseNumber(words[3], kMaxCountedStarts);
        if (!starts) return corrupt("the failed starts are not a decimal number");
        record.failedStarts = static_cast<int>(*starts);
      }
      // The same component and version under any status counts as a second record, for example
      // good and then failed DemoApp 2.
      if (state.find(record.component, record.version) != nullptr) return corrupt("a second record of a version");
      state.records.push_back(record);
    } else {
      return corrupt("an unknown record");
    }
  }
  if (lineNumber == 0) return Outcome(ErrorKind::kCorrupt, "the file is empty");
  return state;
}

std::string updateStatePath(const std::string& folder, std::string_view name) {
  std::string path;
  setPath(path, folder, kAppsFolder, name);
  return path;
}

Result<UpdateState> readUpdateState(const std::string& folder, std::string_view name) {
  const std::string path = updateStatePath(folder, name);
  // The trust check runs before the file is opened. A missing file gives an empty state, not an
  // error.
  const Outcome trusted = checkTrustedBelow(folder, std::string(kAppsFolder) + "/" + std::string(name));
  if (!trusted) {
    if (trusted.kind() == ErrorKind::kNotFound) return UpdateState();
    // The result of this call is discarded; an untrusted file is treated as empty whatever it
    // returns.
    static_cast<void>(usableAfterTrustCheck(trusted, path));
    logMessage("[Updater] The update state %s cannot be trusted; starting from none\n", path.c_str());
    return UpdateState();
  }
  const Result<std::string> text = readSmallFile(path, kMaxUpdateStateBytes);
  if (!text) {
    // Among read failures, only kNotFound and kTooLarge fall back to an empty state. Any other
    // failure is returned to the caller.
    if (text.status().kind() == ErrorKind::kNotFound) return UpdateState();
    if (text.status().kind() == ErrorKind::kTooLarge) {
      logMessage("[Updater] The update state %s is too large; starting from none\n", path.c_str());
      return UpdateState();
    }
    logMessage("[Updater] Could not read the update state: %s\n", text.status().detail().c_str());
    return text.status();
  }
  Result<UpdateState> state = parseUpdateState(*text);
  if (!state) {
    logMessage("[Updater] The update state %s does not read (%s); starting from none\n", path.c_str(),
               state.status().describe().c_str());
    // A file that does not parse loses its serial and keys: the empty state starts at serial 0.
    return UpdateState();
  }
  return state;
}

Outcome writeUpdateState(const std::string& folder, const UpdateState& state, std::string_view name) {
  std::string apps;
  setPath(apps, folder, kAppsFolder);
  // PMApps is created first so that the trust check below has a folder to examine.
  if (Outcome made = makeDir(apps); !made) {
    logMessage("[Updater] Could not write the update state: %s\n", made.detail().c_str());
    return made;
  }
  if (Outcome trusted = checkTrustedBelow(folder, kAppsFolder); !trusted) {
    logMessage("[Updater] Not writing the update state into %s: %s\n", apps.c_str(), trusted.detail().c_str());
    // Every trust failure is reported as kUnsupported; the check's own detail text is kept.
    return Outcome(ErrorKind::kUnsupported, trusted.detail());
  }
  // The file is written with kDataFileMode, which is the mode updateStateHolds later requires.
  Outcome written = replaceSmallFile(updateStatePath(folder, name), formatUpdateState(state), kDataFileMode);
  if (!written) logMessage("[Updater] Could not write the update state: %s\n", written.detail().c_str());
  return written;
}

bool updateStateHolds(const std::string& folder, const UpdateState& state, std::string_view name) {
  const std::string path = updateStatePath(folder, name);
  if (!checkTrustedBelow(folder, std::string(kAppsFolder) + "/" + std::string(name))) return false;
  struct stat info {};
  // lstat does not follow links, so a symlink fails S_ISREG. The file must belong to the effective
  // user, and its permission bits, masked with 07777, must equal kDataFileMode exactly.
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
      (info.st_mode & 07777) != kDataFileMode) {
    return false;
  }
  const Result<std::string> text = readSmallFile(path, kMaxUpdateStateBytes);
  // The comparison is byte for byte against the formatted text. Any difference in order, count or
  // serial means the state must be written again.
  return text && *text == formatUpdateState(state);
}

std::vector<std::string> acceptedKeys(const UpdateState& state, const std::string& wrapperKeyHex) {
  std::vector<std::string> keys;
  // Stored keys keep their order, with retired ones left out. For example, keys {aa, bb} with aa
  // retired gives {bb}.
  for (const std::string& key : state.keys) {
    if (!state.isRetired(key)) addUnique(keys, key);
  }
  // The wrapper key is lowered before it is compared. Keys {aa} with wrapper "CC" give {aa, cc},
  // and an empty wrapper key is dropped by addUnique.
  const std::string wrapperKey = normaliseKeyHex(wrapperKeyHex);
  if (!state.isRetired(wrapperKey)) addUnique(keys, wrapperKey);
  return keys;
}

void noteVerifiedManifest(UpdateState& state, const std::vector<std::string>& keys, std::size_t index,
                          const std::string& nextKeyHex, std::uint64_t serial) {
  // The serial only grows, and it is raised even when index is out of range.
  state.serial = std::max(state.serial, serial);
  if (index >= keys.size()) return;
  // A copy is taken because `keys` may refer to state.keys, which is cleared below.
  const std::string verified = keys[index];
  // For example, with keys {a1, b2}, index 1 and next "c3", a1 is retired and the keys become {b2,
  // c3}. With index 0 nothing is retired, and a stored next key that the manifest no longer names
  // simply disappears.
  if (index != 0) {
    // A rotation: the keys before it end for good.
    for (const std::string& key : keys) {
      if (key != verified) addUnique(state.retired, key);
    }
    for (const std::string& key : state.keys) {
      if (key != verified) addUnique(state.retired, key);
    }
  }
  state.keys.clear();
  state.keys.push_back(verified);
  const std::string next = normaliseKeyHex(nextKeyHex);
  // The next key is skipped when it is empty, when it is the verified key itself, or when it was
  // retired, for instance just now by this rotation.
  if (!next.empty() && next != verified && !state.isRetired(next)) state.keys.push_back(next);
}

}  // namespace pellomar
