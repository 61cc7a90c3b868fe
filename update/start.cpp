#include "update/start.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include "core/elevation.h"
#include "data/byte_stream.h"
#include "data/wrapper_layout.h"
#include "download/download.h"
#include "launch/launch_file.h"
#include "splash/splash.h"
#include "update/elevated_update.h"
#include "update/launch_settings.h"
#include "update/update_steps.h"
#include "util/log.h"
#include "util/paths.h"
#include "util/spawner.h"
#include "util/trust.h"
#include "util/version_folders.h"

namespace pellomar {
namespace {

constexpr const char* kLaunchFileName = "PellomarLaunch";

Result<StartAnswer> answerFor(const std::string& master, const std::string& folderName, long version) {
  StartAnswer answer;
  setPath(answer.folder, master, folderName);
  answer.version = std::to_string(version);
  answer.master = master;
  std::string launchFile;
  setPath(launchFile, answer.folder, kLaunchFileName);
  if (!isTrustedBelow(answer.folder, kLaunchFileName)) {
    return updaterRefusal(ErrorKind::kNotFound, "The application's launch file " + launchFile + " cannot be used");
  }
  std::unique_ptr<ByteStream> stream = ByteStream::open(launchFile);
  if (!stream) return updaterRefusal(ErrorKind::kNotFound, "Could not open the application's launch file " + launchFile);
  const LaunchFileContents launch = readLaunchFile(*stream);
  if (launch.mainClass.empty()) {
    return updaterRefusal(ErrorKind::kCorrupt, "The application's launch file " + launchFile + " names no main class");
  }
  answer.mainClass = launch.mainClass;
  for (const std::string& entry : launch.classpath) {
    std::string path;
    setPath(path, answer.folder, entry);
    answer.classpath.push_back(path);
  }
  answer.args = launch.extraArgs;
  logMessage("%sStarting version %ld from %s\n", kUpdaterTag, version, answer.folder.c_str());
  return answer;
}

Outcome noApplication(const std::string& master, const std::string& appName) {
  return updaterRefusal(ErrorKind::kNotFound, "No version of " + appName + " is installed in " + master +
                                          " and none could be installed");
}

// Whether `state` records `version` of `app` as good: a good start of it
// has nothing left to record.
bool isGood(const UpdateState& state, const std::string& app, long version) {
  const VersionRecord* record = state.find(app, version);
  return record != nullptr && record->status == VersionStatus::kGood;
}

// The rollback rule's record, on the console and in the log.
void sayRolledBack(const std::string& app, const AppChoice& choice) {
  if (!choice.givenUp || !choice.start) return;
  logMessage("%sVersion %ld of %s failed to start twice; starting version %ld instead\n", kUpdaterTag, *choice.givenUp,
             app.c_str(), *choice.start);
}

UpdateTarget targetOf(const LaunchSettings& s) {
  return UpdateTarget{s.master, s.updateUrl, s.appName, s.jreName, s.guFolder, s.showUi};
}

// The start of an install this user owns.
Result<StartAnswer> startOwnInstall(const LaunchSettings& s) {
  startLogging(s.master);
  const UpdateTarget t = targetOf(s);
  // The JRE that runs is the newest of its name when the start began: the
  // one the extractor started.
  const std::optional<long> runningJre = newestOf(installedVersions(s.master, s.jreName));
  const long runningGu = pickVersionFromAppFolderName(lastPathComponent(s.guFolder));
  Result<UpdateState> read = readUpdateState(s.master);
  if (!read) return read.status();
  UpdateState seen = std::move(*read);

  // Rollback first: a version that failed twice is given up before anything
  // else, so that the manifest never offers it again.
  static_cast<void>(chooseAppVersion(versionsOf(installedVersions(s.master, s.appName)), s.appName, seen));

  LazyLock lock(s.master);
  Result<std::optional<Verified>> verified = checkManifest(t, s.keyHex, s.master, seen, true);
  if (!verified) {
    logMessage("%sNothing of %s is installed and the update server %s gave nothing to install: %s\n", kUpdaterTag,
               s.appName.c_str(), s.updateUrl.c_str(), verified.status().describe().c_str());
    return noApplication(s.master, s.appName);
  }
  std::vector<long> installedApp;
  if (*verified) {
    installedApp = installNewer(t, (*verified)->manifest, (*verified)->key.get(), seen, lock, (*verified)->downloads);
  }

  UpdateState state = settle(s.master, seen, *verified, installedApp, s.appName, lock);
  const std::map<long, std::string> installed = installedVersions(s.master, s.appName);
  const AppChoice choice = chooseAppVersion(versionsOf(installed), s.appName, state);
  sayRolledBack(s.appName, choice);
  if (!choice.start) {
    static_cast<void>(writeUpdateState(s.master, state).ok());
    return noApplication(s.master, s.appName);
  }
  countStart(state, s.appName, *choice.start);
  keepTwo(t, choice.start, runningGu, runningJre, state, lock);
  forgetRemoved(state, s.master, s.appName);
  // A state that cannot be written (logged) must not keep the application
  // from starting; its next start counts again. One that the file holds
  // already is not written again.
  const bool kept = updateStateHolds(s.master, state) || writeUpdateState(s.master, state).ok();
  Result<StartAnswer> answer = answerFor(s.master, installed.at(*choice.start), *choice.start);
  if (answer && kept) answer->alreadyGood = isGood(state, s.appName, *choice.start);
  return answer;
}

// Runs `<own file> elevated-update <master>` through pkexec and waits for it.
Outcome requestElevatedUpdate(const std::string& master) {
  const Result<std::string> ownFile = ownFilePath();
  if (!ownFile) {
    return updaterRefusal(ownFile.status().kind(), "Cannot ask for an update of " + master + ": " + ownFile.status().detail());
  }
  if (Outcome safe = checkOwnFileCannotBeReplaced(*ownFile); !safe) {
    return updaterRefusal(safe.kind(), "Not asking for administrator rights to run " + *ownFile + ": " + safe.detail());
  }
  struct stat st {};
  if (::stat(kPkexecPath, &st) != 0 || !S_ISREG(st.st_mode) ||
      faccessat(AT_FDCWD, kPkexecPath, X_OK, AT_EACCESS) != 0) {
    return updaterRefusal(ErrorKind::kNotFound, std::string(kPkexecPath) + " is not there or not executable");
  }
  logMessage("%sUpdating %s needs administrator rights; asking for them through %s\n", kUpdaterTag, master.c_str(),
             kPkexecPath);
  std::fflush(stdout);
  std::fflush(stderr);
  const Result<pid_t> child = spawnProcess({kPkexecPath, *ownFile, kElevatedUpdateCommand, master});
  if (!child) return updaterRefusal(child.status().kind(), "pkexec could not be started: " + child.status().detail());
  const Result<int> status = waitForExit(*child);
  if (!status) return updaterRefusal(status.status().kind(), status.status().detail());
  if (*status != 0) {
    return updaterRefusal(ErrorKind::kToolFailed,
                  "The elevated update of " + master + " installed nothing: " + elevationFailureReason(*status));
  }
  logMessage("%sThe elevated update of %s is done\n", kUpdaterTag, master.c_str());
  return Outcome();
}

// The install's state with this user's own start counts over it.
Result<UpdateState> sharedState(const std::string& master, const std::string& own) {
  Result<UpdateState> state = readUpdateState(master);
  if (!state) return state;
  const Result<UpdateState> starts = readUpdateState(own, kUserStartsName);
  if (!starts) return starts.status();
  for (const VersionRecord& record : starts->records) state->set(record);
  return state;
}

// The start of an install for all users that this user cannot write: the
// manifest is checked here, with the install's state read only; an update is
// the elevated run's, which checks everything again for itself; the start
// counts are this user's own.
Result<StartAnswer> startSharedInstall(const LaunchSettings& s) {
  const std::string own = userFolderFor(s.appName);
  if (own.empty()) return updaterRefusal(ErrorKind::kNotFound, "This user has no home folder for their own files");
  startLogging(own);
  logMessage("%sThis user cannot write %s; updates are installed there by an elevated run\n", kUpdaterTag,
             s.master.c_str());
  const UpdateTarget t = targetOf(s);
  Result<UpdateState> read = sharedState(s.master, own);
  if (!read) return read.status();
  UpdateState state = std::move(*read);
  sayRolledBack(s.appName, chooseAppVersion(versionsOf(installedVersions(s.master, s.appName)), s.appName, state));

  // What this check learns (serial, keys) is not kept: only the elevated run
  // writes the install's state, from what it verified itself.
  UpdateState probe = state;
  Result<std::optional<Verified>> verified = checkManifest(t, s.keyHex, own, probe, true);
  if (!verified) {
    logMessage("%sNothing of %s is installed and the update server %s gave nothing to install: %s\n", kUpdaterTag,
               s.appName.c_str(), s.updateUrl.c_str(), verified.status().describe().c_str());
    return noApplication(s.master, s.appName);
  }
  if (*verified && offersNewer(t, (*verified)->manifest, state)) {
    // A refusal or failure is logged; what is installed still starts.
    if (requestElevatedUpdate(s.master)) {
      Result<UpdateState> again = sharedState(s.master, own);
      if (!again) return again.status();
      // Versions this user gave up stay given up.
      for (const VersionRecord& record : state.records) {
        if (record.status == VersionStatus::kFailed) again->set(record);
      }
      state = std::move(*again);
    }
  }

  const std::map<long, std::string> installed = installedVersions(s.master, s.appName);
  const AppChoice choice = chooseAppVersion(versionsOf(installed), s.appName, state);
  sayRolledBack(s.appName, choice);
  if (!choice.start) return noApplication(s.master, s.appName);
  countStart(state, s.appName, *choice.start);
  UpdateState starts;
  for (const VersionRecord& record : state.records) {
    const bool kept = installed.count(record.version) != 0 || record.status == VersionStatus::kFailed;
    if (record.component == s.appName && kept) starts.set(record);
  }
  const bool kept = writeUpdateState(own, starts, kUserStartsName).ok();
  Result<StartAnswer> answer = answerFor(s.master, installed.at(*choice.start), *choice.start);
  if (answer && kept) answer->alreadyGood = isGood(starts, s.appName, *choice.start);
  return answer;
}

// Sets up the splash for the downloads of a start with a display: the
// updater's picture, and the bar following the bytes.
void setUpSplash(const LaunchSettings& s) {
  if (!s.showUi) return;
  splash::init();
  std::string picture;
  setPath(picture, s.guFolder, kSplashEntry);
  if (isTrustedBelow(s.guFolder, kSplashEntry)) splash::configureSplash(picture.c_str());
  setDownloadProgressListener(&splash::setProgress);
}

}  // namespace

Result<StartAnswer> startApplication(const std::string& path) {
  Result<LaunchSettings> settings = readLaunchSettings(path);
  if (!settings) return settings.status();
  // The manifest is fetched in a moment: the download library loads
  // meanwhile, while the state and the version folders are read.
  std::optional<DownloaderPreload> preload;
  if (!settings->updateUrl.empty() && !settings->keyHex.empty()) preload.emplace();
  setUpSplash(*settings);
  Result<StartAnswer> answer =
      canWriteInto(settings->master) ? startOwnInstall(*settings) : startSharedInstall(*settings);
  splash::cleanup();
  return answer;
}

Outcome recordGoodStart(const std::string& master, const std::string& versionText) {
  const Result<std::string> app = appNameOfMaster(master);
  if (!app) return app.status();
  if (checkVersionText(versionText) != VersionFault::kNone) {
    return updaterRefusal(ErrorKind::kCorrupt, "'" + versionText + "' is not a version");
  }
  if (Outcome trusted = checkTrusted(master, true); !trusted) {
    return updaterRefusal(ErrorKind::kUnsupported, "The master folder " + master + " cannot be used: " + trusted.detail());
  }
  const long version = std::atol(versionText.c_str());
  const bool own = canWriteInto(master);
  const std::string folder = own ? master : userFolderFor(*app);
  if (folder.empty()) return updaterRefusal(ErrorKind::kNotFound, "This user has no home folder for their own files");
  const std::string_view name = own ? kUpdateStateName : kUserStartsName;
  // A start that installs meanwhile writes the install's state under the
  // lock: read and written under it too, neither loses the other's records.
  LazyLock lock(master);
  bool waited = false;
  if (own && !lock.hold(waited)) logMessage("%sThe install lock of %s cannot be taken\n", kUpdaterTag, master.c_str());
  Result<UpdateState> state = readUpdateState(folder, name);
  if (!state) return state.status();
  const VersionRecord* before = state->find(*app, version);
  if (before != nullptr && before->status != VersionStatus::kPending) return Outcome();
  markStartedWell(*state, *app, version);
  if (Outcome written = writeUpdateState(folder, *state, name); !written) return written;
  logMessage("%sVersion %ld of %s started well\n", kUpdaterTag, version, app->c_str());
  return Outcome();
}

}  // namespace pellomar
