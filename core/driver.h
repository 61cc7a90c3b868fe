// The single sequential pass of a run: from reading the wrapper's own sections
// to the hand-over. Each phase returns what it produced or why it could not;
// the run's top alone turns that into the process's exit status.
#pragma once

#include <string>
#include <vector>

namespace pellomar {

// Sets the prepare-only flag from the last argument, prints the start line,
// runs the driver with the process's arguments and ends the process with
// the status it returns: the one place a run ends.
[[noreturn]] void run(int argc, char** argv);

// The driver. `args` is the whole argument vector, the program name first
// (empty when the process got none). A prepare-only run never connects to a
// display: it sets up no splash and removes DISPLAY from its environment.
// Returns the run's exit status: 0 once java is started (or at the end of a
// prepare-only run), otherwise exitStatusFor the failure that ended it.
int extractWrapperTail(const std::vector<std::string>& args, bool prepareOnly);

}  // namespace pellomar
