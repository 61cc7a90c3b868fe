// Starting other programs and waiting for them: the one place where the
// extractor, the vendor tool and the tests start a child. A helper program
// run to completion from an argument vector, a child started without
// waiting, capturing a fixed command's output, and the millisecond sleep of
// the retry loops.
#pragma once

#include <spawn.h>
#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "util/status.h"

namespace pellomar {

// How a helper program run by runTool shares our standard I/O, and whether
// the run's log tells its start and end.
enum class ToolIo {
  // The extractor's way: the child shares standard I/O, and the log records
  // its executable, each argument, its start and how it ended.
  kLogged,
  // The vendor tool's way: standard input from /dev/null, standard output
  // sent to our standard error (so that a listing on our standard output
  // stays clean), standard error shared; nothing is logged.
  kQuiet,
};

// The most elements of a logged helper's argument vector, the executable
// included; the rest are dropped, each with a warning record, and the program
// still runs with what it has.
inline constexpr std::size_t kMaxToolArgs = 499;

// Starts args[0] (a path, no PATH search) with `args` as its argument vector
// and the process environment, waits for it and returns its exit code, or
// 128 + the signal number when a signal ended it. kIo when it could not be
// started (kLogged: after "Launch Error <errno>.") or waited for. With
// kLogged the records are "[Spawner] Creating spawner", "[Spawner] Setting
// spawner exe to <exe>", "[Spawner] Appended argument <arg>" for each element
// kept, "Spawn call returned 0." once started, "Spawn call done <pid> <wait
// status>." and, for a child a signal ended, "[Spawner] runSpawnerAndWait
// returned <code>". While the child runs, runningToolPid names it.
Result<int> runTool(const std::vector<std::string>& args, ToolIo io = ToolIo::kLogged);

// The process id of the helper runTool is waiting for, or 0. Read by the
// vendor tool's interrupt handler, which ends the helper before removing the
// files it writes.
pid_t runningToolPid();

// The file actions of one start (redirections of the child's standard I/O),
// destroyed with it.
class SpawnActions {
 public:
  SpawnActions() { ok_ = posix_spawn_file_actions_init(&actions_) == 0; }
  ~SpawnActions() {
    if (ok_) posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;

  // False when the actions could not be initialised; nothing may be added then.
  bool ok() const { return ok_; }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
  bool ok_ = false;
};

// posix_spawn of args[0] (a path, no PATH search) with `args` as its argument
// vector, the process environment and `actions` (none: the child inherits
// standard I/O and every descriptor not marked close-on-exec). The child's pid,
// or an I/O failure naming the error (an empty vector is refused). Logs nothing.
Result<pid_t> spawnProcess(const std::vector<std::string>& args,
                           const posix_spawn_file_actions_t* actions = nullptr);

// Waits for the child `pid` (an interrupted wait is resumed): its exit code,
// or 128 + the signal number when a signal ended it, as a shell reports it. A
// failure when the child cannot be waited for (someone else reaped it). Logs
// nothing.
Result<int> waitForExit(pid_t pid);

// Starts argv[0] with `args` as its argument vector and the process
// environment, without waiting. The child's pid, or a failure after "Launch
// Error %d." is logged.
Result<pid_t> spawnDetached(const std::vector<std::string>& args);

// Runs a fixed command line through the shell and returns what it printed on
// standard output, with trailing blanks, CRs and LFs removed; a failure when it
// could not be started. Only for command lines built from no outside text.
Result<std::string> runCommandGetOutput(const std::string& command);

// Blocks the calling thread for `millis` milliseconds (one nanosleep).
void millisleep(long millis);

// When the working folder no longer exists (removed while the installer ran
// from it), enters `folder` instead, so that the programs started next (java
// above all, which cannot start without one) have a working folder; the record
// says "The working folder no longer exists; <what> <folder>".
void ensureWorkingFolder(const std::string& folder, const char* what);

}  // namespace pellomar
