/*
 * Produces the classpath and the launch file for an application's archive. appClasspath either
 * splits the --app-classpath text on ':' and vets every entry with entryProblem or, when that text
 * is empty, falls back to topLevelJars, which lists the folder's plain .jar files.
 * writeAppLaunchFile fills a LaunchFileDescription from its arguments, encodes it and writes it
 * through writeOutputFile. It takes the classpath as given and does not check the entries again.
 */
#include "tools/wrap/app_launch.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "tools/wrap/launch_file_writer.h"
#include "tools/wrap/output_file.h"
#include "util/paths.h"
#include "util/scoped.h"

namespace pellomar {
namespace {

constexpr std::string_view kJarSuffix = ".jar";

// Why `entry` cannot be a classpath entry inside a version folder, or "".
std::string entryProblem(const std::string& entry) {
  if (entry.empty()) return "an empty entry";
  if (entry.find('\0') != std::string::npos) return "an entry holding a NUL byte";
  if (entry[0] == '/') return "'" + entry + "' is absolute";
  std::size_t start = 0;
  // Looping while start <= size lets a trailing '/' yield a final empty part, so "lib/" splits
  // into "lib" and "" and is refused. After the last part, start becomes size + 1 and the loop
  // ends.
  while (start <= entry.size()) {
    std::size_t end = entry.find('/', start);
    if (end == std::string::npos) end = entry.size();
    const std::string_view part = std::string_view(entry).substr(start, end - start);
    if (part.empty() || part == "." || part == "..") {
      return "'" + entry + "' has an empty, '.' or '..' component";
    }
    start = end + 1;
  }
  return "";
}

Result<std::vector<std::string>> topLevelJars(const std::string& appFolder) {
  UniqueDir dir(::opendir(appFolder.c_str()));
  if (!dir) {
    return Outcome(ErrorKind::kIo, "cannot list " + appFolder + " for its jars: " + std::strerror(errno));
  }
  std::vector<std::string> jars;
  // readdir returns null both at the end of the listing and on an error, so only errno, cleared
  // here, tells the two apart.
  errno = 0;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string name = entry->d_name;
    // A name must be longer than the suffix, so a file called just ".jar" is skipped.
    if (name.size() <= kJarSuffix.size() || !endsWith(name, kJarSuffix)) continue;
    struct stat st {};
    // stat follows symbolic links, so a link to a regular .jar file is listed, while a folder
    // named "x.jar" is not.
    if (::stat((appFolder + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) jars.push_back(name);
  }
  if (errno != 0) return Outcome(ErrorKind::kIo, "cannot list " + appFolder + ": " + std::strerror(errno));
  if (jars.empty()) {
    return Outcome(ErrorKind::kUnsupported, "the application folder " + appFolder +
                                                " holds no .jar at its top: give the classpath with --app-classpath");
  }
  // The sort is bytewise, so "B.jar" comes before "a.jar", and the result does not depend on the
  // order readdir yields.
  std::sort(jars.begin(), jars.end());
  return jars;
}

}  // namespace

Result<std::vector<std::string>> appClasspath(const std::string& appFolder, const std::string& classpathOption) {
  // An empty option selects the default listing, so an explicitly empty classpath cannot be asked
  // for.
  if (classpathOption.empty()) return topLevelJars(appFolder);
  std::vector<std::string> entries;
  std::size_t start = 0;
  while (start <= classpathOption.size()) {
    std::size_t end = classpathOption.find(':', start);
    if (end == std::string::npos) end = classpathOption.size();
    // For example, "b.jar:lib/a.jar" gives "b.jar" (end at 5), then "lib/a.jar" with npos taken as
    // the size. A trailing ':' adds a last empty entry, which entryProblem refuses.
    std::string entry = classpathOption.substr(start, end - start);
    if (std::string problem = entryProblem(entry); !problem.empty()) {
      return Outcome(ErrorKind::kUnsupported,
                     "--app-classpath '" + classpathOption + "': " + problem +
                         " (entries are relative to the application's folder, separated by ':')");
    }
    entries.push_back(std::move(entry));
    start = end + 1;
  }
  return entries;
}

Outcome writeAppLaunchFile(const std::string& folder, const std::string& appName, const std::string& mainClass,
                           const std::vector<std::string>& classpath) {
  if (mainClass.empty()) return Outcome(ErrorKind::kUnsupported, "the application's main class is empty");
  LaunchFileDescription d;
  d.mainClass = mainClass;
  d.appName = appName;
  d.classpath = classpath;
  // A value the format cannot carry fails here with the encoder's status, before any file is
  // written.
  Result<std::string> bytes = encodeLaunchFile(d);
  if (!bytes) return bytes.status();
  return writeOutputFile(folder + "/" + kAppLaunchFileName, *bytes, kPlainOutputMode, ExistingOutput::kReplace);
}

}  // namespace pellomar
