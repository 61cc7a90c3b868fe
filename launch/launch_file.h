// Starting the Java side from a version folder's launch file "PellomarLaunch":
// the real launch (class 0, not waited for) and the JRE compatibility check
// (class 1, waited for; exit status 72 means the JRE will do).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "data/byte_stream.h"
#include "launch/launch_properties.h"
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

// A counted list of the launch file that the file ended (or could not be read
// any further) before its count: what its record says.
struct ListCutShort {
  const char* label = "";    // the field, as the record names it
  std::size_t read = 0;      // the elements read before the end
  std::int32_t count = 0;    // what the file says
  bool readFailed = false;   // reading failed, rather than the file ending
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

  // What the reading found worth a record, kept for the launch to log where
  // each part is used: the count of extra arguments the file gives, and each
  // counted list that stopped short of its count.
  std::int32_t extraArgsCount = 0;
  std::optional<ListCutShort> classpathCutShort;
  std::optional<ListCutShort> extraArgsCutShort;
  std::optional<ListCutShort> appJvmOptionsCutShort;  // layout 5 and later; the options are not used
};

// Reads a whole launch file. Counts come from the file: each list stops where
// the file ends (noted in the contents, logged by the launch), and a negative
// count reads as none. It never fails: a short file leaves the later fields
// empty. Logs nothing itself (an overlong field warns on the console, as
// every field reader does).
LaunchFileContents readLaunchFile(ByteStream& in);

// What a launch that went through gives back.
struct LaunchAnswer {
  // The compatibility class's exit status when it ran and exited by itself.
  // Empty when it gave no answer (it could not be started, waiting for it
  // failed, or a signal ended it), and always for the application, which is
  // started and not waited for.
  std::optional<int> exitStatus;
};

// The command line of a launch of `launchClass`, built without touching
// anything: `java`; -Xmx and -Xms from the launch file's heap sizes, each only
// when positive; "-cp" and the classpath, each entry below the request's
// version folder (even one that starts with '/') joined with ':'; the JVM
// options of the launch properties; then the class to start (class 0: the
// main class; class 1: the compatibility class), the launch-properties file,
// the launch file's extra arguments and the user's. A launch file without the
// class (a compatibility check of a layout before 3) ends the vector after the
// JVM options. The vector grows with its content: no slot or byte limit.
std::vector<std::string> launchArguments(const LaunchFileContents& launch, const LaunchRequest& request,
                                         int launchClass, const std::string& java,
                                         const LaunchProperties& properties);

// Reads the launch file, builds the command line, writes the launch-properties
// file and starts the process. Class 0: started, not waited for. Class 1: the
// child's exit status, when it gave one (LaunchAnswer). Failures (each
// logged): kNotFound for a missing launch file or private JRE, kIo when no
// launch-properties file could be written, kToolFailed when java could not be
// started (class 0), kUnsupported for another class or (class 0) a launch file
// whose application name cannot name a file (checkPathName).
Result<LaunchAnswer> launchFromLaunchFile(const LaunchRequest& request, int launchClass);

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
