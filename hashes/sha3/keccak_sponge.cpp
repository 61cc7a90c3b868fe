// Keccak-256 sponge over Keccak-f[1600].
//
// The permutation is the hot path of every archive check, so it runs on 25
// local 64-bit lanes: the state is loaded once per call, whole 136-byte blocks
// are XORed in straight from the caller's buffer, two fully written-out rounds
// run per loop iteration, and the state is stored once at the end. Six lanes
// are kept complemented while in registers ("lane complementing"), which turns
// 20 of the 25 NOTs of each chi step into plain AND/OR forms; the bytes in
// SpongeState always hold the true lanes.
#include "hashes/sha3/keccak_sponge.h"

#include <cstring>

namespace pellomar::keccak {
namespace {

// The 24 round constants of the iota step, round 0 first.
constexpr std::uint64_t KeccakF_RoundConstants[24] = {
    0x0000000000000001ULL, 0x0000000000008082ULL, 0x800000000000808AULL, 0x8000000080008000ULL,
    0x000000000000808BULL, 0x0000000080000001ULL, 0x8000000080008081ULL, 0x8000000000008009ULL,
    0x000000000000008AULL, 0x0000000000000088ULL, 0x0000000080008009ULL, 0x000000008000000AULL,
    0x000000008000808BULL, 0x800000000000008BULL, 0x8000000000008089ULL, 0x8000000000008003ULL,
    0x8000000000008002ULL, 0x8000000000000080ULL, 0x000000000000800AULL, 0x800000008000000AULL,
    0x8000000080008081ULL, 0x8000000000008080ULL, 0x0000000080000001ULL, 0x8000000080008008ULL,
};

// rho and pi walked together along the single 24-lane cycle of pi, starting
// from lane 1: step i moves the lane it holds to lane KeccakF_PiLane[i],
// rotated left by KeccakF_RotationConstants[i], and picks up the lane that was
// there. Lane 0 is neither moved nor rotated.
constexpr unsigned KeccakF_RotationConstants[24] = {
    1, 3, 6, 10, 15, 21, 28, 36, 45, 55, 2, 14, 27, 41, 56, 8, 25, 43, 62, 18, 39, 61, 20, 44,
};
constexpr unsigned KeccakF_PiLane[24] = {
    10, 7, 11, 17, 18, 3, 5, 16, 8, 21, 24, 4, 15, 23, 19, 13, 12, 2, 20, 14, 22, 9, 6, 1,
};

// Residues mod 5 of 0..9: the sum of two indices 0..4 reduced without a
// division, as in the neighbour columns x+1 and x+2 of chi and x+4 (x-1) of
// theta. The unrolled rounds below have those neighbours written out; the
// table serves the compile-time check of KeccakF_PiLane.
constexpr unsigned KeccakF_Mod5[10] = {0, 1, 2, 3, 4, 0, 1, 2, 3, 4};

// The rotation of lane i (i = x + 5y) in rho, read off the pi cycle.
struct RhoTable {
  unsigned offset[25];
};
constexpr RhoTable makeRhoTable() {
  RhoTable table{};
  unsigned from = 1;
  for (unsigned i = 0; i < 24; ++i) {
    table.offset[from] = KeccakF_RotationConstants[i];
    from = KeccakF_PiLane[i];
  }
  return table;
}
constexpr RhoTable kRho = makeRhoTable();

// pi sends lane (x, y) to (y, 2x + 3y); the cycle table must say the same.
constexpr bool piLaneFollowsLaneRule() {
  unsigned from = 1;
  for (unsigned i = 0; i < 24; ++i) {
    const unsigned x = from % 5;
    const unsigned y = from / 5;
    const unsigned twoX = KeccakF_Mod5[x + x];
    const unsigned threeY = KeccakF_Mod5[KeccakF_Mod5[y + y] + y];
    if (KeccakF_PiLane[i] != y + 5 * KeccakF_Mod5[twoX + threeY]) return false;
    from = KeccakF_PiLane[i];
  }
  return from == 1;
}
static_assert(piLaneFollowsLaneRule(), "KeccakF_PiLane must be the pi cycle from lane 1");
static_assert(kRho.offset[0] == 0 && kRho.offset[6] == 44 && kRho.offset[24] == 14,
              "rho offsets read off the pi cycle");

inline std::uint64_t rotl(std::uint64_t v, unsigned n) { return (v << n) | (v >> ((64 - n) & 63)); }

inline std::uint64_t loadLane(const std::uint8_t* p) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
#else
  std::uint64_t v = 0;
  for (unsigned i = 8; i-- > 0;) v = (v << 8) | p[i];
  return v;
#endif
}

inline void storeLane(std::uint8_t* p, std::uint64_t v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  std::memcpy(p, &v, sizeof v);
#else
  for (unsigned i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
#endif
}

// Lanes are named by row y (b, g, k, m, s) and column x (a, e, i, o, u):
// Age is (x=1, y=1), lane 6. The lanes Abe, Abi, Ago, Aki, Ami and Asa are held
// complemented; the chi forms below are the ones that keep exactly these six
// complemented from round to round, with a single NOT per plane.
//
// One round from the A lanes to the E lanes. (Forming the column parities at
// the start of the round, rather than accumulating them while writing the E
// lanes, leaves the compiler fewer live values and measured faster.)
#define PELLOMAR_KECCAK_ROUND(A, E, rc)                                       \
  do {                                                                        \
    const std::uint64_t C0 = A##ba ^ A##ga ^ A##ka ^ A##ma ^ A##sa;           \
    const std::uint64_t C1 = A##be ^ A##ge ^ A##ke ^ A##me ^ A##se;           \
    const std::uint64_t C2 = A##bi ^ A##gi ^ A##ki ^ A##mi ^ A##si;           \
    const std::uint64_t C3 = A##bo ^ A##go ^ A##ko ^ A##mo ^ A##so;           \
    const std::uint64_t C4 = A##bu ^ A##gu ^ A##ku ^ A##mu ^ A##su;           \
    const std::uint64_t D0 = C4 ^ rotl(C1, 1);                                \
    const std::uint64_t D1 = C0 ^ rotl(C2, 1);                                \
    const std::uint64_t D2 = C1 ^ rotl(C3, 1);                                \
    const std::uint64_t D3 = C2 ^ rotl(C4, 1);                                \
    const std::uint64_t D4 = C3 ^ rotl(C0, 1);                                \
    std::uint64_t B0, B1, B2, B3, B4;                                         \
    /* plane y = 0 */                                                         \
    B0 = A##ba ^ D0;                                                          \
    B1 = rotl(A##ge ^ D1, kRho.offset[6]);                                    \
    B2 = rotl(A##ki ^ D2, kRho.offset[12]);                                   \
    B3 = rotl(A##mo ^ D3, kRho.offset[18]);                                   \
    B4 = rotl(A##su ^ D4, kRho.offset[24]);                                   \
    E##ba = B0 ^ (B1 | B2) ^ (rc);                                            \
    E##be = B1 ^ (~B2 | B3);                                                  \
    E##bi = B2 ^ (B3 & B4);                                                   \
    E##bo = B3 ^ (B4 | B0);                                                   \
    E##bu = B4 ^ (B0 & B1);                                                   \
    /* plane y = 1 */                                                         \
    B0 = rotl(A##bo ^ D3, kRho.offset[3]);                                    \
    B1 = rotl(A##gu ^ D4, kRho.offset[9]);                                    \
    B2 = rotl(A##ka ^ D0, kRho.offset[10]);                                   \
    B3 = rotl(A##me ^ D1, kRho.offset[16]);                                   \
    B4 = rotl(A##si ^ D2, kRho.offset[22]);                                   \
    E##ga = B0 ^ (B1 | B2);                                                   \
    E##ge = B1 ^ (B2 & B3);                                                   \
    E##gi = B2 ^ (B3 | ~B4);                                                  \
    E##go = B3 ^ (B4 | B0);                                                   \
    E##gu = B4 ^ (B0 & B1);                                                   \
    /* plane y = 2 */                                                         \
    B0 = rotl(A##be ^ D1, kRho.offset[1]);                                    \
    B1 = rotl(A##gi ^ D2, kRho.offset[7]);                                    \
    B2 = rotl(A##ko ^ D3, kRho.offset[13]);                                   \
    B3 = rotl(A##mu ^ D4, kRho.offset[19]);                                   \
    B4 = rotl(A##sa ^ D0, kRho.offset[20]);                                   \
    E##ka = B0 ^ (B1 | B2);                                                   \
    E##ke = B1 ^ (B2 & B3);                                                   \
    B3 = ~B3;                                                                 \
    E##ki = B2 ^ (B3 & B4);                                                   \
    E##ko = B3 ^ (B4 | B0);                                                   \
    E##ku = B4 ^ (B0 & B1);                                                   \
    /* plane y = 3 */                                                         \
    B0 = rotl(A##bu ^ D4, kRho.offset[4]);                                    \
    B1 = rotl(A##ga ^ D0, kRho.offset[5]);                                    \
    B2 = rotl(A##ke ^ D1, kRho.offset[11]);                                   \
    B3 = rotl(A##mi ^ D2, kRho.offset[17]);                                   \
    B4 = rotl(A##so ^ D3, kRho.offset[23]);                                   \
    E##ma = B0 ^ (B1 & B2);                                                   \
    E##me = B1 ^ (B2 | B3);                                                   \
    B3 = ~B3;                                                                 \
    E##mi = B2 ^ (B3 | B4);                                                   \
    E##mo = B3 ^ (B4 & B0);                                                   \
    E##mu = B4 ^ (B0 | B1);                                                   \
    /* plane y = 4 */                                                         \
    B0 = rotl(A##bi ^ D2, kRho.offset[2]);                                    \
    B1 = rotl(A##go ^ D3, kRho.offset[8]);                                    \
    B2 = rotl(A##ku ^ D4, kRho.offset[14]);                                   \
    B3 = rotl(A##ma ^ D0, kRho.offset[15]);                                   \
    B4 = rotl(A##se ^ D1, kRho.offset[21]);                                   \
    E##su = B4 ^ (B0 & B1);                                                   \
    B1 = ~B1;                                                                 \
    E##sa = B0 ^ (B1 & B2);                                                   \
    E##se = B1 ^ (B2 | B3);                                                   \
    E##si = B2 ^ (B3 & B4);                                                   \
    E##so = B3 ^ (B4 | B0);                                                   \
  } while (false)

// Lanes kept complemented while in registers.
constexpr std::uint64_t kFlip = ~std::uint64_t{0};

// For each of `blocks` blocks: XORs the next kRateBytes of `data` into the
// state as 17 lanes (nothing when `data` is null), then permutes. The state is
// loaded before the first block and stored after the last.
void absorbBlocks(std::uint8_t* state, const std::uint8_t* data, std::size_t blocks) {
  std::uint64_t Aba = loadLane(state + 0 * 8), Abe = loadLane(state + 1 * 8) ^ kFlip,
                Abi = loadLane(state + 2 * 8) ^ kFlip, Abo = loadLane(state + 3 * 8),
                Abu = loadLane(state + 4 * 8);
  std::uint64_t Aga = loadLane(state + 5 * 8), Age = loadLane(state + 6 * 8),
                Agi = loadLane(state + 7 * 8), Ago = loadLane(state + 8 * 8) ^ kFlip,
                Agu = loadLane(state + 9 * 8);
  std::uint64_t Aka = loadLane(state + 10 * 8), Ake = loadLane(state + 11 * 8),
                Aki = loadLane(state + 12 * 8) ^ kFlip, Ako = loadLane(state + 13 * 8),
                Aku = loadLane(state + 14 * 8);
  std::uint64_t Ama = loadLane(state + 15 * 8), Ame = loadLane(state + 16 * 8),
                Ami = loadLane(state + 17 * 8) ^ kFlip, Amo = loadLane(state + 18 * 8),
                Amu = loadLane(state + 19 * 8);
  std::uint64_t Asa = loadLane(state + 20 * 8) ^ kFlip, Ase = loadLane(state + 21 * 8),
                Asi = loadLane(state + 22 * 8), Aso = loadLane(state + 23 * 8),
                Asu = loadLane(state + 24 * 8);
  std::uint64_t Eba, Ebe, Ebi, Ebo, Ebu, Ega, Ege, Egi, Ego, Egu, Eka, Eke, Eki, Eko, Eku;
  std::uint64_t Ema, Eme, Emi, Emo, Emu, Esa, Ese, Esi, Eso, Esu;

  for (; blocks > 0; --blocks) {
    if (data != nullptr) {
      Aba ^= loadLane(data + 0 * 8);
      Abe ^= loadLane(data + 1 * 8);
      Abi ^= loadLane(data + 2 * 8);
      Abo ^= loadLane(data + 3 * 8);
      Abu ^= loadLane(data + 4 * 8);
      Aga ^= loadLane(data + 5 * 8);
      Age ^= loadLane(data + 6 * 8);
      Agi ^= loadLane(data + 7 * 8);
      Ago ^= loadLane(data + 8 * 8);
      Agu ^= loadLane(data + 9 * 8);
      Aka ^= loadLane(data + 10 * 8);
      Ake ^= loadLane(data + 11 * 8);
      Aki ^= loadLane(data + 12 * 8);
      Ako ^= loadLane(data + 13 * 8);
      Aku ^= loadLane(data + 14 * 8);
      Ama ^= loadLane(data + 15 * 8);
      Ame ^= loadLane(data + 16 * 8);
      data += kRateBytes;
    }
    for (unsigned round = 0; round < 24; round += 2) {
      PELLOMAR_KECCAK_ROUND(A, E, KeccakF_RoundConstants[round]);
      PELLOMAR_KECCAK_ROUND(E, A, KeccakF_RoundConstants[round + 1]);
    }
  }

  storeLane(state + 0 * 8, Aba);
  storeLane(state + 1 * 8, Abe ^ kFlip);
  storeLane(state + 2 * 8, Abi ^ kFlip);
  storeLane(state + 3 * 8, Abo);
  storeLane(state + 4 * 8, Abu);
  storeLane(state + 5 * 8, Aga);
  storeLane(state + 6 * 8, Age);
  storeLane(state + 7 * 8, Agi);
  storeLane(state + 8 * 8, Ago ^ kFlip);
  storeLane(state + 9 * 8, Agu);
  storeLane(state + 10 * 8, Aka);
  storeLane(state + 11 * 8, Ake);
  storeLane(state + 12 * 8, Aki ^ kFlip);
  storeLane(state + 13 * 8, Ako);
  storeLane(state + 14 * 8, Aku);
  storeLane(state + 15 * 8, Ama);
  storeLane(state + 16 * 8, Ame);
  storeLane(state + 17 * 8, Ami ^ kFlip);
  storeLane(state + 18 * 8, Amo);
  storeLane(state + 19 * 8, Amu);
  storeLane(state + 20 * 8, Asa ^ kFlip);
  storeLane(state + 21 * 8, Ase);
  storeLane(state + 22 * 8, Asi);
  storeLane(state + 23 * 8, Aso);
  storeLane(state + 24 * 8, Asu);
}

#undef PELLOMAR_KECCAK_ROUND

constexpr std::size_t kRateLanes = kRateBytes / 8;
static_assert(kRateLanes == 17 && kRateBits == 8 * static_cast<std::int32_t>(kRateBytes),
              "the unrolled absorb XORs 17 lanes per block");

// Flips bit `bit` (0 = least significant) of state byte `index`.
void flipBit(SpongeState* s, std::size_t index, unsigned bit) {
  s->state[index] = static_cast<std::uint8_t>(s->state[index] ^ (1U << bit));
}

std::size_t queuedBytes(const SpongeState* s) { return static_cast<std::size_t>(s->bitsQueued) / 8; }

}  // namespace

void KeccakF(std::uint8_t state[kStateBytes], const std::uint8_t* input, unsigned lanes) {
  if (lanes == kRateLanes && input != nullptr) {
    absorbBlocks(state, input, 1);
    return;
  }
  if (input != nullptr) {
    for (unsigned i = 0; i < lanes && i < kStateBytes / 8; ++i) {
      storeLane(state + 8 * i, loadLane(state + 8 * i) ^ loadLane(input + 8 * i));
    }
  }
  absorbBlocks(state, nullptr, 1);
}

int Init(SpongeState* s) {
  std::memset(s->state, 0, sizeof s->state);
  s->bitsQueued = 0;
  return 0;
}

int Update(SpongeState* s, const std::uint8_t* data, std::uint64_t bitLength) {
  if (s->bitsQueued < 0 || s->bitsQueued % 8 != 0) return 1;

  // a. Top up a block left partly filled by an earlier call.
  while (bitLength >= 8 && s->bitsQueued != 0) {
    s->state[queuedBytes(s)] ^= *data++;
    bitLength -= 8;
    s->bitsQueued += 8;
    if (s->bitsQueued == kRateBits) {
      absorbBlocks(s->state, nullptr, 1);
      s->bitsQueued = 0;
    }
  }

  // b. Whole blocks straight from the caller's buffer (bitsQueued is 0 here
  //    whenever a full block remains).
  if (bitLength >= static_cast<std::uint64_t>(kRateBits)) {
    const std::uint64_t blocks = bitLength / static_cast<std::uint64_t>(kRateBits);
    absorbBlocks(s->state, data, static_cast<std::size_t>(blocks));
    data += blocks * kRateBytes;
    bitLength -= blocks * static_cast<std::uint64_t>(kRateBits);
  }

  // c. The remaining whole bytes, fewer than a block.
  while (bitLength >= 8) {
    s->state[queuedBytes(s)] ^= *data++;
    bitLength -= 8;
    s->bitsQueued += 8;
  }

  // d. A last partial byte contributes its most significant bits.
  if (bitLength > 0) {
    const unsigned bits = static_cast<unsigned>(bitLength);
    s->state[queuedBytes(s)] ^= static_cast<std::uint8_t>(*data >> (8 - bits));
    s->bitsQueued += static_cast<std::int32_t>(bits);
  }
  return 0;
}

int Final(SpongeState* s, std::uint8_t* out, std::size_t outLength) {
  if (s->bitsQueued < 0) return 1;

  // pad10*1: a 1 bit right after the message, a 1 bit at the end of the block;
  // when only the last bit of the block is free, the second 1 needs a block
  // of its own.
  if (s->bitsQueued == kRateBits - 1) {
    flipBit(s, kRateBytes - 1, 7);
    absorbBlocks(s->state, nullptr, 1);
  } else {
    flipBit(s, queuedBytes(s), static_cast<unsigned>(s->bitsQueued % 8));
  }
  flipBit(s, kRateBytes - 1, 7);
  absorbBlocks(s->state, nullptr, 1);

  for (;;) {
    const std::size_t n = outLength < kRateBytes ? outLength : kRateBytes;
    if (n > 0) std::memcpy(out, s->state, n);
    out += n;
    outLength -= n;
    if (outLength == 0) break;
    absorbBlocks(s->state, nullptr, 1);
  }
  s->bitsQueued = -1;
  return 0;
}

}  // namespace pellomar::keccak
