/*
 * Owns one temporary folder by its path, and an empty path means nothing is owned. A move hands
 * the path over and leaves the source empty. keep installs the folder as a version folder, while
 * discard removes its contents and then the folder itself.
 */
#include "core/temp_folder.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "core/install_lock.h"
#include "util/file_ops.h"
#include "util/log.h"
#include "util/version_folders.h"

namespace pellomar {

Result<TempFolder> TempFolder::create(const std::string& master, std::string& name) {
  // The name that createAppTempFolder leaves in `name` becomes the owned path.
  if (Outcome made = createAppTempFolder(master, name); !made) return made;
  return TempFolder(name);
}

TempFolder::TempFolder(TempFolder&& other) noexcept : path_(std::exchange(other.path_, std::string())) {}

TempFolder& TempFolder::operator=(TempFolder&& other) noexcept {
  if (this != &other) {
    // The folder held so far is removed before the other's is taken.
    discard();
    path_ = std::exchange(other.path_, std::string());
  }
  return *this;
}

Outcome TempFolder::keep(const std::string& final) {
  // Cleared first, so a later discard never touches the folder, whether installing succeeds or
  // not.
  const std::string folder = std::exchange(path_, std::string());
  Outcome installed = installVersionFolder(folder, final);
  if (!installed) {
    logMessage("[Extractor] *************************** Could not install %s: %s\n", final.c_str(),
               installed.describe().c_str());
  }
  return installed;
}

void TempFolder::discard() {
  if (path_.empty()) return;
  const std::string folder = std::exchange(path_, std::string());
  // deleteFolder logs every entry it cannot remove; whether anything stays
  // shows in the folder's own removal, which the record reports.
  static_cast<void>(deleteFolder(folder).ok());
  if (::rmdir(folder.c_str()) == 0) {
    logMessage("[ExtractArchive] Removed the incomplete folder %s\n", folder.c_str());
  } else {
    logMessage("[ExtractArchive] Could not remove the incomplete folder %s: %s\n", folder.c_str(),
               std::strerror(errno));
  }
}

}  // namespace pellomar
