/*
 * Checks the Keccak-256 sponge and its libtomcrypt descriptor adapters against references that
 * share no code with them: a permutation written from its definition, blocks padded by hand and
 * absorbed through KeccakF, published digests, the one-shot digest versus piecewise feeding, and a
 * Python implementation run as a child process. The helpers keccak256 and keccak256InPieces drive
 * Init, Update and Final in that order and return hex. padIntoBlocks and absorbedReference build
 * the state Final must leave. Every random input comes from an mt19937_64 with a fixed seed, so
 * each run sees the same bytes.
 */
#include "hashes/sha3/keccak_sponge.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <tomcrypt.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "hashes/sha3/sha3_desc.h"
#include "testing/bytes.h"
#include "testing/process.h"
#include "testing/temp_dir.h"

namespace pellomar::keccak {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::bytesOf;
using test::hexOf;

Bytes randomBytes(std::mt19937_64& rng, std::size_t n) {
  // The distribution is over int because std::uniform_int_distribution is not defined for 8-bit
  // character types; each value is narrowed to a byte.
  std::uniform_int_distribution<int> octet(0, 255);
  Bytes b(n);
  for (auto& v : b) v = static_cast<std::uint8_t>(octet(rng));
  return b;
}

std::string keccak256(const Bytes& message) {
  SpongeState s;
  std::uint8_t out[32];
  EXPECT_EQ(Init(&s), 0);
  // The bit count is formed in 64 bits before multiplying by 8. EXPECT rather than ASSERT is used
  // here because gtest's ASSERT macros only compile in functions returning void.
  EXPECT_EQ(Update(&s, message.data(), std::uint64_t{message.size()} * 8), 0);
  EXPECT_EQ(Final(&s, out, sizeof out), 0);
  return hexOf(out, sizeof out);
}

// Feeds `message` in pieces of the sizes `nextPiece` returns.
template <typename NextPiece>
std::string keccak256InPieces(const Bytes& message, NextPiece nextPiece) {
  SpongeState s;
  std::uint8_t out[32];
  EXPECT_EQ(Init(&s), 0);
  for (std::size_t done = 0; done < message.size();) {
    // Each piece is clipped to what remains. A piece of 0 sends Update a bit length of 0, which
    // changes nothing while no partial byte is queued.
    std::size_t n = std::min(nextPiece(), message.size() - done);
    EXPECT_EQ(Update(&s, message.data() + done, std::uint64_t{n} * 8), 0);
    done += n;
  }
  EXPECT_EQ(Final(&s, out, sizeof out), 0);
  return hexOf(out, sizeof out);
}

// Keccak-f[1600] written from its definition, with its constants derived the
// way they are defined (the LFSR for iota, the (t+1)(t+2)/2 walk for rho), so
// that it shares nothing with the code under test.
class TextbookKeccakF {
 public:
  TextbookKeccakF() {
    for (unsigned round = 0; round < 24; ++round) {
      std::uint64_t rc = 0;
      for (unsigned j = 0; j < 7; ++j) {
        // Bit 2^j - 1 of the round constant (positions 0, 1, 3, 7, 15, 31, 63) is rc(j + 7 *
        // round). For round 0, lfsrBit(0) reads the seed r = 1, so bit 0 is set.
        if (lfsrBit(j + 7 * round)) rc |= std::uint64_t{1} << ((1U << j) - 1);
      }
      roundConstants_[round] = rc;
    }
    // The t-th lane of the walk from (1, 0) gets offset (t+1)(t+2)/2 mod 64, and (x, y) moves to
    // (y, 2x + 3y). Trace: t = 0 gives (1, 0) offset 1, then (0, 2) offset 3. Lane (0, 0) is never
    // visited and keeps offset 0 from rho_'s initialiser.
    unsigned x = 1, y = 0;
    for (unsigned t = 0; t < 24; ++t) {
      rho_[x][y] = ((t + 1) * (t + 2) / 2) % 64;
      const unsigned nextY = (2 * x + 3 * y) % 5;
      x = y;
      y = nextY;
    }
  }

  void permute(std::uint8_t state[kStateBytes]) const {
    std::uint64_t a[5][5];
    for (unsigned x = 0; x < 5; ++x) {
      for (unsigned y = 0; y < 5; ++y) {
        std::uint64_t lane = 0;
        // Byte k lands in bits 8k..8k+7, because k runs down from 7 and each step shifts the
        // earlier bytes up.
        for (unsigned k = 8; k-- > 0;) lane = (lane << 8) | state[8 * (x + 5 * y) + k];
        a[x][y] = lane;
      }
    }
    for (unsigned round = 0; round < 24; ++round) {
      std::uint64_t c[5], d[5], b[5][5];
      for (unsigned x = 0; x < 5; ++x) c[x] = a[x][0] ^ a[x][1] ^ a[x][2] ^ a[x][3] ^ a[x][4];
      // (x + 4) % 5 is x - 1 without going below zero, so d[0] takes c[4] and c[1].
      for (unsigned x = 0; x < 5; ++x) d[x] = c[(x + 4) % 5] ^ rot(c[(x + 1) % 5], 1);
      for (unsigned x = 0; x < 5; ++x) {
        // rho and pi in one step: after rotation, lane (x, y) is written to position (y, 2x + 3y)
        // of b.
        for (unsigned y = 0; y < 5; ++y) b[y][(2 * x + 3 * y) % 5] = rot(a[x][y] ^ d[x], rho_[x][y]);
      }
      for (unsigned x = 0; x < 5; ++x) {
        // chi uses the plain NOT/AND form on true lanes, unlike the complemented lanes of the code
        // under test, so any slip there shows up as a mismatch.
        for (unsigned y = 0; y < 5; ++y) a[x][y] = b[x][y] ^ (~b[(x + 1) % 5][y] & b[(x + 2) % 5][y]);
      }
      // iota touches only lane (0, 0).
      a[0][0] ^= roundConstants_[round];
    }
    for (unsigned x = 0; x < 5; ++x) {
      for (unsigned y = 0; y < 5; ++y) {
        for (unsigned k = 0; k < 8; ++k) state[8 * (x + 5 * y) + k] = static_cast<std::uint8_t>(a[x][y] >> (8 * k));
      }
    }
  }

 private:
  // n = 0 is handled apart because shifting a 64-bit value right by 64 is undefined; rho_ holds 0
  // for lane (0, 0).
  static std::uint64_t rot(std::uint64_t v, unsigned n) { return n == 0 ? v : (v << n) | (v >> (64 - n)); }

  // rc(t) of iota: the output of the LFSR x^8 + x^6 + x^5 + x^4 + 1.
  static bool lfsrBit(unsigned t) {
    unsigned r = 1;
    // The register has period 255, so t is reduced first. When a shift carries into bit 8, XOR
    // with the polynomial's bits 0x171 clears it and feeds back into bits 6, 5, 4 and 0.
    for (unsigned i = 0; i < t % 255; ++i) {
      r <<= 1;
      if (r & 0x100) r ^= 0x171;
    }
    return (r & 1) != 0;
  }

  std::uint64_t roundConstants_[24];
  unsigned rho_[5][5] = {};
};

TEST(KeccakF, MatchesTextbookPermutation) {
  const TextbookKeccakF textbook;
  std::mt19937_64 rng(1600);
  // With 17 lanes and a non-null input, KeccakF takes its single-block absorb path; 0, 1, 16, 18
  // and 25 take the general XOR loop. The one spare input byte means input.data() points at real
  // bytes even when lanes is 0.
  for (unsigned lanes : {0U, 1U, 16U, 17U, 18U, 25U}) {
    for (int trial = 0; trial < 8; ++trial) {
      SCOPED_TRACE("lanes " + std::to_string(lanes) + ", trial " + std::to_string(trial));
      Bytes state = randomBytes(rng, kStateBytes);
      const Bytes input = randomBytes(rng, 8 * lanes + 1);
      Bytes expected = state;
      // Only 8 * lanes bytes are XORed, so the spare byte fails the test if it leaks into the
      // state.
      for (std::size_t i = 0; i < 8 * lanes; ++i) expected[i] ^= input[i];
      textbook.permute(expected.data());
      KeccakF(state.data(), input.data(), lanes);
      EXPECT_EQ(hexOf(state), hexOf(expected));
    }
  }
}

TEST(KeccakF, ZeroStateGivesPublishedFirstLane) {
  std::uint8_t state[kStateBytes] = {};
  KeccakF(state, nullptr, 0);
  // Lane 0 of Keccak-f[1600] applied to the all-zero state: F1258F7940E1DDE7.
  EXPECT_EQ(hexOf(state, 8), "e7dde140798f25f1");
}

TEST(Keccak256, PublishedDigests) {
  struct Case {
    const char* message;
    const char* digest;
  };
  // Both digests use Keccak's pad10*1 without domain bits, so they differ from SHA3-256 of the
  // same messages.
  const Case cases[] = {
      {"", "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470"},
      {"abc", "4e03657aea45a94fc7d47ba826c8d667c0d1e6e33a64a036ec44f58fa12d6c45"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("message \"") + c.message + "\"");
    EXPECT_EQ(keccak256(bytesOf(c.message)), c.digest);
  }
}

// pad10*1 as defined on bit strings: message bit i is bit (i mod 8) of byte
// i / 8, a final partial byte brings its most significant bits; then a 1, 0s,
// and a 1 at the last position of a block, at least two bits of padding.
std::vector<Bytes> padIntoBlocks(const Bytes& data, std::uint64_t bitLength) {
  const std::uint64_t rateBits = kRateBytes * 8;
  // Ceiling of (bits + 2) / rate. For 1086 bits that is 2175 / 1088 = 1 block; for 1087 bits it is
  // 2176 / 1088 = 2, because the two padding 1s no longer fit.
  const std::uint64_t blockCount = (bitLength + 2 + rateBits - 1) / rateBits;
  Bytes padded(static_cast<std::size_t>(blockCount) * kRateBytes, 0);
  const std::size_t wholeBytes = static_cast<std::size_t>(bitLength / 8);
  const unsigned extraBits = static_cast<unsigned>(bitLength % 8);
  std::copy(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(wholeBytes), padded.begin());
  // The top extraBits of the partial byte move down to bits 0..extraBits-1. For 11 bits, byte 1
  // becomes data[1] >> 5 and then gains bit 3 from the padding 1.
  if (extraBits > 0) padded[wholeBytes] = static_cast<std::uint8_t>(data[wholeBytes] >> (8 - extraBits));
  padded[wholeBytes] = static_cast<std::uint8_t>(padded[wholeBytes] | (1U << extraBits));
  // When the message ends one byte short of a block boundary, both padding 1s share that byte:
  // 1080 bits gives padded[135] = 0x01 | 0x80 = 0x81.
  padded.back() = static_cast<std::uint8_t>(padded.back() | 0x80);
  std::vector<Bytes> blocks;
  for (std::size_t i = 0; i < padded.size(); i += kRateBytes) {
    blocks.emplace_back(padded.begin() + static_cast<std::ptrdiff_t>(i),
                        padded.begin() + static_cast<std::ptrdiff_t>(i + kRateBytes));
  }
  return blocks;
}

// The state the sponge must hold after Final: each hand-padded block absorbed
// with KeccakF (a 32-byte output needs no further permutation).
Bytes absorbedReference(const std::vector<Bytes>& blocks) {
  Bytes state(kStateBytes, 0);
  for (const Bytes& block : blocks) KeccakF(state.data(), block.data(), kRateBytes / 8);
  return state;
}

TEST(KeccakSponge, PaddingMatchesHandPaddedBlocks) {
  struct Case {
    std::uint64_t bitLength;
    std::size_t blocks;
  };
  // Lengths cluster at block edges. 1087 and 2175 leave only the last bit of a block free, which
  // sends Final down its extra-block path.
  const Case cases[] = {
      {0, 1},    {1, 1},    {7, 1},    {8, 1},    {1079, 1}, {1080, 1}, {1081, 1},
      {1086, 1}, {1087, 2}, {1088, 2}, {1089, 2}, {2174, 2}, {2175, 3}, {2176, 3},
  };
  std::mt19937_64 rng(1088);
  for (const Case& c : cases) {
    SCOPED_TRACE("bits " + std::to_string(c.bitLength));
    // One spare byte keeps data[wholeBytes] readable, whether or not the length ends in a partial
    // byte.
    const Bytes message = randomBytes(rng, static_cast<std::size_t>(c.bitLength / 8) + 1);
    const std::vector<Bytes> blocks = padIntoBlocks(message, c.bitLength);
    ASSERT_EQ(blocks.size(), c.blocks);
    SpongeState s;
    ASSERT_EQ(Init(&s), 0);
    ASSERT_EQ(Update(&s, message.data(), c.bitLength), 0);
    std::uint8_t out[32];
    ASSERT_EQ(Final(&s, out, sizeof out), 0);
    const Bytes expected = absorbedReference(blocks);
    // The whole 200-byte state is compared, capacity included, not just the 32 output bytes.
    EXPECT_EQ(hexOf(s.state, kStateBytes), hexOf(expected));
    EXPECT_EQ(hexOf(out, sizeof out), hexOf(expected.data(), sizeof out));
  }
}

TEST(KeccakSponge, Message135BytesEndsItsOnlyBlockWith0x81) {
  std::mt19937_64 rng(135);
  const Bytes message = randomBytes(rng, 135);
  Bytes block = message;
  block.push_back(0x81);
  SpongeState s;
  ASSERT_EQ(Init(&s), 0);
  ASSERT_EQ(Update(&s, message.data(), 135 * 8), 0);
  // The 135 bytes stay queued, since step b of Update absorbs only whole blocks.
  EXPECT_EQ(s.bitsQueued, 1080);
  std::uint8_t out[32];
  ASSERT_EQ(Final(&s, out, sizeof out), 0);
  // Keccak-f is a permutation: equal states after it mean equal states before.
  EXPECT_EQ(hexOf(s.state, kStateBytes), hexOf(absorbedReference({block})));
}

TEST(KeccakSponge, Message136BytesGetsABlockOfPaddingOnly) {
  std::mt19937_64 rng(136);
  const Bytes message = randomBytes(rng, 136);
  Bytes padding(kRateBytes, 0);
  padding.front() = 0x01;
  padding.back() = 0x80;
  SpongeState s;
  ASSERT_EQ(Init(&s), 0);
  ASSERT_EQ(Update(&s, message.data(), 136 * 8), 0);
  // A full block goes through step b and leaves nothing queued, so the padding 0x01 ... 0x80 fills
  // a block of its own.
  EXPECT_EQ(s.bitsQueued, 0);
  std::uint8_t out[32];
  ASSERT_EQ(Final(&s, out, sizeof out), 0);
  EXPECT_EQ(hexOf(s.state, kStateBytes), hexOf(absorbedReference({message, padding})));
}

TEST(KeccakSponge, LongOutputSqueezesFurtherBlocks) {
  SpongeState s;
  ASSERT_EQ(Init(&s), 0);
  std::uint8_t out[300];
  // 300 bytes = 136 + 136 + 28. Each later chunk follows one input-free permutation, as in Final's
  // squeeze loop.
  ASSERT_EQ(Final(&s, out, sizeof out), 0);
  Bytes expected = absorbedReference(padIntoBlocks({}, 0));
  EXPECT_EQ(hexOf(out, 136), hexOf(expected.data(), 136));
  KeccakF(expected.data(), nullptr, 0);
  EXPECT_EQ(hexOf(out + 136, 136), hexOf(expected.data(), 136));
  KeccakF(expected.data(), nullptr, 0);
  EXPECT_EQ(hexOf(out + 272, 28), hexOf(expected.data(), 28));
}

TEST(KeccakSponge, PiecesGiveTheOneShotDigest) {
  // 135, 136 and 137 straddle the rate; 50000 exceeds most messages, so they arrive in one Update.
  const std::size_t kPieceSizes[] = {1, 135, 136, 137, 50000};
  std::mt19937_64 rng(50000);
  std::vector<std::size_t> lengths;
  // Lengths 0..409 cover every remainder mod 136 at least three times; 367 * 136 + 135 stops one
  // byte short of a block.
  for (std::size_t n = 0; n <= 3 * kRateBytes + 1; ++n) lengths.push_back(n);
  for (std::size_t n : {std::size_t{50000}, std::size_t{100000}, 367 * kRateBytes + 135}) lengths.push_back(n);
  for (std::size_t length : lengths) {
    const Bytes message = randomBytes(rng, length);
    const std::string expected = keccak256(message);
    for (std::size_t piece : kPieceSizes) {
      SCOPED_TRACE("length " + std::to_string(length) + ", pieces of " + std::to_string(piece));
      EXPECT_EQ(keccak256InPieces(message, [piece] { return piece; }), expected);
    }
    SCOPED_TRACE("length " + std::to_string(length) + ", random pieces");
    // Random pieces can be 0 bytes, which exercises empty Updates mid-stream.
    std::uniform_int_distribution<std::size_t> pieceSize(0, 3 * kRateBytes);
    EXPECT_EQ(keccak256InPieces(message, [&] { return pieceSize(rng); }), expected);
  }
}

TEST(KeccakSponge, NothingIsAcceptedAfterFinal) {
  SpongeState s;
  ASSERT_EQ(Init(&s), 0);
  const std::uint8_t letter = 0x61;
  ASSERT_EQ(Update(&s, &letter, 8), 0);
  std::uint8_t out[32];
  ASSERT_EQ(Final(&s, out, sizeof out), 0);
  EXPECT_EQ(s.bitsQueued, -1);
  const Bytes after(s.state, s.state + kStateBytes);
  // Every call fails once bitsQueued is -1, even a zero-bit Update with null data, and the state
  // bytes stay as Final left them.
  EXPECT_EQ(Update(&s, &letter, 8), 1);
  EXPECT_EQ(Update(&s, nullptr, 0), 1);
  EXPECT_EQ(Final(&s, out, sizeof out), 1);
  EXPECT_EQ(hexOf(s.state, kStateBytes), hexOf(after));
  EXPECT_EQ(s.bitsQueued, -1);
}

TEST(KeccakSponge, PartialByteEndsTheInput) {
  SpongeState s;
  ASSERT_EQ(Init(&s), 0);
  const std::uint8_t bytes[2] = {0xff, 0xff};
  // 11 bits are one whole byte plus 3 bits. Since 11 is not a multiple of 8, later Updates are
  // refused, even of 0 bits, while Final still pads after bit 11.
  ASSERT_EQ(Update(&s, bytes, 11), 0);
  EXPECT_EQ(s.bitsQueued, 11);
  EXPECT_EQ(Update(&s, bytes, 8), 1);
  EXPECT_EQ(Update(&s, bytes, 0), 1);
  EXPECT_EQ(s.bitsQueued, 11);
  std::uint8_t out[32];
  EXPECT_EQ(Final(&s, out, sizeof out), 0);
}

TEST(Sha3Desc, AdaptersFailAfterDone) {
  hash_state md;
  unsigned char out[32];
  ASSERT_EQ(pellomar::sha3_256_init(&md), CRYPT_OK);
  ASSERT_EQ(pellomar::sha3_256_process(&md, reinterpret_cast<const unsigned char*>("abc"), 3), CRYPT_OK);
  ASSERT_EQ(pellomar::sha3_256_done(&md, out), CRYPT_OK);
  EXPECT_EQ(hexOf(out, sizeof out), "4e03657aea45a94fc7d47ba826c8d667c0d1e6e33a64a036ec44f58fa12d6c45");
  // After done, process and done are expected to return -1 rather than a CRYPT_ error code.
  EXPECT_EQ(pellomar::sha3_256_process(&md, reinterpret_cast<const unsigned char*>("abc"), 3), -1);
  EXPECT_EQ(pellomar::sha3_256_done(&md, out), -1);
}

TEST(Sha3Desc, FieldsAndSelfTest) {
  const ltc_hash_descriptor& d = sha3_256_desc;
  EXPECT_STREQ(d.name, "sha3_256");
  EXPECT_EQ(d.ID, 21);
  EXPECT_EQ(d.hashsize, 32UL);
  EXPECT_EQ(d.blocksize, 64UL);
  ASSERT_EQ(d.OIDlen, 6UL);
  const unsigned long oid[] = {1, 3, 14, 3, 2, 53};
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(d.OID[i], oid[i]) << "OID component " << i;
  EXPECT_EQ(d.init, &pellomar::sha3_256_init);
  EXPECT_EQ(d.process, &pellomar::sha3_256_process);
  EXPECT_EQ(d.done, &pellomar::sha3_256_done);
  EXPECT_EQ(d.hmac_block, nullptr);
  ASSERT_NE(d.test, nullptr);
  // d.test runs the descriptor's own self-test.
  EXPECT_EQ(d.test(), CRYPT_OK);
}

// One call with more than 2^29 bytes: the bit count no longer fits in 32 bits
// (it would wrap to 136 and leave 17 bytes hashed), so the adapter forms it in
// 64 bits. The bytes are zero pages mapped read-only, which cost no memory.
// About 1 s optimised, 6 s in the sanitizer build.
TEST(Sha3Desc, ProcessTakesMoreThan512MiBInOneCall) {
  const std::size_t length = (std::size_t{1} << 29) + 17;
  // The read-only anonymous mapping is never written, so every byte reads as zero; MAP_NORESERVE
  // keeps it from being charged against swap.
  void* zeros = mmap(nullptr, length, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(zeros, MAP_FAILED) << std::strerror(errno);
  hash_state md;
  unsigned char out[32];
  ASSERT_EQ(pellomar::sha3_256_init(&md), CRYPT_OK);
  EXPECT_EQ(pellomar::sha3_256_process(&md, static_cast<const unsigned char*>(zeros), length), CRYPT_OK);
  EXPECT_EQ(pellomar::sha3_256_done(&md, out), CRYPT_OK);
  EXPECT_EQ(munmap(zeros, length), 0);
  // Keccak-256 of 2^29 + 17 zero bytes, as pycryptodome computes it.
  EXPECT_EQ(hexOf(out, sizeof out), "25e0df2f5371cf89926ccc40b185884a08d5fec27021af5e743d789c96727149");
}

std::string registryDigest(int index, const std::string& message) {
  unsigned char out[MAXBLOCKSIZE];
  // hash_memory writes the digest length (32 here) back into outLength, which sets how much hexOf
  // prints.
  unsigned long outLength = sizeof out;
  EXPECT_EQ(hash_memory(index, reinterpret_cast<const unsigned char*>(message.data()), message.size(), out,
                        &outLength),
            CRYPT_OK);
  return hexOf(out, outLength);
}

TEST(Sha3Desc, RegistersOnceBesideTheLibrarysFips202Hash) {
  const int ours = register_hash(&sha3_256_desc);
  ASSERT_GE(ours, 0);
  // Registering the same descriptor again returns its existing slot rather than taking a second
  // one.
  EXPECT_EQ(register_hash(&sha3_256_desc), ours);
  EXPECT_EQ(find_hash("sha3_256"), ours);
  const int fips = register_hash(&::sha3_256_desc);
  ASSERT_GE(fips, 0);
  EXPECT_NE(fips, ours);
  // The library's FIPS 202 descriptor is named "sha3-256" with a hyphen, so lookups by name keep
  // the two apart.
  EXPECT_EQ(find_hash("sha3-256"), fips);
  EXPECT_EQ(find_hash("sha3_256"), ours);
  // The library runs our functions on hash states it allocates itself.
  EXPECT_EQ(registryDigest(ours, "abc"), "4e03657aea45a94fc7d47ba826c8d667c0d1e6e33a64a036ec44f58fa12d6c45");
  // The library's digest of "abc" differs from ours; its first bytes are enough to show the two
  // are separate functions.
  EXPECT_EQ(registryDigest(fips, "abc").substr(0, 8), "3a985da7");
}

// Prints the Keccak-256 of files <dir>/m0 .. m<count-1>, one hex digest a
// line; exits 3 when pycryptodome is missing. Debian's python3-pycryptodome
// installs it as "Cryptodome", pip as "Crypto".
constexpr char kPythonKeccak[] =
    "import sys\n"
    "try:\n"
    "    from Crypto.Hash import keccak\n"
    "except ImportError:\n"
    "    try:\n"
    "        from Cryptodome.Hash import keccak\n"
    "    except ImportError:\n"
    "        sys.exit(3)\n"
    "folder, count = sys.argv[1], int(sys.argv[2])\n"
    "for i in range(count):\n"
    "    with open(folder + '/m' + str(i), 'rb') as f:\n"
    "        print(keccak.new(digest_bits=256, data=f.read()).hexdigest())\n";

// Runs the script above with `python` on the messages in `folder`.
test::ProcessResult runPythonKeccak(const std::string& python, const std::string& folder, std::size_t count) {
  test::RunOptions options;
  // Digests on stdout are kept apart from stderr, which is reported only when the child fails.
  options.output = test::Output::kSeparate;
  return test::runProcess({python, "-c", kPythonKeccak, folder, std::to_string(count)}, options);
}

using CrossCheck = test::TempDirTest;

TEST_F(CrossCheck, AgreesWithPycryptodomeKeccak) {
  std::mt19937_64 rng(0x4b656363616b);
  std::vector<Bytes> messages;
  // Lengths 0..410 cover every remainder mod 136 three times; the large lengths start at 411 so
  // the two sets do not overlap.
  for (std::size_t n = 0; n <= 3 * kRateBytes + 2; ++n) messages.push_back(randomBytes(rng, n));
  std::uniform_int_distribution<std::size_t> largeLength(411, 100000);
  for (int i = 0; i < 12; ++i) messages.push_back(randomBytes(rng, largeLength(rng)));
  for (std::size_t i = 0; i < messages.size(); ++i) {
    std::ofstream file(path("m" + std::to_string(i)), std::ios::binary);
    file.write(reinterpret_cast<const char*>(messages[i].data()), static_cast<std::streamsize>(messages[i].size()));
    file.close();
    ASSERT_TRUE(file) << "cannot write message " << i;
  }

  // The system interpreter first: the Debian package serves that one, while
  // python3 on PATH may be another installation without it.
  test::ProcessResult child;
  bool foundPython = false;
  // Candidates that are not executable are skipped. Status 127 (could not run) and status 3
  // (module missing) move on to the next one, and status 0 ends the search.
  for (const std::string& python : {std::string("/usr/bin/python3"), test::findOnPath("python3")}) {
    if (python.empty() || access(python.c_str(), X_OK) != 0) continue;
    child = runPythonKeccak(python, dir_, messages.size());
    if (child.status == 127) continue;
    foundPython = true;
    ASSERT_EQ(child.startError, "") << "cannot start " << python;
    if (child.status != 3) {
      ASSERT_EQ(child.status, 0) << python << " failed: " << child.errors;
      break;
    }
  }
  if (!foundPython) GTEST_SKIP() << "python3 is not installed: the Keccak-256 cross-check cannot run";
  if (child.status == 3) {
    GTEST_SKIP() << "no python3 has pycryptodome's keccak module (Debian package python3-pycryptodome): "
                    "the Keccak-256 cross-check cannot run";
  }

  std::istringstream lines(child.output);
  // Pieces of 0 to 408 bytes, drawn from the seeded rng, so the split is the same on every run.
  std::uniform_int_distribution<unsigned long> pieceSize(0, 3 * kRateBytes);
  for (std::size_t i = 0; i < messages.size(); ++i) {
    SCOPED_TRACE("message " + std::to_string(i) + " of " + std::to_string(messages[i].size()) + " bytes");
    std::string theirs;
    ASSERT_TRUE(std::getline(lines, theirs)) << "python3 printed too few digests";
    EXPECT_EQ(keccak256(messages[i]), theirs);

    // The same through the descriptor's adapters, in random pieces.
    hash_state md;
    unsigned char out[32];
    ASSERT_EQ(pellomar::sha3_256_init(&md), CRYPT_OK);
    for (std::size_t done = 0; done < messages[i].size();) {
      const unsigned long n = std::min<unsigned long>(pieceSize(rng), messages[i].size() - done);
      ASSERT_EQ(pellomar::sha3_256_process(&md, messages[i].data() + done, n), CRYPT_OK);
      done += n;
    }
    ASSERT_EQ(pellomar::sha3_256_done(&md, out), CRYPT_OK);
    EXPECT_EQ(hexOf(out, sizeof out), theirs);
  }
}

}  // namespace
}  // namespace pellomar::keccak
