// Starting the Java side from a version folder's launch file "PellomarLaunch":
// the real launch (class 0, not waited for) and the JRE compatibility check
// (class 1, waited for; exit status 72 means the JRE will do).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "data/byte_stream.h"
#include "launch/property_buffer.h"
#include "util/status.h"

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
  // Where the launch-properties file is written; empty: the version folder.
  // A user's run of an install for all users that it cannot write names a
  // folder of the user's own.
  std::string launchPropertiesFolder;
};

// What a launch file says, as far as the launch uses it. Fields the file does
// not hold (it ends early, or its layout version predates them) stay empty.
struct LaunchFileContents {
  std::int32_t layoutVersion = 0;
  std::string mainClass;
  std::string appName;
  std::int32_t maxHeapMb = 0;
  std::int32_t startHeapMb = 0;
  std::vector<std::string> classpath;  // relative to the version folder
  std::vector<std::string> extraArgs;
  std::optional<std::string> compatibilityClass;  // layout 3 and later
};

// The launch file is read in three steps, at the points of the launch where
// their records belong: the eight leading fields, the classpath, the rest.
// Counts come from the file: each list stops where the file ends, and a
// negative count reads as none. `path` names the file in the records. None of
// them fails: a short file leaves the later fields empty.
void readLaunchFileHead(ByteStream& in, LaunchFileContents& contents);
void readLaunchFileClasspath(ByteStream& in, const std::string& path, LaunchFileContents& contents);
void readLaunchFileRest(ByteStream& in, const std::string& path, LaunchFileContents& contents);

// The three steps in a row: the whole file.
LaunchFileContents readLaunchFile(ByteStream& in, const std::string& path);

// Reads the launch file, builds the command line, writes the launch-properties
// file and starts the process. Class 0: 0 once started, not waited for.
// Class 1: the child's exit status, or -1 when it could not be started or did
// not exit normally. Failures (each logged): kNotFound for a missing launch
// file or private JRE, kIo when no launch-properties file could be written,
// kToolFailed when java could not be started (class 0), kUnsupported for
// another class or (class 0) a launch file whose application name cannot
// name a file (checkPathName).
Result<int> launchFromLaunchFile(const LaunchRequest& request, int launchClass);

// launchFromLaunchFile with class 0: the hand-over to the Java side.
Outcome launchApp(const LaunchRequest& request);

// What a prepare-only run leaves for the launches after it: the private JRE's
// copy of java named after the application (made once, as launchApp makes
// it), so that a user who cannot write an install for all users still starts
// the application under its name. The launch file, java and the name pass
// the same checks as for the launch: kNotFound for a missing launch file or
// private JRE, or one that another user could have written; kUnsupported
// (and nothing made) for an application name that cannot name a file. A copy
// that fails is logged and left to the launch to retry.
Outcome prepareLaunch(const LaunchRequest& request);

// True exactly when the compatibility class exited with status 72; the
// failures of launchFromLaunchFile.
Result<bool> checkAppJreCompatibility(const LaunchRequest& request);

}  // namespace pellomar
