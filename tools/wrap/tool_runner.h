// Running a helper program (the LZMA tool) from pellomar-wrap: an argument
// vector, never a shell, and the caller waits for it.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "util/status.h"

namespace pellomar {

// Runs args[0] (a path, no PATH search) with `args` as its argument vector,
// standard input from /dev/null, standard output sent to our standard error
// (so that our listing stays clean) and standard error shared. Waits for it.
// Its exit status, 128 + the signal number when a signal ended it; kIo when
// it could not be started or waited for.
Result<int> runTool(const std::vector<std::string>& args);

// The process id of the helper currently running, or 0. Read by the interrupt
// handler of the scratch folder, which ends the helper before removing the
// files it writes.
pid_t runningToolPid();

}  // namespace pellomar
