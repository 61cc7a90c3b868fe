// Prepare-only runs (PMPREPARE_FOR_LAUNCH_ONLY last, as an elevated setup
// runs as root): they install and make the application's java, and nothing
// else. A vendor-signed launch file whose application name is no file name
// makes nothing anywhere, and no prepare-only run connects to a display.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/harness.h"
#include "tools/wrap/launch_file_writer.h"
#include "util/scoped.h"

namespace pellomar::e2e {
namespace {

namespace fs = std::filesystem;

const std::string kApp = "PrepApp";
const std::string kJre = "prepjre";
const std::string kPrepareOnly = "PMPREPARE_FOR_LAUNCH_ONLY";
const std::string kJreBin = "Pellomar-" + kJre + "-17-complete/bin";

// Every path below `root`, relative to it, links not followed; paths below
// `skip` (relative) are left out.
std::set<std::string> pathsBelow(const std::string& root, const std::string& skip = "") {
  std::set<std::string> paths;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    const std::string relative = fs::relative(it->path(), root).string();
    if (!skip.empty() && (relative == skip || startsWith(relative, skip + "/"))) continue;
    paths.insert(relative);
  }
  return paths;
}

// A TCP listener on 127.0.0.1 at an X display's port (6000 + the display
// number) that counts the connections made to it, accepting and closing each
// at once, so a client that tries gives up quickly.
class DisplayListener {
 public:
  DisplayListener() {
    for (int display = 50; display < 100 && !socket_.valid(); ++display) {
      UniqueFd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(static_cast<std::uint16_t>(6000 + display));
      if (s.valid() && ::bind(s.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
          ::listen(s.get(), 16) == 0) {
        socket_ = std::move(s);
        display_ = display;
      }
    }
    if (socket_.valid() && ::pipe2(stop_, O_CLOEXEC) == 0) thread_ = std::thread([this] { serve(); });
  }
  ~DisplayListener() {
    if (thread_.joinable()) {
      if (::write(stop_[1], "x", 1) != 1) ::shutdown(socket_.get(), SHUT_RDWR);
      thread_.join();
    }
    for (int fd : stop_) {
      if (fd >= 0) ::close(fd);
    }
  }
  DisplayListener(const DisplayListener&) = delete;
  DisplayListener& operator=(const DisplayListener&) = delete;

  bool listening() const { return thread_.joinable(); }
  // The DISPLAY value that names this listener.
  std::string display() const { return "127.0.0.1:" + std::to_string(display_); }
  int connections() const { return connections_.load(); }

 private:
  void serve() {
    for (;;) {
      pollfd fds[2] = {{socket_.get(), POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents != 0 || (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return;
      UniqueFd client(::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (client.valid()) ++connections_;
    }
  }

  UniqueFd socket_;
  int display_ = -1;
  int stop_[2] = {-1, -1};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

class PrepareOnlyTest : public E2eTest {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    makeKeys();
    // The tests' small JRE, whose java skips the class-data dump that a JRE
    // install asks for.
    const std::string jre = makeTestJre(path("jre"));
    writeFile(jre + "/bin/java", "#!/bin/sh\n[ \"$1\" = -Xshare:dump ] && exit 0\nexec " +
                                     std::string(PELLOMAR_JAVA_DIR) + "/jre/bin/java \"$@\"\n");
    ASSERT_EQ(chmod((jre + "/bin/java").c_str(), 0755), 0);
    fs::create_directories(path("app"));
    writeFile(path("app/app.jar"), readFile(std::string(PELLOMAR_JAVA_DIR) + "/app.jar"));
    writeFile(path("app/version.txt"), "3\n");
  }

  // A wrapper (updater 12, JRE 17, application 3, signed) whose launch file
  // names the application `launchAppName`.
  std::string buildWith(const std::string& launchAppName, int number) {
    const std::string gu = path("gu" + std::to_string(number));
    LaunchFileDescription launch = standInLaunch(kApp);
    launch.appName = launchAppName;
    makeUpdaterStandIn(gu, launch);
    const std::string wrapper = path("prep" + std::to_string(number) + ".wrap");
    buildWrapper(wrapper, {"--app-name", kApp, "--private-key", path("k"), "--param", "jre_name=" + kJre, "--gu",
                           gu, "--gu-version", "12", "--jre", path("jre"), "--jre-version", "17", "--app",
                           path("app"), "--app-version", "3"});
    return wrapper;
  }

  void emptyHome() {
    for (const auto& n : listNames(home())) fs::remove_all(home() + "/" + n);
  }
};

// The name is checked before anything is made from it, as the launch checks
// it: the prepare-only run installs, makes no application java, logs the
// refusal and ends with status 0 (the install is done); the launch after it
// refuses the name the same way and ends with status 1. Nothing is written
// outside the master folder, and nothing in it beyond what a good name's run
// makes, less its java.
TEST_F(PrepareOnlyTest, AnApplicationNameThatIsNoFileNameMakesNothing) {
  const std::string relativeMaster = "home/.Pellomar/Pellomar-" + kApp;
  // What a good name's prepare-only run leaves in the master folder.
  ProcessResult good = runWrapper(buildWith(kApp, 0), {kPrepareOnly});
  ASSERT_EQ(good.status, 0) << good.output;
  ASSERT_TRUE(contains(good.output, "[Extractor] Prepared " + master(kApp) + "/" + kJreBin + "/" + kApp));
  std::set<std::string> expected = pathsBelow(master(kApp), "logs");
  ASSERT_EQ(expected.erase(kJreBin + "/" + kApp), 1u);

  const std::vector<std::string> names = {"",     ".",       "..",           "/",
                                          "a/b",  "../x",    "../../x",      "../../../../x",
                                          "x/..", "/tmp/x",  std::string(227, 'a')};
  int number = 0;
  for (const std::string& name : names) {
    SCOPED_TRACE("application name '" + name + "'");
    const std::string wrapper = buildWith(name, ++number);
    emptyHome();
    const std::set<std::string> outside = pathsBelow(dir_, relativeMaster);
    const std::string refused = "The launch file's application name '" + name + "' cannot name a file (";

    const ProcessResult prepared = runWrapper(wrapper, {kPrepareOnly});
    EXPECT_EQ(prepared.status, 0) << prepared.output;
    EXPECT_TRUE(contains(prepared.output, refused)) << prepared.output;
    EXPECT_FALSE(contains(prepared.output, "[Extractor] Prepared "));
    EXPECT_EQ(pathsBelow(master(kApp), "logs"), expected);

    const ProcessResult launched = runWrapper(wrapper);
    EXPECT_EQ(launched.status, 1) << launched.output;
    EXPECT_TRUE(contains(launched.output, refused)) << launched.output;
    EXPECT_TRUE(contains(launched.output, "[Extractor] The hand-over to java failed: "));
    EXPECT_FALSE(contains(launched.output, "Hello from DemoApp"));
    EXPECT_EQ(pathsBelow(master(kApp), "logs"), expected);

    std::set<std::string> outsideAfter = pathsBelow(dir_, relativeMaster);
    outsideAfter.erase("home/.Pellomar");
    outsideAfter.erase(relativeMaster);
    EXPECT_EQ(outsideAfter, outside) << "something was written outside the master folder";
  }
}

// A prepare-only run shows nothing, so it opens no display connection, even
// with DISPLAY naming one that accepts connections (as root's elevated run
// might inherit it). The same wrapper's normal run connects, which shows
// that the listener sees a run that tries.
TEST_F(PrepareOnlyTest, APrepareOnlyRunConnectsToNoDisplay) {
  const DisplayListener listener;
  if (!listener.listening()) GTEST_SKIP() << "no free X display port on 127.0.0.1 to listen on";
  env_.push_back("DISPLAY=" + listener.display());
  const std::string wrapper = buildWith(kApp, 0);

  const ProcessResult prepared = runWrapper(wrapper, {kPrepareOnly});
  EXPECT_EQ(prepared.status, 0) << prepared.output;
  EXPECT_TRUE(contains(prepared.output, "[Extractor] Prepared ")) << prepared.output;
  EXPECT_FALSE(contains(prepared.output, "[Splash] Connecting to display"));
  EXPECT_EQ(listener.connections(), 0) << "the prepare-only run connected to the display";

  const ProcessResult launched = runWrapper(wrapper);
  EXPECT_EQ(launched.status, 0) << launched.output;
  EXPECT_TRUE(contains(launched.output, "Hello from DemoApp 3")) << launched.output;
  EXPECT_GE(listener.connections(), 1) << "the normal run did not try the display:\n" << launched.output;
}

}  // namespace
}  // namespace pellomar::e2e
