// Installs for all users: root installs into /opt, and a second user of the
// machine runs them. A second user's run that has to install asks for
// administrator rights through pkexec (a stand-in bound over /usr/bin/pkexec)
// and then runs as itself what the elevated run installed; a second user's
// run of an up-to-date install writes nothing under /opt. It asks only for a
// wrapper file that no other user could replace while the dialog is up, and
// a run that gets no rights starts what is installed already. Every run sees
// a private folder of the test's as /opt and another as /srv, where the
// wrapper lies; the second user is a throwaway uid whose home the test's own
// password file places in the test folder, and a third throwaway uid plays
// another user of the machine.
#include <fcntl.h>
#include <pwd.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <functional>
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
const std::string kNothingUsable = "[Extractor] *************************** Nothing usable is installed in " +
                                   kOptMaster + ": an administrator must run this installer to install it\n";
const std::string kStartsInstalled = "[Extractor] An administrator must run this installer to update " + kOptMaster +
                                     "; starting the version installed there\n";
// Where the runs see the test's folder of wrappers.
const std::string kPlace = "/srv";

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

// Whether `path` is a 32-bit ELF program (class byte 1 after the magic).
bool is32BitElf(const std::string& path) {
  const std::string head = readFile(path).substr(0, 5);
  return head.size() == 5 && head.compare(0, 4, "\x7f" "ELF") == 0 && head[4] == 1;
}

// What another user of the machine (`uid`, in a child process) does to the
// file at `file` when they can: puts `program` in its place by renaming a
// file of theirs over it, by moving a folder on its path aside (up to and
// including `top`) and making the path again with their program at its end,
// or by writing over it. True when one of these worked.
bool replaceAsUser(uid_t uid, const std::string& file, const std::string& top, const std::string& program) {
  const std::string folder = fs::path(file).parent_path().string();
  const std::string theirs = folder + "/.theirs";
  std::vector<std::string> folders;  // the file's folder first, `top` last
  for (fs::path f = folder; f.string().size() >= top.size(); f = f.parent_path()) folders.push_back(f.string());
  std::vector<std::string> movedAside;
  for (const std::string& f : folders) movedAside.push_back(f + ".moved");

  // Only system calls after the fork: the test may run threads.
  const pid_t child = fork();
  if (child == 0) {
    if (setgroups(0, nullptr) != 0 || setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0) _exit(2);
    auto plant = [&program](const char* at) {
      const int fd = open(at, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0755);
      if (fd < 0) return false;
      const bool written = write(fd, program.data(), program.size()) == static_cast<ssize_t>(program.size());
      return close(fd) == 0 && written;
    };
    if (plant(theirs.c_str()) && rename(theirs.c_str(), file.c_str()) == 0) _exit(0);
    for (std::size_t i = 0; i < folders.size(); ++i) {
      if (rename(folders[i].c_str(), movedAside[i].c_str()) != 0) continue;
      for (std::size_t j = i + 1; j-- > 0;) mkdir(folders[j].c_str(), 0755);
      if (plant(file.c_str())) _exit(0);
    }
    const int fd = open(file.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd >= 0 && write(fd, program.data(), program.size()) == static_cast<ssize_t>(program.size())) _exit(0);
    _exit(1);
  }
  int status = 0;
  return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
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
    struct stat srv {};
    if (lstat(kPlace.c_str(), &srv) != 0 || !S_ISDIR(srv.st_mode)) {
      GTEST_SKIP() << "no folder " << kPlace << " to bind the test's wrappers over";
    }
    uid_ = freeId(61000);
    otherUid_ = freeId(uid_ + 1);
    ASSERT_EQ(mkdir(secondHome().c_str(), 0755), 0);
    ASSERT_EQ(chown(secondHome().c_str(), uid_, uid_), 0);
    writeFile(dir_ + "/passwd", readFile(dir_ + "/passwd") + "pmsecond:x:" + std::to_string(uid_) + ":" +
                                    std::to_string(uid_) + ":second user:" + secondHome() + ":/usr/sbin/nologin\n");
    ASSERT_EQ(mkdir(opt().c_str(), 0755), 0);
    ASSERT_EQ(mkdir(place().c_str(), 0755), 0);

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
  // The folder the runs see as /srv (root's, 0755), and the wrapper in it.
  std::string place() const { return dir_ + "/place"; }
  std::string wrapper() const { return place() + "/allusers.wrap"; }
  std::string calls() const { return dir_ + "/pkexec-calls"; }
  std::string release() const { return dir_ + "/pkexec-release"; }

  // What the stand-in records of one call by the second user with the user
  // argument "--from-test", for the wrapper at `wrapperPath` below /srv.
  std::string expectedCall(const std::string& wrapperPath = "allusers.wrap") const {
    return "caller " + std::to_string(uid_) + "\n/usr/bin/pkexec\n" + kPlace + "/" + wrapperPath +
           "\n--from-test\n" + kPrepareOnly + "\nend\n";
  }

  // Installs, as root, an older version (updater 11, application 2) of the
  // same install for all users.
  void installOlderVersion() {
    const std::string older = path("older.wrap");
    fs::create_directories(path("app2"));
    writeFile(path("app2/app.jar"), readFile(kJavaDir + "/app.jar"));
    writeFile(path("app2/version.txt"), "2\n");
    buildWrapper(older, {"--app-name", kApp, "--install-type", "perm_all", "--private-key", path("k"), "--param",
                         "jre_name=" + kJre, "--gu", path("gu"), "--gu-version", "11", "--jre", path("jre"),
                         "--jre-version", "17", "--app", path("app2"), "--app-version", "2"});
    RunOptions options = wrapperOptions();
    options.binds = {{opt(), "/opt"}};
    const ProcessResult r = runProgram({older}, options);
    ASSERT_EQ(r.status, 0) << r.output;
    ASSERT_TRUE(contains(r.output, "Hello from DemoApp 2")) << r.output;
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
    std::string wrapper = "allusers.wrap";  // the wrapper run, below /srv
  };

  // The command and options of run `r`: the wrapper by its path below /srv
  // (started through PELLOMAR_E2E_LAUNCHER when it is a 32-bit program, as
  // the harness starts one).
  std::vector<std::string> commandOf(const Run& r) const {
    const std::string inside = kPlace + "/" + r.wrapper;
    std::vector<std::string> args = {inside};
    const std::string launcher = envOr("PELLOMAR_E2E_LAUNCHER");
    if (!launcher.empty() && is32BitElf(place() + "/" + r.wrapper)) args = {launcher, "-0", inside, inside};
    args.insert(args.end(), r.userArgs.begin(), r.userArgs.end());
    return args;
  }

  RunOptions optionsOf(const Run& r) const {
    RunOptions options = wrapperOptions();
    options.binds = {{opt(), "/opt"},
                     {path(r.pkexecMissing ? "no-pkexec" : "pkexec"), "/usr/bin/pkexec"},
                     {place(), kPlace}};
    if (r.optReadOnly) options.readOnly = {"/opt"};
    if (r.asSecondUser) options.user = std::make_pair(uid_, static_cast<gid_t>(uid_));
    options.env.push_back("PELLOMAR_TEST_PKEXEC_ANSWER=" + r.answer);
    options.env.push_back("PELLOMAR_TEST_PKEXEC_RECORD=" + calls());
    options.env.push_back("PELLOMAR_TEST_PKEXEC_RELEASE=" + release());
    return options;
  }

  ProcessResult run(const Run& r) { return runProgram(commandOf(r), optionsOf(r)); }

  // Runs `r` with the stand-in answering "wait": while its dialog is up,
  // `whileUp` runs; then the dialog is answered (granted). A run that asks
  // nothing runs to its end as run() does.
  ProcessResult runWithDialogUp(Run r, const std::function<void()>& whileUp) {
    using Clock = std::chrono::steady_clock;
    r.answer = "wait";
    RunOptions options = optionsOf(r);
    options.deadline = std::chrono::minutes(3);  // a process group of its own, killed whole on a hang
    test::ChildProcess child;
    ProcessResult result;
    if (Outcome started = startProgram(child, commandOf(r), options); !started) {
      result.startError = started.detail();
      return result;
    }
    for (;;) {
      const Clock::time_point asked = Clock::now();
      const std::optional<std::string> line = child.readLine(std::chrono::seconds(90));
      if (!line) {
        if (Clock::now() - asked >= std::chrono::seconds(90)) {
          ADD_FAILURE() << "the run hangs:\n" << result.output;
          child.signal(SIGKILL);
        }
        break;
      }
      result.output += *line + "\n";
      if (startsWith(*line, "pkexec stand-in: waiting for ")) {
        whileUp();
        writeFile(release(), "");
      }
    }
    result.status = child.wait();
    return result;
  }

  // Makes the folder `relative` below /srv with `owner` and `mode`.
  void placeFolder(const std::string& relative, uid_t owner, mode_t mode) {
    const std::string folder = place() + "/" + relative;
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0) << folder;
    ASSERT_EQ(chown(folder.c_str(), owner, owner), 0);
    ASSERT_EQ(chmod(folder.c_str(), mode), 0);
  }
  // Puts a copy of the wrapper at `relative` below /srv with `owner` and `mode`.
  void placeWrapper(const std::string& relative, uid_t owner, mode_t mode) {
    const std::string file = place() + "/" + relative;
    ASSERT_TRUE(fs::copy_file(wrapper(), file)) << file;
    ASSERT_EQ(chown(file.c_str(), owner, owner), 0);
    ASSERT_EQ(chmod(file.c_str(), mode), 0);
  }

  // What another user puts in the wrapper's place: it leaves a mark when it
  // runs as root.
  std::string theirProgram() const { return "#!/bin/sh\ntouch " + theirMark() + "\n"; }
  std::string theirMark() const { return dir_ + "/their-program-ran-as-root"; }

  // Empties /opt, the second user's home and the stand-in's record.
  void reset() {
    for (const std::string& folder : {opt(), secondHome()}) {
      for (const auto& n : listNames(folder)) fs::remove_all(folder + "/" + n);
    }
    fs::remove(calls());
    fs::remove(release());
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
  void expectLaunchedAsSecondUser(const ProcessResult& r, int appVersion = 3, int guVersion = 12) {
    EXPECT_TRUE(contains(r.output, "Hello from DemoApp " + std::to_string(appVersion))) << r.output;
    const std::string own = secondFolder() + "/PMLaunchProperties";
    const std::string received = own + "/updater-received.txt";
    EXPECT_EQ(ownerOf(received), uid_);
    EXPECT_EQ(ownerOf(own + "/demo-ran.txt"), uid_);
    auto got = readRecord(received);
    EXPECT_EQ(got["pmstat_app_dir"], kOptMaster + "/Pellomar-Pellomar-" + std::to_string(guVersion) + "-complete");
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
  uid_t otherUid_ = 0;  // another user of the machine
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
      EXPECT_TRUE(contains(r.output, kNothingUsable)) << r.output;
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

// A run that gets no administrator rights for an update is no dead end: the
// version installed already starts, as the user, with a record saying that an
// administrator must run this installer to update.
TEST_F(AllUsersTest, ARunThatGetsNoRightsStartsTheInstalledVersion) {
  struct Case {
    const char* name;
    Run run;
    std::string reason;
    bool asked;
  };
  Run refused, noAgent, missing, failing;
  refused.answer = "refused";
  noAgent.answer = "no-agent";
  missing.pkexecMissing = true;
  failing.optReadOnly = true;
  const std::vector<Case> cases = {
      {"refused or dismissed", refused, "the request was refused or dismissed (pkexec status 126)", true},
      {"no authentication agent", noAgent, "no authentication agent answered", true},
      {"no pkexec", missing, "/usr/bin/pkexec is not there or not executable", false},
      {"the elevated setup fails", failing, "the elevated setup ended with status 1", true},
  };
  installOlderVersion();
  const std::map<std::string, std::string> before = listing(opt());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& n : listNames(secondHome())) fs::remove_all(secondHome() + "/" + n);
    fs::remove(calls());
    const ProcessResult r = run(c.run);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(readFile(calls()), c.asked ? expectedCall() : "");
    EXPECT_TRUE(contains(r.output, kNotObtained + c.reason)) << r.output;
    EXPECT_TRUE(contains(r.output, kStartsInstalled)) << r.output;
    expectLaunchedAsSecondUser(r, 2, 11);
    EXPECT_EQ(listing(opt()), before) << "the run changed something under /opt";
  }
}

// pkexec runs the wrapper by its path once the dialog is answered: wherever
// another user could change what that path names (a folder anyone can
// write, sticky or not, a file anyone or its group can write, a folder
// higher up open to all, a file or folder of another user), nothing is asked
// and nothing runs as root, even when that user puts a program of theirs in
// the wrapper's place meanwhile. The run starts what is installed, or ends
// with status 1 when nothing is.
TEST_F(AllUsersTest, AWrapperThatAnotherUserCouldReplaceIsNeverRunAsRoot) {
  struct Case {
    const char* name;
    std::string wrapper;  // below /srv
    std::string failing;  // below /srv: what the record names
    std::string reason;
  };
  const std::string writable = "it is writable by group or others";
  const std::string theirs = "it belongs to user " + std::to_string(otherUid_);
  placeFolder("shared", 0, 0777);
  placeWrapper("shared/allusers.wrap", 0, 0755);
  placeFolder("tmp", 0, 01777);
  placeWrapper("tmp/allusers.wrap", uid_, 0755);
  placeWrapper("open.wrap", uid_, 0777);
  placeWrapper("group.wrap", 0, 0775);
  placeFolder("open", 0, 0777);
  placeFolder("open/own", uid_, 0755);
  placeWrapper("open/own/allusers.wrap", uid_, 0755);
  placeWrapper("theirs.wrap", otherUid_, 0755);
  placeFolder("theirs", otherUid_, 0755);
  placeWrapper("theirs/allusers.wrap", uid_, 0755);
  const std::vector<Case> cases = {
      {"a folder anyone can write", "shared/allusers.wrap", "shared", writable},
      {"a sticky folder anyone can write, like /tmp", "tmp/allusers.wrap", "tmp", writable},
      {"a file anyone can write", "open.wrap", "open.wrap", writable},
      {"a file its group can write", "group.wrap", "group.wrap", writable},
      {"a folder higher up that anyone can write", "open/own/allusers.wrap", "open", writable},
      {"a file of another user", "theirs.wrap", "theirs.wrap", theirs},
      {"a folder of another user", "theirs/allusers.wrap", "theirs", theirs},
  };
  for (const bool olderInstalled : {false, true}) {
    SCOPED_TRACE(olderInstalled ? "an older version installed" : "nothing installed");
    if (olderInstalled) installOlderVersion();
    const std::map<std::string, std::string> before = listing(opt());
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      for (const auto& n : listNames(secondHome())) fs::remove_all(secondHome() + "/" + n);
      fs::remove(calls());
      fs::remove(theirMark());
      Run r;
      r.wrapper = c.wrapper;
      const ProcessResult result = runWithDialogUp(r, [&] {
        static_cast<void>(replaceAsUser(otherUid_, place() + "/" + c.wrapper, place(), theirProgram()));
      });
      EXPECT_EQ(readFile(calls()), "") << "administrator rights were asked for";
      EXPECT_FALSE(exists(theirMark())) << "another user's program ran as root";
      EXPECT_TRUE(contains(result.output, "[Extractor] Not asking for administrator rights to run " + kPlace + "/" +
                                              c.wrapper + ": " + kPlace + "/" + c.failing + ": " + c.reason +
                                              ". Only a file that no one but this user and root can change is run "
                                              "as root: move the installer into a folder of your own (your home "
                                              "folder, for example) and start it again\n"))
          << result.output;
      EXPECT_TRUE(contains(result.output, kNotObtained + "the wrapper's file " + kPlace + "/" + c.wrapper +
                                              " is not safe to run as root\n"));
      if (olderInstalled) {
        EXPECT_EQ(result.status, 0) << result.output;
        EXPECT_TRUE(contains(result.output, kStartsInstalled)) << result.output;
        expectLaunchedAsSecondUser(result, 2, 11);
      } else {
        EXPECT_EQ(result.status, 1) << result.output;
        EXPECT_TRUE(contains(result.output, kNothingUsable)) << result.output;
      }
      EXPECT_EQ(listing(opt()), before) << "the run changed something under /opt";
    }
  }
}

// Where only the user and root can change the wrapper's path (a folder of the
// user's own or of root's), the run asks, and another user who tries to put
// a program of theirs in its place while the dialog is up cannot: root runs
// the very file the user started, and installs.
TEST_F(AllUsersTest, NoOtherUserCanReplaceTheWrapperWhileTheDialogIsUp) {
  placeFolder("own", uid_, 0755);
  placeWrapper("own/allusers.wrap", uid_, 0755);
  for (const std::string relative : {"own/allusers.wrap", "allusers.wrap"}) {
    SCOPED_TRACE(relative);
    reset();
    const std::string file = place() + "/" + relative;
    const std::string bytes = readFile(file);
    bool replaced = true;
    bool dialogWasUp = false;
    Run r;
    r.wrapper = relative;
    const ProcessResult result = runWithDialogUp(r, [&] {
      dialogWasUp = true;
      replaced = replaceAsUser(otherUid_, file, place(), theirProgram());
    });
    EXPECT_TRUE(dialogWasUp) << result.output;
    EXPECT_FALSE(replaced) << "another user replaced the wrapper while the dialog was up";
    EXPECT_EQ(readFile(file), bytes);
    EXPECT_FALSE(exists(theirMark())) << "another user's program ran as root";
    EXPECT_EQ(readFile(calls()), expectedCall(relative));
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_TRUE(contains(result.output, "[Extractor] The elevated setup of " + kOptMaster + " is done"));
    expectRootsInstall();
    expectLaunchedAsSecondUser(result);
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
