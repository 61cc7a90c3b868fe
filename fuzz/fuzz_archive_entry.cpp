// Archive entries as the extractor reads them from a wrapper's tail: entry
// after entry from one stream, each written below a target folder, with the
// special blocks, the packed and LZMA suffixes and nested archive files (an
// entry named *.p2 is extracted as a whole archive in turn). Refusals end the
// extraction through the exit hook, which throws here instead of ending the
// process; whatever happens, nothing may be written outside the target.
#include <dirent.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "data/archive_reader.h"
#include "data/byte_stream.h"
#include "fuzz/harness.h"
#include "util/scoped.h"

namespace {

using pellomar::fuzz::ExtractionAbandoned;

// No helper program is ever started for real: an LZMA entry spawns this
// missing tool and is refused like a failed decompression, and packed entries
// have no unpack200 at all.
std::string missingTool;

// The names in the scratch folder must be exactly the target's, or the
// extraction wrote beside it.
void checkNothingBesideTheTarget() {
  pellomar::UniqueDir dir(opendir(pellomar::fuzz::scratchFolder().c_str()));
  if (!dir) std::abort();
  while (dirent* e = readdir(dir.get())) {
    const std::string name = e->d_name;
    if (name != "." && name != ".." && name != "target") std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  pellomar::fuzz::throwOnAbandonedExtraction();
  missingTool = pellomar::fuzz::scratchPath("no-such-lzma-tool");
  (void)pellomar::fuzz::testPublicKey();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string target = pellomar::fuzz::scratchPath("target");
  pellomar::fuzz::freshFolder(target);
  // Tails with and without a public key: nested archives are checked against
  // it. The input's length picks, so both stay reachable from every seed.
  const rsa_key* key = size % 2 == 1 ? pellomar::fuzz::testPublicKey() : nullptr;

  auto stream = pellomar::ByteStream::fromBytes(std::vector<std::uint8_t>(data, data + size));
  try {
    pellomar::ExtractionScope scope(target);
    std::optional<std::int64_t> signatureOffset;
    std::string signatureHex;
    // Every entry consumes at least its type field, so this ends.
    while (pellomar::extractArchiveFileCheckSignature(missingTool.c_str(), nullptr, target, *stream,
                                                      signatureOffset, signatureHex, key) == 0) {
    }
    // The next entry as the driver reads it, with no place for a signature;
    // at the end of the stream there is none.
    const bool ended = stream->atEnd();
    const int next = pellomar::extractArchiveFileIgnoreSignature(missingTool.c_str(), nullptr, target, *stream, key);
    if (ended && next != -1) std::abort();
  } catch (const ExtractionAbandoned& abandoned) {
    if (abandoned.status != 1 && abandoned.status != 101) std::abort();
  }
  checkNothingBesideTheTarget();
  return 0;
}
