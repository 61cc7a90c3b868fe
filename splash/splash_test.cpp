// The splash window on a real X server: what it prints, its size, and what it
// shows, read back as another client sees it on the screen. The splash state
// is process-wide and set up once, so each scenario runs in a child process.

// GoogleTest comes before the X headers, whose None and Bool macros it cannot take.
#include <gtest/gtest.h>

#include "splash/splash.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <sys/stat.h>

#include <atomic>
#include <climits>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "splash/splash_window.h"
#include "splash/testing/x11_test.h"
#include "splash/tiles.h"

namespace pellomar {
namespace {

// The entry points under test.
using namespace splash;

using testing::Screenshot;
using namespace std::chrono_literals;

constexpr std::uint32_t kWhite = 0xFFFFFF;
constexpr std::uint32_t kGrey = 0xD2D2D2;

// Colour of pixel (x, y) of a tile table.
std::uint32_t tilePixel(const unsigned char* table, int width, int x, int y) {
  const unsigned char* p = table + y * tiles::rowBytes(width) + 3 * x;
  return static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[1]) << 8 | p[0];
}

// The fill tile steps by 3 and each tile covers the one before it, so column
// c of a filled run shows tile column c % 3.
std::uint32_t fillAt(int column, int row) {
  return tilePixel(tiles::progress, tiles::progress_w, column % 3, row);
}
// The track starts at the fill end; columns 0 to 2 of its tile are alike.
std::uint32_t trackAt(int row) { return tilePixel(tiles::track, tiles::track_w, 0, row); }
// The indefinite row at counter `frame`: tiles start at frame - 10 and abut.
std::uint32_t stripesAt(int column, int row, int frame) {
  const int tileColumn = ((column - frame) % 10 + 10) % 10;
  return tilePixel(tiles::progress_indefinite, tiles::progress_indefinite_w, tileColumn, row);
}

// Where screenshots are kept for a look by eye.
std::string screenshotPath(const std::string& name) {
  std::string dir = ::testing::TempDir();
  if (dir.empty() || dir.back() != '/') dir += '/';
  dir += "pellomar-splash-shots";
  mkdir(dir.c_str(), 0755);
  return dir + "/" + name + ".png";
}

// The view of a second client: a connection of its own to the same server.
class Peer {
 public:
  explicit Peer(const std::string& display) : display_(XOpenDisplay(display.c_str())) {}
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;
  ~Peer() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  Display* get() const { return display_; }

  // Makes sure the server has handled every request of both connections.
  void settle() const {
    if (getDisplay() != nullptr) XSync(getDisplay(), False);
    XSync(display_, False);
  }

  XWindowAttributes attributes() const {
    settle();
    XWindowAttributes attributes{};
    XGetWindowAttributes(display_, splashWindow(), &attributes);
    return attributes;
  }

  // Waits until the window is mapped and viewable (or not), up to 5 s.
  bool waitViewable(bool viewable) const {
    for (int i = 0; i < 500; ++i) {
      if ((attributes().map_state == IsViewable) == viewable) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  Screenshot shot(const std::string& saveAs = "") const {
    settle();
    Screenshot shot = testing::captureWindow(display_, splashWindow());
    if (!saveAs.empty() && !shot.empty()) {
      std::string why;
      EXPECT_TRUE(testing::saveScreenshot(screenshotPath(saveAs), shot, why)) << why;
    }
    return shot;
  }

 private:
  Display* display_;
};

::testing::AssertionResult showsFrame(const Screenshot& shot, int rows, bool closed);

class SplashWindowTest : public testing::XvfbTest {
 protected:
  // Writes a width x height picture of the busy pattern and returns its path.
  std::string patternFile(std::uint32_t width, std::uint32_t height) {
    const std::string file =
        path("pattern-" + std::to_string(width) + "x" + std::to_string(height) + ".png");
    testing::writePicture(file, testing::rgbaPicture(width, height, testing::patternColour));
    return file;
  }

  // Runs `body` in a child with DISPLAY naming the test server.
  void inChild(const std::function<void()>& body) { testing::runInChild(displayName(), body); }

  // Shows the configured splash and checks that it is a width x height window
  // whose picture area is white inside the grey frame (no picture drawn).
  void expectShownWithoutPicture(int width, int height) {
    Peer peer(displayName());
    showSplash();
    ASSERT_TRUE(peer.waitViewable(true));
    redraw();
    const Screenshot shot = peer.shot();
    ASSERT_EQ(shot.width, width);
    ASSERT_EQ(shot.height, height);
    EXPECT_TRUE(showsFrame(shot, height, true));
    EXPECT_TRUE(
        testing::areaMatches(shot, 1, 1, width - 1, height - 1, [](int, int) { return kWhite; }));
  }
};

// The bar rows [top, top + 18) of `shot` show the determinate bar at `percent`.
::testing::AssertionResult showsDeterminateBar(const Screenshot& shot, int top, int percent) {
  const int width = shot.width;
  const int fillEnd = percent == 100 ? width : width * percent / 100;
  return testing::areaMatches(shot, 0, top, width, top + kSplashBarHeight, [&](int x, int y) {
    return x < fillEnd ? fillAt(x, y - top) : trackAt(y - top);
  });
}

::testing::AssertionResult showsStripes(const Screenshot& shot, int top, int frame) {
  return testing::areaMatches(shot, 0, top, shot.width, top + kSplashBarHeight,
                              [&](int x, int y) { return stripesAt(x, y - top, frame); });
}

// The one-pixel grey outline: the top line, both side columns over the first
// `rows` rows and, when `closed`, the bottom line on row rows - 1.
::testing::AssertionResult showsFrame(const Screenshot& shot, int rows, bool closed) {
  const int right = shot.width - 1;
  return testing::areaMatches(shot, 0, 0, shot.width, rows, [&](int x, int y) -> std::uint32_t {
    if (x == 0 || x == right || y == 0 || (closed && y == rows - 1)) return kGrey;
    return shot.at(x, y);  // inside: checked elsewhere
  });
}

TEST(SplashNoDisplayTest, EveryOperationPrintsItsLineAndReturns) {
  testing::runInChild("", [] {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    init();
    setSplashBuffer(7);
    configureSplash("/nowhere/nativesplash.png");
    EXPECT_EQ(showSplash(), 0);
    setProgress(-1);
    setProgress(50);
    redraw();
    hideSplash();
    cleanup();
    init();
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(out,
              "[Splash] init()\n"
              "[Splash] Connecting to display (null)\n"
              "[Splash] configureSplash with URL /nowhere/nativesplash.png\n"
              "[Splash] showSplash()\n"
              "[Splash] hideSplash()\n"
              "[Splash] init()\n"
              "[Splash] Connecting to display (null)\n");
    EXPECT_EQ(err,
              "[Splash] Can't open display (null)\n"
              "[Splash] Can't open display (null)\n");
    EXPECT_EQ(getSplashBuffer(), 7);  // the margin is still stored
    EXPECT_EQ(getDisplay(), nullptr);
    EXPECT_EQ(splashWindow(), 0U);
    EXPECT_EQ(testing::threadCount("splash-"), 0);
  });
}

TEST(SplashNoDisplayTest, UnreachableServerIsLikeNoDisplay) {
  testing::runInChild("unix:4711", [] {
    ::testing::internal::CaptureStderr();
    init();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[Splash] Can't open display unix:4711\n");
    EXPECT_EQ(showSplash(), 0);
    EXPECT_EQ(splashWindow(), 0U);
  });
}

// An X server that accepts every connection on a free display number and
// never answers: listening on the abstract socket name that Xlib tries first.
class SilentXServer {
 public:
  SilentXServer() {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    for (int display = 90; fd_ >= 0 && display < 400; ++display) {
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      const std::string name = "/tmp/.X11-unix/X" + std::to_string(display);
      std::memcpy(address.sun_path + 1, name.data(), name.size());
      const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
      if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0 && ::listen(fd_, 8) == 0) {
        display_ = display;
        break;
      }
    }
    if (display_ > 0) {
      accepter_ = std::thread([this] {
        for (;;) {
          const int client = ::accept(fd_, nullptr, nullptr);
          if (client < 0) return;
          std::lock_guard<std::mutex> guard(lock_);
          clients_.push_back(client);  // held open, never read or answered
        }
      });
    }
  }
  ~SilentXServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    if (accepter_.joinable()) accepter_.join();
    for (int client : clients_) ::close(client);
  }
  int display() const { return display_; }

 private:
  int fd_ = -1;
  int display_ = 0;
  std::thread accepter_;
  std::mutex lock_;
  std::vector<int> clients_;
};

// A display that takes the connection and then stays silent holds the run no
// longer than the set-up's deadline: the run goes on without a splash, and
// nothing after touches the display again.
TEST(SplashNoDisplayTest, SilentDisplayIsGivenUpAfterItsDeadline) {
  SilentXServer server;
  ASSERT_GT(server.display(), 0) << "no free display number for the silent server";
  const std::string display = ":" + std::to_string(server.display());
  testing::runInChild(display, [display] {
    ::testing::internal::CaptureStdout();
    init();
    configureSplash("/nowhere/nativesplash.png");
    EXPECT_EQ(showSplash(), 0);
    setProgress(50);
    hideSplash();
    cleanup();
    init();
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "[Splash] init()\n"
                   "[Splash] Connecting to display " + display + "\n"
                   "[Splash] The display " + display + " did not answer within 4 seconds; going on without a splash\n"
                   "[Splash] configureSplash with URL /nowhere/nativesplash.png\n"
                   "[Splash] showSplash()\n"
                   "[Splash] hideSplash()\n"
                   "[Splash] init()\n");
    EXPECT_EQ(splashWindow(), 0U);
    EXPECT_EQ(testing::threadCount("splash-"), 0);
  }, std::chrono::seconds(30));
}

TEST_F(SplashWindowTest, InitCreatesAnUnmappedSplashWindow) {
  inChild([&] {
    ::testing::internal::CaptureStdout();
    init();
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "[Splash] init()\n[Splash] Connecting to display " + displayName() +
                       "\n[Splash] Initialising X connection...\n");
    ASSERT_NE(splashWindow(), 0U);
    Peer peer(displayName());
    ASSERT_NE(peer.get(), nullptr);
    const XWindowAttributes attributes = peer.attributes();
    EXPECT_EQ(attributes.x, 200);
    EXPECT_EQ(attributes.y, 200);
    EXPECT_EQ(attributes.width, 100);
    EXPECT_EQ(attributes.height, 100);
    EXPECT_EQ(attributes.border_width, 0);
    EXPECT_EQ(attributes.map_state, IsUnmapped);
    EXPECT_EQ(attributes.all_event_masks & (ExposureMask | StructureNotifyMask),
              ExposureMask | StructureNotifyMask);

    // Asks for an undecorated splash window.
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    ASSERT_EQ(XGetWindowProperty(peer.get(), splashWindow(),
                                 XInternAtom(peer.get(), "_NET_WM_WINDOW_TYPE", False), 0, 4,
                                 False, AnyPropertyType, &type, &format, &count, &after, &data),
              Success);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(type, XA_ATOM);
    EXPECT_EQ(format, 32);
    ASSERT_EQ(count, 1U);
    EXPECT_EQ(reinterpret_cast<Atom*>(data)[0],
              XInternAtom(peer.get(), "_NET_WM_WINDOW_TYPE_SPLASH", False));
    XFree(data);

    // A spawned java must not inherit the connection.
    EXPECT_NE(fcntl(ConnectionNumber(getDisplay()), F_GETFD) & FD_CLOEXEC, 0);

    ::testing::internal::CaptureStdout();
    init();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[Splash] init()\n");
    EXPECT_EQ(splashIgnoredXErrors(), 0U);
  });
}

TEST_F(SplashWindowTest, ConfigureSizesTheWindowToPictureAndMargin) {
  const std::string picture = patternFile(50, 30);
  inChild([&] {
    init();
    setSplashBuffer(7);
    ::testing::internal::CaptureStdout();
    configureSplash(picture.c_str());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "[Splash] configureSplash with URL " + picture +
                  "\n[HttpDownloader] RGB - ALPHA Image found\n"
                  "[Splash] Got image of size: 50 x 30\n");
    Peer peer(displayName());
    const XWindowAttributes attributes = peer.attributes();
    EXPECT_EQ(attributes.width, 64);
    EXPECT_EQ(attributes.height, 44);
    EXPECT_EQ(attributes.map_state, IsUnmapped);
    EXPECT_EQ(getSplashBuffer(), 7);
  });
}

TEST_F(SplashWindowTest, ShowsPictureInItsMarginInsideTheGreyFrame) {
  const std::string picture = patternFile(40, 20);
  inChild([&] {
    init();
    setSplashBuffer(5);
    configureSplash(picture.c_str());
    Peer peer(displayName());
    EXPECT_EQ(showSplash(), 0);
    ASSERT_TRUE(peer.waitViewable(true));
    redraw();
    const Screenshot shot = peer.shot("picture-margin-5");
    ASSERT_EQ(shot.width, 50);
    ASSERT_EQ(shot.height, 30);  // no bar row while the bar is hidden
    EXPECT_TRUE(showsFrame(shot, 30, true));
    EXPECT_TRUE(testing::areaMatches(shot, 1, 1, 49, 29, [](int x, int y) {
      const bool inPicture = x >= 5 && x < 45 && y >= 5 && y < 25;
      return inPicture ? testing::patternRgb(static_cast<std::uint32_t>(x - 5),
                                             static_cast<std::uint32_t>(y - 5))
                       : kWhite;
    }));
    EXPECT_EQ(splashIgnoredXErrors(), 0U);
  });
}

TEST_F(SplashWindowTest, WithoutMarginTheFrameCoversThePictureEdge) {
  const std::string picture = patternFile(30, 20);
  inChild([&] {
    init();
    configureSplash(picture.c_str());
    Peer peer(displayName());
    showSplash();
    ASSERT_TRUE(peer.waitViewable(true));
    redraw();
    const Screenshot shot = peer.shot();
    ASSERT_EQ(shot.width, 30);
    ASSERT_EQ(shot.height, 20);
    EXPECT_TRUE(showsFrame(shot, 20, true));
    EXPECT_TRUE(testing::areaMatches(shot, 1, 1, 29, 19, [](int x, int y) {
      return testing::patternRgb(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
    }));
  });
}

// 0, 50 and 100 per cent on a 301-pixel-wide window; the window grows by the
// bar row once and keeps it when the bar is hidden again.
TEST_F(SplashWindowTest, DeterminateBarAndTheBarRow) {
  const std::string picture = patternFile(301, 40);
  inChild([&] {
    init();
    configureSplash(picture.c_str());
    Peer peer(displayName());
    showSplash();
    ASSERT_TRUE(peer.waitViewable(true));
    EXPECT_EQ(peer.attributes().height, 40);

    for (int percent : {0, 50, 100}) {
      SCOPED_TRACE(std::to_string(percent) + " per cent");
      setProgress(percent);
      const Screenshot shot = peer.shot("bar-" + std::to_string(percent));
      ASSERT_EQ(shot.width, 301);
      ASSERT_EQ(shot.height, 58);
      EXPECT_TRUE(showsDeterminateBar(shot, 40, percent));
      // The frame runs round the whole window; the bar covers it in its row.
      EXPECT_TRUE(testing::areaMatches(shot, 0, 0, 301, 1, [](int, int) { return kGrey; }));
      EXPECT_TRUE(testing::areaMatches(shot, 0, 0, 1, 40, [](int, int) { return kGrey; }));
      EXPECT_TRUE(testing::areaMatches(shot, 300, 0, 301, 40, [](int, int) { return kGrey; }));
      EXPECT_TRUE(testing::areaMatches(shot, 1, 1, 300, 40, [](int x, int y) {
        return testing::patternRgb(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
      }));
    }
    // 50 per cent of 301 pixels: columns 0 to 149 filled, the track from 150.
    setProgress(50);
    const Screenshot half = peer.shot();
    EXPECT_EQ(half.at(149, 45), fillAt(149, 5));
    EXPECT_EQ(half.at(150, 45), trackAt(5));

    setProgress(kSplashBarIndefinite);
    EXPECT_EQ(peer.attributes().height, 58);
    setProgress(kSplashBarHidden);
    const Screenshot hidden = peer.shot("bar-hidden-again");
    ASSERT_EQ(hidden.height, 58);  // the window never shrinks back
    EXPECT_TRUE(showsFrame(hidden, 40, true));
    EXPECT_TRUE(testing::areaMatches(hidden, 0, 40, 301, 58, [](int, int) { return kWhite; }));
    EXPECT_EQ(splashIgnoredXErrors(), 0U);
  });
}

TEST_F(SplashWindowTest, OutOfRangeProgressIsClamped) {
  const std::string picture = patternFile(64, 8);
  inChild([&] {
    init();
    configureSplash(picture.c_str());
    Peer peer(displayName());
    showSplash();
    ASSERT_TRUE(peer.waitViewable(true));
    setProgress(-150);  // becomes 0, not hidden
    Screenshot shot = peer.shot();
    ASSERT_EQ(shot.height, 26);
    EXPECT_TRUE(showsDeterminateBar(shot, 8, 0));
    setProgress(250);
    shot = peer.shot();
    EXPECT_TRUE(showsDeterminateBar(shot, 8, 100));
    setProgress(-7);  // no bar drawn: the row stays white inside the frame
    shot = peer.shot();
    EXPECT_TRUE(showsFrame(shot, 26, true));
    EXPECT_TRUE(testing::areaMatches(shot, 1, 8, 63, 25, [](int, int) { return kWhite; }));
  });
}

// Without the splash threads every frame is one the test asked for: the
// stripes start one pixel right of a whole tile and move one pixel a frame,
// with the counter running 1, ..., 10, 0, 1.
TEST_F(SplashWindowTest, IndefiniteStripesMoveOnePixelAFrame) {
  const std::string picture = patternFile(57, 10);
  inChild([&] {
    init();
    setSplashBuffer(2);
    configureSplash(picture.c_str());
    Peer peer(displayName());
    // Mapped by the peer, so that no splash thread draws frames of its own.
    XMapWindow(peer.get(), splashWindow());
    ASSERT_TRUE(peer.waitViewable(true));
    EXPECT_EQ(testing::threadCount("splash-"), 0);

    setProgress(kSplashBarIndefinite);
    Screenshot shot = peer.shot("indefinite-frame-1");
    ASSERT_EQ(shot.width, 61);
    ASSERT_EQ(shot.height, 32);
    EXPECT_TRUE(showsStripes(shot, 14, 1));
    EXPECT_TRUE(showsFrame(shot, 14, false));

    setProgress(kSplashBarIndefinite);  // the same state: no frame
    EXPECT_TRUE(showsStripes(peer.shot(), 14, 1));

    for (int frame : {2, 3, 4, 5, 6, 7, 8, 9, 10, 0, 1, 2}) {
      SCOPED_TRACE("frame counter " + std::to_string(frame));
      redraw();
      shot = peer.shot();
      EXPECT_TRUE(showsStripes(shot, 14, frame));
    }
  });
}

TEST_F(SplashWindowTest, RefreshThreadAnimatesTheStripes) {
  const std::string picture = patternFile(120, 10);
  inChild([&] {
    init();
    configureSplash(picture.c_str());
    Peer peer(displayName());
    showSplash();
    setProgress(kSplashBarIndefinite);
    ASSERT_TRUE(peer.waitViewable(true));
    // Each screenshot is one whole frame (the double buffer), at some offset.
    std::vector<int> offsets;
    for (int i = 0; i < 6; ++i) {
      std::this_thread::sleep_for(70ms);
      const Screenshot shot = peer.shot();
      int found = -1;
      for (int frame = 0; frame < 10 && found < 0; ++frame) {
        if (showsStripes(shot, 10, frame)) found = frame;
      }
      EXPECT_GE(found, 0) << "screenshot " << i << " shows no whole frame of stripes";
      offsets.push_back(found);
    }
    bool moved = false;
    for (std::size_t i = 1; i < offsets.size(); ++i) moved = moved || offsets[i] != offsets[0];
    EXPECT_TRUE(moved) << "the stripes did not move in 420 ms";
  });
}

TEST_F(SplashWindowTest, TranslucentPictureIsBlendedAgainstWhite) {
  const std::string picture = path("translucent.png");
  testing::writePicture(picture, testing::rgbaPicture(3, 1, [](std::uint32_t x, std::uint32_t) {
                          const unsigned alpha[3] = {0, 128, 255};
                          return testing::Rgba{200, 100, 0, alpha[x]};
                        }));
  inChild([&] {
    init();
    setSplashBuffer(4);
    configureSplash(picture.c_str());
    Peer peer(displayName());
    showSplash();
    ASSERT_TRUE(peer.waitViewable(true));
    redraw();
    const Screenshot shot = peer.shot();
    ASSERT_EQ(shot.width, 11);
    EXPECT_EQ(shot.at(4, 4), kWhite);
    EXPECT_EQ(shot.at(5, 4), 0xE3B17FU);  // 227, 177, 127
    EXPECT_EQ(shot.at(6, 4), 0xC86400U);
  });
}

TEST_F(SplashWindowTest, MissingPictureLeavesTheAreaWhite) {
  inChild([&] {
    init();
    setSplashBuffer(3);
    const std::string missing = path("absent.png");
    ::testing::internal::CaptureStdout();
    configureSplash(missing.c_str());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "[Splash] configureSplash with URL " + missing +
                  "\n[HttpDownloader] Unable to open file for reading: " + missing +
                  "\n[Splash] Got image of size: 100 x 100\n");
    expectShownWithoutPicture(106, 106);
  });
}

// libpng is the desktop's, loaded for the first picture: on a desktop without
// it (here an empty file over it in a private mount namespace, which needs
// root) the splash still shows, with a white picture area.
TEST_F(SplashWindowTest, PictureWithoutLibpngLeavesTheAreaWhite) {
  if (void* loaded = dlopen("libpng16.so.16", RTLD_NOW | RTLD_NOLOAD)) {
    dlclose(loaded);
    GTEST_SKIP() << "libpng is already loaded in this process";
  }
  std::vector<std::string> libraries;
  for (const char* lib : {"/usr/lib/x86_64-linux-gnu/libpng16.so.16", "/usr/lib/i386-linux-gnu/libpng16.so.16"}) {
    char real[PATH_MAX];
    if (realpath(lib, real) != nullptr) libraries.push_back(real);
  }
  if (libraries.empty()) GTEST_SKIP() << "no libpng on this machine to take away";
  const std::string picture = patternFile(120, 30);
  inChild([&] {
    if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      std::printf("no private mount namespace (not root?): nothing checked\n");
      return;
    }
    for (const std::string& lib : libraries) {
      ASSERT_EQ(mount("/dev/null", lib.c_str(), nullptr, MS_BIND, nullptr), 0) << lib;
    }
    init();
    setSplashBuffer(3);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    configureSplash(picture.c_str());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "[Splash] configureSplash with URL " + picture + "\n[HttpDownloader] Failed to load PNG: " +
                  picture + "\n[Splash] Got image of size: 100 x 100\n");
    EXPECT_EQ(::testing::internal::GetCapturedStderr().rfind("[Splash] Unable to load libpng: ", 0), 0u);
    expectShownWithoutPicture(106, 106);
  });
}

TEST_F(SplashWindowTest, BrokenPictureTakesTheHeaderSizeAndStaysWhite) {
  const std::string good = patternFile(120, 30);
  const std::string broken = path("broken.png");
  {
    std::ifstream in(good, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::ofstream out(broken, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size() / 2));
  }
  inChild([&] {
    init();
    configureSplash(broken.c_str());
    expectShownWithoutPicture(120, 30);
  });
}

TEST_F(SplashWindowTest, RepeatedShowMapsAgainWithoutMoreThreads) {
  const std::string picture = patternFile(20, 20);
  inChild([&] {
    init();
    configureSplash(picture.c_str());
    Peer peer(displayName());
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(showSplash(), 0);
    EXPECT_EQ(testing::threadCount("splash-events"), 1);
    EXPECT_EQ(testing::threadCount("splash-refresh"), 1);
    ASSERT_TRUE(peer.waitViewable(true));
    hideSplash();
    EXPECT_TRUE(peer.waitViewable(false));
    EXPECT_EQ(showSplash(), 0);
    EXPECT_TRUE(peer.waitViewable(true));
    EXPECT_EQ(showSplash(), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "[Splash] showSplash()\n[Splash] Creating splash thread\n"
              "[Splash] hideSplash()\n[Splash] showSplash()\n[Splash] showSplash()\n");
    EXPECT_EQ(testing::threadCount("splash-"), 2);
  });
}

// Another client destroys the window: the event thread ends, the refresh
// thread goes on without drawing into the lost window, and nothing ends the run.
TEST_F(SplashWindowTest, DestroyedWindowEndsOnlyTheEventThread) {
  const std::string picture = patternFile(30, 10);
  inChild([&] {
    init();
    configureSplash(picture.c_str());
    Peer peer(displayName());
    showSplash();
    setProgress(kSplashBarIndefinite);
    ASSERT_TRUE(peer.waitViewable(true));
    ASSERT_EQ(testing::threadCount("splash-events"), 1);
    XDestroyWindow(peer.get(), splashWindow());
    XSync(peer.get(), False);
    bool ended = false;
    for (int i = 0; i < 300 && !ended; ++i) {
      ended = testing::threadCount("splash-events") == 0;
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(ended) << "the event thread is still running";
    // Errors for frames sent before the window was known to be gone arrive
    // asynchronously; collect them before counting.
    XSync(getDisplay(), False);
    const unsigned long errors = splashIgnoredXErrors();
    std::this_thread::sleep_for(200ms);  // several refresh periods
    setProgress(40);
    redraw();
    hideSplash();
    showSplash();
    XSync(getDisplay(), False);
    EXPECT_EQ(splashIgnoredXErrors(), errors) << "frames still go to the destroyed window";
    EXPECT_EQ(testing::threadCount("splash-events"), 0);
    EXPECT_EQ(testing::threadCount("splash-refresh"), 1);
  });
}

// The display goes away while the splash is up (its server ends, the session
// closes): the splash stops, says so once, and the process goes on; every
// operation afterwards returns at once. Xlib's own handling would end the
// process there, halfway through an install.
class SplashLostDisplayTest : public test::TempDirTest {};

TEST_F(SplashLostDisplayTest, ServerThatEndsEndsOnlyTheSplash) {
  // A server of the test's own, which it ends.
  testing::Xvfb server;
  std::string why;
  if (!server.start(why)) GTEST_SKIP() << "no X server for this test: " << why;
  const std::string picture = path("splash.png");
  testing::writePicture(picture, testing::rgbaPicture(40, 20, testing::patternColour));
  const pid_t serverPid = server.pid();
  testing::runInChild(server.display(), [&] {
    init();
    configureSplash(picture.c_str());
    showSplash();
    setProgress(kSplashBarIndefinite);
    ASSERT_NE(splashWindow(), 0u);
    ASSERT_EQ(testing::threadCount("splash-"), 2);
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(kill(serverPid, SIGKILL), 0);
    for (int i = 0; i < 500 && (!splashDisplayLost() || testing::threadCount("splash-events") > 0); ++i) {
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(splashDisplayLost());
    EXPECT_EQ(testing::threadCount("splash-events"), 0) << "the event thread still waits on the lost display";
    setProgress(40);
    redraw();
    hideSplash();
    showSplash();
    configureSplash(picture.c_str());
    setProgress(100);
    cleanup();
    std::this_thread::sleep_for(200ms);  // several refresh periods
    const std::string said = ::testing::internal::GetCapturedStdout();
    const std::string record = "[Splash] The connection to the display was lost; going on without a splash\n";
    const std::size_t first = said.find(record);
    EXPECT_NE(first, std::string::npos) << said;
    EXPECT_EQ(said.find(record, first + 1), std::string::npos) << "said more than once:\n" << said;
  });
}

// The download thread sets the progress while the splash threads draw; the
// last state set is the one shown.
TEST_F(SplashWindowTest, ProgressFromSeveralThreads) {
  const std::string picture = patternFile(150, 12);
  inChild([&] {
    init();
    configureSplash(picture.c_str());
    Peer peer(displayName());
    showSplash();
    ASSERT_TRUE(peer.waitViewable(true));
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    for (int t = 0; t < 3; ++t) {
      writers.emplace_back([&stop, t] {
        for (int i = 0; !stop; ++i) {
          setProgress((i * 7 + t * 13) % 103 - 1);  // -1 to 101
          redraw();
        }
      });
    }
    std::this_thread::sleep_for(300ms);
    stop = true;
    for (std::thread& writer : writers) writer.join();
    setProgress(37);
    const Screenshot shot = peer.shot();
    ASSERT_EQ(shot.height, 30);
    EXPECT_TRUE(showsDeterminateBar(shot, 12, 37));
    EXPECT_EQ(splashIgnoredXErrors(), 0U);
  });
}

// The process ends while the splash threads draw, after cleanup, as a run does
// when it hands over: no crash, no hang, status 0. Repeated to catch races.
TEST_F(SplashWindowTest, ExitWhileTheThreadsDraw) {
  const std::string picture = patternFile(80, 20);
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    inChild([&] {
      init();
      configureSplash(picture.c_str());
      showSplash();
      setProgress(kSplashBarIndefinite);
      std::thread download([] {
        for (int percent = 0; percent <= 100; percent += 5) setProgress(percent);
      });
      std::this_thread::sleep_for(std::chrono::milliseconds(20 + round * 15));
      download.join();
      cleanup();
      redraw();  // the lock is still usable after cleanup
      setProgress(kSplashBarIndefinite);
      std::fflush(stdout);
      std::exit(0);
    });
  }
}

}  // namespace
}  // namespace pellomar
