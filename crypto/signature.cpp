#include "crypto/signature.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "hashes/mixedhash/mixed_desc.h"
#include "hashes/sha3/sha3_desc.h"
#include "util/log.h"

namespace pellomar {
namespace {

const ltc_hash_descriptor* mixedDescriptor() {
  int index = find_hash("mixed");
  return index < 0 ? nullptr : &hash_descriptor[index];
}

// The header's hash_state is checked at compile time; this checks the library
// that is actually loaded, whose union is the one its PSS code allocates.
bool libraryStateFits() {
  static const bool fits = [] {
    unsigned int size = 0;
    if (crypt_get_size("hash_state", &size) != 0) return false;
    return size >= sizeof(MixedState);
  }();
  return fits;
}

}  // namespace

Outcome initHash(Hash_state* state) {
  if (register_hash(&mixed_desc) == -1 || register_hash(&::sha256_desc) == -1 ||
      register_hash(&sha3_256_desc) == -1) {
    logMessage("WARNING: Error registering mixed hash\n");
    return Outcome(ErrorKind::kUnsupported, "the hash registry is full");
  }
  if (!libraryStateFits()) {
    logMessage("WARNING: the crypto library's hash state is too small for the mixed hash\n");
    return Outcome(ErrorKind::kUnsupported, "the crypto library's hash state is too small for the mixed hash");
  }
  const ltc_hash_descriptor* mixed = mixedDescriptor();
  if (mixed == nullptr || mixed->init(state) != CRYPT_OK) {
    return Outcome(ErrorKind::kUnsupported, "the mixed hash does not start");
  }
  return Outcome();
}

Outcome updateHash(Hash_state* state, const std::uint8_t* bytes, std::size_t count) {
  const ltc_hash_descriptor* mixed = mixedDescriptor();
  if (mixed == nullptr || !libraryStateFits()) return Outcome(ErrorKind::kUnsupported, "no mixed hash");
  if (mixed->process(state, bytes, count) != CRYPT_OK) return Outcome(ErrorKind::kCorrupt, "hash state refused the bytes");
  return Outcome();
}

Result<MixedDigest> doFinal(Hash_state* state) {
  const ltc_hash_descriptor* mixed = mixedDescriptor();
  if (mixed == nullptr || !libraryStateFits()) return Outcome(ErrorKind::kUnsupported, "no mixed hash");
  MixedDigest digest{};
  if (mixed->done(state, digest.data()) != CRYPT_OK) {
    return Outcome(ErrorKind::kCorrupt, "the mixed hash cannot be finished (a second final?)");
  }
  return digest;
}

Result<MixedDigest> digestBytes(const std::uint8_t* data, std::size_t length) {
  Hash_state state;
  if (Outcome started = initHash(&state); !started) return started;
  constexpr std::size_t kPiece = 1 << 20;
  for (std::size_t done = 0; done < length; done += kPiece) {
    if (Outcome fed = updateHash(&state, data + done, std::min(kPiece, length - done)); !fed) return fed;
  }
  return doFinal(&state);
}

void RsaKeyDeleter::operator()(rsa_key* key) const noexcept {
  if (key == nullptr) return;
  rsa_free(key);
  delete key;
}

Result<Rsa_key> loadDEREncodedPublicKey(const std::uint8_t* der, std::size_t length) {
  // libtommath is the big-number provider; it must be set before any RSA call.
  ltc_mp = ltm_desc;
  Rsa_key key(new rsa_key{});
  // The library takes an empty input for a caller's error and aborts the
  // process: a key field whose text decodes to no bytes must fail here.
  if (der == nullptr || length == 0 || rsa_import(der, length, key.get()) != CRYPT_OK) {
    // Nothing was allocated inside the record: release only the record.
    delete key.release();
    logMessage("ERROR - unable to import public key.\n");
    return Outcome(ErrorKind::kCorrupt, "the public key does not import");
  }
  return key;
}

const rsa_key* unusablePublicKey() {
  // No modulus: verifySignature refuses it before the library sees it.
  static const rsa_key unusable{};
  return &unusable;
}

unsigned keyIdentity(const rsa_key* key) {
  return static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(key));
}

Outcome verifySignature(const std::uint8_t* signature, std::size_t signatureLength, const MixedDigest& digest,
                       const rsa_key* key) {
  auto refused = [](const char* why) {
    logMessage("ERROR - signature verification failed.\n");
    return Outcome(ErrorKind::kSignatureRefused, why);
  };
  if (key == nullptr) return refused("no key to verify against");
  if (key->N == nullptr) return refused("the wrapper's key field does not hold a key that imports");
  if (signature == nullptr) return refused("no signature");
  // Registration is idempotent; it makes find_hash("mixed") valid even when no
  // digest was computed in this process before.
  if (register_hash(&mixed_desc) == -1) return refused("the mixed hash cannot be registered");
  int status = -1;
  int err = rsa_verify_hash_ex(signature, signatureLength, digest.data(), digest.size(), LTC_PKCS_1_PSS,
                               find_hash("mixed"), kPssSaltLength, &status, const_cast<rsa_key*>(key));
  if (err != CRYPT_OK) return refused("malformed signature");
  // Only a successful call whose status word says valid counts.
  if (status != 1) return Outcome(ErrorKind::kSignatureRefused, "the signature does not match");
  return Outcome();
}

Outcome verifyBytes(const rsa_key* key, const std::uint8_t* data, std::size_t length,
                    const std::vector<std::uint8_t>& signature) {
  const Result<MixedDigest> digest = digestBytes(data, length);
  if (!digest) return digest.status();
  return verifySignature(signature.data(), signature.size(), *digest, key);
}

}  // namespace pellomar
