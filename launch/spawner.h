// Starting other programs: a spawner filled with an executable and its
// arguments and run to completion, capturing a fixed command's output, and the
// millisecond sleep of the retry loops.
#pragma once

#include <spawn.h>
#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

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
// standard I/O, waits for it and returns its exit code; -1 when it could not be
// started, 128 + the signal number when a signal ended it.
[[nodiscard]] int runSpawnerAndWait(const Spawner& spawner);
void deleteSpawner(std::unique_ptr<Spawner> spawner);

// posix_spawn of args[0] (a path, no PATH search) with `args` as its argument
// vector, the process environment and `actions` (none: the child inherits
// standard I/O and every descriptor not marked close-on-exec). 0 with `pid`
// set, or an error number (EINVAL for an empty vector).
int spawnProcess(const std::vector<std::string>& args, pid_t& pid,
                 const posix_spawn_file_actions_t* actions = nullptr);

// Starts argv[0] with `args` as its argument vector and the process
// environment, without waiting. The child's pid, or nothing when the start
// failed ("Launch Error %d." is logged).
std::optional<int> spawnDetached(const std::vector<std::string>& args);

// Runs a fixed command line through the shell and returns what it printed on
// standard output, with trailing blanks, CRs and LFs removed; nothing when it
// could not be started. Only for command lines built from no outside text.
std::optional<std::string> runCommandGetOutput(const std::string& command);

// Blocks the calling thread for `millis` milliseconds (one nanosleep).
void millisleep(long millis);

}  // namespace pellomar
