// A wrapper's own sections as every reader of them reads them (the extractor
// at start-up, the build tool's inspect command): the scan for the Params
// marker and the dynamic parameters after it, the scan for the Tail marker
// resumed from the Params scan, the eleven static fields and the tail's public
// key (hex text, then DER, then a signature check with it). The input is the
// whole wrapper file. A missing marker is a returned status like any other
// outcome.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "crypto/signature.h"
#include "data/byte_stream.h"
#include "data/codecs.h"
#include "data/markers.h"
#include "data/wrapper_layout.h"
#include "data/wrapper_sections.h"
#include "fuzz/harness.h"
#include "util/log.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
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
  check(!pellomar::verifySignature(signature.data(), signature.size(), digest, key).ok());
}

// A section's check is consistent with what was read: the whole fields come
// first, and a section without a fault is whole.
void checkSection(const pellomar::SectionCheck& sectionCheck, std::size_t fields) {
  if (sectionCheck.firstFault.ok()) {
    check(sectionCheck.wholeFields == fields);
  } else {
    check(sectionCheck.wholeFields <= fields);
    check(!sectionCheck.firstFault.detail().empty());
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  // The scans log a record when a marker is missing; nobody reads it here.
  pellomar::setLogToStandardOutput(false);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> bytes(data, data + size);
  auto streamOf = [&bytes] { return pellomar::ByteStream::fromBytes(bytes); };

  // The Params section, with the Tail marker watched during its scan.
  pellomar::MarkerWatch watch(pellomar::allocAndInitMarker(), pellomar::kTailMarkerLength);
  auto paramsStream = streamOf();
  pellomar::SectionCheck paramsCheck;
  pellomar::Result<pellomar::ParamsSection> params =
      pellomar::readParamsSection(*paramsStream, &watch, &paramsCheck);
  if (params) {
    check(params->markerOffset + pellomar::kParamsMarkerLength <= size);
    check(params->count > 0 || params->params.empty());
    check(params->params.size() <= static_cast<std::size_t>(params->count > 0 ? params->count : 0));
    check(!params->endedEarly || params->params.size() < static_cast<std::size_t>(params->count));
    for (const auto& [name, value] : params->params) {
      check(name.size() < pellomar::kParamNameCapacity);
      check(value.size() < pellomar::kParamValueCapacity);
      // What the extractor makes of a splash picture parameter.
      if (name == "splash_image") static_cast<void>(pellomar::base64_decode(value));
    }
    checkSection(paramsCheck, 1 + 2 * params->params.size());
  } else {
    check(params.status().kind() == pellomar::ErrorKind::kNotFound);
  }

  // The Tail marker: resumed from the watch, it is where a scan from byte 0
  // finds it (the watch saw all of the input only when the Params scan did).
  auto resumed = streamOf();
  auto plain = streamOf();
  pellomar::Result<std::uint64_t> resumedAt = pellomar::findTailSection(*resumed, &watch);
  pellomar::Result<std::uint64_t> plainAt = pellomar::findTailSection(*plain, nullptr);
  check(resumedAt.ok() == plainAt.ok());
  if (!plainAt) return 0;
  check(*resumedAt == *plainAt && resumed->tell() == plain->tell());

  pellomar::SectionCheck fieldsCheck;
  pellomar::Result<pellomar::StaticFields> fields = pellomar::readStaticFields(*plain, &fieldsCheck);
  check(fields.ok());
  for (std::size_t i = 0; i < pellomar::kTailFieldCount; ++i) {
    check(pellomar::staticField(*fields, static_cast<pellomar::TailField>(i)).size() <
          pellomar::kTailFields[i].capacity);
  }
  checkSection(fieldsCheck, pellomar::kTailFieldCount);

  pellomar::TailKey key = pellomar::importTailKey(fields->publicKeyHex);
  // The key bytes are the hex text's decoded prefix.
  check(key.der.size() <= fields->publicKeyHex.size() / 2 + 1);
  if (key.key) checkASignatureWith(key.key.get());
  return 0;
}
