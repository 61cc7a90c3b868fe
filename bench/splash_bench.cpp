// CPU cost of the splash while it shows the indefinite bar: the refresh thread
// draws a frame every 30 ms for as long as the extractor runs, so this must
// stay cheap. Starts a private Xvfb, shows a 480 x 300 picture with the
// indefinite bar and measures this process's CPU time (all threads, user and
// system) over the run, as a share of one core. Target: at most 3 per cent.
//
//   splash_bench [seconds]     (default 10)
//
// Exit status 0 when the share is within the target, 1 when it is not, 2 when
// the benchmark could not run.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "splash/splash.h"
#include "splash/testing/png_writer.h"
#include "splash/testing/xvfb.h"

namespace {

constexpr double kTargetPercent = 3.0;

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// CPU seconds used so far by another process; negative when unknown.
double processCpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  unsigned long long utime = 0;
  unsigned long long stime = 0;
  // Fields 3 to 13 come before utime (14) and stime (15).
  for (int i = 3; i <= 13 && fields >> field; ++i) {
  }
  if (!(fields >> utime >> stime)) return -1;
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

pellomar::testing::PngPicture benchPicture() {
  pellomar::testing::PngPicture picture;
  picture.width = 480;
  picture.height = 300;
  picture.colorType = PNG_COLOR_TYPE_RGB_ALPHA;
  for (std::uint32_t y = 0; y < picture.height; ++y) {
    std::vector<unsigned char> row;
    for (std::uint32_t x = 0; x < picture.width; ++x) {
      row.push_back(static_cast<unsigned char>(x));
      row.push_back(static_cast<unsigned char>(y));
      row.push_back(static_cast<unsigned char>(x ^ y));
      row.push_back(static_cast<unsigned char>(128 + (x + y) % 128));
    }
    picture.rows.push_back(std::move(row));
  }
  return picture;
}

// Never destroyed: the splash threads draw until the process exits, and the
// server ends on its own when this process does.
pellomar::testing::Xvfb* server = nullptr;

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
  if (!(seconds > 0)) {
    std::fprintf(stderr, "usage: %s [seconds]\n", argv[0]);
    return 2;
  }

  server = new pellomar::testing::Xvfb();
  std::string why;
  if (!server->start(why)) {
    std::fprintf(stderr, "splash_bench: cannot start Xvfb: %s\n", why.c_str());
    return 2;
  }
  setenv("DISPLAY", server->display().c_str(), 1);
  std::printf("splash_bench: Xvfb on %s, measuring for %.1f s\n", server->display().c_str(),
              seconds);
  std::fflush(stdout);

  char folder[] = "/tmp/pellomar-splash-bench-XXXXXX";
  if (mkdtemp(folder) == nullptr) {
    std::perror("splash_bench: mkdtemp");
    return 2;
  }
  const std::string picturePath = std::string(folder) + "/nativesplash.png";
  if (!pellomar::testing::writePng(picturePath, benchPicture(), why)) {
    std::fprintf(stderr, "splash_bench: %s\n", why.c_str());
    return 2;
  }

  pellomar::splash::init();
  pellomar::splash::setSplashBuffer(8);
  pellomar::splash::configureSplash(picturePath.c_str());
  std::remove(picturePath.c_str());
  rmdir(folder);
  if (pellomar::splash::getDisplay() == nullptr) {
    std::fprintf(stderr, "splash_bench: the splash could not open %s\n",
                 server->display().c_str());
    return 2;
  }
  pellomar::splash::showSplash();
  pellomar::splash::setProgress(pellomar::kSplashBarIndefinite);

  const double serverBefore = processCpuSeconds(server->pid());
  const double cpuBefore = cpuSeconds();
  const auto wallBefore = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const double cpu = cpuSeconds() - cpuBefore;
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
  const double serverCpu = processCpuSeconds(server->pid()) - serverBefore;

  const double share = 100.0 * cpu / wall;
  std::printf("\nsplash_bench: 496 x 334 window, indefinite bar, refresh every 30 ms\n");
  std::printf("  wall time              %8.2f s\n", wall);
  std::printf("  process CPU time       %8.3f s  (all threads, user + system)\n", cpu);
  std::printf("  share of one core      %8.2f %%  (target: at most %.1f %%)\n", share,
              kTargetPercent);
  if (serverBefore >= 0 && serverCpu >= 0) {
    std::printf("  Xvfb's share, for info %8.2f %%\n", 100.0 * serverCpu / wall);
  }
  const bool within = share <= kTargetPercent;
  std::printf("  %s\n", within ? "within target" : "OVER TARGET");
  std::fflush(stdout);
  return within ? 0 : 1;
}
