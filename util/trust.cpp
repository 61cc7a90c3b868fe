/*
 * Decides whether a path may be run or read as settings. checkTrusted judges one path by its owner
 * and its group and other write bits. checkTrustedBelow applies that judgment to a folder and to
 * each step down to a file inside it. usableAfterTrustCheck turns a result into a yes or no,
 * logging only paths that exist but fail.
 */
#include "util/trust.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "util/log.h"
#include "util/paths.h"

namespace pellomar {

Outcome checkTrusted(const std::string& path, bool followLinks) {
  struct stat info {};
  // With followLinks, stat judges the link's target, so the link test below can only fail through
  // lstat.
  const int examined = followLinks ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info);
  if (examined != 0) {
    // ENOTDIR means a step of the path is not a folder, so the path cannot exist either.
    if (errno == ENOENT || errno == ENOTDIR) return Outcome(ErrorKind::kNotFound, path + " does not exist");
    return Outcome(ErrorKind::kIo, "cannot examine " + path + ": " + std::strerror(errno));
  }
  if (S_ISLNK(info.st_mode)) return Outcome(ErrorKind::kUnsupported, "it is a link");
  if (info.st_uid != 0 && info.st_uid != ::geteuid()) {
    return Outcome(ErrorKind::kUnsupported, "it belongs to user " + std::to_string(info.st_uid));
  }
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return Outcome(ErrorKind::kUnsupported, "it is writable by group or others");
  }
  return Outcome();
}

Outcome checkTrustedBelow(const std::string& folder, const std::string& relative) {
  if (Outcome checked = checkTrusted(folder); !checked) {
    if (checked.kind() == ErrorKind::kUnsupported) return Outcome(checked.kind(), folder + ": " + checked.detail());
    return checked;
  }
  std::string path = folder;
  // Empty names from "//" or a leading or trailing '/' are skipped. "bin/java" below "jre" checks
  // jre, jre/bin and jre/bin/java in that order and stops at the first failure.
  for (std::size_t start = 0; start < relative.size();) {
    std::size_t end = relative.find('/', start);
    if (end == std::string::npos) end = relative.size();
    if (end > start) {
      pathcat(path, relative.substr(start, end - start));
      if (Outcome checked = checkTrusted(path); !checked) {
        // The failing step's path is prefixed, so the log for jre/bin/java can name jre/bin as the
        // culprit.
        if (checked.kind() == ErrorKind::kUnsupported) return Outcome(checked.kind(), path + ": " + checked.detail());
        return checked;
      }
    }
    start = end + 1;
  }
  return Outcome();
}

bool usableAfterTrustCheck(const Outcome& checked, const std::string& path) {
  if (checked) return true;
  if (checked.kind() != ErrorKind::kNotFound) {
    logMessage("[Trust] Passing over %s: %s\n", path.c_str(), checked.detail().c_str());
  }
  return false;
}

bool isTrustedBelow(const std::string& folder, const std::string& relative) {
  std::string path = folder;
  // The joined path is used only to name the whole file in the log record; the checks build their
  // own.
  pathcat(path, relative);
  return usableAfterTrustCheck(checkTrustedBelow(folder, relative), path);
}

}  // namespace pellomar
