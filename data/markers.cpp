#include "data/markers.h"

#include <cstring>

#include "util/log.h"

namespace pellomar {
namespace {

// The markers are kept masked. Both scans begin at byte 0 of the wrapper, so a
// marker stored whole in the extractor's image would be found there instead of
// at its section. The mask is read through a volatile at run time, so the
// compiler cannot unmask the tables at build time either.
volatile std::uint8_t markerMask = 0xA5;

constexpr std::uint8_t kMaskedParamsMarker[kParamsMarkerLength] = {
    0xFC, 0x18, 0x6C, 0xF7, 0x0F, 0x90, 0x08, 0x1E, 0xB5, 0x4A, 0x7B, 0xC2,
    0x89, 0xE2, 0x45, 0x10, 0x71, 0x27, 0xBA, 0x24, 0xF7, 0x04, 0xA7, 0xE1,
    0x8F, 0x4E, 0x0F, 0xDE, 0xDC, 0x9E, 0x36, 0xE0, 0x0B, 0x77, 0xAC, 0xDF,
    0x9B, 0x8A, 0x8B, 0x5F, 0x5A, 0xB8, 0x55, 0x3E, 0xBC, 0xD9, 0xB0, 0x1D,
    0xBB, 0xC8, 0x63, 0xB5, 0xE4, 0xDB, 0xF9, 0x48, 0xF4, 0x14, 0xBC, 0xB9,
    0x99, 0x47, 0x31, 0x7D,
};

constexpr std::uint8_t kMaskedTailMarker[kTailMarkerLength] = {
    0xB8, 0xE6, 0x8F, 0xF5, 0xFE, 0xDF, 0xBA, 0xC1, 0x86, 0xE2, 0x84, 0x81,
    0xB2, 0x97, 0x99, 0xF5, 0x84, 0xC9, 0xA1, 0xC3, 0x8C, 0xF9, 0x8C, 0xDE,
    0xAE, 0xFE, 0xBC, 0x96, 0x8A, 0xEA, 0xAA, 0xE8, 0x82, 0xFD, 0xBD, 0x81,
    0xB0, 0x9C, 0xEB, 0xDC, 0x8E, 0xD3, 0xB0, 0xFC, 0x98, 0xF2, 0xEC, 0xA5,
    0xB4, 0x8C, 0xA0, 0xC0, 0x8E, 0xB5, 0xD5, 0xC3, 0xFB, 0x88, 0xE5, 0xC5,
    0xD0, 0xE6, 0x95, 0xAD, 0xC4, 0xEF, 0xD1, 0xDB, 0xE5, 0xBE, 0xF6, 0x9E,
    0xF3, 0xE3, 0x92, 0xBB, 0xEE, 0x89, 0xD7, 0xFC, 0x95, 0xE1, 0x9F, 0x99,
    0x8A, 0xE1, 0xDD, 0x8E, 0x83, 0xC0, 0xD4, 0xD4, 0x9C, 0xD6, 0x80, 0x86,
    0xB5, 0xB1, 0xF4, 0x81, 0x94, 0xD5, 0xB5, 0xEF, 0xA8, 0xA0, 0xF2, 0x8F,
    0xA3, 0xAF, 0xF6, 0x84, 0xE8, 0x89, 0xB6, 0xA5, 0x93, 0x8C, 0xBF, 0xD1,
    0xE2, 0x88, 0xBF, 0xF0, 0x89, 0x8A, 0xE7, 0xC6,
};

void unmask(const std::uint8_t* masked, std::uint8_t* out, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    out[i] = static_cast<std::uint8_t>(masked[i] ^ markerMask);
  }
}

}  // namespace

void assembleParamsMarker(std::uint8_t (&out)[kParamsMarkerLength]) {
  unmask(kMaskedParamsMarker, out, kParamsMarkerLength);
}

std::unique_ptr<std::uint8_t[]> allocAndInitMarker() {
  std::unique_ptr<std::uint8_t[]> marker(new std::uint8_t[kTailMarkerLength]);
  unmask(kMaskedTailMarker, marker.get(), kTailMarkerLength);
  return marker;
}

std::size_t MarkerMatcher::feed(const std::uint8_t* data, std::size_t n) {
  std::size_t i = 0;
  while (i < n) {
    if (matched_ == 0) {
      // Nothing matched yet: only the first marker byte can start a match, so
      // skip straight to its next occurrence.
      const void* hit = std::memchr(data + i, marker_[0], n - i);
      if (hit == nullptr) return n;
      i = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - data) + 1;
      matched_ = 1;
    } else if (data[i++] == marker_[matched_]) {
      ++matched_;
    } else {
      // The byte that broke the partial match is consumed without being
      // compared with the first marker byte again.
      matched_ = 0;
    }
    if (matched_ == length_) return i;
  }
  return n;
}

namespace {

// Runs `matcher` over the stream until its marker completes; feeds `watch`
// every byte consumed. Bytes consumed, or -1 (logged) at the end.
std::int64_t scanWith(ByteStream& stream, MarkerMatcher& matcher, const char* name, MarkerWatch* watch) {
  std::int64_t consumed = 0;
  for (;;) {
    std::size_t available = 0;
    const std::uint8_t* block = stream.peekBlock(available);
    if (block == nullptr) {
      logMessage("Could not find marker: %s\n", name);
      return -1;
    }
    std::size_t used = matcher.feed(block, available);
    if (watch != nullptr) watch->feed(block, used);
    stream.consume(used);
    consumed += static_cast<std::int64_t>(used);
    if (matcher.found()) return consumed;
  }
}

}  // namespace

std::int64_t scanToMarker(ByteStream& stream, const std::uint8_t* marker, std::size_t length,
                          const char* name, MarkerWatch* watch) {
  if (length == 0) return 0;
  MarkerMatcher matcher(marker, length);
  return scanWith(stream, matcher, name, watch);
}

void MarkerWatch::feed(const std::uint8_t* data, std::size_t n) {
  if (foundEnd_ < 0 && !matcher_.found()) {
    std::size_t used = matcher_.feed(data, n);
    if (matcher_.found()) foundEnd_ = static_cast<std::int64_t>(fed_ + used);
  }
  fed_ += n;
}

std::int64_t MarkerWatch::scanFromStart(ByteStream& stream, const char* name) {
  if (foundEnd_ >= 0) {
    if (stream.seek(static_cast<std::uint64_t>(foundEnd_))) return foundEnd_;
  } else if (stream.seek(fed_)) {
    std::int64_t rest = scanWith(stream, matcher_, name, nullptr);
    if (rest < 0) return -1;
    foundEnd_ = static_cast<std::int64_t>(fed_) + rest;
    fed_ = static_cast<std::uint64_t>(foundEnd_);
    return foundEnd_;
  }
  logMessage("Could not find marker: %s\n", name);
  return -1;
}

}  // namespace pellomar
