// The two section markers of a wrapper and the scan that finds them.
//
// Both scans start at byte 0 of the wrapper and stop at the first occurrence,
// so neither marker may appear as a contiguous run anywhere in the extractor's
// own image: the markers are never stored whole, only assembled at run time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "data/byte_stream.h"

namespace pellomar {

inline constexpr std::size_t kParamsMarkerLength = 64;
inline constexpr std::size_t kTailMarkerLength = 128;

// Writes the 64-byte Params marker into `out`.
void assembleParamsMarker(std::uint8_t (&out)[kParamsMarkerLength]);
// A new 128-byte buffer holding the Tail marker (it contains two 0x00 bytes,
// so it is always handled with its length).
std::unique_ptr<std::uint8_t[]> allocAndInitMarker();

// The matching rule of the scan, usable on any sequence of blocks: a plain
// forward match without back-tracking. The byte that breaks a partial match is
// not compared with the marker's first byte again.
class MarkerMatcher {
 public:
  MarkerMatcher(const std::uint8_t* marker, std::size_t length)
      : marker_(marker), length_(length) {}

  // Feeds a block. Returns the number of bytes of it consumed up to and
  // including the marker's last byte when the marker completes inside it, or
  // `n` when it does not (the partial match carries over to the next block).
  std::size_t feed(const std::uint8_t* data, std::size_t n);

  bool found() const { return matched_ == length_; }
  std::size_t matched() const { return matched_; }
  void reset() { matched_ = 0; }

 private:
  const std::uint8_t* marker_;
  std::size_t length_;
  std::size_t matched_ = 0;
};

// A second marker looked for in the same pass. Every byte a scan consumes from
// the start of a file is fed to it as well, so that the later scan for this
// marker from byte 0 of the same file resumes where that pass stopped instead
// of reading the extractor's image a second time. The result is the one a scan
// from byte 0 gives: the matching rule does not depend on how the bytes are cut
// into blocks.
class MarkerWatch {
 public:
  MarkerWatch(std::unique_ptr<std::uint8_t[]> marker, std::size_t length)
      : marker_(std::move(marker)), matcher_(marker_.get(), length) {}
  MarkerWatch(const MarkerWatch&) = delete;
  MarkerWatch& operator=(const MarkerWatch&) = delete;

  // Feeds the next bytes of the file (the first call gets byte 0).
  void feed(const std::uint8_t* data, std::size_t n);

  // The scan for this marker from byte 0, on a new stream over the same file:
  // positions `stream` just past the marker and returns the bytes a scan from
  // byte 0 would have consumed, or logs "Could not find marker: <name>" and
  // returns -1.
  std::int64_t scanFromStart(ByteStream& stream, const char* name);

 private:
  std::unique_ptr<std::uint8_t[]> marker_;
  MarkerMatcher matcher_;
  std::uint64_t fed_ = 0;       // bytes fed so far
  std::int64_t foundEnd_ = -1;  // offset just past the marker, once found
};

// Advances the stream to just past the first occurrence of the marker and
// returns the bytes consumed (marker included); 0 at once for length 0. At the
// end of the stream logs "Could not find marker: <name>" and returns -1. A
// `watch` is fed every byte consumed (the stream must be at byte 0).
std::int64_t scanToMarker(ByteStream& stream, const std::uint8_t* marker, std::size_t length,
                          const char* name, MarkerWatch* watch = nullptr);

}  // namespace pellomar
