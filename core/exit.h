// Ending the run: the driver never returns, the process ends with a fixed
// status.
#pragma once

namespace pellomar {

// Flushes standard output and error, then ends the process with `status`.
[[noreturn]] void exitRun(int status);

}  // namespace pellomar
