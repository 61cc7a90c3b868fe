/*
 * Buffered reading over a file descriptor or a byte vector in memory. A file stream reads through
 * one heap block: pos_ and end_ bound its unread bytes, fileOffset_ is the file offset just past
 * them, and tell() derives the position from the three. get, read, peekBlock and skip load new
 * bytes through refill, which swaps the small block once for the large one after kGrowAfter bytes.
 * A memory stream's buffer is its whole vector, so refill never adds to it.
 */
#include "data/byte_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace pellomar {

namespace {

// Close-on-exec keeps the descriptor out of any program this process starts.
int openForReading(const std::string& path) { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }

}  // namespace

std::unique_ptr<ByteStream> ByteStream::open(const std::string& path) {
  int fd = openForReading(path);
  if (fd < 0) return nullptr;
  return std::unique_ptr<ByteStream>(new ByteStream(UniqueFd(fd), kSmallBlock, kLargeBlock));
}

std::unique_ptr<ByteStream> ByteStream::open(const std::string& path, std::size_t bufferSize) {
  int fd = openForReading(path);
  if (fd < 0) return nullptr;
  // A zero size becomes 1 so each refill reads at least one byte; passing the same size twice
  // keeps capacity_ equal to largeCapacity_, so this block never grows.
  const std::size_t size = std::max<std::size_t>(bufferSize, 1);
  return std::unique_ptr<ByteStream>(new ByteStream(UniqueFd(fd), size, size));
}

std::unique_ptr<ByteStream> ByteStream::fromBytes(std::vector<std::uint8_t> bytes) {
  return std::unique_ptr<ByteStream>(new ByteStream(std::move(bytes)));
}

// The block is left uninitialised: every byte handed out was read into it
// first, and zeroing it would touch pages a short read never needs.
ByteStream::ByteStream(UniqueFd fd, std::size_t bufferSize, std::size_t largeBufferSize)
    : fd_(std::move(fd)),
      block_(new std::uint8_t[bufferSize]),
      buffer_(block_.get()),
      capacity_(bufferSize),
      largeCapacity_(largeBufferSize) {}

// end_ and fileOffset_ both equal the size, so tell() = size - (size - pos_) = pos_, the index
// into the vector.
ByteStream::ByteStream(std::vector<std::uint8_t> bytes)
    : memory_(std::move(bytes)),
      buffer_(memory_.data()),
      capacity_(memory_.size()),
      end_(memory_.size()),
      fileOffset_(memory_.size()),
      inMemory_(true) {}

bool ByteStream::refill() {
  if (inMemory_ || failed_) return false;
  // Emptied first, so a refill that fails leaves pos_ == end_; failed_ then stays set until a seek
  // outside the buffer clears it.
  pos_ = 0;
  end_ = 0;
  // Every byte of the block has been handed out: it can be replaced.
  if (capacity_ < largeCapacity_ && fileOffset_ >= kGrowAfter) {
    block_.reset(new std::uint8_t[largeCapacity_]);
    buffer_ = block_.get();
    capacity_ = largeCapacity_;
  }
  for (;;) {
    ssize_t n = ::read(fd_.get(), buffer_, capacity_);
    if (n > 0) {
      end_ = static_cast<std::size_t>(n);
      fileOffset_ += static_cast<std::uint64_t>(n);
      return true;
    }
    if (n == 0) return false;
    // Interrupted reads are retried; the zero-byte read above is a plain end of file and leaves
    // failed_ false.
    if (errno == EINTR) continue;
    failed_ = true;
    return false;
  }
}

std::size_t ByteStream::read(void* out, std::size_t n) {
  auto* dst = static_cast<std::uint8_t*>(out);
  std::size_t done = 0;
  while (done < n) {
    if (pos_ == end_ && !refill()) break;
    std::size_t chunk = std::min(n - done, end_ - pos_);
    std::memcpy(dst + done, buffer_ + pos_, chunk);
    pos_ += chunk;
    done += chunk;
  }
  return done;
}

const std::uint8_t* ByteStream::peekBlock(std::size_t& available) {
  if (pos_ == end_ && !refill()) {
    available = 0;
    return nullptr;
  }
  available = end_ - pos_;
  return buffer_ + pos_;
}

std::uint64_t ByteStream::skip(std::uint64_t n) {
  std::uint64_t done = 0;
  // Within the buffer: just move.
  std::size_t buffered = end_ - pos_;
  std::uint64_t inBuffer = std::min<std::uint64_t>(n, buffered);
  pos_ += static_cast<std::size_t>(inBuffer);
  done += inBuffer;
  if (done == n) return done;
  if (!inMemory_) {
    // Past the buffer: seek, but never beyond the end of the file.
    struct stat st {};
    // Seeks only on regular files, clamped to the fstat size: at offset 90 of a 100-byte file with
    // an empty buffer, skip(30) moves to 100 and returns 10.
    if (::fstat(fd_.get(), &st) == 0 && S_ISREG(st.st_mode)) {
      auto size = static_cast<std::uint64_t>(st.st_size);
      std::uint64_t here = tell();
      std::uint64_t target = here + std::min<std::uint64_t>(n - done, size > here ? size - here : 0);
      if (seek(target)) return done + (target - here);
      return done;
    }
  }
  // Not seekable: read through.
  while (done < n) {
    std::size_t available = 0;
    if (peekBlock(available) == nullptr) break;
    std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(available, n - done));
    consume(step);
    done += step;
  }
  return done;
}

bool ByteStream::seek(std::uint64_t offset) {
  if (inMemory_) {
    if (offset > memory_.size()) return false;
    pos_ = static_cast<std::size_t>(offset);
    return true;
  }
  // Inside the current buffer: just move the read position.
  std::uint64_t bufferStart = fileOffset_ - end_;
  // bufferStart is the offset of buffer_[0]; after a first 16 KiB read from offset 0, seek(100)
  // only sets pos_ to 100, with no system call.
  if (offset >= bufferStart && offset <= fileOffset_) {
    pos_ = static_cast<std::size_t>(offset - bufferStart);
    return true;
  }
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return false;
  if (::lseek(fd_.get(), static_cast<off_t>(offset), SEEK_SET) < 0) return false;
  fileOffset_ = offset;
  // Dropping the buffer makes the next read refill from the new offset; clearing failed_ lets
  // reading be tried again.
  pos_ = end_ = 0;
  failed_ = false;
  return true;
}

}  // namespace pellomar
