/*
 * Reads and writes the vendor's RSA key files. generateSigningKey makes a key pair and writes the
 * private key as raw DER and the public key as hex text. It writes the private file first and
 * removes it if the public file cannot be written. loadPrivateKey and readPublicKeyHex read those
 * files back through readText. They turn import or format failures into errors that name the file.
 */
#include "tools/wrap/signing.h"

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string_view>
#include <vector>

#include "data/codecs.h"
#include "tools/wrap/output_file.h"

namespace pellomar {
namespace {

// Reads the whole file as bytes; `what` only labels the error text, e.g. "cannot read the private
// key k.der".
Result<std::string> readText(const std::string& path, const char* what) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Outcome(ErrorKind::kIo, std::string("cannot read the ") + what + " " + path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // bad() separates a read error part way through, reported as kIo, from the normal end of the
  // file, so a partly read key is never returned.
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

  // A vendor's existing key is never overwritten by accident.
  const std::string_view privateBytes(reinterpret_cast<const char*>(privateDer->data()), privateDer->size());
  // Mode 0600 keeps the private key readable by its owner only.
  if (Outcome written = writeOutputFile(privateKeyPath, privateBytes, 0600, ExistingOutput::kRefuse); !written) {
    return written;
  }
  // The public key is one line of hex with a trailing newline, readable by all (0644).
  if (Outcome written = writeOutputFile(publicKeyHexPath, *hex + '\n', 0644, ExistingOutput::kRefuse); !written) {
    ::unlink(privateKeyPath.c_str());
    return written;
  }
  return Outcome();
}

Result<Rsa_key> loadPrivateKey(const std::string& path) {
  Result<std::string> der = readText(path, "private key");
  if (!der) return der.status();
  Result<Rsa_key> key = importPrivateKey(reinterpret_cast<const std::uint8_t*>(der->data()), der->size());
  // A kUnsupported from the import is reported as a public key given in place of the private one;
  // any other failure keeps its kind but gets a detail naming the file.
  if (!key && key.status().kind() == ErrorKind::kUnsupported) {
    return Outcome(ErrorKind::kUnsupported, path + " holds a public key; signing needs the private key");
  }
  if (!key) return Outcome(key.status().kind(), path + " is not an RSA key in DER form");
  return key;
}

Result<std::string> readPublicKeyHex(const std::string& path) {
  Result<std::string> text = readText(path, "public key");
  if (!text) return text.status();
  // Trims blanks and line ends at both ends: "  0a1B\n" gives "0a1B"; an all-blank file gives npos
  // and so "".
  const std::size_t first = text->find_first_not_of(" \t\r\n");
  const std::size_t last = text->find_last_not_of(" \t\r\n");
  std::string hex = first == std::string::npos ? "" : text->substr(first, last - first + 1);
  // Rejects empty text, an odd count of digits ("abc") and any non-hex character; case is kept as
  // read.
  if (hex.empty() || hex.size() % 2 != 0 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
    return Outcome(ErrorKind::kCorrupt, path + " does not hold a public key as hex text");
  }
  return hex;
}

}  // namespace pellomar
