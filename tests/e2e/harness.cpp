#include "tests/e2e/harness.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "util/file_ops.h"

extern char** environ;

namespace pellomar::e2e {

namespace {

// Whether `path` is a 32-bit ELF program (class byte 1 after the magic).
bool is32BitElf(const char* path) {
  char ident[5] = {};
  std::ifstream in(path, std::ios::binary);
  return in.read(ident, sizeof ident) && std::string(ident, 4) == "\x7f" "ELF" && ident[4] == 1;
}

}  // namespace

ProcessResult runProcess(const std::vector<std::string>& args, const std::string& workDir,
                         const std::string& program, const std::string& passwdFile,
                         const std::vector<std::string>& readOnly, const std::vector<std::string>& env,
                         const std::vector<std::string>& hidden) {
  ProcessResult result;
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return result;
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const char* path = program.empty() ? argv[0] : program.c_str();
  // PELLOMAR_E2E_LAUNCHER (a path, e.g. /usr/bin/qemu-i386) starts 32-bit
  // programs as `LAUNCHER -0 ARGV0 PROGRAM ARGS...`, for kernels that cannot.
  const std::string launcher = envOr("PELLOMAR_E2E_LAUNCHER");
  std::vector<std::string> launched;
  if (!launcher.empty() && is32BitElf(path)) {
    launched = {launcher, "-0", args.empty() ? std::string(path) : args[0], path};
    launched.insert(launched.end(), args.begin() + (args.empty() ? 0 : 1), args.end());
    argv.clear();
    for (const auto& a : launched) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    path = launcher.c_str();
  }
  // The child's environment, built before the fork.
  std::vector<std::string> envStrings;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    bool replaced = false;
    for (const auto& extra : env) {
      replaced = replaced || entry.compare(0, extra.find('=') + 1, extra, 0, extra.find('=') + 1) == 0;
    }
    if (!replaced) envStrings.push_back(entry);
  }
  envStrings.insert(envStrings.end(), env.begin(), env.end());
  std::vector<char*> envp;
  for (auto& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);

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
      for (const auto& file : hidden) {
        if (mount("/dev/null", file.c_str(), nullptr, MS_BIND, nullptr) != 0) _exit(125);
      }
    }
    execve(path, argv.data(), envp.data());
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

std::string envOr(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }
bool startsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }
bool endsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> listNames(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string binPath(const std::string& name) { return std::string(PELLOMAR_BIN_DIR) + "/" + name; }
// PELLOMAR_E2E_STUB puts another extractor (the 32-bit one) in front of the
// wrappers that the tests build.
std::string extractorPath() {
  const std::string stub = envOr("PELLOMAR_E2E_STUB");
  return stub.empty() ? binPath("pellomar-extractor") : stub;
}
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
  stopServer();
  if (dir_.empty()) return;
  testing::internal::CaptureStdout();
  deleteFolder(dir_);
  testing::internal::GetCapturedStdout();
  rmdir(dir_.c_str());
}

void E2eTest::makeKeys() {
  ProcessResult r = runProcess(
      {wrapToolPath(), "keygen", "--private-key", path("k"), "--public-key", path("k.pub"), "--bits", "2048"});
  ASSERT_EQ(r.status, 0) << r.output;
}

std::string E2eTest::startServer(std::vector<std::string> args) {
  stopServer();
  const int port = freePort();
  args.insert(args.begin(), "/usr/bin/python3");
  args.push_back(std::to_string(port));
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  server_ = fork();
  if (server_ == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execv(argv[0], argv.data());
    _exit(127);
  }
  for (int i = 0; i < 200 && !accepts(port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return "http://127.0.0.1:" + std::to_string(port) + "/";
}

void E2eTest::stopServer() {
  if (server_ <= 0) return;
  kill(server_, SIGTERM);
  waitpid(server_, nullptr, 0);
  server_ = -1;
}

void E2eTest::buildWrapper(const std::string& wrapper, const std::vector<std::string>& options) {
  std::vector<std::string> args = {wrapToolPath(), "build", "--stub", extractorPath(), "-o", wrapper};
  // PELLOMAR_E2E_LZMA32: the LZMA tool to embed (and compress with) instead.
  const std::string lzma = envOr("PELLOMAR_E2E_LZMA32");
  if (!lzma.empty()) args.insert(args.end(), {"--lzma32", lzma});
  args.insert(args.end(), options.begin(), options.end());
  ProcessResult r = runProcess(args);
  ASSERT_EQ(r.status, 0) << r.output;
}

ProcessResult E2eTest::runWrapper(const std::string& wrapper, const std::vector<std::string>& userArgs,
                                  const std::vector<std::string>& readOnly) {
  std::vector<std::string> args = {wrapper};
  args.insert(args.end(), userArgs.begin(), userArgs.end());
  return runProcess(args, dir_, "", dir_ + "/passwd", readOnly, env_, hidden_);
}

std::string makeTestJre(const std::string& jre, bool withUnpack200) {
  for (const char* d : {"", "/bin", "/lib", "/lib/security"}) mkdir((jre + d).c_str(), 0755);
  writeFile(jre + "/bin/java", std::string("#!/bin/sh\nexec ") + PELLOMAR_JAVA_DIR + "/jre/bin/java \"$@\"\n");
  chmod((jre + "/bin/java").c_str(), 0755);
  if (withUnpack200) {
    writeFile(jre + "/bin/unpack200", "#!/bin/sh\ncp \"$1\" \"$2\"\n");
    chmod((jre + "/bin/unpack200").c_str(), 0755);
  }
  writeFile(jre + "/lib/security/cacerts", "original store\n");
  return jre;
}

Tree treeOf(const std::string& root) {
  namespace fs = std::filesystem;
  Tree tree;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string rel = it->path().lexically_relative(root).string();
    if (it->is_symlink()) {
      tree[rel] = "-> " + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      tree[rel] = "<folder>";
    } else {
      tree[rel] = readFile(it->path().string());
    }
  }
  return tree;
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
