#include "core/install_lock.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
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

}  // namespace pellomar
