#include "crypto/signature.h"

#include <cstdio>
#include <cstring>

#include "src/hashes/mixedhash/mixed_desc.h"
#include "src/hashes/sha3/sha3_desc.h"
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

int initHash(Hash_state* state) {
  if (register_hash(&mixed_desc) == -1 || register_hash(&::sha256_desc) == -1 ||
      register_hash(&sha3_256_desc) == -1) {
    logMessage("WARNING: Error registering mixed hash\n");
    return 0;
  }
  if (!libraryStateFits()) {
    logMessage("WARNING: the crypto library's hash state is too small for the mixed hash\n");
    return 0;
  }
  const ltc_hash_descriptor* mixed = mixedDescriptor();
  if (mixed == nullptr || mixed->init(state) != CRYPT_OK) return 0;
  return 1;
}

int updateHash(Hash_state* state, const std::uint8_t* bytes, std::size_t count) {
  const ltc_hash_descriptor* mixed = mixedDescriptor();
  if (mixed == nullptr || !libraryStateFits()) return 0;
  return mixed->process(state, bytes, count) == CRYPT_OK ? 1 : 0;
}

std::optional<MixedDigest> doFinal(Hash_state* state) {
  const ltc_hash_descriptor* mixed = mixedDescriptor();
  if (mixed == nullptr || !libraryStateFits()) return std::nullopt;
  MixedDigest digest{};
  if (mixed->done(state, digest.data()) != CRYPT_OK) return std::nullopt;
  return digest;
}

void RsaKeyDeleter::operator()(rsa_key* key) const noexcept {
  if (key == nullptr) return;
  rsa_free(key);
  delete key;
}

Rsa_key loadDEREncodedPublicKey(const std::uint8_t* der, std::size_t length) {
  // libtommath is the big-number provider; it must be set before any RSA call.
  ltc_mp = ltm_desc;
  Rsa_key key(new rsa_key{});
  // The library takes an empty input for a caller's error and aborts the
  // process: a key field whose text decodes to no bytes must fail here.
  if (der == nullptr || length == 0 || rsa_import(der, length, key.get()) != CRYPT_OK) {
    // Nothing was allocated inside the record: release only the record.
    delete key.release();
    logMessage("ERROR - unable to import public key.\n");
    return nullptr;
  }
  return key;
}

unsigned keyIdentity(const rsa_key* key) {
  return static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(key));
}

bool verifySignature(const std::uint8_t* signature, std::size_t signatureLength,
                     const MixedDigest& digest, const rsa_key* key) {
  int status = -1;
  if (key == nullptr || signature == nullptr) {
    logMessage("ERROR - signature verification failed.\n");
    return false;
  }
  // Registration is idempotent; it makes find_hash("mixed") valid even when no
  // digest was computed in this process before.
  if (register_hash(&mixed_desc) == -1) {
    logMessage("ERROR - signature verification failed.\n");
    return false;
  }
  int err = rsa_verify_hash_ex(signature, signatureLength, digest.data(), digest.size(),
                               LTC_PKCS_1_PSS, find_hash("mixed"), kPssSaltLength, &status,
                               const_cast<rsa_key*>(key));
  if (err != CRYPT_OK) {
    logMessage("ERROR - signature verification failed.\n");
    return false;
  }
  return status == 1;
}

}  // namespace pellomar
