#include "launch/jre_probe.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "util/spawner.h"
#include "util/file_ops.h"
#include "util/log.h"
#include "util/paths.h"
#include "util/scoped.h"

namespace pellomar {

namespace {

// A version banner is a few lines; what a broken executable prints beyond
// this is read and dropped, so that it never blocks on a full pipe.
constexpr std::size_t kMaxVersionOutput = 64 * 1024;

// Runs args[0] (a path, no PATH search) with `args` as its argument vector,
// standard input from /dev/null and standard output and error into one pipe,
// and waits for it. What it printed, at most kMaxVersionOutput bytes; nothing
// when it could not be started.
std::optional<std::string> runAndCaptureOutput(const std::vector<std::string>& args) {
  int fds[2] = {-1, -1};
  // Close-on-exec: the child keeps only the copies made into 1 and 2, so the
  // pipe ends at the child's exit.
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  UniqueFd readEnd(fds[0]);
  UniqueFd writeEnd(fds[1]);

  SpawnActions spawnActions;
  if (!spawnActions.ok() ||
      posix_spawn_file_actions_addopen(spawnActions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0) != 0 ||
      posix_spawn_file_actions_adddup2(spawnActions.get(), writeEnd.get(), STDOUT_FILENO) != 0 ||
      posix_spawn_file_actions_adddup2(spawnActions.get(), writeEnd.get(), STDERR_FILENO) != 0) {
    return std::nullopt;
  }
  const Result<pid_t> pid = spawnProcess(args, spawnActions.get());
  if (!pid) return std::nullopt;
  writeEnd.reset();

  std::string output;
  char chunk[4096];
  for (;;) {
    const ssize_t got = ::read(readEnd.get(), chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    const std::size_t room = kMaxVersionOutput - output.size();
    output.append(chunk, std::min(static_cast<std::size_t>(got), room));
  }
  // The exit status says nothing about the version that was printed.
  static_cast<void>(waitForExit(*pid).ok());
  return output;
}

// The decimal digits at the start of `text`, or nothing.
std::string_view leadingDigits(std::string_view text) {
  std::size_t length = 0;
  while (length < text.size() && std::isdigit(static_cast<unsigned char>(text[length]))) ++length;
  return text.substr(0, length);
}

// The major version in the first quoted text of a version banner, or "0".
std::string majorVersionOf(std::string_view banner) {
  const std::size_t quote = banner.find('"');
  if (quote == std::string_view::npos) return "0";
  std::string_view version = banner.substr(quote + 1);
  // The old scheme carries the major version second: 1.8.0_202 is 8.
  if (version.substr(0, 2) == "1.") version.remove_prefix(2);
  const std::string_view digits = leadingDigits(version);
  if (digits.empty()) return "0";
  return std::string(digits);
}

// atoi's reading of `text`, with a value outside int's range saturated
// instead of undefined.
int toInt(const std::string& text) {
  const long value = std::strtol(text.c_str(), nullptr, 10);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

}  // namespace

std::string getJavaExecutable(const std::string& jreFolder) {
  std::string path;
  setPath(path, jreFolder, "bin", "java");
  if (!setFileInstallMode(path, installMode())) logError("Error setting java to executable!\n");
  return path;
}

std::string getUnpack200Executable(const std::string& jreFolder) {
  std::printf("[Locating UP200] %s\n", jreFolder.c_str());
  std::string bin;
  setPath(bin, jreFolder, "bin");
  std::printf("[Locating UP200] %s\n", bin.c_str());
  std::string path;
  setPath(path, bin, "unpack200");
  if (!setFileInstallMode(path, installMode())) logError("Error setting unpack200 to executable!\n");
  std::printf("[Locating UP200] Result is %s\n", path.c_str());
  std::fflush(stdout);
  return path;
}

std::string getJavaVersion(const std::string& javaPath) {
  const std::optional<std::string> output = runAndCaptureOutput({javaPath, "-version"});
  if (!output) return "0";
  return majorVersionOf(*output);
}

bool jreMatchesVersionRequirement(const std::string& javaPath,
                                  const std::optional<std::string>& requiredVersion) {
  const std::string version = getJavaVersion(javaPath);
  if (version.empty() || !requiredVersion) {
    logMessage("[Extractor] Versions for JREs could not be detected (%d,%d)\n", version.empty() ? 1 : 0,
               requiredVersion ? 0 : 1);
    return false;
  }
  logMessage("[Extractor] Checking JRE version requirements: %s vs required %s\n", version.c_str(),
             requiredVersion->c_str());
  return toInt(version) >= toInt(*requiredVersion);
}

Outcome overrideCACerts(const std::string& storeFile, const std::string& jreFolder) {
  if (!doesFileExist(storeFile)) return Outcome();
  std::string target;
  setPath(target, jreFolder, "lib", "security");
  pathcat(target, "cacerts");
  logMessage("[Extractor] CACerts path %s exists\n", storeFile.c_str());
  logMessage("[Extractor] TargetCACerts path is %s\n", target.c_str());
  if (doesFileExist(target)) {
    logMessage("[Extractor] Removing old cacerts file\n");
    int result = std::remove(target.c_str());
    logMessage("[Extractor] Result = %d\n", result);
  }
  Outcome copied = copyFile(storeFile, target);
  if (!copied) {
    logMessage("[Extractor] *************************** The cacerts override could not be copied to %s\n",
               target.c_str());
  }
  return copied;
}

}  // namespace pellomar
