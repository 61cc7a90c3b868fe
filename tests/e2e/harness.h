// End-to-end helpers: run our real binaries as users and vendors do, and keep
// each test's files in a private folder. The folder, the file helpers, the
// process runner and the servers are the shared ones of testing/.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "testing/files.h"
#include "testing/process.h"
#include "testing/servers.h"
#include "testing/temp_dir.h"
#include "tools/wrap/launch_file_writer.h"

namespace pellomar::e2e {

using test::accepts;
using test::contains;
using test::countOf;
using test::endsWith;
using test::envOr;
using test::exists;
using test::freePort;
using test::KillAt;
using test::listNames;
using test::ProcessResult;
using test::readFile;
using test::RunOptions;
using test::startsWith;
using test::Tree;
using test::treeOf;
using test::writeFile;

// Runs `args` (args[0] is the program path) as test::runProcess does, with
// standard output and standard error merged. PELLOMAR_E2E_LAUNCHER (a path,
// e.g. /usr/bin/qemu-i386) starts 32-bit programs as
// `LAUNCHER -0 ARGV0 PROGRAM ARGS...`, for kernels that cannot.
ProcessResult runProgram(const std::vector<std::string>& args, RunOptions options);
// Starts `args` as runProgram runs them, for a test that reads the output
// line by line and acts on the way (`child` reads, waits and reaps).
Outcome startProgram(test::ChildProcess& child, const std::vector<std::string>& args, RunOptions options);

// runProgram in `workDir` (empty: the current one). `program` overrides the
// path that is started (default: args[0]). With a `passwdFile`, the child
// runs in a private mount namespace in which that file stands in for
// /etc/passwd, so that the home folder the extractor looks up is the test's
// own (needs root; the child exits with 125 otherwise). In that namespace the
// `readOnly` paths are mounted read-only over themselves and the `hidden`
// files are covered by /dev/null (an empty file that is no library, as on a
// machine without them). `env` holds "NAME=value" settings added to the
// child's environment.
ProcessResult runProcess(const std::vector<std::string>& args, const std::string& workDir = "",
                         const std::string& program = "", const std::string& passwdFile = "",
                         const std::vector<std::string>& readOnly = {},
                         const std::vector<std::string>& env = {},
                         const std::vector<std::string>& hidden = {});

std::string binPath(const std::string& name);

// A user id and group id that neither the password nor the group database
// knows, from `from` on: a throwaway second user of the machine.
uid_t freeId(uid_t from);
std::string extractorPath();
std::string wrapToolPath();

// A fixture with a private folder and a private home folder in it.
class E2eTest : public test::TempDirTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs pellomar-wrap build with `options` (plus -o `wrapper`); the build must
  // succeed.
  void buildWrapper(const std::string& wrapper, const std::vector<std::string>& options);
  // Makes the signing key pair path("k") (private) and path("k.pub").
  void makeKeys();
  // Starts python3 with `args` and a free port after them, a server on
  // 127.0.0.1 that TearDown (or stopServer) stops; returns its base URL
  // once it accepts connections.
  std::string startServer(std::vector<std::string> args);
  void stopServer();

  // How a wrapper runs: from the test folder, with the test's private home
  // folder, env_ and hidden_, and without a display unless env_ names one.
  RunOptions wrapperOptions() const;
  // Runs a wrapper with the given user arguments so, with the `readOnly`
  // paths read-only.
  ProcessResult runWrapper(const std::string& wrapper, const std::vector<std::string>& userArgs = {},
                           const std::vector<std::string>& readOnly = {});

  // The private home folder and the master folder of an application in it.
  std::string home() const { return dir_ + "/home"; }
  std::string master(const std::string& appName) const { return home() + "/.Pellomar/Pellomar-" + appName; }

  // "NAME=value" settings added to the environment of every wrapper run.
  std::vector<std::string> env_;
  // Files covered by an empty one for every wrapper run.
  std::vector<std::string> hidden_;

 private:
  test::PythonServer server_;
};

// The launch file that starts the updater stand-in (UpdaterStandIn from
// updater.jar, with its compatibility check) for the application `appName`.
LaunchFileDescription standInLaunch(const std::string& appName);
// `launch` as the bytes of a launch file (a test failure when it cannot be
// encoded).
std::string encodedLaunchFile(const LaunchFileDescription& launch);

// Makes `folder` an updater for wrappers to carry: the updater stand-in's jar
// and `launch` as its launch file; returns `folder`.
std::string makeUpdaterStandIn(const std::string& folder, const LaunchFileDescription& launch);
// The same with the stand-in's own launch file for `appName`.
std::string makeUpdaterStandIn(const std::string& folder, const std::string& appName);

// `bytes` as Base64 text (RFC 4648 alphabet, '=' padding), as a parameter
// such as splash_image carries them.
std::string base64(const std::string& bytes);

// A small JRE folder for wrappers to embed or serve: its bin/java runs the
// real JRE made for the tests, a stand-in bin/unpack200 copies its input (the
// machine's JDK has none), and lib/security/cacerts holds a text.
std::string makeTestJre(const std::string& folder, bool withUnpack200 = true);

}  // namespace pellomar::e2e
