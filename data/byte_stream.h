// A buffered, read-only byte stream over a file: the one input type of every
// field reader. Reads go through one block that stays cache-warm, so that
// scanning hundreds of megabytes costs little more than reading them and
// opening a stream costs no more than the pages it actually uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "util/scoped.h"

namespace pellomar {

class ByteStream {
 public:
  // A stream starts with a small block: most streams read a few fields, and
  // the scans of a wrapper cross only the extractor's image (under a
  // megabyte), for which a small block that stays in the first-level cache and
  // touches few fresh pages is quickest. Past kGrowAfter bytes the stream is
  // reading bulk data (archive entries), and the block grows once to
  // kLargeBlock so that hundreds of megabytes cost few system calls.
  static constexpr std::size_t kSmallBlock = 16 * 1024;
  static constexpr std::size_t kLargeBlock = 256 * 1024;
  static constexpr std::uint64_t kGrowAfter = 2 * 1024 * 1024;

  // Opens `path` for reading (close-on-exec), with the growing block above.
  // Null when it cannot be opened; errno tells why.
  static std::unique_ptr<ByteStream> open(const std::string& path);
  // The same with a fixed block of `bufferSize` bytes (tests cut input at
  // chosen block edges).
  static std::unique_ptr<ByteStream> open(const std::string& path, std::size_t bufferSize);
  // A stream over bytes held in memory (tests and fuzzing).
  static std::unique_ptr<ByteStream> fromBytes(std::vector<std::uint8_t> bytes);

  ByteStream(const ByteStream&) = delete;
  ByteStream& operator=(const ByteStream&) = delete;

  // The next byte, or -1 at end of input or on a read error.
  int get() {
    if (pos_ == end_ && !refill()) return -1;
    return buffer_[pos_++];
  }

  // Up to `n` bytes into `out`; returns how many were read (short at the end).
  std::size_t read(void* out, std::size_t n);

  // The unread bytes of the buffer, refilling it when empty; empty at the end.
  // consume(k) then marks the first k of them as read.
  const std::uint8_t* peekBlock(std::size_t& available);
  void consume(std::size_t n) { pos_ += n; }

  // Skips up to `n` bytes; returns how many were skipped (fewer only at the
  // end of the input).
  std::uint64_t skip(std::uint64_t n);

  // Absolute position of the next byte.
  std::uint64_t tell() const { return fileOffset_ - (end_ - pos_); }
  // Moves to an absolute position; false when it cannot.
  [[nodiscard]] bool seek(std::uint64_t offset);

  // True when no byte is left (or reading failed).
  bool atEnd() {
    std::size_t available = 0;
    return peekBlock(available) == nullptr;
  }

  // The underlying descriptor (-1 for a stream over memory), for positioned
  // reads that leave the stream alone.
  int fd() const { return fd_.get(); }

  // True once a read failed with an I/O error (not at a plain end of input).
  bool failed() const { return failed_; }

 private:
  ByteStream(UniqueFd fd, std::size_t bufferSize, std::size_t largeBufferSize);
  explicit ByteStream(std::vector<std::uint8_t> bytes);
  bool refill();

  UniqueFd fd_;
  std::vector<std::uint8_t> memory_;       // the bytes of a stream over memory
  std::unique_ptr<std::uint8_t[]> block_;  // the read block of a file stream
  std::uint8_t* buffer_ = nullptr;         // memory_ or block_
  std::size_t capacity_ = 0;
  std::size_t largeCapacity_ = 0;  // the size the block grows to
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  std::uint64_t fileOffset_ = 0;  // file offset of buffer_[end_]
  bool inMemory_ = false;
  bool failed_ = false;
};

}  // namespace pellomar
