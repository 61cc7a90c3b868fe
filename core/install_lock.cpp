#include "core/install_lock.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "util/file_ops.h"
#include "util/log.h"
#include "util/paths.h"
#include "util/version_folders.h"

namespace pellomar {

std::unique_ptr<InstallLock> InstallLock::acquire(const std::string& master, bool& waited) {
  waited = false;
  std::string path;
  setPath(path, master, ".pellomar-install.lock");
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.valid()) {
    logMessage("[Extractor] Could not open the install lock %s: %s\n", path.c_str(), std::strerror(errno));
    return nullptr;
  }
  // The lock is this user's alone, whatever mode it was left with: no one
  // else may hold it and block every install.
  if (::fchmod(fd.get(), 0600) != 0) {
    logMessage("[Extractor] Could not make the install lock %s private: %s\n", path.c_str(), std::strerror(errno));
    return nullptr;
  }
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    logMessage("[Extractor] Another run is installing into %s; waiting for it\n", master.c_str());
    waited = true;
    while (::flock(fd.get(), LOCK_EX) != 0) {
      if (errno != EINTR) {
        logMessage("[Extractor] Could not take the install lock %s: %s\n", path.c_str(), std::strerror(errno));
        return nullptr;
      }
    }
  }
  return std::unique_ptr<InstallLock>(new InstallLock(std::move(fd)));
}

void removeStaleTempFolders(const std::string& master) {
  std::vector<std::string> stale;
  {
    UniqueDir dir(opendir(master.c_str()));
    if (!dir) return;
    while (dirent* entry = readdir(dir.get())) {
      if (isTempFolderName(entry->d_name)) stale.emplace_back(entry->d_name);
    }
  }
  for (const auto& name : stale) {
    std::string path;
    setPath(path, master, name);
    // Only a folder of this user's own is emptied: a link of that name, or a
    // folder of someone else's, is left alone.
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
      logMessage("[Extractor] Leaving %s alone: it is not a folder of this user's\n", path.c_str());
      continue;
    }
    logMessage("[Extractor] Removing %s, left by an interrupted run\n", path.c_str());
    // One that stays is never picked: its name is not a version folder's.
    if (Outcome removed = removeTree(path); !removed) {
      logMessage("[Extractor] Could not remove %s: %s\n", path.c_str(), removed.describe().c_str());
    }
  }
}

namespace {

// Removes one of our own folders that is no longer needed; a failure only
// leaves a stale temporary folder behind, which the next install removes.
void discardFolder(const std::string& folder) {
  if (Outcome removed = removeTree(folder); !removed) {
    logMessage("[Extractor] Could not remove %s: %s\n", folder.c_str(), removed.describe().c_str());
  }
}

}  // namespace

Outcome installVersionFolder(const std::string& temp, const std::string& final) {
  struct stat installed {};
  if (::lstat(final.c_str(), &installed) == 0 && S_ISDIR(installed.st_mode)) {
    logMessage("[Extractor] %s is already installed; the new copy %s replaces it\n", final.c_str(), temp.c_str());
    if (Outcome carried = copyMissing(final, temp, "[Extractor] "); !carried) {
      logMessage("[Extractor] *************************** Could not carry over the files of %s; it stays as it "
                 "is\n",
                 final.c_str());
      discardFolder(temp);
      return carried;
    }
    // One step where the file system can: the version folder is whole, old or
    // new, at every moment. Otherwise the installed folder moves aside first
    // (it is then a stale temporary folder until the rename below).
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, final.c_str(), RENAME_EXCHANGE) == 0) {
      logMessage("[Rename] File '%s' exchanged with '%s'\n", temp.c_str(), final.c_str());
      discardFolder(temp);
      return Outcome();
    }
    logMessage("[Rename] Could not exchange '%s' with '%s': %s\n", temp.c_str(), final.c_str(), std::strerror(errno));
    std::string aside;
    const std::string master = final.substr(0, final.rfind('/'));
    if (createAppTempFolder(master, aside) && ::rename(final.c_str(), aside.c_str()) == 0) {
      logMessage("[Rename] File '%s' renamed to '%s'\n", final.c_str(), aside.c_str());
      discardFolder(aside);
    } else if (!aside.empty()) {
      ::rmdir(aside.c_str());
    }
  }
  Result<RenameResult> renamed = doRename(temp, final);
  if (!renamed) {
    // The partial copy is gone; the temporary folder goes too.
    discardFolder(temp);
    return renamed.status();
  }
  if (*renamed == RenameResult::kCopied) discardFolder(temp);
  return Outcome();
}

}  // namespace pellomar
