/*
 * Looks only at the failure's kind; its detail text never changes the exit status.
 */
#include "core/run_end.h"

namespace pellomar {

int exitStatusFor(const Outcome& failure) {
  switch (failure.kind()) {
    case ErrorKind::kUnpackFailed:
      return 101;
    case ErrorKind::kNoLaunchProperties:
      return 99;
    default:
      return 1;
  }
}

}  // namespace pellomar
