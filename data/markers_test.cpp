#include "data/markers.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "testing/bytes.h"

namespace pellomar {
namespace {

using test::fromHex;

const char* const kParamsHex =
    "59bdc952aa35adbb10efde672c47e0b5d4821f8152a102442aebaa7b793b9345"
    "aed2097a3e2f2efaff1df09b197c15b81e6dc610417e5ced51b1191c3ce294d8";
const char* const kTailHex =
    "1d432a505b7a1f642347212417323c50216c0466295c297b0b5b19332f4f0f4d"
    "2758182415394e792b7615593d574900112905652b1070665e2d406075433008"
    "614a747e401b533b5646371e4b2c725930443a3c2f44782b2665717139732523"
    "101451243170104a0d05572a060a53214d2c130036291a74472d1a552c2f4263";

std::vector<std::uint8_t> tailMarker() {
  auto m = allocAndInitMarker();
  return std::vector<std::uint8_t>(m.get(), m.get() + kTailMarkerLength);
}

std::vector<std::uint8_t> paramsMarker() {
  std::uint8_t m[kParamsMarkerLength];
  assembleParamsMarker(m);
  return std::vector<std::uint8_t>(m, m + kParamsMarkerLength);
}

// The parts one after the other, in a buffer of the final size (growing a
// vector of known size by a range insert makes GCC 12 at -O3 warn about the
// never-taken copy of the elements after the insertion point).
std::vector<std::uint8_t> join(std::initializer_list<std::vector<std::uint8_t>> parts) {
  std::size_t size = 0;
  for (const auto& p : parts) size += p.size();
  std::vector<std::uint8_t> out;
  out.reserve(size);
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The scan's rule, byte at a time, as a reference for the block scanner.
std::int64_t referenceScan(const std::vector<std::uint8_t>& data, const std::vector<std::uint8_t>& marker) {
  std::size_t matched = 0;
  for (std::size_t i = 0; i < data.size(); ++i) {
    matched = data[i] == marker[matched] ? matched + 1 : 0;
    if (matched == marker.size()) return static_cast<std::int64_t>(i + 1);
  }
  return -1;
}

std::int64_t scan(std::vector<std::uint8_t> data, const std::vector<std::uint8_t>& marker,
                  std::string* log = nullptr) {
  auto s = ByteStream::fromBytes(std::move(data));
  testing::internal::CaptureStdout();
  std::int64_t r = scanToMarker(*s, marker.data(), marker.size(), "Tail");
  std::string out = testing::internal::GetCapturedStdout();
  if (log) *log = out;
  return r;
}

TEST(Markers, AssembledBytesAreTheFormatsMarkers) {
  EXPECT_EQ(paramsMarker(), fromHex(kParamsHex));
  EXPECT_EQ(tailMarker(), fromHex(kTailHex));
  EXPECT_EQ(tailMarker()[47], 0);
  EXPECT_EQ(tailMarker()[115], 0);
}

TEST(ScanToMarker, StopsJustAfterTheFirstOccurrence) {
  auto marker = tailMarker();
  // The marker's first byte, repeated, in front.
  const auto data = join({std::vector<std::uint8_t>(1000, 0x1D), marker, {'A'}, marker});
  auto s = ByteStream::fromBytes(data);
  EXPECT_EQ(scanToMarker(*s, marker.data(), marker.size(), "Tail"), 1000 + 128);
  EXPECT_EQ(s->get(), 'A');
}

TEST(ScanToMarker, BrokenPartialMatchHidesAnOccurrence) {
  auto marker = tailMarker();
  struct Case {
    const char* name;
    std::vector<std::uint8_t> prefix;
    std::int64_t expected;
  };
  const std::vector<Case> cases = {
      {"marker right after its own first byte", {0x1D}, -1},
      {"marker after a two-byte partial match", {0x1D, 0x43}, -1},
      {"a partial match broken by another byte", {0x1D, 0x43, 0x00}, 3 + 128},
      {"nothing in front", {}, 128},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto data = c.prefix;
    data.insert(data.end(), marker.begin(), marker.end());
    std::string log;
    EXPECT_EQ(scan(data, marker, &log), c.expected);
    EXPECT_EQ(c.expected < 0, log.find("Could not find marker: Tail\n") != std::string::npos) << log;
  }
}

TEST(ScanToMarker, EndInsideTheMarkerAndEmptyMarker) {
  auto marker = tailMarker();
  std::string log;
  EXPECT_EQ(scan(std::vector<std::uint8_t>(marker.begin(), marker.begin() + 100), marker, &log), -1);
  EXPECT_NE(log.find("Could not find marker: Tail\n"), std::string::npos);
  EXPECT_EQ(scan({}, marker), -1);
  auto s = ByteStream::fromBytes({1, 2, 3});
  EXPECT_EQ(scanToMarker(*s, marker.data(), 0, "Tail"), 0);
  EXPECT_EQ(s->get(), 1);
}

TEST(ScanToMarker, BlockScanAgreesWithTheByteRuleOnHostileData) {
  // Data made of marker fragments provokes every kind of partial match; the
  // block scanner must find exactly what the byte-at-a-time rule finds.
  std::mt19937 rng(1234);
  for (const auto& marker : {tailMarker(), paramsMarker()}) {
    for (int round = 0; round < 300; ++round) {
      std::vector<std::uint8_t> data;
      while (data.size() < 3000) {
        std::size_t from = rng() % marker.size();
        std::size_t len = 1 + rng() % (marker.size() - from);
        if (rng() % 4 == 0) from = 0;
        data.insert(data.end(), marker.begin() + static_cast<long>(from),
                    marker.begin() + static_cast<long>(from + len));
        if (rng() % 3 == 0) data.push_back(static_cast<std::uint8_t>(rng()));
      }
      if (round % 2 == 0) data.insert(data.end(), marker.begin(), marker.end());
      SCOPED_TRACE(round);
      ASSERT_EQ(scan(data, marker), referenceScan(data, marker));
    }
  }
}

TEST(ScanToMarker, MarkerSplitAcrossFileBufferRefills) {
  auto marker = paramsMarker();
  char path[] = "/tmp/pellomar-marker-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const auto data = join({std::vector<std::uint8_t>(777, 0x11),
                          std::vector<std::uint8_t>(marker.begin(), marker.begin() + 40),  // a broken partial match first
                          {0x11}, marker, {'Z'}});
  ASSERT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
  close(fd);
  for (std::size_t bufferSize : {1u, 2u, 7u, 63u, 64u, 65u, 4096u}) {
    SCOPED_TRACE(bufferSize);
    auto s = ByteStream::open(path, bufferSize);
    ASSERT_TRUE(s);
    EXPECT_EQ(scanToMarker(*s, marker.data(), marker.size(), "Params"), referenceScan(data, marker));
    EXPECT_EQ(s->get(), 'Z');
  }
  unlink(path);
}

// Feeds `data` to a matcher in blocks as a scan does, each block `cut(offset)`
// bytes long (at least 1): bytes consumed up to the marker's end, or -1.
template <typename Cut>
std::int64_t feedInBlocks(const std::vector<std::uint8_t>& data, const std::vector<std::uint8_t>& marker,
                          Cut cut) {
  MarkerMatcher matcher(marker.data(), marker.size());
  std::size_t at = 0;
  while (at < data.size()) {
    const std::size_t n = std::min<std::size_t>(cut(at), data.size() - at);
    const std::size_t used = matcher.feed(data.data() + at, n);
    at += used;
    if (matcher.found()) return static_cast<std::int64_t>(at);
    EXPECT_EQ(used, n);
  }
  return -1;
}

std::int64_t feedInBlocksOf(const std::vector<std::uint8_t>& data, const std::vector<std::uint8_t>& marker,
                            std::size_t blockSize) {
  return feedInBlocks(data, marker, [blockSize](std::size_t) { return blockSize; });
}

// Block sizes around the widths the scan compares at once (16 and 64 bytes)
// and the stream's blocks.
const std::size_t kBlockSizes[] = {1, 2, 3, 15, 16, 17, 63, 64, 65, 66, 100, 129, 4096, 16384};

// Random bytes without `avoid`.
std::vector<std::uint8_t> filler(std::mt19937& rng, std::size_t n, std::uint8_t avoid) {
  std::vector<std::uint8_t> out(n);
  for (auto& b : out) {
    do {
      b = static_cast<std::uint8_t>(rng());
    } while (b == avoid);
  }
  return out;
}

TEST(MarkerMatcher, AgreesWithTheByteRuleOnNearMissesOfTheFirstTwoBytes) {
  // Long stretches of random bytes between the marker's first byte alone, its
  // second byte alone, the two together followed by a wrong third, runs of the
  // first byte with and without the second after them, and broken prefixes of
  // every length, cut into blocks of every kind.
  std::mt19937 rng(99);
  for (const auto& marker : {tailMarker(), paramsMarker()}) {
    const std::uint8_t first = marker[0];
    const std::uint8_t second = marker[1];
    for (int round = 0; round < 400; ++round) {
      std::vector<std::uint8_t> data;
      while (data.size() < 4000) {
        switch (rng() % 9) {
          case 0: {
            const auto stretch = filler(rng, rng() % 300, 0);
            data.insert(data.end(), stretch.begin(), stretch.end());
            break;
          }
          case 1: data.push_back(first); break;
          case 2: data.push_back(second); break;
          case 3:
            data.push_back(first);
            data.push_back(second);
            data.push_back(static_cast<std::uint8_t>(rng()));
            break;
          case 4: data.insert(data.end(), 1 + rng() % 6, first); break;
          case 5:
            data.insert(data.end(), 1 + rng() % 6, first);
            data.push_back(second);
            break;
          case 6: {
            const std::size_t len = 2 + rng() % (marker.size() - 2);
            data.insert(data.end(), marker.begin(), marker.begin() + static_cast<long>(len));
            break;
          }
          case 7: data.push_back(static_cast<std::uint8_t>(rng())); break;
          default:
            if (rng() % 8 == 0) data.insert(data.end(), marker.begin(), marker.end());
            break;
        }
      }
      if (round % 3 == 0) data.insert(data.end(), marker.begin(), marker.end());
      const std::int64_t expected = referenceScan(data, marker);
      SCOPED_TRACE(round);
      for (std::size_t blockSize : kBlockSizes) {
        SCOPED_TRACE(blockSize);
        ASSERT_EQ(feedInBlocksOf(data, marker, blockSize), expected);
      }
      ASSERT_EQ(feedInBlocks(data, marker, [&rng](std::size_t) { return 1 + rng() % 200; }), expected);
    }
  }
}

TEST(MarkerMatcher, MarkerAndItsFirstBytesAcrossBlockEdges) {
  // The marker begins anywhere from a few bytes before a block edge to just
  // after it (so its first two bytes can stand on either side), after a run of
  // 0 to 4 first bytes: an even run leaves the marker found, an odd one breaks
  // the match at the marker's own first byte.
  std::mt19937 rng(5);
  for (const auto& marker : {tailMarker(), paramsMarker()}) {
    for (std::size_t blockSize : kBlockSizes) {
      for (std::size_t edge : {blockSize, 2 * blockSize, 3 * blockSize + 64}) {
        for (std::size_t back = 0; back < 6 && back <= edge; ++back) {
          for (std::size_t run = 0; run <= 4 && run <= edge - back; ++run) {
            const std::size_t start = edge - back;  // where the marker begins
            const auto data = join({filler(rng, start - run, marker[0]),
                                    std::vector<std::uint8_t>(run, marker[0]), marker, {'Z'},
                                    marker, {'Y'}});
            SCOPED_TRACE(testing::Message() << "block " << blockSize << ", marker at " << start
                                            << ", run " << run);
            const std::int64_t expected = referenceScan(data, marker);
            ASSERT_EQ(expected, static_cast<std::int64_t>(run % 2 == 0 ? start + marker.size()
                                                                          : data.size() - 1));
            ASSERT_EQ(feedInBlocksOf(data, marker, blockSize), expected);
          }
        }
      }
    }
  }
}

TEST(MarkerMatcher, MarkerAtEveryOffsetOfABlock) {
  // Every position relative to the 16- and 64-byte rounds of the fast search
  // and to its bytewise end of a block, once after random bytes and once after
  // a partial match that breaks right before it.
  std::mt19937 rng(11);
  for (const auto& marker : {tailMarker(), paramsMarker()}) {
    for (std::size_t offset = 0; offset < 300; ++offset) {
      auto data = filler(rng, 300 + offset, marker[0]);
      std::copy(marker.begin(), marker.end(), data.begin() + static_cast<long>(offset));
      const std::int64_t expected = static_cast<std::int64_t>(offset + marker.size());
      ASSERT_EQ(referenceScan(data, marker), expected);
      auto broken = data;
      if (offset >= 3) {
        broken[offset - 3] = marker[0];
        broken[offset - 2] = marker[1];
        broken[offset - 1] = static_cast<std::uint8_t>(marker[2] + 1);
      }
      SCOPED_TRACE(offset);
      for (std::size_t blockSize : {std::size_t{64}, std::size_t{65}, std::size_t{300}, std::size_t{4096}}) {
        SCOPED_TRACE(blockSize);
        ASSERT_EQ(feedInBlocksOf(data, marker, blockSize), expected);
        ASSERT_EQ(feedInBlocksOf(broken, marker, blockSize), referenceScan(broken, marker));
      }
    }
  }
}

TEST(MarkerMatcher, ShortMarkersAndRepeatedFirstBytes) {
  // Markers of one to six bytes over three letters, among them markers whose
  // first two bytes are equal ("AAB"), on data over the same letters with
  // stretches of other bytes between.
  std::mt19937 rng(3);
  for (int round = 0; round < 3000; ++round) {
    std::vector<std::uint8_t> marker;
    const std::size_t length = 1 + rng() % 6;
    for (std::size_t i = 0; i < length; ++i) marker.push_back(static_cast<std::uint8_t>("AABC"[rng() % 4]));
    std::vector<std::uint8_t> data;
    const std::size_t size = rng() % 600;
    while (data.size() < size) {
      if (rng() % 8 == 0) {
        const auto stretch = filler(rng, rng() % 100, 'A');
        data.insert(data.end(), stretch.begin(), stretch.end());
      } else {
        data.push_back(static_cast<std::uint8_t>("ABC"[rng() % 3]));
      }
    }
    const std::int64_t expected = referenceScan(data, marker);
    SCOPED_TRACE(testing::Message() << "marker " << std::string(marker.begin(), marker.end()) << ", round "
                                    << round);
    for (std::size_t blockSize : {std::size_t{1}, std::size_t{2}, std::size_t{17}, std::size_t{65},
                                  std::size_t{4096}}) {
      ASSERT_EQ(feedInBlocksOf(data, marker, blockSize), expected) << "block " << blockSize;
    }
    ASSERT_EQ(feedInBlocks(data, marker, [&rng](std::size_t) { return 1 + rng() % 90; }), expected);
  }
}

// Writes `data` to a new temporary file and returns its path.
std::string temporaryFile(const std::vector<std::uint8_t>& data) {
  char path[] = "/tmp/pellomar-marker-XXXXXX";
  int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
  close(fd);
  return path;
}

std::unique_ptr<std::uint8_t[]> ownedCopy(const std::vector<std::uint8_t>& bytes) {
  std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[bytes.size()]);
  std::copy(bytes.begin(), bytes.end(), copy.get());
  return copy;
}

// The Tail scan resumed after the Params scan must end exactly where a scan
// from byte 0 ends, with the stream on the byte after the marker, whatever
// the layout and block size.
void expectResumedScanMatchesScanFromStart(const std::vector<std::uint8_t>& data,
                                           const std::vector<std::uint8_t>& first,
                                           const std::vector<std::uint8_t>& second) {
  const std::string path = temporaryFile(data);
  const std::int64_t expected = referenceScan(data, second);
  for (std::size_t bufferSize : {1u, 3u, 64u, 4096u}) {
    SCOPED_TRACE(bufferSize);
    MarkerWatch watch(ownedCopy(second), second.size());
    auto a = ByteStream::open(path, bufferSize);
    ASSERT_TRUE(a);
    testing::internal::CaptureStdout();
    const std::int64_t firstEnd = scanToMarker(*a, first.data(), first.size(), "Params", &watch);
    auto b = ByteStream::open(path, bufferSize);
    ASSERT_TRUE(b);
    const std::int64_t got = watch.scanFromStart(*b, "Tail");
    const std::string log = testing::internal::GetCapturedStdout();
    ASSERT_EQ(firstEnd, referenceScan(data, first));
    ASSERT_EQ(got, expected);
    if (expected < 0) {
      EXPECT_NE(log.find("Could not find marker: Tail\n"), std::string::npos) << log;
    } else if (static_cast<std::size_t>(expected) < data.size()) {
      EXPECT_EQ(b->get(), data[static_cast<std::size_t>(expected)]);
    } else {
      EXPECT_EQ(b->get(), -1);
    }
  }
  unlink(path.c_str());
}

TEST(MarkerWatch, ResumedTailScanEndsWhereAScanFromTheStartEnds) {
  const auto pm = paramsMarker();
  const auto tm = tailMarker();
  const std::vector<std::uint8_t> image(3000, 0x5A);
  const auto fields = test::bytesOf(std::string("1\0name\0value\0", 13));
  struct Case {
    const char* name;
    std::vector<std::uint8_t> data;
  };
  const std::vector<Case> cases = {
      {"params then tail", join({image, pm, fields, tm, test::bytesOf("App")})},
      {"tail then params", join({image, tm, test::bytesOf("App"), pm, fields})},
      {"tail right after the params marker", join({image, pm, tm})},
      {"tail at the very end", join({image, pm, fields, tm})},
      {"no tail", join({image, pm, fields})},
      {"a broken tail before the real one",
       join({image, std::vector<std::uint8_t>(tm.begin(), tm.begin() + 100), pm, fields, tm})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expectResumedScanMatchesScanFromStart(c.data, pm, tm);
  }
}

TEST(MarkerWatch, PartialMatchCarriesOverWhereTheFirstScanStops) {
  // With markers that overlap, the second is half matched when the first scan
  // stops; random data over their letters gives every kind of partial match.
  const auto first = test::bytesOf("ABAB");
  const auto second = test::bytesOf("BABC");
  expectResumedScanMatchesScanFromStart(test::bytesOf("xxABABCyy"), first, second);
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    std::vector<std::uint8_t> data;
    const std::size_t length = 4 + rng() % 40;
    for (std::size_t i = 0; i < length; ++i) data.push_back(static_cast<std::uint8_t>("ABC"[rng() % 3]));
    data.insert(data.end(), first.begin(), first.end());
    for (std::size_t i = 0; i < length; ++i) data.push_back(static_cast<std::uint8_t>("ABC"[rng() % 3]));
    SCOPED_TRACE(std::string(data.begin(), data.end()));
    expectResumedScanMatchesScanFromStart(data, first, second);
  }
}

TEST(MarkerWatch, OverlappingMarkersInLongData) {
  // The same with stretches of other bytes long enough for the fast search
  // between runs over the markers' letters, and markers that share their
  // first two bytes or begin with a repeated byte.
  struct Pair {
    const char* first;
    const char* second;
  };
  const Pair pairs[] = {{"ABAB", "BABC"}, {"ABCAB", "ABCAC"}, {"AABA", "ABAAB"}, {"BAAB", "AAB"}};
  std::mt19937 rng(21);
  for (const Pair& p : pairs) {
    const auto first = test::bytesOf(p.first);
    const auto second = test::bytesOf(p.second);
    for (int round = 0; round < 40; ++round) {
      std::vector<std::uint8_t> data;
      for (int part = 0; part < 8; ++part) {
        const auto stretch = filler(rng, rng() % 200, 'A');
        data.insert(data.end(), stretch.begin(), stretch.end());
        const std::size_t letters = rng() % 12;
        for (std::size_t i = 0; i < letters; ++i) data.push_back(static_cast<std::uint8_t>("AABC"[rng() % 4]));
        if (part == 5) data.insert(data.end(), first.begin(), first.end());
      }
      SCOPED_TRACE(testing::Message() << p.first << " " << p.second << ", round " << round);
      expectResumedScanMatchesScanFromStart(data, first, second);
    }
  }
}

}  // namespace
}  // namespace pellomar
