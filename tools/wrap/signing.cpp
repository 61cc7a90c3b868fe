#include "tools/wrap/signing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "data/codecs.h"
#include "util/scoped.h"

namespace pellomar {
namespace {

Outcome writeNewFile(const std::string& path, const std::vector<std::uint8_t>& bytes, mode_t mode) {
  // O_EXCL: a vendor's existing key is never overwritten by accident.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  if (!fd.valid()) return Outcome(ErrorKind::kIo, "cannot create " + path + ": " + std::strerror(errno));
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Outcome(ErrorKind::kIo, "write error on " + path + ": " + std::strerror(errno));
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd.get()) != 0 || ::close(fd.release()) != 0) {
    return Outcome(ErrorKind::kIo, "write error on " + path + ": " + std::strerror(errno));
  }
  return Outcome();
}

Result<std::string> readText(const std::string& path, const char* what) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Outcome(ErrorKind::kIo, std::string("cannot read the ") + what + " " + path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return Outcome(ErrorKind::kIo, std::string("cannot read the ") + what + " " + path);
  return text;
}

}  // namespace

Result<std::string> publicKeyHex(const rsa_key* key) {
  Result<std::vector<std::uint8_t>> der = exportPublicKey(key);
  if (!der) return der.status();
  return bytesToHex(der->data(), der->size());
}

Outcome generateSigningKey(int bits, const std::string& privateKeyPath, const std::string& publicKeyHexPath) {
  Result<Rsa_key> key = makeSigningKey(bits);
  if (!key) return key.status();
  Result<std::vector<std::uint8_t>> privateDer = exportPrivateKey(key->get());
  if (!privateDer) return privateDer.status();
  Result<std::string> hex = publicKeyHex(key->get());
  if (!hex) return hex.status();

  if (Outcome written = writeNewFile(privateKeyPath, *privateDer, 0600); !written) return written;
  const std::string text = *hex + '\n';
  if (Outcome written = writeNewFile(publicKeyHexPath, std::vector<std::uint8_t>(text.begin(), text.end()), 0644);
      !written) {
    ::unlink(privateKeyPath.c_str());
    return written;
  }
  return Outcome();
}

Result<Rsa_key> loadPrivateKey(const std::string& path) {
  Result<std::string> der = readText(path, "private key");
  if (!der) return der.status();
  Result<Rsa_key> key = importPrivateKey(reinterpret_cast<const std::uint8_t*>(der->data()), der->size());
  if (!key && key.status().kind() == ErrorKind::kUnsupported) {
    return Outcome(ErrorKind::kUnsupported, path + " holds a public key; signing needs the private key");
  }
  if (!key) return Outcome(key.status().kind(), path + " is not an RSA key in DER form");
  return key;
}

Result<std::string> readPublicKeyHex(const std::string& path) {
  Result<std::string> text = readText(path, "public key");
  if (!text) return text.status();
  const std::size_t first = text->find_first_not_of(" \t\r\n");
  const std::size_t last = text->find_last_not_of(" \t\r\n");
  std::string hex = first == std::string::npos ? "" : text->substr(first, last - first + 1);
  if (hex.empty() || hex.size() % 2 != 0 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
    return Outcome(ErrorKind::kCorrupt, path + " does not hold a public key as hex text");
  }
  return hex;
}

}  // namespace pellomar
