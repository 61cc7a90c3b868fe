// pellomar-wrap keygen and sign: the vendor's signing key pair, and a
// signature made with it.
#include "tools/wrap/command.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/signing.h"
#include "tools/wrap/output_file.h"
#include "tools/wrap/output_guard.h"
#include "tools/wrap/signing.h"

namespace pellomar {
namespace {

int keygen(const Command& c, const ParsedOptions& o, const char*) {
  if (!o.has("--private-key") || !o.has("--public-key")) {
    return usageError(c, "keygen needs --private-key FILE and --public-key FILE");
  }
  std::size_t bits = kDefaultKeyBits;
  if (o.has("--bits") && !parseSize(o.value("--bits"), bits)) return usageError(c, "--bits needs a number");
  // Beyond the largest size it is refused like any other size out of range.
  const int keyBits = static_cast<int>(std::min<std::size_t>(bits, kMaxKeyBits + 1));
  const std::string privateKey = o.value("--private-key"), publicKey = o.value("--public-key");
  // The Outcome tests false on failure, and refuse prints its message and gives the exit status;
  // nothing is printed to standard output unless both key files were written.
  if (Outcome made = generateSigningKey(keyBits, privateKey, publicKey); !made) {
    return refuse(made);
  }
  std::printf("pellomar-wrap: wrote the private key %s and the public key %s\n", privateKey.c_str(),
              publicKey.c_str());
  return 0;
}

// Signs one byte range of the input with the private key and writes the raw signature bytes to the
// output file, replacing one that is there.
int sign(const Command& c, const ParsedOptions& o, const char*) {
  if (!o.has("--private-key") || !o.has("--input") || !o.has("--output")) {
    return usageError(c, "sign needs --private-key FILE, --input FILE and -o SIGNATURE");
  }
  const std::string keyPath = o.value("--private-key"), input = o.value("--input"), output = o.value("--output");
  // The signature file must not be the key or the input: checkOutputIsNoInput refuses before
  // either is read, so a mistyped -o cannot destroy them.
  if (Outcome guarded = checkOutputIsNoInput(output, {keyPath, input}); !guarded) {
    return refuse(guarded);
  }
  std::string data;
  if (!readWholeFile(input, data)) return refuse("cannot read " + input);
  // The range defaults to the whole file: offset 0, length the file's size.
  std::size_t offset = 0, length = data.size();
  if (o.has("--offset") && !parseSize(o.value("--offset"), offset)) return usageError(c, "--offset needs a number");
  // An offset equal to the size is allowed and leaves an empty range; checking this first keeps
  // the subtraction below from wrapping.
  if (offset > data.size()) return usageError(c, "--offset lies beyond the end of the input");
  // The default length is the rest of the file after the offset: for a 100-byte input and --offset
  // 40 it is 60, and a --length of 70 is then refused below.
  length = data.size() - offset;
  if (o.has("--length") && !parseSize(o.value("--length"), length)) return usageError(c, "--length needs a number");
  if (length > data.size() - offset) return usageError(c, "--length reaches beyond the end of the input");

  // The key is loaded only after the input and the range are accepted, so a bad range is reported
  // as a usage error whatever the key file holds.
  Result<Rsa_key> key = loadPrivateKey(keyPath);
  if (!key) return refuse(key.status());
  Result<std::vector<std::uint8_t>> signature =
      signBytes(key->get(), reinterpret_cast<const std::uint8_t*>(data.data()) + offset, length);
  if (!signature) return refuse(signature.status());
  const std::string_view bytes(reinterpret_cast<const char*>(signature->data()), signature->size());
  if (!writeOutputFile(output, bytes, kPlainOutputMode, ExistingOutput::kReplace)) {
    return refuse("write error on " + output);
  }
  return 0;
}

}  // namespace

const Command& keygenCommand() {
  static const Command kCommand =
      {"keygen", "--private-key FILE --public-key FILE [--bits N]",
       "Makes an archive signing key pair: the private key (DER, mode 0600, never\n"
       "overwritten; keep it out of every wrapper) and the public key as the hex text\n"
       "a wrapper carries.",
       {{"--private-key", nullptr, "FILE", false, "where the private key goes (required)"},
        {"--public-key", nullptr, "FILE", false, "where the public key goes (required)"},
        {"--bits", nullptr, "N", false, "the key size (default: 3072; at least 1040)"},
        kHelpOption},
       "", 0, false, keygen};
  return kCommand;
}

const Command& signCommand() {
  static const Command kCommand =
      {"sign", "--private-key FILE --input FILE -o SIGNATURE\n"
               "                          [--offset N] [--length N]",
       "Writes the RSASSA-PSS signature (mixed digest, salt 64) of a byte range of a\n"
       "file, the way archives are signed.",
       {{"--private-key", nullptr, "FILE", false, "the signing key from 'keygen' (required)"},
        {"--input", nullptr, "FILE", false, "the file to sign (required)"},
        {"--output", "-o", "SIGNATURE", false, "where the signature goes (required)"},
        {"--offset", nullptr, "N", false, "where the range starts (default: 0)"},
        {"--length", nullptr, "N", false, "how long it is (default: to the end)"},
        kHelpOption},
       "", 0, false, sign};
  return kCommand;
}

}  // namespace pellomar
