#include "launch/jre_probe.h"

#include <sys/stat.h>

#include <cstdio>

#include "util/file_ops.h"
#include "util/log.h"
#include "util/paths.h"

namespace pellomar {

std::string getJavaExecutable(const std::string& jreFolder) {
  std::string path;
  setPath(path, jreFolder, "bin", "java");
  if (::chmod(path.c_str(), installMode()) != 0) logError("Error setting java to executable!\n");
  return path;
}

std::string getUnpack200Executable(const std::string& jreFolder) {
  std::printf("[Locating UP200] %s\n", jreFolder.c_str());
  std::string bin;
  setPath(bin, jreFolder, "bin");
  std::printf("[Locating UP200] %s\n", bin.c_str());
  std::string path;
  setPath(path, bin, "unpack200");
  if (::chmod(path.c_str(), installMode()) != 0) logError("Error setting unpack200 to executable!\n");
  std::printf("[Locating UP200] Result is %s\n", path.c_str());
  std::fflush(stdout);
  return path;
}

void overrideCACerts(const std::string& storeFile, const std::string& jreFolder) {
  if (!doesFileExist(storeFile)) return;
  std::string target;
  setPath(target, jreFolder, "lib", "security");
  pathcat(target, "cacerts");
  logMessage("[Extractor] CACerts path %s exists\n", storeFile.c_str());
  logMessage("[Extractor] TargetCACerts path is %s\n", target.c_str());
  if (doesFileExist(target)) {
    logMessage("[Extractor] Removing old cacerts file\n");
    int result = std::remove(target.c_str());
    logMessage("[Extractor] Result = %d\n", result);
  }
  if (copyFile(storeFile, target) != 0) {
    logMessage("[Extractor] *************************** The cacerts override could not be copied to %s\n",
               target.c_str());
  }
}

}  // namespace pellomar
