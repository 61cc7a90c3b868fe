#include "core/install_lock.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "util/file_ops.h"
#include "util/log.h"
#include "util/paths.h"
#include "util/version_folders.h"

namespace pellomar {

namespace {

constexpr const char* kLockName = ".pellomar-install.lock";
// Rounds of opening, replacing and locking before the run gives up the lock:
// each round but a lost race ends in a lock, so a few are plenty.
constexpr int kMaxLockRounds = 10;

// Why the opened lock file is not this user's alone, or nothing when it is: a
// lock file that another user made, that others could open (0666, as
// installs were once made) or that has a second name could be held through a
// descriptor opened before its mode was changed, and would block every
// install for as long as its holder likes.
const char* lockFault(const struct stat& info) {
  if (!S_ISREG(info.st_mode)) return "it is not a plain file";
  if (info.st_uid != ::geteuid()) return "it belongs to another user";
  if ((info.st_mode & 07777) != 0600) return "others could open it";
  if (info.st_nlink != 1) return "it has another name as well";
  return nullptr;
}

// Puts a new, empty lock file of this user's alone (0600, whatever the umask)
// in place of whatever holds the name: a file made under a fresh name and
// renamed over it, so that no descriptor opened on the old file locks the new
// one. A link there is replaced, never followed.
Outcome replaceLockFile(const std::string& path) {
  std::vector<char> fresh(path.begin(), path.end());
  const std::string suffix = "-XXXXXX";
  fresh.insert(fresh.end(), suffix.begin(), suffix.end());
  fresh.push_back('\0');
  UniqueFd fd(::mkostemp(fresh.data(), O_CLOEXEC));
  if (!fd.valid()) return Outcome(ErrorKind::kIo, std::string("cannot create a new lock file: ") + std::strerror(errno));
  if (::fchmod(fd.get(), 0600) != 0 || ::rename(fresh.data(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(fresh.data());
    return Outcome(ErrorKind::kIo, std::string("cannot put a new lock file in place: ") + std::strerror(error));
  }
  return Outcome();
}

}  // namespace

std::unique_ptr<InstallLock> InstallLock::acquire(const std::string& master, bool& waited) {
  waited = false;
  std::string path;
  setPath(path, master, kLockName);
  for (int round = 0; round < kMaxLockRounds; ++round) {
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    struct stat info {};
    const char* fault = nullptr;
    if (fd.valid()) {
      if (::fstat(fd.get(), &info) != 0) {
        logMessage("[Extractor] Could not examine the install lock %s: %s\n", path.c_str(), std::strerror(errno));
        return nullptr;
      }
      fault = lockFault(info);
    } else if (errno == ELOOP) {
      fault = "it is a link";
    } else {
      logMessage("[Extractor] Could not open the install lock %s: %s\n", path.c_str(), std::strerror(errno));
      return nullptr;
    }
    if (fault != nullptr) {
      // Another run may have just replaced it: its new file is used.
      struct stat named {};
      if (fd.valid() && (::lstat(path.c_str(), &named) != 0 || named.st_dev != info.st_dev ||
                         named.st_ino != info.st_ino)) {
        continue;
      }
      logMessage("[Extractor] The install lock %s is not this user's alone (%s); a new one replaces it\n",
                 path.c_str(), fault);
      if (Outcome replaced = replaceLockFile(path); !replaced) {
        logMessage("[Extractor] Could not replace the install lock %s: %s\n", path.c_str(),
                   replaced.detail().c_str());
        return nullptr;
      }
      continue;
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
    // The lock counts only while the name still leads to the file locked:
    // another run may have replaced it in the meantime, and holds the new one.
    struct stat named {};
    if (::lstat(path.c_str(), &named) == 0 && named.st_dev == info.st_dev && named.st_ino == info.st_ino) {
      return std::unique_ptr<InstallLock>(new InstallLock(std::move(fd)));
    }
  }
  logMessage("[Extractor] Could not take the install lock %s: it kept being replaced\n", path.c_str());
  return nullptr;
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
