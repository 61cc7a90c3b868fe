// Archive entries as the extractor reads them from a wrapper's tail: entry
// after entry from one stream, each written below a target folder, with the
// special blocks, the packed and LZMA suffixes and nested archive files (an
// entry named *.p2 is extracted as a whole archive in turn). A refusal is a
// returned status of its own kind and ends the reading; whatever happens,
// nothing may be written outside the target.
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

// No program is ever started: an LZMA entry meets a decompressor that fails
// without writing anything and is refused like a failed decompression, and
// packed entries have no unpacker at all.
const pellomar::ArchiveTools kTools{
    [](const std::string&, const std::string&, std::uint64_t) {
      return pellomar::Outcome(pellomar::ErrorKind::kToolFailed, "no decompressor while fuzzing");
    },
    nullptr, "the fuzzing decompressor"};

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

// A refusal of an entry: one of the kinds the reader returns, with a detail.
void checkRefusal(const pellomar::Outcome& refused) {
  if (refused.ok() || refused.detail().empty()) std::abort();
  switch (refused.kind()) {
    case pellomar::ErrorKind::kTruncated:
    case pellomar::ErrorKind::kCorrupt:
    case pellomar::ErrorKind::kIo:
    case pellomar::ErrorKind::kSignatureRefused:
    case pellomar::ErrorKind::kUnsupported:  // a nested archive's component entry of another layout
    case pellomar::ErrorKind::kTooLarge:     // a nested archive's component entry beyond its limits
    case pellomar::ErrorKind::kToolFailed:
    case pellomar::ErrorKind::kUnpackFailed:
      return;
    default:
      std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  (void)pellomar::fuzz::testPublicKey();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string target = pellomar::fuzz::scratchPath("target");
  pellomar::fuzz::freshFolder(target);
  // Tails with and without a public key: nested archives are checked against
  // it. The input's length picks, so both stay reachable from every seed.
  const pellomar::ArchiveTrust trust{size % 2 == 1 ? pellomar::fuzz::testPublicKey() : nullptr,
                                     pellomar::fuzz::testComponent()};

  auto stream = pellomar::ByteStream::fromBytes(std::vector<std::uint8_t>(data, data + size));
  std::optional<std::int64_t> signatureOffset;
  std::string signatureHex;
  // Every entry consumes at least its type field, so this ends.
  pellomar::Result<pellomar::EntryStep> step = pellomar::EntryStep::kProcessed;
  while (step && *step == pellomar::EntryStep::kProcessed) {
    step = pellomar::extractArchiveFileCheckSignature(kTools, target, *stream, signatureOffset, signatureHex, trust);
  }
  if (!step) {
    checkRefusal(step.status());
  } else {
    // The next entry as the driver reads it, with no place for a signature;
    // at the end of the stream there is none.
    const bool ended = stream->atEnd();
    const pellomar::Result<pellomar::EntryStep> next =
        pellomar::extractArchiveFileIgnoreSignature(kTools, target, *stream, trust);
    if (!next) checkRefusal(next.status());
    if (ended && !(next && *next == pellomar::EntryStep::kStopped)) std::abort();
  }
  checkNothingBesideTheTarget();
  return 0;
}
