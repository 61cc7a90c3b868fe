// Extracting archive entries from the wrapper's tail and from archive files.
//
// An archive file is walked and its signature checked before any of its
// entries is written or handed to a helper (archive_walk.h). The helpers that
// decompress and unpack come in as ArchiveTools: nothing here starts a
// program (archive_tools.h runs the real ones). A refused archive, a
// truncated or corrupt entry, a failed write or a failed helper is logged
// where it happens and returned; nothing here ends the process. The caller
// decides what a refusal means: the extractor removes the folder it was
// extracting into and ends the run (core/run_end.h), so that nothing
// half-written is ever taken for an install.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "crypto/signature.h"
#include "data/archive_entry.h"
#include "data/archive_walk.h"
#include "data/byte_stream.h"
#include "data/run_limits.h"
#include "util/status.h"

namespace pellomar {

// Decompresses the LZMA-alone file `input` into `output`, writing at most
// `maxOutput` bytes. Success when `output` holds the whole result; kTooLarge
// when it would be larger (no output stays); kUnsupported when the
// decompressor cannot keep to a cap (nothing is decompressed); any other
// failure with a detail that says why.
using Decompressor =
    std::function<Outcome(const std::string& input, const std::string& output, std::uint64_t maxOutput)>;

// Unpacks the pack200 file `packed` into `output`; a failure says why. The
// reader refuses a success that left no output as well.
using Unpacker = std::function<Outcome(const std::string& packed, const std::string& output)>;

// The helpers an extraction hands bytes to.
struct ArchiveTools {
  Decompressor decompress;       // none: no LZMA handling (".l2" entries, and
                                 // the ".p2" archives they hold, stay as written)
  Unpacker unpack;               // none: a packed entry is refused (kUnpackFailed)
  std::string decompressorName;  // how records name the decompressor
};

// What reading one entry did.
enum class EntryStep {
  kProcessed,  // an entry was processed; another may follow
  kStopped,    // reading stops here: an empty type field (or the end of the
               // input), a signature block, or a signature offset already set
};

// Reads one entry from `stream` into `target` and post-processes it: pack200
// through tools.unpack, ".l2" through tools.decompress (decompressLzmaFile,
// its output capped at unpackCap(the entry's length, `unpack`)), a resulting
// ".p2" as a nested archive into the same target (checked against `trust`,
// its entries together within that cap, or within unpack.maxBytes for a
// ".p2" that was not compressed). Entries of an archive file are not
// post-processed: nothing nests deeper.
// A component entry (version_carrier.h) is read past, never written. When
// `signatureOffset` is set on entry nothing is read. A signature block stores
// its offset and hex text and ends the sequence. Every refusal is logged and
// returned: kTruncated, kCorrupt (a malformed header, an unsafe path, a
// negative length), kIo (a folder or file that cannot be made or written),
// kSignatureRefused (a nested archive), kToolFailed (the decompressor failed
// or left nothing), kTooLarge (decompressed output or a nested archive's
// entries beyond their cap), kUnpackFailed (no unpacker, or it left no
// output). What was written before a refusal stays.
Result<EntryStep> extractArchiveFileCheckSignature(const ArchiveTools& tools, const std::string& target,
                                                   ByteStream& stream, std::optional<std::int64_t>& signatureOffset,
                                                   std::string& signatureHex, const ArchiveTrust& trust,
                                                   const UnpackLimits& unpack = {});

// The same for one entry of the tail, with no place for a signature: a
// signature block met this way ends the entry and its fields are discarded.
Result<EntryStep> extractArchiveFileIgnoreSignature(const ArchiveTools& tools, const std::string& target,
                                                    ByteStream& stream, const ArchiveTrust& trust,
                                                    const UnpackLimits& unpack = {});

// Extracts the archive file at `archivePath` into `target`: walkArchive, then
// checkArchive (with a public key every archive must carry a signature block
// that verifies and a signed component entry naming trust.expected; without
// one, a signed archive is refused and an unsigned one is extracted with a
// warning), then the entries up to the signature block, its component entry
// left out, packed entries through tools.unpack (tools.decompress is not
// used: an archive's entries are not decompressed). Nothing is written for a
// refused archive, nor for one whose entries together hold more than
// `maxBytes` (kTooLarge). Deletes the archive file after a whole extraction.
// kIo when it cannot be opened, or the refusal of the walk, the check or an
// entry.
Outcome extractArchive(const ArchiveTools& tools, const std::string& archivePath, const std::string& target,
                      const ArchiveTrust& trust, std::uint64_t maxBytes = UnpackLimits{}.maxBytes);

// Decompresses the LZMA-alone file `input` of `compressedBytes` bytes into
// `output` with tools.decompress, which stops and leaves no output as soon
// as more than `maxOutput` bytes would be written. Success when it succeeded
// and left `output`. kTooLarge after a record (tagged `tag`) when the output
// would exceed `maxOutput`; kToolFailed for every other failure (with the
// decompressor's detail), with a record only for a decompressor that does not
// take the cap (an LZMA tool older than this reader refuses it as wrong usage
// rather than ignore it); the caller names the file that failed.
Outcome decompressLzmaFile(const ArchiveTools& tools, const std::string& input, const std::string& output,
                           std::uint64_t compressedBytes, std::uint64_t maxOutput, const char* tag);

}  // namespace pellomar
