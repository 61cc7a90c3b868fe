// GoogleTest helpers for the splash tests: a private Xvfb per test suite, the
// shared temporary folder per test, PNG fixtures, pixel comparisons and running a
// test body in a child process (the splash state is process-wide and set up
// once, so each window scenario gets a fresh process).
#pragma once

// GoogleTest comes before the X headers, whose None and Bool macros it cannot take.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "splash/testing/png_writer.h"
#include "splash/testing/screenshot.h"
#include "splash/testing/xvfb.h"
#include "testing/temp_dir.h"

namespace pellomar::testing {

// Starts one Xvfb for the suite; every test skips, saying why, when it cannot.
class XvfbTest : public test::TempDirTest {
 protected:
  static void SetUpTestSuite() {
    server_ = new Xvfb();
    skipReason_ = new std::string();
    if (!server_->start(*skipReason_)) {
      delete server_;
      server_ = nullptr;
    }
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
    delete skipReason_;
    skipReason_ = nullptr;
  }

  void SetUp() override {
    if (server_ == nullptr) {
      GTEST_SKIP() << "no X server for this test: "
                   << (skipReason_ != nullptr ? *skipReason_ : std::string("?"));
    }
    TempDirTest::SetUp();
  }

  static const std::string& displayName() { return server_->display(); }

  inline static Xvfb* server_ = nullptr;
  inline static std::string* skipReason_ = nullptr;
};

// Colour of an RGBA pixel, 0..255 each.
struct Rgba {
  unsigned red, green, blue, alpha;
};

// An 8-bit RGBA picture whose pixel (x, y) is colour(x, y).
inline PngPicture rgbaPicture(std::uint32_t width, std::uint32_t height,
                              const std::function<Rgba(std::uint32_t, std::uint32_t)>& colour) {
  PngPicture picture;
  picture.width = width;
  picture.height = height;
  picture.colorType = PNG_COLOR_TYPE_RGB_ALPHA;
  for (std::uint32_t y = 0; y < height; ++y) {
    std::vector<unsigned char> row;
    for (std::uint32_t x = 0; x < width; ++x) {
      const Rgba c = colour(x, y);
      for (unsigned v : {c.red, c.green, c.blue, c.alpha}) row.push_back(static_cast<unsigned char>(v));
    }
    picture.rows.push_back(std::move(row));
  }
  return picture;
}

// A busy opaque pattern that is neither white nor the frame's grey.
inline Rgba patternColour(std::uint32_t x, std::uint32_t y) {
  return {(x * 7 + 30) % 200, (y * 11 + 60) % 200, ((x + y) * 5) % 200, 255};
}
inline std::uint32_t patternRgb(std::uint32_t x, std::uint32_t y) {
  const Rgba c = patternColour(x, y);
  return c.red << 16 | c.green << 8 | c.blue;
}

inline void writePicture(const std::string& path, const PngPicture& picture) {
  std::string why;
  ASSERT_TRUE(writePng(path, picture, why)) << why;
}

inline std::string hex(std::uint32_t rgb) {
  char text[16];
  std::snprintf(text, sizeof text, "%06X", rgb);
  return text;
}

// Compares the rectangle [x0, x1) x [y0, y1) of `shot` with expected(x, y);
// the message names the first differences and how many there are.
inline ::testing::AssertionResult areaMatches(
    const Screenshot& shot, int x0, int y0, int x1, int y1,
    const std::function<std::uint32_t(int, int)>& expected) {
  if (shot.empty()) return ::testing::AssertionFailure() << "no screenshot";
  if (x0 < 0 || y0 < 0 || x1 > shot.width || y1 > shot.height) {
    return ::testing::AssertionFailure() << "area " << x0 << "," << y0 << " to " << x1 << "," << y1
                                         << " is outside the " << shot.width << " x "
                                         << shot.height << " screenshot";
  }
  std::ostringstream differences;
  int count = 0;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      const std::uint32_t want = expected(x, y);
      const std::uint32_t got = shot.at(x, y);
      if (want != got && ++count <= 5) {
        differences << " (" << x << "," << y << "): " << hex(got) << " instead of " << hex(want);
      }
    }
  }
  if (count == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << count << " pixels differ:" << differences.str();
}

// Threads of this process whose name starts with `prefix` ("" for all).
inline int threadCount(const std::string& prefix = "") {
  int count = 0;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(tasks)) {
      if (entry->d_name[0] == '.') continue;
      std::string name;
      std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
      std::getline(comm, name);
      if (name.compare(0, prefix.size(), prefix) == 0) ++count;
    }
    closedir(tasks);
  }
  return count;
}

// Runs `body` in a forked child with DISPLAY set to `display` (unset when
// empty). The child's failures are printed by its own copy of GoogleTest; it
// exits 0 only when `body` added none. A child that crashes, fails or runs
// longer than `timeout` fails the test.
inline void runInChild(const std::string& display, const std::function<void()>& body,
                       std::chrono::seconds timeout = std::chrono::seconds(60)) {
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0) << "fork: " << std::strerror(errno);
  if (pid == 0) {
    if (display.empty()) {
      unsetenv("DISPLAY");
    } else {
      setenv("DISPLAY", display.c_str(), 1);
    }
    body();
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) {
      FAIL() << "waitpid: " << std::strerror(errno);
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      FAIL() << "the test's child process did not finish within " << timeout.count() << " s";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (WIFSIGNALED(status)) {
    ADD_FAILURE() << "the test's child process died of signal " << WTERMSIG(status) << " ("
                  << strsignal(WTERMSIG(status)) << ")";
  } else {
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the test's child process failed (its output is above)";
  }
}

}  // namespace pellomar::testing
