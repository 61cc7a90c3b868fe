#include "util/spawner.h"

#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "util/log.h"

namespace pellomar {

namespace {

// Starts args[0] (as a path, no PATH search) with `args` as the argument
// vector and the current environment; the child inherits standard I/O, the
// working directory and every descriptor not marked close-on-exec. Returns
// the pid, or a failure after logging why the start failed.
Result<pid_t> startChild(const std::vector<std::string>& args) {
  if (args.empty()) {
    logMessage("[Spawner] ERROR: no executable set, nothing to start\n");
    return Outcome(ErrorKind::kIo, "no executable set");
  }
  Result<pid_t> pid = spawnProcess(args);
  if (!pid) logMessage("Launch Error %d.\n", errno);
  return pid;
}

}  // namespace

Result<pid_t> spawnProcess(const std::vector<std::string>& args, const posix_spawn_file_actions_t* actions) {
  if (args.empty()) {
    errno = EINVAL;
    return Outcome(ErrorKind::kIo, "no executable to start");
  }
  // posix_spawn takes char* const[] for historical reasons; it never writes
  // through these pointers.
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int error = posix_spawn(&pid, argv[0], actions, nullptr, argv.data(), environ);
  if (error != 0) {
    errno = error;
    return Outcome(ErrorKind::kIo, "cannot start " + args[0] + ": " + std::strerror(error));
  }
  return pid;
}

namespace {

// The wait status of `pid` as waitpid reports it.
Result<int> waitForStatus(pid_t pid) {
  int status = 0;
  pid_t waited = 0;
  do {
    waited = waitpid(pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  if (waited < 0) {
    // Only possible when someone else reaped the child (SIGCHLD ignored, say):
    // its result is lost, so it cannot count as a success.
    return Outcome(ErrorKind::kIo, "waiting for process " + std::to_string(pid) + " failed: " + std::strerror(errno));
  }
  return status;
}

// A wait status as a shell reports it. Killed by a signal: a program that did
// not finish did not do its job, so it gets a non-zero result.
int exitCodeOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

}  // namespace

Result<int> waitForExit(pid_t pid) {
  const Result<int> status = waitForStatus(pid);
  if (!status) return status;
  return exitCodeOf(*status);
}

namespace {

// pid_t is an int on Linux, as sig_atomic_t is: a signal handler reads it whole.
volatile std::sig_atomic_t currentChild = 0;

// The argument vector a logged run starts with: each element recorded as it
// is kept, those beyond kMaxToolArgs dropped with a warning.
std::vector<std::string> loggedArgs(const std::vector<std::string>& args) {
  logMessage("[Spawner] Creating spawner\n");
  std::vector<std::string> kept;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i == 0) {
      logMessage("[Spawner] Setting spawner exe to %s\n", args[0].c_str());
      std::fflush(stdout);
    }
    if (kept.size() >= kMaxToolArgs) {
      logMessage("[Spawner] WARNING: couldn't append argument %s\n", args[i].c_str());
      continue;
    }
    kept.push_back(args[i]);
    logMessage("[Spawner] Appended argument %s\n", args[i].c_str());
  }
  return kept;
}

// The child's standard input from /dev/null and its standard output onto our
// standard error.
bool quietActions(SpawnActions& actions) {
  return actions.ok() && posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0) == 0 &&
         posix_spawn_file_actions_adddup2(actions.get(), 2, 1) == 0;
}

Result<int> runLogged(const std::vector<std::string>& args) {
  const Result<pid_t> pid = startChild(loggedArgs(args));
  if (!pid) return pid.status();
  logMessage("Spawn call returned %d.\n", 0);
  currentChild = *pid;
  const Result<int> status = waitForStatus(*pid);
  currentChild = 0;
  if (!status) {
    logMessage("[Spawner] ERROR: %s\n", status.status().detail().c_str());
    return status;
  }
  logMessage("Spawn call done %d %d.\n", static_cast<int>(*pid), *status);
  const int result = exitCodeOf(*status);
  if (!WIFEXITED(*status)) logMessage("[Spawner] runSpawnerAndWait returned %d\n", result);
  return result;
}

Result<int> runQuiet(const std::vector<std::string>& args) {
  if (args.empty()) return Outcome(ErrorKind::kIo, "no program to run");
  SpawnActions actions;
  if (!quietActions(actions)) return Outcome(ErrorKind::kIo, "cannot prepare to start " + args[0]);
  const Result<pid_t> pid = spawnProcess(args, actions.get());
  if (!pid) return pid.status();
  currentChild = *pid;
  Result<int> status = waitForExit(*pid);
  currentChild = 0;
  if (!status) return Outcome(ErrorKind::kIo, "lost track of " + args[0] + ": " + status.status().detail());
  return status;
}

}  // namespace

Result<int> runTool(const std::vector<std::string>& args, ToolIo io) {
  return io == ToolIo::kLogged ? runLogged(args) : runQuiet(args);
}

pid_t runningToolPid() { return static_cast<pid_t>(currentChild); }

Result<pid_t> spawnDetached(const std::vector<std::string>& args) { return startChild(args); }

Result<std::string> runCommandGetOutput(const std::string& command) {
  // "e": the read end is close-on-exec, so children started meanwhile do not
  // hold the pipe open.
  FILE* pipe = popen(command.c_str(), "re");
  if (pipe == nullptr) return Outcome(ErrorKind::kIo, "cannot run " + command + ": " + std::strerror(errno));

  std::string output;
  char chunk[4096];
  std::size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, got);
  // Waits for the command; its exit status says nothing about the output.
  pclose(pipe);

  while (!output.empty()) {
    const char last = output.back();
    if (last != ' ' && last != '\n' && last != '\r') break;
    output.pop_back();
  }
  return output;
}

void millisleep(long millis) {
  if (millis <= 0) return;
  timespec delay{};
  delay.tv_sec = static_cast<time_t>(millis / 1000);
  delay.tv_nsec = (millis % 1000) * 1000000L;
  // An interrupted sleep ends early: the retry loops only need a pause.
  nanosleep(&delay, nullptr);
}

void ensureWorkingFolder(const std::string& folder, const char* what) {
  std::vector<char> buffer(4096);
  if (::getcwd(buffer.data(), buffer.size()) != nullptr || errno != ENOENT) return;
  if (::chdir(folder.c_str()) == 0) {
    logMessage("[Extractor] The working folder no longer exists; %s %s\n", what, folder.c_str());
  } else {
    logMessage("[Extractor] The working folder no longer exists, and %s cannot be entered: %s\n", folder.c_str(),
               std::strerror(errno));
  }
}

}  // namespace pellomar
