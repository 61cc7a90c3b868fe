// The JRE version file that the extractor fetches from the update server.
#include <string>

#include "download/download.h"
#include "util/log.h"
#include "util/paths.h"

namespace pellomar {

void downloadVersionFile(const std::string& guFolder, const std::string& updateUrl,
                         const std::string& jreName) {
  if (isInvalidUpdateURL(updateUrl)) {
    logMessage("[Extractor] Invalid Update URL. Skipping...\n");
    return;
  }
  const std::string fileName = "Pellomar-" + jreName + "-version.txt";
  std::string localPath;
  setPath(localPath, guFolder, fileName);
  // The update URL already ends in "/" (the start-up phase makes sure).
  const std::string remoteUrl = updateUrl + fileName;
  // The JRE provisioning reads the file when it needs the version; a missing
  // or stale file is handled there.
  (void)downloadFile(remoteUrl, localPath);
}

}  // namespace pellomar
