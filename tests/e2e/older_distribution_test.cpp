// A real wrapper on an older desktop: inside the root of an older distribution
// (PELLOMAR_E2E_OLDER_ROOT, made by scripts/older-distribution-root.sh:
// Debian 11, glibc 2.31, with its own libX11, libpng and libcurl), run with
// chroot in a private mount namespace with /proc, the test's folders and the
// socket of a private Xvfb bound in. The wrapper installs and verifies its
// signed archives, shows the splash on that display, downloads its JRE from a
// server on 127.0.0.1 through the root's libcurl, and launches; the JRE's
// java is a stand-in that records how it was started (the build machine's
// JDK needs a newer glibc). The probe of the glibc floor runs there too.
// Skips without the root.
#include "tests/e2e/harness.h"

#include <X11/Xlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "splash/testing/screenshot.h"
#include "splash/testing/xvfb.h"
#include "tools/wrap/launch_file_writer.h"

namespace pellomar::e2e {
namespace {

const std::string kApp = "OlderApp";
const std::string kJre = "olderjre";

// Watches a display from a connection of its own for a viewable top-level
// window at least `minWidth` x `minHeight` (the splash), and keeps a
// screenshot of it once it has been up for a moment.
class WindowWatcher {
 public:
  bool start(const std::string& display, int minWidth, int minHeight) {
    display_ = XOpenDisplay(display.c_str());
    if (display_ == nullptr) return false;
    minWidth_ = minWidth;
    minHeight_ = minHeight;
    thread_ = std::thread([this] { watch(); });
    return true;
  }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (display_ != nullptr) XCloseDisplay(display_);
    display_ = nullptr;
  }
  ~WindowWatcher() { stop(); }

  bool seen() const { return seen_; }
  const testing::Screenshot& shot() const { return shot_; }

 private:
  void watch() {
    // A window can go between the listing and the question about it.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    const Window root = DefaultRootWindow(display_);
    auto firstSeen = std::chrono::steady_clock::time_point();
    while (!stop_) {
      Window rootReturn = 0, parent = 0;
      Window* children = nullptr;
      unsigned count = 0;
      if (XQueryTree(display_, root, &rootReturn, &parent, &children, &count) != 0) {
        for (unsigned i = 0; i < count; ++i) {
          XWindowAttributes attributes{};
          if (XGetWindowAttributes(display_, children[i], &attributes) == 0) continue;
          if (attributes.map_state != IsViewable || attributes.width < minWidth_ || attributes.height < minHeight_) {
            continue;
          }
          if (!seen_) firstSeen = std::chrono::steady_clock::now();
          seen_ = true;
          if (shot_.empty() && std::chrono::steady_clock::now() - firstSeen > std::chrono::milliseconds(300)) {
            shot_ = testing::captureWindow(display_, children[i]);
          }
        }
        if (children != nullptr) XFree(children);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  Display* display_ = nullptr;
  int minWidth_ = 0;
  int minHeight_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> seen_{false};
  testing::Screenshot shot_;
};

class OlderDistributionTest : public E2eTest {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    root_ = envOr("PELLOMAR_E2E_OLDER_ROOT");
    if (root_.empty()) {
      GTEST_SKIP() << "no older distribution to run in: PELLOMAR_E2E_OLDER_ROOT names its root "
                      "(scripts/older-distribution-root.sh makes one; scripts/test.sh runs this stage)";
    }
    if (!envOr("PELLOMAR_E2E_STUB").empty()) GTEST_SKIP() << "the older root is for the native stub";
    ASSERT_TRUE(exists(root_ + "/.pellomar-root-complete")) << root_ << " is no complete root";
    for (const char* d : {"tmp", "tmp/.X11-unix"}) ASSERT_EQ(mkdir(path(d).c_str(), 01777), 0);
  }

  // Runs `args` inside the root, as root with the test's home folder as
  // /root, the test's folder as /mnt, a private /tmp holding the host's X
  // sockets, and only the environment `env` besides HOME, PATH and TMPDIR.
  ProcessResult runInRoot(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    const std::string script =
        "root=$1 folder=$2; shift 2\n"
        "mount -t proc proc \"$root/proc\"\n"
        "mount --bind \"$folder/home\" \"$root/root\"\n"
        "mount --bind \"$folder/tmp\" \"$root/tmp\"\n"
        "mount --bind /tmp/.X11-unix \"$root/tmp/.X11-unix\"\n"
        "mount --bind \"$folder\" \"$root/mnt\"\n"
        "exec chroot \"$root\" \"$@\"\n";
    std::vector<std::string> command = {"/usr/bin/unshare", "--mount", "--propagation", "private", "--",
                                        "/bin/sh",          "-ec",     script,          "sh",        root_,
                                        dir_,               "/usr/bin/env", "-i", "HOME=/root", "TMPDIR=/tmp",
                                        "PATH=/usr/local/bin:/usr/bin:/bin"};
    command.insert(command.end(), env.begin(), env.end());
    command.insert(command.end(), args.begin(), args.end());
    test::RunOptions options;
    options.output = test::Output::kMerged;
    options.deadline = std::chrono::minutes(2);
    return test::runProcess(command, options);
  }

  // The updater (its launch file names the stand-in's main class) with the
  // splash picture of the demo.
  std::string makeGu() {
    const std::string gu = path("gu");
    mkdir(gu.c_str(), 0755);
    writeFile(gu + "/updater.jar", readFile(std::string(PELLOMAR_JAVA_DIR) + "/updater.jar"));
    LaunchFileDescription launch;
    launch.mainClass = "UpdaterStandIn";
    launch.appName = kApp;
    launch.classpath = {"updater.jar"};
    const Result<std::string> bytes = encodeLaunchFile(launch);
    EXPECT_TRUE(bytes) << bytes.status().describe();
    writeFile(gu + "/PellomarLaunch", bytes ? *bytes : std::string());
    return gu;
  }

  // A JRE whose java records its arguments in /mnt/java-arguments.txt (the
  // test's folder) and says so.
  std::string makeJre() {
    const std::string jre = path("served-jre");
    for (const char* d : {"", "/bin", "/lib", "/lib/security"}) mkdir((jre + d).c_str(), 0755);
    writeFile(jre + "/bin/java",
              "#!/bin/sh\n"
              "{ echo \"$0\"; for argument in \"$@\"; do echo \"$argument\"; done; } > /mnt/java-arguments.txt\n"
              "echo \"[java stand-in] started with $# arguments\"\n");
    writeFile(jre + "/bin/unpack200", "#!/bin/sh\ncp \"$1\" \"$2\"\n");
    for (const char* program : {"/bin/java", "/bin/unpack200"}) chmod((jre + program).c_str(), 0755);
    writeFile(jre + "/lib/security/cacerts", "the served store\n");
    return jre;
  }

  // Serves `folder` on 127.0.0.1 (the root shares the network), answering
  // the JRE archive after a second, so that the splash is up long enough to
  // be seen; returns the base URL.
  std::string serveSlowly(const std::string& folder) {
    writeFile(path("serve.py"),
              "import functools, http.server, sys, time\n"
              "folder, port = sys.argv[1], int(sys.argv[2])\n"
              "class Handler(http.server.SimpleHTTPRequestHandler):\n"
              "    def do_GET(self):\n"
              "        if self.path.endswith('.p2.l2'):\n"
              "            time.sleep(1)\n"
              "        super().do_GET()\n"
              "    def log_message(self, format, *args):\n"
              "        pass\n"
              "handler = functools.partial(Handler, directory=folder)\n"
              "http.server.ThreadingHTTPServer(('127.0.0.1', port), handler).serve_forever()\n");
    return startServer({path("serve.py"), folder});
  }

  std::string root_;
};

// The glibc of the root, as its ldd says ("2.31").
std::string glibcVersionOf(const ProcessResult& ldd) {
  const std::string firstLine = ldd.output.substr(0, ldd.output.find('\n'));
  return firstLine.substr(firstLine.rfind(' ') + 1);
}

TEST_F(OlderDistributionTest, WrapperInstallsShowsTheSplashDownloadsItsJreAndLaunches) {
  const ProcessResult ldd = runInRoot({"/usr/bin/ldd", "--version"});
  ASSERT_EQ(ldd.status, 0) << ldd.output;
  const std::string glibc = glibcVersionOf(ldd);
  std::printf("glibc of %s: %s\n", root_.c_str(), glibc.c_str());
  // Older than 2.34, where the functions the stub used to ask for moved.
  ASSERT_TRUE(glibc.rfind("2.", 0) == 0 && std::stoi(glibc.substr(2)) < 34) << ldd.output;

  std::string why;
  testing::Xvfb xvfb;
  if (!xvfb.start(why)) GTEST_SKIP() << "no X server for the splash: " << why;

  makeKeys();
  const std::string site = path("site");
  ProcessResult served = runProcess({wrapToolPath(), "jre-server", "--jre", makeJre(), "--jre-name", kJre,
                                     "--jre-version", "17", "--private-key", path("k"), "-o", site});
  ASSERT_EQ(served.status, 0) << served.output;
  const std::string url = serveSlowly(site);

  mkdir(path("app").c_str(), 0755);
  writeFile(path("app/version.txt"), "1\n");
  buildWrapper(path("older.wrap"),
               {"--app-name", kApp, "--gu", makeGu(), "--gu-version", "2", "--app", path("app"), "--app-version", "1",
                "--splash", std::string(PELLOMAR_SOURCE_DIR) + "/tools/demo/nativesplash.png", "--private-key",
                path("k"), "--param", "jre_name=" + kJre, "--update-url", url});

  // The splash is the demo picture (420 x 240) in its frame.
  WindowWatcher watcher;
  ASSERT_TRUE(watcher.start(xvfb.display(), 420, 240)) << "cannot watch " << xvfb.display();
  // The loader lists every library it loads into /tmp/loader.<pid>.
  ProcessResult first = runInRoot({"/mnt/older.wrap"}, {"DISPLAY=" + xvfb.display(), "LD_DEBUG=files",
                                                        "LD_DEBUG_OUTPUT=/tmp/loader"});
  watcher.stop();
  EXPECT_EQ(first.status, 0) << first.output;

  // Signed archives, each verified before it is written.
  EXPECT_GE(countOf(first.output, "[ExtractArchive] Archive signature verified.\n"), 3u) << first.output;
  // The splash, with the root's libX11 and libpng.
  EXPECT_TRUE(contains(first.output, "[Splash] Initialising X connection...\n")) << first.output;
  EXPECT_TRUE(contains(first.output, "[Splash] Got image of size: 420 x 240\n")) << first.output;
  EXPECT_FALSE(contains(first.output, "Unable to load")) << first.output;
  EXPECT_FALSE(contains(first.output, "going on without a splash")) << first.output;
  EXPECT_TRUE(watcher.seen()) << "no splash window appeared on " << xvfb.display();
  const std::string shotPath = envOr("PELLOMAR_E2E_SPLASH_SHOT");
  if (!shotPath.empty() && !watcher.shot().empty()) {
    EXPECT_TRUE(testing::saveScreenshot(shotPath, watcher.shot(), why)) << why;
  }
  // The JRE from the server, through the root's libcurl.
  EXPECT_TRUE(contains(first.output, "[JREDownload] JRE Version is 17\n")) << first.output;
  EXPECT_TRUE(contains(first.output, "[JREDownload] JRE Downloaded OK, will extract\n")) << first.output;
  const std::string master = home() + "/.Pellomar/Pellomar-" + kApp;
  EXPECT_EQ(readFile(master + "/Pellomar-" + kJre + "-17-complete/lib/security/cacerts"), "the served store\n");
  EXPECT_EQ(readFile(master + "/Pellomar-" + kApp + "-1-complete/version.txt"), "1\n");
  // The launch: the application's java with the updater's main class.
  EXPECT_TRUE(contains(first.output, "[java stand-in] started with")) << first.output;
  const std::string arguments = readFile(path("java-arguments.txt"));
  EXPECT_TRUE(contains(arguments, "/root/.Pellomar/Pellomar-" + kApp + "/Pellomar-" + kJre + "-17-complete/bin/"))
      << arguments;
  EXPECT_TRUE(contains(arguments, "UpdaterStandIn\n")) << arguments;

  // What the loader loaded in the root, the extractor's own start included.
  std::string loaded;
  for (const std::string& name : listNames(path("tmp"))) {
    if (startsWith(name, "loader.")) loaded += readFile(path("tmp/" + name));
  }
  for (const char* library : {"/libdl.so.2", "/libpthread.so.0", "/libX11.so.6", "/libpng16.so.16",
                              "/libcurl.so.4"}) {
    EXPECT_TRUE(contains(loaded, std::string(library) + "\n") || contains(loaded, std::string(library) + " ["))
        << library << " was not loaded:\n" << loaded.substr(0, 4000);
  }

  // The second run starts what is installed, downloading nothing.
  ProcessResult second = runInRoot({"/mnt/older.wrap"});
  EXPECT_EQ(second.status, 0) << second.output;
  EXPECT_FALSE(contains(second.output, "[JREDownload]")) << second.output;
  EXPECT_TRUE(contains(second.output, "[java stand-in] started with")) << second.output;
}

// Static constructors, exceptions, threads, timed waits and the rest of what
// the floor redirects work on the root's glibc.
TEST_F(OlderDistributionTest, TheFloorProbeWorks) {
  writeFile(path("glibc_floor_probe"), readFile(PELLOMAR_GLIBC_FLOOR_PROBE));
  chmod(path("glibc_floor_probe").c_str(), 0755);
  ProcessResult r = runInRoot({"/mnt/glibc_floor_probe"});
  std::printf("%s", r.output.c_str());
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(contains(r.output, "[probe] everything works\n")) << r.output;
}

}  // namespace
}  // namespace pellomar::e2e
