/*
 * Reads an archive's entry headers front to back without writing anything, then judges what was
 * found. walkArchive gathers an ArchiveWalk: the entry count, the summed data size, the first
 * signature block and the decoded first component entry. checkArchive then runs
 * checkArchiveSignature, which passes a found block to verifyArchiveSignature, and, with a key,
 * checkArchiveCarrier, which compares the carrier with the expected identity. Verification seeks
 * in the same stream, so it must come after the walk that read the block's fields.
 */
#include "data/archive_walk.h"

#include <vector>

#include "crypto/file_digest.h"
#include "data/archive_format.h"
#include "data/codecs.h"
#include "data/field_reader.h"
#include "data/version_carrier.h"
#include "util/log.h"

namespace pellomar {
namespace {

constexpr const char* kAsteriskLine =
    "***********************************************************************\n";
constexpr const char* kPlaceMismatch =
    "[ExtractArchive] Archive INVALID.  Archive signature did not match place in file (len mismatch)\n";

// Every refusal that blames the signature or what it covers goes through here, so all of them
// carry kSignatureRefused.
Outcome refused(std::string detail) { return Outcome(ErrorKind::kSignatureRefused, std::move(detail)); }

// The data of a component entry whose header was just read, when it is a
// plain file entry small enough to look at: the stream then stands after it.
// Otherwise the reason it cannot be one, and the stream is left at its data.
Result<std::string> readCarrierData(ByteStream& stream, const EntryHeader& header) {
  if (header.type == kEntryFolder) return Outcome(ErrorKind::kCorrupt, "the component entry is a folder");
  if (header.type != kEntryFile) {
    return Outcome(ErrorKind::kCorrupt, "the component entry has type " + std::to_string(header.type) +
                                           ", not a plain file (0)");
  }
  // The length test comes before the allocation, so a large length field never allocates a large
  // buffer.
  if (header.length > static_cast<std::int64_t>(kMaxCarrierLength)) {
    return Outcome(ErrorKind::kTooLarge, "the component entry holds " + std::to_string(header.length) +
                                            " bytes, more than " + std::to_string(kMaxCarrierLength));
  }
  std::string data(static_cast<std::size_t>(header.length), '\0');
  if (stream.read(data.data(), data.size()) != data.size()) {
    if (stream.failed()) return Outcome(ErrorKind::kIo, "reading the entry's data failed");
    return Outcome(ErrorKind::kTruncated, "the input ends inside " + std::to_string(data.size()) + " bytes of data");
  }
  return data;
}

// A value from a component entry or a caller, as a record shows it: at most
// 200 bytes, control bytes as '?'.
std::string shownValue(const std::string& value) {
  // substr copes with shorter values: a 5-byte value stays 5 bytes and a 300-byte one is cut to
  // 200. Bytes below 0x20 and DEL become '?' so a record stays on one line.
  std::string out = value.substr(0, 200);
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return out;
}

}  // namespace

Result<ArchiveWalk> walkArchive(ByteStream& stream, const std::string& archivePath, const ArchiveEntryVisitor& visit) {
  ArchiveWalk walk;
  for (;;) {
    EntryHeader header;
    const Outcome read = readEntryHeader(stream, header);
    if (!read) {
      logHeaderFault("[ExtractArchive] ", header, " in " + archivePath, false);
      return read;
    }
    if (header.end) break;
    // The walk stops at the first signature block, so anything placed after the block is never
    // read, counted or visited.
    if (isSignatureBlock(header)) {
      walk.signature = readSignatureFields(stream, header);
      break;
    }
    bool dataRead = false;
    // The increment counts every entry at the carrier path, folders included, but only the first
    // (count becomes 1) has its data read; a later one is only counted, its data skipped below,
    // and checkArchiveCarrier refuses the archive for it.
    if (header.path == kVersionCarrierPath && ++walk.carrierEntries == 1) {
      Result<std::string> data = readCarrierData(stream, header);
      // dataRead mirrors readCarrierData's own tests: it is true exactly when the type and length
      // checks passed and reading began, so the stream has moved into the data and must not be
      // skipped again.
      dataRead = header.type == kEntryFile && header.length <= static_cast<std::int64_t>(kMaxCarrierLength);
      // A read that began but failed mid-data ends the walk, because the stream no longer stands
      // at a header; a refusal for type or size is instead kept in walk.carrier for
      // checkArchiveCarrier.
      if (dataRead && !data && (data.status().kind() == ErrorKind::kTruncated || stream.failed())) {
        logMessage("[ExtractArchive] Archive INVALID.  Entry %s in %s is cut short\n", header.path.c_str(),
                   archivePath.c_str());
        return Outcome(data.status().kind(), "entry " + header.path + ": " + data.status().detail());
      }
      // A decode failure is stored, not returned, so an archive with a malformed carrier still
      // walks; only a check with a key looks at it.
      walk.carrier = data ? decodeVersionCarrier(*data) : Result<VersionCarrier>(data.status());
    }
    if (!dataRead && header.type != kEntryFolder && header.length > 0) {
      const Outcome skipped = skipEntryData(stream, static_cast<std::uint64_t>(header.length));
      if (!skipped) {
        logMessage("[ExtractArchive] Archive INVALID.  Entry %s in %s is cut short\n", header.path.c_str(),
                   archivePath.c_str());
        return Outcome(skipped.kind(), "entry " + header.path + ": " + skipped.detail());
      }
    }
    if (header.type != kEntryFolder && header.length > 0) {
      const auto length = static_cast<std::uint64_t>(header.length);
      // Saturating sum: when adding length would pass UINT64_MAX the total stays at UINT64_MAX,
      // e.g. dataBytes of UINT64_MAX - 10 plus 20 gives UINT64_MAX.
      walk.dataBytes = length > UINT64_MAX - walk.dataBytes ? UINT64_MAX : walk.dataBytes + length;
    }
    ++walk.entries;
    if (visit) visit(ArchiveEntry{header.offset, header.type, header.path, header.length});
  }
  walk.end = stream.tell();
  return walk;
}

Outcome verifyArchiveSignature(ByteStream& stream, const SignatureBlock& block, const rsa_key* key) {
  // s is the number of signed bytes the block claims; it must equal the block's own offset.
  const std::int64_t s = block.signatureLength;
  logMessage("[ExtractArchive] Pre-Alloc\n");
  logMessage("[ExtractArchive] Post-Alloc\n");

  // The signature covers exactly the bytes before its own block: anything
  // else would leave extracted entries outside what was signed.
  if (s != block.blockOffset || !stream.seek(static_cast<std::uint64_t>(s))) {
    logMessage("%s", kPlaceMismatch);
    return refused("the block claims to cover " + std::to_string(s) + " bytes but starts at offset " +
                   std::to_string(block.blockOffset));
  }
  // The block's fields are read again at offset s, and the name, covered length and signature text
  // are compared with what the walk read; the type and ASB length values are read and not
  // compared.
  readInt(stream, "Signature Check File Type");
  const std::string name = readString(stream, "Signature Check ASB name");
  std::string mismatch;
  if (name != kSignatureBlockPath) {
    logMessage("[ExtractArchive] Archive INVALID.  Archive signature did not match place in file (asb name "
               "mismatch)\n");
    mismatch = "its name";
  }
  readInt(stream, "ASB Length");
  if (readInt(stream, "Signature Length") != s) {
    logMessage("%s", kPlaceMismatch);
    if (mismatch.empty()) mismatch = "its covered length";
  }
  const std::string hex = readString(stream, "Signature Hex", kCheckSignatureHexCapacity);
  if (hex != block.hex) {
    logMessage("[ExtractArchive] Archive INVALID.  Archive signature did not match place in file (sig "
               "mismatch)\n");
    if (mismatch.empty()) mismatch = "its signature text";
  }
  if (!mismatch.empty()) {
    return refused("the block does not read back the same at offset " + std::to_string(s) + " (" + mismatch + ")");
  }

  // Room for one byte per hex pair plus 2; resize then trims to the count hexToBytes returns, e.g.
  // 512 hex characters give a 258-byte buffer trimmed to 256.
  std::vector<std::uint8_t> signature(hex.size() / 2 + 2);
  signature.resize(hexToBytes(signature.data(), signature.size(), hex));
  logMessage("[ExtractArchive] Produced a signature of length %zu\n", signature.size());

  logMessage("[ExtractArchive] Starting hash...\n");
  logMessage("[ExtractArchive] Seeking to start of data...\n");
  logMessage("[ExtractArhive] At start of file.\n");
  // Both halves of the digest are computed side by side, each reading the
  // signed bytes through its own buffer.
  const Result<MixedDigest> digest = mixedDigestOfFile(stream.fd(), static_cast<std::uint64_t>(s), kDigestReadSize);
  logMessage("[ExtractArchive] Completed hash\n");
  if (digest) {
    logMessage("[ExtractArchive] Produced hash: %s\n", bytesToHex(digest->data(), 32).c_str());
  }
  if (digest && verifySignature(signature.data(), signature.size(), *digest, key).ok()) {
    logMessage("[ExtractArchive] Archive signature verified.\n");
    return Outcome();
  }
  logMessage("%s", kAsteriskLine);
  logMessage("[ExtractArchive] ERROR - unable to verify signature of hash of archive.\n");
  logMessage("[ExtractArchive] Pellomar will disregard this update.\n");
  logMessage("%s", kAsteriskLine);
  // range names the last covered byte: s = 1000 gives "bytes 0 to 999", and s = 0 gives "bytes 0
  // to 0".
  const std::string range = "bytes 0 to " + std::to_string(s > 0 ? s - 1 : 0);
  if (!digest) return refused("the signed " + range + " cannot be hashed");
  return refused("RSASSA-PSS over the mixed digest of " + range + " does not verify against the key");
}

Outcome checkArchiveSignature(ByteStream& stream, const ArchiveWalk& walk, const std::string& archivePath,
                             const rsa_key* key) {
  if (walk.signature) {
    if (key == nullptr) {
      logMessage("[ExtractArchive] ERROR - archive %s is signed but the wrapper carries no usable public key\n",
                 archivePath.c_str());
      return refused("the archive is signed but the wrapper carries no usable public key");
    }
    return verifyArchiveSignature(stream, *walk.signature, key);
  }
  if (key != nullptr) {
    logMessage("[ExtractArchive] Archive INVALID.  Archive %s carries no signature but the wrapper has a public "
               "key\n",
               archivePath.c_str());
    return refused("the archive carries no signature but the wrapper has a public key");
  }
  logMessage("[ExtractArchive] WARNING - archive %s carries no signature and the wrapper has no public key: "
             "extracting it unchecked\n",
             archivePath.c_str());
  return Outcome();
}

Outcome checkArchiveCarrier(const ArchiveWalk& walk, const std::string& archivePath,
                           const ComponentIdentity& expected) {
  // Both the expected and the found values pass through shownValue, so neither can put control
  // bytes or over-long text into a record.
  const std::string wanted = "component '" + shownValue(expected.name) + "' version '" + shownValue(expected.version) + "'";
  if (!walk.carrier) {
    logMessage("[ExtractArchive] Archive INVALID.  Archive %s carries no component entry (%s) in its signed bytes: "
               "nothing says it is %s\n",
               archivePath.c_str(), std::string(kVersionCarrierPath).c_str(), wanted.c_str());
    return refused("the signed bytes name no component and version; expected " + wanted);
  }
  // The count test follows the presence test but precedes the content test, so a second carrier
  // entry refuses the archive even when the first names the expected component.
  if (walk.carrierEntries > 1) {
    logMessage("[ExtractArchive] Archive INVALID.  Archive %s carries %zu component entries (%s); expected one "
               "naming %s\n",
               archivePath.c_str(), walk.carrierEntries, std::string(kVersionCarrierPath).c_str(), wanted.c_str());
    return Outcome(ErrorKind::kCorrupt, std::to_string(walk.carrierEntries) + " component entries; expected one naming " +
                                           wanted);
  }
  const Result<VersionCarrier>& carrier = *walk.carrier;
  if (!carrier) {
    logMessage("[ExtractArchive] Archive INVALID.  The component entry of archive %s cannot be read (%s): "
               "expected one naming %s\n",
               archivePath.c_str(), carrier.status().detail().c_str(), wanted.c_str());
    return Outcome(carrier.status().kind(), "the component entry cannot be read (" + carrier.status().detail() +
                                               "); expected " + wanted);
  }
  const ComponentIdentity& found = carrier->identity;
  const std::string named = "component '" + shownValue(found.name) + "' version '" + shownValue(found.version) + "'";
  if (found != expected) {
    logMessage("[ExtractArchive] Archive INVALID.  Archive %s is signed as %s but would be installed as %s\n",
               archivePath.c_str(), named.c_str(), wanted.c_str());
    return refused("the signed bytes name " + named + "; expected " + wanted);
  }
  logMessage("[ExtractArchive] Archive is signed as %s, as expected.\n", named.c_str());
  return Outcome();
}

Outcome checkArchive(ByteStream& stream, const ArchiveWalk& walk, const std::string& archivePath,
                    const ArchiveTrust& trust) {
  if (Outcome signature = checkArchiveSignature(stream, walk, archivePath, trust.key); !signature) return signature;
  // Without a key no signed carrier can be trusted, so the identity check is skipped;
  // checkArchiveSignature has already accepted or refused the archive.
  if (trust.key == nullptr) return Outcome();
  return checkArchiveCarrier(walk, archivePath, trust.expected);
}

}  // namespace pellomar
