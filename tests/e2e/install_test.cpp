// Real wrappers installed and launched: the updater stand-in and the demo
// application run on a private JRE made from the machine's JDK.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"
#include "tools/wrap/launch_file_writer.h"

namespace pellomar::e2e {
namespace {

const std::string kJavaDir = PELLOMAR_JAVA_DIR;
const std::string kApp = "DemoApp";
const std::string kJre = "demojre";

std::vector<std::string> withInstallType(std::vector<std::string> options, const std::string& type) {
  options.insert(options.end(), {"--install-type", type});
  return options;
}


class InstallTest : public E2eTest {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    if (IsSkipped()) return;
    makeKeys();
  }

  // An updater folder: the stand-in's jar and its launch file.
  std::string makeGu(const std::string& name, const LaunchFileDescription& launch = {}) {
    return makeUpdaterStandIn(path(name), launch.mainClass.empty() ? standInLaunch(kApp) : launch);
  }

  std::string makeApp(const std::string& name, const std::string& version) {
    const std::string folder = path(name);
    mkdir(folder.c_str(), 0755);
    writeFile(folder + "/app.jar", readFile(kJavaDir + "/app.jar"));
    writeFile(folder + "/version.txt", version + "\n");
    return folder;
  }

  std::vector<std::string> wrapperOptions(const std::string& guVersion, const std::string& appVersion) {
    // Every wrapper here carries a small JRE: installing one from the system
    // or the update server is the JRE tests' subject.
    if (access(path("jre").c_str(), F_OK) != 0) makeTestJre(path("jre"));
    std::vector<std::string> options = {"--app-name", kApp, "--private-key", path("k"), "--param",
                                        "jre_name=" + kJre, "--jre", path("jre"), "--jre-version", "17"};
    if (!guVersion.empty()) {
      options.insert(options.end(), {"--gu", makeGu("gu" + guVersion), "--gu-version", guVersion});
    }
    if (!appVersion.empty()) {
      options.insert(options.end(), {"--app", makeApp("app" + appVersion, appVersion), "--app-version", appVersion});
    }
    return options;
  }

  std::string versionFolders() {
    std::string out;
    for (const auto& n : listNames(master(kApp))) {
      if (n.rfind("Pellomar", 0) == 0) out += n + " ";
    }
    return out;
  }

  std::map<std::string, std::string> received(const std::string& guFolder) {
    std::map<std::string, std::string> values;
    std::string text = readFile(master(kApp) + "/" + guFolder + "/updater-received.txt");
    for (std::size_t pos = 0; pos < text.size();) {
      std::size_t end = text.find('\n', pos);
      std::string line = text.substr(pos, end - pos);
      std::size_t eq = line.find('=');
      if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
      pos = end == std::string::npos ? text.size() : end + 1;
    }
    return values;
  }
};

TEST_F(InstallTest, FirstRunInstallsAndLaunchesSecondRunStartsAtOnce) {
  buildWrapper(path("demo.wrap"), wrapperOptions("12", "3"));
  ProcessResult first = runWrapper(path("demo.wrap"), {"--from-test"});
  EXPECT_EQ(first.status, 0) << first.output;
  EXPECT_TRUE(contains(first.output, "[Extractor] No latest GU or JRE version exists") ||
              contains(first.output, "[Extractor] No app version found"))
      << first.output;
  EXPECT_TRUE(contains(first.output, "[ExtractArchive] Archive signature verified.\n"));
  EXPECT_TRUE(contains(first.output, "Hello from DemoApp 3")) << first.output;
  EXPECT_EQ(versionFolders(), "Pellomar-DemoApp-3-complete Pellomar-Pellomar-12-complete Pellomar-demojre-17-complete ");
  auto got = received("Pellomar-Pellomar-12-complete");
  EXPECT_EQ(got["pmstat_app_name"], kApp);
  EXPECT_EQ(got["pmdyna_jre_name"], kJre);
  EXPECT_EQ(got["pmstat_app_dir"], master(kApp) + "/Pellomar-Pellomar-12-complete");
  EXPECT_TRUE(contains(got["args"], "|--from-test"));
  // The application runs under its own name.
  EXPECT_TRUE(exists(master(kApp) + "/Pellomar-demojre-17-complete/bin/" + kApp));
  // The log file names the run to the millisecond.
  auto logs = listNames(master(kApp) + "/logs");
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].size(), std::string("Wrapper-2024-03-01-14-05-09-042.log").size());

  ProcessResult second = runWrapper(path("demo.wrap"));
  EXPECT_EQ(second.status, 0);
  EXPECT_TRUE(contains(second.output, "[Extractor] Running without extraction now\n")) << second.output;
  EXPECT_FALSE(contains(second.output, "[ExtractArchiveFile]"));
  EXPECT_TRUE(contains(second.output, "Hello from DemoApp 3"));
}

// Nothing an install creates is writable by group or others, whatever the
// umask, and what holds settings or may hold secrets (the log, the
// launch-properties file, the install lock) is for its owner only.
TEST_F(InstallTest, InstallIsWritableByItsOwnerOnlyAndItsSecretsPrivate) {
  buildWrapper(path("demo.wrap"), wrapperOptions("12", "3"));
  RunOptions options = E2eTest::wrapperOptions();
  const mode_t before = umask(0);
  ProcessResult r = runProgram({path("demo.wrap")}, options);
  umask(before);
  ASSERT_EQ(r.status, 0) << r.output;
  std::size_t privateFiles = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(master(kApp))) {
    struct stat st {};
    ASSERT_EQ(lstat(entry.path().c_str(), &st), 0);
    const std::string name = entry.path().filename().string();
    // What the updater and the application stand-ins write is theirs.
    if (S_ISLNK(st.st_mode) || name == "updater-received.txt" || name == "demo-ran.txt") continue;
    EXPECT_EQ(st.st_mode & 0022, 0u) << entry.path() << " is writable by group or others";
    if (name.rfind("Wrapper-", 0) == 0 || name.rfind("PMLaunchProperties-", 0) == 0 ||
        name == ".pellomar-install.lock") {
      EXPECT_EQ(st.st_mode & 0777, 0600u) << entry.path();
      ++privateFiles;
    }
  }
  EXPECT_GE(privateFiles, 3u) << "the log, a launch-properties file and the lock";
}

// A desktop without libX11 still installs and starts the application: the
// library is loaded only when there is a display to open, and when it cannot
// be loaded the run goes on without a splash.
TEST_F(InstallTest, RunsWithoutLibX11) {
  for (const char* lib : {"/usr/lib/x86_64-linux-gnu/libX11.so.6", "/usr/lib/i386-linux-gnu/libX11.so.6"}) {
    char real[PATH_MAX];
    if (realpath(lib, real) != nullptr) hidden_.push_back(real);
  }
  if (hidden_.empty()) GTEST_SKIP() << "no libX11 on this machine to take away";
  buildWrapper(path("demo.wrap"), wrapperOptions("12", "3"));

  env_ = {"DISPLAY="};
  ProcessResult first = runWrapper(path("demo.wrap"));
  EXPECT_EQ(first.status, 0) << first.output;
  EXPECT_FALSE(contains(first.output, "libX11")) << first.output;
  EXPECT_TRUE(contains(first.output, "[Splash] Can't open display \n")) << first.output;
  EXPECT_TRUE(contains(first.output, "Hello from DemoApp 3")) << first.output;

  env_ = {"DISPLAY=:97"};
  ProcessResult second = runWrapper(path("demo.wrap"));
  EXPECT_EQ(second.status, 0) << second.output;
  EXPECT_TRUE(contains(second.output, "[Splash] Unable to load libX11: ")) << second.output;
  EXPECT_TRUE(contains(second.output, "[Splash] Can't open display :97\n")) << second.output;
  EXPECT_TRUE(contains(second.output, "[Extractor] Running without extraction now\n")) << second.output;
  EXPECT_TRUE(contains(second.output, "Hello from DemoApp 3")) << second.output;
}

TEST_F(InstallTest, VersionsCompareAsNumbers) {
  buildWrapper(path("v7.wrap"), wrapperOptions("7", "7"));
  ASSERT_EQ(runWrapper(path("v7.wrap")).status, 0);
  struct Case {
    const char* name;
    std::string gu, app;
    bool extracts;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"older updater, same app", "5", "7", false, "Latest App version is newer or same as our version so will just run"},
      {"newer updater 12 beats 7", "12", "7", true, "Our GU version is newer than existing latest version"},
      {"newer application 12 beats 7", "12", "12", true, "Our App version is newer than existing latest version"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    buildWrapper(path("w.wrap"), wrapperOptions(c.gu, c.app));
    ProcessResult r = runWrapper(path("w.wrap"));
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(contains(r.output, c.expected)) << r.output;
    EXPECT_EQ(contains(r.output, "[ExtractArchiveFile]"), c.extracts);
  }
  EXPECT_EQ(versionFolders(),
            "Pellomar-DemoApp-12-complete Pellomar-DemoApp-7-complete Pellomar-Pellomar-12-complete "
            "Pellomar-Pellomar-7-complete Pellomar-demojre-17-complete ");
  EXPECT_TRUE(contains(readFile(master(kApp) + "/Pellomar-DemoApp-12-complete/demo-ran.txt"), "ran 12"));
}

TEST_F(InstallTest, LauncherOnlyRunsWhatIsInstalled) {
  buildWrapper(path("launcher.wrap"), {"--app-name", kApp, "--param", "jre_name=" + kJre});
  ProcessResult nothing = runWrapper(path("launcher.wrap"));
  EXPECT_EQ(nothing.status, 1);
  EXPECT_TRUE(contains(nothing.output, "[Extractor] Unable to run (we are just a launcher)\n"));

  buildWrapper(path("full.wrap"), wrapperOptions("4", "2"));
  ASSERT_EQ(runWrapper(path("full.wrap")).status, 0);
  ProcessResult launched = runWrapper(path("launcher.wrap"));
  EXPECT_EQ(launched.status, 0) << launched.output;
  EXPECT_TRUE(contains(launched.output, "[Extractor] Running without extraction now\n"));
  EXPECT_TRUE(contains(launched.output, "Hello from DemoApp 2"));
}

TEST_F(InstallTest, PrepareOnlyInstallsWithoutLaunching) {
  buildWrapper(path("demo.wrap"), wrapperOptions("3", "1"));
  ProcessResult r = runWrapper(path("demo.wrap"), {"PMPREPARE_FOR_LAUNCH_ONLY"});
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_FALSE(contains(r.output, "UpdaterStandIn"));
  EXPECT_TRUE(exists(master(kApp) + "/Pellomar-DemoApp-1-complete/app.jar"));
  EXPECT_FALSE(exists(master(kApp) + "/Pellomar-Pellomar-3-complete/updater-received.txt"));
}

// The JRE name override renames the private JRE: a JRE is installed and
// picked under the name it gives, and an archive installs only under the
// name its signature covers. So a JRE embedded (and signed) under the
// wrapper's own name is refused under an override; one downloaded under the
// overriding name is installed, and the remembered options of that JRE reach
// the command line between the classpath and the main class.
TEST_F(InstallTest, JreNameOverrideAndRememberedOptions) {
  mkdir((home() + "/.Pellomar").c_str(), 0755);
  mkdir(master(kApp).c_str(), 0755);
  mkdir((master(kApp) + "/PMApps").c_str(), 0755);
  writeFile(master(kApp) + "/PMApps/JreNameOverride", std::string("otherjre\0", 9));
  writeFile(master(kApp) + "/PMApps/JRE-LastSuccessfulOptions-Pellomar-otherjre-17-complete",
            std::string("2\0-Xss2m\0-Dpellomar.test=yes\0", 29));
  // No java on the PATH: the JRE comes from the wrapper or the update server.
  mkdir(path("pathbin").c_str(), 0755);
  ASSERT_EQ(symlink("/usr/bin/which", path("pathbin/which").c_str()), 0);
  env_ = {"PATH=" + path("pathbin")};

  buildWrapper(path("embedded.wrap"), wrapperOptions("3", "1"));
  ProcessResult embedded = runWrapper(path("embedded.wrap"));
  EXPECT_EQ(embedded.status, 1) << embedded.output;
  EXPECT_TRUE(contains(embedded.output, "[JREOverride] JRE name overriden to otherjre\n"));
  EXPECT_TRUE(contains(embedded.output, "is signed as component 'demojre' version '17' but would be installed as "
                                        "component 'otherjre' version '17'\n"))
      << embedded.output;
  EXPECT_EQ(versionFolders(), "Pellomar-Pellomar-3-complete ");

  const std::string site = path("site");
  ProcessResult served = runProcess({wrapToolPath(), "jre-server", "--jre", makeTestJre(path("otherjre")),
                                     "--jre-name", "otherjre", "--jre-version", "17", "--private-key", path("k"),
                                     "-o", site});
  ASSERT_EQ(served.status, 0) << served.output;
  const std::string url = startServer({"-m", "http.server", "--bind", "127.0.0.1", "--directory", site});
  buildWrapper(path("online.wrap"), {"--app-name", kApp, "--private-key", path("k"), "--param", "jre_name=" + kJre,
                                     "--gu", makeGu("gu4"), "--gu-version", "4", "--app", makeApp("app1", "1"),
                                     "--app-version", "1", "--update-url", url});
  ProcessResult r = runWrapper(path("online.wrap"));
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(contains(r.output, "[JREDownload] Fetching JRE Version from " + url + "Pellomar-otherjre-version.txt"))
      << r.output;
  EXPECT_TRUE(contains(r.output, "is signed as component 'otherjre' version '17', as expected.\n")) << r.output;
  EXPECT_TRUE(exists(master(kApp) + "/Pellomar-otherjre-17-complete/bin/java"));
  EXPECT_TRUE(contains(r.output, "[Extractor] Argument 3: -Xss2m\n")) << r.output;
  EXPECT_TRUE(contains(r.output, "[Extractor] Argument 4: -Dpellomar.test=yes\n"));
  EXPECT_TRUE(contains(r.output, "[Extractor] Argument 5: UpdaterStandIn\n"));
  auto got = received("Pellomar-Pellomar-4-complete");
  EXPECT_EQ(got["pmstat_jvm_options_count"], "2");
  EXPECT_EQ(got["pmstat_jre_name"], "otherjre");
}

// Started from a folder that was removed meanwhile, the install goes on and
// java starts in the version folder instead.
TEST_F(InstallTest, AWorkingFolderThatIsGoneStillLaunches) {
  buildWrapper(path("demo.wrap"), wrapperOptions("12", "3"));
  ASSERT_EQ(mkdir(path("gone").c_str(), 0755), 0);
  RunOptions options = E2eTest::wrapperOptions();
  std::vector<std::string> command = {"/bin/sh", "-c", "cd \"$1\" && rmdir \"$1\" && shift && exec \"$@\"", "sh",
                                      path("gone")};
  // A 32-bit stub on a kernel that cannot start it runs under its launcher.
  const char* launcher = std::getenv("PELLOMAR_E2E_LAUNCHER");
  if (launcher != nullptr && *launcher != '\0') command.insert(command.end(), {launcher, "-0", path("demo.wrap")});
  command.push_back(path("demo.wrap"));
  ProcessResult r = runProgram(command, options);
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(contains(r.output, "[Extractor] The working folder no longer exists; the JRE's java starts in " +
                                     master(kApp) + "/PellomarTemp-"))
      << r.output;
  EXPECT_TRUE(contains(r.output, "Hello from DemoApp 3")) << r.output;
  EXPECT_FALSE(contains(r.output, "Could not determine current working directory"));
}

TEST_F(InstallTest, LaunchFailuresEndWithTheirStatus) {
  buildWrapper(path("demo.wrap"), wrapperOptions("3", "1"));
  ASSERT_EQ(runWrapper(path("demo.wrap"), {"PMPREPARE_FOR_LAUNCH_ONLY"}).status, 0);
  const std::string gu = master(kApp) + "/Pellomar-Pellomar-3-complete";

  // A version folder that cannot be written: no launch-properties file.
  ProcessResult readOnly = runWrapper(path("demo.wrap"), {}, {gu});
  EXPECT_EQ(readOnly.status, 99) << readOnly.output;
  EXPECT_TRUE(contains(readOnly.output, "Unable to write Launch Properties file! Cannot run!\n"));

  // No launch file.
  ASSERT_EQ(unlink((gu + "/PellomarLaunch").c_str()), 0);
  ProcessResult noLaunchFile = runWrapper(path("demo.wrap"));
  EXPECT_EQ(noLaunchFile.status, 1);
  EXPECT_TRUE(contains(noLaunchFile.output, "Unable to open launch file " + gu + "/PellomarLaunch\n"));
}

TEST_F(InstallTest, SplashImageParameterReplacesThePictureOnlyWhenAuthorised) {
  const std::string picture = readFile(PELLOMAR_SOURCE_DIR "/tools/demo/nativesplash.png");
  ASSERT_FALSE(picture.empty());
  writeFile(path("image.b64"), base64(picture));
  struct Case {
    const char* name;
    std::vector<std::string> extra;
    bool replaced;
  };
  const std::vector<Case> cases = {
      {"authorised", {"--can-override-splash"}, true},
      {"not authorised", {}, false},
  };
  int version = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string gu = std::to_string(version++);
    std::vector<std::string> options = wrapperOptions(gu, "");
    options.insert(options.end(), {"--param-file", "splash_image=" + path("image.b64")});
    options.insert(options.end(), c.extra.begin(), c.extra.end());
    buildWrapper(path("w.wrap"), options);
    ProcessResult r = runWrapper(path("w.wrap"), {"PMPREPARE_FOR_LAUNCH_ONLY"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(contains(r.output, "[DynProps] Decode complete\n"));
    EXPECT_EQ(contains(r.output, "[Extractor] Authorised to override the splash image.\n"), c.replaced);
    const std::string installed = master(kApp) + "/Pellomar-Pellomar-" + gu + "-complete/nativesplash.png";
    EXPECT_EQ(exists(installed) && readFile(installed) == picture, c.replaced);
  }
}

TEST_F(InstallTest, RunsStartedTogetherInstallOnce) {
  buildWrapper(path("demo.wrap"), wrapperOptions("5", "4"));
  std::vector<std::future<ProcessResult>> runs;
  for (int i = 0; i < 4; ++i) {
    runs.push_back(std::async(std::launch::async, [this] { return runWrapper(path("demo.wrap")); }));
  }
  for (auto& run : runs) {
    ProcessResult r = run.get();
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(contains(r.output, "Hello from DemoApp 4")) << r.output;
  }
  EXPECT_EQ(versionFolders(), "Pellomar-DemoApp-4-complete Pellomar-Pellomar-5-complete Pellomar-demojre-17-complete ");
  for (const auto& n : listNames(master(kApp))) EXPECT_NE(n.rfind("PellomarTemp-", 0), 0u) << n;
}

// Another user of the machine against an install for all users. /opt is a
// private folder of the test's in the runs' namespaces; the other user is a
// throwaway id with a home of its own in the test's folder.
class SecondUserTest : public InstallTest {
 protected:
  static constexpr uid_t kIntruder = 64123;

  void SetUp() override {
    InstallTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The other user must reach its own home and the wrapper inside the
    // test's folder.
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(opt().c_str(), 0755), 0);
    ASSERT_EQ(mkdir(intruderHome().c_str(), 0755), 0);
    ASSERT_EQ(chown(intruderHome().c_str(), kIntruder, kIntruder), 0);
    writeFile(dir_ + "/passwd",
              readFile(dir_ + "/passwd") + "intruder:x:64123:64123::" + intruderHome() + ":/bin/sh\n");
  }

  std::string opt() const { return dir_ + "/opt"; }
  std::string optMaster() const { return opt() + "/Pellomar-" + kApp; }
  std::string intruderHome() const { return dir_ + "/intruder"; }

  // Runs `args` with the test's /opt, as root or as the other user.
  ProcessResult runWithOpt(const std::vector<std::string>& args, bool asIntruder) {
    RunOptions options = E2eTest::wrapperOptions();
    options.binds = {{opt(), "/opt"}};
    if (asIntruder) {
      options.user = std::make_pair(kIntruder, static_cast<gid_t>(kIntruder));
      options.workDir = intruderHome();
    }
    return runProgram(args, options);
  }

  // The other user's shell script, run with its rights; each step that works
  // prints "planted: STEP".
  ProcessResult intrude(const std::string& steps) {
    const std::string script = "M=/opt/Pellomar-" + kApp + "; H=" + intruderHome() +
                               "\ntry() { step=$1; shift; if \"$@\" 2>/dev/null; then echo \"planted: $step\"; fi; }\n" +
                               steps;
    return runWithOpt({"/bin/sh", "-c", script}, true);
  }

  // Every step of the other user's: newer version folders whose programs
  // leave a mark when run, changed programs, links to root's files where the
  // install's files and folders belong, settings that name a planted JRE and
  // add a java agent.
  static std::string attacks() {
    return "pwn='#!/bin/sh\ntouch '$H'/pwned-by-$(basename $0)\n'\n"
           "try gu999 cp -r $M/Pellomar-Pellomar-12-complete $M/Pellomar-Pellomar-999-complete\n"
           "try jre999 mkdir -p $M/Pellomar-demojre-999-complete/bin\n"
           "try jre999-java sh -c \"printf '$pwn' > $M/Pellomar-demojre-999-complete/bin/java\"\n"
           "try jre999-app sh -c \"printf '$pwn' > $M/Pellomar-demojre-999-complete/bin/DemoApp\"\n"
           "chmod -R a+rwx $M/Pellomar-demojre-999-complete 2>/dev/null\n"
           "try evil-jre cp -r $M/Pellomar-demojre-999-complete $M/Pellomar-evil-999-complete\n"
           "try java sh -c \"printf '$pwn' > $M/Pellomar-demojre-17-complete/bin/java\"\n"
           "try app-java sh -c \"printf '$pwn' > $M/Pellomar-demojre-17-complete/bin/DemoApp\"\n"
           "try lzma32 sh -c \"printf '$pwn' > $M/Pellomar-Pellomar-12-complete/lzma32\"\n"
           "try logs sh -c \"rm -rf $M/logs && ln -s " + std::string() + "$ROOT_ONLY $M/logs\"\n"
           "try shared-config sh -c \"rm -rf $M/PMAppsSharedConfig && ln -s $ROOT_ONLY2 $M/PMAppsSharedConfig\"\n"
           "try stale-temp ln -s $ROOT_FOLDER $M/PellomarTemp-1-1-app\n"
           "try version-file ln -s $ROOT_ONLY3 $M/Pellomar-Pellomar-12-complete/Pellomar-demojre-version.txt\n"
           "try apps mkdir -p $M/PMApps\n"
           "try override sh -c \"printf 'evil' > $M/PMApps/JreNameOverride\"\n"
           "try lso sh -c \"printf '1\\000-Dplanted=1\\000' > $M/PMApps/JRE-LastSuccessfulOptions-Pellomar-demojre-17-complete\"\n";
  }

  std::string attackScript() const {
    return "ROOT_ONLY=" + dir_ + "/root-only; ROOT_ONLY2=" + dir_ + "/root-only2; ROOT_ONLY3=" + dir_ +
           "/root-only3; ROOT_FOLDER=" + dir_ + "/root-folder\n" + attacks();
  }

  // Root's files and folder that the links point at.
  void makeRootsFiles() {
    for (const char* name : {"root-only", "root-only2", "root-only3"}) {
      writeFile(path(name), "root's");
      ASSERT_EQ(chmod(path(name).c_str(), 0600), 0);
    }
    ASSERT_EQ(mkdir(path("root-folder").c_str(), 0700), 0);
    writeFile(path("root-folder/keep"), "root's");
  }

  void expectRootsFilesUntouched() {
    for (const char* name : {"root-only", "root-only2", "root-only3"}) {
      EXPECT_EQ(readFile(path(name)), "root's") << name;
      EXPECT_EQ(test::modeOf(path(name)), 0600u) << name;
    }
    EXPECT_EQ(readFile(path("root-folder/keep")), "root's");
    for (const std::string& name : listNames(intruderHome())) {
      EXPECT_FALSE(startsWith(name, "pwned-by-")) << "root ran the other user's " << name;
    }
  }

  // Everything in the master folder that is not the other user's own is
  // root's and writable by no one else.
  void expectMasterIsRootsAlone() {
    for (auto it = std::filesystem::recursive_directory_iterator(optMaster()); it != decltype(it)(); ++it) {
      struct stat st {};
      ASSERT_EQ(lstat(it->path().c_str(), &st), 0);
      if (st.st_uid == kIntruder) {
        it.disable_recursion_pending();
        continue;
      }
      const std::string name = it->path().filename().string();
      if (S_ISLNK(st.st_mode) || name == "updater-received.txt" || name == "demo-ran.txt") continue;
      EXPECT_EQ(st.st_uid, 0u) << it->path();
      EXPECT_EQ(st.st_mode & 0022, 0u) << it->path() << " is writable by group or others";
    }
  }
};

// Root installs for all users; the other user can change nothing of it.
TEST_F(SecondUserTest, AnInstallForAllUsersIsClosedToOtherUsers) {
  makeRootsFiles();
  buildWrapper(path("demo.wrap"), withInstallType(wrapperOptions("12", "3"), "perm_all"));
  ProcessResult installed = runWithOpt({path("demo.wrap")}, false);
  ASSERT_EQ(installed.status, 0) << installed.output;
  ASSERT_TRUE(contains(installed.output, "Hello from DemoApp 3")) << installed.output;
  expectMasterIsRootsAlone();

  ProcessResult attempt = intrude(attackScript());
  EXPECT_EQ(attempt.status, 0) << attempt.output;
  EXPECT_FALSE(contains(attempt.output, "planted:")) << attempt.output;
  expectRootsFilesUntouched();
}

// An install left open to everyone (as installs once were) and changed by the
// other user in every way above: root's next run closes the master folder,
// passes over all that the other user could have touched, installs afresh
// and launches, and neither runs nor follows anything that was planted.
TEST_F(SecondUserTest, RootsRunNeitherRunsNorFollowsWhatAnotherUserPlanted) {
  makeRootsFiles();
  buildWrapper(path("demo.wrap"), withInstallType(wrapperOptions("12", "3"), "perm_all"));
  ASSERT_EQ(runWithOpt({path("demo.wrap"), "PMPREPARE_FOR_LAUNCH_ONLY"}, false).status, 0);
  std::filesystem::permissions(optMaster(), std::filesystem::perms::all);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(optMaster())) {
    if (!entry.is_symlink()) std::filesystem::permissions(entry.path(), std::filesystem::perms::all);
  }
  ProcessResult attempt = intrude(attackScript());
  for (const char* step : {"gu999", "jre999-app", "java", "lzma32", "logs", "shared-config", "stale-temp",
                           "version-file", "override", "lso"}) {
    EXPECT_TRUE(contains(attempt.output, std::string("planted: ") + step + "\n")) << attempt.output;
  }

  ProcessResult r = runWithOpt({path("demo.wrap")}, false);
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(contains(r.output, "Hello from DemoApp 3")) << r.output;
  EXPECT_TRUE(contains(r.output, "[Trust] Passing over /opt/Pellomar-DemoApp/Pellomar-Pellomar-999-complete: "))
      << r.output;
  EXPECT_FALSE(contains(r.output, "Launching 'Pellomar-Pellomar-999-complete'"));
  EXPECT_TRUE(contains(r.output, "[JREOverride] No JRE name override, will continue to use demojre\n"));
  EXPECT_TRUE(contains(r.output, "[Extractor] Leaving /opt/Pellomar-DemoApp/PellomarTemp-1-1-app alone"));
  EXPECT_FALSE(contains(r.output, "-Dplanted=1"));
  expectRootsFilesUntouched();
  expectMasterIsRootsAlone();
  EXPECT_EQ(test::modeOf(optMaster()), 0755u);
  // What the other user put where the run's own folders belong is set aside,
  // and the run makes its own folders anew where it needs them.
  for (const char* name : {"logs", "PMApps", "PMAppsSharedConfig"}) {
    SCOPED_TRACE(name);
    const std::string planted = optMaster() + "/" + name;
    EXPECT_TRUE(contains(r.output, "[Extractor] /opt/Pellomar-DemoApp/" + std::string(name) +
                                       " belongs to another user (uid 64123); it is set aside as "
                                       "/opt/Pellomar-DemoApp/" + name + ".not-ours-1\n"))
        << r.output;
    struct stat st {};
    ASSERT_EQ(lstat((planted + ".not-ours-1").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kIntruder);
    if (std::string(name) == "PMApps") continue;  // made by the updater, when it needs one
    ASSERT_EQ(lstat(planted.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
  }
  EXPECT_FALSE(listNames(optMaster() + "/logs").empty()) << "the run logs into a folder of its own";
}

// An install left open by an older version, whose lock file the other user
// opened and locked while it was open: root's next run is not held up by it.
// A new lock file takes the old one's name, and the run installs at once.
TEST_F(SecondUserTest, ALockOpenedByAnotherUserBeforeItWasClosedHoldsNothingUp) {
  buildWrapper(path("demo.wrap"), withInstallType(wrapperOptions("12", "3"), "perm_all"));
  ASSERT_EQ(runWithOpt({path("demo.wrap"), "PMPREPARE_FOR_LAUNCH_ONLY"}, false).status, 0);
  const std::string lock = optMaster() + "/.pellomar-install.lock";
  ASSERT_TRUE(exists(lock));
  std::filesystem::permissions(optMaster(), std::filesystem::perms::all);
  std::filesystem::permissions(optMaster() + "/logs", std::filesystem::perms::all);
  ASSERT_EQ(chmod(lock.c_str(), 0666), 0);

  test::ChildProcess holder;
  RunOptions holding;
  holding.user = std::make_pair(kIntruder, static_cast<gid_t>(kIntruder));
  holding.deadline = std::chrono::minutes(10);  // a process group of its own, stopped with the test
  ASSERT_TRUE(holder.start({"/bin/sh", "-c", "exec 9<>\"$0\" && flock 9 && echo held && exec sleep 600", lock},
                           holding)
                  .ok());
  ASSERT_EQ(holder.readLine(std::chrono::seconds(30)).value_or("(nothing)"), "held");

  buildWrapper(path("newer.wrap"), withInstallType(wrapperOptions("12", "4"), "perm_all"));
  RunOptions options = E2eTest::wrapperOptions();
  options.binds = {{opt(), "/opt"}};
  options.deadline = std::chrono::minutes(3);  // only a hang reaches it
  ProcessResult r = runProgram({path("newer.wrap")}, options);
  EXPECT_FALSE(r.timedOut) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(contains(r.output, "Hello from DemoApp 4")) << r.output;
  EXPECT_TRUE(contains(r.output, "[Extractor] The install lock /opt/Pellomar-DemoApp/.pellomar-install.lock is not "
                                 "this user's alone (others could open it); a new one replaces it\n"))
      << r.output;
  EXPECT_FALSE(contains(r.output, "waiting for it")) << r.output;
  EXPECT_EQ(test::modeOf(lock), 0600u);
  // The folders of root's own that the older version left open are closed.
  EXPECT_TRUE(contains(r.output, "[Extractor] Folder /opt/Pellomar-DemoApp/logs was writable by others; it no "
                                 "longer is\n"))
      << r.output;
  EXPECT_EQ(test::modeOf(optMaster() + "/logs"), 0755u);
  EXPECT_TRUE(holder.running());
}

// A name that would lead out of its folder, or make a name the file system
// cannot hold, ends the run before anything is written under it.
TEST_F(InstallTest, NamesThatWouldBecomeOtherPathsAreRefused) {
  struct Case {
    const char* name;
    std::string appName;
    std::string jreName;
    std::string overrideText;  // empty: no override file
    std::string record;
  };
  const std::vector<Case> cases = {
      {"application name leaving the shared folder", "../../escape", kJre, "",
       "[Extractor] The application name '../../escape' cannot name a folder (it holds a '/'); the run ends\n"},
      {"JRE name of the parent folder", kApp, "..", "",
       "[Extractor] The JRE name '..' cannot name a folder (it names a folder of its own); the run ends\n"},
      {"JRE name too long for a folder", kApp, std::string(300, 'j'), "",
       "(it is longer than 226 bytes); the run ends\n"},
      {"application name too long for a folder", std::string(240, 'a'), kJre, "",
       "[Extractor] The application name '" + std::string(240, 'a') +
           "' cannot name a folder (it is longer than 226 bytes); the run ends\n"},
      {"override naming another folder", kApp, kJre, "../../escape",
       "cannot name a folder (it holds a '/'); the run ends\n"},
      // The updater's version folders carry its name.
      {"application named as the updater", "Pellomar", kJre, "",
       "[Extractor] The application name 'Pellomar' cannot name a folder (it is the updater's own name); the run "
       "ends\n"},
      {"JRE named as the updater", kApp, "Pellomar", "",
       "[Extractor] The JRE name 'Pellomar' cannot name a folder (it is the updater's own name); the run ends\n"},
      {"override naming the updater", kApp, kJre, "Pellomar",
       "cannot name a folder (it is the updater's own name); the run ends\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(home());
    ASSERT_EQ(mkdir(home().c_str(), 0755), 0);
    if (!c.overrideText.empty()) {
      std::filesystem::create_directories(master(c.appName) + "/PMApps");
      writeFile(master(c.appName) + "/PMApps/JreNameOverride", c.overrideText);
    }
    // pellomar-wrap refuses such names, so the wrapper is built with names of
    // its own, replaced afterwards in the App Name field and the jre_name
    // parameter (a field ends at its NUL byte: any length reads back).
    const std::string appMark = "AppNameToReplace", jreMark = "JreNameToReplace";
    std::vector<std::string> options = wrapperOptions("12", "3");
    options[1] = appMark;
    options[5] = "jre_name=" + jreMark;
    buildWrapper(path("named.wrap"), options);
    std::string bytes = readFile(path("named.wrap"));
    for (const auto& [mark, name] : {std::pair(appMark, c.appName), std::pair(jreMark, c.jreName)}) {
      const std::string field = mark + '\0';
      ASSERT_EQ(countOf(bytes, field), 1u) << mark;
      bytes.replace(bytes.find(field), field.size(), name + '\0');
    }
    writeFile(path("named.wrap"), bytes);
    ASSERT_EQ(chmod(path("named.wrap").c_str(), 0755), 0);
    ProcessResult r = runWrapper(path("named.wrap"));
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(contains(r.output, c.record)) << r.output;
    EXPECT_FALSE(contains(r.output, "[Extractor] Checking for a latest valid GU")) << r.output;
    EXPECT_FALSE(exists(dir_ + "/escape"));
    EXPECT_EQ(listNames(home()), std::vector<std::string>{".Pellomar"});
  }
}

// A user's run that cannot install into its own folders says which folder
// and why, and never asks for administrator rights that would not help.
TEST_F(SecondUserTest, ARunThatCannotInstallSaysWhereAndWhy) {
  buildWrapper(path("demo.wrap"), wrapperOptions("12", "3"));
  ASSERT_EQ(chmod(path("demo.wrap").c_str(), 0755), 0);
  const std::string master = intruderHome() + "/.Pellomar/Pellomar-" + kApp;
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"a home folder nobody may write", [&] { ASSERT_EQ(chmod(intruderHome().c_str(), 0555), 0); },
       "cannot create " + master},
      {"a file where the shared folder belongs",
       [&] {
         writeFile(intruderHome() + "/.Pellomar", "");
         ASSERT_EQ(chown((intruderHome() + "/.Pellomar").c_str(), kIntruder, kIntruder), 0);
       },
       "Not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(intruderHome());
    ASSERT_EQ(mkdir(intruderHome().c_str(), 0755), 0);
    ASSERT_EQ(chown(intruderHome().c_str(), kIntruder, kIntruder), 0);
    c.arrange();
    ProcessResult r = runWithOpt({path("demo.wrap")}, true);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(contains(r.output, "[Extractor] Cannot install into " + master + ": ")) << r.output;
    EXPECT_TRUE(contains(r.output, c.reason)) << r.output;
    EXPECT_TRUE(contains(r.output, "[Extractor] Unable to create GU Temp folder - assuming elevation required\n"));
    EXPECT_TRUE(contains(r.output, master + " is in this user's own folders, which this run cannot write")) << r.output;
    EXPECT_FALSE(contains(r.output, "pkexec")) << r.output;
    EXPECT_FALSE(contains(r.output, "[Extractor] Logging to ")) << "no log file was opened";
  }
}

// A user the password database does not know installs into $HOME, never
// into a folder at the root of the file system.
TEST_F(SecondUserTest, AUserWithoutAnEntryInstallsIntoHome) {
  buildWrapper(path("demo.wrap"), wrapperOptions("12", "3"));
  RunOptions options = E2eTest::wrapperOptions();
  options.user = std::make_pair(static_cast<uid_t>(64125), static_cast<gid_t>(64125));
  ASSERT_EQ(mkdir(path("nobody").c_str(), 0755), 0);
  ASSERT_EQ(chown(path("nobody").c_str(), 64125, 64125), 0);
  options.workDir = path("nobody");
  options.env.push_back("HOME=" + path("nobody"));
  ProcessResult r = runProgram({path("demo.wrap")}, options);
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(contains(r.output, "HomeDir is " + path("nobody") + "\n")) << r.output;
  EXPECT_TRUE(exists(path("nobody") + "/.Pellomar/Pellomar-" + kApp + "/Pellomar-Pellomar-12-complete"));
  EXPECT_TRUE(contains(r.output, "Hello from DemoApp 3")) << r.output;
}

}  // namespace
}  // namespace pellomar::e2e
