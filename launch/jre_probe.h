// Looking into a JRE folder: its java and unpack200 executables, the version
// of a java executable, and its certificate store.
#pragma once

#include <optional>
#include <string>

#include "util/status.h"

namespace pellomar {

// <jre>/bin/java, made executable on the way (a failure is logged; the path is
// returned all the same).
std::string getJavaExecutable(const std::string& jreFolder);

// <jre>/bin/unpack200, made executable on the way, with its progress lines on
// standard output.
std::string getUnpack200Executable(const std::string& jreFolder);

// The major version of the java executable at `javaPath`, as decimal text.
// The executable is started directly (no shell, no PATH search) with the one
// argument -version; the first double-quoted text of what it prints on
// standard output and standard error together is the version string. One
// that starts with "1." gives the number after it ("1.8.0_202" gives "8");
// any other gives its leading number ("17.0.15" gives "17", "11-ea" "11").
// "0" when the executable cannot be started or prints no readable version.
// Blocks until the executable has ended.
std::string getJavaVersion(const std::string& javaPath);

// True when the version of `javaPath` is at least `requiredVersion`; both are
// read as integers the way atoi reads them (leading blanks and a sign, then
// digits; no digits read as 0; beyond int's range the nearest int). A missing
// required version gives false. Logs the comparison.
bool jreMatchesVersionRequirement(const std::string& javaPath,
                                  const std::optional<std::string>& requiredVersion);

// When `storeFile` exists, replaces <jre>/lib/security/cacerts with a copy of
// it. An I/O failure when the copy fails (logged); success when there is no
// store to copy.
Outcome overrideCACerts(const std::string& storeFile, const std::string& jreFolder);

}  // namespace pellomar
