#include "data/markers.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "data/test_support.h"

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
  std::vector<std::uint8_t> data(1000, 0x1D);  // the marker's first byte, repeated
  data.insert(data.end(), marker.begin(), marker.end());
  data.push_back('A');
  data.insert(data.end(), marker.begin(), marker.end());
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
  std::vector<std::uint8_t> data(777, 0x11);
  data.insert(data.end(), marker.begin(), marker.begin() + 40);  // a broken partial match first
  data.push_back(0x11);
  data.insert(data.end(), marker.begin(), marker.end());
  data.push_back('Z');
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

}  // namespace
}  // namespace pellomar
