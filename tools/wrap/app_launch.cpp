#include "tools/wrap/app_launch.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "tools/wrap/launch_file_writer.h"
#include "tools/wrap/output_file.h"
#include "util/paths.h"
#include "util/scoped.h"

namespace pellomar {

Outcome writeAppLaunchFile(const std::string& folder, const std::string& appName, const std::string& mainClass,
                           const std::vector<std::string>& classpath) {
  LaunchFileDescription d;
  d.mainClass = mainClass;
  d.appName = appName;
  d.classpath = classpath;
  Result<std::string> bytes = encodeLaunchFile(d);
  if (!bytes) return bytes.status();
  return writeOutputFile(folder + "/" + kAppLaunchFileName, *bytes, kPlainOutputMode, ExistingOutput::kReplace);
}

Result<std::vector<std::string>> defaultAppClasspath(const std::string& appFolder) {
  UniqueDir dir(::opendir(appFolder.c_str()));
  if (!dir) return Outcome(ErrorKind::kIo, "cannot list " + appFolder + ": " + std::strerror(errno));
  std::vector<std::string> jars;
  while (const dirent* e = ::readdir(dir.get())) {
    const std::string name = e->d_name;
    if (name.size() <= 4 || !endsWith(name, ".jar")) continue;
    struct stat st {};
    if (::stat((appFolder + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) jars.push_back(name);
  }
  if (jars.empty()) {
    return Outcome(ErrorKind::kNotFound, "the application folder " + appFolder +
                                             " holds no *.jar at its top to start from; name the classpath");
  }
  std::sort(jars.begin(), jars.end());
  return jars;
}

std::vector<std::string> splitClasspath(const std::string& text) {
  std::vector<std::string> entries;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t colon = std::min(text.find(':', start), text.size());
    if (colon > start) entries.push_back(text.substr(start, colon - start));
    start = colon + 1;
  }
  return entries;
}

}  // namespace pellomar
