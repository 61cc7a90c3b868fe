// The Keccak-256 sponge behind the "sha3_256" hash: Keccak-f[1600] with rate
// 1088 bits (136 bytes), capacity 512 bits, and Keccak's own multi-rate padding
// pad10*1 without domain-separation bits (the byte 0x01 after a byte-aligned
// message, where FIPS 202 SHA3-256 puts 0x06).
#pragma once

#include <cstddef>
#include <cstdint>

namespace pellomar::keccak {

inline constexpr std::size_t kStateBytes = 200;
inline constexpr std::size_t kRateBytes = 136;
inline constexpr std::int32_t kRateBits = 1088;

struct SpongeState {
  // The 25 lanes of 64 bits, lane i (i = x + 5y) at bytes 8i..8i+7, least
  // significant byte first. Aligned as a 64-bit integer is on this target
  // (4 bytes on i386), never beyond what the crypto library's hash_state gives.
  alignas(alignof(std::uint64_t)) std::uint8_t state[kStateBytes];
  // Message bits absorbed into the current block and not yet permuted
  // (0..1087); -1 once the output was produced, which makes every further
  // Update or Final fail.
  std::int32_t bitsQueued;
};

// Zeroes the state. Returns 0.
int Init(SpongeState* s);

// Absorbs `bitLength` bits of `data` (whole bytes first; a final partial byte
// takes its most significant bits). Returns 1 when the sponge was finalised or
// holds a partial byte, else 0.
int Update(SpongeState* s, const std::uint8_t* data, std::uint64_t bitLength);

// Pads, permutes and squeezes `outLength` bytes. Returns 1 when already
// finalised, else 0; afterwards the sponge is finalised.
int Final(SpongeState* s, std::uint8_t* out, std::size_t outLength);

// XORs `lanes` little-endian 64-bit lanes of `input` into the first lanes of
// the state (none for 0), then applies the 24 rounds of Keccak-f[1600].
void KeccakF(std::uint8_t state[kStateBytes], const std::uint8_t* input, unsigned lanes);

}  // namespace pellomar::keccak
