/*
 * Creates, exports, imports and uses RSA keys for PSS signatures over the mixed digest through the
 * libtomcrypt API, turning each library error into an Outcome that carries the library's error
 * text. Key generation and key import set the libtommath math descriptor before touching a key.
 * The signing path and key generation register the system PRNG by name before each use. signBytes
 * hashes the data and passes the digest to signDigest, which sizes the signature buffer from the
 * key's modulus.
 */
#include "crypto/signing.h"

#include <string>

namespace pellomar {
namespace {

int systemPrng() {
  // A failed registration gives -1; otherwise the index of "sprng" is looked up by name.
  if (register_prng(&sprng_desc) == -1) return -1;
  return find_prng("sprng");
}

Result<std::vector<std::uint8_t>> exportKey(const rsa_key* key, int type) {
  // The buffer goes in at 16384 bytes and `length` comes back as the bytes written, so the resize
  // below trims it to the encoding.
  std::vector<std::uint8_t> out(16384);
  unsigned long length = out.size();
  if (int err = rsa_export(out.data(), &length, type, const_cast<rsa_key*>(key)); err != CRYPT_OK) {
    return Outcome(ErrorKind::kToolFailed, std::string("cannot encode the key: ") + error_to_string(err));
  }
  out.resize(length);
  return out;
}

}  // namespace

Result<Rsa_key> makeSigningKey(int bits) {
  // The smallest accepted size is 130 * 8 = 1040 bits; 1044 is refused because it is not a
  // multiple of 8.
  if (bits < kMinModulusBits || bits % 8 != 0 || bits > kMaxKeyBits) {
    return Outcome(ErrorKind::kUnsupported, "a signing key needs a multiple of 8 bits from " +
                                               std::to_string(kMinModulusBits) + " to " +
                                               std::to_string(kMaxKeyBits) +
                                               " (salt and digest take 130 bytes of the modulus)");
  }
  // libtomcrypt needs a math descriptor before any big-number work, so it is set on each call.
  ltc_mp = ltm_desc;
  const int prng = systemPrng();
  if (prng < 0) return Outcome(ErrorKind::kIo, "no system random number generator");
  rsa_key raw{};
  // The size is given in bytes with public exponent 65537, so 3072 bits becomes 384 bytes.
  if (int err = rsa_make_key(nullptr, prng, bits / 8, 65537, &raw); err != CRYPT_OK) {
    return Outcome(ErrorKind::kToolFailed, std::string("key generation failed: ") + error_to_string(err));
  }
  return Rsa_key(new rsa_key(raw));
}

Result<std::vector<std::uint8_t>> exportPrivateKey(const rsa_key* key) { return exportKey(key, PK_PRIVATE); }

Result<std::vector<std::uint8_t>> exportPublicKey(const rsa_key* key) { return exportKey(key, PK_PUBLIC | PK_STD); }

Result<Rsa_key> importPrivateKey(const std::uint8_t* der, std::size_t length) {
  // The library takes an empty input for a caller's error.
  if (length == 0) return Outcome(ErrorKind::kCorrupt, "an empty key");
  ltc_mp = ltm_desc;
  Rsa_key key(new rsa_key{});
  if (rsa_import(der, static_cast<unsigned long>(length), key.get()) != CRYPT_OK) {
    delete key.release();  // nothing was imported: no key to free
    return Outcome(ErrorKind::kCorrupt, "not an RSA key in DER form");
  }
  // A public key in DER form imports without error, so its type is what tells it apart.
  if (key->type != PK_PRIVATE) {
    return Outcome(ErrorKind::kUnsupported, "a public key; signing needs the private key");
  }
  return key;
}

Result<std::vector<std::uint8_t>> signDigest(const rsa_key* key, const MixedDigest& digest) {
  Hash_state registration;
  const int prng = systemPrng();
  if (prng < 0 || !initHash(&registration)) {
    return Outcome(ErrorKind::kToolFailed, "cannot set up the random source or the mixed hash");
  }
  // The signature can be no longer than the modulus; for a 3072-bit key that is 384 bytes, and
  // signatureLength returns the length actually written.
  std::vector<std::uint8_t> signature(static_cast<std::size_t>(rsa_get_size(const_cast<rsa_key*>(key))));
  unsigned long signatureLength = signature.size();
  const int err = rsa_sign_hash_ex(digest.data(), digest.size(), signature.data(), &signatureLength,
                                   LTC_PKCS_1_PSS, nullptr, prng, find_hash("mixed"), kPssSaltLength,
                                   const_cast<rsa_key*>(key));
  if (err != CRYPT_OK) return Outcome(ErrorKind::kToolFailed, std::string("signing failed: ") + error_to_string(err));
  signature.resize(signatureLength);
  return signature;
}

Result<std::vector<std::uint8_t>> signBytes(const rsa_key* key, const std::uint8_t* data, std::size_t length) {
  Result<MixedDigest> digest = digestBytes(data, length);
  // The digest's own error detail is not carried into this outcome.
  if (!digest) return Outcome(ErrorKind::kToolFailed, "hashing failed");
  return signDigest(key, *digest);
}

}  // namespace pellomar
