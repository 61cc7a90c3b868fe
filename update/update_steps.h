// The steps of a start and of an elevated update, shared by both: what is
// installed, the manifest check, installing what is newer under the install
// lock, keeping two versions, and settling the update state.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/install_lock.h"
#include "crypto/signature.h"
#include "data/manifest.h"
#include "update/update_state.h"
#include "util/status.h"

namespace pellomar {

inline constexpr const char* kUpdaterTag = "[Updater] ";

// Logs `why` (tagged) and returns it as a failure of `kind`.
Outcome updaterRefusal(ErrorKind kind, const std::string& why);

// The last '/'-separated component of `path`.
std::string lastPathComponent(const std::string& path);

// Whether this run may create entries in `folder` (the effective ids decide).
bool canWriteInto(const std::string& folder);

// Version -> folder name of a component's installed versions in a master
// folder: only folders "Pellomar-<component>-<version>-complete" that no
// other user could have planted or changed (a passed-over one is logged).
using InstalledVersions = std::map<long, std::string>;
InstalledVersions installedVersions(const std::string& master, const std::string& component);
std::vector<long> versionsOf(const InstalledVersions& installed);
std::optional<long> newestOf(const InstalledVersions& installed);

// <home>/.Pellomar/Pellomar-<app> (home from the password database), made
// when missing: where a user keeps their own files of an install they cannot
// write. "" when the user has no home folder.
std::string userFolderFor(const std::string& appName);

// This run's log in <folder>/logs (Updater-<stamp>.log), and the newest 10
// Updater-*.log and Wrapper-*.log kept there.
void startLogging(const std::string& folder);

// The application's name from its master folder's name (an absolute
// ".../Pellomar-<app>"); kUnsupported (logged) otherwise.
Result<std::string> appNameOfMaster(const std::string& master);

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

// A manifest that verified, the key that verified it, and the folder its
// archives are downloaded into.
struct Verified {
  Manifest manifest;
  Rsa_key key;
  std::string downloads;
  std::vector<std::string> keyHexes;  // the keys offered, as acceptedKeys gave them
  std::size_t keyIndex = 0;           // the one that verified
};

// Fetches <updateUrl>PellomarManifest into <downloadBase>/PMApps/Downloads
// and judges it against acceptedKeys(state, wrapperKeyHex) and the state's
// serial; the state learns its serial and keys. Nothing when there is none to
// act on (the server not reached, the manifest refused, no key to verify it
// with: each logged), and a failure instead when nothing of the application
// is installed, so that an online install says why it cannot go on. `quick`:
// within 2 seconds when something is installed.
Result<std::optional<Verified>> checkManifest(const UpdateTarget& t, const std::string& wrapperKeyHex,
                                              const std::string& downloadBase, UpdateState& state, bool quick);

// Installs every component of the manifest (application, JRE, updater)
// newer than what is installed and not failed in `state`, each under the
// name the install expects, under the install lock, re-checking what is
// installed once it is held: fetched with the manifest's size and digest,
// verified with `key` and a component entry naming exactly it. Returns the
// application versions installed. Failures are logged and passed over.
std::vector<long> installNewer(const UpdateTarget& t, const Manifest& m, const rsa_key* key, const UpdateState& state,
                               LazyLock& lock, const std::string& downloads);

// Whether the manifest offers something newer than what is installed that
// has not failed.
bool offersNewer(const UpdateTarget& t, const Manifest& m, const UpdateState& state);

// Keeps the application version that starts (when there is one) and the one
// before it, the newest updater and JRE and the one before each; the running
// updater's and JRE's folders always stay. Older folders are removed under
// the lock.
void keepTwo(const UpdateTarget& t, std::optional<long> startedApp, long runningGu, std::optional<long> runningJre,
             const UpdateState& state, LazyLock& lock);

// The state as the install holds it now, read again under the install lock
// (another start or the extractor may have written it meanwhile), with what
// this run learned put in: the verified manifest's serial and keys, and the
// application versions it installed, pending with no failed start. `seen`
// stands in when it cannot be read. The lock stays held for the changes that
// follow.
UpdateState settle(const std::string& master, const UpdateState& seen, const std::optional<Verified>& verified,
                   const std::vector<long>& installedApp, const std::string& app, LazyLock& lock);

// Drops the records of application versions that are no longer installed,
// but for failed ones: such a version is never offered again.
void forgetRemoved(UpdateState& state, const std::string& master, const std::string& app);

}  // namespace pellomar
