// From classification to the hand-over's folder. The run reads as its steps:
// classify, install the updater, provision the JRE, install the application.
#include "core/install_sequence.h"

#include <memory>
#include <optional>

#include "core/classification.h"
#include "core/component_install.h"
#include "core/elevation.h"
#include "core/install_lock.h"
#include "core/jre_provisioning.h"
#include "data/field_reader.h"
#include "splash/splash.h"
#include "util/file_ops.h"
#include "util/log.h"
#include "util/paths.h"
#include "util/version_folders.h"

namespace pellomar {
namespace {

bool isOffline(const RunSettings& s) { return !s.fields().appVersion.empty(); }
bool embedsGu(const RunSettings& s) { return !s.fields().guVersion.empty(); }

// The newest installed folders, as the classification looks at them.
struct Installed {
  std::optional<std::string> gu;
  std::optional<std::string> jre;
  std::optional<std::string> app;
};

CarriedVersions carriedVersions(const RunSettings& s) {
  CarriedVersions carried;
  if (embedsGu(s)) carried.gu = fieldToInt(s.fields().guVersion);
  if (isOffline(s)) carried.app = fieldToInt(s.fields().appVersion);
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
InstallDecision classifyRun(const RunSettings& s, Installed& found) {
  logMessage("[Extractor] Checking for a latest valid GU\n");
  found = Installed();
  found.gu = pickAndAllocLatestFromMaster(s.master(), kGuComponentName);
  found.jre = pickAndAllocLatestFromMaster(s.master(), s.jreName());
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
      found.app = pickAndAllocLatestFromMaster(s.master(), s.fields().appName);
      if (found.app) installed.app = pickVersionFromAppFolderName(*found.app);
    }
  }

  const InstallDecision decision = classifyInstall(carried, installed);
  if (found.app && decision == InstallDecision::kRunInstalled) {
    logMessage("[Extractor] Latest App version is newer or same as our version so will just run\n");
  }
  return decision;
}

// A user's run whose update needs rights it did not get is no dead end: the
// version installed already starts (an updater and a JRE, as a run of what is
// installed needs), with a record saying who must run this installer to
// update; returns the updater to hand over to. With nothing usable installed
// the run ends, saying the same.
Result<std::string> startInstalledWithoutUpdate(const RunSettings& s) {
  Installed found;
  static_cast<void>(classifyRun(s, found));
  if (!found.gu || !found.jre) {
    logMessage("[Extractor] *************************** Nothing usable is installed in %s: an administrator "
               "must run this installer to install it\n",
               s.master().c_str());
    return Outcome(ErrorKind::kNotFound, "nothing usable is installed in " + s.master());
  }
  logMessage("[Extractor] An administrator must run this installer to update %s; starting the version "
             "installed there\n",
             s.master().c_str());
  logMessage("[Extractor] Running without extraction now\n");
  return *found.gu;
}

// The elevation request and what follows it: the elevated run installs, this
// run then classifies again and hands over to the installed updater as a run
// of what is installed does. A request that installs nothing starts what is
// installed already (startInstalledWithoutUpdate); a run that never asks
// (root's, or the elevated run itself, whose status is its answer) and an
// install that still leaves nothing to run end the run. Returns the updater
// to hand over to.
Result<std::string> doElevatedSetup(const RunSettings& s) {
  // Nothing of the splash is up at this point (it is shown once the updater
  // is installed), so the agent's dialog is never behind it.
  // Administrator rights help only where root installs: an install into a
  // home folder that cannot be written is this user's to mend.
  if (s.fields().installType != "perm_all") {
    logMessage("\n[Extractor] *************************** %s is in this user's own folders, which this run "
               "cannot write; nothing is installed\n",
               s.master().c_str());
    return Outcome(ErrorKind::kIo, s.master() + " cannot be written");
  }
  if (const Outcome elevated = runElevatedSetup(s.master(), s.invocation); !elevated) {
    if (elevated.kind() == ErrorKind::kUnsupported) return elevated;
    return startInstalledWithoutUpdate(s);
  }
  Installed found;
  if (classifyRun(s, found) != InstallDecision::kRunInstalled || !found.gu) {
    logMessage("[Extractor] *************************** Nothing usable is installed in %s after the elevated "
               "setup\n",
               s.master().c_str());
    return Outcome(ErrorKind::kNotFound, "nothing usable is installed in " + s.master());
  }
  logMessage("[Extractor] Running without extraction now\n");
  return *found.gu;
}

// Configures the splash with the updater's picture and shows it with an
// indefinite bar, unless the run is silent.
void showUpdaterSplash(const RunSettings& s, const std::string& guFolder) {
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
  if (s.showsUi()) static_cast<void>(splash::showSplash());
  splash::setProgress(-1);
}

void logWrapperKind(const RunSettings& s) {
  if (!embedsGu(s)) {
    logMessage("[Extractor] No VorerizUdizovo embedded, we are just a launcher\n");
  } else {
    logMessage("[Extractor] VorerizUdizovo version is %s\n", s.fields().guVersion.c_str());
  }
  if (!isOffline(s)) {
    logMessage("[Extractor] ONLINE wrapper: No App embedded, GU will download and run\n");
  } else {
    logMessage("[Extractor] OFFLINE wrapper: App version is %s\n", s.fields().appVersion.c_str());
  }
}

// Extraction is serialised per master folder: takes the install lock when
// the run is to extract (null otherwise, or when the lock file cannot be
// made). A run that had to wait classifies again, finding what the other one
// installed.
std::unique_ptr<InstallLock> lockForExtraction(const RunSettings& s, InstallDecision& decision, Installed& found) {
  if (decision == InstallDecision::kRunInstalled || !embedsGu(s)) return nullptr;
  if (Outcome made = makeDir(s.master()); !made) logMessage("[Extractor] %s\n", made.detail().c_str());
  bool waited = false;
  std::unique_ptr<InstallLock> lock = InstallLock::acquire(s.master(), waited);
  if (waited) {
    logMessage("[Extractor] Checking again what is installed\n");
    decision = classifyRun(s, found);
  }
  return lock;
}

// Installs the updater, the JRE and the application from the tail, holding
// `lock` until all are in place, and returns the newest updater. Without
// rights to write the master folder, the elevated setup installs instead.
Result<std::string> installCarried(const RunSettings& s, ByteStream& tail, std::unique_ptr<InstallLock> lock) {
  if (Outcome made = makeDir(s.master()); !made) logMessage("[Extractor] %s\n", made.detail().c_str());
  if (lock) removeStaleTempFolders(s.master());

  const Result<std::optional<std::string>> installedGu = installUpdater(s, tail);
  if (!installedGu) return installedGu.status();
  if (!*installedGu) {
    // The elevated run takes the lock itself.
    lock.reset();
    return doElevatedSetup(s);
  }
  const std::string& guFolder = **installedGu;
  showUpdaterSplash(s, guFolder);
  logMessage("[Extractor] Setting up a JRE\n");
  const Result<std::string> jreFolder = provisionJre(s, tail, guFolder);
  if (!jreFolder) return jreFolder.status();
  if (Outcome installed = installApplication(s, tail, guFolder, *jreFolder); !installed) return installed;

  std::optional<std::string> newestGu = pickAndAllocLatestFromMaster(s.master(), kGuComponentName);
  if (!newestGu) {
    logError("No latest App version even after download!\n");
    return Outcome(ErrorKind::kNotFound, "no updater in " + s.master());
  }
  lock.reset();
  splash::cleanup();
  logMessage("[Extractor] Will now run latest GU %s\n", newestGu->c_str());
  return *newestGu;
}

}  // namespace

Result<std::string> runInstallSequence(const RunSettings& s, ByteStream& tail) {
  logWrapperKind(s);
  Installed found;
  InstallDecision decision = classifyRun(s, found);
  std::unique_ptr<InstallLock> lock = lockForExtraction(s, decision, found);
  if (decision == InstallDecision::kRunInstalled) {
    lock.reset();
    logMessage("[Extractor] Running without extraction now\n");
    return *found.gu;
  }

  logMessage("%s", extractionReason(decision));
  logMessage(found.jre ? "[Extractor] Note: Latest JRE version does exist\n"
                       : "[Extractor] Note: No latest JRE version exists\n");
  logMessage(found.gu ? "[Extractor] Note: Latest GU version does exist\n"
                      : "[Extractor] Note: No latest GU version exists\n");
  if (!embedsGu(s)) {
    logMessage("[Extractor] Unable to run (we are just a launcher)\n");
    return Outcome(ErrorKind::kNotFound, "a launcher with nothing installed to run");
  }
  return installCarried(s, tail, std::move(lock));
}

}  // namespace pellomar
