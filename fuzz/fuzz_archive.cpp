// Whole archive files as the extractor reads a downloaded or nested archive:
// the walk that looks for the signature block without writing anything, the
// check of the block and the signature, then the extraction. With the test
// key the seeds signed by the seed maker verify, so the fuzzer starts beyond
// the check; without a key, signed archives are refused and unsigned ones
// extracted. Refusals throw through the exit hook instead of ending the
// process.
#include <dirent.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "data/archive_reader.h"
#include "fuzz/harness.h"
#include "util/scoped.h"

namespace {

using pellomar::fuzz::ExtractionAbandoned;

// Only the archive (until it is deleted) and the target may be in the scratch
// folder.
void checkNothingBesideTheTarget() {
  pellomar::UniqueDir dir(opendir(pellomar::fuzz::scratchFolder().c_str()));
  if (!dir) std::abort();
  while (dirent* e = readdir(dir.get())) {
    const std::string name = e->d_name;
    if (name != "." && name != ".." && name != "target" && name != "archive.p2") std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  pellomar::fuzz::throwOnAbandonedExtraction();
  (void)pellomar::fuzz::testPublicKey();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string archive = pellomar::fuzz::scratchPath("archive.p2");
  static const std::string target = pellomar::fuzz::scratchPath("target");
  pellomar::fuzz::freshFolder(target);
  pellomar::fuzz::writeInput(archive, data, size);
  // The input's length picks whether the wrapper carries the key, so that
  // both stay reachable from every seed (bytes after the signature block are
  // not signed).
  const rsa_key* key = size % 2 == 0 ? pellomar::fuzz::testPublicKey() : nullptr;
  try {
    pellomar::ExtractionScope scope(target);
    if (pellomar::extractArchive(nullptr, archive, target, key) != 0) std::abort();
    // An extracted archive is deleted.
    if (access(archive.c_str(), F_OK) == 0) std::abort();
  } catch (const ExtractionAbandoned& abandoned) {
    if (abandoned.status != 1 && abandoned.status != 101) std::abort();
  }
  checkNothingBesideTheTarget();
  return 0;
}
