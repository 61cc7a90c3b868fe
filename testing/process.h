// Running programs from the tests: with arguments, environment, working
// folder and a private mount namespace, their output captured, within a
// deadline, and killed at a chosen log record. Children are started through
// util/spawner.h; what posix_spawn cannot arrange (a working folder, the
// environment, mounts, limits, a process group) the small program
// pellomar-test-exec does in the child before it executes the real one.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "util/scoped.h"
#include "util/status.h"

namespace pellomar::test {

// Where a child's standard output and standard error go. Standard input is
// always /dev/null.
enum class Output {
  kMerged,      // both into ProcessResult::output, interleaved as written
  kSeparate,    // standard output into output, standard error into errors
  kStdoutOnly,  // standard output into output, standard error to /dev/null
  kDiscard,     // both to /dev/null
};

// When the runner kills a run, with SIGKILL to its whole process group (the
// program and every helper it started): once `records` log records have
// begun (0: not on a count), or once the record holding `text` is whole,
// that is once the next record or line has begun after it (empty: not on a
// text). The standard output is watched (merged with standard error unless
// told otherwise).
struct KillAt {
  int records = 0;
  std::string text;

  bool any() const { return records > 0 || !text.empty(); }
  // "record N" or the quoted text, for the messages of sweeps.
  std::string describe() const;
};

struct RunOptions {
  // The file started instead of args[0], which stays the program's argv[0].
  std::string program;
  // The child's working folder; empty: this process's. 124 when it cannot
  // be entered.
  std::string workDir;
  // "NAME=value" settings that replace or join the inherited environment.
  std::vector<std::string> env;
  // With any of the next four the child runs in a private mount namespace
  // (root only: it exits with 125 otherwise): `passwdFile` bound over
  // /etc/passwd, each bind's first path bound over its second, the
  // `readOnly` paths mounted read-only over themselves and the `hidden`
  // files covered by /dev/null, in that order.
  std::string passwdFile;
  std::vector<std::pair<std::string, std::string>> binds;
  std::vector<std::string> readOnly;
  std::vector<std::string> hidden;
  // The child's RLIMIT_FSIZE in bytes, with SIGXFSZ ignored so that a write
  // beyond it fails with EFBIG; 0: no limit.
  std::uint64_t fileSizeLimit = 0;
  // The user and group ids the child runs as, after the mounts and with no
  // supplementary groups (root only: it exits with 125 otherwise); none: this
  // process's.
  std::optional<std::pair<uid_t, gid_t>> user;
  // The child's umask, set just before it executes the program; none: this
  // process's.
  std::optional<mode_t> umask;
  Output output = Output::kMerged;
  KillAt killAt;
  // The longest the run may take before it is killed like at a kill point;
  // 0: no limit.
  std::chrono::milliseconds deadline{0};
};

struct ProcessResult {
  int status = -1;        // exit code, or 128 + signal; -1 when it did not start
  bool killed = false;    // the runner killed it: a kill point or the deadline
  bool timedOut = false;  // the deadline passed
  std::string output;     // see Output
  std::string errors;     // standard error with Output::kSeparate
  std::string startError; // why it could not be started; empty when it was
};

// Runs `args` (args[0] the program's path, never looked up on PATH) to its
// end, reading its output meanwhile, and reaps it.
ProcessResult runProcess(const std::vector<std::string>& args, const RunOptions& options = {});

// A started child whose output this side reads: the runner's, and each of the
// local servers. Stopped with SIGTERM and reaped when it goes out of scope.
class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() { stop(); }

  // Starts `args` as runProcess does; the kill point and deadline of
  // `options` only say that the child gets a process group of its own. A
  // failure when it could not be started.
  Outcome start(const std::vector<std::string>& args, const RunOptions& options = {});

  // The next line of its standard output, without the line end; nothing
  // when none arrives within `timeout` or the output ends first.
  std::optional<std::string> readLine(std::chrono::milliseconds timeout);

  // Waits for the child to end by itself: its exit code, or 128 + signal; -1
  // when there is no child or it could not be waited for.
  int wait();
  // Sends the signal `number` to the child (to its process group when it has
  // one).
  void signal(int number);
  // SIGTERM, then wait.
  void stop();

  bool running() const { return pid_ > 0; }

 private:
  // Reads both pipes to their end.
  friend ProcessResult runProcess(const std::vector<std::string>& args, const RunOptions& options);

  pid_t pid_ = -1;
  bool ownGroup_ = false;
  UniqueFd output_;
  UniqueFd errors_;
};

// The first `name` in the folders of PATH that is executable, or "".
std::string findOnPath(const std::string& name);

}  // namespace pellomar::test
