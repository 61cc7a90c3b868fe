/*
 * Builds and parses the names of version and temporary folders in the master folder, picks the
 * newest trusted version folder of a component, and vets version texts. Names are parsed only
 * through their '-' positions, and the version field is read like atol with 32-bit clamping.
 * createAppTempFolder makes its folder exclusively by raising the entry count after each name that
 * is taken. pickAndAllocLatestFromMaster combines the name and version parsers with the trust
 * check from util/trust.h.
 */
#include "util/version_folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string_view>

#include "util/file_ops.h"
#include "util/log.h"
#include "util/paths.h"
#include "util/scoped.h"
#include "util/trust.h"

namespace pellomar {
namespace {

// atol's reading of a field: leading blanks, sign, digits; the 32-bit range
// the names were made for.
long readNumber(const std::string& text) {
  // Leading space, tab, newline, vertical tab, form feed and carriage return are skipped, as atol
  // skips them.
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    // Capping at 2^31 while reading keeps the long long from overflowing on a long digit run;
    // "99999999999" ends at 2147483648.
    if (value > 2147483648LL) value = 2147483648LL;
  }
  if (negative) return static_cast<long>(-value);
  // A positive value is clamped to 2147483647; a negative one may reach -2147483648. "  -12x"
  // gives -12 and "x7" gives 0.
  return static_cast<long>(value > 2147483647LL ? 2147483647LL : value);
}

std::string tempFolderName(const std::string& master, long seconds, long count) {
  std::string path;
  setPath(path, master, "PellomarTemp-");
  path += std::to_string(seconds) + "-" + std::to_string(count) + "-app";
  return path;
}

}  // namespace

Outcome checkComponentName(std::string_view name) {
  if (Outcome usable = checkPathName(name); !usable) return usable;
  // The updater's own name is refused even though it is a valid path name, since its version
  // folders are the updater's.
  if (name == kGuComponentName) {
    return Outcome(ErrorKind::kUnsupported, "it is the updater's own name");
  }
  return Outcome();
}

long countEntries(const std::string& folder) {
  UniqueDir dir(opendir(folder.c_str()));
  if (!dir) return 0;
  long count = 0;
  while (readdir(dir.get()) != nullptr) ++count;
  return count;
}

std::string makeAppFolder(const std::string& master, const std::string& name, const std::string& version) {
  std::string path;
  setPath(path, master, "Pellomar-");
  path += name;
  path += "-";
  path += version;
  path += "-complete";
  return path;
}

std::string makeAppTempFolder(const std::string& master) {
  // The current second and the entry count of the master folder make the name; nothing is created
  // or reserved.
  return tempFolderName(master, static_cast<long>(std::time(nullptr)), countEntries(master));
}

Outcome createAppTempFolder(const std::string& master, std::string& path) {
  const long seconds = static_cast<long>(std::time(nullptr));
  long count = countEntries(master);
  // The first name tried is stored before the loop, so a failure still leaves a name for the
  // caller's records.
  path = tempFolderName(master, seconds, count);
  // A name that exists belongs to another run (or an interrupted one): it is
  // never reused. mkdir fails with EEXIST exactly when the name is taken.
  for (int attempt = 0; attempt < 10000; ++attempt) {
    // Each taken name raises the count by one, so 5 taken gives 6, then 7, up to 10000 tries from
    // the same second.
    std::string candidate = tempFolderName(master, seconds, count + attempt);
    if (::mkdir(candidate.c_str(), installMode()) == 0) {
      path = candidate;
      // The umask may have taken bits away; the folder is ours, so a mode
      // that cannot be set (through its own descriptor) is a failure.
      UniqueFd folder(::open(candidate.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      // O_NOFOLLOW makes open fail if the name is a symbolic link, so the mode is set on the
      // folder this call created.
      if (!folder.valid() || ::fchmod(folder.get(), installMode()) != 0) {
        return Outcome(ErrorKind::kIo, "cannot set the mode of " + candidate + ": " + std::strerror(errno));
      }
      return Outcome();
    }
    // Any error but EEXIST, such as a missing master folder, ends the search at once without
    // trying further counts.
    if (errno != EEXIST) return Outcome(ErrorKind::kIo, "cannot create " + candidate + ": " + std::strerror(errno));
  }
  return Outcome(ErrorKind::kIo, "no free temporary folder name in " + master);
}

int checkAppFolderName(const std::string& entryName, const std::string& wanted) {
  // Fields come from the positions of the first and second '-'; "Pellomar-My-App-3" yields the
  // name field "My", which never equals "My-App".
  int first = indexOf(entryName, '-', 1);
  int second = indexOf(entryName, '-', 2);
  if (first < 0 || second < 0) return -1;
  std::string name = allocSubstring(entryName, static_cast<std::size_t>(first + 1),
                                    static_cast<std::size_t>(second - first - 1));
  return std::strcmp(name.c_str(), wanted.c_str());
}

long pickVersionFromAppFolderName(const std::string& entryName) {
  int second = indexOf(entryName, '-', 2);
  int third = indexOf(entryName, '-', 3);
  // An entry with fewer than three '-' has no version field, so "Pellomar-MyApp-9" reads -1.
  if (second < 0 || third < 0) return -1;
  return readNumber(allocSubstring(entryName, static_cast<std::size_t>(second + 1),
                                   static_cast<std::size_t>(third - second - 1)));
}

std::optional<std::string> pickAndAllocLatestFromMaster(const std::string& master, const std::string& wanted) {
  UniqueDir dir(opendir(master.c_str()));
  if (!dir) return std::nullopt;
  long bestVersion = -1;
  std::optional<std::string> best;
  while (dirent* entry = readdir(dir.get())) {
    const std::string name = entry->d_name;
    // Skips "." and ".." and any other name of one or two characters, none of which can hold three
    // fields.
    if (name.size() <= 2) continue;
    if (checkAppFolderName(name, wanted) != 0) continue;
    // A folder another user could have planted or changed never counts as
    // installed.
    std::string path;
    setPath(path, master, name);
    // The entry is judged without following links, so a link named like a version folder is passed
    // over and logged.
    if (!usableAfterTrustCheck(checkTrusted(path), path)) continue;
    long version = pickVersionFromAppFolderName(name);
    logMessage("[PickFolder] Folder %s matches %s with version %ld\n", name.c_str(), wanted.c_str(), version);
    // Versions compare as numbers, so 12 beats 7. Only a strictly greater version replaces the
    // choice, so the first listed of equal versions stays.
    if (version > bestVersion) {
      bestVersion = version;
      best = name;
      logMessage("[PickFolder] Set latest to %ld %s\n", version, name.c_str());
    }
  }
  // No match, or only matches without a version field (-1), means nothing is installed.
  if (bestVersion == -1) return std::nullopt;
  return best;
}

bool isTempFolderName(const std::string& entryName) {
  constexpr std::string_view kPrefix = "PellomarTemp-";
  constexpr std::string_view kSuffix = "-app";
  // The length test requires at least one character between prefix and suffix, so
  // "PellomarTemp--app" does not match.
  return entryName.size() > kPrefix.size() + kSuffix.size() && entryName.compare(0, kPrefix.size(), kPrefix) == 0 &&
         entryName.compare(entryName.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0;
}

VersionFault checkVersionText(const std::string& version) {
  if (version.empty()) return VersionFault::kEmpty;
  // The two-character set holds both '/' and NUL; a one-argument literal would stop at the NUL.
  if (version.find_first_of(std::string("/\0", 2)) != std::string::npos) return VersionFault::kPathCharacter;
  if (version.find_first_not_of("0123456789") != std::string::npos) return VersionFault::kNotANumber;
  // Leading zeros are dropped before the size test, so "0002147483647" is compared as
  // "2147483647"; an all-zero text leaves no digits and passes.
  const std::size_t first = std::min(version.find_first_not_of('0'), version.size());
  const std::string_view digits = std::string_view(version).substr(first);
  // Same-length digit strings compare as numbers, so a ten-digit text above "2147483647" is too
  // large.
  if (digits.size() > 10 || (digits.size() == 10 && digits > "2147483647")) return VersionFault::kTooLarge;
  return VersionFault::kNone;
}

}  // namespace pellomar
