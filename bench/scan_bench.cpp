// How the marker scan compares with plainly reading the wrapper: a wrapper of
// 256 MiB of archive-like data whose Params section stands at the very end, so
// the Params scan has to cross all of it. Prints the ratio scan / read.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "data/byte_stream.h"
#include "data/field_writer.h"
#include "data/markers.h"

namespace {

std::string gWrapperPath;
std::size_t gWrapperSize = 0;
constexpr std::size_t kBodySize = std::size_t{256} << 20;

void makeWrapper() {
  char tmpl[] = "/tmp/pellomar-scan-bench-XXXXXX";
  int fd = mkstemp(tmpl);
  if (fd < 0) std::abort();
  gWrapperPath = tmpl;
  // Archive-like bytes: uniformly random, so the marker's first byte turns up
  // about every 256 bytes (a scan that stops at each one stops a million
  // times) and its first two bytes together about every 64 KiB.
  std::mt19937_64 rng(42);
  std::vector<std::uint64_t> chunk((std::size_t{1} << 20) / 8);
  for (std::size_t written = 0; written < kBodySize; written += chunk.size() * 8) {
    for (auto& w : chunk) w = rng();
    if (write(fd, chunk.data(), chunk.size() * 8) != static_cast<ssize_t>(chunk.size() * 8)) std::abort();
  }
  std::vector<std::uint8_t> section;
  std::uint8_t pm[pellomar::kParamsMarkerLength];
  pellomar::assembleParamsMarker(pm);
  section.push_back(0);  // break any partial match at the end of the body
  section.insert(section.end(), pm, pm + sizeof pm);
  pellomar::appendRawField(section, "1");
  pellomar::appendRawField(section, "name");
  pellomar::appendRawField(section, "value");
  if (write(fd, section.data(), section.size()) != static_cast<ssize_t>(section.size())) std::abort();
  gWrapperSize = kBodySize + section.size();
  close(fd);
}

void BM_ReadWholeFile(benchmark::State& state) {
  std::vector<char> buffer(gWrapperSize);
  for (auto _ : state) {
    int fd = open(gWrapperPath.c_str(), O_RDONLY | O_CLOEXEC);
    std::size_t done = 0;
    while (done < buffer.size()) {
      ssize_t n = read(fd, buffer.data() + done, buffer.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    close(fd);
    if (done != gWrapperSize) state.SkipWithError("short read");
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(gWrapperSize));
}

void BM_ScanToParamsMarker(benchmark::State& state) {
  std::uint8_t pm[pellomar::kParamsMarkerLength];
  pellomar::assembleParamsMarker(pm);
  for (auto _ : state) {
    auto stream = pellomar::ByteStream::open(gWrapperPath);
    std::int64_t consumed = pellomar::scanToMarker(*stream, pm, sizeof pm, "Params");
    if (consumed != static_cast<std::int64_t>(kBodySize + 1 + sizeof pm)) state.SkipWithError("marker not found");
    benchmark::DoNotOptimize(consumed);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(gWrapperSize));
}

BENCHMARK(BM_ReadWholeFile)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_ScanToParamsMarker)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// Keeps each benchmark's mean time per iteration for the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.iterations > 0) times[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  makeWrapper();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  unlink(gWrapperPath.c_str());
  auto read = reporter.times.find("BM_ReadWholeFile/min_time:3.000");
  auto scan = reporter.times.find("BM_ScanToParamsMarker/min_time:3.000");
  if (read == reporter.times.end() || scan == reporter.times.end()) {
    for (const auto& [name, t] : reporter.times) std::printf("%s %f\n", name.c_str(), t);
    return 1;
  }
  std::printf("wrapper size: %zu bytes\n", gWrapperSize);
  std::printf("scan/read ratio: %.3f (target: at most 1.3)\n", scan->second / read->second);
  return 0;
}
