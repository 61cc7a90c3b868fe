/*
 * Turns a Manifest into the name/value pairs of a version carrier and back, writes it as a signed
 * archive holding that one entry, and reads such a file back under a client policy.
 * manifestCarrier checks each part, flattens the components into pairs in kKinds order and splits
 * the next key into numbered pieces. manifestFromCarrier reverses this: it refuses repeated,
 * unknown or partial pairs and rechecks every component with the same componentFault the writer
 * uses. writeManifestFile builds the carrier before it creates the writer, so an invalid manifest
 * is refused before any file is created. readManifest runs judgeManifest, which checks the file,
 * the signature, the entry count, the expiry and the serial in that order, and then logs one
 * record of the outcome.
 */
#include "data/manifest.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <iterator>
#include <map>
#include <utility>

#include "data/archive_walk.h"
#include "data/archive_writer.h"
#include "data/byte_stream.h"
#include "data/server_files.h"
#include "util/log.h"
#include "util/version_folders.h"

namespace pellomar {
namespace {

constexpr const char* kExpiresName = "expires";
constexpr const char* kPublishedName = "published";
// Pieces of the next key carry this prefix and a number counted from 1.
constexpr const char* kNextKeyPrefix = "next_key.";

// The kinds of component a manifest names, in the order they are written.
struct Kind {
  const char* prefix;  // "app" -> "app.name", ...
  // Pointer to the Manifest member for this kind, so the writer and the reader loop over kKinds
  // with m.*slot instead of naming each member.
  std::optional<ManifestComponent> Manifest::*slot;
  // Only the reader consults this flag; the writer checks m.app on its own.
  bool required;
};
constexpr Kind kKinds[] = {
    {"app", &Manifest::app, true},
    {"gu", &Manifest::gu, false},
    {"jre", &Manifest::jre, false},
};
// Every kind that is present carries all five of these fields; the reader counts them per kind and
// accepts either none or all five.
constexpr const char* kFieldNames[] = {"name", "version", "archive", "size", "sha256"};

Outcome corrupt(std::string detail) { return Outcome(ErrorKind::kCorrupt, std::move(detail)); }

// A value as a record or a detail shows it: at most 80 bytes, control bytes
// as '?'.
std::string shown(const std::string& value) {
  // Example: a 100-byte value keeps its first 80 bytes and gets "..." appended; an 80-byte value
  // comes back unchanged.
  std::string out = value.substr(0, 80);
  for (char& c : out) {
    // The cast keeps bytes of 0x80 and above, which are negative as a signed char, from counting
    // as control bytes, so they pass through as they are.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return value.size() > 80 ? out + "..." : out;
}

// A decimal number in its one spelling (digits, no sign, no leading zero)
// that is at most `max`.
std::optional<std::uint64_t> parseCanonical(const std::string& text, std::uint64_t max) {
  // More than 20 digits never fits in 64 bits, and a leading zero is refused so that "07" and "7"
  // cannot both spell 7; "0" alone is still allowed.
  if (text.empty() || text.size() > 20 || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // value * 10 + digit stays at most max exactly when value <= (max - digit) / 10. With max 2^53
    // (9007199254740992), value 900719925474099 and digit 3 give a bound of 900719925474098, so
    // the value is refused; digit 2 passes and yields max itself.
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// An empty text passes; callers check the length themselves.
bool isLowerHex(const std::string& text) {
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Accepts both letter cases; only the next key is checked this way.
bool isHex(const std::string& text) {
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

// Why `c` cannot stand in a manifest as kind `prefix`, or "".
std::string componentFault(const char* prefix, const ManifestComponent& c) {
  // Checks run in a fixed order and the first fault found is the one returned.
  const std::string kind = std::string(prefix) + ": ";
  if (c.name.empty()) return kind + "an empty component name";
  for (char ch : c.name) {
    // The name becomes part of a version folder's name.
    if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F || ch == '/') {
      return kind + "the component name '" + shown(c.name) + "' holds '/' or a control character";
    }
  }
  if (checkVersionText(c.version) != VersionFault::kNone) {
    return kind + "the version '" + shown(c.version) + "' is not a whole number from 0 to 2147483647";
  }
  // The digest is checked before the archive, so archiveFileNameForDigest only ever derives a name
  // from 64 lower-case hex digits.
  if (c.sha256.size() != 64 || !isLowerHex(c.sha256)) {
    return kind + "the digest '" + shown(c.sha256) + "' is not 64 lower-case hex digits";
  }
  // The archive must be exactly the name derived from the digest, so a name with a folder such as
  // "../" in front, or one for another digest, is refused.
  if (c.archive != archiveFileNameForDigest(c.sha256)) {
    return kind + "the archive '" + shown(c.archive) + "' is not named " + archiveFileNameForDigest(c.sha256);
  }
  if (c.size == 0) return kind + "an archive of 0 bytes";
  return "";
}

std::string nextKeyFault(const std::string& hex) {
  // An empty text passes, since it stands for no next key; an odd length is refused because each
  // byte takes two hex digits.
  if (hex.size() % 2 != 0 || !isHex(hex)) return "the next key is not hex text of whole bytes";
  return "";
}

}  // namespace

// Checks the serial, the times, the app, each present component and the next key in that order,
// then encodes the carrier once to learn whether it fits.
Result<VersionCarrier> manifestCarrier(const Manifest& m) {
  if (m.serial == 0 || m.serial > kMaxManifestSerial) {
    return corrupt("the serial " + std::to_string(m.serial) + " is not from 1 to " +
                   std::to_string(kMaxManifestSerial));
  }
  // A negative number would be written with a '-' that the reader's parseCanonical refuses, so it
  // could not read back.
  if (m.expires < 0 || m.published < 0) return corrupt("a time before 1970");
  if (!m.app) return corrupt("a manifest names the application");
  VersionCarrier carrier;
  carrier.identity = {std::string(kManifestComponent), std::to_string(m.serial)};
  auto& pairs = carrier.extra;
  pairs.emplace_back(kExpiresName, std::to_string(m.expires));
  pairs.emplace_back(kPublishedName, std::to_string(m.published));
  // Absent optional kinds are skipped; each present one adds its five pairs in kFieldNames order
  // after expires and published.
  for (const Kind& kind : kKinds) {
    const std::optional<ManifestComponent>& slot = m.*kind.slot;
    if (!slot) continue;
    if (std::string fault = componentFault(kind.prefix, *slot); !fault.empty()) return corrupt(fault);
    const std::string prefix = std::string(kind.prefix) + ".";
    pairs.emplace_back(prefix + "name", slot->name);
    pairs.emplace_back(prefix + "version", slot->version);
    pairs.emplace_back(prefix + "archive", slot->archive);
    pairs.emplace_back(prefix + "size", std::to_string(slot->size));
    pairs.emplace_back(prefix + "sha256", slot->sha256);
  }
  if (!m.nextKeyHex.empty()) {
    if (std::string fault = nextKeyFault(m.nextKeyHex); !fault.empty()) return corrupt(fault);
    // Example: 2100 hex characters become next_key.1 and next_key.2 of 1000 characters each, and
    // next_key.3 of 100, because substr clips the last piece.
    for (std::size_t at = 0, piece = 1; at < m.nextKeyHex.size(); at += kNextKeyPieceLength, ++piece) {
      pairs.emplace_back(kNextKeyPrefix + std::to_string(piece), m.nextKeyHex.substr(at, kNextKeyPieceLength));
    }
  }
  // What the component entry's writer would refuse (too many pairs, a value
  // beyond its room) is refused here, before anything is written.
  if (Result<std::string> encoded = encodeVersionCarrier(carrier); !encoded) return encoded.status();
  return carrier;
}

Result<Manifest> manifestFromCarrier(const VersionCarrier& c) {
  if (c.identity.name != kManifestComponent) {
    return corrupt("the component entry names '" + shown(c.identity.name) + "', not " +
                   std::string(kManifestComponent));
  }
  Manifest m;
  // The serial has the same single spelling as the writer's std::to_string output; parseCanonical
  // already caps it at kMaxManifestSerial, and 0 is refused separately.
  const std::optional<std::uint64_t> serial = parseCanonical(c.identity.version, kMaxManifestSerial);
  if (!serial || *serial == 0) {
    return corrupt("the serial '" + shown(c.identity.version) + "' is not a number from 1 to " +
                   std::to_string(kMaxManifestSerial));
  }
  m.serial = *serial;

  std::map<std::string, std::string> values;
  std::map<std::uint64_t, std::string> keyPieces;
  for (const auto& [name, value] : c.extra) {
    // Every pair goes into values first, key pieces included, so a repeated name is refused
    // whatever its kind.
    if (!values.emplace(name, value).second) return corrupt("the pair '" + shown(name) + "' is repeated");
    if (name.compare(0, std::strlen(kNextKeyPrefix), kNextKeyPrefix) == 0) {
      // The number after the prefix follows the same single-spelling rule, so "next_key.01" and
      // "next_key." are both refused.
      const std::optional<std::uint64_t> piece =
          parseCanonical(name.substr(std::strlen(kNextKeyPrefix)), kMaxCarrierValues);
      if (!piece || *piece == 0) return corrupt("the pair '" + shown(name) + "' is not next_key.1, next_key.2, ...");
      // Each piece must hold 1 to kNextKeyPieceLength characters, the range the writer produces.
      if (value.empty() || value.size() > kNextKeyPieceLength) {
        return corrupt("the pair '" + name + "' holds " + std::to_string(value.size()) + " characters, not 1 to " +
                       std::to_string(kNextKeyPieceLength));
      }
      keyPieces.emplace(*piece, value);
      continue;
    }
    // Any other name must be expires, published or one of the fifteen kind.field names;
    // "app.colour" and "docs.name" are both unknown.
    bool known = name == kExpiresName || name == kPublishedName;
    for (const Kind& kind : kKinds) {
      for (const char* field : kFieldNames) known = known || name == std::string(kind.prefix) + "." + field;
    }
    if (!known) return corrupt("unknown pair '" + shown(name) + "'");
  }

  const std::pair<const char*, std::int64_t*> times[] = {{kExpiresName, &m.expires}, {kPublishedName, &m.published}};
  for (const auto& [name, target] : times) {
    const auto found = values.find(name);
    if (found == values.end()) return corrupt(std::string("no '") + name + "' pair");
    // A sign, an exponent, a blank or a value beyond INT64_MAX is refused, so the cast below never
    // yields a negative time.
    const std::optional<std::uint64_t> seconds = parseCanonical(found->second, INT64_MAX);
    if (!seconds) return corrupt(std::string("'") + name + "' is '" + shown(found->second) + "', not unix seconds");
    *target = static_cast<std::int64_t>(*seconds);
  }

  for (const Kind& kind : kKinds) {
    const std::string prefix = std::string(kind.prefix) + ".";
    std::size_t present = 0;
    // values.count is 0 or 1 per field because repeated names were refused above.
    for (const char* field : kFieldNames) present += values.count(prefix + field);
    if (present == 0) {
      if (kind.required) return corrupt(std::string("no '") + kind.prefix + "' component");
      continue;
    }
    // A kind with only some of its fields, such as gu.name alone, is refused rather than skipped.
    if (present != std::size(kFieldNames)) {
      return corrupt(std::string("the '") + kind.prefix + "' component needs " + prefix + "name, " + prefix +
                     "version, " + prefix + "archive, " + prefix + "size and " + prefix + "sha256");
    }
    ManifestComponent component;
    // operator[] only finds existing entries here, since all five fields were counted as present.
    component.name = values[prefix + "name"];
    component.version = values[prefix + "version"];
    component.archive = values[prefix + "archive"];
    component.sha256 = values[prefix + "sha256"];
    const std::string& size = values[prefix + "size"];
    const std::optional<std::uint64_t> bytes = parseCanonical(size, UINT64_MAX);
    if (!bytes) return corrupt(prefix + "size '" + shown(size) + "' is not a number of bytes");
    component.size = *bytes;
    // The writer's own checks run on what was read, so whatever manifestCarrier refuses is also
    // refused here.
    if (std::string fault = componentFault(kind.prefix, component); !fault.empty()) return corrupt(fault);
    m.*kind.slot = std::move(component);
  }

  // The pieces are numbered 1..n without a gap: a key is never joined
  // from part of its pieces.
  std::uint64_t expected = 1;
  // std::map yields the pieces in numeric order, whatever order the pairs came in. With pieces 1
  // and 3, the second pass expects 2, finds 3 and reports next_key.2 as missing.
  for (const auto& [piece, text] : keyPieces) {
    if (piece != expected) return corrupt("next_key." + std::to_string(expected) + " is missing");
    m.nextKeyHex += text;
    ++expected;
  }
  // The joined text must be whole hex bytes; an empty join means no next key and passes.
  if (std::string fault = nextKeyFault(m.nextKeyHex); !fault.empty()) return corrupt(fault);
  return m;
}

Outcome writeManifestFile(const std::string& path, const Manifest& m, const rsa_key* privateKey) {
  // An unsigned manifest is refused before any file is created.
  if (privateKey == nullptr) return Outcome(ErrorKind::kUnsupported, "a manifest is always signed");
  Result<VersionCarrier> carrier = manifestCarrier(m);
  if (!carrier) return carrier.status();
  Result<std::unique_ptr<ArchiveWriter>> writer = ArchiveWriter::create(path);
  if (!writer) return writer.status();
  Outcome written = (*writer)->addVersionCarrier(*carrier);
  // Signing only follows a successful add.
  if (written) written = (*writer)->sign(privateKey);
  // finish runs even after a failed add or sign; the first failure is the one returned, and
  // otherwise the result of finish.
  const Outcome finished = (*writer)->finish();
  return written ? finished : written;
}

namespace {

// Everything of readManifest but its record of a refusal.
Result<CheckedManifest> judgeManifest(const std::string& path, const ManifestPolicy& policy) {
  std::unique_ptr<ByteStream> stream = ByteStream::open(path);
  if (!stream) {
    // errno is saved at once, before any other call can change it; ENOENT is reported as kNotFound
    // and anything else as kIo.
    const int error = errno;
    return Outcome(error == ENOENT ? ErrorKind::kNotFound : ErrorKind::kIo,
                   "cannot open it: " + std::string(std::strerror(error)));
  }
  struct stat st {};
  // fstat works on the descriptor already open, so the type and size checks apply to the very file
  // that is parsed.
  if (::fstat(stream->fd(), &st) != 0) return Outcome(ErrorKind::kIo, std::string("fstat: ") + std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return corrupt("it is not a plain file");
  // The size is checked before any parsing, so an oversized file is never walked.
  if (static_cast<std::uint64_t>(st.st_size) > kMaxManifestBytes) {
    return Outcome(ErrorKind::kTooLarge, "it holds " + std::to_string(st.st_size) + " bytes, more than " +
                                             std::to_string(kMaxManifestBytes));
  }
  // An empty key list refuses every file before it is parsed.
  if (policy.keys.empty()) {
    return Outcome(ErrorKind::kSignatureRefused, "there is no key to check its signature against");
  }

  Result<ArchiveWalk> walk = walkArchive(*stream, path);
  if (!walk) return walk.status();
  if (!walk->signature) return Outcome(ErrorKind::kSignatureRefused, "it carries no signature");
  std::optional<std::size_t> verifiedBy;
  // Keys are tried in order and the loop stops at the first that verifies; that key's index is
  // reported back to the caller.
  for (std::size_t i = 0; i < policy.keys.size() && !verifiedBy; ++i) {
    // A null key stands for no key: it never lets an unsigned manifest through.
    if (policy.keys[i] == nullptr) continue;
    if (checkArchiveSignature(*stream, *walk, path, policy.keys[i])) verifiedBy = i;
  }
  if (!verifiedBy) {
    return Outcome(ErrorKind::kSignatureRefused, "its signature verifies against none of the " +
                                                     std::to_string(policy.keys.size()) + " keys accepted");
  }
  // The check leaves the stream after the block, whose last field ends in
  // its terminator: nothing may follow, and nothing of it may be missing (the
  // field reader would take the end of the file for the terminator).
  char last = 0;
  // pread reads the final byte at its offset without moving the stream, so this check does not
  // depend on where the walk left the stream.
  if (!stream->atEnd() || ::pread(stream->fd(), &last, 1, st.st_size - 1) != 1 || last != '\0') {
    return corrupt("its signature block does not end the file as written");
  }
  // Both counts must be exactly 1, so a file carrying a data entry next to the component entry is
  // refused.
  if (walk->entries != 1 || walk->carrierEntries != 1) {
    return corrupt("it holds " + std::to_string(walk->entries) + " entries (" + std::to_string(walk->carrierEntries) +
                   " component entries); a manifest holds its component entry alone");
  }
  const Result<VersionCarrier>& carrier = *walk->carrier;
  // The kind of the carrier's own failure is kept; only its detail gets a prefix.
  if (!carrier) return Outcome(carrier.status().kind(), "its component entry: " + carrier.status().detail());
  Result<Manifest> manifest = manifestFromCarrier(*carrier);
  if (!manifest) return manifest.status();
  // A time equal to expires still passes; one second later is refused.
  if (policy.now > manifest->expires) {
    return Outcome(ErrorKind::kSignatureRefused, "expired at " + std::to_string(manifest->expires) +
                                                     " (unix seconds; now " + std::to_string(policy.now) +
                                                     "): the server may be frozen");
  }
  // An equal serial passes, since it is the same manifest read again.
  if (manifest->serial < policy.highestSerial) {
    return Outcome(ErrorKind::kSignatureRefused, "replayed: its serial " + std::to_string(manifest->serial) +
                                                     " is lower than " + std::to_string(policy.highestSerial) +
                                                     ", already seen");
  }
  return CheckedManifest{std::move(manifest).value(), *verifiedBy};
}

}  // namespace

Result<CheckedManifest> readManifest(const std::string& path, const ManifestPolicy& policy) {
  Result<CheckedManifest> checked = judgeManifest(path, policy);
  if (!checked) {
    logMessage("[Manifest] Refused the manifest %s (%s): %s\n", path.c_str(),
               errorKindName(checked.status().kind()), checked.status().detail().c_str());
    return checked;
  }
  const Manifest& m = checked->manifest;
  logMessage("[Manifest] Accepted the manifest %s: serial %" PRIu64 ", expires at %" PRId64
             ", signed with key %zu of %zu\n",
             path.c_str(), m.serial, m.expires, checked->keyIndex + 1, policy.keys.size());
  return checked;
}

}  // namespace pellomar
