// Our downloader against curl's command-line tool on the same URL of a local
// server: a 200 MB file from Python's http.server on 127.0.0.1, best of three
// runs each, alternating. Prints the throughput ratio ours / curl.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "download/download.h"
#include "testing/ports.h"

namespace {

using Clock = std::chrono::steady_clock;

// Runs a child with its standard output discarded and returns its time.
template <typename F>
double timeChild(F body) {
  // The clock starts before fork, so process creation is counted for both contenders alike.
  auto start = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    // The body's bool becomes the exit status; _Exit keeps the parent's buffered stdio from being
    // flushed twice.
    std::_Exit(body() ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "download_bench: a download failed\n");
    std::exit(1);
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/pellomar-download-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const std::string work = tmpl;
  // Decimal megabytes: 200,000,000 bytes, which is 190 whole 1 MiB blocks plus a final write of
  // 770,560 bytes. The MB/s figures divide by 1e6 to match.
  const std::size_t size = std::size_t{200} * 1000 * 1000;
  {
    // One random 1 MiB block, written over and over.
    std::vector<char> block(1 << 20);
    std::mt19937 rng(5);
    for (auto& c : block) c = static_cast<char>(rng());
    FILE* f = std::fopen((work + "/payload.bin").c_str(), "wb");
    for (std::size_t done = 0; done < size; done += block.size()) {
      std::fwrite(block.data(), 1, std::min(block.size(), size - done), f);
    }
    std::fclose(f);
  }
  const int port = pellomar::test::freePort();
  pid_t server = fork();
  if (server == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execl("/usr/bin/python3", "python3", "-m", "http.server", "--bind", "127.0.0.1", "--directory", work.c_str(),
          std::to_string(port).c_str(), static_cast<char*>(nullptr));
    // Reached only when exec fails; the server is then missing and the downloads fail.
    std::_Exit(127);
  }
  // Polls up to 100 times at 50 ms, about 5 s in all, and goes on even if the port never accepts.
  for (int i = 0; i < 100 && !pellomar::test::accepts(port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/payload.bin";
  const std::string out = work + "/out.bin";

  double ours = 1e9, curl = 1e9;
  // The contenders alternate within each round, and each keeps its shortest time.
  for (int round = 0; round < 3; ++round) {
    ours = std::min(ours, timeChild([&] { return pellomar::downloadFile(url, out); }));
    curl = std::min(curl, timeChild([&] {
      // The timed child forks curl and waits for it, so curl's exec and start-up are part of its
      // time.
      pid_t pid = fork();
      if (pid == 0) {
        execlp("curl", "curl", "-s", "-o", out.c_str(), url.c_str(), static_cast<char*>(nullptr));
        std::_Exit(127);
      }
      int status = 0;
      waitpid(pid, &status, 0);
      return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }));
  }
  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);
  std::remove((work + "/payload.bin").c_str());
  std::remove(out.c_str());
  rmdir(work.c_str());

  std::printf("200 MB from a local server (best of 3)\n");
  std::printf("  downloadFile: %.3f s (%.0f MB/s)\n", ours, size / ours / 1e6);
  std::printf("  curl -o:      %.3f s (%.0f MB/s)\n", curl, size / curl / 1e6);
  // With equal sizes the time ratio curl/ours equals throughput ours/curl. For example, 0.45 s for
  // curl and 0.5 s for ours gives 0.90.
  std::printf("  throughput ratio ours/curl: %.2f (target: at least 0.9)\n", curl / ours);
  return 0;
}
