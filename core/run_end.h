// Ending a run that was extracting: the temporary folder being written is
// removed, so that nothing half-written is ever taken for an install, and the
// process ends with the status the failure calls for. The readers below core
// only return what went wrong; this is where an extraction's failure becomes
// the end of the run.
#pragma once

#include <string>

#include "util/status.h"

namespace pellomar {

// Flushes standard output and error, then ends the process with `status`.
[[noreturn]] void exitRun(int status);

// Removes the folder of the innermost ExtractionScope (if any), logs that it
// did, flushes standard output and error, and ends the process with `status`.
[[noreturn]] void abandonExtraction(int status);

// Registers the temporary folder that the current extraction writes into, so
// that abandonExtraction removes it before the process exits. Scopes nest;
// the previous one is restored on destruction.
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


// The exit status of a run ended by `failure`: 101 when unpack200 left no
// output for a packed entry, 1 for everything else.
int exitStatusFor(const Outcome& failure);

}  // namespace pellomar
