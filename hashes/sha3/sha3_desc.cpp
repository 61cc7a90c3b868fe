#include "hashes/sha3/sha3_desc.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "hashes/sha3/keccak_sponge.h"

namespace pellomar {
namespace {

// The sponge lives at offset 0 of the hash_state storage: the crypto library
// makes hash_state objects itself for registered hashes (HMAC, PSS, MGF1) and
// hands them to the descriptor functions.
static_assert(sizeof(keccak::SpongeState) <= sizeof(hash_state),
              "the sponge state must fit in the crypto library's hash_state");
static_assert(alignof(keccak::SpongeState) <= alignof(hash_state),
              "the sponge state must be no more aligned than hash_state");

keccak::SpongeState* spongeOf(hash_state* md) {
  return std::launder(reinterpret_cast<keccak::SpongeState*>(md));
}

int toCryptResult(int spongeResult) { return spongeResult == 0 ? CRYPT_OK : -1; }

// Published Keccak-256 vectors: the empty message and "abc".
int keccak256SelfTest() {
  struct Vector {
    const char* message;
    unsigned char digest[32];
  };
  static const Vector kVectors[] = {
      {"",
       {0xc5, 0xd2, 0x46, 0x01, 0x86, 0xf7, 0x23, 0x3c, 0x92, 0x7e, 0x7d, 0xb2, 0xdc, 0xc7, 0x03, 0xc0,
        0xe5, 0x00, 0xb6, 0x53, 0xca, 0x82, 0x27, 0x3b, 0x7b, 0xfa, 0xd8, 0x04, 0x5d, 0x85, 0xa4, 0x70}},
      {"abc",
       {0x4e, 0x03, 0x65, 0x7a, 0xea, 0x45, 0xa9, 0x4f, 0xc7, 0xd4, 0x7b, 0xa8, 0x26, 0xc8, 0xd6, 0x67,
        0xc0, 0xd1, 0xe6, 0xe3, 0x3a, 0x64, 0xa0, 0x36, 0xec, 0x44, 0xf5, 0x8f, 0xa1, 0x2d, 0x6c, 0x45}},
  };
  for (const Vector& v : kVectors) {
    hash_state md;
    unsigned char digest[32];
    if (pellomar::sha3_256_init(&md) != CRYPT_OK) return CRYPT_FAIL_TESTVECTOR;
    if (pellomar::sha3_256_process(&md, reinterpret_cast<const unsigned char*>(v.message), std::strlen(v.message)) !=
        CRYPT_OK) {
      return CRYPT_FAIL_TESTVECTOR;
    }
    if (pellomar::sha3_256_done(&md, digest) != CRYPT_OK) return CRYPT_FAIL_TESTVECTOR;
    if (std::memcmp(digest, v.digest, sizeof digest) != 0) return CRYPT_FAIL_TESTVECTOR;
  }
  return CRYPT_OK;
}

}  // namespace

// Keccak-256 under the name "sha3_256". The registry compares descriptors
// byte by byte, so registering this one again finds its existing slot, and it
// never matches the library's own FIPS 202 "sha3-256".
const struct ltc_hash_descriptor sha3_256_desc = {
    "sha3_256",               // name, as find_hash looks it up
    21,                       // internal ID
    32,                       // size of digest in octets
    64,                       // block size in octets, as archives expect (not the sponge rate of 136)
    {1, 3, 14, 3, 2, 53},     // ASN.1 OID 1.3.14.3.2.53
    6,                        // number of OID components
    &sha3_256_init,           // init: empty sponge
    &sha3_256_process,        // process: absorb whole bytes
    &sha3_256_done,           // done: pad and squeeze 32 bytes
    &keccak256SelfTest,       // self-test against the published Keccak-256 vectors
    nullptr,                  // no accelerated HMAC; the generic HMAC code applies
};

int sha3_256_init(hash_state* md) {
  if (md == nullptr) return -1;
  // Begins the sponge's life in the caller's storage.
  auto* s = new (md) keccak::SpongeState;
  return toCryptResult(keccak::Init(s));
}

int sha3_256_process(hash_state* md, const unsigned char* in, unsigned long inlen) {
  if (md == nullptr || (in == nullptr && inlen != 0)) return -1;
  keccak::SpongeState* s = spongeOf(md);
  // The bit count is formed in 64 bits so that no byte count the caller can
  // pass wraps it; a count beyond 2^61 bytes (not addressable anyway) goes in
  // several calls.
  constexpr std::uint64_t kMaxBytesPerCall = UINT64_MAX / 8;
  std::uint64_t remaining = inlen;
  do {
    const std::uint64_t bytes = remaining < kMaxBytesPerCall ? remaining : kMaxBytesPerCall;
    if (keccak::Update(s, in, bytes * 8) != 0) return -1;
    in += bytes;
    remaining -= bytes;
  } while (remaining > 0);
  return CRYPT_OK;
}

int sha3_256_done(hash_state* md, unsigned char* out) {
  if (md == nullptr || out == nullptr) return -1;
  return toCryptResult(keccak::Final(spongeOf(md), out, 32));
}

}  // namespace pellomar
