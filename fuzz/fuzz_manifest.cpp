// The signed manifest of an update server, as a client reads it: the walk,
// the signature check with the test key, the component entry and its pairs,
// the expiry and the serial; and the pairs alone, decoded from the input as
// a component entry's data. The seeds are manifests signed with the test key,
// so the fuzzer starts beyond the signature. A manifest that is accepted
// writes back as the same manifest.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "data/manifest.h"
#include "data/version_carrier.h"
#include "fuzz/harness.h"
#include "util/log.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

// The time and the highest serial the target judges by; the seeds expire on
// both sides of it and carry serials on both sides of it.
constexpr std::int64_t kNow = 1800000000;
constexpr std::uint64_t kHighestSerial = 5;

// What a decoded manifest must keep: it encodes again, to the same pairs.
void checkRoundTrip(const pellomar::Manifest& m) {
  check(m.app.has_value());
  check(m.serial >= 1 && m.serial <= pellomar::kMaxManifestSerial);
  const pellomar::Result<pellomar::VersionCarrier> carrier = pellomar::manifestCarrier(m);
  check(carrier.ok());
  const pellomar::Result<pellomar::Manifest> back = pellomar::manifestFromCarrier(*carrier);
  check(back.ok());
  check(back->serial == m.serial && back->expires == m.expires && back->published == m.published);
  check(back->nextKeyHex == m.nextKeyHex);
  check(back->app->sha256 == m.app->sha256 && back->app->size == m.app->size);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  (void)pellomar::fuzz::testPublicKey();
  pellomar::setLogToStandardOutput(false);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = pellomar::fuzz::scratchPath("PellomarManifest");
  pellomar::fuzz::writeInput(path, data, size);
  const pellomar::ManifestPolicy policy{{pellomar::fuzz::testPublicKey()}, kNow, kHighestSerial};
  const pellomar::Result<pellomar::CheckedManifest> read = pellomar::readManifest(path, policy);
  if (read) {
    check(size <= pellomar::kMaxManifestBytes);
    check(read->keyIndex == 0);
    check(read->manifest.expires >= kNow && read->manifest.serial >= kHighestSerial);
    checkRoundTrip(read->manifest);
  } else {
    check(!read.status().detail().empty());
    switch (read.status().kind()) {
      case pellomar::ErrorKind::kTruncated:
      case pellomar::ErrorKind::kCorrupt:
      case pellomar::ErrorKind::kSignatureRefused:
      case pellomar::ErrorKind::kUnsupported:  // a component entry of another layout
        break;
      case pellomar::ErrorKind::kTooLarge:
        break;
      default:
        std::abort();
    }
  }

  // The pairs alone, as the data of a component entry.
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const pellomar::Result<pellomar::VersionCarrier> carrier = pellomar::decodeVersionCarrier(bytes);
  if (carrier) {
    const pellomar::Result<pellomar::Manifest> m = pellomar::manifestFromCarrier(*carrier);
    if (m) {
      checkRoundTrip(*m);
    } else {
      check(m.status().kind() == pellomar::ErrorKind::kCorrupt && !m.status().detail().empty());
    }
  }
  return 0;
}
