// The vendor's key files: a signing key pair written by 'keygen', read back to
// sign archives, and the public key as the hex text a wrapper's tail carries.
// The signing itself is crypto's (crypto/signing.h).
#pragma once

#include <string>

#include "crypto/signature.h"
#include "crypto/signing.h"
#include "util/status.h"

namespace pellomar {

// Makes a key pair of `bits` bits. Writes the private key (PKCS #1 DER) to
// `privateKeyPath` with mode 0600, refusing to replace an existing file, and
// the public key (X.509 SubjectPublicKeyInfo DER) as hex text, the form the
// wrapper's tail holds, to `publicKeyHexPath`.
Outcome generateSigningKey(int bits, const std::string& privateKeyPath, const std::string& publicKeyHexPath);

// Reads a private key written by generateSigningKey: kIo when the file cannot
// be read, kCorrupt or kUnsupported when it holds no private RSA key. The
// detail names the file.
Result<Rsa_key> loadPrivateKey(const std::string& path);

// The public key of `key` as DER hex text (lower case).
Result<std::string> publicKeyHex(const rsa_key* key);

// Reads a public key hex text file (surrounding blanks and line ends allowed):
// kIo when it cannot be read, kCorrupt when it holds no hex text.
Result<std::string> readPublicKeyHex(const std::string& path);

}  // namespace pellomar
