// Where an application lives: the shared directory by install type, the
// master folder, its log file and the JRE name override; and where a user's
// run of an install for all users keeps its own files instead.
#include "core/locations.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>

#include "data/field_reader.h"
#include "util/file_ops.h"
#include "util/log.h"
#include "util/log_file.h"
#include "util/paths.h"
#include "util/scoped.h"
#include "util/trust.h"
#include "util/version_folders.h"

namespace pellomar {
namespace {

constexpr std::size_t kJreOverrideCapacity = 500;

// The home folder of the real user from the password database (not $HOME).
// A user without an entry there falls back to $HOME.
std::string homeFolder() {
  const passwd* entry = getpwuid(getuid());
  if (entry && entry->pw_dir && *entry->pw_dir != '\0') return entry->pw_dir;
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home == '/') {
    logMessage("[Extractor] This user has no entry in the password database; using HOME\n");
    return home;
  }
  return "";
}

// Creates a folder the run writes into. A failure is logged and the run goes
// on: what needed the folder fails at its own step with its own record.
void ensureFolder(const std::string& path) {
  if (Outcome made = makeDir(path); !made) logMessage("[Extractor] %s\n", made.detail().c_str());
}

// Whether this run may create entries in `folder`. A folder that is not there
// yet counts as writable when its parent is, since it would be made there.
// The effective ids decide, as they do for the writes themselves.
bool canWriteInto(const std::string& folder) {
  if (faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0) return true;
  if (errno != ENOENT) return false;
  const std::size_t slash = folder.rfind('/');
  if (slash == std::string::npos) return false;
  const std::string parent = slash == 0 ? "/" : folder.substr(0, slash);
  return faccessat(AT_FDCWD, parent.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

Result<std::string> locateSharedDirectory(const std::string& installType) {
  if (installType == "perm_all") {
    logMessage("Permanent install for all users\n");
    return std::string("/opt");
  }
  if (installType == "perm_user") {
    logMessage("Permanent install for current user\n");
  } else {
    logMessage("Temporary install\n");
  }
  std::string home = homeFolder();
  logMessage("HomeDir is %s\n", home.c_str());
  if (home.empty()) {
    logMessage("[Extractor] *************************** This user has no home folder to install into\n");
    return Outcome(ErrorKind::kNotFound, "this user has no home folder");
  }
  std::string shared = home + "/.Pellomar";
  ensureFolder(shared);
  return shared;
}

Outcome applyJreNameOverride(const std::string& master, std::string& jreName) {
  std::string path;
  setPath(path, master, "PMApps", "JreNameOverride");
  toNativePath(path);
  // Settings are read only from a file that no other user could have
  // written; anything else counts as no override.
  auto stream = isTrustedBelow(master, "PMApps/JreNameOverride") ? ByteStream::open(path) : nullptr;
  if (!stream) {
    logMessage("[JREOverride] No JRE name override, will continue to use %s\n", jreName.c_str());
    return Outcome();
  }
  logMessage("[JREOverride] Processing JRE Override file (JreNameOverride)\n");
  std::string text = readString(*stream, "JRE Override App Name", kJreOverrideCapacity);
  if (text == "-") {
    logMessage("[JREOverride] Ignoring JRE name -, keeping %s\n", jreName.c_str());
    return Outcome();
  }
  if (Outcome usable = checkComponentName(text); !usable) {
    logMessage("[JREOverride] The JRE name in %s cannot name a folder (%s); the run ends\n", path.c_str(),
               usable.detail().c_str());
    return usable;
  }
  jreName = text;
  logMessage("[JREOverride] JRE name overriden to %s\n", jreName.c_str());
  return Outcome();
}

// The folders of the master folder that runs write into or read settings
// from.
constexpr const char* kMasterSubfolders[] = {"logs", "PMApps", "PMAppsSharedConfig"};

// Closes an entry of the master folder that was made while others could
// write there: a folder of this user's own is made 0755 through its own
// descriptor; one that another user put there (a folder, a file or a link;
// root's count as this user's) is moved aside under a name nothing reads, so
// that the run makes its own in its place. A link of this user's own is left
// as it is. Failures are logged; the entry is then passed over where it is
// used.
void closeMasterEntry(int masterFd, const std::string& master, const char* name) {
  struct stat info {};
  if (::fstatat(masterFd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return;
  std::string path;
  setPath(path, master, name);
  if (info.st_uid != ::geteuid() && info.st_uid != 0) {
    // Never reused: a name that is taken gets the next number.
    for (int n = 1; n <= 100; ++n) {
      const std::string aside = std::string(name) + ".not-ours-" + std::to_string(n);
      if (::renameat2(masterFd, name, masterFd, aside.c_str(), RENAME_NOREPLACE) == 0) {
        logMessage("[Extractor] %s belongs to another user (uid %u); it is set aside as %s/%s\n", path.c_str(),
                   static_cast<unsigned>(info.st_uid), master.c_str(), aside.c_str());
        return;
      }
      if (errno != EEXIST) break;
    }
    logMessage("[Extractor] Could not set aside %s, which belongs to another user: %s\n", path.c_str(),
               std::strerror(errno));
    return;
  }
  if (!S_ISDIR(info.st_mode) || (info.st_mode & (S_IWGRP | S_IWOTH)) == 0) return;
  UniqueFd folder(::openat(masterFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (folder.valid() && ::fchmod(folder.get(), installMode()) == 0) {
    logMessage("[Extractor] Folder %s was writable by others; it no longer is\n", path.c_str());
  } else {
    logMessage("[Extractor] Could not close %s to others: %s\n", path.c_str(), std::strerror(errno));
  }
}

// The master folder, when it exists, must be a folder of this user's or
// root's that no other user can write: everything the run picks, runs and
// writes lies in it. One of this user's own that is still open to others (as
// installs were once made) is closed first, with the folders runs write into;
// what others put there in their place is set aside, and the versions in it
// that others could have changed are then passed over and installed afresh.
Outcome secureMasterFolder(const std::string& master) {
  struct stat info {};
  if (::stat(master.c_str(), &info) != 0) return Outcome();
  if (S_ISDIR(info.st_mode) && info.st_uid == ::geteuid()) {
    UniqueFd folder(::open(master.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && folder.valid() &&
        ::fchmod(folder.get(), installMode()) == 0) {
      logMessage("[Extractor] Master folder %s was writable by others; it no longer is\n", master.c_str());
    }
    // Once the master folder is closed, nothing in it changes hands again.
    if (folder.valid()) {
      for (const char* name : kMasterSubfolders) closeMasterEntry(folder.get(), master, name);
    }
  }
  if (Outcome trusted = checkTrusted(master, true); !trusted && trusted.kind() != ErrorKind::kNotFound) {
    logMessage("[Extractor] The master folder %s cannot be used: %s\n", master.c_str(), trusted.detail().c_str());
    return trusted;
  }
  return Outcome();
}

// A name that becomes part of a path must stay one component of it.
Outcome requirePathName(const char* what, const std::string& name) {
  Outcome usable = checkComponentName(name);
  if (!usable) {
    logMessage("[Extractor] The %s '%s' cannot name a folder (%s); the run ends\n", what, name.c_str(),
               usable.detail().c_str());
  }
  return usable;
}

}  // namespace

Result<Locations> runLocationPhase(const StaticFields& fields, const std::string& chosenUpdateUrl,
                                   const std::string& jreName) {
  Locations where;
  Result<std::string> shared = locateSharedDirectory(fields.installType);
  if (!shared) return shared.status();
  where.sharedDirectory = std::move(*shared);
  logMessage("[Extractor] Shared dir is %s\n", where.sharedDirectory.c_str());

  where.updateUrl = chosenUpdateUrl;
  logMessage("[Extractor] Update URL is currently '%s'\n", where.updateUrl.c_str());
  if (!where.updateUrl.empty() && where.updateUrl.back() != '/') where.updateUrl += '/';
  logMessage("[Extractor] Update URL is now '%s'\n", where.updateUrl.c_str());

  if (Outcome usable = requirePathName("application name", fields.appName); !usable) return usable;
  setPath(where.master, where.sharedDirectory, "Pellomar-");
  where.master += fields.appName;
  logMessage("[Extractor] Master folder is %s\n", where.master.c_str());
  if (Outcome secured = secureMasterFolder(where.master); !secured) return secured;

  // An install for all users is root's; a user who runs it writes nothing
  // under it. Their log and launch-properties files go to a folder of their
  // own, named like the master folder of a home install.
  std::string ownFolder = where.master;
  if (!canWriteInto(where.master)) {
    const std::string home = homeFolder();
    std::string userShared, userFolder;
    setPath(userShared, home, ".Pellomar");
    setPath(userFolder, userShared, "Pellomar-");
    userFolder += fields.appName;
    if (!home.empty() && userFolder != where.master) {
      ensureFolder(userShared);
      ownFolder = userFolder;
      setPath(where.launchPropertiesFolder, userFolder, "PMLaunchProperties");
    }
  }

  startFileLogging(ownFolder, "Wrapper-", "[Extractor] ");
  if (ownFolder != where.master) {
    logMessage("[Extractor] This user cannot write the master folder %s; this run's log and launch "
               "properties go to %s\n",
               where.master.c_str(), ownFolder.c_str());
    ensureFolder(where.launchPropertiesFolder);
  }
  where.jreName = jreName;
  if (Outcome applied = applyJreNameOverride(where.master, where.jreName); !applied) return applied;
  // A wrapper without a JRE name may still run what is installed; one is
  // needed, and checked, only where a JRE is set up.
  if (!where.jreName.empty()) {
    if (Outcome usable = requirePathName("JRE name", where.jreName); !usable) return usable;
  }

  // The shared-config folder belongs to the install: only a run that can
  // write the master folder makes it.
  if (ownFolder == where.master) {
    std::string sharedConfig;
    setPath(sharedConfig, where.master, "PMAppsSharedConfig");
    ensureFolder(sharedConfig);
  }
  return where;
}

}  // namespace pellomar
