/*
 * Runs a helper program and waits for it. While it runs, its process id is kept in a
 * signal-readable global so an interrupt handler can end it. runTool sets standard input to
 * /dev/null and standard output to a copy of standard error, then spawns and records the pid. It
 * waits for the exit and clears the pid again.
 */
#include "tools/wrap/tool_runner.h"

#include <fcntl.h>

#include <csignal>

#include "util/spawner.h"

namespace pellomar {
namespace {

// pid_t is an int on Linux, as sig_atomic_t is: the handler reads it whole.
volatile std::sig_atomic_t currentChild = 0;

}  // namespace

// Returns 0 outside a runTool wait.
pid_t runningToolPid() { return static_cast<pid_t>(currentChild); }

Result<int> runTool(const std::vector<std::string>& args) {
  if (args.empty()) return Outcome(ErrorKind::kIo, "no program to run");
  SpawnActions actions;
  // dup2(2, 1) in the child points its standard output at our standard error; file descriptor 0 is
  // reopened on /dev/null.
  if (!actions.ok() || posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0) != 0 ||
      posix_spawn_file_actions_adddup2(actions.get(), 2, 1) != 0) {
    return Outcome(ErrorKind::kIo, "cannot prepare to start " + args[0]);
  }
  const Result<pid_t> pid = spawnProcess(args, actions.get());
  if (!pid) return pid.status();
  // Set only after a successful spawn and cleared after the wait, so a handler that fires between
  // spawn and this line sees 0.
  currentChild = *pid;
  Result<int> status = waitForExit(*pid);
  currentChild = 0;
  // A failed wait becomes kIo, naming the program.
  if (!status) return Outcome(ErrorKind::kIo, "lost track of " + args[0] + ": " + status.status().detail());
  return status;
}

}  // namespace pellomar
