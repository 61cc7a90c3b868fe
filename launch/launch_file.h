// Starting the Java side from a version folder's launch file "PellomarLaunch":
// the real launch (class 0, not waited for) and the JRE compatibility check
// (class 1, waited for; exit status 72 means the JRE will do).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "launch/property_buffer.h"

namespace pellomar {

inline constexpr int kLaunchClassApp = 0;
inline constexpr int kLaunchClassCompatibility = 1;
inline constexpr int kCompatibleAnswer = 72;

struct LaunchRequest {
  std::string master;                      // the master folder
  const PropertyBuffer* startupProps = nullptr;
  std::vector<std::string> userArgs;       // the extractor's arguments after its name
  std::string versionFolderName;           // entry name in the master folder
  std::string staticUpdateUrl;
  std::optional<std::string> dynamicUpdateUrl;
  // Class 0: the JRE name whose newest version folder is the private JRE.
  // Class 1: the path of the system JRE's java executable.
  std::string jreNameOrJava;
  std::string absoluteExePath;             // the wrapper itself
};

// Reads the launch file, builds the command line, writes the launch-properties
// file and starts the process. Class 0: 0 when started, else the error number.
// Class 1: the child's exit status, or -1 when it could not be started or did
// not exit normally. Ends the process with 1 (no launch file, no private JRE)
// or 99 (no launch-properties file).
int launchFromLaunchFile(const LaunchRequest& request, int launchClass);

// launchFromLaunchFile with class 0.
int launchApp(const LaunchRequest& request);

// True exactly when the compatibility class exited with status 72.
bool checkAppJreCompatibility(const LaunchRequest& request);

}  // namespace pellomar
