// How a run ends. Every phase returns what it produced or why it could not;
// the records that say why are written where the failure is met. The run's
// top alone turns a failure into the exit status.
#pragma once

#include "util/status.h"

namespace pellomar {

// The exit status of a run ended by `failure`: 101 when unpack200 left no
// output for a packed entry, 99 when the hand-over could write no
// launch-properties file, 1 for everything else.
int exitStatusFor(const Outcome& failure);

}  // namespace pellomar
