// The archive signature check: the mixed digest (SHA-256 + Keccak-256 of the
// signed bytes), the tail's RSA public key, and RSASSA-PSS verification.
#pragma once

#include <tomcrypt.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "util/status.h"

namespace pellomar {

inline constexpr std::size_t kMixedDigestSize = 64;
inline constexpr unsigned long kPssSaltLength = 64;
using MixedDigest = std::array<std::uint8_t, kMixedDigestSize>;

// The hash state of a mixed digest: the library's own union type, which the
// mixed hash's state is checked to fit.
using Hash_state = hash_state;

// Registers "mixed", "sha256" and "sha3_256" (again is harmless: the library
// returns the existing slot) and initialises `state` for a mixed digest.
// Fails (kUnsupported) when a registration fails (registry full, logged as a
// warning) or the installed library's hash_state is smaller than the mixed
// state needs, in which case the state is left alone and every later hash call
// fails.
Outcome initHash(Hash_state* state);

// Feeds bytes to the mixed digest.
Outcome updateHash(Hash_state* state, const std::uint8_t* bytes, std::size_t count);

// The 64-byte digest; a failure when the hash fails (a second final, say).
Result<MixedDigest> doFinal(Hash_state* state);

// The mixed digest of the `length` bytes at `data`, fed in pieces of 1 MiB as
// the extractor feeds what it reads. The failure of the hash when it fails.
Result<MixedDigest> digestBytes(const std::uint8_t* data, std::size_t length);

struct RsaKeyDeleter {
  void operator()(rsa_key* key) const noexcept;
};
// An imported public key, owned by the caller.
using Rsa_key = std::unique_ptr<rsa_key, RsaKeyDeleter>;

// Imports a DER X.509 SubjectPublicKeyInfo with an RSA key, or a bare PKCS #1
// RSAPublicKey (never null). kCorrupt after "ERROR - unable to import public
// key." when the bytes do not import.
Result<Rsa_key> loadDEREncodedPublicKey(const std::uint8_t* der, std::size_t length);

// A key that nothing verifies against: what a key field that is present but
// does not import stands for. Every signature is refused with it, so every
// archive is refused, signed or not; it never means "no key".
const rsa_key* unusablePublicKey();

// The key handle's numeric identity as the log shows it ("%08X"); 0 for none.
unsigned keyIdentity(const rsa_key* key);

// Success exactly when `signature` is a valid RSASSA-PSS signature (mixed hash
// as hash and MGF1 hash, 64-byte salt) of `digest` under `key`: the library
// call succeeds and its status word says valid. Otherwise kSignatureRefused; a
// malformed signature or a missing key logs "ERROR - signature verification
// failed." first.
Outcome verifySignature(const std::uint8_t* signature, std::size_t signatureLength,
                     const MixedDigest& digest, const rsa_key* key);

// The check that matches signBytes: success exactly when `signature` is a
// valid signature of the `length` bytes at `data` under `key`, as an
// archive's signature is checked (digestBytes, then verifySignature, with its
// records). kSignatureRefused otherwise, or the failure of the hash.
Outcome verifyBytes(const rsa_key* key, const std::uint8_t* data, std::size_t length,
                    const std::vector<std::uint8_t>& signature);

}  // namespace pellomar
