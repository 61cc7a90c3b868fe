// Where an application lives: the shared directory by install type, the
// master folder, its log file and the JRE name override; and where a user's
// run of an install for all users keeps its own files instead.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "core/wrapper_header.h"
#include "data/field_reader.h"
#include "util/file_ops.h"
#include "util/log.h"
#include "util/paths.h"
#include "util/scoped.h"

namespace pellomar {
namespace {

constexpr std::size_t kJreOverrideCapacity = 500;
// Names tried for a log file before the run goes on logging to the console
// only.
constexpr int kMaxLogNameTries = 100;

// The home folder of the real user from the password database (not $HOME).
std::string homeFolder() {
  const passwd* entry = getpwuid(getuid());
  return entry && entry->pw_dir ? entry->pw_dir : "";
}

// Creates a folder the run writes into. A failure is logged and the run goes
// on: what needed the folder fails at its own step with its own record.
void ensureFolder(const std::string& path) {
  if (Outcome made = makeDir(path); !made) logMessage("[Extractor] %s\n", made.detail().c_str());
}

// Whether this run may create entries in `folder`. A folder that is not there
// yet counts as writable when its parent is, since it would be made there.
// The effective ids decide, as they do for the writes themselves.
bool canWriteInto(const std::string& folder) {
  if (faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0) return true;
  if (errno != ENOENT) return false;
  const std::size_t slash = folder.rfind('/');
  if (slash == std::string::npos) return false;
  const std::string parent = slash == 0 ? "/" : folder.substr(0, slash);
  return faccessat(AT_FDCWD, parent.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

std::string locateSharedDirectory(const std::string& installType) {
  if (installType == "perm_all") {
    logMessage("Permanent install for all users\n");
    return "/opt";
  }
  if (installType == "perm_user") {
    logMessage("Permanent install for current user\n");
  } else {
    logMessage("Temporary install\n");
  }
  std::string home = homeFolder();
  logMessage("HomeDir is %s\n", home.c_str());
  std::string shared = home + "/.Pellomar";
  ensureFolder(shared);
  return shared;
}

void setupFileLogging(const std::string& folder) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[64] = {};
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d-%H-%M-%S", &local);
  char millis[16];
  std::snprintf(millis, sizeof millis, "-%03d", getJustMillis());

  std::string logs;
  setPath(logs, folder, "logs");
  ensureFolder(folder);
  ensureFolder(logs);
  std::string base = logs;
  pathcat(base, "Wrapper-");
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
  logMessage("[Extractor] Logging to %s\n", path.c_str());
  if (!file) {
    logMessage("[Extractor] Could not create the log file %s: %s\n", path.c_str(), std::strerror(errno));
    return;
  }
  // The log file stays open until the hand-over closes it.
  setFileToLogTo(file.release());
}

void applyJreNameOverride(const std::string& master, std::string& jreName) {
  std::string path;
  setPath(path, master, "PMApps", "JreNameOverride");
  toNativePath(path);
  auto stream = ByteStream::open(path);
  if (!stream) {
    logMessage("[JREOverride] No JRE name override, will continue to use %s\n", jreName.c_str());
    return;
  }
  logMessage("[JREOverride] Processing JRE Override file (JreNameOverride)\n");
  std::string text = readString(*stream, "JRE Override App Name", kJreOverrideCapacity);
  if (text == "-") {
    logMessage("[JREOverride] Ignoring JRE name -, keeping %s\n", jreName.c_str());
    return;
  }
  jreName = text;
  logMessage("[JREOverride] JRE name overriden to %s\n", jreName.c_str());
}

}  // namespace

void runLocationPhase(RunState& state) {
  state.sharedDirectory = locateSharedDirectory(state.fields.installType);
  logMessage("[Extractor] Shared dir is %s\n", state.sharedDirectory.c_str());

  logMessage("[Extractor] Update URL is currently '%s'\n", state.chosenUpdateUrl.c_str());
  if (!state.chosenUpdateUrl.empty() && state.chosenUpdateUrl.back() != '/') state.chosenUpdateUrl += '/';
  logMessage("[Extractor] Update URL is now '%s'\n", state.chosenUpdateUrl.c_str());

  setPath(state.master, state.sharedDirectory, "Pellomar-");
  state.master += state.fields.appName;
  logMessage("[Extractor] Master folder is %s\n", state.master.c_str());

  // An install for all users is root's; a user who runs it writes nothing
  // under it. Their log and launch-properties files go to a folder of their
  // own, named like the master folder of a home install.
  std::string ownFolder = state.master;
  if (!canWriteInto(state.master)) {
    const std::string home = homeFolder();
    std::string userShared, userFolder;
    setPath(userShared, home, ".Pellomar");
    setPath(userFolder, userShared, "Pellomar-");
    userFolder += state.fields.appName;
    if (!home.empty() && userFolder != state.master) {
      ensureFolder(userShared);
      ownFolder = userFolder;
      setPath(state.launchPropertiesFolder, userFolder, "PMLaunchProperties");
    }
  }

  setupFileLogging(ownFolder);
  if (ownFolder != state.master) {
    logMessage("[Extractor] This user cannot write the master folder %s; this run's log and launch "
               "properties go to %s\n",
               state.master.c_str(), ownFolder.c_str());
    ensureFolder(state.launchPropertiesFolder);
  }
  applyJreNameOverride(state.master, state.jreName);

  // The shared-config folder belongs to the install: only a run that can
  // write the master folder makes it.
  if (ownFolder == state.master) {
    std::string sharedConfig;
    setPath(sharedConfig, state.master, "PMAppsSharedConfig");
    ensureFolder(sharedConfig);
  }
}

}  // namespace pellomar
