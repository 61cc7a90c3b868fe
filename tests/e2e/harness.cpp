#include "tests/e2e/harness.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "util/file_ops.h"

extern char** environ;

namespace pellomar::e2e {

ProcessResult runProcess(const std::vector<std::string>& args, const std::string& workDir,
                         const std::string& program, const std::string& passwdFile,
                         const std::vector<std::string>& readOnly) {
  ProcessResult result;
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return result;
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const char* path = program.empty() ? argv[0] : program.c_str();

  pid_t pid = fork();
  if (pid == 0) {
    // Only system calls from here to exec.
    dup2(pipeFds[1], 1);
    dup2(pipeFds[1], 2);
    if (!workDir.empty() && chdir(workDir.c_str()) != 0) _exit(124);
    if (!passwdFile.empty()) {
      if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          mount(passwdFile.c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) != 0) {
        static const char kMessage[] = "private home unavailable\n";
        ssize_t ignored = write(2, kMessage, sizeof kMessage - 1);
        (void)ignored;
        _exit(125);
      }
      for (const auto& ro : readOnly) {
        if (mount(ro.c_str(), ro.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            mount(nullptr, ro.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
          _exit(125);
        }
      }
    }
    execve(path, argv.data(), environ);
    _exit(127);
  }
  close(pipeFds[1]);
  if (pid < 0) {
    close(pipeFds[0]);
    return result;
  }
  char buf[65536];
  for (;;) {
    ssize_t n = read(pipeFds[0], buf, sizeof buf);
    if (n > 0) {
      result.output.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(pipeFds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

std::string binPath(const std::string& name) { return std::string(PELLOMAR_BIN_DIR) + "/" + name; }
std::string extractorPath() { return binPath("pellomar-extractor"); }
std::string wrapToolPath() { return binPath("pellomar-wrap"); }

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

void E2eTest::SetUp() {
  char tmpl[] = "/tmp/pellomar-e2e-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  dir_ = tmpl;
  ASSERT_EQ(mkdir(home().c_str(), 0755), 0);
  if (geteuid() != 0) GTEST_SKIP() << "end-to-end runs need root for a private home folder";
  // The password database as the extractor will see it: our user's home is
  // the test's private folder.
  std::string passwd = readFile("/etc/passwd"), edited;
  const std::string prefix = "root:x:0:0:";
  for (std::size_t pos = 0; pos < passwd.size();) {
    std::size_t end = passwd.find('\n', pos);
    std::string line = passwd.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    if (line.rfind(prefix, 0) == 0) {
      // name:x:uid:gid:gecos:home:shell
      std::size_t gecosEnd = line.find(':', prefix.size());
      std::size_t homeEnd = line.find(':', gecosEnd + 1);
      line = line.substr(0, gecosEnd + 1) + home() + line.substr(homeEnd);
    }
    edited += line + "\n";
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  writeFile(dir_ + "/passwd", edited);
}

void E2eTest::TearDown() {
  if (dir_.empty()) return;
  testing::internal::CaptureStdout();
  deleteFolder(dir_);
  testing::internal::GetCapturedStdout();
  rmdir(dir_.c_str());
}

void E2eTest::buildWrapper(const std::string& wrapper, const std::vector<std::string>& options) {
  std::vector<std::string> args = {wrapToolPath(), "build", "--stub", extractorPath(), "-o", wrapper};
  args.insert(args.end(), options.begin(), options.end());
  ProcessResult r = runProcess(args);
  ASSERT_EQ(r.status, 0) << r.output;
}

ProcessResult E2eTest::runWrapper(const std::string& wrapper, const std::vector<std::string>& userArgs,
                                  const std::vector<std::string>& readOnly) {
  std::vector<std::string> args = {wrapper};
  args.insert(args.end(), userArgs.begin(), userArgs.end());
  return runProcess(args, dir_, "", dir_ + "/passwd", readOnly);
}

int countOf(const std::string& haystack, const std::string& needle) {
  int n = 0;
  for (std::size_t pos = haystack.find(needle); pos != std::string::npos;
       pos = haystack.find(needle, pos + needle.size())) {
    ++n;
  }
  return n;
}

}  // namespace pellomar::e2e
