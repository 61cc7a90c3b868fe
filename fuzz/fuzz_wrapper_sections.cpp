// A wrapper's own sections as the extractor reads them at start-up: the scan
// for the Params marker and the dynamic parameters after it (with their
// effects: the splash picture's Base64, the JRE name, the splash margin), then
// the scan for the Tail marker, the eleven static fields and the tail's public
// key (hex text, then DER). The input is the whole wrapper file. Both readers
// end the run when their marker is missing; the same scan over the input in
// memory tells beforehand, so only inputs that carry the marker reach them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/wrapper_header.h"
#include "crypto/signature.h"
#include "data/byte_stream.h"
#include "data/markers.h"
#include "fuzz/harness.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

bool hasMarker(const std::vector<std::uint8_t>& bytes, const std::uint8_t* marker, std::size_t length) {
  auto stream = pellomar::ByteStream::fromBytes(bytes);
  return pellomar::scanToMarker(*stream, marker, length, "fuzz") >= 0;
}

// What an imported key is used for next: checking an archive's signature,
// here one of the modulus's length that cannot be valid. Keys far beyond what
// our build tool makes are left out: their cost says nothing about our code.
void checkASignatureWith(rsa_key* key) {
  constexpr int kMaxBits = 4096;
  if (ltc_mp.count_bits(key->N) > kMaxBits || ltc_mp.count_bits(key->e) > kMaxBits) return;
  const int modulusBytes = rsa_get_size(key);
  if (modulusBytes <= 0) return;
  const std::vector<std::uint8_t> signature(static_cast<std::size_t>(modulusBytes), 0x5A);
  const pellomar::MixedDigest digest{};
  check(!pellomar::verifySignature(signature.data(), signature.size(), digest, key));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string wrapper = pellomar::fuzz::scratchPath("wrapper");
  const std::vector<std::uint8_t> bytes(data, data + size);
  std::uint8_t paramsMarker[pellomar::kParamsMarkerLength];
  pellomar::assembleParamsMarker(paramsMarker);
  const std::unique_ptr<std::uint8_t[]> tailMarker = pellomar::allocAndInitMarker();
  const bool hasParams = hasMarker(bytes, paramsMarker, pellomar::kParamsMarkerLength);
  const bool hasTail = hasMarker(bytes, tailMarker.get(), pellomar::kTailMarkerLength);
  if (!hasParams && !hasTail) return 0;
  pellomar::fuzz::writeInput(wrapper, data, size);

  pellomar::RunState state;
  state.executable = wrapper;
  state.userArgs = {"--quiet", "-s", "/S"};
  if (hasParams) {
    pellomar::readParamsSection(state);
    check(state.jreName.size() <= 4999);
    check(state.startupProps.content().find(std::string(2, '\0')) == std::string::npos);
  }
  if (hasTail) {
    pellomar::readTailHeader(state);
    check(state.tail != nullptr);
    // The key bytes are the hex text's decoded prefix.
    check(state.publicKeyBytes.size() <= state.fields.publicKeyHex.size() / 2 + 1);
    check(state.fields.updateUrl.size() < 5000);
    check(state.fields.publicKeyHex.size() < 8192);
    if (state.publicKey) checkASignatureWith(state.publicKey.get());
  }
  return 0;
}
