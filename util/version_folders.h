// Version and temporary folder names in the master folder, and the choice of
// the newest installed version of a component.
//
// A version folder is "Pellomar-<name>-<version>-complete"; a temporary folder
// "PellomarTemp-<seconds>-<count>-app". Parsing uses the '-' characters only:
// the name field lies between the first and second '-', the version field
// between the second and third, read as atol reads it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/status.h"

namespace pellomar {

// The GU's component name.
inline constexpr const char* kGuComponentName = "Pellomar";

// Success when `name` can name the version folders of an application or a
// JRE: checkPathName (util/paths.h), and not the updater's own name, whose
// version folders are the updater's (a JRE of that name would be the
// updater's folder taken for a JRE). kUnsupported with the reason otherwise.
Outcome checkComponentName(std::string_view name);

// <master>/Pellomar-<name>-<version>-complete. Creates nothing.
std::string makeAppFolder(const std::string& master, const std::string& name, const std::string& version);

// <master>/PellomarTemp-<seconds>-<entry count>-app, where the count is what a
// listing of the master folder yields ("." and ".." included; 0 when it cannot
// be listed). Creates nothing.
std::string makeAppTempFolder(const std::string& master);

// Entries a listing of `folder` returns, "." and ".." included; 0 when it
// cannot be listed. Makes names taken in the same second or millisecond
// differ.
long countEntries(const std::string& folder);

// Creates a fresh temporary folder exclusively: when the name is taken (a run
// in the same second with the same count), the count is raised until a free
// name is found. The folder gets installMode(). `path` receives the folder
// created, or after a failure (kIo, creation failed for another reason) the
// first name tried, so that the caller's records name it either way.
Outcome createAppTempFolder(const std::string& master, std::string& path);

// 0 when the name field equals `wanted`; -1 when there is no name field;
// otherwise the non-zero result of the comparison.
int checkAppFolderName(const std::string& entryName, const std::string& wanted);

// The version field's value, or -1 when there is no version field.
long pickVersionFromAppFolderName(const std::string& entryName);

// The entry name (not a path) of the newest version folder of `wanted` in
// `master`, or nothing. Versions compare as numbers; among equal versions the
// entry listed first wins; an entry without a version field never counts, nor
// one that is not trusted (util/trust.h: a link, another user's, or writable
// by group or others), which is logged and passed over.
std::optional<std::string> pickAndAllocLatestFromMaster(const std::string& master, const std::string& wanted);

// Why a text from outside the wrapper (the JRE version file on the update
// server) cannot be a version. Such a text names what is downloaded, the
// version folder it is installed in and the version the archive's signed
// component entry must name, and versions are compared as numbers: a version
// is decimal digits only, whose value fits a signed 32-bit number (at most
// 2147483647; leading zeros add nothing), and nothing else.
enum class VersionFault {
  kNone,
  kEmpty,          // no text at all
  kPathCharacter,  // a '/' or a NUL byte, which would make the text name another place
  kNotANumber,     // a character other than a decimal digit
  kTooLarge,       // digits beyond 2147483647
};

VersionFault checkVersionText(const std::string& version);

// True for a name of the temporary folder pattern.
bool isTempFolderName(const std::string& entryName);

}  // namespace pellomar
