// Whole archive files as the extractor reads a downloaded or nested archive:
// the walk that looks for the signature block without writing anything, the
// check of the block, the signature and the component entry, then the
// extraction. With the test key the seeds signed by the seed maker verify and
// name the test component, so the fuzzer starts beyond the check; without a
// key, signed archives are refused and unsigned ones extracted. A refusal is a returned status: a refused archive writes nothing,
// and whatever happens nothing is written beside the target.
#include <dirent.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <string>

#include "data/archive_reader.h"
#include "fuzz/harness.h"
#include "util/scoped.h"
#include "util/status.h"

namespace {

// Whether `folder` holds nothing but "." and "..", besides the names allowed.
bool holdsOnly(const std::string& folder, std::initializer_list<const char*> allowed) {
  pellomar::UniqueDir dir(opendir(folder.c_str()));
  if (!dir) std::abort();
  while (dirent* e = readdir(dir.get())) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    bool ok = false;
    for (const char* a : allowed) ok = ok || name == a;
    if (!ok) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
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
  const pellomar::Outcome extracted =
      pellomar::extractArchive(pellomar::ArchiveTools{}, archive, target, {key, pellomar::fuzz::testComponent()});
  if (extracted) {
    // An extracted archive is deleted.
    if (access(archive.c_str(), F_OK) == 0) std::abort();
  } else {
    if (extracted.detail().empty()) std::abort();
    switch (extracted.kind()) {
      case pellomar::ErrorKind::kTruncated:
      case pellomar::ErrorKind::kCorrupt:
      case pellomar::ErrorKind::kSignatureRefused:
      case pellomar::ErrorKind::kUnsupported:  // a component entry of another layout
      case pellomar::ErrorKind::kTooLarge:     // a component entry beyond its limits
        // Refused by the walk or the check: before anything was written.
        if (!holdsOnly(target, {})) std::abort();
        break;
      case pellomar::ErrorKind::kIo:            // an entry that cannot be written where it says
      case pellomar::ErrorKind::kUnpackFailed:  // a packed entry: there is no unpack200 here
        break;
      default:
        std::abort();
    }
  }
  if (!holdsOnly(pellomar::fuzz::scratchFolder(), {"target", "archive.p2"})) std::abort();
  return 0;
}
