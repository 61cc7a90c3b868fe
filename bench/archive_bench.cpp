// Extracting a signed archive against what a plain self-extractor does with
// the same files: `tar -xf` of a tar holding them, then `sha256sum` of the
// tar. Both run with a warm page cache; the best of three runs counts. Also
// prints the extractor's peak resident memory for two archive sizes, which
// must not grow with the size.
//
// Usage: archive_bench [total-MiB] [file-count]   (default 200 2000)
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "crypto/signing.h"
#include "data/archive_reader.h"
#include "data/archive_writer.h"
#include "util/file_ops.h"

// Declared here so that posix_spawnp can pass the benchmark's own environment to each program it
// starts.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// The wall-clock seconds of one timed child and its peak resident set size, both taken when that
// child is reaped.
struct Run {
  double seconds;
  long maxRssKiB;
};

void die(const std::string& why) {
  std::fprintf(stderr, "archive_bench: %s\n", why.c_str());
  std::exit(1);
}

// Runs a child (a function in a fork, or a program) with its output discarded
// and returns its time and peak memory.
template <typename F>
Run timeChild(F body) {
  // The clock starts before fork, so the cost of forking is counted in every timed step.
  auto start = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    // Only standard output is silenced; standard error stays open, so a message from die in the
    // child still shows.
    dup2(null, 1);
    body();
    // _Exit skips atexit handlers and stdio flushing, so output the parent had buffered before the
    // fork is not written a second time by the child.
    std::_Exit(0);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  auto end = Clock::now();
  // Any failed step ends the whole benchmark, so a failure is never reported as a fast time.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) die("a timed step failed");
  return {std::chrono::duration<double>(end - start).count(), usage.ru_maxrss};
}

// This runs in the parent and inside timed children alike; on failure it uses _Exit(1), which in a
// child makes timeChild see a nonzero status and die.
void runProgram(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) std::_Exit(1);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::_Exit(1);
}

void writeFile(const std::string& path, const std::vector<char>& data) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || std::fwrite(data.data(), 1, data.size(), f) != data.size() || std::fclose(f) != 0) die("write " + path);
}

void readThrough(const std::string& path) {
  // The file is read in 1 MiB chunks and the data is thrown away. This pulls it into the page
  // cache so both contenders start warm; a file that cannot be opened is skipped.
  std::vector<char> buffer(1 << 20);
  FILE* f = std::fopen(path.c_str(), "rb");
  while (f && std::fread(buffer.data(), 1, buffer.size(), f) > 0) {
  }
  if (f) std::fclose(f);
}

struct Figures {
  double ours, plain;
  long ourRss;
};

Figures measure(const std::string& work, const rsa_key* privateKey, const rsa_key* publicKey,
                std::size_t totalMiB, std::size_t files) {
  const std::string tree = work + "/tree";
  mkdir(tree.c_str(), 0755);
  // The seed is the size, so the same size always produces the same file contents.
  std::mt19937_64 rng(totalMiB);
  // With the defaults, 200 MiB / 2000 gives 104857 bytes per file. The fill loop writes in 8-byte
  // steps, so the last byte keeps its earlier value.
  const std::size_t fileSize = totalMiB * 1024 * 1024 / files;
  std::vector<char> data(fileSize);
  for (std::size_t i = 0; i < files; ++i) {
    // Each folder holds 100 files (d0 to d19 for 2000 files); mkdir on a folder that already
    // exists fails and is ignored.
    std::string folder = tree + "/d" + std::to_string(i / 100);
    mkdir(folder.c_str(), 0755);
    for (std::size_t k = 0; k + 8 <= data.size(); k += 8) {
      std::uint64_t v = rng();
      std::memcpy(&data[k], &v, 8);
    }
    writeFile(folder + "/f" + std::to_string(i), data);
  }
  const std::string archive = work + "/bench.p2", copy = work + "/run.p2", tar = work + "/bench.tar";
  auto writer = pellomar::ArchiveWriter::create(archive);
  if (!writer) die("archive: " + writer.status().detail());
  // Signed as a JRE, the way the build tool signs what it packs.
  const pellomar::ComponentIdentity component{"benchjre", "17"};
  // Each step runs only if the one before it succeeded, so the first failure's detail is what gets
  // reported.
  pellomar::Outcome written = (*writer)->addVersionCarrier({component, {}});
  if (written) written = (*writer)->addTree(tree);
  if (written) written = (*writer)->sign(privateKey);
  if (written) written = (*writer)->finish();
  if (!written) die("archive: " + written.detail());
  // The tar holds the same tree, stored relative to it.
  runProgram({"tar", "-cf", tar, "-C", tree, "."});

  // Times start at 1e9 so the first round's figures replace them.
  Figures best{1e9, 1e9, 0};
  for (int round = 0; round < 3; ++round) {
    const std::string outOurs = work + "/ours", outTar = work + "/plain";
    // Fresh, empty output folders each round, so neither contender meets files left by an earlier
    // round.
    for (const auto& out : {outOurs, outTar}) {
      runProgram({"rm", "-rf", out});
      mkdir(out.c_str(), 0755);
    }
    // Each round extracts from a fresh copy of the archive, and both inputs are read through just
    // before they are timed.
    runProgram({"cp", archive, copy});
    readThrough(copy);
    readThrough(tar);
    Run ours = timeChild([&] {
      const pellomar::Outcome extracted =
          pellomar::extractArchive(pellomar::ArchiveTools{}, copy, outOurs, {publicKey, component});
      if (!extracted) die("extraction: " + extracted.describe());
    });
    // One child runs tar and then sha256sum, so its time covers both in sequence.
    Run plain = timeChild([&] {
      runProgram({"tar", "-xf", tar, "-C", outTar});
      runProgram({"sha256sum", tar});
    });
    best.ours = std::min(best.ours, ours.seconds);
    best.plain = std::min(best.plain, plain.seconds);
    // Time keeps the best round, but memory keeps the worst.
    best.ourRss = std::max(best.ourRss, ours.maxRssKiB);
  }
  // Removes everything so the next measure call can reuse the same work folder.
  runProgram({"rm", "-rf", tree, work + "/ours", work + "/plain", archive, tar, copy});
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t totalMiB = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200;
  std::size_t files = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 2000;
  char tmpl[] = "/tmp/pellomar-archive-bench-XXXXXX";
  if (!mkdtemp(tmpl)) die("mkdtemp");
  const std::string work = tmpl;
  auto privateKey = pellomar::makeSigningKey(3072);
  if (!privateKey) die("keygen: " + privateKey.status().detail());
  // The verification key is loaded back from the DER export of the signing key rather than taken
  // from the private key object.
  auto der = pellomar::exportPublicKey(privateKey->get());
  if (!der) die("keygen: " + der.status().detail());
  auto publicKey = pellomar::loadDEREncodedPublicKey(der->data(), der->size());
  if (!publicKey) die("key import: " + publicKey.status().detail());

  // A quarter of the size and file count (50 MiB in 500 files by default); its peak memory is
  // printed beside the full run's to show whether memory grows with size.
  Figures small = measure(work, privateKey->get(), publicKey->get(), totalMiB / 4, files / 4);
  Figures full = measure(work, privateKey->get(), publicKey->get(), totalMiB, files);
  runProgram({"rm", "-rf", work});

  std::printf("archive of %zu MiB in %zu files (best of 3, warm cache)\n", totalMiB, files);
  std::printf("  extractArchive (walk, verify, extract): %.3f s\n", full.ours);
  std::printf("  tar -xf + sha256sum:                    %.3f s\n", full.plain);
  std::printf("  ratio: %.2f (target: at most 1.3)\n", full.ours / full.plain);
  std::printf("peak resident memory of the extraction: %ld KiB at %zu MiB, %ld KiB at %zu MiB\n", small.ourRss,
              totalMiB / 4, full.ourRss, totalMiB);
  return 0;
}
