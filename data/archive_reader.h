// Reading archive entries from the wrapper's tail and from archive files.
//
// An archive file that carries a signature block is verified before any of its
// entries is written or handed to a helper program. A refused archive, a
// truncated or corrupt entry, a failed write or a failed helper program ends
// the run: the folder being extracted into is removed (see ExtractionScope)
// and the process exits with 1 (101 when unpack200 left no output). Nothing
// half-written is ever left to be taken for an install.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "crypto/signature.h"
#include "data/byte_stream.h"

namespace pellomar {

// Removes the folder of the innermost ExtractionScope (if any), logs that it
// did, and ends the process with `status`.
[[noreturn]] void abandonExtraction(int status);

// For tests and fuzzing only: a function that abandonExtraction calls with the
// status, after removing the folder and flushing, instead of ending the
// process. It must not return (it throws, or ends the process itself); if it
// does, the process ends as usual. nullptr restores the default. Never set in
// the extractor.
using ExtractionExitHandler = void (*)(int status);
void setExtractionExitHandler(ExtractionExitHandler handler);

// Registers the temporary folder that the current extraction writes into, so
// that a fatal error removes it before the process exits. Scopes nest; the
// previous one is restored on destruction.
class ExtractionScope {
 public:
  explicit ExtractionScope(std::string folder);
  ~ExtractionScope();
  ExtractionScope(const ExtractionScope&) = delete;
  ExtractionScope& operator=(const ExtractionScope&) = delete;

 private:
  std::string folder_;
  const ExtractionScope* previous_;
  friend void abandonExtraction(int status);
};

// The process-wide buffer entry data are copied through.
inline constexpr std::size_t kArchiveBufferSize = 1000000;

// Reads one entry from `stream` into `target` and post-processes it: pack200
// through `unpack200Tool`, ".l2" through `lzmaTool` ("d IN OUT"), a resulting
// ".p2" as a nested archive into the same target (with `key`). Tools may be
// null: no LZMA handling without `lzmaTool`. When `signatureOffset` is set on
// entry nothing is read. A signature block stores its offset and hex text and
// ends the sequence. Returns 0 when an entry was processed and another may
// follow, -1 when reading must stop (empty type field, signature block, or
// offset already set). Fatal conditions end the process (see above).
int extractArchiveFileCheckSignature(const char* lzmaTool, const char* unpack200Tool,
                                     const std::string& target, ByteStream& stream,
                                     std::optional<std::int64_t>& signatureOffset,
                                     std::string& signatureHex, const rsa_key* key);

// The same for one entry of the tail, with no place for a signature: a
// signature block met this way ends the entry and its fields are discarded.
int extractArchiveFileIgnoreSignature(const char* lzmaTool, const char* unpack200Tool,
                                      const std::string& target, ByteStream& stream,
                                      const rsa_key* key);

// Extracts the archive file at `archivePath` into `target` after checking it:
// with a public key every archive must carry a signature block that verifies;
// without one, a signed archive is refused and an unsigned one is extracted
// with a warning. Deletes the archive file afterwards and returns 0; a refused
// archive ends the process with status 1.
int extractArchive(const char* unpack200Tool, const std::string& archivePath, const std::string& target,
                   const rsa_key* key);

}  // namespace pellomar
