#include "update/start.h"

#include <fcntl.h>
#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <optional>

#include "core/elevation.h"
#include "core/fetch_install.h"
#include "core/install_lock.h"
#include "core/jre_provisioning.h"
#include "core/temp_folder.h"
#include "data/byte_stream.h"
#include "data/manifest.h"
#include "data/server_files.h"
#include "data/update_settings.h"
#include "data/wrapper_layout.h"
#include "data/wrapper_sections.h"
#include "download/download.h"
#include "launch/jre_probe.h"
#include "launch/launch_file.h"
#include "launch/launch_properties.h"
#include "splash/splash.h"
#include "util/file_ops.h"
#include "util/log.h"
#include "util/log_file.h"
#include "util/paths.h"
#include "util/scoped.h"
#include "util/spawner.h"
#include "util/trust.h"
#include "util/version_folders.h"

namespace pellomar {
namespace {

constexpr const char* kTag = "[Updater] ";
constexpr const char* kLogPrefix = "Updater-";
constexpr const char* kWrapperLogPrefix = "Wrapper-";
constexpr std::size_t kLogsKept = 10;
constexpr const char* kLaunchFileName = "PellomarLaunch";
constexpr const char* kDownloadsFolder = "Downloads";
// How long a start waits for the manifest when something is installed: a
// server that is down or silent must not hold the application up.
constexpr std::chrono::seconds kManifestDeadline{2};

// ---------------------------------------------------------------------------
// What the start takes from the launch-properties file.

struct LaunchSettings {
  std::string master;       // the master folder (absolute)
  std::string guFolder;     // the running updater's version folder (absolute)
  std::string appName;
  std::string updateUrl;    // ended with '/'; empty: none
  std::string keyHex;       // the wrapper's key; empty: none
  std::string jreName;
  bool showUi = false;
};

// The value of the last property named `name`, or "".
std::string property(const PropertyList& list, const std::string& name) {
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    if (it->first == name) return it->second;
  }
  return "";
}

std::string parentOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

Outcome refuse(ErrorKind kind, const std::string& why) {
  logMessage("%s%s\n", kTag, why.c_str());
  return Outcome(kind, why);
}

// Removes the launch-properties file once read: it holds every setting of
// the run, and each start makes a new one. Only a file of this user's own.
void removeLaunchPropertiesFile(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) return;
  if (::unlink(path.c_str()) != 0) {
    logMessage("%sCould not remove the launch properties %s: %s\n", kTag, path.c_str(), std::strerror(errno));
  }
}

// Removes the launch-properties files of this user's own that earlier starts
// and JRE checks left in `folder` more than an hour ago (a start that is
// still reading its file is never that old).
void removeStaleLaunchPropertiesFiles(const std::string& folder) {
  constexpr std::string_view kPrefix = "PMLaunchProperties-";
  constexpr std::time_t kStaleSeconds = 3600;
  UniqueDir dir(opendir(folder.c_str()));
  if (!dir) return;
  const std::time_t now = std::time(nullptr);
  const int folderFd = dirfd(dir.get());
  while (dirent* entry = readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (name.compare(0, kPrefix.size(), kPrefix) != 0) continue;
    struct stat info {};
    if (::fstatat(folderFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode) ||
        info.st_uid != ::geteuid() || now - info.st_mtime < kStaleSeconds) {
      continue;
    }
    if (::unlinkat(folderFd, entry->d_name, 0) != 0) {
      logMessage("%sCould not remove the old launch properties %s/%s: %s\n", kTag, folder.c_str(), entry->d_name,
                 std::strerror(errno));
    }
  }
}

Result<LaunchSettings> readLaunchSettings(const std::string& path) {
  if (Outcome trusted = checkTrusted(path); !trusted) {
    return refuse(ErrorKind::kUnsupported,
                  "The launch properties " + path + " cannot be trusted: " + trusted.detail());
  }
  const Result<PropertyList> read = readLaunchPropertiesFile(path);
  if (!read) return refuse(read.status().kind(), "Could not read the launch properties: " + read.status().detail());
  removeLaunchPropertiesFile(path);
  removeStaleLaunchPropertiesFiles(parentOf(path));
  const PropertyList& list = *read;

  LaunchSettings s;
  s.guFolder = property(list, "pmstat_app_dir");
  s.appName = property(list, "pmstat_app_name");
  s.master = parentOf(s.guFolder);
  if (s.guFolder.empty() || s.guFolder[0] != '/' || s.master.empty()) {
    return refuse(ErrorKind::kUnsupported, "The launch properties name no updater folder (app_dir)");
  }
  if (Outcome usable = checkComponentName(s.appName); !usable) {
    return refuse(ErrorKind::kUnsupported, "The application name '" + s.appName + "' cannot name a folder");
  }
  // The updater's folder lies in the application's master folder: anything
  // else is not an install this program belongs to.
  if (baseName(s.master) != "Pellomar-" + s.appName ||
      checkAppFolderName(baseName(s.guFolder), kGuComponentName) != 0) {
    return refuse(ErrorKind::kUnsupported,
                  "The updater folder " + s.guFolder + " is not an updater folder of " + s.appName + "'s");
  }
  if (Outcome trusted = checkTrusted(s.master, true); !trusted) {
    return refuse(ErrorKind::kUnsupported, "The master folder " + s.master + " cannot be used: " + trusted.detail());
  }
  s.updateUrl = property(list, "pmstat_update_url");
  if (s.updateUrl == kDeferredUpdateUrl) s.updateUrl = property(list, "pmdyna_update_url");
  if (!s.updateUrl.empty() && s.updateUrl.back() != '/') s.updateUrl += '/';
  if (isInvalidUpdateURL(s.updateUrl)) s.updateUrl.clear();
  s.keyHex = property(list, "pmstat_pmsig_public_key");
  s.jreName = property(list, "pmstat_jre_name");
  const char* display = std::getenv("DISPLAY");
  s.showUi = property(list, "pmstat_show_no_ui") != "true" && display != nullptr && *display != '\0';
  return s;
}

// ---------------------------------------------------------------------------
// The master folder.

// Whether this run may create entries in `folder`.
bool canWriteInto(const std::string& folder) {
  return faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

// The installed versions of `component` in `master` and their folder names:
// only folders that no other user could have planted or changed.
std::map<long, std::string> installedVersions(const std::string& master, const std::string& component) {
  std::map<long, std::string> found;
  if (component.empty()) return found;
  UniqueDir dir(opendir(master.c_str()));
  if (!dir) return found;
  std::vector<std::string> names;
  while (dirent* entry = readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (name.size() > 2 && checkAppFolderName(name, component) == 0 && endsWith(name, "-complete")) {
      names.push_back(name);
    }
  }
  for (const std::string& name : names) {
    const long version = pickVersionFromAppFolderName(name);
    if (version < 0) continue;
    std::string path;
    setPath(path, master, name);
    if (!usableAfterTrustCheck(checkTrusted(path), path)) continue;
    // Two names of one version: the first in name order, as a pick would.
    found.emplace(version, name);
  }
  return found;
}

std::vector<long> versionsOf(const std::map<long, std::string>& installed) {
  std::vector<long> versions;
  for (const auto& [version, name] : installed) versions.push_back(version);
  return versions;
}

std::optional<long> newestOf(const std::map<long, std::string>& installed) {
  if (installed.empty()) return std::nullopt;
  return installed.rbegin()->first;
}

// <home>/.Pellomar/Pellomar-<app>: where a user keeps their own files of an
// install they cannot write.
std::string userFolderFor(const std::string& appName) {
  const passwd* entry = getpwuid(getuid());
  if (entry == nullptr || entry->pw_dir == nullptr || *entry->pw_dir != '/') return "";
  std::string shared, folder;
  setPath(shared, entry->pw_dir, ".Pellomar");
  if (Outcome made = makeDir(shared); !made) logMessage("%s%s\n", kTag, made.detail().c_str());
  setPath(folder, shared, "Pellomar-" + appName);
  if (Outcome made = makeDir(folder); !made) logMessage("%s%s\n", kTag, made.detail().c_str());
  return folder;
}

// <folder>/PMApps/Downloads, this user's alone (0700): partial downloads
// wait there for the next run.
Result<std::string> downloadsFolder(const std::string& folder) {
  std::string apps, downloads;
  setPath(apps, folder, "PMApps");
  setPath(downloads, apps, kDownloadsFolder);
  if (Outcome made = makeDir(apps); !made) return refuse(ErrorKind::kIo, made.detail());
  if (::mkdir(downloads.c_str(), 0700) != 0 && errno != EEXIST) {
    return refuse(ErrorKind::kIo, "Could not create " + downloads + ": " + std::strerror(errno));
  }
  if (Outcome trusted = checkTrustedBelow(folder, "PMApps/Downloads"); !trusted) {
    return refuse(ErrorKind::kUnsupported, "The downloads folder " + downloads + " cannot be used: " +
                                               trusted.detail());
  }
  return downloads;
}

// The logs of this folder: this run's, and the newest few of each kind.
void startLogging(const std::string& folder) {
  startFileLogging(folder, kLogPrefix, kTag);
  std::string logs;
  setPath(logs, folder, "logs");
  pruneLogFiles(logs, kLogPrefix, kLogsKept, kTag);
  pruneLogFiles(logs, kWrapperLogPrefix, kLogsKept, kTag);
}

// ---------------------------------------------------------------------------
// The manifest.

// The keys a manifest may verify with, imported; `hex` and `keys` stay
// parallel (a key that does not import is left out of both).
struct KeyRing {
  std::vector<std::string> hex;
  std::vector<Rsa_key> keys;

  std::vector<const rsa_key*> pointers() const {
    std::vector<const rsa_key*> out;
    for (const Rsa_key& key : keys) out.push_back(key.get());
    return out;
  }
};

KeyRing importKeys(const std::vector<std::string>& hexKeys) {
  KeyRing ring;
  for (const std::string& hex : hexKeys) {
    TailKey imported = importTailKey(hex);
    if (!imported.key) {
      logMessage("%sA key of the update state does not import; it is passed over\n", kTag);
      continue;
    }
    ring.hex.push_back(hex);
    ring.keys.push_back(std::move(imported.key));
  }
  return ring;
}

// Fetches <updateUrl>PellomarManifest into `downloads` and judges it:
// within kManifestDeadline when something is installed, within the archive
// limits when nothing is. The manifest file is removed once read.
Result<CheckedManifest> fetchManifest(const std::string& updateUrl, const std::string& downloads,
                                      const KeyRing& ring, std::uint64_t highestSerial, bool somethingInstalled) {
  const std::string url = updateUrl + std::string(kManifestFileName);
  std::string local;
  setPath(local, downloads, kManifestFileName);
  DownloadLimits limits = archiveLimits(RunLimits{});
  limits.maxBytes = kMaxManifestBytes;
  if (somethingInstalled) limits.deadline = kManifestDeadline;
  logMessage("%sChecking %s for updates\n", kTag, url.c_str());
  if (Outcome fetched = downloadFile(url, local, limits); !fetched) {
    std::remove(local.c_str());
    return fetched;
  }
  ManifestPolicy policy;
  policy.keys = ring.pointers();
  policy.now = static_cast<std::int64_t>(std::time(nullptr));
  policy.highestSerial = highestSerial;
  Result<CheckedManifest> checked = readManifest(local, policy);
  std::remove(local.c_str());
  return checked;
}

// ---------------------------------------------------------------------------
// Installing what is newer.

// Where an update installs and what it installs under.
struct UpdateTarget {
  std::string master;
  std::string updateUrl;
  std::string appName;
  std::string jreName;   // empty: no JRE is updated
  std::string guFolder;  // the running updater's folder: its LZMA tool and certificate store
  bool showUi = false;
};

// The install lock, taken the first time it is needed and held until the
// start's changes are done.
class LazyLock {
 public:
  explicit LazyLock(std::string master) : master_(std::move(master)) {}
  // Takes the lock when it is not held yet; false when it cannot be taken.
  // `waited` tells whether another run held it (what it installed must be
  // looked at again).
  bool hold(bool& waited) {
    waited = false;
    if (lock_) return true;
    lock_ = InstallLock::acquire(master_, waited);
    if (!lock_) return false;
    removeStaleTempFolders(master_);
    return true;
  }

 private:
  std::string master_;
  std::unique_ptr<InstallLock> lock_;
};

struct Offer {
  const char* kind;   // "application", "JRE", "updater"
  const ManifestComponent* component;
  std::string name;   // the component name it must carry
};

// One component: fetched, verified against the manifest's size and digest,
// the key that verified the manifest and the component entry naming exactly
// it, and installed as its version folder.
Outcome installOffer(const UpdateTarget& t, const Offer& offer, const rsa_key* key, const std::string& downloads) {
  const ManifestComponent& c = *offer.component;
  logMessage("%sInstalling %s %s version %s\n", kTag, offer.kind, c.name.c_str(), c.version.c_str());
  FetchRequest request;
  request.what = offer.kind;
  request.tag = kTag;
  request.url = t.updateUrl + c.archive;
  request.trust = ArchiveTrust{key, ComponentIdentity{c.name, c.version}};
  request.lzmaFolder = t.guFolder;
  if (std::optional<std::string> jre = pickAndAllocLatestFromMaster(t.master, t.jreName)) {
    std::string jreFolder;
    setPath(jreFolder, t.master, *jre);
    request.unpacker = getUnpack200Executable(jreFolder);
  }
  request.showSplash = t.showUi;
  ExpectedDownload expected;
  expected.size = c.size;
  expected.sha256 = c.sha256;
  expected.cacheFolder = downloads;
  request.expected = expected;
  std::string tempName;
  Result<TempFolder> temp = TempFolder::create(t.master, tempName);
  if (!temp) return refuse(temp.status().kind(), "Could not create the temporary folder " + tempName);
  std::function<Outcome(const std::string&)> finish;
  if (offer.name == t.jreName && std::string(offer.kind) == "JRE") {
    finish = [&](const std::string& folder) { return finishDownloadedJre(t.guFolder, folder); };
  }
  const std::string versionFolder = makeAppFolder(t.master, c.name, c.version);
  Result<std::string> installed = fetchVerifyInstall(request, RunLimits{}, std::move(*temp), versionFolder, finish);
  if (t.showUi) splash::hideSplash();
  if (!installed) {
    logMessage("%s%s %s version %s was not installed: %s\n", kTag, offer.kind, c.name.c_str(), c.version.c_str(),
               installed.status().describe().c_str());
    return installed.status();
  }
  logMessage("%sInstalled %s\n", kTag, installed->c_str());
  return Outcome();
}

// The manifest's components worth installing, application first.
std::vector<Offer> offersOf(const UpdateTarget& t, const Manifest& m) {
  std::vector<Offer> offers;
  if (m.app) offers.push_back({"application", &*m.app, t.appName});
  if (m.jre && !t.jreName.empty()) offers.push_back({"JRE", &*m.jre, t.jreName});
  if (m.gu) offers.push_back({"updater", &*m.gu, kGuComponentName});
  return offers;
}

// Whether `offer` is newer than what is installed and may be installed.
bool wanted(const UpdateTarget& t, const Offer& offer, const UpdateState& state) {
  const ManifestComponent& c = *offer.component;
  if (c.name != offer.name) {
    logMessage("%sThe manifest offers the %s %s, not %s; passed over\n", kTag, offer.kind, c.name.c_str(),
               offer.name.c_str());
    return false;
  }
  const std::optional<long> newest = newestOf(installedVersions(t.master, offer.name));
  if (!isWorthInstalling(c.version, newest, state, offer.name)) {
    if (state.isFailed(offer.name, std::atol(c.version.c_str()))) {
      logMessage("%sVersion %s of %s failed to start before; it is not installed again\n", kTag,
                 c.version.c_str(), c.name.c_str());
    }
    return false;
  }
  return true;
}

// Installs every component of the manifest newer than what is installed,
// under the install lock, re-checking what is installed once it is held. A
// new application version is pending with no failed start. Failures are
// logged and passed over: what is installed still starts.
void installNewer(const UpdateTarget& t, const Manifest& m, const rsa_key* key, UpdateState& state, LazyLock& lock,
                  const std::string& downloads) {
  for (const Offer& offer : offersOf(t, m)) {
    if (!wanted(t, offer, state)) continue;
    bool waited = false;
    if (!lock.hold(waited)) {
      logMessage("%sThe install lock of %s cannot be taken; nothing is installed\n", kTag, t.master.c_str());
      return;
    }
    if (waited && !wanted(t, offer, state)) continue;
    if (Outcome installed = installOffer(t, offer, key, downloads); !installed) continue;
    if (offer.name == t.appName && std::string(offer.kind) == "application") {
      state.set({t.appName, std::atol(offer.component->version.c_str()), VersionStatus::kPending, 0});
    }
  }
}

// Removes the version folders of `component` that versionsToRemove names.
void removeOlder(const std::string& master, const std::string& component, long kept, const UpdateState& state,
                 const std::vector<long>& protectedVersions, LazyLock& lock) {
  const std::map<long, std::string> installed = installedVersions(master, component);
  const std::vector<long> removed = versionsToRemove(versionsOf(installed), kept, state, component, protectedVersions);
  if (removed.empty()) return;
  bool waited = false;
  if (!lock.hold(waited)) return;
  for (const long version : removed) {
    std::string folder;
    setPath(folder, master, installed.at(version));
    logMessage("%sRemoving %s, an older version no longer needed\n", kTag, folder.c_str());
    if (Outcome gone = removeTree(folder); !gone) {
      logMessage("%sCould not remove %s: %s\n", kTag, folder.c_str(), gone.describe().c_str());
    }
  }
}

// Keeps the version of each component that starts (or the newest) and the
// one before it; the running updater's and JRE's folders always stay.
void keepTwo(const UpdateTarget& t, std::optional<long> startedApp, long runningGu, std::optional<long> runningJre,
             const UpdateState& state, LazyLock& lock) {
  if (startedApp) removeOlder(t.master, t.appName, *startedApp, state, {}, lock);
  if (const std::optional<long> gu = newestOf(installedVersions(t.master, kGuComponentName))) {
    removeOlder(t.master, kGuComponentName, *gu, state, {runningGu}, lock);
  }
  if (!t.jreName.empty()) {
    if (const std::optional<long> jre = newestOf(installedVersions(t.master, t.jreName))) {
      std::vector<long> running;
      if (runningJre) running.push_back(*runningJre);
      removeOlder(t.master, t.jreName, *jre, state, running, lock);
    }
  }
}

// A manifest that verified, the key that verified it, and the folder its
// archives are downloaded into.
struct Verified {
  Manifest manifest;
  Rsa_key key;
  std::string downloads;
};

// Fetches and judges the manifest; the state learns its serial and keys.
// Nothing when there is none to act on (the server not reached, the manifest
// refused, no key to verify it with: each logged), and a failure instead when
// nothing of the application is installed, so that an online install says
// why it cannot go on. `quick`: within kManifestDeadline.
Result<std::optional<Verified>> checkManifest(const UpdateTarget& t, const std::string& wrapperKeyHex,
                                              const std::string& downloadBase, UpdateState& state, bool quick) {
  using None = std::optional<Verified>;
  const bool somethingInstalled = !installedVersions(t.master, t.appName).empty();
  const auto notReached = [&](const Outcome& why) -> Result<None> {
    if (somethingInstalled) {
      logMessage("%sUpdate server not reached (%s); starting the installed version\n", kTag, why.detail().c_str());
      return None();
    }
    return why;
  };
  if (t.updateUrl.empty()) return notReached(Outcome(ErrorKind::kNotFound, "the wrapper names no update server"));
  const std::vector<std::string> hexKeys = acceptedKeys(state, wrapperKeyHex);
  if (hexKeys.empty()) {
    logMessage("%sNo public key to verify updates with: updates are refused (never unsigned updates)\n", kTag);
    if (somethingInstalled) return None();
    return Outcome(ErrorKind::kSignatureRefused, "no public key to verify updates with");
  }
  KeyRing ring = importKeys(hexKeys);
  const Result<std::string> downloads = downloadsFolder(downloadBase);
  if (!downloads) return somethingInstalled ? Result<None>(None()) : Result<None>(downloads.status());
  Result<CheckedManifest> checked =
      fetchManifest(t.updateUrl, *downloads, ring, state.serial, quick && somethingInstalled);
  if (!checked) {
    const ErrorKind kind = checked.status().kind();
    if (kind == ErrorKind::kIo || kind == ErrorKind::kNotFound) return notReached(checked.status());
    logMessage("%sThe update server's manifest is refused (%s); nothing is updated\n", kTag,
               checked.status().describe().c_str());
    if (somethingInstalled) return None();
    return checked.status();
  }
  const Manifest& m = checked->manifest;
  logMessage("%sManifest %llu verified: %s version %s\n", kTag, static_cast<unsigned long long>(m.serial),
             m.app ? m.app->name.c_str() : "-", m.app ? m.app->version.c_str() : "-");
  noteVerifiedManifest(state, ring.hex, checked->keyIndex, m.nextKeyHex, m.serial);
  Verified verified{m, std::move(ring.keys[checked->keyIndex]), *downloads};
  return None(std::move(verified));
}

// Whether the manifest offers something newer than what is installed that
// has not failed.
bool offersNewer(const UpdateTarget& t, const Manifest& m, const UpdateState& state) {
  for (const Offer& offer : offersOf(t, m)) {
    if (wanted(t, offer, state)) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// The answer.

Result<StartAnswer> answerFor(const std::string& master, const std::string& folderName, long version) {
  StartAnswer answer;
  setPath(answer.folder, master, folderName);
  answer.version = std::to_string(version);
  answer.master = master;
  std::string launchFile;
  setPath(launchFile, answer.folder, kLaunchFileName);
  if (!isTrustedBelow(answer.folder, kLaunchFileName)) {
    return refuse(ErrorKind::kNotFound, "The application's launch file " + launchFile + " cannot be used");
  }
  std::unique_ptr<ByteStream> stream = ByteStream::open(launchFile);
  if (!stream) return refuse(ErrorKind::kNotFound, "Could not open the application's launch file " + launchFile);
  const LaunchFileContents launch = readLaunchFile(*stream);
  if (launch.mainClass.empty()) {
    return refuse(ErrorKind::kCorrupt, "The application's launch file " + launchFile + " names no main class");
  }
  answer.mainClass = launch.mainClass;
  for (const std::string& entry : launch.classpath) {
    std::string path;
    setPath(path, answer.folder, entry);
    answer.classpath.push_back(path);
  }
  answer.args = launch.extraArgs;
  logMessage("%sStarting version %ld from %s\n", kTag, version, answer.folder.c_str());
  return answer;
}

Outcome noApplication(const std::string& master, const std::string& appName) {
  return refuse(ErrorKind::kNotFound, "No version of " + appName + " is installed in " + master +
                                          " and none could be installed");
}

// The rollback rule's record, on the console and in the log.
void sayRolledBack(const std::string& app, const AppChoice& choice) {
  if (!choice.givenUp || !choice.start) return;
  logMessage("%sVersion %ld of %s failed to start twice; starting version %ld instead\n", kTag, *choice.givenUp,
             app.c_str(), *choice.start);
}

UpdateTarget targetOf(const LaunchSettings& s) {
  return UpdateTarget{s.master, s.updateUrl, s.appName, s.jreName, s.guFolder, s.showUi};
}

// Drops the records of application versions that are no longer installed,
// but for failed ones: such a version is never offered again.
void forgetRemoved(UpdateState& state, const std::string& master, const std::string& app) {
  const std::map<long, std::string> left = installedVersions(master, app);
  state.records.erase(std::remove_if(state.records.begin(), state.records.end(),
                                     [&](const VersionRecord& r) {
                                       return r.component == app && r.status != VersionStatus::kFailed &&
                                              left.count(r.version) == 0;
                                     }),
                      state.records.end());
}

// The start of an install this user owns.
Result<StartAnswer> startOwnInstall(const LaunchSettings& s) {
  startLogging(s.master);
  const UpdateTarget t = targetOf(s);
  // The JRE that runs is the newest of its name when the start began: the
  // one the extractor started.
  const std::optional<long> runningJre = newestOf(installedVersions(s.master, s.jreName));
  const long runningGu = pickVersionFromAppFolderName(baseName(s.guFolder));
  Result<UpdateState> read = readUpdateState(s.master);
  if (!read) return read.status();
  UpdateState state = std::move(*read);

  // Rollback first: a version that failed twice is given up before anything
  // else, so that the manifest never offers it again.
  sayRolledBack(s.appName, chooseAppVersion(versionsOf(installedVersions(s.master, s.appName)), s.appName, state));

  LazyLock lock(s.master);
  Result<std::optional<Verified>> verified = checkManifest(t, s.keyHex, s.master, state, true);
  if (!verified) {
    logMessage("%sNothing of %s is installed and the update server %s gave nothing to install: %s\n", kTag,
               s.appName.c_str(), s.updateUrl.c_str(), verified.status().describe().c_str());
    return noApplication(s.master, s.appName);
  }
  if (*verified) installNewer(t, (*verified)->manifest, (*verified)->key.get(), state, lock, (*verified)->downloads);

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
  // from starting; its next start counts again.
  static_cast<void>(writeUpdateState(s.master, state).ok());
  return answerFor(s.master, installed.at(*choice.start), *choice.start);
}

// Runs `<own file> elevated-update <master>` through pkexec and waits for it.
Outcome requestElevatedUpdate(const std::string& master) {
  const Result<std::string> ownFile = ownFilePath();
  if (!ownFile) {
    return refuse(ownFile.status().kind(), "Cannot ask for an update of " + master + ": " + ownFile.status().detail());
  }
  if (Outcome safe = checkOwnFileCannotBeReplaced(*ownFile); !safe) {
    return refuse(safe.kind(), "Not asking for administrator rights to run " + *ownFile + ": " + safe.detail());
  }
  struct stat st {};
  if (::stat(kPkexecPath, &st) != 0 || !S_ISREG(st.st_mode) ||
      faccessat(AT_FDCWD, kPkexecPath, X_OK, AT_EACCESS) != 0) {
    return refuse(ErrorKind::kNotFound, std::string(kPkexecPath) + " is not there or not executable");
  }
  logMessage("%sUpdating %s needs administrator rights; asking for them through %s\n", kTag, master.c_str(),
             kPkexecPath);
  std::fflush(stdout);
  std::fflush(stderr);
  const Result<pid_t> child = spawnProcess({kPkexecPath, *ownFile, kElevatedUpdateCommand, master});
  if (!child) return refuse(child.status().kind(), "pkexec could not be started: " + child.status().detail());
  const Result<int> status = waitForExit(*child);
  if (!status) return refuse(status.status().kind(), status.status().detail());
  if (*status != 0) {
    return refuse(ErrorKind::kToolFailed,
                  "The elevated update of " + master + " installed nothing: " + elevationFailureReason(*status));
  }
  logMessage("%sThe elevated update of %s is done\n", kTag, master.c_str());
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
  if (own.empty()) return refuse(ErrorKind::kNotFound, "This user has no home folder for their own files");
  startLogging(own);
  logMessage("%sThis user cannot write %s; updates are installed there by an elevated run\n", kTag,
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
    logMessage("%sNothing of %s is installed and the update server %s gave nothing to install: %s\n", kTag,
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
    if (record.component == s.appName && installed.count(record.version) != 0) starts.set(record);
    else if (record.component == s.appName && record.status == VersionStatus::kFailed) starts.set(record);
  }
  static_cast<void>(writeUpdateState(own, starts, kUserStartsName).ok());
  return answerFor(s.master, installed.at(*choice.start), *choice.start);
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

// The application's name from its master folder's name.
Result<std::string> appNameOfMaster(const std::string& master) {
  const std::string name = baseName(master);
  const std::string prefix = "Pellomar-";
  if (master.empty() || master[0] != '/' || name.compare(0, prefix.size(), prefix) != 0 ||
      !checkComponentName(name.substr(prefix.size()))) {
    return refuse(ErrorKind::kUnsupported, master + " is not the master folder of an application");
  }
  return name.substr(prefix.size());
}

}  // namespace

Result<StartAnswer> startApplication(const std::string& path) {
  Result<LaunchSettings> settings = readLaunchSettings(path);
  if (!settings) return settings.status();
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
    return refuse(ErrorKind::kCorrupt, "'" + versionText + "' is not a version");
  }
  if (Outcome trusted = checkTrusted(master, true); !trusted) {
    return refuse(ErrorKind::kUnsupported, "The master folder " + master + " cannot be used: " + trusted.detail());
  }
  const long version = std::atol(versionText.c_str());
  const bool own = canWriteInto(master);
  const std::string folder = own ? master : userFolderFor(*app);
  if (folder.empty()) return refuse(ErrorKind::kNotFound, "This user has no home folder for their own files");
  const std::string_view name = own ? kUpdateStateName : kUserStartsName;
  Result<UpdateState> state = readUpdateState(folder, name);
  if (!state) return state.status();
  const VersionRecord* before = state->find(*app, version);
  if (before != nullptr && before->status != VersionStatus::kPending) return Outcome();
  markStartedWell(*state, *app, version);
  if (Outcome written = writeUpdateState(folder, *state, name); !written) return written;
  logMessage("%sVersion %ld of %s started well\n", kTag, version, app->c_str());
  return Outcome();
}

Outcome elevatedUpdate(const std::string& master) {
  if (::geteuid() != 0) return refuse(ErrorKind::kUnsupported, "The elevated update runs as root only");
  const Result<std::string> app = appNameOfMaster(master);
  if (!app) return app.status();
  // Every folder from "/" down to the master folder must be root's alone:
  // nothing the user wrote is read.
  struct stat info {};
  if (Outcome trusted = checkTrustedBelow("/", master.substr(1)); !trusted) {
    return refuse(ErrorKind::kUnsupported, "The master folder " + master + " cannot be used: " + trusted.detail());
  }
  if (::lstat(master.c_str(), &info) != 0 || info.st_uid != 0) {
    return refuse(ErrorKind::kUnsupported, "The master folder " + master + " is not root's");
  }
  startLogging(master);
  const std::optional<std::string> gu = pickAndAllocLatestFromMaster(master, kGuComponentName);
  if (!gu) return refuse(ErrorKind::kNotFound, "No updater is installed in " + master);
  std::string guFolder, settingsFile;
  setPath(guFolder, master, *gu);
  setPath(settingsFile, guFolder, kUpdateSettingsFileName);
  if (!isTrustedBelow(guFolder, std::string(kUpdateSettingsFileName))) {
    return refuse(ErrorKind::kUnsupported, "The update settings " + settingsFile + " cannot be used");
  }
  Result<UpdateSettings> settings = readUpdateSettings(settingsFile);
  if (!settings) return refuse(settings.status().kind(), "Could not read the update settings: " +
                                                           settings.status().detail());
  if (settings->appName != *app) {
    return refuse(ErrorKind::kUnsupported, "The update settings name the application " + settings->appName +
                                               ", not " + *app);
  }
  UpdateTarget t{master, settings->updateUrl, *app, "", guFolder, false};
  if (!t.updateUrl.empty() && t.updateUrl.back() != '/') t.updateUrl += '/';
  if (isInvalidUpdateURL(t.updateUrl)) t.updateUrl.clear();

  Result<UpdateState> read = readUpdateState(master);
  if (!read) return read.status();
  UpdateState state = std::move(*read);
  LazyLock lock(master);
  Result<std::optional<Verified>> verified = checkManifest(t, settings->publicKeyHex, master, state, false);
  if (!verified) return verified.status();
  if (*verified) {
    const Manifest& m = (*verified)->manifest;
    // The JRE the manifest names is updated when a JRE of that name is
    // installed here already.
    if (m.jre && checkComponentName(m.jre->name) && !installedVersions(master, m.jre->name).empty()) {
      t.jreName = m.jre->name;
    }
    installNewer(t, m, (*verified)->key.get(), state, lock, (*verified)->downloads);
  }
  UpdateState view = state;
  const AppChoice newest = chooseAppVersion(versionsOf(installedVersions(master, *app)), *app, view);
  const long runningGu = pickVersionFromAppFolderName(*gu);
  keepTwo(t, newest.start, runningGu, std::nullopt, state, lock);
  forgetRemoved(state, master, *app);
  return writeUpdateState(master, state);
}

}  // namespace pellomar
