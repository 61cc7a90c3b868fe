// The signing side of archive signatures: key pairs and RSASSA-PSS signatures
// over the mixed digest, exactly as verifySignature checks them. The vendor's
// build tool, the archive writer and the tests sign with these; the extractor
// only verifies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "crypto/signature.h"
#include "util/status.h"

namespace pellomar {

// The smallest modulus the check accepts: hash length + salt length + 2 bytes.
inline constexpr int kMinModulusBits = (64 + 64 + 2) * 8;
inline constexpr int kDefaultKeyBits = 3072;
inline constexpr int kMaxKeyBits = 8192;

// A new key pair of `bits` bits (a multiple of 8 from kMinModulusBits to
// kMaxKeyBits, else kUnsupported) from the system's random source; kIo when
// there is no random source, kToolFailed when the library fails.
Result<Rsa_key> makeSigningKey(int bits);

// The private key as PKCS #1 DER, and the public key as X.509
// SubjectPublicKeyInfo DER (the form a wrapper's tail carries as hex).
Result<std::vector<std::uint8_t>> exportPrivateKey(const rsa_key* key);
Result<std::vector<std::uint8_t>> exportPublicKey(const rsa_key* key);

// Imports a private key exported by exportPrivateKey: kCorrupt when the bytes
// are no RSA key, kUnsupported when they hold only a public key.
Result<Rsa_key> importPrivateKey(const std::uint8_t* der, std::size_t length);

// Signs a mixed digest with RSASSA-PSS (salt kPssSaltLength) under the
// private `key`: the signature, as long as the modulus.
Result<std::vector<std::uint8_t>> signDigest(const rsa_key* key, const MixedDigest& digest);

// Signs the mixed digest of `length` bytes at `data` (digestBytes); verifyBytes
// is the check that matches it.
Result<std::vector<std::uint8_t>> signBytes(const rsa_key* key, const std::uint8_t* data, std::size_t length);

}  // namespace pellomar
