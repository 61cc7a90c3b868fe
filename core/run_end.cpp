#include "core/run_end.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "util/file_ops.h"
#include "util/log.h"

namespace pellomar {
namespace {

// Extractions run one at a time on the main thread.
const ExtractionScope* currentScope = nullptr;

}  // namespace

void exitRun(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::exit(status);
}

ExtractionScope::ExtractionScope(std::string folder) : folder_(std::move(folder)), previous_(currentScope) {
  currentScope = this;
}

ExtractionScope::~ExtractionScope() { currentScope = previous_; }

void abandonExtraction(int status) {
  if (currentScope != nullptr && !currentScope->folder_.empty()) {
    const std::string& folder = currentScope->folder_;
    // deleteFolder logs every entry it cannot remove; whether anything stays
    // shows in the folder's own removal, which the record reports.
    static_cast<void>(deleteFolder(folder).ok());
    if (::rmdir(folder.c_str()) == 0) {
      logMessage("[ExtractArchive] Removed the incomplete folder %s\n", folder.c_str());
    } else {
      logMessage("[ExtractArchive] Could not remove the incomplete folder %s: %s\n", folder.c_str(),
                 std::strerror(errno));
    }
  }
  exitRun(status);
}

int exitStatusFor(const Outcome& failure) { return failure.kind() == ErrorKind::kUnpackFailed ? 101 : 1; }

}  // namespace pellomar
