#include "tests/e2e/harness.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>

#include "tools/wrap/launch_file_writer.h"

namespace pellomar::e2e {

namespace {

// Whether `path` is a 32-bit ELF program (class byte 1 after the magic).
bool is32BitElf(const char* path) {
  char ident[5] = {};
  std::ifstream in(path, std::ios::binary);
  return in.read(ident, sizeof ident) && std::string(ident, 4) == "\x7f" "ELF" && ident[4] == 1;
}

// The command that starts `args` as runProgram does, with `options` made to
// fit it.
std::vector<std::string> programCommand(const std::vector<std::string>& args, RunOptions& options) {
  std::vector<std::string> command = args;
  const std::string path = options.program.empty() ? (args.empty() ? "" : args[0]) : options.program;
  const std::string launcher = envOr("PELLOMAR_E2E_LAUNCHER");
  if (!launcher.empty() && is32BitElf(path.c_str())) {
    command = {launcher, "-0", args.empty() ? path : args[0], path};
    command.insert(command.end(), args.begin() + (args.empty() ? 0 : 1), args.end());
    options.program.clear();
  }
  options.output = test::Output::kMerged;
  return command;
}

}  // namespace

ProcessResult runProgram(const std::vector<std::string>& args, RunOptions options) {
  const std::vector<std::string> command = programCommand(args, options);
  return test::runProcess(command, options);
}

Outcome startProgram(test::ChildProcess& child, const std::vector<std::string>& args, RunOptions options) {
  const std::vector<std::string> command = programCommand(args, options);
  return child.start(command, options);
}

ProcessResult runProcess(const std::vector<std::string>& args, const std::string& workDir,
                         const std::string& program, const std::string& passwdFile,
                         const std::vector<std::string>& readOnly, const std::vector<std::string>& env,
                         const std::vector<std::string>& hidden) {
  RunOptions options;
  options.workDir = workDir;
  options.program = program;
  options.env = env;
  // Mounts are made only in the private home's namespace.
  if (!passwdFile.empty()) {
    options.passwdFile = passwdFile;
    options.readOnly = readOnly;
    options.hidden = hidden;
  }
  return runProgram(args, options);
}

uid_t freeId(uid_t from) {
  while (getpwuid(from) != nullptr || getgrgid(from) != nullptr) ++from;
  return from;
}

std::string binPath(const std::string& name) { return std::string(PELLOMAR_BIN_DIR) + "/" + name; }
// PELLOMAR_E2E_STUB puts another extractor (the 32-bit one) in front of the
// wrappers that the tests build.
std::string extractorPath() {
  const std::string stub = envOr("PELLOMAR_E2E_STUB");
  return stub.empty() ? binPath("pellomar-extractor") : stub;
}
std::string wrapToolPath() { return binPath("pellomar-wrap"); }

void E2eTest::SetUp() {
  TempDirTest::SetUp();
  if (HasFatalFailure()) return;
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
  TempDirTest::TearDown();
}

void E2eTest::makeKeys() {
  ProcessResult r = runProcess(
      {wrapToolPath(), "keygen", "--private-key", path("k"), "--public-key", path("k.pub"), "--bits", "2048"});
  ASSERT_EQ(r.status, 0) << r.output;
}

std::string E2eTest::startServer(std::vector<std::string> args) { return server_.start(std::move(args)); }

void E2eTest::stopServer() { server_.stop(); }

void E2eTest::buildWrapper(const std::string& wrapper, const std::vector<std::string>& options) {
  std::vector<std::string> args = {wrapToolPath(), "build", "--stub", extractorPath(), "-o", wrapper};
  // PELLOMAR_E2E_LZMA32: the LZMA tool to embed (and compress with) instead.
  const std::string lzma = envOr("PELLOMAR_E2E_LZMA32");
  if (!lzma.empty()) args.insert(args.end(), {"--lzma32", lzma});
  args.insert(args.end(), options.begin(), options.end());
  ProcessResult r = runProcess(args);
  ASSERT_EQ(r.status, 0) << r.output;
}

RunOptions E2eTest::wrapperOptions() const {
  RunOptions options;
  options.workDir = dir_;
  options.passwdFile = dir_ + "/passwd";
  // No display of the caller's: a splash is shown only on one that the test
  // chose (through env_), never on whatever server the caller's DISPLAY names.
  options.env = {"DISPLAY="};
  options.env.insert(options.env.end(), env_.begin(), env_.end());
  options.hidden = hidden_;
  return options;
}

ProcessResult E2eTest::runWrapper(const std::string& wrapper, const std::vector<std::string>& userArgs,
                                  const std::vector<std::string>& readOnly) {
  std::vector<std::string> args = {wrapper};
  args.insert(args.end(), userArgs.begin(), userArgs.end());
  RunOptions options = wrapperOptions();
  options.readOnly = readOnly;
  return runProgram(args, options);
}

LaunchFileDescription standInLaunch(const std::string& appName) {
  LaunchFileDescription launch;
  launch.mainClass = "UpdaterStandIn";
  launch.appName = appName;
  launch.classpath = {"updater.jar"};
  launch.compatibilityClass = "CompatibilityCheck";
  return launch;
}

std::string encodedLaunchFile(const LaunchFileDescription& launch) {
  const Result<std::string> bytes = encodeLaunchFile(launch);
  EXPECT_TRUE(bytes) << bytes.status().describe();
  return bytes ? *bytes : std::string();
}

std::string makeUpdaterStandIn(const std::string& folder, const LaunchFileDescription& launch) {
  std::filesystem::create_directories(folder);
  writeFile(folder + "/updater.jar", readFile(std::string(PELLOMAR_JAVA_DIR) + "/updater.jar"));
  writeFile(folder + "/PellomarLaunch", encodedLaunchFile(launch));
  return folder;
}

std::string makeUpdaterStandIn(const std::string& folder, const std::string& appName) {
  return makeUpdaterStandIn(folder, standInLaunch(appName));
}

std::string base64(const std::string& in) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < in.size(); i += 3) {
    std::uint32_t v = static_cast<std::uint32_t>(static_cast<std::uint8_t>(in[i])) << 16;
    if (i + 1 < in.size()) v |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(in[i + 1])) << 8;
    if (i + 2 < in.size()) v |= static_cast<std::uint8_t>(in[i + 2]);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += i + 1 < in.size() ? alphabet[(v >> 6) & 63] : '=';
    out += i + 2 < in.size() ? alphabet[v & 63] : '=';
  }
  return out;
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

}  // namespace pellomar::e2e
