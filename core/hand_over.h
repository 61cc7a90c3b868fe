// The hand-over: the run's last step, which starts java for the newest
// updater (or, in a prepare-only run, leaves what the launches after it
// need).
#pragma once

#include <string>

#include "core/run_settings.h"
#include "launch/launch_file.h"
#include "util/status.h"

namespace pellomar {

// What a launch of the version folder `versionFolderName` hands on: the
// start-up buffer, the arguments and the chosen update URL (in place of the
// static one, or as the dynamic one when the static field defers to it), with
// `jreNameOrJava` naming the private JRE (or a system java to check).
LaunchRequest launchRequestFor(const RunSettings& s, const std::string& versionFolderName,
                               const std::string& jreNameOrJava);

// A failure of the launch as the run ends with it: one that wrote no
// launch-properties file (an I/O failure of the launch) is
// kNoLaunchProperties, any other is as it is.
Outcome asRunFailure(const Outcome& launchFailure);

// Hands over to the updater in `guFolderName`: success once java is started,
// or at the end of a prepare-only run, whose preparation failing (logged) is
// refused again by the launch that follows. A failure (logged) when the
// hand-over fails (asRunFailure).
Outcome handOver(const RunSettings& s, const std::string& guFolderName);

}  // namespace pellomar
