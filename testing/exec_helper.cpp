// pellomar-test-exec: arranges what posix_spawn cannot for a program that a
// test runs, then executes it in its own place (same process, same pid):
//
//   pellomar-test-exec [--own-group] [--chdir FOLDER] [--env NAME=value]...
//       [--passwd FILE] [--bind SOURCE TARGET]... [--read-only PATH]...
//       [--hide FILE]... [--file-size-limit BYTES] [--user UID:GID]
//       [--umask OCTAL] -- PROGRAM ARGV0 [ARG]...
//
// In that order: a process group of its own, a private mount namespace with
// the given mounts (125 when it cannot be made: it needs root), the user
// (group, no supplementary groups, then user id; 125 when they cannot be
// set), the working folder (124 when it cannot be entered), the file size
// limit with SIGXFSZ ignored, the environment, the umask; then PROGRAM runs
// with ARGV0 and the ARGs as its argument vector (127 when it cannot be
// executed).
// Nothing else is started.
#include <sched.h>
#include <sys/mount.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int kNoFolder = 124;
constexpr int kNoSetUp = 125;
constexpr int kNoExec = 127;

[[noreturn]] void fail(int status, const std::string& what) {
  std::fprintf(stderr, "pellomar-test-exec: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(status);
}

[[noreturn]] void usage(const std::string& what) {
  std::fprintf(stderr, "pellomar-test-exec: %s\n", what.c_str());
  std::exit(kNoSetUp);
}

}  // namespace

int main(int argc, char** argv) {
  bool ownGroup = false;
  std::string folder;
  std::string passwd;
  std::vector<std::string> env;
  std::vector<std::pair<std::string, std::string>> binds;
  std::vector<std::string> readOnly;
  std::vector<std::string> hidden;
  unsigned long long fileSizeLimit = 0;
  std::optional<std::pair<uid_t, gid_t>> user;
  std::optional<mode_t> mask;
  int at = 1;
  auto value = [&](const std::string& option) -> std::string {
    if (at + 1 >= argc) usage(option + " needs a value");
    return argv[++at];
  };
  for (; at < argc; ++at) {
    const std::string option = argv[at];
    if (option == "--") break;
    if (option == "--own-group") {
      ownGroup = true;
    } else if (option == "--chdir") {
      folder = value(option);
    } else if (option == "--env") {
      env.push_back(value(option));
    } else if (option == "--passwd") {
      passwd = value(option);
    } else if (option == "--bind") {
      std::string source = value(option);
      binds.emplace_back(std::move(source), value(option));
    } else if (option == "--read-only") {
      readOnly.push_back(value(option));
    } else if (option == "--hide") {
      hidden.push_back(value(option));
    } else if (option == "--file-size-limit") {
      fileSizeLimit = std::strtoull(value(option).c_str(), nullptr, 10);
    } else if (option == "--user") {
      const std::string ids = value(option);
      unsigned long uid = 0, gid = 0;
      char end = 0;
      if (std::sscanf(ids.c_str(), "%lu:%lu%c", &uid, &gid, &end) != 2) usage("not UID:GID: " + ids);
      user = std::make_pair(static_cast<uid_t>(uid), static_cast<gid_t>(gid));
    } else if (option == "--umask") {
      const std::string octal = value(option);
      char* end = nullptr;
      const unsigned long bits = std::strtoul(octal.c_str(), &end, 8);
      if (octal.empty() || *end != '\0' || bits > 0777) usage("not an octal umask: " + octal);
      mask = static_cast<mode_t>(bits);
    } else {
      usage("unknown option " + option);
    }
  }
  if (at + 2 >= argc) usage("no program and argument vector after --");
  const char* program = argv[at + 1];
  char** programArgv = argv + at + 2;

  if (ownGroup && setpgid(0, 0) != 0) fail(kNoSetUp, "setpgid");
  if (!passwd.empty() || !binds.empty() || !readOnly.empty() || !hidden.empty()) {
    // Mounts made from here on stay in this process's namespace: the test's
    // own view of the files is unchanged.
    if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      fail(kNoSetUp, "private home unavailable");
    }
    if (!passwd.empty() && mount(passwd.c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) != 0) {
      fail(kNoSetUp, "private home unavailable");
    }
    for (const auto& [source, target] : binds) {
      if (mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        fail(kNoSetUp, "cannot bind " + source + " over " + target);
      }
    }
    for (const std::string& path : readOnly) {
      if (mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
          mount(nullptr, path.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
        fail(kNoSetUp, "cannot make " + path + " read-only");
      }
    }
    for (const std::string& file : hidden) {
      if (mount("/dev/null", file.c_str(), nullptr, MS_BIND, nullptr) != 0) fail(kNoSetUp, "cannot hide " + file);
    }
  }
  if (user) {
    if (setgroups(0, nullptr) != 0 || setresgid(user->second, user->second, user->second) != 0 ||
        setresuid(user->first, user->first, user->first) != 0) {
      fail(kNoSetUp, "cannot become " + std::to_string(user->first));
    }
  }
  // Entered as the user the program runs as, so that a folder it may not
  // enter fails here as it would for the program.
  if (!folder.empty() && chdir(folder.c_str()) != 0) fail(kNoFolder, "cannot enter " + folder);
  if (fileSizeLimit != 0) {
    const rlimit limit{static_cast<rlim_t>(fileSizeLimit), static_cast<rlim_t>(fileSizeLimit)};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) fail(kNoSetUp, "setrlimit");
    // Kept across exec: a write beyond the limit fails with EFBIG instead.
    std::signal(SIGXFSZ, SIG_IGN);
  }
  for (const std::string& setting : env) {
    const std::size_t equals = setting.find('=');
    if (equals == std::string::npos || equals == 0) usage("not a NAME=value setting: " + setting);
    if (setenv(setting.substr(0, equals).c_str(), setting.c_str() + equals + 1, 1) != 0) fail(kNoSetUp, "setenv");
  }
  if (mask) umask(*mask);
  execv(program, programArgv);
  fail(kNoExec, std::string("cannot execute ") + program);
}
