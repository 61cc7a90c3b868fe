/*
 * Starts children with spawnProcess. Standard input is /dev/null, and standard output and standard
 * error go to close-on-exec pipes or /dev/null as RunOptions asks. When the options need more than
 * posix_spawn offers, the command is wrapped in a call to the PELLOMAR_TEST_EXEC helper.
 * ChildProcess holds the pid, whether the child leads its own process group, and the read ends of
 * the pipes. runProcess, a friend, polls those read ends directly. It passes each new piece of
 * standard output to KillWatch, sends SIGKILL at the kill point or deadline, reads until both
 * pipes end, and then reaps the child.
 */
#include "testing/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "testing/log_records.h"
#include "util/spawner.h"

namespace pellomar::test {

namespace {

using Clock = std::chrono::steady_clock;

// Decides, as the output grows, whether a run has reached its kill point.
class KillWatch {
 public:
  explicit KillWatch(const KillAt& at) : at_(at) {}

  // In text mode the whole output is searched again on each call, and only the first occurrence of
  // the text decides.
  bool reached(const std::string& output) {
    if (!at_.text.empty()) {
      // The record holding the text must be whole: the next one has begun.
      const std::size_t found = output.find(at_.text);
      if (found == std::string::npos) return false;
      for (std::size_t i = found; i < output.size(); ++i) {
        if (output[i] == '\n' || isRecordStart(output, i)) return true;
      }
      return false;
    }
    if (at_.records <= 0) return false;
    // Counted as the output grows: it never shrinks.
    for (; scanned_ + 10 <= output.size(); ++scanned_) {
      // The loop stops while fewer than 10 characters remain after scanned_, the length
      // isRecordStart needs. An offset whose prefix has only partly arrived is checked again after
      // the next read, so no record is missed or counted twice.
      if (isRecordStart(output, scanned_)) ++seen_;
    }
    return seen_ >= static_cast<std::size_t>(at_.records);
  }

 private:
  // A reference: the KillAt must outlive the watch, as options.killAt does in runProcess.
  const KillAt& at_;
  std::size_t scanned_ = 0;
  // The number of record starts found in output[0, scanned_).
  std::size_t seen_ = 0;
};

// The arguments of pellomar-test-exec that arrange `options` around `args`,
// or nothing when posix_spawn alone starts them as asked.
std::vector<std::string> execHelperArgs(const std::vector<std::string>& args, const RunOptions& options,
                                        bool ownGroup) {
  std::vector<std::string> helper = {PELLOMAR_TEST_EXEC};
  if (ownGroup) helper.push_back("--own-group");
  if (!options.workDir.empty()) helper.insert(helper.end(), {"--chdir", options.workDir});
  for (const std::string& setting : options.env) helper.insert(helper.end(), {"--env", setting});
  if (!options.passwdFile.empty()) helper.insert(helper.end(), {"--passwd", options.passwdFile});
  for (const auto& [source, target] : options.binds) helper.insert(helper.end(), {"--bind", source, target});
  for (const std::string& path : options.readOnly) helper.insert(helper.end(), {"--read-only", path});
  for (const std::string& file : options.hidden) helper.insert(helper.end(), {"--hide", file});
  if (options.fileSizeLimit != 0) {
    helper.insert(helper.end(), {"--file-size-limit", std::to_string(options.fileSizeLimit)});
  }
  if (options.user) {
    helper.insert(helper.end(),
                  {"--user", std::to_string(options.user->first) + ":" + std::to_string(options.user->second)});
  }
  if (options.umask) {
    char octal[8];
    // Only the permission bits are kept, printed as three octal digits: 022 becomes "022".
    std::snprintf(octal, sizeof octal, "%03o", static_cast<unsigned>(*options.umask & 0777));
    helper.insert(helper.end(), {"--umask", octal});
  }
  // args[0] is read here, so the caller has already checked that args is not empty.
  const bool otherProgram = !options.program.empty() && options.program != args[0];
  // Only the helper's own path, and the same program: posix_spawn can run args as they are.
  if (helper.size() == 1 && !otherProgram) return {};
  helper.push_back("--");
  // The file to execute comes first, then the full args, so args[0] still reaches the program as
  // its argv[0].
  helper.push_back(options.program.empty() ? args[0] : options.program);
  helper.insert(helper.end(), args.begin(), args.end());
  return helper;
}

// A pipe whose ends are both close-on-exec; the child gets the write end
// through a dup2 of the spawn actions.
Outcome makePipe(UniqueFd& readEnd, UniqueFd& writeEnd) {
  int fds[2] = {-1, -1};
  if (pipe2(fds, O_CLOEXEC) != 0) return Outcome(ErrorKind::kIo, std::string("pipe: ") + std::strerror(errno));
  // Both ends close on exec. The child keeps only the copy made by dup2, which is not
  // close-on-exec, and the caller's write end closes once start returns. A read then sees the end
  // of the pipe as soon as the child and its descendants exit.
  readEnd.reset(fds[0]);
  writeEnd.reset(fds[1]);
  return Outcome();
}

// Appends what is ready on `fd` to `text`; false once the pipe has ended.
bool readSome(int fd, std::string& text) {
  char buffer[65536];
  const ssize_t got = read(fd, buffer, sizeof buffer);
  if (got > 0) {
    text.append(buffer, static_cast<std::size_t>(got));
    return true;
  }
  // A read of 0 means the end of the pipe and gives false, and so does any error other than EINTR
  // or EAGAIN.
  return got < 0 && (errno == EINTR || errno == EAGAIN);
}

}  // namespace

std::string KillAt::describe() const {
  return text.empty() ? "record " + std::to_string(records) : "\"" + text + "\"";
}

Outcome ChildProcess::start(const std::vector<std::string>& args, const RunOptions& options) {
  // A child already running is sent SIGTERM and reaped before the new one starts.
  stop();
  if (args.empty()) return Outcome(ErrorKind::kIo, "nothing to start");
  SpawnActions actions;
  if (!actions.ok()) return Outcome(ErrorKind::kIo, "cannot set up the spawn actions");
  posix_spawn_file_actions_t* list = actions.get();
  UniqueFd outputWrite;
  UniqueFd errorsWrite;
  // `failed` keeps the first nonzero error code, so the later steps are skipped and that first
  // error is the one reported.
  int failed = posix_spawn_file_actions_addopen(list, 0, "/dev/null", O_RDONLY, 0);
  if (options.output == Output::kDiscard) {
    failed = failed != 0 ? failed : posix_spawn_file_actions_addopen(list, 1, "/dev/null", O_WRONLY, 0);
  } else {
    if (Outcome made = makePipe(output_, outputWrite); !made) return made;
    failed = failed != 0 ? failed : posix_spawn_file_actions_adddup2(list, outputWrite.get(), 1);
  }
  // With kMerged, descriptors 1 and 2 are both copies of the one write end, so the two streams
  // interleave in the order they were written.
  if (options.output == Output::kMerged) {
    failed = failed != 0 ? failed : posix_spawn_file_actions_adddup2(list, outputWrite.get(), 2);
  } else if (options.output == Output::kSeparate) {
    if (Outcome made = makePipe(errors_, errorsWrite); !made) return made;
    failed = failed != 0 ? failed : posix_spawn_file_actions_adddup2(list, errorsWrite.get(), 2);
  } else {
    // kDiscard and kStdoutOnly both reach this branch: standard error goes to /dev/null.
    failed = failed != 0 ? failed : posix_spawn_file_actions_addopen(list, 2, "/dev/null", O_WRONLY, 0);
  }
  if (failed != 0) return Outcome(ErrorKind::kIo, std::string("spawn actions: ") + std::strerror(failed));

  // A kill point or a deadline means SIGKILL will go to the whole group, which also reaches the
  // helpers the program starts.
  ownGroup_ = options.killAt.any() || options.deadline.count() > 0;
  const std::vector<std::string> helper = execHelperArgs(args, options, ownGroup_);
  const Result<pid_t> pid = spawnProcess(helper.empty() ? args : helper, list);
  if (!pid) {
    // The read ends are closed so that a later wait or runProcess loop sees no pipe.
    output_.reset();
    errors_.reset();
    return pid.status();
  }
  pid_ = *pid;
  // As the helper does in the child, whichever comes first: a kill may
  // follow at once.
  if (ownGroup_) setpgid(pid_, pid_);
  return Outcome();
}

std::optional<std::string> ChildProcess::readLine(std::chrono::milliseconds timeout) {
  std::string line;
  const auto deadline = Clock::now() + timeout;
  while (output_.valid()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd ready{output_.get(), POLLIN, 0};
    // A timeout or a failed poll simply loops, and the next pass returns nothing once the time
    // left reaches 0 ms.
    if (poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
    char c = 0;
    // One byte per read, so bytes after the newline stay in the pipe for the next call.
    const ssize_t got = read(output_.get(), &c, 1);
    if (got < 0 && errno == EINTR) continue;
    // At the end of the output, a line without its "\n" is dropped.
    if (got <= 0) return std::nullopt;
    if (c == '\n') return line;
    line += c;
  }
  return std::nullopt;
}

int ChildProcess::wait() {
  if (pid_ <= 0) return -1;
  const Result<int> code = waitForExit(pid_);
  // The pid and pipes are cleared even when waiting fails, so a second wait returns -1 at once.
  pid_ = -1;
  output_.reset();
  errors_.reset();
  return code ? *code : -1;
}

void ChildProcess::signal(int number) {
  // A negative pid makes kill reach the whole process group.
  if (pid_ > 0) kill(ownGroup_ ? -pid_ : pid_, number);
}

void ChildProcess::stop() {
  if (pid_ <= 0) return;
  signal(SIGTERM);
  wait();
}

ProcessResult runProcess(const std::vector<std::string>& args, const RunOptions& options) {
  ProcessResult result;
  ChildProcess child;
  if (Outcome started = child.start(args, options); !started) {
    // status stays -1 and the failure text goes to startError.
    result.startError = started.detail();
    return result;
  }
  KillWatch watch(options.killAt);
  // Used only when options.deadline is positive.
  const auto deadline = Clock::now() + options.deadline;
  auto killNow = [&](bool timedOut) {
    child.signal(SIGKILL);
    result.killed = true;
    result.timedOut = timedOut;
  };
  // Read to the end either way: a killed run's pipes end with it.
  while (child.output_.valid() || child.errors_.valid()) {
    // -1 makes poll block. That is the case once the child has been killed, because its pipes then
    // end by themselves.
    int timeout = -1;
    if (options.deadline.count() > 0 && !result.killed) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      // The kill happens at the deadline, and the loop goes on reading what is already in the
      // pipes.
      if (left.count() <= 0) {
        killNow(true);
        continue;
      }
      timeout = static_cast<int>(left.count());
    }
    // A closed end holds -1, which poll ignores, so with kStdoutOnly only the first entry can
    // report anything.
    pollfd ready[2] = {{child.output_.get(), POLLIN, 0}, {child.errors_.get(), POLLIN, 0}};
    const int polled = poll(ready, 2, timeout);
    if (polled < 0 && errno != EINTR) break;
    if (polled <= 0) continue;
    if (ready[0].revents != 0) {
      if (!readSome(child.output_.get(), result.output)) child.output_.reset();
      // The watch is checked only when new standard output arrives, and at most once per run, with
      // timedOut false.
      if (!result.killed && watch.reached(result.output)) killNow(false);
    }
    if (ready[1].revents != 0 && !readSome(child.errors_.get(), result.errors)) child.errors_.reset();
  }
  // A run killed with SIGKILL reports 128 + 9, that is 137.
  result.status = child.wait();
  return result;
}

std::string findOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  const std::string folders = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  // `<=` also takes the empty entry after a final ':': "/bin:" tries "/bin/name" and then
  // "./name".
  for (std::size_t start = 0; start <= folders.size();) {
    std::size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    // An empty entry stands for the current folder. A PATH that is set but empty tries only
    // "./name".
    const std::string candidate = (end > start ? folders.substr(start, end - start) : ".") + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return "";
}

}  // namespace pellomar::test
