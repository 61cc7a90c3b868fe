// The JRE version file that the extractor fetches from the update server.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "data/server_files.h"
#include "download/download.h"
#include "util/file_ops.h"
#include "util/log.h"
#include "util/paths.h"
#include "util/scoped.h"

namespace pellomar {
namespace {

constexpr std::size_t kMaxVersionLength = 50;

}  // namespace

Outcome downloadVersionFile(const std::string& guFolder, const std::string& stagingFolder,
                            const std::string& updateUrl, const std::string& jreName, const DownloadLimits& limits) {
  if (isInvalidUpdateURL(updateUrl)) {
    logMessage("[Extractor] Invalid Update URL. Skipping...\n");
    return Outcome(ErrorKind::kUnsupported, "the placeholder update URL " + updateUrl);
  }
  const std::string fileName = jreVersionFileName(jreName);
  std::string staged, localPath;
  setPath(staged, stagingFolder, fileName);
  setPath(localPath, guFolder, fileName);
  // The update URL already ends in "/" (the start-up phase makes sure).
  const std::string remoteUrl = updateUrl + fileName;
  // The JRE provisioning reads the file when it needs the version; a missing
  // or stale file is handled there.
  if (Outcome fetched = downloadFile(remoteUrl, staged, limits); !fetched) {
    ::unlink(staged.c_str());
    return fetched;
  }
  // One step: the updater's folder holds the old file or the whole new one.
  if (::rename(staged.c_str(), localPath.c_str()) != 0) {
    const int error = errno;
    logMessage("[HttpDownloader] Unable to finish writing %s: %s\n", localPath.c_str(), std::strerror(error));
    ::unlink(staged.c_str());
    return Outcome(ErrorKind::kIo, "rename into " + localPath + ": " + std::strerror(error));
  }
  return Outcome();
}

Result<std::string> readVersionFile(const std::string& path) {
  UniqueFile file = openFile(path.c_str(), "r");
  std::string version;
  if (!file) logMessage("[JREDownload] ************************** Unable to open version file! [%d]", errno);
  logMessage("[JREDownload] Extracting version: ");
  if (file) {
    for (int c = std::fgetc(file.get()); c != EOF; c = std::fgetc(file.get())) {
      logMessage("%c", c);
      if (c == ' ' || c == '\r' || c == '\n') {
        logMessage("\n[JREDownload] Spaces in version file, assuming EOF\n");
        break;
      }
      version.push_back(static_cast<char>(c));
      if (version.size() > kMaxVersionLength) {
        logMessage("\n[JREDownload] Version invalid (too long)\n");
        return Outcome(ErrorKind::kTooLarge, "a version longer than 50 characters in " + path);
      }
    }
  }
  logMessage("\n");
  file.reset();
  logMessage("[JREDownload] JRE Version is %s\n", version.c_str());
  return version;
}

}  // namespace pellomar
