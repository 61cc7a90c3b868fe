// pellomar-test-pkexec: what the end-to-end tests bind over /usr/bin/pkexec
// in a run's private mount namespace, installed set-user-ID root in the
// test's own folder. It first appends a record of the call to the file that
// PELLOMAR_TEST_PKEXEC_RECORD names ("caller <real uid>", each argument on a
// line of its own, then "end"), then answers as the authority would, as
// PELLOMAR_TEST_PKEXEC_ANSWER says:
//
//   granted    runs PROGRAM as root (every id 0, no supplementary groups) in
//              "/" with the small environment pkexec gives it; 127 when it
//              cannot
//   refused    126, as when the dialog is dismissed or the password refused
//   no-agent   127, as when no authentication agent answers
//   wait       as the dialog stays up: writes "pkexec stand-in: waiting for
//              RELEASE" on standard error, waits until the file that
//              PELLOMAR_TEST_PKEXEC_RELEASE names exists (127 when it has not
//              appeared within two minutes), then answers as granted
//
// Usage: pkexec PROGRAM [ARGUMENT]...  (PROGRAM an absolute path). A 32-bit
// PROGRAM is started through PELLOMAR_E2E_LAUNCHER when that is set, as the
// end-to-end harness starts one.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kRefused = 126;
constexpr int kNotAuthorised = 127;

std::string envOr(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

void record(const std::string& file, int argc, char** argv) {
  if (file.empty()) return;
  std::string text = "caller " + std::to_string(getuid()) + "\n";
  for (int i = 0; i < argc; ++i) text += std::string(argv[i]) + "\n";
  text += "end\n";
  const int fd = open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    std::fprintf(stderr, "pkexec stand-in: cannot record the call in %s: %s\n", file.c_str(), std::strerror(errno));
  }
  if (fd >= 0) close(fd);
}

bool is32BitElf(const char* path) {
  char ident[5] = {};
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool read = ::read(fd, ident, sizeof ident) == static_cast<ssize_t>(sizeof ident);
  close(fd);
  return read && std::memcmp(ident, "\x7f" "ELF", 4) == 0 && ident[4] == 1;
}

// Waits until `file` exists, as a dialog waits for its answer; false when it
// has not appeared within the deadline (a test that never answers).
bool waitForRelease(const std::string& file) {
  std::fprintf(stderr, "pkexec stand-in: waiting for %s\n", file.c_str());
  std::fflush(stderr);
  for (int tenths = 0; tenths < 1200; ++tenths) {
    if (!file.empty() && access(file.c_str(), F_OK) == 0) return true;
    usleep(100 * 1000);
  }
  std::fprintf(stderr, "pkexec stand-in: %s did not appear\n", file.c_str());
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  record(envOr("PELLOMAR_TEST_PKEXEC_RECORD"), argc, argv);
  const std::string answer = envOr("PELLOMAR_TEST_PKEXEC_ANSWER");
  if (answer == "refused") return kRefused;
  if (answer == "wait" && !waitForRelease(envOr("PELLOMAR_TEST_PKEXEC_RELEASE"))) return kNotAuthorised;
  if (answer != "granted" && answer != "wait") return kNotAuthorised;
  if (argc < 2 || argv[1][0] != '/') {
    std::fprintf(stderr, "pkexec stand-in: PROGRAM must be an absolute path\n");
    return kNotAuthorised;
  }

  const uid_t caller = getuid();
  const std::string launcher = envOr("PELLOMAR_E2E_LAUNCHER");
  if (setgroups(0, nullptr) != 0 || setresgid(0, 0, 0) != 0 || setresuid(0, 0, 0) != 0) {
    std::fprintf(stderr, "pkexec stand-in: cannot become root (is it set-user-ID root?): %s\n", std::strerror(errno));
    return kNotAuthorised;
  }
  if (chdir("/") != 0) return kNotAuthorised;
  const passwd* root = getpwuid(0);
  std::vector<std::string> env = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "USER=root", "LOGNAME=root",
                                  "SHELL=/bin/sh", "PKEXEC_UID=" + std::to_string(caller)};
  if (root != nullptr && root->pw_dir != nullptr) env.push_back(std::string("HOME=") + root->pw_dir);

  std::vector<std::string> args;
  if (!launcher.empty() && is32BitElf(argv[1])) args = {launcher, "-0", argv[1]};
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  std::vector<char*> argvOut;
  for (std::string& a : args) argvOut.push_back(a.data());
  argvOut.push_back(nullptr);
  std::vector<char*> envOut;
  for (std::string& e : env) envOut.push_back(e.data());
  envOut.push_back(nullptr);
  execve(argvOut[0], argvOut.data(), envOut.data());
  std::fprintf(stderr, "pkexec stand-in: cannot execute %s: %s\n", argvOut[0], std::strerror(errno));
  return kNotAuthorised;
}
