#include "update/launch_settings.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>

#include "data/wrapper_layout.h"
#include "download/download.h"
#include "launch/launch_properties.h"
#include "update/update_steps.h"
#include "util/log.h"
#include "util/scoped.h"
#include "util/trust.h"
#include "util/version_folders.h"

namespace pellomar {
namespace {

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

// Removes the launch-properties file once read: it holds every setting of
// the run, and each start makes a new one. Only a file of this user's own.
void removeLaunchPropertiesFile(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) return;
  if (::unlink(path.c_str()) != 0) {
    logMessage("%sCould not remove the launch properties %s: %s\n", kUpdaterTag, path.c_str(), std::strerror(errno));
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
      logMessage("%sCould not remove the old launch properties %s/%s: %s\n", kUpdaterTag, folder.c_str(), entry->d_name,
                 std::strerror(errno));
    }
  }
}

}  // namespace

Result<LaunchSettings> readLaunchSettings(const std::string& path) {
  if (Outcome trusted = checkTrusted(path); !trusted) {
    return updaterRefusal(ErrorKind::kUnsupported,
                  "The launch properties " + path + " cannot be trusted: " + trusted.detail());
  }
  const Result<PropertyList> read = readLaunchPropertiesFile(path);
  if (!read) return updaterRefusal(read.status().kind(), "Could not read the launch properties: " + read.status().detail());
  removeLaunchPropertiesFile(path);
  removeStaleLaunchPropertiesFiles(parentOf(path));
  const PropertyList& list = *read;

  LaunchSettings s;
  s.guFolder = property(list, "pmstat_app_dir");
  s.appName = property(list, "pmstat_app_name");
  s.master = parentOf(s.guFolder);
  if (s.guFolder.empty() || s.guFolder[0] != '/' || s.master.empty()) {
    return updaterRefusal(ErrorKind::kUnsupported, "The launch properties name no updater folder (app_dir)");
  }
  if (Outcome usable = checkComponentName(s.appName); !usable) {
    return updaterRefusal(ErrorKind::kUnsupported, "The application name '" + s.appName + "' cannot name a folder");
  }
  // The updater's folder lies in the application's master folder: anything
  // else is not an install this program belongs to.
  if (lastPathComponent(s.master) != "Pellomar-" + s.appName ||
      checkAppFolderName(lastPathComponent(s.guFolder), kGuComponentName) != 0) {
    return updaterRefusal(ErrorKind::kUnsupported,
                  "The updater folder " + s.guFolder + " is not an updater folder of " + s.appName + "'s");
  }
  if (Outcome trusted = checkTrusted(s.master, true); !trusted) {
    return updaterRefusal(ErrorKind::kUnsupported, "The master folder " + s.master + " cannot be used: " + trusted.detail());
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

}  // namespace pellomar
