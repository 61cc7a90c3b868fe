#include "hashes/mixedhash/mixed_desc.h"

#include "hashes/sha3/sha3_desc.h"

namespace pellomar {
// The crypto library declares FIPS 202 functions with the same names in the
// global namespace, and argument-dependent lookup sees them too: our own are
// always called qualified.
namespace {

MixedState* mixedOf(hash_state* md) { return reinterpret_cast<MixedState*>(md); }
// The sponge part, seen as the hash_state the "sha3_256" adapters expect.
hash_state* spongePart(hash_state* md) {
  return reinterpret_cast<hash_state*>(&mixedOf(md)->sponge);
}

}  // namespace

const struct ltc_hash_descriptor mixed_desc = {
    "mixed",                     // name, as find_hash looks it up
    20,                          // ID
    64,                          // hash size: SHA-256 then Keccak-256
    64,                          // block size (SHA-256's)
    {1, 3, 14, 3, 2, 52},        // OID 1.3.14.3.2.52
    6,                           // OID components
    &mixed_init,                 // init
    &mixed_process,              // process
    &mixed_done,                 // done
    nullptr,                     // no self-test: its parts carry their own vectors
    nullptr,                     // no accelerated HMAC
};

int mixed_init(hash_state* md) {
  int err = ::sha256_init(md);
  if (err != CRYPT_OK) return err;
  return pellomar::sha3_256_init(spongePart(md));
}

int mixed_process(hash_state* md, const unsigned char* in, unsigned long inlen) {
  int err = ::sha256_process(md, in, inlen);
  if (err != CRYPT_OK) return err;
  return pellomar::sha3_256_process(spongePart(md), in, inlen);
}

int mixed_done(hash_state* md, unsigned char* out) {
  // Both parts always run, so the output is complete whenever both succeed;
  // a failure of either (a second done, say) is reported, never a stale digest.
  int shaErr = ::sha256_done(md, out);
  int spongeErr = pellomar::sha3_256_done(spongePart(md), out + 32);
  if (shaErr != CRYPT_OK) return shaErr;
  return spongeErr;
}

}  // namespace pellomar
