#include "splash/testing/xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace pellomar::testing {
namespace {

bool exists(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0;
}

// Waits for a child to end, up to `timeout`; true when it was reaped.
bool reap(pid_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid || (done < 0 && errno != EINTR)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Whether a server listens on the socket at `path`.
bool listening(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return true;  // cannot tell: keep the socket
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    close(fd);
    return true;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const bool answered = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ||
                        errno != ECONNREFUSED;
  close(fd);
  return answered;
}

// Removes what a server ended by SIGKILL (or killed by a test) leaves behind
// for display `number` once it is reaped, which would otherwise count the
// number as taken for good: its lock file while that still names the server,
// and its socket while no server listens on it, so that a server that has
// since taken the number keeps both. (With -displayfd, Xvfb makes no lock
// file.)
void removeLeftovers(const std::string& number, pid_t pid) {
  const std::string lock = "/tmp/.X" + number + "-lock";
  const int fd = open(lock.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    char text[32] = {};
    const ssize_t got = read(fd, text, sizeof text - 1);
    close(fd);
    if (got > 0 && std::atol(text) == static_cast<long>(pid)) unlink(lock.c_str());
  }
  const std::string socketPath = "/tmp/.X11-unix/X" + number;
  if (exists(socketPath) && !listening(socketPath)) unlink(socketPath.c_str());
}

}  // namespace

std::string findOnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    std::string dir = dirs.substr(start, end - start);
    if (dir.empty()) dir = ".";
    const std::string candidate = dir + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return "";
}

bool Xvfb::start(std::string& why, int depth) {
  stop();
  const std::string program = findOnPath("Xvfb");
  if (program.empty()) {
    why = "Xvfb is not installed (not found on PATH)";
    return false;
  }
  const std::string screen = "1024x768x" + std::to_string(depth);
  for (int number = 90; number <= 120; ++number) {
    const std::string name = ":" + std::to_string(number);
    // A socket that no server listens on is what a killed server left:
    // Xvfb replaces it.
    const std::string socketPath = "/tmp/.X11-unix/X" + std::to_string(number);
    if (exists("/tmp/.X" + std::to_string(number) + "-lock") || (exists(socketPath) && listening(socketPath))) {
      continue;
    }
    // Xvfb writes the display number to this pipe once it accepts connections;
    // a server that loses the race for the number exits without writing.
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) {
      why = std::string("pipe: ") + std::strerror(errno);
      return false;
    }
    // Everything the child needs is prepared here: between fork and exec it
    // only makes system calls.
    const int writeFd = fcntl(ready[1], F_DUPFD, 3);  // without close-on-exec
    const int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
    const std::string fdText = std::to_string(writeFd);
    const pid_t parent = getpid();
    const pid_t pid = writeFd >= 0 ? fork() : -1;
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (getppid() != parent) _exit(127);
      if (devNull >= 0) {
        dup2(devNull, STDIN_FILENO);
        dup2(devNull, STDOUT_FILENO);
        dup2(devNull, STDERR_FILENO);
      }
      execl(program.c_str(), "Xvfb", name.c_str(), "-displayfd", fdText.c_str(), "-nolisten",
            "tcp", "-noreset", "-screen", "0", screen.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    const int forkError = errno;
    if (writeFd >= 0) close(writeFd);
    if (devNull >= 0) close(devNull);
    if (pid < 0) {
      why = std::string("cannot start Xvfb: ") + std::strerror(forkError);
      close(ready[0]);
      close(ready[1]);
      return false;
    }
    close(ready[1]);
    std::string answer;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd wait{ready[0], POLLIN, 0};
      const int polled = poll(&wait, 1, static_cast<int>(left.count()));
      if (polled < 0 && errno == EINTR) continue;
      if (polled <= 0) break;
      char buffer[32];
      const ssize_t got = read(ready[0], buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      answer.append(buffer, static_cast<std::size_t>(got));
      if (answer.find('\n') != std::string::npos) break;
    }
    close(ready[0]);
    if (answer.find('\n') != std::string::npos) {
      pid_ = pid;
      display_ = name;
      return true;
    }
    kill(pid, SIGKILL);
    reap(pid, std::chrono::seconds(5));
    why = "Xvfb did not start on " + name;
  }
  if (why.empty()) why = "no free display number from :90 to :120";
  return false;
}

void Xvfb::stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  if (!reap(pid_, std::chrono::seconds(5))) {
    kill(pid_, SIGKILL);
    reap(pid_, std::chrono::seconds(5));
  }
  removeLeftovers(display_.substr(1), pid_);
  pid_ = -1;
  display_.clear();
}

void Xvfb::crash() {
  if (pid_ > 0) kill(pid_, SIGKILL);
  stop();
}

}  // namespace pellomar::testing
