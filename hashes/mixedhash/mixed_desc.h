// The "mixed" hash: SHA-256 and Keccak-256 of the same bytes side by side, a
// 64-byte digest, registered in the crypto library's hash registry so that its
// RSA-PSS code can use it by name (as the hash and as the MGF1 hash).
#pragma once

#include <tomcrypt.h>

#include "hashes/sha3/keccak_sponge.h"

namespace pellomar {

// The combined state, placed inside the library's hash_state union storage:
// the library creates hash_state objects of its own for the "mixed" hash
// (PSS and MGF1), so it must fit there. The SHA-256 part sits at offset 0,
// where the library's SHA-256 functions find their member.
struct MixedState {
  struct sha256_state sha256;
  keccak::SpongeState sponge;
};
static_assert(sizeof(MixedState) <= sizeof(hash_state),
              "the mixed hash state must fit in the crypto library's hash_state");
static_assert(alignof(MixedState) <= alignof(hash_state),
              "the mixed hash state must be no more aligned than hash_state");

extern const struct ltc_hash_descriptor mixed_desc;

// Descriptor functions, in the library's conventions (0 is success).
int mixed_init(hash_state* md);
int mixed_process(hash_state* md, const unsigned char* in, unsigned long inlen);
// Writes SHA-256 to out[0..31] and Keccak-256 to out[32..63]. Fails when
// either part fails, e.g. when the state was already finalised.
int mixed_done(hash_state* md, unsigned char* out);

}  // namespace pellomar
