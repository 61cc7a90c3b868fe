// The single sequential pass of a run: from reading the wrapper's own sections
// to the hand-over. It never returns; the process ends inside it.
#pragma once

#include <string>
#include <vector>

namespace pellomar {

// Sets the prepare-only flag from the last argument, prints the start line and
// runs the driver with the process's arguments.
[[noreturn]] void run(int argc, char** argv);

// The driver. `args` is the whole argument vector, the program name first
// (empty when the process got none). A prepare-only run never connects to a
// display: it sets up no splash and removes DISPLAY from its environment.
[[noreturn]] void extractWrapperTail(const std::vector<std::string>& args, bool prepareOnly);

}  // namespace pellomar
