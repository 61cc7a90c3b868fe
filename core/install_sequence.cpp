// From classification to hand-over: run what is installed, or extract the
// embedded components through temporary folders first.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "core/exit.h"
#include "core/install_lock.h"
#include "core/jre_provisioning.h"
#include "core/wrapper_header.h"
#include "data/archive_reader.h"
#include "data/field_reader.h"
#include "launch/jre_probe.h"
#include "launch/launch_file.h"
#include "util/spawner.h"
#include "splash/splash.h"
#include "util/file_ops.h"
#include "util/log.h"
#include "util/paths.h"
#include "util/scoped.h"
#include "util/version_folders.h"

namespace pellomar {
namespace {

struct Installed {
  std::optional<std::string> gu;
  std::optional<std::string> jre;
};

enum class Path { kRunInstalled, kExtract };

bool isOffline(const RunState& s) { return !s.fields.appVersion.empty(); }
bool embedsGu(const RunState& s) { return !s.fields.guVersion.empty(); }

// Steps 3 to 5 of the classification; logs the reason for an extraction in
// `reason`.
Path classify(const RunState& s, Installed& found, const char*& reason) {
  logMessage("[Extractor] Checking for a latest valid GU\n");
  found.gu = pickAndAllocLatestFromMaster(s.master, kGuComponentName);
  found.jre = pickAndAllocLatestFromMaster(s.master, s.jreName);
  if (!found.gu || !found.jre) {
    reason = "[Extractor] No latest GU or JRE version exists, will check tail for online/offline info\n";
    return Path::kExtract;
  }
  logMessage("[Extractor] Latest GU version exists: %s\n", found.gu->c_str());
  logMessage("[Extractor] Existing JRE exists: %s\n", found.jre->c_str());
  if (embedsGu(s) && fieldToInt(s.fields.guVersion) > pickVersionFromAppFolderName(*found.gu)) {
    reason = "[Extractor] Our GU version is newer than existing latest version so will extract and run\n";
    return Path::kExtract;
  }
  logMessage("[Extractor] Latest GUversion is newer or same as our version so will just run\n");
  if (isOffline(s) && embedsGu(s)) {
    std::optional<std::string> app = pickAndAllocLatestFromMaster(s.master, s.fields.appName);
    if (!app) {
      reason = "[Extractor] No app version found and we are offline so will extract\n";
      return Path::kExtract;
    }
    if (fieldToInt(s.fields.appVersion) > pickVersionFromAppFolderName(*app)) {
      reason = "[Extractor] Our App version is newer than existing latest version so will extract and run\n";
      return Path::kExtract;
    }
    logMessage("[Extractor] Latest App version is newer or same as our version so will just run\n");
  }
  return Path::kRunInstalled;
}

LaunchRequest launchRequest(const RunState& s, const std::string& guFolderName) {
  LaunchRequest request;
  request.master = s.master;
  request.startupProps = &s.startupProps;
  request.userArgs = s.userArgs;
  request.versionFolderName = guFolderName;
  request.staticUpdateUrl = s.fields.updateUrl;
  request.dynamicUpdateUrl = s.dynamicUpdateUrl;
  request.jreNameOrJava = s.jreName;
  request.absoluteExePath = s.absoluteExePath;
  return request;
}

[[noreturn]] void launchAndExit(RunState& s, const std::string& guFolderName) {
  if (s.prepareOnly) exitRun(0);
  launchApp(launchRequest(s, guFolderName));
  exitRun(0);
}

// Moves a completed temporary folder to its version folder (see
// installVersionFolder).
void installFolder(const std::string& temp, const std::string& final) { installVersionFolder(temp, final); }

// One entry of the tail, which must be there: a tail that ends early is a
// truncated wrapper, and what was extracted so far must not be installed.
void readEntry(RunState& s, const std::string& lzma, const char* unpacker, const std::string& target) {
  // A refused or broken entry ends the run inside the reader, removing the
  // temporary folder it was writing into.
  if (extractArchiveFileIgnoreSignature(lzma.c_str(), unpacker, target, *s.tail, s.publicKey.get()) != 0) {
    logMessage("[Extractor] *************************** The wrapper's tail ends before all of its entries were "
               "read: the wrapper is truncated or damaged\n");
    abandonExtraction(1);
  }
}

void writeSplashOverride(const RunState& s, const std::string& guTemp) {
  if (s.fields.canOverrideSplash != "1") return;
  logMessage("[Extractor] Authorised to override the splash image.\n");
  if (!s.splashImage || s.splashImage->empty()) return;
  std::string path;
  setPath(path, guTemp, "nativesplash.png");
  logMessage("[Extractor] Overwriting splash image at %s\n", path.c_str());
  UniqueFile out = openFile(path.c_str(), "wb");
  if (!out) return;
  bool written = std::fwrite(s.splashImage->data(), 1, s.splashImage->size(), out.get()) == s.splashImage->size();
  if (!closeFile(std::move(out)) || !written) {
    logMessage("[Extractor] *************************** Could not write the splash image %s\n", path.c_str());
    std::remove(path.c_str());
    return;
  }
  chmod777(path);
}

}  // namespace

void runInstallSequence(RunState& s) {
  if (!embedsGu(s)) {
    logMessage("[Extractor] No VorerizUdizovo embedded, we are just a launcher\n");
  } else {
    logMessage("[Extractor] VorerizUdizovo version is %s\n", s.fields.guVersion.c_str());
  }
  if (!isOffline(s)) {
    logMessage("[Extractor] ONLINE wrapper: No App embedded, GU will download and run\n");
  } else {
    logMessage("[Extractor] OFFLINE wrapper: App version is %s\n", s.fields.appVersion.c_str());
  }

  Installed found;
  const char* reason = "";
  Path path = classify(s, found, reason);

  // Extraction is serialised per master folder; a run that had to wait finds
  // what the other one installed.
  std::unique_ptr<InstallLock> lock;
  if (path == Path::kExtract && embedsGu(s)) {
    makeDir(s.master);
    bool waited = false;
    lock = InstallLock::acquire(s.master, waited);
    if (waited) {
      logMessage("[Extractor] Checking again what is installed\n");
      path = classify(s, found, reason);
    }
  }

  if (path == Path::kRunInstalled) {
    lock.reset();
    logMessage("[Extractor] Running without extraction now\n");
    s.tail.reset();
    launchAndExit(s, *found.gu);
  }

  logMessage("%s", reason);
  logMessage(found.jre ? "[Extractor] Note: Latest JRE version does exist\n"
                       : "[Extractor] Note: No latest JRE version exists\n");
  logMessage(found.gu ? "[Extractor] Note: Latest GU version does exist\n"
                      : "[Extractor] Note: No latest GU version exists\n");
  if (!embedsGu(s)) {
    logMessage("[Extractor] Unable to run (we are just a launcher)\n");
    exitRun(1);
  }

  makeDir(s.master);
  if (lock) removeStaleTempFolders(s.master);
  const std::string guFolder = makeAppFolder(s.master, kGuComponentName, s.fields.guVersion);
  const std::string appFolder = makeAppFolder(s.master, s.fields.appName, s.fields.appVersion);
  // The temporary folder is created exclusively, so the name logged is the
  // one actually used.
  std::string guTemp;
  bool guTempCreated = createAppTempFolder(s.master, guTemp).has_value();
  logMessage("[Extractor] GU folder is %s\n", guFolder.c_str());
  logMessage("[Extractor] GU temp is %s\n", guTemp.c_str());
  if (!guTempCreated) {
    logMessage("[Extractor] Unable to create GU Temp folder - assuming elevation required\n");
    logMessage("[Extractor] Performing elevated setup and launch");
    doElevatedSetupAndLaunch(s.fields.appName, s.argCount, s.args, s.silent);
  }

  {
    ExtractionScope scope(guTemp);
    std::string lzma;
    setPath(lzma, guTemp, "lzma32");
    logMessage("[Extractor] LZMA path is %s\n", lzma.c_str());
    readEntry(s, lzma, nullptr, guTemp);
    logMessage("[Extractor] Ensuring LZMA is executable.\n");
    if (::chmod(lzma.c_str(), 0777 & installMode()) != 0) {
      logMessage("[Extractor] ***************************** Error setting LZMA executable!\n");
    }
    readEntry(s, lzma, nullptr, guTemp);
    writeSplashOverride(s, guTemp);
    for (int read = 3; read <= 5; ++read) readEntry(s, lzma, nullptr, guTemp);
  }
  logMessage("[Extractor] Extracted GU and GU Version\n");
  logMessage("[Extractor] Renaming GU folder to %s\n", guFolder.c_str());
  installFolder(guTemp, guFolder);
  chmod777(guFolder);

  logMessage("[Extractor] Recreating GU location\n");
  std::string lzma, cacerts, splash;
  setPath(lzma, guFolder, "lzma32");
  setPath(cacerts, guFolder, "cacerts");
  setPath(splash, guFolder, "nativesplash.png");
  logMessage("[Extractor] LZMA path is %s\n", lzma.c_str());
  logMessage("[Extractor] CACerts override path is %s\n", cacerts.c_str());
  logMessage("[Extractor] Native Splash PNG path is %s\n", splash.c_str());
  logMessage("[Extractor] Configuring splash\n");
  configureSplash(splash.c_str());
  logMessage("[Extractor] Showing splash\n");
  if (!s.silent && !s.prepareOnly) (void)showSplash();
  setProgress(-1);

  logMessage("[Extractor] Setting up a JRE\n");
  const std::string jreFolder = provisionJre(s, guFolder);
  std::string unpacker;
  setPath(unpacker, jreFolder, "bin", "unpack200");

  if (isOffline(s)) {
    std::string appTemp;
    bool appTempCreated = createAppTempFolder(s.master, appTemp).has_value();
    logMessage("[Extractor] Offline installer - app to extract.");
    logMessage("[Extractor] APP folder is %s\n", appFolder.c_str());
    logMessage("[Extractor] APP temp is %s\n", appTemp.c_str());
    if (!appTempCreated) {
      logError("Unable to create App Temp folder\n");
      exitRun(1);
    }
    logMessage("[Extractor] Extracting App...\n");
    {
      ExtractionScope scope(appTemp);
      readEntry(s, lzma, unpacker.c_str(), appTemp);
      readEntry(s, lzma, unpacker.c_str(), appTemp);
    }
    installFolder(appTemp, appFolder);
    logMessage("[Extractor] Renaming App folder to %s\n", appFolder.c_str());
  } else {
    logMessage("[Extractor] Online installer - no app to extract\n");
  }

  std::optional<std::string> newestGu = pickAndAllocLatestFromMaster(s.master, kGuComponentName);
  if (!newestGu) {
    logError("No latest App version even after download!\n");
    exitRun(1);
  }
  lock.reset();
  cleanup();
  logMessage("[Extractor] Will now run latest GU %s\n", newestGu->c_str());
  s.tail.reset();
  launchAndExit(s, *newestGu);
}

}  // namespace pellomar
