// The "sha3_256" hash descriptor: Keccak-256 with pad10*1 (not FIPS 202),
// registered in the crypto library's hash registry under that name.
#pragma once

#include <tomcrypt.h>

namespace pellomar {

// Our descriptor lives in our namespace: the crypto library exports a FIPS 202
// descriptor of the same C name, which this one must never replace.
extern const struct ltc_hash_descriptor sha3_256_desc;

int sha3_256_init(hash_state* md);
int sha3_256_process(hash_state* md, const unsigned char* in, unsigned long inlen);
int sha3_256_done(hash_state* md, unsigned char* out);

}  // namespace pellomar
