// The application's launch data: the launch file "PellomarLaunch" that the
// tool writes into an application's archive when the vendor names its main
// class, so that the updater knows how to start the application (main class,
// classpath) without the vendor writing the file by hand. It is written into a
// staging folder of the tool's own and carried in the archive; the vendor's
// folder is never written.
#pragma once

#include <string>
#include <vector>

#include "util/status.h"

namespace pellomar {

inline constexpr const char* kAppLaunchFileName = "PellomarLaunch";

// The application's classpath as the launch file lists it, relative to its
// version folder. `classpathOption` is the text of --app-classpath
// ("a.jar:lib/b.jar", in order); when it is empty, every plain file whose name
// ends in ".jar" at the top of `appFolder`, sorted bytewise. kUnsupported for
// an entry that is empty, absolute, holds a "." or ".." component or an empty
// one, or a NUL byte (the updater joins each entry to the version folder, and
// it may never lead outside it), and for a folder without any jar when no
// classpath is given; kIo when the folder cannot be listed.
Result<std::vector<std::string>> appClasspath(const std::string& appFolder, const std::string& classpathOption);

// Writes the launch file `folder`/PellomarLaunch (0644, replacing one that is
// there) in the format of `pellomar-wrap launch-file`: main class
// `mainClass`, application name `appName`, the `classpath` entries, no extra
// arguments, no compatibility class. kCorrupt for a value the format cannot
// carry, kUnsupported for an empty main class, kIo when it cannot be written.
Outcome writeAppLaunchFile(const std::string& folder, const std::string& appName, const std::string& mainClass,
                           const std::vector<std::string>& classpath);

}  // namespace pellomar
