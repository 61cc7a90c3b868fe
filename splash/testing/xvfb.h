// A private Xvfb server for the splash tests and benchmark.
#pragma once

#include <sys/types.h>

#include <string>

namespace pellomar::testing {

class Xvfb {
 public:
  Xvfb() = default;
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;
  ~Xvfb() { stop(); }

  // Starts Xvfb on the first free display number from :90 to :120 (one
  // without a lock file, and without a socket that a server listens on; no
  // TCP, a 1024 x 768 screen of `depth` bits) and waits until it accepts
  // connections.
  // False, with the reason in `why`, when Xvfb is not installed or no server
  // could be started. The server is told to end if this process dies.
  bool start(std::string& why, int depth = 24);
  // Ends the server (SIGTERM, then SIGKILL after 5 s) and reaps it. The
  // lock file and socket of a server that could not remove them itself (one
  // killed) are removed too.
  void stop();
  // Ends the server at once, as a crash would (SIGKILL), then as stop().
  void crash();

  // ":<n>" while running, otherwise empty.
  const std::string& display() const { return display_; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// The absolute path of `program` found on PATH; empty when it is not there.
std::string findOnPath(const std::string& program);

}  // namespace pellomar::testing
