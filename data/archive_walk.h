// Looking at an archive file before anything of it is written: the walk over
// its entry headers, and the checks of its signature and of the component and
// version its signed bytes name. extractArchive is this
// walk, this check, then the extraction; the build tool's inspect command
// lists archives with the same walk and judges them with the same check, so
// that it can never call an archive good that the extractor refuses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "crypto/signature.h"
#include "data/archive_entry.h"
#include "data/byte_stream.h"
#include "data/version_carrier.h"
#include "util/status.h"

namespace pellomar {

// One entry met by the walk.
struct ArchiveEntry {
  std::uint64_t offset = 0;  // where its header begins
  long type = 0;
  std::string path;
  std::int64_t length = 0;  // 0 for a folder and for an empty file (not extracted)
};

struct ArchiveWalk {
  std::size_t entries = 0;                  // entries before the end or the signature block
  std::optional<SignatureBlock> signature;  // the first signature block, where the walk stopped
  std::uint64_t end = 0;                    // the offset where the walk stopped
  // The data the entries hold together (what extracting them writes, before
  // any helper program), at most UINT64_MAX.
  std::uint64_t dataBytes = 0;
  // Entries at the component entry's path (version_carrier.h), folders
  // included, and what the first of them holds: its decoded data, or why it
  // cannot be read (a folder, a pack200 entry, data beyond kMaxCarrierLength,
  // a malformed list). Only an archive checked with a key must have one.
  std::size_t carrierEntries = 0;
  std::optional<Result<VersionCarrier>> carrier;
};

// What an archive must prove before anything of it is written.
struct ArchiveTrust {
  // The key its signature must verify against; null for a wrapper without a
  // key field (an unsigned archive is then accepted with a warning).
  const rsa_key* key = nullptr;
  // What it is installed as: with a key, its signed component entry must
  // name exactly this component and version.
  ComponentIdentity expected;
};

// Called for each entry in file order (not for the signature block). The
// walk keeps no list of its own: an archive may hold any number of entries.
using ArchiveEntryVisitor = std::function<void(const ArchiveEntry&)>;

// Walks the archive's entries from the stream's position without writing
// anything: every header is checked as extraction checks it (readEntryHeader)
// and every entry's data must be there. Stops at an empty type field (the end)
// or at the first signature block, whose fields it reads. A refusal is logged
// with "[ExtractArchive]" records naming `archivePath` and returned: kTruncated
// (cut short), kCorrupt (a malformed header, an unsafe path, a negative
// length), kIo.
Result<ArchiveWalk> walkArchive(ByteStream& stream, const std::string& archivePath,
                                const ArchiveEntryVisitor& visit = {});

// The check of a signature block found by the walk, in the stream of the same
// archive file: the block must stand exactly where its covered length says
// (the signature covers every byte before its own block and nothing else), read
// back the same there, and its signature must verify RSASSA-PSS over the mixed
// digest of those bytes against `key`. Logs the "[ExtractArchive]" records of
// the check. kSignatureRefused on every mismatch; the detail says which.
Outcome verifyArchiveSignature(ByteStream& stream, const SignatureBlock& block, const rsa_key* key);

// The extractor's rule for a walked archive: with a public key every archive
// must carry a signature block that verifies; without one a signed archive is
// refused and an unsigned one accepted with a warning. Logs the records of
// each outcome; kSignatureRefused when the archive is refused.
Outcome checkArchiveSignature(ByteStream& stream, const ArchiveWalk& walk, const std::string& archivePath,
                             const rsa_key* key);

// The check of the component entry of an archive whose signature verified:
// exactly one entry, well formed, naming exactly `expected`. Logs an
// "[ExtractArchive]" record naming what is expected and what was found, and
// returns kSignatureRefused (the signature does not cover that component and
// version) or the entry's own fault (kCorrupt, kTruncated, kUnsupported,
// kTooLarge).
Outcome checkArchiveCarrier(const ArchiveWalk& walk, const std::string& archivePath,
                           const ComponentIdentity& expected);

// The extractor's whole rule for a walked archive: checkArchiveSignature with
// trust.key, then, with a key, checkArchiveCarrier. Without a key nothing is
// verified and the component entry is not required.
Outcome checkArchive(ByteStream& stream, const ArchiveWalk& walk, const std::string& archivePath,
                    const ArchiveTrust& trust);

}  // namespace pellomar
