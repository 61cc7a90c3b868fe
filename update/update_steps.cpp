/*
 * Carries out the updater's steps for one install folder (its "master"). checkManifest works out
 * the accepted keys, imports them, fetches and verifies the manifest, and records what it learned
 * in the caller's UpdateState; it returns the manifest together with the key that verified it.
 * installNewer and offersNewer judge each offered component against the installed version folders
 * and the state. settle re-reads the state and applies the manifest and the new installs again,
 * and keepTwo and forgetRemoved prune old versions and their records. When some version of the
 * application is already installed, most failures to reach or accept the server yield "nothing
 * verified" rather than an error. Installing and removing happen only while a LazyLock is held,
 * and that lock is taken only when there is work to do.
 */
#include "update/update_steps.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>

#include "core/fetch_install.h"
#include "core/jre_provisioning.h"
#include "core/temp_folder.h"
#include "data/server_files.h"
#include "data/wrapper_sections.h"
#include "download/download.h"
#include "launch/jre_probe.h"
#include "splash/splash.h"
#include "update/start_plan.h"
#include "util/file_ops.h"
#include "util/log.h"
#include "util/log_file.h"
#include "util/paths.h"
#include "util/scoped.h"
#include "util/trust.h"
#include "util/version_folders.h"

namespace pellomar {
namespace {

// Log file prefixes: the updater's own and the wrapper's. startLogging keeps kLogsKept files of
// each.
constexpr const char* kLogPrefix = "Updater-";
constexpr const char* kWrapperLogPrefix = "Wrapper-";
constexpr std::size_t kLogsKept = 10;
constexpr const char* kDownloadsFolder = "Downloads";
// How long a start waits for the manifest when something is installed: a
// server that is down or silent must not hold the application up.
constexpr std::chrono::seconds kManifestDeadline{2};

// <folder>/PMApps/Downloads, this user's alone (0700): partial downloads
// wait there for the next run.
Result<std::string> downloadsFolder(const std::string& folder) {
  // PMApps is created before the downloads folder inside it; a failure is logged and reported as
  // kIo.
  std::string apps, downloads;
  setPath(apps, folder, "PMApps");
  setPath(downloads, apps, kDownloadsFolder);
  if (Outcome made = makeDir(apps); !made) return updaterRefusal(ErrorKind::kIo, made.detail());
  if (Outcome ready = prepareDownloadFolder(downloads, kUpdaterTag); !ready) return ready;
  return downloads;
}

// The keys a manifest may verify with, imported; `hex` and `keys` stay
// parallel (a key that does not import is left out of both).
struct KeyRing {
  std::vector<std::string> hex;
  std::vector<Rsa_key> keys;

  // The pointers borrow from `keys` and stay valid only while the ring is alive and `keys` is
  // unchanged.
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
      logMessage("%sA key of the update state does not import; it is passed over\n", kUpdaterTag);
      continue;
    }
    // Only keys that import are added, so a key that fails to import is never offered to
    // noteVerifiedManifest.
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
  logMessage("%sChecking %s for updates\n", kUpdaterTag, url.c_str());
  if (Outcome fetched = downloadFile(url, local, limits); !fetched) {
    // The partial manifest is removed on failure too, so a later run never reads a leftover file.
    std::remove(local.c_str());
    return fetched;
  }
  ManifestPolicy policy;
  policy.keys = ring.pointers();
  // The policy receives the current time and the highest serial seen, so a manifest with a serial
  // that is not higher can be refused.
  policy.now = static_cast<std::int64_t>(std::time(nullptr));
  policy.highestSerial = highestSerial;
  Result<CheckedManifest> checked = readManifest(local, policy);
  std::remove(local.c_str());
  return checked;
}

struct Offer {
  const char* kind;   // "application", "JRE", "updater"
  // Points into the manifest, so an Offer must not outlive it.
  const ManifestComponent* component;
  std::string name;   // the component name it must carry
};

// One component: fetched, verified against the manifest's size and digest,
// the key that verified the manifest and the component entry naming exactly
// it, and installed as its version folder.
Outcome installOffer(const UpdateTarget& t, const Offer& offer, const rsa_key* key, const std::string& downloads) {
  const ManifestComponent& c = *offer.component;
  logMessage("%sInstalling %s %s version %s\n", kUpdaterTag, offer.kind, c.name.c_str(), c.version.c_str());
  FetchRequest request;
  request.what = offer.kind;
  request.tag = kUpdaterTag;
  request.url = t.updateUrl + c.archive;
  // The archive is tied to the key that verified the manifest and to the exact component name and
  // version.
  request.trust = ArchiveTrust{key, ComponentIdentity{c.name, c.version}};
  request.lzmaFolder = t.guFolder;
  // When a JRE is installed in the master folder, the newest one supplies the unpack200
  // executable.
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
  // Ownership of the temporary folder moves into fetchVerifyInstall.
  Result<TempFolder> temp = TempFolder::create(t.master, tempName);
  if (!temp) return updaterRefusal(temp.status().kind(), "Could not create the temporary folder " + tempName);
  std::function<Outcome(const std::string&)> finish;
  // Only the JRE that this install uses gets a finishing step, run on the unpacked folder.
  if (offer.name == t.jreName && std::string(offer.kind) == "JRE") {
    finish = [&](const std::string& folder) { return finishDownloadedJre(t.guFolder, folder); };
  }
  const std::string versionFolder = makeAppFolder(t.master, c.name, c.version);
  Result<std::string> installed = fetchVerifyInstall(request, RunLimits{}, std::move(*temp), versionFolder, finish);
  // The splash is hidden whether or not the install worked.
  if (t.showUi) splash::hideSplash();
  if (!installed) {
    logMessage("%s%s %s version %s was not installed: %s\n", kUpdaterTag, offer.kind, c.name.c_str(), c.version.c_str(),
               installed.status().describe().c_str());
    return installed.status();
  }
  logMessage("%sInstalled %s\n", kUpdaterTag, installed->c_str());
  return Outcome();
}

// The manifest's components worth installing, application first.
std::vector<Offer> offersOf(const UpdateTarget& t, const Manifest& m) {
  std::vector<Offer> offers;
  // Offers come in this order: application, then JRE when the target names one, then updater.
  // installNewer installs them in the same order.
  if (m.app) offers.push_back({"application", &*m.app, t.appName});
  if (m.jre && !t.jreName.empty()) offers.push_back({"JRE", &*m.jre, t.jreName});
  if (m.gu) offers.push_back({"updater", &*m.gu, kGuComponentName});
  return offers;
}

// Whether `offer` is newer than what is installed and may be installed.
bool wanted(const UpdateTarget& t, const Offer& offer, const UpdateState& state) {
  const ManifestComponent& c = *offer.component;
  // The manifest entry must name the component that this slot is for; otherwise it is passed over.
  if (c.name != offer.name) {
    logMessage("%sThe manifest offers the %s %s, not %s; passed over\n", kUpdaterTag, offer.kind, c.name.c_str(),
               offer.name.c_str());
    return false;
  }
  const std::optional<long> newest = newestOf(installedVersions(t.master, offer.name));
  if (!isWorthInstalling(c.version, newest, state, offer.name)) {
    // The version text is read with atol only to choose the log message; isWorthInstalling makes
    // the decision.
    if (state.isFailed(offer.name, std::atol(c.version.c_str()))) {
      logMessage("%sVersion %s of %s failed to start before; it is not installed again\n", kUpdaterTag,
                 c.version.c_str(), c.name.c_str());
    }
    return false;
  }
  return true;
}

// Removes the version folders of `component` that versionsToRemove names.
void removeOlder(const std::string& master, const std::string& component, long kept, const UpdateState& state,
                 const std::vector<long>& protectedVersions, LazyLock& lock) {
  // Nothing is locked until there is something to remove. A removal that fails is logged, and the
  // remaining folders are still tried.
  const std::map<long, std::string> installed = installedVersions(master, component);
  const std::vector<long> removed = versionsToRemove(versionsOf(installed), kept, state, component, protectedVersions);
  if (removed.empty()) return;
  bool waited = false;
  if (!lock.hold(waited)) return;
  for (const long version : removed) {
    std::string folder;
    setPath(folder, master, installed.at(version));
    logMessage("%sRemoving %s, an older version no longer needed\n", kUpdaterTag, folder.c_str());
    if (Outcome gone = removeTree(folder); !gone) {
      logMessage("%sCould not remove %s: %s\n", kUpdaterTag, folder.c_str(), gone.describe().c_str());
    }
  }
}

}  // namespace

Outcome updaterRefusal(ErrorKind kind, const std::string& why) {
  // Every refusal is logged with the updater tag before it is returned.
  logMessage("%s%s\n", kUpdaterTag, why.c_str());
  return Outcome(kind, why);
}

std::string lastPathComponent(const std::string& path) {
  // "/a/Pellomar-Demo" gives "Pellomar-Demo". A path ending in '/' gives "".
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool canWriteInto(const std::string& folder) {
  // AT_EACCESS checks with the effective ids; creating entries in the folder needs both write and
  // search permission.
  return faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

std::map<long, std::string> installedVersions(const std::string& master, const std::string& component) {
  std::map<long, std::string> found;
  // An empty component matches nothing.
  if (component.empty()) return found;
  UniqueDir dir(opendir(master.c_str()));
  if (!dir) return found;
  std::vector<std::string> names;
  // Names are collected first, and each trust check runs after the directory scan has finished.
  while (dirent* entry = readdir(dir.get())) {
    const std::string name = entry->d_name;
    // A folder is only counted once its name ends in "-complete" and it matches the component's
    // folder name.
    if (name.size() > 2 && checkAppFolderName(name, component) == 0 && endsWith(name, "-complete")) {
      names.push_back(name);
    }
  }
  for (const std::string& name : names) {
    const long version = pickVersionFromAppFolderName(name);
    // Names whose version cannot be read are skipped.
    if (version < 0) continue;
    std::string path;
    setPath(path, master, name);
    // Version folders that fail the trust check are left out, so they are never reported as
    // installed.
    if (!usableAfterTrustCheck(checkTrusted(path), path)) continue;
    // Two names of one version: the first in name order, as a pick would.
    found.emplace(version, name);
  }
  return found;
}

std::vector<long> versionsOf(const std::map<long, std::string>& installed) {
  std::vector<long> versions;
  // Versions come out in ascending order, because std::map keeps its keys sorted.
  for (const auto& [version, name] : installed) versions.push_back(version);
  return versions;
}

std::optional<long> newestOf(const std::map<long, std::string>& installed) {
  // The newest version is the largest key, or none when nothing is installed.
  if (installed.empty()) return std::nullopt;
  return installed.rbegin()->first;
}

std::string userFolderFor(const std::string& appName) {
  const passwd* entry = getpwuid(getuid());
  // The home directory must come from the password entry and be an absolute path; otherwise the
  // result is "".
  if (entry == nullptr || entry->pw_dir == nullptr || *entry->pw_dir != '/') return "";
  std::string shared, folder;
  setPath(shared, entry->pw_dir, ".Pellomar");
  // A makeDir failure is only logged, and the folder path is still returned.
  if (Outcome made = makeDir(shared); !made) logMessage("%s%s\n", kUpdaterTag, made.detail().c_str());
  setPath(folder, shared, "Pellomar-" + appName);
  if (Outcome made = makeDir(folder); !made) logMessage("%s%s\n", kUpdaterTag, made.detail().c_str());
  return folder;
}

void startLogging(const std::string& folder) {
  startFileLogging(folder, kLogPrefix, kUpdaterTag);
  std::string logs;
  setPath(logs, folder, "logs");
  // Both the updater's and the wrapper's logs are pruned to kLogsKept each.
  pruneLogFiles(logs, kLogPrefix, kLogsKept, kUpdaterTag);
  pruneLogFiles(logs, kWrapperLogPrefix, kLogsKept, kUpdaterTag);
}

Result<std::string> appNameOfMaster(const std::string& master) {
  const std::string name = lastPathComponent(master);
  const std::string prefix = "Pellomar-";
  // The master must be absolute and end in "Pellomar-<name>" with a valid component name. For
  // example, "/x/Pellomar-Demo" gives "Demo".
  if (master.empty() || master[0] != '/' || name.compare(0, prefix.size(), prefix) != 0 ||
      !checkComponentName(name.substr(prefix.size()))) {
    return updaterRefusal(ErrorKind::kUnsupported, master + " is not the master folder of an application");
  }
  return name.substr(prefix.size());
}

Result<std::optional<Verified>> checkManifest(const UpdateTarget& t, const std::string& wrapperKeyHex,
                                              const std::string& downloadBase, UpdateState& state, bool quick) {
  using None = std::optional<Verified>;
  // Decides the fallback: with a version already installed, the application can still start
  // without the server.
  const bool somethingInstalled = !installedVersions(t.master, t.appName).empty();
  const auto notReached = [&](const Outcome& why) -> Result<None> {
    if (somethingInstalled) {
      logMessage("%sUpdate server not reached (%s); starting the installed version\n", kUpdaterTag, why.detail().c_str());
      return None();
    }
    return why;
  };
  if (t.updateUrl.empty()) return notReached(Outcome(ErrorKind::kNotFound, "the wrapper names no update server"));
  const std::vector<std::string> hexKeys = acceptedKeys(state, wrapperKeyHex);
  // With no usable key nothing is fetched. The result is an error only when nothing is installed
  // yet.
  if (hexKeys.empty()) {
    logMessage("%sNo public key to verify updates with: updates are refused (never unsigned updates)\n", kUpdaterTag);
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
    // kIo and kNotFound count as the server not being reached. Any other failure means the
    // manifest itself was refused.
    if (kind == ErrorKind::kIo || kind == ErrorKind::kNotFound) return notReached(checked.status());
    logMessage("%sThe update server's manifest is refused (%s); nothing is updated\n", kUpdaterTag,
               checked.status().describe().c_str());
    if (somethingInstalled) return None();
    return checked.status();
  }
  const Manifest& m = checked->manifest;
  logMessage("%sManifest %llu verified: %s version %s\n", kUpdaterTag, static_cast<unsigned long long>(m.serial),
             m.app ? m.app->name.c_str() : "-", m.app ? m.app->version.c_str() : "-");
  // The caller's state learns the serial and keys now. settle repeats this on the state it
  // re-reads.
  noteVerifiedManifest(state, ring.hex, checked->keyIndex, m.nextKeyHex, m.serial);
  // The verifying key is moved out of the ring, and the hex keys and index are kept so settle can
  // repeat noteVerifiedManifest.
  Verified verified{m, std::move(ring.keys[checked->keyIndex]), *downloads, ring.hex, checked->keyIndex};
  return None(std::move(verified));
}

std::vector<long> installNewer(const UpdateTarget& t, const Manifest& m, const rsa_key* key, const UpdateState& state,
                               LazyLock& lock, const std::string& downloads) {
  std::vector<long> installedApp;
  for (const Offer& offer : offersOf(t, m)) {
    if (!wanted(t, offer, state)) continue;
    bool waited = false;
    // The lock is taken only for the first wanted offer. If it cannot be taken, no offer after it
    // is installed.
    if (!lock.hold(waited)) {
      logMessage("%sThe install lock of %s cannot be taken; nothing is installed\n", kUpdaterTag, t.master.c_str());
      break;
    }
    // If the lock had to be waited for, another run may have installed the same version meanwhile,
    // so the check is repeated.
    if (waited && !wanted(t, offer, state)) continue;
    // A failed install is logged by installOffer; the remaining offers are still tried.
    if (Outcome installed = installOffer(t, offer, key, downloads); !installed) continue;
    if (offer.name == t.appName && std::string(offer.kind) == "application") {
      installedApp.push_back(std::atol(offer.component->version.c_str()));
    }
  }
  return installedApp;
}

bool offersNewer(const UpdateTarget& t, const Manifest& m, const UpdateState& state) {
  // Runs the same per-offer check as installNewer, but takes no lock and installs nothing.
  for (const Offer& offer : offersOf(t, m)) {
    if (wanted(t, offer, state)) return true;
  }
  return false;
}

void keepTwo(const UpdateTarget& t, std::optional<long> startedApp, long runningGu, std::optional<long> runningJre,
             const UpdateState& state, LazyLock& lock) {
  // The application keeps the version that started. The updater and the JRE keep their newest
  // version and any version still running.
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

UpdateState settle(const std::string& master, const UpdateState& seen, const std::optional<Verified>& verified,
                   const std::vector<long>& installedApp, const std::string& app, LazyLock& lock) {
  bool waited = false;
  // The state is still read and returned when the lock cannot be taken.
  if (!lock.hold(waited)) logMessage("%sThe install lock of %s cannot be taken\n", kUpdaterTag, master.c_str());
  // The file is read again because another run may have written it since `seen` was read; `seen`
  // is used only if the read fails.
  Result<UpdateState> fresh = readUpdateState(master);
  UpdateState state = fresh ? std::move(*fresh) : seen;
  if (verified) {
    noteVerifiedManifest(state, verified->keyHexes, verified->keyIndex, verified->manifest.nextKeyHex,
                         verified->manifest.serial);
  }
  for (const long version : installedApp) {
    // A new install is recorded as pending with zero failed starts. An existing record of that
    // version, including a failed one, is left as it is.
    if (state.find(app, version) == nullptr) state.set({app, version, VersionStatus::kPending, 0});
  }
  return state;
}

void forgetRemoved(UpdateState& state, const std::string& master, const std::string& app) {
  const std::map<long, std::string> left = installedVersions(master, app);
  // Records whose version folder is gone are dropped. Failed records are kept, so those versions
  // are never offered again.
  state.records.erase(std::remove_if(state.records.begin(), state.records.end(),
                                     [&](const VersionRecord& r) {
                                       return r.component == app && r.status != VersionStatus::kFailed &&
                                              left.count(r.version) == 0;
                                     }),
                      state.records.end());
}

}  // namespace pellomar
