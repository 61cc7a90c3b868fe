#include "data/byte_stream.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

namespace pellomar {
namespace {

// A file larger than the point where a stream's block grows, read across that
// point with every kind of access, gives back exactly its bytes.
TEST(ByteStream, BytesStayInOrderWhenTheBlockGrows) {
  const std::size_t size = ByteStream::kGrowAfter + 3 * ByteStream::kLargeBlock + 12345;
  std::vector<std::uint8_t> data(size);
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>((i * 7 + i / 251) % 256);
  char path[] = "/tmp/pellomar-stream-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, data.data(), size), static_cast<ssize_t>(size));
  close(fd);

  auto s = ByteStream::open(path);
  ASSERT_TRUE(s);
  std::vector<std::uint8_t> got;
  got.reserve(size);
  // Up to just before the growth point in odd-sized reads, then single bytes
  // and peeked blocks across it, then a skip and reads to the end.
  std::vector<std::uint8_t> chunk(ByteStream::kSmallBlock + 1001);
  while (got.size() + chunk.size() < ByteStream::kGrowAfter - 10) {
    ASSERT_EQ(s->read(chunk.data(), chunk.size()), chunk.size());
    got.insert(got.end(), chunk.begin(), chunk.end());
  }
  while (got.size() < ByteStream::kGrowAfter + 10) got.push_back(static_cast<std::uint8_t>(s->get()));
  for (int i = 0; i < 3; ++i) {
    std::size_t available = 0;
    const std::uint8_t* block = s->peekBlock(available);
    ASSERT_NE(block, nullptr);
    got.insert(got.end(), block, block + available);
    s->consume(available);
  }
  EXPECT_EQ(s->tell(), got.size());
  ASSERT_EQ(s->skip(5000), 5000u);
  got.insert(got.end(), data.begin() + static_cast<long>(got.size()),
             data.begin() + static_cast<long>(got.size()) + 5000);
  for (;;) {
    const std::size_t n = s->read(chunk.data(), chunk.size());
    got.insert(got.end(), chunk.begin(), chunk.begin() + static_cast<long>(n));
    if (n < chunk.size()) break;
  }
  EXPECT_EQ(s->get(), -1);
  EXPECT_FALSE(s->failed());
  EXPECT_TRUE(got == data);

  // Seeking back after the growth reads the same bytes again.
  ASSERT_TRUE(s->seek(100));
  EXPECT_EQ(s->get(), data[100]);
  unlink(path);
}

}  // namespace
}  // namespace pellomar
