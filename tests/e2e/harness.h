// End-to-end helpers: run our real binaries as users and vendors do, and keep
// each test's files in a private folder.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "download/test_servers.h"

namespace pellomar::e2e {

struct ProcessResult {
  int status = -1;     // exit status, or 128 + signal
  std::string output;  // standard output and standard error, interleaved
};

// Runs `args` (args[0] is the program path) in `workDir` (empty: the current
// one) and collects what it prints.
// `program` overrides the path that is started (default: args[0]). With a
// `passwdFile`, the child runs in a private mount namespace in which that file
// stands in for /etc/passwd, so that the home folder the extractor looks up
// is the test's own (needs root; the child exits with 125 otherwise). In that
// namespace the `readOnly` paths are mounted read-only over themselves and the
// `hidden` files are covered by /dev/null (an empty file that is no library,
// as on a machine without them). `env` holds "NAME=value" settings added to
// the child's environment.
ProcessResult runProcess(const std::vector<std::string>& args, const std::string& workDir = "",
                         const std::string& program = "", const std::string& passwdFile = "",
                         const std::vector<std::string>& readOnly = {},
                         const std::vector<std::string>& env = {},
                         const std::vector<std::string>& hidden = {});

std::string binPath(const std::string& name);
std::string extractorPath();
std::string wrapToolPath();

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);

// A fixture with a private folder, removed afterwards.
class E2eTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::string path(const std::string& name) const { return dir_ + "/" + name; }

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

  // Runs a wrapper with the given user arguments from the test folder, with
  // the test's private home folder.
  ProcessResult runWrapper(const std::string& wrapper, const std::vector<std::string>& userArgs = {},
                           const std::vector<std::string>& readOnly = {});

  // The private home folder and the master folder of an application in it.
  std::string home() const { return dir_ + "/home"; }
  std::string master(const std::string& appName) const { return home() + "/.Pellomar/Pellomar-" + appName; }

  std::string dir_;
  // "NAME=value" settings added to the environment of every wrapper run.
  std::vector<std::string> env_;
  // Files covered by an empty one for every wrapper run.
  std::vector<std::string> hidden_;

 private:
  pid_t server_ = -1;
};

// A small JRE folder for wrappers to embed or serve: its bin/java runs the
// real JRE made for the tests, a stand-in bin/unpack200 copies its input (the
// machine's JDK has none), and lib/security/cacerts holds a text.
std::string makeTestJre(const std::string& folder, bool withUnpack200 = true);

// A free TCP port on 127.0.0.1, and whether something listens on one: the
// helpers of the download tests (download/test_servers.h).
using test::accepts;
using test::freePort;

// The value of an environment variable, or "" when unset.
std::string envOr(const char* name);

bool contains(const std::string& s, const std::string& part);
bool startsWith(const std::string& s, const std::string& prefix);
bool endsWith(const std::string& s, const std::string& suffix);
// Whether a name exists at `path` (a link counts, wherever it points).
bool exists(const std::string& path);
// The names in `folder`, sorted; none when it cannot be read.
std::vector<std::string> listNames(const std::string& folder);

// A folder's content: relative path -> file bytes, "<folder>" or "-> link text".
using Tree = std::map<std::string, std::string>;
Tree treeOf(const std::string& root);

// How many times `needle` occurs in `haystack`.
int countOf(const std::string& haystack, const std::string& needle);

}  // namespace pellomar::e2e
