/*
 * Runs the root side of an update of an install for all users. It refuses unless it runs as root,
 * every folder from "/" down to the master folder is trusted, and the master folder itself is
 * root's. It then reads the key, URL and application name from the newest updater folder's
 * settings and checks that they name the master folder's application. It verifies the manifest,
 * installs what is newer under the install lock, settles the state, keeps two versions and writes
 * the state.
 */
#include "update/elevated_update.h"

#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "data/update_settings.h"
#include "download/download.h"
#include "update/start_plan.h"
#include "update/update_steps.h"
#include "util/paths.h"
#include "util/trust.h"
#include "util/version_folders.h"

namespace pellomar {

Outcome elevatedUpdate(const std::string& master) {
  // The uid check comes before anything is read, so a non-root run touches nothing.
  if (::geteuid() != 0) return updaterRefusal(ErrorKind::kUnsupported, "The elevated update runs as root only");
  const Result<std::string> app = appNameOfMaster(master);
  if (!app) return app.status();
  // Every folder from "/" down to the master folder must be root's alone:
  // nothing the user wrote is read.
  struct stat info {};
  // master.substr(1) drops the leading '/' so the rest of the path is checked below "/"; this
  // expects an absolute master.
  if (Outcome trusted = checkTrustedBelow("/", master.substr(1)); !trusted) {
    return updaterRefusal(ErrorKind::kUnsupported, "The master folder " + master + " cannot be used: " + trusted.detail());
  }
  // lstat does not follow a symlink, so a link named like the master folder fails unless the link
  // itself is root's.
  if (::lstat(master.c_str(), &info) != 0 || info.st_uid != 0) {
    return updaterRefusal(ErrorKind::kUnsupported, "The master folder " + master + " is not root's");
  }
  startLogging(master);
  const std::optional<std::string> gu = pickAndAllocLatestFromMaster(master, kGuComponentName);
  if (!gu) return updaterRefusal(ErrorKind::kNotFound, "No updater is installed in " + master);
  std::string guFolder, settingsFile;
  setPath(guFolder, master, *gu);
  setPath(settingsFile, guFolder, kUpdateSettingsFileName);
  // The settings file is only read once it is trusted below the updater folder.
  if (!isTrustedBelow(guFolder, std::string(kUpdateSettingsFileName))) {
    return updaterRefusal(ErrorKind::kUnsupported, "The update settings " + settingsFile + " cannot be used");
  }
  Result<UpdateSettings> settings = readUpdateSettings(settingsFile);
  if (!settings) return updaterRefusal(settings.status().kind(), "Could not read the update settings: " +
                                                           settings.status().detail());
  if (settings->appName != *app) {
    return updaterRefusal(ErrorKind::kUnsupported, "The update settings name the application " + settings->appName +
                                               ", not " + *app);
  }
  UpdateTarget t{master, settings->updateUrl, *app, "", guFolder, false};
  if (!t.updateUrl.empty() && t.updateUrl.back() != '/') t.updateUrl += '/';
  if (isInvalidUpdateURL(t.updateUrl)) t.updateUrl.clear();

  Result<UpdateState> read = readUpdateState(master);
  if (!read) return read.status();
  const UpdateState seen = std::move(*read);
  LazyLock lock(master);
  // checkManifest writes into probe, which is not read again; settle and the choices below start
  // from the unchanged seen.
  UpdateState probe = seen;
  Result<std::optional<Verified>> verified = checkManifest(t, settings->publicKeyHex, master, probe, false);
  if (!verified) return verified.status();
  std::vector<long> installedApp;
  if (*verified) {
    const Manifest& m = (*verified)->manifest;
    // The JRE the manifest names is updated when a JRE of that name is
    // installed here already.
    if (m.jre && checkComponentName(m.jre->name) && !installedVersions(master, m.jre->name).empty()) {
      t.jreName = m.jre->name;
    }
    installedApp = installNewer(t, m, (*verified)->key.get(), seen, lock, (*verified)->downloads);
  }
  UpdateState state = settle(master, seen, *verified, installedApp, *app, lock);
  // chooseAppVersion may mark given-up versions failed in what it is given; working on the copy
  // view keeps those marks out of the state that is written.
  UpdateState view = state;
  const AppChoice newest = chooseAppVersion(versionsOf(installedVersions(master, *app)), *app, view);
  const long runningGu = pickVersionFromAppFolderName(*gu);
  // nullopt is passed for the running JRE, since no JRE is running here.
  keepTwo(t, newest.start, runningGu, std::nullopt, state, lock);
  forgetRemoved(state, master, *app);
  return writeUpdateState(master, state);
}

}  // namespace pellomar
