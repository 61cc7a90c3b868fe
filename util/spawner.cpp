#include "util/spawner.h"

#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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

std::unique_ptr<Spawner> createSpawner() {
  logMessage("[Spawner] Creating spawner\n");
  return std::make_unique<Spawner>();
}

void setSpawnerExe(Spawner& spawner, const std::string& exe) {
  logMessage("[Spawner] Setting spawner exe to %s\n", exe.c_str());
  std::fflush(stdout);
  addSpawnerArg(spawner, exe);
}

void addSpawnerArg(Spawner& spawner, const std::string& arg) {
  // The last slot stays free: it is the null that ends the child's argv.
  if (spawner.args_.size() >= Spawner::kSlots - 1) {
    logMessage("[Spawner] WARNING: couldn't append argument %s\n", arg.c_str());
    return;
  }
  spawner.args_.push_back(arg);
  logMessage("[Spawner] Appended argument %s\n", arg.c_str());
}

Result<int> runSpawnerAndWait(const Spawner& spawner) {
  const Result<pid_t> pid = startChild(spawner.args());
  if (!pid) return pid.status();
  logMessage("Spawn call returned %d.\n", 0);

  const Result<int> status = waitForStatus(*pid);
  if (!status) {
    logMessage("[Spawner] ERROR: %s\n", status.status().detail().c_str());
    return status;
  }
  logMessage("Spawn call done %d %d.\n", static_cast<int>(*pid), *status);
  const int result = exitCodeOf(*status);
  if (!WIFEXITED(*status)) logMessage("[Spawner] runSpawnerAndWait returned %d\n", result);
  return result;
}

void deleteSpawner(std::unique_ptr<Spawner> spawner) { spawner.reset(); }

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
