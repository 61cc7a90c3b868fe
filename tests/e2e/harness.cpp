#include "tests/e2e/harness.h"

#include <fcntl.h>
#include <spawn.h>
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
                         const std::string& program) {
  ProcessResult result;
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return result;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
  if (!workDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());

  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.empty() ? argv[0] : program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipeFds[1]);
  if (rc != 0) {
    close(pipeFds[0]);
    result.output = "spawn failed: " + std::to_string(rc);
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

ProcessResult E2eTest::runWrapper(const std::string& wrapper, const std::vector<std::string>& userArgs) {
  std::vector<std::string> args = {wrapper};
  args.insert(args.end(), userArgs.begin(), userArgs.end());
  return runProcess(args, dir_);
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
