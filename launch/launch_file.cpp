// Reading a version folder's launch file and starting the Java side with the
// command line it describes.
#include "launch/launch_file.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "data/byte_stream.h"
#include "data/field_reader.h"
#include "launch/launch_properties.h"
#include "util/spawner.h"
#include "util/file_ops.h"
#include "util/log.h"
#include "util/paths.h"
#include "util/trust.h"
#include "util/version_folders.h"

namespace pellomar {
namespace {

constexpr char kLaunchFileName[] = "PellomarLaunch";

// Reads `count` string fields, stopping early where the file ends: the count
// comes from the file, and a count in the billions must not turn into as many
// empty elements. `cutShort` notes where it stopped early.
std::vector<std::string> readStrings(ByteStream& stream, std::int32_t count, const char* label,
                                     std::optional<ListCutShort>& cutShort) {
  std::vector<std::string> out;
  for (std::int32_t i = 0; i < count; ++i) {
    if (stream.atEnd()) {
      cutShort = ListCutShort{label, out.size(), count, stream.failed()};
      break;
    }
    out.push_back(readString(stream, label));
  }
  return out;
}

// The record of a counted list that stopped short of its count.
void logCutShort(const std::optional<ListCutShort>& cut, const std::string& path) {
  if (!cut) return;
  logMessage("[Extractor] Launch file %s %s after %ld of %ld fields \"%s\"\n", path.c_str(),
             cut->readFailed ? "could not be read" : "ends", static_cast<long>(cut->read),
             static_cast<long>(cut->count), cut->label);
}

// The JRE's bin/<appName>: the application's own copy of java, so that the
// process shows under the application's name. Made once from bin/java and
// never refreshed. It is made under a name of this run's own and renamed into
// place only when whole and executable: two runs started together may both
// make it, and neither may start the other's half-made copy. A failed copy is
// removed so that a later run tries again.
std::string prepareAppExecutable(const std::string& jreFolderPath, const std::string& appName) {
  std::string exe;
  setPath(exe, jreFolderPath, "bin", appName);
  const Outcome trusted = checkTrustedBelow(jreFolderPath, "bin/" + appName);
  if (trusted && doesFileExist(exe)) return exe;
  // A copy that could have been changed since it was made is made afresh.
  if (!usableAfterTrustCheck(trusted, exe) && trusted.kind() != ErrorKind::kNotFound && unlink(exe.c_str()) != 0) {
    logMessage("[Extractor] Unable to remove %s: %s\n", exe.c_str(), std::strerror(errno));
  }

  std::string java;
  setPath(java, jreFolderPath, "bin", "java");
  const std::string partial = exe + ".partial-" + std::to_string(getpid());
  // A program that every user of an install for all users runs: 0755 through
  // the copy's descriptor, whatever the umask, and never writable by others.
  if (!copyFile(java, partial, installMode())) {
    logMessage("[Extractor] Unable to copy %s to %s; the launch will fail\n", java.c_str(), exe.c_str());
    if (unlink(partial.c_str()) != 0 && errno != ENOENT) {
      logMessage("[Extractor] Unable to remove the partial copy %s: %s\n", partial.c_str(), std::strerror(errno));
    }
    return exe;
  }
  if (rename(partial.c_str(), exe.c_str()) != 0) {
    logMessage("[Extractor] Unable to copy %s to %s; the launch will fail\n", java.c_str(), exe.c_str());
    unlink(partial.c_str());
  }
  return exe;
}

// The launch file of `versionPath`, read whole, only when no one but this
// user or root could have written it (or the folders down to it): one that
// another user could have written is passed over like a missing one
// (kNotFound, logged). `launchFilePath` receives its path.
Result<LaunchFileContents> loadLaunchFile(const std::string& versionPath, std::string& launchFilePath) {
  setPath(launchFilePath, versionPath, kLaunchFileName);
  std::unique_ptr<ByteStream> launchFile =
      isTrustedBelow(versionPath, kLaunchFileName) ? ByteStream::open(launchFilePath) : nullptr;
  if (!launchFile) {
    logError("Unable to open launch file %s\n", launchFilePath.c_str());
    return Outcome(ErrorKind::kNotFound, "no launch file " + launchFilePath);
  }
  return readLaunchFile(*launchFile);
}

// The application's java in the private JRE at `jreFolderPath`, made when
// missing (prepareAppExecutable): every path that makes it goes through here,
// so none makes a file of a name that is not a file name, or copies a java
// that another user could have replaced. kNotFound for such a java,
// kUnsupported for such a name; both logged.
Result<std::string> appExecutable(const std::string& jreFolderPath, const std::string& appName) {
  // A java that another user could have replaced is never started or copied
  // (one that is missing fails at its copy, as it always has).
  std::string java;
  setPath(java, jreFolderPath, "bin", "java");
  if (const Outcome trusted = checkTrustedBelow(jreFolderPath, "bin/java");
      !usableAfterTrustCheck(trusted, java) && trusted.kind() != ErrorKind::kNotFound) {
    logError("The private JRE %s has no java that can be trusted\n", jreFolderPath.c_str());
    return Outcome(ErrorKind::kNotFound, "no trusted java in " + jreFolderPath);
  }
  // The application's name becomes the name of its java copy.
  if (Outcome usable = checkPathName(appName); !usable) {
    logError("The launch file's application name '%s' cannot name a file (%s)\n", appName.c_str(),
             usable.detail().c_str());
    return Outcome(ErrorKind::kUnsupported, "application name " + appName);
  }
  return prepareAppExecutable(jreFolderPath, appName);
}

// The java a launch starts and what belongs to it.
struct LaunchJava {
  std::string exe;
  std::string jreFolderPath;           // the private JRE's folder (class 0)
  std::optional<std::string> lsoPath;  // its LSO file (class 0)
};

// Class 0: the application's java in the newest private JRE named by the
// request; class 1: the system java the request names.
Result<LaunchJava> launchJava(const LaunchRequest& request, int launchClass, const std::string& appName) {
  LaunchJava java;
  if (launchClass != kLaunchClassApp) {
    java.exe = request.jreNameOrJava;
    logMessage("[Extractor] Checking for existing system JRE %s\n", java.exe.c_str());
    return java;
  }
  const std::optional<std::string> jreFolder = pickAndAllocLatestFromMaster(request.master, request.jreNameOrJava);
  if (!jreFolder) {
    logError("No private JRE available!\n");
    return Outcome(ErrorKind::kNotFound, "no private JRE " + request.jreNameOrJava);
  }
  logMessage("[Extractor] Using private JRE %s\n", jreFolder->c_str());
  setPath(java.jreFolderPath, request.master, *jreFolder);
  Result<std::string> appJava = appExecutable(java.jreFolderPath, appName);
  if (!appJava) return appJava.status();
  java.exe = std::move(*appJava);
  java.lsoPath = lsoFilePath(request.master, *jreFolder);
  logMessage("[Extractor] JRE LSO file is %s\n", java.lsoPath->c_str());
  return java;
}

// The records of what follows the classpath in the launch file, where the
// launch reaches it.
void logLaunchFileRest(const LaunchFileContents& launch, const std::string& path) {
  logMessage("[Extractor] Reading %ld extra args\n", static_cast<long>(launch.extraArgsCount));
  logCutShort(launch.extraArgsCutShort, path);
  if (launch.compatibilityClass) {
    logMessage("[Extractor] Read JRE compatibility class %s\n", launch.compatibilityClass->c_str());
  }
  logCutShort(launch.appJvmOptionsCutShort, path);
}

// Starts the application: not waited for, the extractor ends right after and
// the Java side runs on.
Result<LaunchAnswer> startApp(const std::vector<std::string>& args, const std::string& jreFolderPath) {
  logMessage("[Extractor] JRE folder is %s\n", jreFolderPath.c_str());
  logMessage("[Extractor] Attempting spawn launch\n");
  logStartSection("Spawn launch\n");
  closeLoggedFile();
  const Result<pid_t> child = spawnProcess(args);
  if (!child) {
    logError("Launch Error %d.\n", errno);
    return Outcome(ErrorKind::kToolFailed, child.status().detail());
  }
  return LaunchAnswer{};
}

// Runs the compatibility class and waits for its answer: none when it cannot
// be started, cannot be waited for or is ended by a signal.
LaunchAnswer runCompatibilityClass(const std::vector<std::string>& args) {
  closeLoggedFile();
  const Result<pid_t> child = spawnProcess(args);
  if (!child) {
    logError("Launch Error %d.\n", errno);
    return LaunchAnswer{};
  }
  const Result<int> status = waitForExit(*child);
  if (!status) {
    logMessage("[Extractor] Waiting for the JRE check failed: %s\n", status.status().detail().c_str());
    return LaunchAnswer{};
  }
  if (*status >= 128) {
    // Ended by a signal: no answer at all.
    logMessage("[Extractor] JRE check was ended by signal %d\n", *status - 128);
    return LaunchAnswer{};
  }
  return LaunchAnswer{*status};
}

}  // namespace

LaunchFileContents readLaunchFile(ByteStream& in) {
  LaunchFileContents contents;
  contents.layoutVersion = readInt(in, "LaunchFile VER");
  contents.mainClass = readString(in, "Class");
  readString(in, "Class OnUpdate");
  contents.appName = readString(in, "App Name");
  readString(in, "OS ICNS");
  readBoolean(in, "URL Required");
  contents.maxHeapMb = readInt(in, "jvmMem (old)");
  contents.startHeapMb = readInt(in, "jvmStack (old)");

  const std::int32_t classpathCount = readInt(in, "Classpath Count");
  contents.classpath = readStrings(in, classpathCount, "Classpath Entry", contents.classpathCutShort);

  contents.extraArgsCount = readInt(in, "Extra Args Count");
  contents.extraArgs = readStrings(in, contents.extraArgsCount, "Extra Args Entry", contents.extraArgsCutShort);

  const std::int32_t layoutVersion = contents.layoutVersion;
  if (layoutVersion >= 3) contents.compatibilityClass = readString(in, "Main Class JRECompatibility");
  if (layoutVersion >= 4) {
    readString(in, "Main Class PostInstall");
    readString(in, "Main Class PreUninstall");
  }
  if (layoutVersion >= 5) {
    const std::int32_t appJvmOptionCount = readInt(in, "App JVM Option Count");
    readStrings(in, appJvmOptionCount, "App JVM Option Entry", contents.appJvmOptionsCutShort);
  }
  if (layoutVersion >= 6) readBoolean(in, "Must Fork");
  return contents;
}

std::vector<std::string> launchArguments(const LaunchFileContents& launch, const LaunchRequest& request,
                                         int launchClass, const std::string& java,
                                         const LaunchProperties& properties) {
  std::string versionPath;
  setPath(versionPath, request.master, request.versionFolderName);
  std::vector<std::string> args;
  args.push_back(java);
  if (launch.maxHeapMb > 0) args.push_back("-Xmx" + std::to_string(launch.maxHeapMb) + "m");
  if (launch.startHeapMb > 0) args.push_back("-Xms" + std::to_string(launch.startHeapMb) + "m");
  args.push_back("-cp");
  std::string classpath;
  for (std::size_t i = 0; i < launch.classpath.size(); ++i) {
    // Entries are always relative to the version folder, even one that
    // starts with '/'.
    std::string full = versionPath;
    pathcat(full, launch.classpath[i]);
    if (i > 0) classpath += ':';
    classpath += full;
  }
  args.push_back(classpath);
  args.insert(args.end(), properties.jvmOptions.begin(), properties.jvmOptions.end());

  // Older launch files have no compatibility class. The argument vector then
  // ends right after the classpath and its options: the child gets neither
  // the properties file nor any argument (the properties file is written all
  // the same).
  const std::optional<std::string> mainClass =
      launchClass == kLaunchClassApp ? std::optional<std::string>(launch.mainClass) : launch.compatibilityClass;
  if (mainClass) {
    args.push_back(*mainClass);
    args.push_back(properties.path);
    args.insert(args.end(), launch.extraArgs.begin(), launch.extraArgs.end());
    args.insert(args.end(), request.userArgs.begin(), request.userArgs.end());
  }
  return args;
}

Result<LaunchAnswer> launchFromLaunchFile(const LaunchRequest& request, int launchClass) {
  logStartSection("Launching");
  logMessage("[Extractor] Launching '%s' from master folder '%s' of class %d using JRE '%s'\n",
             request.versionFolderName.c_str(), request.master.c_str(), launchClass,
             request.jreNameOrJava.c_str());
  if (launchClass != kLaunchClassApp && launchClass != kLaunchClassCompatibility) {
    logMessage("[Extractor] Unknown launch class %d: nothing is started\n", launchClass);
    return Outcome(ErrorKind::kUnsupported, "launch class " + std::to_string(launchClass));
  }

  std::string versionPath;
  setPath(versionPath, request.master, request.versionFolderName);
  // The launch file says what java runs.
  std::string launchFilePath;
  const Result<LaunchFileContents> read = loadLaunchFile(versionPath, launchFilePath);
  if (!read) return read.status();
  const LaunchFileContents& launch = *read;

  const Result<LaunchJava> java = launchJava(request, launchClass, launch.appName);
  if (!java) return java.status();

  // The records of the reading come where each part of the file is used.
  logMessage("[Extractor] Building classpath\n");
  logCutShort(launch.classpathCutShort, launchFilePath);

  const PropertyBuffer noStartupProps;
  const Result<LaunchProperties> written = writeLaunchProperties(
      request.startupProps ? *request.startupProps : noStartupProps, request.staticUpdateUrl,
      request.dynamicUpdateUrl, versionPath, request.jreNameOrJava, request.absoluteExePath, java->lsoPath,
      request.launchPropertiesFolder.empty() ? versionPath : request.launchPropertiesFolder);
  if (!written) return written.status();

  logLaunchFileRest(launch, launchFilePath);
  logMessage("[Extractor] Appending %d command line args\n", static_cast<int>(request.userArgs.size()));
  // A long classpath or many arguments are passed whole: the kernel's own
  // limits then show as a Launch Error.
  const std::vector<std::string> args = launchArguments(launch, request, launchClass, java->exe, *written);

  logMessage("[Extractor] Executable: %s\n", java->exe.c_str());
  for (std::size_t i = 0; i < args.size(); ++i) {
    logMessage("[Extractor] Argument %d: %s\n", static_cast<int>(i), args[i].c_str());
  }
  logMessage("[Extractor] This is a newer extractor... launchclass is %d\n", launchClass);
  // Java cannot start in a working folder that no longer exists.
  ensureWorkingFolder(versionPath, "java starts in");

  if (launchClass == kLaunchClassApp) return startApp(args, java->jreFolderPath);
  return runCompatibilityClass(args);
}

Outcome launchApp(const LaunchRequest& request) { return launchFromLaunchFile(request, kLaunchClassApp).status(); }

Outcome prepareLaunch(const LaunchRequest& request) {
  std::string versionPath;
  setPath(versionPath, request.master, request.versionFolderName);
  std::string launchFilePath;
  const Result<LaunchFileContents> launch = loadLaunchFile(versionPath, launchFilePath);
  if (!launch) return launch.status();
  const std::optional<std::string> jreFolder = pickAndAllocLatestFromMaster(request.master, request.jreNameOrJava);
  if (!jreFolder) {
    logError("No private JRE available!\n");
    return Outcome(ErrorKind::kNotFound, "no private JRE " + request.jreNameOrJava);
  }
  std::string jreFolderPath;
  setPath(jreFolderPath, request.master, *jreFolder);
  // A copy that failed has said so; the launch tries again.
  const Result<std::string> exe = appExecutable(jreFolderPath, launch->appName);
  if (!exe) return exe.status();
  if (access(exe->c_str(), X_OK) == 0) logMessage("[Extractor] Prepared %s for later launches\n", exe->c_str());
  return Outcome();
}

Result<bool> checkAppJreCompatibility(const LaunchRequest& request) {
  const Result<LaunchAnswer> answer = launchFromLaunchFile(request, kLaunchClassCompatibility);
  if (!answer) return answer.status();
  return answer->exitStatus == kCompatibleAnswer;
}

}  // namespace pellomar
