// Keccak-256 throughput of our sponge against OpenSSL's SHA3-256 (same
// permutation and rate, assembly Keccak-f) on 16 KiB messages, each hashed from
// init to digest, in the same process. Also SHA-256 from the crypto library
// for comparison with the mixed hash. Prints bytes/s for each and the ratio
// ours / OpenSSL (target: at least 0.8).
//
// Build machines are shared, and a sequential run lets a burst of load on
// the machine fall on one contender only. So by default every benchmark runs
// in 10 repetitions of 0.3 s, interleaved in random order, and the figures
// are the medians of the repetitions. Flags on the command line come after
// these defaults and override them.
#include <benchmark/benchmark.h>

#include "crypto/signature.h"
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <tomcrypt.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "hashes/sha3/keccak_sponge.h"

namespace {

constexpr std::size_t kMessageBytes = 16 * 1024;

const std::vector<std::uint8_t>& message() {
  static const std::vector<std::uint8_t> bytes = [] {
    std::mt19937_64 rng(16384);
    std::vector<std::uint8_t> b(kMessageBytes);
    for (auto& v : b) v = static_cast<std::uint8_t>(rng());
    return b;
  }();
  return bytes;
}

void setBytes(benchmark::State& state) {
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kMessageBytes));
}

void BM_Keccak256Ours(benchmark::State& state) {
  const auto& in = message();
  std::uint8_t out[32];
  for (auto _ : state) {
    pellomar::keccak::SpongeState s;
    pellomar::keccak::Init(&s);
    if (pellomar::keccak::Update(&s, in.data(), std::uint64_t{in.size()} * 8) != 0 ||
        pellomar::keccak::Final(&s, out, sizeof out) != 0) {
      state.SkipWithError("sponge failed");
      break;
    }
    benchmark::DoNotOptimize(out);
  }
  setBytes(state);
}

void BM_Sha3_256OpenSsl(benchmark::State& state) {
  const auto& in = message();
  EVP_MD* md = EVP_MD_fetch(nullptr, "SHA3-256", nullptr);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (md == nullptr || ctx == nullptr) {
    state.SkipWithError("no SHA3-256 in OpenSSL");
  } else {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int outLength = 0;
    for (auto _ : state) {
      if (EVP_DigestInit_ex2(ctx, md, nullptr) != 1 || EVP_DigestUpdate(ctx, in.data(), in.size()) != 1 ||
          EVP_DigestFinal_ex(ctx, out, &outLength) != 1) {
        state.SkipWithError("EVP digest failed");
        break;
      }
      benchmark::DoNotOptimize(out);
    }
  }
  EVP_MD_CTX_free(ctx);
  EVP_MD_free(md);
  setBytes(state);
}

void BM_Sha256Tomcrypt(benchmark::State& state) {
  const auto& in = message();
  unsigned char out[32];
  for (auto _ : state) {
    hash_state md;
    if (sha256_desc.init(&md) != CRYPT_OK || sha256_desc.process(&md, in.data(), in.size()) != CRYPT_OK ||
        sha256_desc.done(&md, out) != CRYPT_OK) {
      state.SkipWithError("sha256 failed");
      break;
    }
    benchmark::DoNotOptimize(out);
  }
  setBytes(state);
}

// The mixed digest as archives use it: SHA-256 and Keccak-256 of the same
// bytes, through the registered "mixed" hash.
void BM_MixedHash(benchmark::State& state) {
  const auto& in = message();
  for (auto _ : state) {
    pellomar::Hash_state md;
    if (!pellomar::initHash(&md) || !pellomar::updateHash(&md, in.data(), in.size())) {
      state.SkipWithError("mixed hash failed");
      break;
    }
    auto digest = pellomar::doFinal(&md);
    benchmark::DoNotOptimize(digest);
  }
  setBytes(state);
}

BENCHMARK(BM_Keccak256Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MixedHash)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Sha3_256OpenSsl)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Sha256Tomcrypt)->Unit(benchmark::kMicrosecond);

// Keeps each benchmark's median time per message: the "median" aggregate of
// its repetitions, or the median of the repetitions it was shown.
class ThroughputReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.error_occurred) continue;
      const double seconds = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
      Times& times = times_[run.run_name.function_name];
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        times.median = seconds;
      } else if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
        times.repetitions.push_back(seconds);
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // Bytes per second of `name`, 0 when it did not run.
  double bytesPerSecond(const std::string& name) const {
    auto it = times_.find(name);
    if (it == times_.end()) return 0;
    double median = it->second.median;
    std::vector<double> times = it->second.repetitions;
    if (median <= 0 && !times.empty()) {
      std::sort(times.begin(), times.end());
      const std::size_t n = times.size();
      median = n % 2 == 1 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
    }
    return median > 0 ? static_cast<double>(kMessageBytes) / median : 0;
  }

 private:
  struct Times {
    double median = 0;
    std::vector<double> repetitions;
  };
  std::map<std::string, Times> times_;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> defaults = {"--benchmark_repetitions=10", "--benchmark_min_time=0.3",
                                       "--benchmark_enable_random_interleaving=true",
                                       "--benchmark_report_aggregates_only=true"};
  std::vector<char*> args = {argv[0]};
  for (auto& flag : defaults) args.push_back(flag.data());
  args.insert(args.end(), argv + 1, argv + argc);
  int argCount = static_cast<int>(args.size());
  args.push_back(nullptr);
  argv = args.data();
  argc = argCount;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  ThroughputReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double ours = reporter.bytesPerSecond("BM_Keccak256Ours");
  const double openssl = reporter.bytesPerSecond("BM_Sha3_256OpenSsl");
  const double sha256 = reporter.bytesPerSecond("BM_Sha256Tomcrypt");
  std::printf("message size: %zu bytes; %s\n", kMessageBytes, OpenSSL_version(OPENSSL_VERSION));
  if (ours > 0) std::printf("Keccak-256 (ours):          %10.1f MB/s\n", ours / 1e6);
  if (openssl > 0) std::printf("SHA3-256 (OpenSSL):         %10.1f MB/s\n", openssl / 1e6);
  if (sha256 > 0) std::printf("SHA-256 (crypto library):   %10.1f MB/s\n", sha256 / 1e6);
  const double mixed = reporter.bytesPerSecond("BM_MixedHash");
  if (mixed > 0) std::printf("mixed hash:                 %10.1f MB/s\n", mixed / 1e6);
  if (mixed > 0 && sha256 > 0) std::printf("mixed/SHA-256 ratio: %.3f\n", mixed / sha256);
  if (ours <= 0 || openssl <= 0) return 0;
  std::printf("ours/OpenSSL ratio: %.3f (target: at least 0.8)\n", ours / openssl);
  return 0;
}
