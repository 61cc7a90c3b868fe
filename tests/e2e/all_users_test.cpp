// Installs for all users: root installs into /opt, and a second user of the
// machine runs them. A second user's run that has to install asks for
// administrator rights through pkexec (a stand-in bound over /usr/bin/pkexec)
// and then runs as itself what the elevated run installed; a second user's
// run of an up-to-date install writes nothing under /opt. Every run sees a
// private folder of the test's as /opt, and the second user is a throwaway
// uid whose home the test's own password file places in the test folder.
#include <pwd.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"
#include "tools/wrap/launch_file_writer.h"

namespace pellomar::e2e {
namespace {

namespace fs = std::filesystem;
using test::modeOf;

const std::string kJavaDir = PELLOMAR_JAVA_DIR;
const std::string kApp = "AllUsersApp";
const std::string kJre = "allusersjre";
const std::string kOptMaster = "/opt/Pellomar-" + kApp;
const std::string kPrepareOnly = "PMPREPARE_FOR_LAUNCH_ONLY";
const std::string kNotObtained = "Installing into " + kOptMaster + " needs administrator rights, which were not "
                                 "obtained: ";

// Every entry below `root` (itself included, as "."), links not followed,
// with its owner, group, mode, size and modification time.
std::map<std::string, std::string> listing(const std::string& root) {
  std::map<std::string, std::string> out;
  auto describe = [](const fs::path& p) {
    struct stat st {};
    if (lstat(p.c_str(), &st) != 0) return std::string("unreadable");
    char text[160];
    std::snprintf(text, sizeof text, "%u:%u %04o %lld %lld.%09ld", st.st_uid, st.st_gid, st.st_mode & 07777,
                  static_cast<long long>(st.st_size), static_cast<long long>(st.st_mtim.tv_sec),
                  st.st_mtim.tv_nsec);
    return std::string(text);
  };
  out["."] = describe(root);
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    out[fs::relative(entry.path(), root).string()] = describe(entry.path());
  }
  return out;
}

// The name=value lines of a record the updater stand-in wrote.
std::map<std::string, std::string> readRecord(const std::string& file) {
  std::map<std::string, std::string> values;
  const std::string text = readFile(file);
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(pos, end - pos);
    const std::size_t eq = line.find('=');
    if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    pos = end + 1;
  }
  return values;
}

uid_t ownerOf(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
}

class AllUsersTest : public E2eTest {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (access("/usr/bin/pkexec", F_OK) != 0) {
      GTEST_SKIP() << "no /usr/bin/pkexec to bind the stand-in over (scripts/install-deps.sh installs pkexec)";
    }
    makeKeys();
    // The second user enters the test folder, runs the wrapper and reads the
    // JRE made for the tests.
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    for (uid_ = 61000; getpwuid(uid_) != nullptr || getgrgid(uid_) != nullptr; ++uid_) {
    }
    ASSERT_EQ(mkdir(secondHome().c_str(), 0755), 0);
    ASSERT_EQ(chown(secondHome().c_str(), uid_, uid_), 0);
    writeFile(dir_ + "/passwd", readFile(dir_ + "/passwd") + "pmsecond:x:" + std::to_string(uid_) + ":" +
                                    std::to_string(uid_) + ":second user:" + secondHome() + ":/usr/sbin/nologin\n");
    ASSERT_EQ(mkdir(opt().c_str(), 0755), 0);

    // The stand-in, set-user-ID root as pkexec is; and, for a machine
    // without pkexec, an empty file that nothing can execute.
    fs::copy_file(PELLOMAR_TEST_PKEXEC, path("pkexec"));
    ASSERT_EQ(chown(path("pkexec").c_str(), 0, 0), 0);
    ASSERT_EQ(chmod(path("pkexec").c_str(), 04755), 0);
    writeFile(path("no-pkexec"), "");
    ASSERT_EQ(chmod(path("no-pkexec").c_str(), 0644), 0);

    buildWrapper(wrapper(), {"--app-name", kApp, "--install-type", "perm_all", "--private-key", path("k"),
                             "--param", "jre_name=" + kJre, "--gu", makeGu(), "--gu-version", "12", "--jre",
                             makeJre(), "--jre-version", "17", "--app", makeApp(), "--app-version", "3"});
  }

  std::string opt() const { return dir_ + "/opt"; }
  std::string optMaster() const { return opt() + "/Pellomar-" + kApp; }
  std::string secondHome() const { return dir_ + "/second"; }
  std::string secondFolder() const { return secondHome() + "/.Pellomar/Pellomar-" + kApp; }
  std::string wrapper() const { return dir_ + "/allusers.wrap"; }
  std::string calls() const { return dir_ + "/pkexec-calls"; }

  // What the stand-in records of one call by the second user with the user
  // argument "--from-test".
  std::string expectedCall() const {
    return "caller " + std::to_string(uid_) + "\n/usr/bin/pkexec\n" + fs::canonical(wrapper()).string() +
           "\n--from-test\n" + kPrepareOnly + "\nend\n";
  }

  std::string makeGu() {
    const std::string gu = path("gu");
    makeUpdaterStandIn(gu, kApp);
    return gu;
  }

  // The tests' small JRE, whose java skips the class-data dump that a JRE
  // install asks for.
  std::string makeJre() {
    const std::string jre = makeTestJre(path("jre"));
    writeFile(jre + "/bin/java",
              "#!/bin/sh\n[ \"$1\" = -Xshare:dump ] && exit 0\nexec " + kJavaDir + "/jre/bin/java \"$@\"\n");
    chmod((jre + "/bin/java").c_str(), 0755);
    return jre;
  }

  std::string makeApp() {
    const std::string app = path("app");
    fs::create_directories(app);
    writeFile(app + "/app.jar", readFile(kJavaDir + "/app.jar"));
    writeFile(app + "/version.txt", "3\n");
    return app;
  }

  struct Run {
    bool asSecondUser = true;
    std::vector<std::string> userArgs = {"--from-test"};
    std::string answer = "granted";  // what the stand-in answers
    bool pkexecMissing = false;      // nothing executable at /usr/bin/pkexec
    bool optReadOnly = false;        // /opt cannot be written, even by root
  };

  ProcessResult run(const Run& r) {
    std::vector<std::string> args = {wrapper()};
    args.insert(args.end(), r.userArgs.begin(), r.userArgs.end());
    RunOptions options = wrapperOptions();
    options.binds = {{opt(), "/opt"}, {path(r.pkexecMissing ? "no-pkexec" : "pkexec"), "/usr/bin/pkexec"}};
    if (r.optReadOnly) options.readOnly = {"/opt"};
    if (r.asSecondUser) options.user = std::make_pair(uid_, static_cast<gid_t>(uid_));
    options.env.push_back("PELLOMAR_TEST_PKEXEC_ANSWER=" + r.answer);
    options.env.push_back("PELLOMAR_TEST_PKEXEC_RECORD=" + calls());
    return runProgram(args, options);
  }

  // Empties /opt, the second user's home and the stand-in's record.
  void reset() {
    for (const std::string& folder : {opt(), secondHome()}) {
      for (const auto& n : listNames(folder)) fs::remove_all(folder + "/" + n);
    }
    fs::remove(calls());
  }

  // The install for all users is root's: every entry under /opt belongs to
  // root, and nothing is writable by group or others.
  void expectRootsInstall() {
    std::size_t entries = 0;
    for (const auto& entry : fs::recursive_directory_iterator(opt())) {
      struct stat st {};
      ASSERT_EQ(lstat(entry.path().c_str(), &st), 0);
      const std::string name = entry.path().filename().string();
      const mode_t mode = st.st_mode & 07777;
      ++entries;
      EXPECT_EQ(st.st_uid, 0u) << entry.path();
      EXPECT_EQ(st.st_gid, 0u) << entry.path();
      EXPECT_EQ(mode & 0022, 0u) << entry.path() << " is writable by group or others";
      if (S_ISDIR(st.st_mode)) {
        EXPECT_EQ(mode, 0755u) << entry.path();
      } else if (startsWith(name, "Wrapper-") || startsWith(name, "PMLaunchProperties-") ||
                 name == ".pellomar-install.lock") {
        EXPECT_EQ(mode, 0600u) << entry.path();
      } else {
        EXPECT_TRUE(mode == 0755 || mode == 0644) << entry.path() << std::oct << " has mode " << mode;
      }
    }
    EXPECT_GT(entries, 10u);
  }

  // The second user's run launched the installed version as the second user:
  // the updater and the application recorded their run in the user's own
  // folder, beside the launch-properties file, as that user.
  void expectLaunchedAsSecondUser(const ProcessResult& r) {
    EXPECT_TRUE(contains(r.output, "Hello from DemoApp 3")) << r.output;
    const std::string own = secondFolder() + "/PMLaunchProperties";
    const std::string received = own + "/updater-received.txt";
    EXPECT_EQ(ownerOf(received), uid_);
    EXPECT_EQ(ownerOf(own + "/demo-ran.txt"), uid_);
    auto got = readRecord(received);
    EXPECT_EQ(got["pmstat_app_dir"], kOptMaster + "/Pellomar-Pellomar-12-complete");
    EXPECT_TRUE(contains(got["args"], "|--from-test"));

    // The log and the launch-properties file are the user's own and private.
    std::size_t logs = 0, properties = 0;
    for (const auto& n : listNames(secondFolder() + "/logs")) {
      const std::string file = secondFolder() + "/logs/" + n;
      EXPECT_TRUE(startsWith(n, "Wrapper-")) << n;
      EXPECT_EQ(ownerOf(file), uid_) << file;
      EXPECT_EQ(modeOf(file), 0600u) << file;
      ++logs;
    }
    for (const auto& n : listNames(own)) {
      if (!startsWith(n, "PMLaunchProperties-")) continue;
      EXPECT_EQ(ownerOf(own + "/" + n), uid_) << n;
      EXPECT_EQ(modeOf(own + "/" + n), 0600u) << n;
      ++properties;
    }
    EXPECT_EQ(logs, 1u);
    EXPECT_EQ(properties, 1u);
    EXPECT_FALSE(exists(secondFolder() + "/PMAppsSharedConfig"));
  }

  uid_t uid_ = 0;
};

TEST_F(AllUsersTest, ASecondUsersRunThatMustInstallAsksForAdministratorRights) {
  struct Case {
    const char* name;
    Run run;
    std::string reason;  // empty: the elevated run installs
    bool asked;          // the stand-in was called
  };
  Run refused, noAgent, missing, failing;
  refused.answer = "refused";
  noAgent.answer = "no-agent";
  missing.pkexecMissing = true;
  // The elevated run is root's but cannot write /opt either; being root and
  // prepare-only, it never asks again.
  failing.optReadOnly = true;
  const std::vector<Case> cases = {
      {"granted", Run(), "", true},
      {"refused or dismissed", refused, "the request was refused or dismissed (pkexec status 126)", true},
      {"no authentication agent", noAgent, "no authentication agent answered", true},
      {"no pkexec", missing, "/usr/bin/pkexec is not there or not executable", false},
      {"the elevated setup fails", failing, "the elevated setup ended with status 1", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    const ProcessResult r = run(c.run);
    EXPECT_TRUE(contains(r.output, "[Extractor] Unable to create GU Temp folder - assuming elevation required\n"));
    EXPECT_EQ(readFile(calls()), c.asked ? expectedCall() : "");
    if (c.reason.empty()) {
      EXPECT_EQ(r.status, 0) << r.output;
      EXPECT_TRUE(contains(r.output, "Installing into " + kOptMaster + " needs administrator rights; asking for "
                                     "them through /usr/bin/pkexec\n"));
      EXPECT_TRUE(contains(r.output, "[Extractor] The elevated setup of " + kOptMaster + " is done"));
      const std::vector<std::string> installed = listNames(optMaster());
      for (const char* folder :
           {"Pellomar-AllUsersApp-3-complete", "Pellomar-Pellomar-12-complete", "Pellomar-allusersjre-17-complete"}) {
        EXPECT_NE(std::find(installed.begin(), installed.end(), folder), installed.end()) << folder;
      }
      for (const auto& n : installed) EXPECT_FALSE(startsWith(n, "PellomarTemp-")) << n;
      expectRootsInstall();
      expectLaunchedAsSecondUser(r);
    } else {
      EXPECT_EQ(r.status, 1) << r.output;
      EXPECT_TRUE(contains(r.output, kNotObtained + c.reason));
      EXPECT_FALSE(contains(r.output, "Hello from DemoApp"));
      // Nothing at all under /opt: no version folder, no temporary folder.
      EXPECT_EQ(listNames(opt()), std::vector<std::string>());
    }
  }
}

// Root's own run and a prepare-only run (which is what an elevated run is)
// never ask: there is nothing more to ask for, and no run asks twice.
TEST_F(AllUsersTest, RootAndPrepareOnlyRunsNeverAsk) {
  struct Case {
    const char* name;
    Run run;
    std::string reason;
  };
  Run root, prepareOnly;
  root.asSecondUser = false;
  root.optReadOnly = true;
  prepareOnly.userArgs = {kPrepareOnly};
  const std::vector<Case> cases = {
      {"root", root, "this run has them already, and the folder still cannot be written"},
      {"a prepare-only run", prepareOnly, "this run is a prepare-only run, which never asks for them again"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    const ProcessResult r = run(c.run);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(contains(r.output, kNotObtained + c.reason));
    EXPECT_FALSE(exists(calls()));
    EXPECT_EQ(listNames(opt()), std::vector<std::string>());
  }
}

TEST_F(AllUsersTest, ASecondUsersRunOfAnUpToDateInstallWritesNothingUnderOpt) {
  Run root;
  root.asSecondUser = false;
  const ProcessResult installed = run(root);
  ASSERT_EQ(installed.status, 0) << installed.output;
  ASSERT_TRUE(contains(installed.output, "Hello from DemoApp 3"));
  expectRootsInstall();
  // Root's own run leaves its records in the install, as before.
  EXPECT_TRUE(exists(optMaster() + "/Pellomar-Pellomar-12-complete/updater-received.txt"));
  const std::map<std::string, std::string> before = listing(opt());

  const ProcessResult second = run(Run());
  EXPECT_EQ(second.status, 0) << second.output;
  EXPECT_TRUE(contains(second.output, "[Extractor] Running without extraction now\n"));
  EXPECT_TRUE(contains(second.output, "[Extractor] This user cannot write the master folder " + kOptMaster +
                                          "; this run's log and launch properties go to " + secondFolder() + "\n"));
  EXPECT_FALSE(exists(calls())) << "nothing to install: no administrator rights asked for";
  expectLaunchedAsSecondUser(second);
  EXPECT_EQ(listing(opt()), before) << "the second user's run changed something under /opt";
}

}  // namespace
}  // namespace pellomar::e2e
