#include "core/elevation.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "data/wrapper_layout.h"
#include "util/log.h"
#include "util/scoped.h"
#include "util/spawner.h"
#include "util/trust.h"

namespace pellomar {
namespace {

// pkexec's own statuses: the authentication dialog was dismissed or the
// password refused; no agent, not authorised, or pkexec itself failed.
constexpr int kPkexecRefused = 126;
constexpr int kPkexecNotAuthorised = 127;
// Longest path the own-file link is read into.
constexpr std::size_t kMaxOwnPath = 1 << 16;

// The one record of every failure: the folder, that it needs administrator
// rights, and why they were not obtained.
Outcome notElevated(const std::string& master, const std::string& why, ErrorKind kind = ErrorKind::kToolFailed) {
  logMessage("[Extractor] *************************** Installing into %s needs administrator rights, which "
             "were not obtained: %s\n",
             master.c_str(), why.c_str());
  return Outcome(kind, why);
}

}  // namespace

std::vector<std::string> elevatedSetupCommand(const std::string& ownFile, const std::vector<std::string>& userArgs) {
  std::vector<std::string> command = {kPkexecPath, ownFile};
  command.insert(command.end(), userArgs.begin(), userArgs.end());
  command.emplace_back(kPrepareOnlyArgument);
  return command;
}

std::string elevationFailureReason(int pkexecStatus) {
  if (pkexecStatus == kPkexecRefused) return "the request was refused or dismissed (pkexec status 126)";
  if (pkexecStatus == kPkexecNotAuthorised) {
    return "no authentication agent answered, or this user may not be authorised (pkexec status 127)";
  }
  return "the elevated setup ended with status " + std::to_string(pkexecStatus);
}

Result<std::string> ownFilePath() {
  std::string link(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", link.data(), link.size());
    if (n < 0) return Outcome(ErrorKind::kIo, std::string("cannot read /proc/self/exe: ") + std::strerror(errno));
    if (static_cast<std::size_t>(n) < link.size()) {
      link.resize(static_cast<std::size_t>(n));
      break;
    }
    if (link.size() >= kMaxOwnPath) return Outcome(ErrorKind::kTooLarge, "the path of /proc/self/exe is too long");
    link.resize(link.size() * 2);
  }
  // A file replaced or removed since the start shows as "... (deleted)":
  // what is at that name now is not what runs.
  struct stat st {};
  if (link.empty() || link[0] != '/' || ::stat(link.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return Outcome(ErrorKind::kNotFound, "the wrapper's own file " + link + " is no longer there");
  }
  return link;
}

Outcome checkOwnFileCannotBeReplaced(const std::string& ownFile) {
  if (ownFile.empty() || ownFile[0] != '/') {
    return Outcome(ErrorKind::kNotFound, ownFile + " is not an absolute path");
  }
  // Top down, links never followed: once a folder passes, only this user or
  // root could change what it holds, so what the next step examines stays
  // what it was.
  if (Outcome trusted = checkTrustedBelow("/", ownFile.substr(1)); !trusted) return trusted;
  struct stat named {};
  if (::lstat(ownFile.c_str(), &named) != 0) {
    return Outcome(ErrorKind::kIo, "cannot examine " + ownFile + ": " + std::strerror(errno));
  }
  if (!S_ISREG(named.st_mode)) return Outcome(ErrorKind::kNotFound, ownFile + ": it is not a regular file");
  // The file that runs, as the kernel holds it, whatever its name is now.
  const UniqueFd running(::open("/proc/self/exe", O_RDONLY | O_CLOEXEC));
  struct stat runs {};
  if (!running.valid() || ::fstat(running.get(), &runs) != 0) {
    return Outcome(ErrorKind::kIo, std::string("cannot examine /proc/self/exe: ") + std::strerror(errno));
  }
  if (runs.st_dev != named.st_dev || runs.st_ino != named.st_ino) {
    return Outcome(ErrorKind::kNotFound, ownFile + ": it is no longer the file that runs");
  }
  return Outcome();
}

Outcome runElevatedSetup(const std::string& master, const Invocation& invocation) {
  if (geteuid() == 0) {
    return notElevated(master, "this run has them already, and the folder still cannot be written",
                       ErrorKind::kUnsupported);
  }
  if (invocation.prepareOnly) {
    return notElevated(master, "this run is a prepare-only run, which never asks for them again",
                       ErrorKind::kUnsupported);
  }
  const Result<std::string> ownFile = ownFilePath();
  if (!ownFile) return notElevated(master, ownFile.status().detail());
  // pkexec runs the file by its path once the dialog is answered: a path that
  // another user could change would let them put their own file there.
  if (Outcome safe = checkOwnFileCannotBeReplaced(*ownFile); !safe) {
    logMessage("[Extractor] Not asking for administrator rights to run %s: %s. Only a file that no one but "
               "this user and root can change is run as root: move the installer into a folder of your own (your "
               "home folder, for example) and start it again\n",
               ownFile->c_str(), safe.detail().c_str());
    return notElevated(master, "the wrapper's file " + *ownFile + " is not safe to run as root");
  }
  struct stat st {};
  if (::stat(kPkexecPath, &st) != 0 || !S_ISREG(st.st_mode) ||
      faccessat(AT_FDCWD, kPkexecPath, X_OK, AT_EACCESS) != 0) {
    return notElevated(master, std::string(kPkexecPath) + " is not there or not executable");
  }

  logMessage("[Extractor] Installing into %s needs administrator rights; asking for them through %s\n",
             master.c_str(), kPkexecPath);
  const std::vector<std::string> command = elevatedSetupCommand(*ownFile, invocation.userArgs);
  for (std::size_t i = 0; i < command.size(); ++i) {
    logMessage("[Extractor] Elevated setup argument %d: %s\n", static_cast<int>(i), command[i].c_str());
  }
  // The elevated run writes to the same console; this run's records wait.
  std::fflush(stdout);
  const Result<pid_t> child = spawnProcess(command);
  if (!child) return notElevated(master, child.status().detail());
  const Result<int> status = waitForExit(*child);
  if (!status) return notElevated(master, status.status().detail());
  if (*status != 0) return notElevated(master, elevationFailureReason(*status));
  logMessage("[Extractor] The elevated setup of %s is done; going on as this user\n", master.c_str());
  return Outcome();
}

}  // namespace pellomar
