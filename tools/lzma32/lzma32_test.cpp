// Runs the built lzma32 binary as the extractor and the build tool do, and checks its files and exit status.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/process.h"
#include "testing/temp_dir.h"

namespace {

using Bytes = std::vector<unsigned char>;

constexpr const char* kTool = LZMA32_PATH;
// Bytes of an LZMA-alone header: properties, dictionary size, uncompressed size.
constexpr std::size_t kHeaderSize = 13;

struct RunResult {
  int status = -1;  // exit status, or 128 + signal; -1 if the tool did not start
  std::string out;  // everything it wrote to stdout
  std::string err;  // everything it wrote to stderr
};

Bytes randomBytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 gen(seed);
  Bytes out(size);
  for (auto& b : out) b = static_cast<unsigned char>(gen() & 0xFFu);
  return out;
}

// Text-like data with long repeats and some noise, so that the encoder finds matches at many distances.
Bytes compressibleBytes(std::size_t size) {
  static const char kWords[][8] = {"wrapper", "tail", "params", "splash", "jre", "install", "update", "lzma"};
  std::mt19937 gen(42);
  Bytes out;
  out.reserve(size);
  while (out.size() < size) {
    const char* w = kWords[gen() % 8];
    out.insert(out.end(), w, w + std::strlen(w));
    out.push_back(gen() % 16 == 0 ? static_cast<unsigned char>('0' + gen() % 10) : ' ');
  }
  out.resize(size);
  return out;
}

class Lzma32Test : public pellomar::test::TempDirTest {
 protected:
  bool exists(const std::string& name) const {
    struct stat st;
    return ::lstat(path(name).c_str(), &st) == 0;
  }

  // Names in the private folder, sorted.
  std::vector<std::string> listDir() const {
    std::vector<std::string> names;
    DIR* d = opendir(dir_.c_str());
    if (d == nullptr) return names;
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
  }

  void writeFile(const std::string& name, const Bytes& data) const {
    std::ofstream f(path(name), std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    ASSERT_TRUE(f.good()) << "cannot write " << path(name);
  }

  Bytes readFile(const std::string& name) const {
    std::ifstream f(path(name), std::ios::binary);
    EXPECT_TRUE(f.good()) << "cannot read " << path(name);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }

  // Runs lzma32 with the given arguments, paths taken as given. A non-zero fileSizeLimit caps the size of
  // files the tool may write (RLIMIT_FSIZE, with SIGXFSZ ignored so that the write fails with EFBIG).
  RunResult runTool(const std::vector<std::string>& args, std::uint64_t fileSizeLimit = 0) const {
    std::vector<std::string> command = {kTool};
    command.insert(command.end(), args.begin(), args.end());
    pellomar::test::RunOptions options;
    options.output = pellomar::test::Output::kSeparate;
    options.fileSizeLimit = fileSizeLimit;
    const pellomar::test::ProcessResult ran = pellomar::test::runProcess(command, options);
    EXPECT_EQ(ran.startError, "");
    return RunResult{ran.status, ran.output, ran.errors};
  }

  RunResult run(const char* mode, const std::string& in, const std::string& out) const {
    return runTool({mode, path(in), path(out)});
  }

  // Compresses `data` with the tool and returns the compressed bytes.
  Bytes compress(const Bytes& data) {
    writeFile("plain.bin", data);
    RunResult r = run("e", "plain.bin", "packed.l2");
    EXPECT_EQ(r.status, 0) << r.err;
    Bytes packed = readFile("packed.l2");
    ::unlink(path("plain.bin").c_str());
    ::unlink(path("packed.l2").c_str());
    return packed;
  }

  // A failed decompression: status 1, one "lzma32: IN: reason" line, and neither OUTPUT nor a temporary file.
  void expectFailedDecompress(const std::string& in, const char* reason) {
    RunResult r = run("d", in, "out.bin");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("lzma32: " + path(in) + ": ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(reason), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(listDir(), std::vector<std::string>{in});
  }
};

TEST_F(Lzma32Test, RoundTrip) {
  struct Case {
    const char* name;
    Bytes data;
    std::size_t maxPacked;  // largest acceptable compressed size
  };
  const Case cases[] = {
      {"empty", {}, 64},
      {"one byte", {0x5A}, 64},
      {"1 MiB random", randomBytes(1u << 20, 7), (1u << 20) + (1u << 16)},
      {"3 MiB compressible", compressibleBytes(3u << 20), (3u << 20) / 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile("plain.bin", c.data);
    RunResult e = run("e", "plain.bin", "packed.l2");
    ASSERT_EQ(e.status, 0) << e.err;
    EXPECT_EQ(e.err, "");

    Bytes packed = readFile("packed.l2");
    ASSERT_GE(packed.size(), kHeaderSize);
    EXPECT_LE(packed.size(), c.maxPacked);
    // Preset 6 properties (lc=3 lp=0 pb=2), an 8 MiB dictionary, size unknown: the stream ends with a marker.
    EXPECT_EQ(packed[0], 0x5D);
    EXPECT_EQ(Bytes(packed.begin() + 1, packed.begin() + 5), (Bytes{0x00, 0x00, 0x80, 0x00}));
    EXPECT_EQ(Bytes(packed.begin() + 5, packed.begin() + 13), Bytes(8, 0xFF));

    RunResult d = run("d", "packed.l2", "unpacked.bin");
    ASSERT_EQ(d.status, 0) << d.err;
    EXPECT_EQ(d.err, "");
    EXPECT_TRUE(readFile("unpacked.bin") == c.data);
    EXPECT_EQ(listDir(), (std::vector<std::string>{"packed.l2", "plain.bin", "unpacked.bin"}));
    for (const char* n : {"plain.bin", "packed.l2", "unpacked.bin"}) ::unlink(path(n).c_str());
  }
}

// Every prefix of a small stream, from nothing to one byte short, is refused as truncated.
TEST_F(Lzma32Test, EveryPrefixOfSmallStreamIsTruncated) {
  Bytes packed = compress(compressibleBytes(600));
  ASSERT_GT(packed.size(), kHeaderSize);
  for (std::size_t len = 0; len < packed.size(); ++len) {
    SCOPED_TRACE("prefix of " + std::to_string(len) + " of " + std::to_string(packed.size()) + " bytes");
    writeFile("cut.l2", Bytes(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(len)));
    expectFailedDecompress("cut.l2", "truncated");
    ::unlink(path("cut.l2").c_str());
  }
}

// Cuts through a stream longer than the tool's buffers, in the header and at buffer boundaries.
TEST_F(Lzma32Test, TruncatedLargeStreamFails) {
  Bytes packed = compress(randomBytes(1u << 20, 11));
  ASSERT_GT(packed.size(), 200'000u);
  const std::size_t cuts[] = {0, 1, 5, 12, kHeaderSize, kHeaderSize + 1, 65536, 65537, packed.size() / 2,
                              packed.size() - 5, packed.size() - 1};
  for (std::size_t len : cuts) {
    SCOPED_TRACE("cut at " + std::to_string(len));
    writeFile("cut.l2", Bytes(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(len)));
    expectFailedDecompress("cut.l2", "truncated");
    ::unlink(path("cut.l2").c_str());
  }
}

TEST_F(Lzma32Test, CorruptStreamFails) {
  const Bytes compressible = compress(compressibleBytes(3u << 20));
  const Bytes random = compress(randomBytes(1u << 20, 13));
  struct Case {
    const char* name;
    const Bytes* packed;
    std::size_t offset;  // byte to damage
    unsigned char mask;  // bits to flip
  };
  const Case cases[] = {
      {"compressible, early", &compressible, kHeaderSize + 40, 0x10},
      {"compressible, middle", &compressible, compressible.size() / 2, 0xFF},
      {"compressible, late", &compressible, compressible.size() - 30, 0x01},
      {"random, middle", &random, random.size() / 2, 0x80},
      {"random, past a buffer", &random, 70000, 0x55},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bad = *c.packed;
    bad[c.offset] ^= c.mask;
    writeFile("bad.l2", bad);
    // Damage either breaks the coded data or moves the end marker; both count.
    RunResult r = run("d", "bad.l2", "out.bin");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.find("corrupt") != std::string::npos || r.err.find("truncated") != std::string::npos)
        << r.err;
    EXPECT_EQ(listDir(), std::vector<std::string>{"bad.l2"});
    ::unlink(path("bad.l2").c_str());
  }
}

TEST_F(Lzma32Test, BadInputClasses) {
  Bytes good = compress(compressibleBytes(10000));
  Bytes trailing = good;
  trailing.push_back(0);
  Bytes badProperties = good;
  badProperties[0] = 0xE1;  // lc/lp/pb beyond their ranges
  Bytes hugeDictionary = good;
  hugeDictionary[4] = 0xC0;  // 3 GiB
  struct Case {
    const char* name;
    Bytes data;
    const char* reason;
  };
  const Case cases[] = {
      {"data after the end", trailing, "corrupt: data after the end"},
      {"bad properties", badProperties, "unsupported"},
      {"dictionary over the memory limit", hugeDictionary, "too large"},
      {"plain text", Bytes(200, 'a'), "unsupported"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile("bad.l2", c.data);
    expectFailedDecompress("bad.l2", c.reason);
    ::unlink(path("bad.l2").c_str());
  }
}

TEST_F(Lzma32Test, MissingInputFails) {
  for (const char* mode : {"d", "e"}) {
    SCOPED_TRACE(mode);
    RunResult r = run(mode, "missing.l2", "out.bin");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "lzma32: " + path("missing.l2") + ": I/O error: cannot open: No such file or directory\n");
    EXPECT_TRUE(listDir().empty());
  }
}

TEST_F(Lzma32Test, OutputInMissingFolderFails) {
  writeFile("plain.bin", compressibleBytes(1000));
  RunResult r = run("e", "plain.bin", "no/such/folder/out.l2");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "lzma32: " + path("no/such/folder/out.l2") + ": I/O error: cannot create: No such file or directory\n");
  EXPECT_EQ(listDir(), std::vector<std::string>{"plain.bin"});
}

TEST_F(Lzma32Test, WrongUsageExitsTwo) {
  const std::vector<std::string> cases[] = {
      {}, {"d"}, {"d", "in"}, {"d", "in", "out", "extra"}, {"x", "in", "out"}, {"dd", "in", "out"},
      {"", "in", "out"}, {"d", "", "out"}, {"e", "in", ""}, {"--help", "in", "out"},
  };
  for (const auto& args : cases) {
    std::string joined;
    for (const auto& a : args) joined += "'" + a + "' ";
    SCOPED_TRACE(joined);
    RunResult r = runTool(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.rfind("Usage: lzma32", 0), 0u) << r.err;
    EXPECT_EQ(r.out, "");
  }
  RunResult help = runTool({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("Usage: lzma32", 0), 0u) << help.out;
  EXPECT_EQ(help.err, "");
}

TEST_F(Lzma32Test, ExistingOutputIsReplacedOnSuccess) {
  Bytes data = compressibleBytes(5000);
  writeFile("packed.l2", compress(data));
  writeFile("out.bin", Bytes(100000, 'x'));
  RunResult r = run("d", "packed.l2", "out.bin");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(readFile("out.bin") == data);
}

// A failed run must not leave an earlier OUTPUT that the extractor could take for the result.
TEST_F(Lzma32Test, ExistingOutputIsRemovedOnFailure) {
  Bytes packed = compress(compressibleBytes(5000));
  writeFile("cut.l2", Bytes(packed.begin(), packed.end() - 3));
  writeFile("out.bin", Bytes(100, 'x'));
  expectFailedDecompress("cut.l2", "truncated");
}

TEST_F(Lzma32Test, StaleTemporaryFileIsReplaced) {
  Bytes data = compressibleBytes(5000);
  writeFile("packed.l2", compress(data));
  ASSERT_EQ(::symlink("packed.l2", path("out.bin.tmp-lzma32").c_str()), 0);
  RunResult r = run("d", "packed.l2", "out.bin");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(readFile("out.bin") == data);
  EXPECT_EQ(listDir(), (std::vector<std::string>{"out.bin", "packed.l2"}));
}

TEST_F(Lzma32Test, WriteErrorFails) {
  Bytes data = randomBytes(300000, 17);
  writeFile("packed.l2", compress(data));
  writeFile("plain.bin", data);
  struct Case {
    const char* mode;
    const char* in;
  };
  for (const Case& c : {Case{"d", "packed.l2"}, Case{"e", "plain.bin"}}) {
    SCOPED_TRACE(c.mode);
    RunResult r = runTool({c.mode, path(c.in), path("out.bin")}, 100000);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "lzma32: " + path("out.bin") + ": I/O error: cannot write: File too large\n");
    EXPECT_EQ(listDir(), (std::vector<std::string>{"packed.l2", "plain.bin"}));
  }
}

// A symbolic link as OUTPUT is replaced by the file; the file it pointed to stays as it was.
TEST_F(Lzma32Test, SymlinkOutputIsReplaced) {
  Bytes data = compressibleBytes(5000);
  writeFile("packed.l2", compress(data));
  writeFile("target.bin", Bytes{1, 2, 3});
  ASSERT_EQ(::symlink("target.bin", path("out.bin").c_str()), 0);
  RunResult r = run("d", "packed.l2", "out.bin");
  ASSERT_EQ(r.status, 0) << r.err;
  struct stat st;
  ASSERT_EQ(::lstat(path("out.bin").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_TRUE(readFile("out.bin") == data);
  EXPECT_TRUE(readFile("target.bin") == (Bytes{1, 2, 3}));
}

// An OUTPUT that is not a file (a folder, a pipe; a device for root) is neither replaced nor removed.
TEST_F(Lzma32Test, NonFileOutputIsRefused) {
  writeFile("packed.l2", compress(compressibleBytes(5000)));
  ASSERT_EQ(::mkdir(path("folder").c_str(), 0755), 0);
  ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0644), 0);
  for (const char* out : {"folder", "pipe"}) {
    SCOPED_TRACE(out);
    RunResult r = run("d", "packed.l2", out);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "lzma32: " + path(out) + ": I/O error: exists and is not a regular file\n");
    EXPECT_EQ(listDir(), (std::vector<std::string>{"folder", "packed.l2", "pipe"}));
  }
}

// The tool refuses to overwrite its input, so a failure cannot remove it either.
TEST_F(Lzma32Test, OutputOverInputIsRefused) {
  Bytes packed = compress(compressibleBytes(5000));
  writeFile("packed.l2", packed);
  for (const char* out : {"packed.l2", "./packed.l2"}) {
    SCOPED_TRACE(out);
    RunResult r = runTool({"d", path("packed.l2"), dir_ + "/" + out});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("would overwrite the input"), std::string::npos) << r.err;
    EXPECT_TRUE(readFile("packed.l2") == packed);
  }
}

// --max-output: the output may reach the cap and not a byte more. Beyond it the tool stops with status 3 and
// one line, and leaves no OUTPUT (an earlier one is removed too). Run with the file size limit at the cap, the
// status is still 3, not a write error: nothing past the cap was ever written.
TEST_F(Lzma32Test, MaxOutputCapsTheOutput) {
  const Bytes data = compressibleBytes(300000);
  writeFile("packed.l2", compress(data));
  const std::uint64_t size = data.size();
  struct Case {
    std::uint64_t cap;
    bool fits;
  };
  const Case cases[] = {{size, true}, {size + 1, true}, {UINT64_MAX, true}, {size - 1, false},
                        {65536, false}, {65535, false}, {1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE("cap " + std::to_string(c.cap));
    writeFile("out.bin", Bytes(100, 'x'));
    const std::vector<std::string> args = {"d", "--max-output=" + std::to_string(c.cap), path("packed.l2"),
                                           path("out.bin")};
    RunResult r = runTool(args, c.fits ? 0 : c.cap);
    if (c.fits) {
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      EXPECT_TRUE(readFile("out.bin") == data);
    } else {
      EXPECT_EQ(r.status, 3);
      EXPECT_EQ(r.err, "lzma32: " + path("packed.l2") + ": too large: the output would exceed " +
                           std::to_string(c.cap) + " bytes\n");
      EXPECT_EQ(listDir(), std::vector<std::string>{"packed.l2"});
    }
  }
}

// A stream made to expand (16 MiB of zeros in a few kilobytes) stops at the cap.
TEST_F(Lzma32Test, MaxOutputStopsABomb) {
  const Bytes bomb = compress(Bytes(16u << 20, 0));
  ASSERT_LT(bomb.size(), 16u << 10);
  writeFile("bomb.l2", bomb);
  RunResult r = runTool({"d", "--max-output=1048576", path("bomb.l2"), path("out.bin")}, 1u << 20);
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_NE(r.err.find("too large: the output would exceed 1048576 bytes"), std::string::npos) << r.err;
  EXPECT_EQ(listDir(), std::vector<std::string>{"bomb.l2"});
}

// The cap is one argument right after "d", a whole number from 1 up; anything else is wrong usage and touches
// nothing. An lzma32 older than the option answers the same way to every capped call (five arguments), so a cap
// is never ignored.
TEST_F(Lzma32Test, MalformedMaxOutputIsWrongUsage) {
  writeFile("packed.l2", compress(compressibleBytes(5000)));
  const std::string in = path("packed.l2"), out = path("out.bin");
  const std::vector<std::string> cases[] = {
      {"d", "--max-output=", in, out},
      {"d", "--max-output=0", in, out},
      {"d", "--max-output=-1", in, out},
      {"d", "--max-output=+1", in, out},
      {"d", "--max-output= 1", in, out},
      {"d", "--max-output=1k", in, out},
      {"d", "--max-output=18446744073709551616", in, out},
      {"d", "--max-output", in, out},
      {"d", "--max-output", "5", in, out},
      {"d", "--max-output=5", "--max-output=5", in, out},
      {"d", in, out, "--max-output=5"},
      {"e", "--max-output=5", in, out},
      {"d", "--max-output=5", "", out},
  };
  for (const auto& args : cases) {
    std::string joined;
    for (const auto& a : args) joined += "'" + a + "' ";
    SCOPED_TRACE(joined);
    RunResult r = runTool(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.rfind("Usage: lzma32", 0), 0u) << r.err;
    EXPECT_EQ(listDir(), std::vector<std::string>{"packed.l2"});
  }
  RunResult largest = runTool({"d", "--max-output=18446744073709551615", in, out});
  EXPECT_EQ(largest.status, 0) << largest.err;
}

TEST_F(Lzma32Test, LiblzmaIsLinkedStatically) {
  const std::string ldd = pellomar::test::findOnPath("ldd");
  if (ldd.empty()) GTEST_SKIP() << "ldd is not available";
  const pellomar::test::ProcessResult r = pellomar::test::runProcess({ldd, kTool});
  ASSERT_EQ(r.status, 0) << r.output;
  const std::string& output = r.output;
  EXPECT_EQ(output.find("liblzma"), std::string::npos) << output;
  EXPECT_NE(output.find("libc.so"), std::string::npos) << output;
}

}  // namespace
