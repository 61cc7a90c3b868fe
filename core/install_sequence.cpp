// From classification to hand-over: run what is installed, or extract the
// embedded components through temporary folders first. The run reads as its
// steps: classify, install the updater, provision the JRE, install the
// application, hand over.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "core/classification.h"
#include "core/elevation.h"
#include "core/run_end.h"
#include "core/install_lock.h"
#include "core/jre_provisioning.h"
#include "core/wrapper_header.h"
#include "data/archive_reader.h"
#include "data/archive_tools.h"
#include "data/field_reader.h"
#include "launch/jre_probe.h"
#include "launch/launch_file.h"
#include "splash/splash.h"
#include "util/file_ops.h"
#include "util/log.h"
#include "util/paths.h"
#include "util/scoped.h"
#include "util/trust.h"
#include "util/version_folders.h"

namespace pellomar {
namespace {

bool isOffline(const RunState& s) { return !s.fields.appVersion.empty(); }
bool embedsGu(const RunState& s) { return !s.fields.guVersion.empty(); }

// The newest installed folders, as the classification looks at them.
struct Installed {
  std::optional<std::string> gu;
  std::optional<std::string> jre;
  std::optional<std::string> app;
};

CarriedVersions carriedVersions(const RunState& s) {
  CarriedVersions carried;
  if (embedsGu(s)) carried.gu = fieldToInt(s.fields.guVersion);
  if (isOffline(s)) carried.app = fieldToInt(s.fields.appVersion);
  return carried;
}

// The record that says why a run extracts.
const char* extractionReason(InstallDecision decision) {
  switch (decision) {
    case InstallDecision::kNothingInstalled:
      return "[Extractor] No latest GU or JRE version exists, will check tail for online/offline info\n";
    case InstallDecision::kNewerGu:
      return "[Extractor] Our GU version is newer than existing latest version so will extract and run\n";
    case InstallDecision::kNoApp:
      return "[Extractor] No app version found and we are offline so will extract\n";
    case InstallDecision::kNewerApp:
      return "[Extractor] Our App version is newer than existing latest version so will extract and run\n";
    case InstallDecision::kRunInstalled:
      break;
  }
  return "";
}

// Looks at what is installed and classifies the run; `found` receives the
// newest installed folders.
InstallDecision classifyRun(const RunState& s, Installed& found) {
  logMessage("[Extractor] Checking for a latest valid GU\n");
  found = Installed();
  found.gu = pickAndAllocLatestFromMaster(s.master, kGuComponentName);
  found.jre = pickAndAllocLatestFromMaster(s.master, s.jreName);
  const CarriedVersions carried = carriedVersions(s);
  InstalledVersions installed;
  if (found.gu) installed.gu = pickVersionFromAppFolderName(*found.gu);
  installed.jre = found.jre.has_value();
  if (found.gu && found.jre) {
    logMessage("[Extractor] Latest GU version exists: %s\n", found.gu->c_str());
    logMessage("[Extractor] Existing JRE exists: %s\n", found.jre->c_str());
    if (classifyInstall(carried, installed) == InstallDecision::kNewerGu) return InstallDecision::kNewerGu;
    logMessage("[Extractor] Latest GUversion is newer or same as our version so will just run\n");
    if (checksInstalledApp(carried)) {
      found.app = pickAndAllocLatestFromMaster(s.master, s.fields.appName);
      if (found.app) installed.app = pickVersionFromAppFolderName(*found.app);
    }
  }

  const InstallDecision decision = classifyInstall(carried, installed);
  if (found.app && decision == InstallDecision::kRunInstalled) {
    logMessage("[Extractor] Latest App version is newer or same as our version so will just run\n");
  }
  return decision;
}

// Hands over to the newest updater and ends the run: 0 once java is started
// (or at the end of a prepare-only run); 1, or 99 when no launch-properties
// file could be written, when the hand-over fails.
[[noreturn]] void handOver(RunState& s, const std::string& guFolderName) {
  s.tail.reset();
  if (s.prepareOnly) {
    // An elevated setup is a prepare-only run as root: the user's run after
    // it cannot make the application's java under an install for all users.
    // What it refuses (logged) is refused again by the launch that follows,
    // whose status then says so: the install itself is done.
    static_cast<void>(prepareLaunch(launchRequestFor(s, guFolderName, s.jreName)).ok());
    exitRun(0);
  }
  const Outcome launched = launchApp(launchRequestFor(s, guFolderName, s.jreName));
  if (!launched) {
    logMessage("[Extractor] The hand-over to java failed: %s\n", launched.describe().c_str());
    exitRun(launched.kind() == ErrorKind::kIo ? 99 : 1);
  }
  exitRun(0);
}

// Moves a completed temporary folder to its version folder; a failure ends the
// run (nothing of the copy stays under the version folder's name).
void installFolder(const std::string& temp, const std::string& final) {
  if (Outcome installed = installVersionFolder(temp, final); !installed) {
    logMessage("[Extractor] *************************** Could not install %s: %s\n", final.c_str(),
               installed.describe().c_str());
    exitRun(1);
  }
}

// One entry of the tail, which must be there: a tail that ends early is a
// truncated wrapper, and what was extracted so far must not be installed. A
// refused or broken entry ends the run, removing the temporary folder of the
// current extraction. An archive in it must be signed as `component`, the
// component whose version folder the entry is extracted for.
void readEntry(RunState& s, const std::string& lzma, const char* unpacker, const std::string& target,
               const ArchiveTrust& component) {
  const Result<EntryStep> step =
      extractArchiveFileIgnoreSignature(helperProgramTools(lzma.c_str(), unpacker), target, *s.tail, component,
                                        s.limits.unpack);
  if (!step) abandonExtraction(exitStatusFor(step.status()));
  if (*step != EntryStep::kProcessed) {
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
  setPath(path, guTemp, kSplashEntry);
  logMessage("[Extractor] Overwriting splash image at %s\n", path.c_str());
  // The picture is only read: 0644 through its descriptor whatever the
  // umask, and a link of that name is not written through.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  UniqueFile out;
  if (fd.valid() && ::fchmod(fd.get(), kDataFileMode) == 0) out.reset(::fdopen(fd.get(), "wb"));
  if (!out) {
    logMessage("[Extractor] *************************** Could not write the splash image %s: %s\n", path.c_str(),
               std::strerror(errno));
    return;
  }
  fd.release();
  bool written = std::fwrite(s.splashImage->data(), 1, s.splashImage->size(), out.get()) == s.splashImage->size();
  if (!closeFile(std::move(out)) || !written) {
    logMessage("[Extractor] *************************** Could not write the splash image %s\n", path.c_str());
    std::remove(path.c_str());
  }
}

// Reads 1 to 5 of the tail into a fresh temporary folder and installs it as
// the updater's version folder; returns that folder. Nothing when no
// temporary folder can be made in the master folder: the elevation request
// follows.
std::optional<std::string> installUpdater(RunState& s) {
  const std::string guFolder = makeAppFolder(s.master, kGuComponentName, s.fields.guVersion);
  // The temporary folder is created exclusively, so the name logged is the
  // one actually used.
  std::string guTemp;
  const Outcome guTempCreated = createAppTempFolder(s.master, guTemp);
  logMessage("[Extractor] GU folder is %s\n", guFolder.c_str());
  logMessage("[Extractor] GU temp is %s\n", guTemp.c_str());
  if (!guTempCreated) {
    // The folder and the system's reason: a missing or read-only home, a file
    // where a folder belongs, an install for all users run by a user.
    logMessage("[Extractor] Cannot install into %s: %s\n", s.master.c_str(), guTempCreated.detail().c_str());
    logMessage("[Extractor] Unable to create GU Temp folder - assuming elevation required\n");
    logMessage("[Extractor] Performing elevated setup and launch");
    return std::nullopt;
  }

  {
    ExtractionScope scope(guTemp);
    const ArchiveTrust gu = s.archiveTrust(kGuComponentName, s.fields.guVersion);
    std::string lzma;
    setPath(lzma, guTemp, kLzmaToolEntry);
    logMessage("[Extractor] LZMA path is %s\n", lzma.c_str());
    readEntry(s, lzma, nullptr, guTemp, gu);  // kLzmaToolRead
    logMessage("[Extractor] Ensuring LZMA is executable.\n");
    if (!setFileInstallMode(lzma, installMode())) {
      logMessage("[Extractor] ***************************** Error setting LZMA executable!\n");
    }
    readEntry(s, lzma, nullptr, guTemp, gu);  // kSplashRead
    writeSplashOverride(s, guTemp);
    for (int read = kFirstGuRead; read <= kLastGuRead; ++read) readEntry(s, lzma, nullptr, guTemp, gu);
  }
  logMessage("[Extractor] Extracted GU and GU Version\n");
  logMessage("[Extractor] Renaming GU folder to %s\n", guFolder.c_str());
  installFolder(guTemp, guFolder);
  // Its files carry their own modes; the folder's is the install's.
  static_cast<void>(chmod777(guFolder).ok());
  return guFolder;
}

// A user's run whose update needs rights it did not get is no dead end: the
// version installed already starts (an updater and a JRE, as a run of what is
// installed needs), with a record saying who must run this installer to
// update. With nothing usable installed the run ends with status 1, saying
// the same.
[[noreturn]] void startInstalledWithoutUpdate(RunState& s) {
  Installed found;
  static_cast<void>(classifyRun(s, found));
  if (!found.gu || !found.jre) {
    logMessage("[Extractor] *************************** Nothing usable is installed in %s: an administrator "
               "must run this installer to install it\n",
               s.master.c_str());
    exitRun(1);
  }
  logMessage("[Extractor] An administrator must run this installer to update %s; starting the version "
             "installed there\n",
             s.master.c_str());
  logMessage("[Extractor] Running without extraction now\n");
  handOver(s, *found.gu);
}

// The elevation request and what follows it: the elevated run installs, this
// run then classifies again and hands over to the installed updater as a run
// of what is installed does. A request that installs nothing starts what is
// installed already (startInstalledWithoutUpdate); a run that never asks
// (root's, or the elevated run itself, whose status is its answer) and an
// install that still leaves nothing to run end the run with status 1.
[[noreturn]] void doElevatedSetupAndLaunch(RunState& s) {
  // Nothing of the splash is up at this point (it is shown once the updater
  // is installed), so the agent's dialog is never behind it.
  // Administrator rights help only where root installs: an install into a
  // home folder that cannot be written is this user's to mend.
  if (s.fields.installType != "perm_all") {
    logMessage("\n[Extractor] *************************** %s is in this user's own folders, which this run "
               "cannot write; nothing is installed\n",
               s.master.c_str());
    exitRun(1);
  }
  if (const Outcome elevated = runElevatedSetup(s); !elevated) {
    if (elevated.kind() == ErrorKind::kUnsupported) exitRun(1);
    startInstalledWithoutUpdate(s);
  }
  Installed found;
  if (classifyRun(s, found) != InstallDecision::kRunInstalled || !found.gu) {
    logMessage("[Extractor] *************************** Nothing usable is installed in %s after the elevated "
               "setup\n",
               s.master.c_str());
    exitRun(1);
  }
  logMessage("[Extractor] Running without extraction now\n");
  handOver(s, *found.gu);
}

// Configures the splash with the updater's picture and shows it with an
// indefinite bar, unless the run is silent.
void showUpdaterSplash(const RunState& s, const std::string& guFolder) {
  logMessage("[Extractor] Recreating GU location\n");
  std::string lzma, cacerts, picture;
  setPath(lzma, guFolder, kLzmaToolEntry);
  setPath(cacerts, guFolder, "cacerts");
  setPath(picture, guFolder, kSplashEntry);
  logMessage("[Extractor] LZMA path is %s\n", lzma.c_str());
  logMessage("[Extractor] CACerts override path is %s\n", cacerts.c_str());
  logMessage("[Extractor] Native Splash PNG path is %s\n", picture.c_str());
  logMessage("[Extractor] Configuring splash\n");
  splash::configureSplash(picture.c_str());
  logMessage("[Extractor] Showing splash\n");
  if (!s.silent && !s.prepareOnly) static_cast<void>(splash::showSplash());
  splash::setProgress(-1);
}

// Reads 7 and 8 of the tail into a fresh temporary folder and installs it as
// the application's version folder (offline wrappers only).
void installApplication(RunState& s, const std::string& guFolder, const std::string& jreFolder) {
  if (!isOffline(s)) {
    logMessage("[Extractor] Online installer - no app to extract\n");
    return;
  }
  const std::string appFolder = makeAppFolder(s.master, s.fields.appName, s.fields.appVersion);
  std::string lzma, unpacker;
  setPath(lzma, guFolder, kLzmaToolEntry);
  setPath(unpacker, jreFolder, "bin", "unpack200");
  // The helpers run on the application's archive only when nobody else could
  // have replaced them; an unpack200 that could have been is as good as none.
  if (!isTrustedBelow(guFolder, kLzmaToolEntry)) {
    logError("The LZMA tool %s cannot be used\n", lzma.c_str());
    exitRun(1);
  }
  const bool unpackerUsable = isTrustedBelow(jreFolder, "bin/unpack200");
  std::string appTemp;
  const bool appTempCreated = createAppTempFolder(s.master, appTemp).ok();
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
    const ArchiveTrust app = s.archiveTrust(s.fields.appName, s.fields.appVersion);
    for (int read = kFirstAppRead; read <= kLastAppRead; ++read) {
      readEntry(s, lzma, unpackerUsable ? unpacker.c_str() : nullptr, appTemp, app);
    }
  }
  installFolder(appTemp, appFolder);
  logMessage("[Extractor] Renaming App folder to %s\n", appFolder.c_str());
}

void logWrapperKind(const RunState& s) {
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
}

}  // namespace

LaunchRequest launchRequestFor(const RunState& s, const std::string& versionFolderName,
                               const std::string& jreNameOrJava) {
  LaunchRequest request;
  request.master = s.master;
  request.startupProps = &s.startupProps;
  request.userArgs = s.userArgs;
  request.versionFolderName = versionFolderName;
  // The chosen URL, ended with '/', is what the launch hands on; a static
  // field that defers to the dynamic parameter stays as it is.
  const bool deferred = s.fields.updateUrl == kDeferredUpdateUrl;
  request.staticUpdateUrl = deferred ? s.fields.updateUrl : s.chosenUpdateUrl;
  request.dynamicUpdateUrl = deferred && s.dynamicUpdateUrl ? std::optional<std::string>(s.chosenUpdateUrl)
                                                            : s.dynamicUpdateUrl;
  request.jreNameOrJava = jreNameOrJava;
  request.absoluteExePath = s.absoluteExePath;
  request.launchPropertiesFolder = s.launchPropertiesFolder;
  return request;
}

void runInstallSequence(RunState& s) {
  logWrapperKind(s);

  Installed found;
  InstallDecision decision = classifyRun(s, found);

  // Extraction is serialised per master folder; a run that had to wait finds
  // what the other one installed.
  std::unique_ptr<InstallLock> lock;
  if (decision != InstallDecision::kRunInstalled && embedsGu(s)) {
    if (Outcome made = makeDir(s.master); !made) logMessage("[Extractor] %s\n", made.detail().c_str());
    bool waited = false;
    lock = InstallLock::acquire(s.master, waited);
    if (waited) {
      logMessage("[Extractor] Checking again what is installed\n");
      decision = classifyRun(s, found);
    }
  }

  if (decision == InstallDecision::kRunInstalled) {
    lock.reset();
    logMessage("[Extractor] Running without extraction now\n");
    handOver(s, *found.gu);
  }

  logMessage("%s", extractionReason(decision));
  logMessage(found.jre ? "[Extractor] Note: Latest JRE version does exist\n"
                       : "[Extractor] Note: No latest JRE version exists\n");
  logMessage(found.gu ? "[Extractor] Note: Latest GU version does exist\n"
                      : "[Extractor] Note: No latest GU version exists\n");
  if (!embedsGu(s)) {
    logMessage("[Extractor] Unable to run (we are just a launcher)\n");
    exitRun(1);
  }

  if (Outcome made = makeDir(s.master); !made) logMessage("[Extractor] %s\n", made.detail().c_str());
  if (lock) removeStaleTempFolders(s.master);

  const std::optional<std::string> installedGu = installUpdater(s);
  if (!installedGu) {
    // The elevated run takes the lock itself.
    lock.reset();
    doElevatedSetupAndLaunch(s);
  }
  const std::string& guFolder = *installedGu;
  showUpdaterSplash(s, guFolder);
  logMessage("[Extractor] Setting up a JRE\n");
  const std::string jreFolder = provisionJre(s, guFolder);
  installApplication(s, guFolder, jreFolder);

  std::optional<std::string> newestGu = pickAndAllocLatestFromMaster(s.master, kGuComponentName);
  if (!newestGu) {
    logError("No latest App version even after download!\n");
    exitRun(1);
  }
  lock.reset();
  splash::cleanup();
  logMessage("[Extractor] Will now run latest GU %s\n", newestGu->c_str());
  handOver(s, *newestGu);
}

}  // namespace pellomar
