// The application's launch data: the launch file "PellomarLaunch" that the
// tool writes into the application's archive (never into the vendor's
// folder) when the vendor names the main class, so that the updater knows
// how to start the application it installed.
#pragma once

#include <string>
#include <vector>

#include "util/status.h"

namespace pellomar {

inline constexpr const char* kAppLaunchFileName = "PellomarLaunch";

// Writes `folder`/PellomarLaunch (mode 0644, replacing one there) in the
// format of `pellomar-wrap launch-file`: main class `mainClass`, the
// application's name `appName`, the classpath entries `classpath` (relative
// to the version folder, in order), no extra arguments. `folder` is a staging
// folder of the tool's own. The failure of the encoding or of the write.
Outcome writeAppLaunchFile(const std::string& folder, const std::string& appName, const std::string& mainClass,
                           const std::vector<std::string>& classpath);

// The classpath an application gets when the vendor names none: every
// "*.jar" file at the top of `appFolder`, names sorted bytewise. kIo when the
// folder cannot be listed; kNotFound when it holds no jar.
Result<std::vector<std::string>> defaultAppClasspath(const std::string& appFolder);

// "a.jar:lib/b.jar" split at ':' (empty pieces left out).
std::vector<std::string> splitClasspath(const std::string& text);

}  // namespace pellomar
