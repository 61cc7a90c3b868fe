// Starting other programs and waiting for them: the one place where the
// extractor, the vendor tool and the tests start a child. A spawner filled
// with an executable and its arguments and run to completion, a child started
// without waiting, capturing a fixed command's output, and the millisecond
// sleep of the retry loops.
#pragma once

#include <spawn.h>
#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "util/status.h"

namespace pellomar {

// An argument vector of 500 slots, slot 0 the executable; the last slot always
// stays empty, so at most 499 are used. The spawner keeps its own copies.
class Spawner {
 public:
  static constexpr std::size_t kSlots = 500;
  const std::vector<std::string>& args() const { return args_; }

 private:
  friend void addSpawnerArg(Spawner&, const std::string&);
  std::vector<std::string> args_;
};

// Logs "[Spawner] Creating spawner" and returns an empty spawner.
std::unique_ptr<Spawner> createSpawner();
// Logs the executable and appends it; called first, so it lands in slot 0.
void setSpawnerExe(Spawner& spawner, const std::string& exe);
// Appends one argument; beyond the last usable slot it is dropped with a
// warning and the spawner still runs with what it has.
void addSpawnerArg(Spawner& spawner, const std::string& arg);
// Starts the executable (no PATH search) with the process environment and
// standard I/O, waits for it and returns its exit code, or 128 + the signal
// number when a signal ended it. A failure when it could not be started or
// waited for (logged).
Result<int> runSpawnerAndWait(const Spawner& spawner);

void deleteSpawner(std::unique_ptr<Spawner> spawner);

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
