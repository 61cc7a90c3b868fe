// The vendor's side of archive signatures: a signing key pair and RSASSA-PSS
// signatures over the mixed digest, as the extractor verifies them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "crypto/signature.h"

namespace pellomar {

// The smallest modulus the check accepts: hash length + salt length + 2 bytes.
inline constexpr int kMinModulusBits = (64 + 64 + 2) * 8;
inline constexpr int kDefaultKeyBits = 3072;

// Makes a key pair of `bits` bits. Writes the private key (PKCS #1 DER) to
// `privateKeyPath` with mode 0600, refusing to replace an existing file, and
// the public key (X.509 SubjectPublicKeyInfo DER) as hex text, the form the
// wrapper's tail holds, to `publicKeyHexPath`. Returns an error text or "".
std::string generateSigningKey(int bits, const std::string& privateKeyPath,
                               const std::string& publicKeyHexPath);

// Reads a private key written by generateSigningKey. Null and `error` set when
// it cannot be read or is not a private RSA key.
Rsa_key loadPrivateKey(const std::string& path, std::string& error);

// The public key of `key` as DER hex text.
std::string publicKeyHex(const rsa_key* key);

// Signs the mixed digest of `data` with RSASSA-PSS (salt 64). Returns the
// signature (as long as the modulus), or empty with `error` set.
std::vector<std::uint8_t> signBytes(const rsa_key* key, const std::uint8_t* data, std::size_t length,
                                    std::string& error);

// Signs a mixed digest already computed. Same results as signBytes.
std::vector<std::uint8_t> signDigest(const rsa_key* key, const MixedDigest& digest, std::string& error);

// Reads a public key hex text file (surrounding blanks and line ends allowed).
bool readPublicKeyHex(const std::string& path, std::string& hex, std::string& error);

}  // namespace pellomar
