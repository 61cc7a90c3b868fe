#include "tools/wrap/signing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "data/codecs.h"
#include "util/scoped.h"

namespace pellomar {
namespace {

int systemPrng() {
  if (register_prng(&sprng_desc) == -1) return -1;
  return find_prng("sprng");
}

bool writeNewFile(const std::string& path, const std::vector<std::uint8_t>& bytes, mode_t mode,
                  std::string& error) {
  // O_EXCL: a vendor's existing key is never overwritten by accident.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  if (!fd.valid()) {
    error = "cannot create " + path + ": " + std::strerror(errno);
    return false;
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = "write error on " + path + ": " + std::strerror(errno);
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd.get()) != 0 || ::close(fd.release()) != 0) {
    error = "write error on " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

std::vector<std::uint8_t> exportKey(const rsa_key* key, int type) {
  std::vector<std::uint8_t> out(16384);
  unsigned long length = out.size();
  if (rsa_export(out.data(), &length, type, const_cast<rsa_key*>(key)) != CRYPT_OK) return {};
  out.resize(length);
  return out;
}

}  // namespace

std::string publicKeyHex(const rsa_key* key) {
  std::vector<std::uint8_t> der = exportKey(key, PK_PUBLIC | PK_STD);
  return bytesToHex(der.data(), der.size());
}

std::string generateSigningKey(int bits, const std::string& privateKeyPath,
                               const std::string& publicKeyHexPath) {
  if (bits < kMinModulusBits || bits % 8 != 0 || bits > 8192) {
    return "a signing key needs a multiple of 8 bits from " + std::to_string(kMinModulusBits) +
           " to 8192 (salt and digest take 130 bytes of the modulus)";
  }
  ltc_mp = ltm_desc;
  int prng = systemPrng();
  if (prng < 0) return "no system random number generator";
  rsa_key raw{};
  if (int err = rsa_make_key(nullptr, prng, bits / 8, 65537, &raw); err != CRYPT_OK) {
    return std::string("key generation failed: ") + error_to_string(err);
  }
  Rsa_key key(new rsa_key(raw));
  std::vector<std::uint8_t> privateDer = exportKey(key.get(), PK_PRIVATE);
  std::string hex = publicKeyHex(key.get());
  if (privateDer.empty() || hex.empty()) return "cannot encode the key pair";

  std::string error;
  if (!writeNewFile(privateKeyPath, privateDer, 0600, error)) return error;
  hex += '\n';
  if (!writeNewFile(publicKeyHexPath, std::vector<std::uint8_t>(hex.begin(), hex.end()), 0644, error)) {
    ::unlink(privateKeyPath.c_str());
    return error;
  }
  return "";
}

Rsa_key loadPrivateKey(const std::string& path, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot read the private key " + path;
    return nullptr;
  }
  std::vector<std::uint8_t> der((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ltc_mp = ltm_desc;
  Rsa_key key(new rsa_key{});
  if (rsa_import(der.data(), der.size(), key.get()) != CRYPT_OK) {
    delete key.release();
    error = path + " is not an RSA key in DER form";
    return nullptr;
  }
  if (key->type != PK_PRIVATE) {
    error = path + " holds a public key; signing needs the private key";
    return nullptr;
  }
  return key;
}

std::vector<std::uint8_t> signBytes(const rsa_key* key, const std::uint8_t* data, std::size_t length,
                                    std::string& error) {
  Hash_state state;
  if (!initHash(&state)) {
    error = "cannot set up the mixed hash";
    return {};
  }
  // Fed in pieces, as the extractor feeds them.
  constexpr std::size_t kPiece = 1 << 20;
  for (std::size_t done = 0; done < length; done += kPiece) {
    std::size_t n = std::min(kPiece, length - done);
    if (!updateHash(&state, data + done, n)) {
      error = "hashing failed";
      return {};
    }
  }
  std::optional<MixedDigest> digest = doFinal(&state);
  if (!digest) {
    error = "hashing failed";
    return {};
  }
  return signDigest(key, *digest, error);
}

std::vector<std::uint8_t> signDigest(const rsa_key* key, const MixedDigest& digest, std::string& error) {
  Hash_state registration;
  int prng = systemPrng();
  if (prng < 0 || !initHash(&registration)) {
    error = "cannot set up the random source or the mixed hash";
    return {};
  }
  std::vector<std::uint8_t> signature(static_cast<std::size_t>(rsa_get_size(const_cast<rsa_key*>(key))));
  unsigned long signatureLength = signature.size();
  int err = rsa_sign_hash_ex(digest.data(), digest.size(), signature.data(), &signatureLength,
                             LTC_PKCS_1_PSS, nullptr, prng, find_hash("mixed"), kPssSaltLength,
                             const_cast<rsa_key*>(key));
  if (err != CRYPT_OK) {
    error = std::string("signing failed: ") + error_to_string(err);
    return {};
  }
  signature.resize(signatureLength);
  return signature;
}

bool readPublicKeyHex(const std::string& path, std::string& hex, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot read the public key " + path;
    return false;
  }
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t first = text.find_first_not_of(" \t\r\n");
  std::size_t last = text.find_last_not_of(" \t\r\n");
  hex = first == std::string::npos ? "" : text.substr(first, last - first + 1);
  if (hex.empty() || hex.size() % 2 != 0 ||
      hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
    error = path + " does not hold a public key as hex text";
    return false;
  }
  return true;
}

}  // namespace pellomar
