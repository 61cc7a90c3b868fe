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

#include "core/exit.h"
#include "util/file_ops.h"
#include "util/log.h"
#include "util/paths.h"
#include "util/version_folders.h"

namespace pellomar {

std::unique_ptr<InstallLock> InstallLock::acquire(const std::string& master, bool& waited) {
  waited = false;
  std::string path;
  setPath(path, master, ".pellomar-install.lock");
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!fd.valid()) {
    logMessage("[Extractor] Could not open the install lock %s: %s\n", path.c_str(), std::strerror(errno));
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
    logMessage("[Extractor] Removing %s, left by an interrupted run\n", path.c_str());
    deleteFolder(path);
    ::rmdir(path.c_str());
  }
}

namespace {

void removeTree(const std::string& folder) {
  deleteFolder(folder);
  ::rmdir(folder.c_str());
}

// Copies into `target` whatever `installed` holds that `target` lacks, folder
// by folder, so that the folder replacing `installed` keeps the files that
// runs and the application added to it, as writing the new files over the
// installed ones would. 0, or non-zero after a logged failure.
int addMissing(const std::string& installed, const std::string& target) {
  std::vector<std::string> names;
  {
    UniqueDir dir(opendir(installed.c_str()));
    if (!dir) return 0;
    while (dirent* entry = readdir(dir.get())) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
  }
  for (const auto& name : names) {
    std::string from, to;
    setPath(from, installed, name);
    setPath(to, target, name);
    struct stat old {}, fresh {};
    if (::lstat(from.c_str(), &old) != 0) continue;
    if (::lstat(to.c_str(), &fresh) == 0) {
      // The new content wins; only inside two folders is there more to keep.
      if (S_ISDIR(old.st_mode) && S_ISDIR(fresh.st_mode) && addMissing(from, to) != 0) return 1;
      continue;
    }
    if (S_ISDIR(old.st_mode)) {
      if (makeDir(to) != 0 || copyFolder(from, to) != 0) return 1;
    } else if (S_ISREG(old.st_mode)) {
      if (copyFile(from, to) != 0) return 1;
      // Permission bits only, within the install's modes: no set-user-ID bit
      // of a file someone put into an open install travels into the copy.
      ::chmod(to.c_str(), old.st_mode & 0777 & installMode());
    } else if (S_ISLNK(old.st_mode)) {
      std::vector<char> text(static_cast<std::size_t>(old.st_size) + 1);
      const ssize_t n = ::readlink(from.c_str(), text.data(), text.size() - 1);
      if (n < 0 || ::symlink(std::string(text.data(), static_cast<std::size_t>(n)).c_str(), to.c_str()) != 0) {
        logMessage("[Extractor] *************************** Could not copy the link %s: %s\n", from.c_str(),
                   std::strerror(errno));
        return 1;
      }
    }
  }
  return 0;
}

}  // namespace

void installVersionFolder(const std::string& temp, const std::string& final) {
  struct stat installed {};
  if (::lstat(final.c_str(), &installed) == 0 && S_ISDIR(installed.st_mode)) {
    logMessage("[Extractor] %s is already installed; the new copy %s replaces it\n", final.c_str(), temp.c_str());
    if (addMissing(final, temp) != 0) {
      logMessage("[Extractor] *************************** Could not carry over the files of %s; it stays as it "
                 "is\n",
                 final.c_str());
      removeTree(temp);
      exitRun(1);
    }
    // One step where the file system can: the version folder is whole, old or
    // new, at every moment. Otherwise the installed folder moves aside first
    // (it is then a stale temporary folder until the rename below).
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, final.c_str(), RENAME_EXCHANGE) == 0) {
      logMessage("[Rename] File '%s' exchanged with '%s'\n", temp.c_str(), final.c_str());
      removeTree(temp);
      return;
    }
    logMessage("[Rename] Could not exchange '%s' with '%s': %s\n", temp.c_str(), final.c_str(), std::strerror(errno));
    std::string aside;
    const std::string master = final.substr(0, final.rfind('/'));
    if (createAppTempFolder(master, aside) && ::rename(final.c_str(), aside.c_str()) == 0) {
      logMessage("[Rename] File '%s' renamed to '%s'\n", final.c_str(), aside.c_str());
      removeTree(aside);
    } else if (!aside.empty()) {
      ::rmdir(aside.c_str());
    }
  }
  if (doRename(temp, final) == RenameResult::kCopied) removeTree(temp);
}

}  // namespace pellomar
