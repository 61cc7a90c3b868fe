#include "util/log_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "util/file_ops.h"
#include "util/log.h"
#include "util/paths.h"
#include "util/scoped.h"
#include "util/trust.h"

namespace pellomar {
namespace {

// Names tried for a log file before the run goes on logging to the console
// only.
constexpr int kMaxLogNameTries = 100;

// Creates a folder the run writes into. A failure is logged and the run goes
// on: what needed the folder fails at its own step with its own record.
void ensureFolder(const std::string& path, const char* tag) {
  if (Outcome made = makeDir(path); !made) logMessage("%s%s\n", tag, made.detail().c_str());
}

}  // namespace

void startFileLogging(const std::string& folder, std::string_view prefix, const char* tag) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[64] = {};
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d-%H-%M-%S", &local);
  char millis[16];
  std::snprintf(millis, sizeof millis, "-%03d", getJustMillis());

  std::string logs;
  setPath(logs, folder, "logs");
  ensureFolder(folder, tag);
  ensureFolder(logs, tag);
  // A logs folder that is a link, or that another user could write, is not
  // written into: the run logs to the console only.
  if (!usableAfterTrustCheck(checkTrusted(logs), logs)) {
    logMessage("%sNot logging to a file: the logs folder %s is not this user's or root's alone\n", tag,
               logs.c_str());
    return;
  }
  std::string base = logs;
  pathcat(base, prefix);
  base += stamp;
  base += millis;
  // The log is the user's own (it shows the update URL and every setting) and
  // is created under a new name only: a name that is taken, by a run in the
  // same millisecond or by a planted link, gets a number instead of being
  // opened or followed.
  std::string path = base + ".log";
  UniqueFile file = createPrivateFile(path);
  for (int taken = 2; !file && errno == EEXIST && taken <= kMaxLogNameTries; ++taken) {
    path = base + "-" + std::to_string(taken) + ".log";
    file = createPrivateFile(path);
  }
  if (!file) {
    const int error = errno;
    logMessage("%sCould not create the log file %s: %s\n", tag, path.c_str(), std::strerror(error));
    return;
  }
  logMessage("%sLogging to %s\n", tag, path.c_str());
  // The log file stays open until the run closes it.
  setFileToLogTo(file.release());
}

void pruneLogFiles(const std::string& logsFolder, std::string_view prefix, std::size_t keep, const char* tag) {
  UniqueDir dir(opendir(logsFolder.c_str()));
  if (!dir) return;
  std::vector<std::string> logs;
  while (dirent* entry = readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0 && endsWith(name, ".log")) {
      logs.emplace_back(name);
    }
  }
  if (logs.size() <= keep) return;
  std::sort(logs.begin(), logs.end());
  logs.resize(logs.size() - keep);
  const int folderFd = dirfd(dir.get());
  for (const std::string& name : logs) {
    struct stat info {};
    if (::fstatat(folderFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode) ||
        info.st_uid != ::geteuid()) {
      continue;
    }
    if (::unlinkat(folderFd, name.c_str(), 0) != 0) {
      logMessage("%sCould not remove the old log %s/%s: %s\n", tag, logsFolder.c_str(), name.c_str(),
                 std::strerror(errno));
    }
  }
}

}  // namespace pellomar
