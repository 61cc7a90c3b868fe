// Modes set, not inherited: what an install makes has the same modes whatever
// the umask of the run that made it. Real wrappers install under umask 0, 022
// and 077, into a home folder and, as root, for all users (a private folder
// bound over /opt), with the JRE from each of its sources: the wrapper's tail,
// the update server (a real HTTP server on 127.0.0.1) and a JRE on the system.
// Each master folder is then walked entry by entry: folders and programs 0755,
// other files 0644, the logs, the launch-properties files and the install lock
// 0600. The JREs carry real ELF files of the JRE made for the tests (a
// jspawnhelper, a shared library, a program) beside the scripts that stand in
// for java and unpack200, and the stand-ins write their output as the real
// programs do, with modes from the umask. The runs' PATH holds `which` only,
// so that no java is found there unless a test puts one.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/e2e/harness.h"
#include "util/file_ops.h"

namespace pellomar::e2e {
namespace {

namespace fs = std::filesystem;

const std::string kJavaDir = PELLOMAR_JAVA_DIR;
const std::string kApp = "ModesApp";
const std::string kJre = "modesjre";
const std::string kGuFolder = "Pellomar-Pellomar-12-complete";
const std::string kAppFolder = "Pellomar-" + kApp + "-3-complete";
const std::vector<mode_t> kUmasks = {0000, 0022, 0077};

std::string octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode));
  return text;
}

// The first four bytes of `path` (fewer when it is shorter).
std::string headOf(const std::string& path) {
  char head[4] = {};
  std::ifstream in(path, std::ios::binary);
  in.read(head, sizeof head);
  return std::string(head, static_cast<std::size_t>(in.gcount()));
}

// The test's own reading of what a program is: an ELF file or a script.
bool isProgram(const std::string& path) {
  const std::string head = headOf(path);
  return head == std::string("\x7f" "ELF", 4) || head.compare(0, 2, "#!") == 0;
}

// Files that hold settings or may hold secrets, 0600 wherever they are.
bool isPrivate(const std::string& name) {
  return startsWith(name, "Wrapper-") || startsWith(name, "PMLaunchProperties-") ||
         name == ".pellomar-install.lock";
}

// A relative path whose last name differs from run to run (a log's, a
// launch-properties file's) as one name for all of them.
std::string generic(const std::string& relative) {
  const std::size_t slash = relative.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : relative.substr(0, slash + 1);
  const std::string name = relative.substr(folder.size());
  if (startsWith(name, "Wrapper-")) return folder + "Wrapper-*.log";
  if (startsWith(name, "PMLaunchProperties-")) return folder + "PMLaunchProperties-*";
  return relative;
}

// Walks `root` and everything below it, links never followed, and checks
// each entry's exact mode: folders 0755; the log, launch-properties files and
// lock 0600; programs 0755; other files 0644. Every entry belongs to `owner`.
// An install makes no link, no temporary or partial file survives it, and
// what the updater and application stand-ins write is theirs and passed over.
// Returns the modes by generic() path ("." for the root).
std::map<std::string, mode_t> expectInstallModes(const std::string& root, uid_t owner) {
  std::map<std::string, mode_t> modes;
  struct stat top {};
  EXPECT_EQ(lstat(root.c_str(), &top), 0) << root;
  EXPECT_TRUE(S_ISDIR(top.st_mode)) << root;
  EXPECT_EQ(octal(top.st_mode & 07777), octal(0755)) << root;
  modes["."] = top.st_mode & 07777;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string full = entry.path().string();
    const std::string relative = fs::relative(entry.path(), root).string();
    const std::string name = entry.path().filename().string();
    struct stat st {};
    if (lstat(full.c_str(), &st) != 0) {
      ADD_FAILURE() << relative << " cannot be examined";
      continue;
    }
    if (name == "updater-received.txt" || name == "demo-ran.txt") continue;
    EXPECT_FALSE(startsWith(name, "PellomarTemp-") || contains(name, ".download-") || contains(name, ".partial-"))
        << relative << " was left behind";
    EXPECT_EQ(st.st_uid, owner) << relative;
    mode_t expected = 0;
    if (S_ISLNK(st.st_mode)) {
      ADD_FAILURE() << relative << " is a link: an install makes none";
      continue;
    } else if (S_ISDIR(st.st_mode)) {
      expected = 0755;
    } else if (!S_ISREG(st.st_mode)) {
      ADD_FAILURE() << relative << " is neither a folder nor a regular file";
      continue;
    } else if (isPrivate(name)) {
      expected = 0600;
    } else {
      expected = isProgram(full) ? 0755 : 0644;
    }
    const mode_t mode = st.st_mode & 07777;
    EXPECT_EQ(octal(mode), octal(expected)) << relative;
    modes[generic(relative)] = mode;
  }
  return modes;
}

// Each of `required` is in `modes` with its mode: the walk saw what it had to.
void expectEntries(const std::map<std::string, mode_t>& modes, const std::map<std::string, mode_t>& required) {
  for (const auto& [path, mode] : required) {
    const auto found = modes.find(path);
    if (found == modes.end()) {
      ADD_FAILURE() << path << " is missing";
    } else {
      EXPECT_EQ(octal(found->second), octal(mode)) << path;
    }
  }
}

// The rule that tells programs by their first bytes, over the real JRE made
// for the tests and the real LZMA tool: every file the JRE's own build made
// executable (bin/java, lib/jspawnhelper, ...) is a program, and so are its
// shared libraries (0644 in the JRE, 0755 once installed); its other files
// are data.
TEST(ProgramRuleTest, TellsTheProgramsOfARealJre) {
  const std::string jre = kJavaDir + "/jre";
  std::size_t programs = 0, data = 0;
  for (const auto& entry : fs::recursive_directory_iterator(jre)) {
    const std::string file = entry.path().string();
    struct stat st {};
    ASSERT_EQ(lstat(file.c_str(), &st), 0) << file;
    if (!S_ISREG(st.st_mode)) continue;
    SCOPED_TRACE(file);
    const std::string head = headOf(file);
    const bool executable = (st.st_mode & S_IXUSR) != 0;
    const bool library = endsWith(file, ".so");
    const mode_t expected = executable || library ? 0755 : 0644;
    EXPECT_EQ(octal(installModeForContent(head)), octal(expected));
    ++(expected == 0755 ? programs : data);
  }
  for (const char* program : {"/bin/java", "/lib/jspawnhelper", "/lib/libjli.so", "/lib/server/libjvm.so"}) {
    SCOPED_TRACE(program);
    EXPECT_EQ(octal(installModeForContent(headOf(jre + program))), octal(0755));
  }
  for (const char* dataFile : {"/lib/modules", "/lib/security/cacerts", "/release", "/lib/jvm.cfg"}) {
    SCOPED_TRACE(dataFile);
    EXPECT_EQ(octal(installModeForContent(headOf(jre + dataFile))), octal(0644));
  }
  EXPECT_GT(programs, 5u);
  EXPECT_GT(data, 10u);
  EXPECT_EQ(octal(installModeForContent(headOf(binPath("lzma32")))), octal(0755));
}

class ModesTest : public E2eTest {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    makeKeys();
    // No java on the PATH unless a test puts one there.
    ASSERT_EQ(mkdir(path("pathbin").c_str(), 0755), 0);
    ASSERT_EQ(symlink("/usr/bin/which", path("pathbin/which").c_str()), 0);
    env_ = {"PATH=" + path("pathbin")};
    const std::string picture = readFile(PELLOMAR_SOURCE_DIR "/tools/demo/nativesplash.png");
    ASSERT_FALSE(picture.empty());
    writeFile(path("splash.png"), picture);
    writeFile(path("splash.b64"), base64(picture));
  }

  // A JRE with real ELF files of the tests' JRE and scripts for java and
  // unpack200 that write as the real ones do: java's class-data dump makes
  // lib/server/classes.jsa (and its folder), unpack200 its output, with the
  // modes the umask leaves.
  std::string makeJre(const std::string& name) {
    const std::string jre = path(name);
    for (const char* folder : {"", "/bin", "/lib", "/lib/security", "/conf"}) {
      EXPECT_EQ(mkdir((jre + folder).c_str(), 0755), 0) << folder;
    }
    writeFile(jre + "/bin/java",
              "#!/bin/sh\n"
              "if [ \"$1\" = -Xshare:dump ]; then\n"
              "  jre=${0%/bin/java}\n"
              "  /bin/mkdir -p \"$jre/lib/server\" && printf 'class data' > \"$jre/lib/server/classes.jsa\"\n"
              "  exit\n"
              "fi\n"
              "exec " + kJavaDir + "/jre/bin/java \"$@\"\n");
    writeFile(jre + "/bin/unpack200", "#!/bin/sh\n/bin/cat \"$1\" > \"$2\"\n");
    for (const char* program : {"/bin/java", "/bin/unpack200"}) EXPECT_EQ(chmod((jre + program).c_str(), 0755), 0);
    for (const char* real : {"/bin/keytool", "/lib/jspawnhelper", "/lib/libjli.so"}) {
      fs::copy_file(kJavaDir + "/jre" + real, jre + real);
    }
    writeFile(jre + "/lib/security/cacerts", "original store\n");
    writeFile(jre + "/conf/net.properties", "java.net.useSystemProxies=false\n");
    writeFile(jre + "/release", "JAVA_VERSION=\"17\"\n");
    return jre;
  }

  std::string makeGu() {
    const std::string gu = makeUpdaterStandIn(path("gu"), kApp);
    writeFile(gu + "/cacerts", "our own store\n");
    EXPECT_EQ(mkdir((gu + "/scripts").c_str(), 0755), 0);
    writeFile(gu + "/scripts/check.sh", "#!/bin/sh\nexit 0\n");
    return gu;
  }

  std::string makeApp() {
    const std::string app = path("app");
    for (const char* folder : {"", "/bin", "/lib", "/data"}) EXPECT_EQ(mkdir((app + folder).c_str(), 0755), 0);
    writeFile(app + "/app.jar", readFile(kJavaDir + "/app.jar"));
    writeFile(app + "/version.txt", "3\n");
    writeFile(app + "/bin/start.sh", "#!/bin/sh\nexec java -jar app.jar\n");
    fs::copy_file(kJavaDir + "/jre/lib/libjava.so", app + "/lib/native.so");
    // A pack200 entry: the installed JRE's unpack200 writes lib/packed.jar.
    writeFile(app + "/lib/packed.jar.pack", std::string("PK\x03\x04", 4) + "packed classes");
    writeFile(app + "/data/notes.txt", "notes\n");
    return app;
  }

  // The options every wrapper here is built with, and `extra`.
  std::vector<std::string> options(const std::vector<std::string>& extra) {
    std::vector<std::string> o = {"--app-name", kApp, "--private-key", path("k"), "--param", "jre_name=" + kJre,
                                  "--gu", makeGu(), "--gu-version", "12", "--app", makeApp(), "--app-version", "3",
                                  "--splash", path("splash.png"), "--can-override-splash", "--param-file",
                                  "splash_image=" + path("splash.b64")};
    o.insert(o.end(), extra.begin(), extra.end());
    return o;
  }

  // The update server's folder for a downloaded JRE, served on 127.0.0.1;
  // returns the URL.
  std::string serveJre() {
    const std::string site = path("site");
    ProcessResult made = runProcess({wrapToolPath(), "jre-server", "--jre", makeJre("served-jre"), "--jre-name", kJre,
                                     "--jre-version", "17", "--private-key", path("k"), "-o", site});
    EXPECT_EQ(made.status, 0) << made.output;
    return startServer({"-m", "http.server", "--bind", "127.0.0.1", "--directory", site});
  }

  // Runs `wrapper` under `mask`; with `opt`, that folder is /opt.
  ProcessResult run(const std::string& wrapper, mode_t mask, const std::string& opt = "",
                    std::optional<uid_t> user = std::nullopt) {
    RunOptions o = wrapperOptions();
    o.umask = mask;
    if (!opt.empty()) o.binds = {{opt, "/opt"}};
    if (user) o.user = std::make_pair(*user, static_cast<gid_t>(*user));
    return runProgram({wrapper}, o);
  }

  // What every install here must hold, in the JRE folder `jre`, with `extra`.
  static std::map<std::string, mode_t> required(const std::string& jre, const std::map<std::string, mode_t>& extra) {
    std::map<std::string, mode_t> r = {
        {".", 0755},
        {".pellomar-install.lock", 0600},
        {"logs", 0755},
        {"logs/Wrapper-*.log", 0600},
        {"PMAppsSharedConfig", 0755},
        {kGuFolder, 0755},
        {kGuFolder + "/lzma32", 0755},
        {kGuFolder + "/cacerts", 0644},
        {kGuFolder + "/updater.jar", 0644},
        {kGuFolder + "/PellomarLaunch", 0644},
        {kGuFolder + "/nativesplash.png", 0644},
        {kGuFolder + "/scripts", 0755},
        {kGuFolder + "/scripts/check.sh", 0755},
        {kGuFolder + "/PMLaunchProperties-*", 0600},
        {jre, 0755},
        {jre + "/bin/java", 0755},
        {jre + "/bin/" + kApp, 0755},
        {jre + "/bin/unpack200", 0755},
        {jre + "/bin/keytool", 0755},
        {jre + "/lib/jspawnhelper", 0755},
        {jre + "/lib/libjli.so", 0755},
        {jre + "/lib/security/cacerts", 0644},
        {jre + "/conf/net.properties", 0644},
        {jre + "/release", 0644},
        {kAppFolder, 0755},
        {kAppFolder + "/app.jar", 0644},
        {kAppFolder + "/version.txt", 0644},
        {kAppFolder + "/bin/start.sh", 0755},
        {kAppFolder + "/lib/native.so", 0755},
        {kAppFolder + "/lib/packed.jar", 0644},
        {kAppFolder + "/data/notes.txt", 0644},
    };
    r.insert(extra.begin(), extra.end());
    return r;
  }

  // Builds `wrapper`, then installs and launches it under each umask into a
  // fresh `masterFolder` (with `opt` as /opt, if any): the same exact modes
  // every time, the required entries among them. The cacerts override is in
  // the JRE.
  void expectTheSameModesUnderEveryUmask(const std::string& wrapper, const std::string& masterFolder,
                                         const std::map<std::string, mode_t>& requiredEntries, const std::string& jre,
                                         const std::string& opt = "") {
    std::map<std::string, mode_t> first;
    for (const mode_t mask : kUmasks) {
      SCOPED_TRACE("umask " + octal(mask));
      fs::remove_all(masterFolder);
      ProcessResult r = run(wrapper, mask, opt);
      ASSERT_EQ(r.status, 0) << r.output;
      EXPECT_TRUE(contains(r.output, "Hello from DemoApp 3")) << r.output;
      EXPECT_EQ(readFile(masterFolder + "/" + jre + "/lib/security/cacerts"), "our own store\n");
      const std::map<std::string, mode_t> modes = expectInstallModes(masterFolder, 0);
      expectEntries(modes, requiredEntries);
      if (first.empty()) {
        first = modes;
      } else {
        EXPECT_EQ(modes, first) << "the umask changed the installed tree";
      }
    }
  }
};

// The JRE from the wrapper's tail; the update server has no version file, so
// the one the run fetches fails (what it leaves follows the rule as well).
TEST_F(ModesTest, HomeInstallWithTheEmbeddedJre) {
  ASSERT_EQ(mkdir(path("empty-site").c_str(), 0755), 0);
  const std::string url = startServer({"-m", "http.server", "--bind", "127.0.0.1", "--directory", path("empty-site")});
  const std::string jre = "Pellomar-" + kJre + "-17-complete";
  buildWrapper(path("w.wrap"),
               options({"--jre", makeJre("jre"), "--jre-version", "17", "--update-url", url}));
  expectTheSameModesUnderEveryUmask(path("w.wrap"), master(kApp),
                                    required(jre, {{jre + "/lib/server", 0755}, {jre + "/lib/server/classes.jsa", 0644}}),
                                    jre);
}

// The JRE downloaded from the update server, with its version file in the
// updater's folder.
TEST_F(ModesTest, HomeInstallWithADownloadedJre) {
  const std::string url = serveJre();
  const std::string jre = "Pellomar-" + kJre + "-17-complete";
  buildWrapper(path("w.wrap"), options({"--update-url", url}));
  expectTheSameModesUnderEveryUmask(path("w.wrap"), master(kApp),
                                    required(jre, {{kGuFolder + "/Pellomar-" + kJre + "-version.txt", 0644},
                                                   {jre + "/lib/server", 0755},
                                                   {jre + "/lib/server/classes.jsa", 0644}}),
                                    jre);
}

// A JRE on the system, whose own modes are anything but the install's: its
// copy has the install's modes all the same.
TEST_F(ModesTest, HomeInstallWithACopiedSystemJre) {
  const std::string system = makeJre("system-jre");
  for (const auto& [file, mode] : std::vector<std::pair<std::string, mode_t>>{{"/bin/java", 0700},
                                                                             {"/lib/jspawnhelper", 0500},
                                                                             {"/lib", 0700},
                                                                             {"/lib/security/cacerts", 0666},
                                                                             {"/release", 0755},
                                                                             {"/conf/net.properties", 0600}}) {
    ASSERT_EQ(chmod((system + file).c_str(), mode), 0) << file;
  }
  ASSERT_EQ(symlink((system + "/bin/java").c_str(), path("pathbin/java").c_str()), 0);
  const std::string jre = "Pellomar-" + kJre + "-00000000000-complete";
  buildWrapper(path("w.wrap"), options({}));
  expectTheSameModesUnderEveryUmask(path("w.wrap"), master(kApp), required(jre, {}), jre);
}

// Root installs for all users under each umask, and a second user of the
// machine then runs the install (which needs it readable and runnable by
// all), with their own log and launch-properties file in a folder of theirs.
TEST_F(ModesTest, InstallForAllUsersByRootAndASecondUsersOwnFiles) {
  // The second user enters the test folder, runs the wrapper and reads the
  // JRE made for the tests.
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  uid_t second = 61000;
  while (getpwuid(second) != nullptr || getgrgid(second) != nullptr) ++second;
  const std::string secondHome = path("second");
  writeFile(dir_ + "/passwd", readFile(dir_ + "/passwd") + "pmmodes:x:" + std::to_string(second) + ":" +
                                  std::to_string(second) + ":second user:" + secondHome + ":/usr/sbin/nologin\n");
  const std::string opt = path("opt");
  ASSERT_EQ(mkdir(opt.c_str(), 0755), 0);
  const std::string url = serveJre();
  const std::string jre = "Pellomar-" + kJre + "-17-complete";
  buildWrapper(path("w.wrap"), options({"--install-type", "perm_all", "--jre", makeJre("jre"), "--jre-version", "17",
                                        "--update-url", url}));
  const std::string optMaster = opt + "/Pellomar-" + kApp;
  const std::map<std::string, mode_t> rootRequired =
      required(jre, {{kGuFolder + "/Pellomar-" + kJre + "-version.txt", 0644},
                     {jre + "/lib/server", 0755},
                     {jre + "/lib/server/classes.jsa", 0644}});
  const std::string ownFolder = ".Pellomar/Pellomar-" + kApp;
  const std::map<std::string, mode_t> secondRequired = {
      {".", 0755},
      {".Pellomar", 0755},
      {ownFolder, 0755},
      {ownFolder + "/logs", 0755},
      {ownFolder + "/logs/Wrapper-*.log", 0600},
      {ownFolder + "/PMLaunchProperties", 0755},
      {ownFolder + "/PMLaunchProperties/PMLaunchProperties-*", 0600}};
  std::map<std::string, mode_t> firstRoot, firstSecond;
  for (const mode_t mask : kUmasks) {
    SCOPED_TRACE("umask " + octal(mask));
    fs::remove_all(optMaster);
    fs::remove_all(secondHome);
    ASSERT_EQ(mkdir(secondHome.c_str(), 0755), 0);
    ASSERT_EQ(chown(secondHome.c_str(), second, second), 0);

    ProcessResult byRoot = run(path("w.wrap"), mask, opt);
    ASSERT_EQ(byRoot.status, 0) << byRoot.output;
    EXPECT_TRUE(contains(byRoot.output, "Hello from DemoApp 3")) << byRoot.output;
    const std::map<std::string, mode_t> rootModes = expectInstallModes(optMaster, 0);
    expectEntries(rootModes, rootRequired);

    ProcessResult bySecond = run(path("w.wrap"), mask, opt, second);
    EXPECT_EQ(bySecond.status, 0) << bySecond.output;
    EXPECT_TRUE(contains(bySecond.output, "[Extractor] Running without extraction now\n")) << bySecond.output;
    EXPECT_TRUE(contains(bySecond.output, "Hello from DemoApp 3")) << bySecond.output;
    EXPECT_EQ(expectInstallModes(optMaster, 0), rootModes) << "the second user's run changed the install";
    const std::map<std::string, mode_t> secondModes = expectInstallModes(secondHome, second);
    expectEntries(secondModes, secondRequired);

    if (firstRoot.empty()) {
      firstRoot = rootModes;
      firstSecond = secondModes;
    } else {
      EXPECT_EQ(rootModes, firstRoot) << "the umask changed the installed tree";
      EXPECT_EQ(secondModes, firstSecond) << "the umask changed the second user's files";
    }
  }
}

}  // namespace
}  // namespace pellomar::e2e
