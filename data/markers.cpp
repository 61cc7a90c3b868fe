#include "data/markers.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

namespace {

// The first position q in [from, n - 1) with data[q] == first and
// data[q + 1] == second, or n when there is none.
std::size_t findPair(const std::uint8_t* data, std::size_t from, std::size_t n, std::uint8_t first,
                     std::uint8_t second) {
  std::size_t q = from;
#if defined(__SSE2__)
  // Sixteen candidate positions per compare: the bytes at q and at q + 1 are
  // compared with the two marker bytes and the results and-ed, four times per
  // round so that one test covers 64 positions. The loads at q + 1 reach
  // data[q + 64], so a round needs 65 bytes.
  const __m128i wantFirst = _mm_set1_epi8(static_cast<char>(first));
  const __m128i wantSecond = _mm_set1_epi8(static_cast<char>(second));
  auto pairsAt = [&](std::size_t at) {
    const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at + 1));
    return _mm_and_si128(_mm_cmpeq_epi8(here, wantFirst), _mm_cmpeq_epi8(next, wantSecond));
  };
  auto bitsOf = [](__m128i v) {
    return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(v)));
  };
  while (n - q > 64) {
    const __m128i p0 = pairsAt(q);
    const __m128i p1 = pairsAt(q + 16);
    const __m128i p2 = pairsAt(q + 32);
    const __m128i p3 = pairsAt(q + 48);
    if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(p0, p1), _mm_or_si128(p2, p3))) != 0) {
      const std::uint64_t bits = bitsOf(p0) | bitsOf(p1) << 16 | bitsOf(p2) << 32 | bitsOf(p3) << 48;
      return q + static_cast<std::size_t>(__builtin_ctzll(bits));
    }
    q += 64;
  }
  while (n - q > 16) {
    const unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(pairsAt(q)));
    if (bits != 0) return q + static_cast<std::size_t>(__builtin_ctz(bits));
    q += 16;
  }
#endif
  while (n - q > 1) {
    const void* hit = std::memchr(data + q, first, n - 1 - q);
    if (hit == nullptr) break;
    q = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - data);
    if (data[q + 1] == second) return q;
    ++q;
  }
  return n;
}

// How many bytes equal to `b` stand right before data[to], none before data[from].
std::size_t runBefore(const std::uint8_t* data, std::size_t from, std::size_t to, std::uint8_t b) {
  std::size_t k = to;
  while (k > from && data[k - 1] == b) --k;
  return to - k;
}

}  // namespace

std::size_t MarkerMatcher::feed(const std::uint8_t* data, std::size_t n) {
  std::size_t i = 0;
  while (i < n) {
    if (matched_ == 0 && length_ == 1) {
      // A one-byte marker: its next occurrence completes it.
      const void* hit = std::memchr(data + i, marker_[0], n - i);
      if (hit == nullptr) return n;
      i = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - data) + 1;
      matched_ = 1;
    } else if (matched_ == 0) {
      // Nothing matched since data[i]. A match that gets past its first byte
      // begins with the marker's first two bytes, which random data holds once
      // in 64 KiB where the first byte alone turns up every 256 bytes: skip to
      // the next such pair, at q. Every match begun in [i, q) broke at its
      // second byte, consuming it, so in a run of first bytes right before q
      // matches begin at the run's first byte, its third, its fifth... (a run
      // of two or more means the marker's first two bytes differ: otherwise it
      // would hold an earlier pair). After an odd run the match begun at q - 1
      // breaks at q; after an even run a match begins at q. Without a pair, the
      // run at the end of the block tells whether its last byte begins a match
      // that goes on in the next block.
      const std::uint8_t first = marker_[0];
      const std::size_t q = findPair(data, i, n, first, marker_[1]);
      const std::size_t run = runBefore(data, i, q, first);
      if (q == n) {
        matched_ = run % 2;
        return n;
      }
      if (run % 2 == 1) {
        i = q + 1;
        continue;
      }
      i = q + 2;
      matched_ = 2;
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
