// Installs that meet trouble: the extractor killed at any point of its run, a
// disk that fills up, runs started together, folders that cannot be written
// or read, and update servers that are dead or slow. Real wrappers, run as
// users run them; after each mishap no half install may stand as a version
// folder, and the next run must install correctly.
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "splash/testing/xvfb.h"
#include "testing/log_records.h"
#include "tests/e2e/harness.h"
#include "tools/wrap/launch_file_writer.h"

namespace pellomar::e2e {
namespace {

namespace fs = std::filesystem;

const std::string kJavaDir = PELLOMAR_JAVA_DIR;
const std::string kApp = "FaultApp";
const std::string kJre = "faultjre";
const std::string kPrepareOnly = "PMPREPARE_FOR_LAUNCH_ONLY";


bool isVersionFolder(const std::string& name) { return startsWith(name, "Pellomar-") && endsWith(name, "-complete"); }
bool isTempFolder(const std::string& name) { return startsWith(name, "PellomarTemp-"); }


// Files that running the application adds to its version folders. The
// application's java is made after the install (by a launch or at the end of
// a prepare-only run) under a name of the run's own first, which a run killed
// during the copy leaves behind; no run ever takes it for the program.
bool isRunArtefact(const std::string& rel) {
  return startsWith(rel, "PMLaunchProperties-") || rel == "updater-received.txt" || rel == "demo-ran.txt" ||
         rel == "bin/" + kApp || startsWith(rel, "bin/" + kApp + ".partial-") ||
         rel == "Pellomar-" + kJre + "-version.txt";
}

// "" when `got` holds what `want` holds (run artefacts aside, on either side:
// a reference made by a prepare-only run holds the application's java, which a
// run killed before its launch never makes); otherwise what differs, briefly.
std::string diffTrees(const Tree& want, const Tree& got) {
  std::string diff;
  for (const auto& [rel, bytes] : want) {
    auto it = got.find(rel);
    if (it == got.end()) {
      if (!isRunArtefact(rel)) diff += " missing:" + rel;
    } else if (it->second != bytes) {
      diff += " differs:" + rel + "(" + std::to_string(it->second.size()) + " of " + std::to_string(bytes.size()) +
              " bytes)";
    }
  }
  for (const auto& [rel, bytes] : got) {
    if (want.count(rel) == 0 && !isRunArtefact(rel)) diff += " extra:" + rel;
  }
  return diff;
}

// Bytes that LZMA cannot shrink, so that each component takes real room and
// real time to write.
std::string noise(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen() & 0xff);
  return s;
}

class FaultTest : public E2eTest {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    if (IsSkipped()) return;
    makeKeys();
  }

  void TearDown() override {
    stopServer();
    for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it) umount2(it->c_str(), MNT_DETACH);
    E2eTest::TearDown();
  }

  std::string master() const { return E2eTest::master(kApp); }

  std::string makeGu(std::size_t payload) {
    const std::string gu = path("gu");
    makeUpdaterStandIn(gu, kApp);
    writeFile(gu + "/cacerts", "our own store\n");
    if (payload > 0) writeFile(gu + "/gu-data.bin", noise(payload, 1));
    return gu;
  }

  // The small JRE of the tests, whose java skips the class-data dump that
  // every JRE install asks for: it takes most of a second and is not what
  // these tests look at.
  // `javaPadding` bytes of comment after the script's last command make the
  // copy of java that a launch makes take a while.
  std::string makeJre(std::size_t payload, std::size_t javaPadding = 0) {
    const std::string jre = makeTestJre(path("jre"));
    std::string padding;
    while (padding.size() < javaPadding) padding += "# " + std::string(76, '-') + "\n";
    writeFile(jre + "/bin/java", "#!/bin/sh\n[ \"$1\" = -Xshare:dump ] && exit 0\nexec " + kJavaDir +
                                     "/jre/bin/java \"$@\"\n" + padding);
    chmod((jre + "/bin/java").c_str(), 0755);
    if (payload > 0) writeFile(jre + "/lib/jre-data.bin", noise(payload, 2));
    return jre;
  }

  std::string makeApp(std::size_t payload) {
    const std::string app = path("app");
    fs::create_directories(app);
    writeFile(app + "/app.jar", readFile(kJavaDir + "/app.jar"));
    writeFile(app + "/version.txt", "3\n");
    if (payload > 0) writeFile(app + "/app-data.bin", noise(payload, 3));
    return app;
  }

  // An offline wrapper with the updater (12), the application (3) and a
  // JRE (17), each carrying `payload` bytes besides its own files.
  std::string offlineWrapper(std::size_t guPayload = 0, std::size_t jrePayload = 0, std::size_t appPayload = 0,
                             const std::vector<std::string>& extra = {}, std::size_t javaPadding = 0) {
    const std::string wrapper = path("fault.wrap");
    std::vector<std::string> options = {"--app-name", kApp, "--private-key", path("k"), "--param",
                                        "jre_name=" + kJre, "--gu", makeGu(guPayload), "--gu-version", "12",
                                        "--jre", makeJre(jrePayload, javaPadding), "--jre-version", "17",
                                        "--app", makeApp(appPayload), "--app-version", "3"};
    options.insert(options.end(), extra.begin(), extra.end());
    buildWrapper(wrapper, options);
    return wrapper;
  }

  // Runs a wrapper as runWrapper does, with the `binds` (source, target)
  // mounted in its private namespace, and kills the run's whole process
  // group (the extractor and the helpers it started) at `point`.
  ProcessResult run(const std::string& wrapper, const std::vector<std::string>& userArgs, const KillAt& point = {},
                    const std::vector<std::pair<std::string, std::string>>& binds = {}) {
    std::vector<std::string> args = {wrapper};
    args.insert(args.end(), userArgs.begin(), userArgs.end());
    RunOptions options = wrapperOptions();
    options.binds = binds;
    options.killAt = point;
    return runProgram(args, options);
  }

  void wipeHome() {
    for (const auto& n : listNames(home())) fs::remove_all(home() + "/" + n);
  }

  // The version folders of `masterFolder` with their content.
  std::map<std::string, Tree> versionTrees(const std::string& masterFolder) {
    std::map<std::string, Tree> trees;
    for (const auto& n : listNames(masterFolder)) {
      if (isVersionFolder(n)) trees[n] = treeOf(masterFolder + "/" + n);
    }
    return trees;
  }

  // A version folder is either absent or complete: every one present must be
  // one of `reference`'s, with the same content.
  void expectNoHalfInstall(const std::string& masterFolder, const std::map<std::string, Tree>& reference,
                           const std::string& context) {
    for (const auto& n : listNames(masterFolder)) {
      if (!isVersionFolder(n)) continue;
      auto want = reference.find(n);
      if (want == reference.end()) {
        ADD_FAILURE() << context << ": unexpected version folder " << n;
        continue;
      }
      const std::string diff = diffTrees(want->second, treeOf(masterFolder + "/" + n));
      EXPECT_EQ(diff, "") << context << ": the version folder " << n << " is not complete";
    }
  }

  // Exactly the reference's version folders, each complete, and no
  // temporary folder. When not, the end of the output of `after`, the run
  // that should have installed them, follows the failures.
  void expectInstalled(const std::string& masterFolder, const std::map<std::string, Tree>& reference,
                       const std::string& context, const ProcessResult* after = nullptr) {
    const ::testing::TestResult* result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
    const int partsBefore = result->total_part_count();
    std::vector<std::string> versions;
    for (const auto& n : listNames(masterFolder)) {
      if (isVersionFolder(n)) versions.push_back(n);
      EXPECT_FALSE(isTempFolder(n)) << context << ": left behind: " << n;
    }
    std::vector<std::string> wanted;
    for (const auto& entry : reference) wanted.push_back(entry.first);
    EXPECT_EQ(versions, wanted) << context;
    expectNoHalfInstall(masterFolder, reference, context);
    if (after != nullptr && result->total_part_count() != partsBefore) {
      const std::string& out = after->output;
      ADD_FAILURE() << context << ": that run ended with " << after->status << ", its output ending with\n"
                    << out.substr(out.size() > 6000 ? out.size() - 6000 : 0);
    }
  }

  // Serves `folder` on 127.0.0.1 through `script` (python3), which gets the
  // folder and the port as arguments; returns the base URL.
  std::string serve(const std::string& folder, const std::string& script) {
    writeFile(path("server.py"), script);
    return startServer({path("server.py"), folder});
  }

  // Mounts a tmpfs of `kilobytes` at `folder` (made if missing); TearDown
  // unmounts it.
  void mountTmpfs(const std::string& folder, int kilobytes) {
    fs::create_directories(folder);
    const std::string options = "size=" + std::to_string(kilobytes) + "k,mode=0755";
    ASSERT_EQ(mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()), 0) << std::strerror(errno);
    mounts_.push_back(folder);
  }
  void resizeTmpfs(const std::string& folder, int kilobytes) {
    const std::string options = "size=" + std::to_string(kilobytes) + "k";
    ASSERT_EQ(mount("tmpfs", folder.c_str(), "tmpfs", MS_REMOUNT, options.c_str()), 0) << std::strerror(errno);
  }
  void unmount(const std::string& folder) {
    ASSERT_EQ(umount2(folder.c_str(), MNT_DETACH), 0) << std::strerror(errno);
    mounts_.erase(std::remove(mounts_.begin(), mounts_.end(), folder), mounts_.end());
  }

  std::vector<std::string> mounts_;
};

// What a run that was stopped early and the run after it must show.
void expectRecovered(const ProcessResult& next, const std::string& context) {
  EXPECT_EQ(next.status, 0) << context << "\n"
                             << next.output.substr(next.output.size() > 4000 ? next.output.size() - 4000 : 0);
  EXPECT_TRUE(contains(next.output, "Hello from DemoApp 3")) << context;
}

TEST_F(FaultTest, KilledFirstInstallLeavesNoHalfVersionAndTheNextRunInstalls) {
  const std::string wrapper = offlineWrapper(300000, 200000, 300000);
  // A whole run, once: its records are where the kills land.
  ProcessResult full = run(wrapper, {kPrepareOnly});
  ASSERT_EQ(full.status, 0) << full.output;
  const int records = static_cast<int>(test::countRecords(full.output));
  ASSERT_GT(records, 100) << full.output;
  const std::map<std::string, Tree> reference = versionTrees(master());
  ASSERT_EQ(reference.size(), 3u);

  std::vector<KillAt> points;
  constexpr int kSpread = 24;
  for (int i = 0; i < kSpread; ++i) points.push_back({1 + i * (records - 2) / (kSpread - 1), ""});
  // And the steps around each rename into place.
  for (const char* text : {"[Extractor] Ensuring LZMA is executable.", "[ExtractArchive] Archive signature verified.",
                           "[Extractor] Renaming GU folder to", "[Extractor] Recreating GU location",
                           "[Extractor] Extracted JRE ", "[Extractor] Renamed JRE folder to",
                           "[Extractor] Removing old cacerts file", "[Extractor] Extracting App...",
                           "Finished un-archiving", "[Extractor] Renaming App folder to"}) {
    points.push_back({0, text});
  }
  int killed = 0;
  for (const auto& point : points) {
    const std::string context = "killed at " + point.describe();
    SCOPED_TRACE(context);
    wipeHome();
    ProcessResult first = run(wrapper, {kPrepareOnly}, point);
    killed += first.killed ? 1 : 0;
    EXPECT_TRUE(first.status == 0 || (first.killed && first.status == 128 + SIGKILL)) << first.status;
    expectNoHalfInstall(master(), reference, context);
    ProcessResult next = run(wrapper, {});
    expectRecovered(next, context);
    expectInstalled(master(), reference, context + ", then run again", &next);
  }
  EXPECT_GE(killed, 30);
}

TEST_F(FaultTest, KilledWhileTheUpdaterIsAlreadyInstalled) {
  // A run killed after its updater went into place leaves the updater alone
  // installed; the next run installs the rest. Kill that one too, anywhere.
  const std::string wrapper = offlineWrapper(1000000, 0, 0);
  ASSERT_EQ(run(wrapper, {kPrepareOnly}).status, 0);
  const std::map<std::string, Tree> reference = versionTrees(master());
  ASSERT_EQ(reference.size(), 3u);
  wipeHome();
  ProcessResult first = run(wrapper, {kPrepareOnly}, {0, "[Extractor] Recreating GU location"});
  ASSERT_TRUE(first.killed);
  ASSERT_TRUE(exists(master() + "/Pellomar-Pellomar-12-complete"));
  ASSERT_FALSE(exists(master() + "/Pellomar-" + kJre + "-17-complete"));
  expectNoHalfInstall(master(), reference, "first kill");
  const std::string stash = path("stash");
  fs::copy(home(), stash, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  auto restore = [&] {
    wipeHome();
    fs::copy(stash, home(), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  };

  // The updater in place is replaced in one step, never written over file by
  // file, which a run killed halfway would leave half old and half new.
  const std::string gu = master() + "/Pellomar-Pellomar-12-complete";
  ProcessResult second = run(wrapper, {kPrepareOnly});
  ASSERT_EQ(second.status, 0) << second.output;
  expectInstalled(master(), reference, "second run");
  EXPECT_TRUE(contains(second.output, "[Extractor] " + gu + " is already installed; the new copy ")) << second.output;
  EXPECT_FALSE(contains(second.output, "[CopyFolder]"));
  const int records = static_cast<int>(test::countRecords(second.output));

  std::vector<KillAt> points;
  constexpr int kSpread = 10;
  for (int i = 0; i < kSpread; ++i) points.push_back({1 + i * (records - 2) / (kSpread - 1), ""});
  for (const char* text : {"[Extractor] Removing ", "gu-data.bin\n", "[Extractor] Extracted GU and GU Version",
                           "[Extractor] Renaming GU folder to", "is already installed; the new copy",
                           "[Rename] File '", "[Extractor] Recreating GU location"}) {
    points.push_back({0, text});
  }
  for (const auto& point : points) {
    const std::string context = "second run killed at " + point.describe();
    SCOPED_TRACE(context);
    restore();
    ProcessResult killed = run(wrapper, {kPrepareOnly}, point);
    EXPECT_TRUE(killed.status == 0 || (killed.killed && killed.status == 128 + SIGKILL)) << killed.status;
    expectNoHalfInstall(master(), reference, context);
    ProcessResult next = run(wrapper, {});
    expectRecovered(next, context);
    expectInstalled(master(), reference, context + ", then run again", &next);
  }
}

TEST_F(FaultTest, DisplayThatEndsDuringTheInstallEndsOnlyTheSplash) {
  // The splash's display goes away while the JRE and the application are
  // being extracted (its server ends, the session closes): the install goes
  // on without the splash and the run hands over as usual.
  testing::Xvfb server;
  std::string why;
  if (!server.start(why)) GTEST_SKIP() << "no X server for the splash: " << why;
  const std::string wrapper = offlineWrapper(0, 400000, 800000);
  ASSERT_EQ(run(wrapper, {kPrepareOnly}).status, 0);
  const std::map<std::string, Tree> reference = versionTrees(master());
  wipeHome();

  env_ = {"DISPLAY=" + server.display()};
  test::ChildProcess child;
  ASSERT_TRUE(startProgram(child, {wrapper}, wrapperOptions()));
  std::string output;
  bool splashUp = false;
  while (std::optional<std::string> line = child.readLine(std::chrono::minutes(2))) {
    output += *line + "\n";
    if (!splashUp && contains(*line, "[Extractor] Setting up a JRE")) {
      splashUp = true;
      server.crash();
    }
  }
  // The output ended, or stalled for two minutes: a run that hangs is ended
  // here (and fails below) rather than waited for.
  child.signal(SIGKILL);
  const int status = child.wait();
  EXPECT_TRUE(splashUp) << output;
  EXPECT_TRUE(contains(output, "[Splash] Creating splash thread")) << output;
  EXPECT_TRUE(contains(output, "[Splash] The connection to the display was lost; going on without a splash"))
      << output;
  EXPECT_EQ(status, 0) << output;
  EXPECT_TRUE(contains(output, "Hello from DemoApp 3")) << output;
  expectInstalled(master(), reference, "display lost");
}

TEST_F(FaultTest, FullDiskEndsTheRunCleanlyAndTheRunAfterSpaceIsFreedInstalls) {
  // Components of about 250, 400 and 800 KB that LZMA cannot shrink.
  const std::string wrapper = offlineWrapper(250000, 400000, 800000);
  // What a whole install takes on a tmpfs: every smaller one fills up before
  // the install is complete.
  mountTmpfs(home(), 64 * 1024);
  ProcessResult reference = run(wrapper, {kPrepareOnly});
  ASSERT_EQ(reference.status, 0) << reference.output;
  const std::map<std::string, Tree> versions = versionTrees(master());
  struct statvfs st {};
  ASSERT_EQ(statvfs(home().c_str(), &st), 0);
  const auto installKilobytes = static_cast<int>((st.f_blocks - st.f_bfree) * st.f_frsize / 1024);
  ASSERT_GT(installKilobytes, 1400);
  unmount(home());

  // From the first entry to the last, spread over the install.
  for (int percent : {1, 6, 15, 25, 35, 45, 55, 65, 75, 85, 92}) {
    const int kilobytes = std::max(16, installKilobytes * percent / 100);
    const std::string context = "home on " + std::to_string(kilobytes) + " of " + std::to_string(installKilobytes) +
                                " KB";
    SCOPED_TRACE(context);
    mountTmpfs(home(), kilobytes);
    ProcessResult full = run(wrapper, {kPrepareOnly});
    const std::string end = full.output.substr(full.output.size() > 3000 ? full.output.size() - 3000 : 0);
    EXPECT_EQ(full.status, 1) << end;
    EXPECT_TRUE(contains(full.output, "No space left on device") ||
                contains(full.output, "[ExtractArchiveFile] *************************** The LZMA decompressor failed"))
        << end;
    EXPECT_TRUE(contains(full.output, "[ExtractArchive] Removed the incomplete folder " + master() + "/PellomarTemp-"))
        << end;
    expectNoHalfInstall(master(), versions, context);
    for (const auto& n : listNames(master())) EXPECT_FALSE(isTempFolder(n)) << n;

    resizeTmpfs(home(), 64 * 1024);
    ProcessResult next = run(wrapper, {});
    expectRecovered(next, context);
    expectInstalled(master(), versions, context + ", then with room");
    unmount(home());
  }
}

TEST_F(FaultTest, FullDiskUnderOptForAnInstallForAllUsers) {
  // /opt in the runs' namespace is a small tmpfs of the test's.
  const std::string wrapper = offlineWrapper(250000, 400000, 800000, {"--install-type", "perm_all"});
  const std::string opt = path("opt");
  const std::string optMaster = opt + "/Pellomar-" + kApp;
  mountTmpfs(opt, 64 * 1024);
  const std::vector<std::pair<std::string, std::string>> binds = {{opt, "/opt"}};
  ASSERT_EQ(run(wrapper, {kPrepareOnly}, {}, binds).status, 0);
  const std::map<std::string, Tree> versions = versionTrees(optMaster);
  ASSERT_EQ(versions.size(), 3u);
  struct stat st {};
  ASSERT_EQ(stat((optMaster + "/Pellomar-Pellomar-12-complete").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u) << "an install for all users is not writable by other users";
  unmount(opt);

  mountTmpfs(opt, 1200);
  ProcessResult full = run(wrapper, {kPrepareOnly}, {}, binds);
  EXPECT_EQ(full.status, 1) << full.output;
  EXPECT_TRUE(contains(full.output, "No space left on device") || contains(full.output, "The LZMA decompressor failed"));
  expectNoHalfInstall(optMaster, versions, "full /opt");
  for (const auto& n : listNames(optMaster)) EXPECT_FALSE(isTempFolder(n)) << n;
  EXPECT_EQ(listNames(home()), std::vector<std::string>{}) << "nothing goes to the home folder";

  resizeTmpfs(opt, 64 * 1024);
  ProcessResult next = run(wrapper, {}, {}, binds);
  expectRecovered(next, "/opt with room");
  expectInstalled(optMaster, versions, "/opt with room");
}

TEST_F(FaultTest, EightRunsStartedTogetherInstallOnce) {
  // A java of 4 MB: the runs that waited for the install all launch at once,
  // each wanting the application's copy of java while one of them makes it.
  const std::string wrapper = offlineWrapper(100000, 100000, 100000, {}, 4 << 20);
  ASSERT_EQ(run(wrapper, {kPrepareOnly}).status, 0);
  const std::map<std::string, Tree> reference = versionTrees(master());
  wipeHome();

  std::vector<std::future<ProcessResult>> runs;
  for (int i = 0; i < 8; ++i) {
    runs.push_back(std::async(std::launch::async, [this, &wrapper] { return runWrapper(wrapper); }));
  }
  int waited = 0;
  for (auto& r : runs) {
    ProcessResult result = r.get();
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_TRUE(contains(result.output, "Hello from DemoApp 3")) << result.output;
    waited += contains(result.output, "[Extractor] Checking again what is installed\n") ? 1 : 0;
  }
  expectInstalled(master(), reference, "eight runs");
  // The lock file is the only other thing the runs leave.
  for (const auto& n : listNames(master())) {
    EXPECT_TRUE(isVersionFolder(n) || n == "logs" || n == "PMAppsSharedConfig" || n == ".pellomar-install.lock") << n;
  }
  (void)waited;  // how many had to wait depends on the scheduler

  // An install without a copy of java under the application's name yet (as
  // prepare-only runs used to leave it): eight launches started together all
  // want it.
  const std::string appJava = master() + "/Pellomar-" + kJre + "-17-complete/bin/" + kApp;
  ASSERT_EQ(unlink(appJava.c_str()), 0);
  runs.clear();
  for (int i = 0; i < 8; ++i) {
    runs.push_back(std::async(std::launch::async, [this, &wrapper] { return runWrapper(wrapper); }));
  }
  for (auto& r : runs) {
    ProcessResult result = r.get();
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_TRUE(contains(result.output, "[Extractor] Running without extraction now\n"));
    EXPECT_TRUE(contains(result.output, "Hello from DemoApp 3")) << result.output;
  }
  EXPECT_EQ(readFile(appJava), readFile(master() + "/Pellomar-" + kJre + "-17-complete/bin/java"));
  expectInstalled(master(), reference, "eight launches");
}

TEST_F(FaultTest, MasterFolderThatCannotBeWrittenAsksForElevation) {
  const std::string wrapper = offlineWrapper();
  for (bool masterExists : {false, true}) {
    SCOPED_TRACE(masterExists ? "master folder exists" : "no master folder");
    wipeHome();
    fs::create_directories(masterExists ? master() : home() + "/.Pellomar");
    ProcessResult r = runWrapper(wrapper, {}, {home() + "/.Pellomar"});
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(contains(r.output, "[Extractor] Unable to create GU Temp folder - assuming elevation required\n"))
        << r.output;
    EXPECT_TRUE(contains(r.output, "[Extractor] Performing elevated setup and launch"));
    EXPECT_FALSE(contains(r.output, "[ExtractArchiveFile]"));
    EXPECT_EQ(listNames(home() + "/.Pellomar"), masterExists ? std::vector<std::string>{"Pellomar-" + kApp}
                                                             : std::vector<std::string>{});
    if (masterExists) {
      EXPECT_EQ(listNames(master()), std::vector<std::string>{});
    }
  }
}

// A JRE is given its modes while it is still in its temporary folder: one
// whose programs cannot be made executable (here it has no bin folder at all)
// ends the run and is never installed.
TEST_F(FaultTest, JreThatCannotBeGivenItsModesIsNotInstalled) {
  const std::string jre = makeJre(0);
  fs::remove_all(jre + "/bin");
  const std::string wrapper = path("no-bin.wrap");
  buildWrapper(wrapper, {"--app-name", kApp, "--private-key", path("k"), "--param", "jre_name=" + kJre, "--gu",
                         makeGu(0), "--gu-version", "12", "--jre", jre, "--jre-version", "17", "--app", makeApp(0),
                         "--app-version", "3"});
  ProcessResult r = runWrapper(wrapper);
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_TRUE(contains(r.output, "cannot be given its modes")) << r.output;
  EXPECT_TRUE(contains(r.output, "[ExtractArchive] Removed the incomplete folder " + master() + "/PellomarTemp-"))
      << r.output;
  EXPECT_FALSE(contains(r.output, "Renamed JRE folder")) << r.output;
  for (const auto& n : listNames(master())) {
    EXPECT_FALSE(isTempFolder(n)) << n;
    EXPECT_FALSE(startsWith(n, "Pellomar-" + kJre + "-")) << n;
  }
}

TEST_F(FaultTest, InstalledFoldersThatCannotBeReadEndTheRunWithOne) {
  const std::string wrapper = offlineWrapper();
  ASSERT_EQ(run(wrapper, {kPrepareOnly}).status, 0);
  const std::string gu = master() + "/Pellomar-Pellomar-12-complete";

  // The updater's version folder is a file.
  fs::rename(gu, path("gu-folder"));
  writeFile(gu, "not a folder");
  ProcessResult file = runWrapper(wrapper);
  EXPECT_EQ(file.status, 1) << file.output;
  EXPECT_TRUE(contains(file.output, "Unable to open launch file " + gu + "/PellomarLaunch\n")) << file.output;
  EXPECT_EQ(readFile(gu), "not a folder");

  // The launch file is a folder: it opens, but nothing can be read from it.
  // Nothing is started.
  fs::remove(gu);
  fs::rename(path("gu-folder"), gu);
  fs::remove(gu + "/PellomarLaunch");
  fs::create_directories(gu + "/PellomarLaunch/inside");
  ProcessResult folder = runWrapper(wrapper);
  // A hand-over that fails ends the run with 1. Under qemu-user a failed exec
  // inside posix_spawn is not reported back to the emulated stub, which then
  // takes the hand-over for done, so the failure shows only on a native run.
  const char* launcher = std::getenv("PELLOMAR_E2E_LAUNCHER");
  if (launcher == nullptr || *launcher == '\0') {
    EXPECT_EQ(folder.status, 1) << folder.output;
    EXPECT_TRUE(contains(folder.output, "Launch Error ") || contains(folder.output, "Unable to open launch file") ||
                contains(folder.output, "The launch file's application name '' cannot name a file"))
        << folder.output;
  } else {
    EXPECT_TRUE(folder.status == 0 || folder.status == 1) << folder.output;
  }
  EXPECT_FALSE(contains(folder.output, "UpdaterStandIn")) << folder.output;

  // No launch file at all.
  fs::remove_all(gu + "/PellomarLaunch");
  ProcessResult missing = runWrapper(wrapper);
  EXPECT_EQ(missing.status, 1) << missing.output;
  EXPECT_TRUE(contains(missing.output, "Unable to open launch file " + gu + "/PellomarLaunch\n"));
}

class OnlineFaultTest : public FaultTest {
 protected:
  void SetUp() override {
    FaultTest::SetUp();
    if (IsSkipped()) return;
    // No java on the PATH: the JRE has to come from the update server.
    fs::create_directories(path("pathbin"));
    ASSERT_EQ(symlink("/usr/bin/which", path("pathbin/which").c_str()), 0);
    env_ = {"PATH=" + path("pathbin")};
  }

  std::string onlineWrapper(const std::string& url) {
    const std::string wrapper = path("online.wrap");
    buildWrapper(wrapper, {"--app-name", kApp, "--private-key", path("k"), "--param", "jre_name=" + kJre, "--gu",
                           makeGu(0), "--gu-version", "12", "--update-url", url});
    return wrapper;
  }

  std::string siteWithJre() {
    const std::string site = path("site");
    ProcessResult r = runProcess({wrapToolPath(), "jre-server", "--jre", makeJre(0), "--jre-name", kJre,
                                  "--jre-version", "17", "--private-key", path("k"), "-o", site});
    EXPECT_EQ(r.status, 0) << r.output;
    return site;
  }
};

TEST_F(OnlineFaultTest, DeadUpdateServerEndsTheRunWithoutAJre) {
  const std::string wrapper = onlineWrapper("http://127.0.0.1:" + std::to_string(freePort()) + "/");
  ProcessResult r = runWrapper(wrapper);
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_TRUE(contains(r.output, "[JREDownload] Failed to download JRE version file\n")) << r.output;
  EXPECT_TRUE(contains(r.output, "[HttpDownloader] Initial download failed. Retrying..."));
  std::vector<std::string> versions;
  for (const auto& n : listNames(master())) {
    EXPECT_FALSE(isTempFolder(n)) << n;
    if (isVersionFolder(n)) versions.push_back(n);
  }
  EXPECT_EQ(versions, std::vector<std::string>{"Pellomar-Pellomar-12-complete"});
}

TEST_F(OnlineFaultTest, SlowUpdateServerIsWaitedFor) {
  // Every answer starts after half a second and comes in pieces, a fifth of a
  // second apart.
  const std::string url = serve(siteWithJre(), R"(
import functools, http.server, sys, time
class Slow(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass
    def do_GET(self):
        time.sleep(0.5)
        super().do_GET()
    def copyfile(self, source, target):
        while True:
            piece = source.read(16384)
            if not piece:
                break
            target.write(piece)
            target.flush()
            time.sleep(0.2)
handler = functools.partial(Slow, directory=sys.argv[1])
http.server.ThreadingHTTPServer(("127.0.0.1", int(sys.argv[2])), handler).serve_forever()
)");
  const std::string wrapper = onlineWrapper(url);
  ProcessResult r = runWrapper(wrapper);
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(contains(r.output, "[JREDownload] JRE Version is 17\n")) << r.output;
  EXPECT_TRUE(contains(r.output, "[ExtractArchive] Archive signature verified.\n"));
  EXPECT_TRUE(contains(r.output, "Hello from DemoApp") || contains(r.output, "UpdaterStandIn] started")) << r.output;
  EXPECT_TRUE(exists(master() + "/Pellomar-" + kJre + "-17-complete/bin/java"));
  EXPECT_EQ(readFile(master() + "/Pellomar-" + kJre + "-17-complete/lib/security/cacerts"), "our own store\n");
  for (const auto& n : listNames(master())) EXPECT_FALSE(isTempFolder(n)) << n;
}

}  // namespace
}  // namespace pellomar::e2e
