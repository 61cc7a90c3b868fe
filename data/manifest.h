// The signed manifest of an update server: what the vendor publishes now (the
// application, and optionally the updater and the JRE: each a component name,
// a version, and the archive file with its size and digest), a serial that
// only grows and an expiry time. A client fetches it first and downloads only
// what it names, never more bytes than its size, checked against its digest.
//
// The manifest file is an archive of the existing format (uncompressed)
// holding exactly one entry, the component entry (version_carrier.h), closed
// by a signature block: the same parser and the same signature check as every
// archive. The component entry names the component kManifestComponent with
// the serial as its version (decimal, 1 to 2^53), and carries these pairs:
//
//   expires      unix seconds after which a client refuses the manifest
//   published    unix seconds when it was written (informational)
//   K.name, K.version, K.archive, K.size, K.sha256
//                for each published kind K of "app" (required), "gu", "jre":
//                the component name, its version (checkVersionText rules), the
//                archive's file name relative to the update URL
//                (archiveFileNameForDigest of its digest), its size in bytes
//                and its SHA-256 (64 lower-case hex digits)
//   next_key.1, next_key.2, ...
//                optional: the vendor's next public key, hex DER, in pieces of
//                at most kNextKeyPieceLength characters joined in order
//
// A signed manifest naming a next key is how a vendor rotates keys: a client
// that trusts the current key learns the next one from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/signature.h"
#include "data/version_carrier.h"
#include "util/status.h"

namespace pellomar {

inline constexpr std::string_view kManifestComponent = "PellomarManifest";
// The largest manifest file a reader opens: a full one is a few kilobytes.
inline constexpr std::uint64_t kMaxManifestBytes = 64 * 1024;
// The largest serial: every serial is exactly a double, for any client.
inline constexpr std::uint64_t kMaxManifestSerial = std::uint64_t{1} << 53;
// The hex characters of the next key in one pair.
inline constexpr std::size_t kNextKeyPieceLength = 1000;

struct ManifestComponent {
  std::string name, version, archive, sha256;
  std::uint64_t size = 0;
};

struct Manifest {
  std::uint64_t serial = 0;
  std::int64_t expires = 0, published = 0;
  std::optional<ManifestComponent> app, gu, jre;
  std::string nextKeyHex;  // empty: none
};

// The pairs of the component entry for `m` (pure). kCorrupt with a detail for
// anything that would not read back as `m`: a serial of 0 or beyond
// kMaxManifestSerial, a negative time, no app, a component with an empty
// name, a version that checkVersionText refuses, a digest that is not 64
// lower-case hex, an archive that is not archiveFileNameForDigest(sha256), a
// next key that is not hex; kTooLarge when the pairs exceed the entry's room.
Result<VersionCarrier> manifestCarrier(const Manifest& m);

// The manifest a component entry describes (pure). kCorrupt with a detail for
// anything malformed: another component than kManifestComponent, a serial
// that is not a decimal number within 1..kMaxManifestSerial, missing or
// unknown pairs, bad numbers, a component without all five of its pairs or
// with one that is wrong (see manifestCarrier), next_key pieces that are not
// numbered 1..n or not hex, a missing app.
Result<Manifest> manifestFromCarrier(const VersionCarrier& c);

// Writes the signed manifest file at `path` (created or truncated; the caller
// renames it into place): an archive holding only the component entry of
// manifestCarrier(m), signed with `privateKey`. The failure of the carrier or
// of the writer.
Outcome writeManifestFile(const std::string& path, const Manifest& m, const rsa_key* privateKey);

// What a client accepts.
struct ManifestPolicy {
  std::vector<const rsa_key*> keys;  // any one of them must verify the signature
  std::int64_t now = 0;              // unix seconds
  std::uint64_t highestSerial = 0;   // the highest serial seen before; a lower one is a replay
};

struct CheckedManifest {
  Manifest manifest;
  std::size_t keyIndex = 0;  // the key in policy.keys that verified
};

// Reads and judges the manifest file at `path` (a regular file of at most
// kMaxManifestBytes: kTooLarge beyond). It must hold exactly one entry, the
// component entry naming kManifestComponent, and a signature block that
// verifies against one of policy.keys (tried in order; no key at all refuses
// everything); it must not be expired (expires < now) and its serial must be
// at least policy.highestSerial (an equal one is the same manifest again).
// kSignatureRefused for a missing or bad signature, another key, an expired
// manifest (detail "expired ...") or a lower serial (detail "replayed ...");
// kCorrupt, kTruncated, kUnsupported, kTooLarge for a malformed file; kIo or
// kNotFound when it cannot be read. Logs a "[Manifest] " record of each
// refusal (the archive check adds its "[ExtractArchive] " records).
Result<CheckedManifest> readManifest(const std::string& path, const ManifestPolicy& policy);

}  // namespace pellomar
