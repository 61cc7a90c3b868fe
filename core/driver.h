// The single sequential pass of a run: from reading the wrapper's own sections
// to the hand-over. It never returns; the process ends inside it.
#pragma once

#include <string>
#include <vector>

namespace pellomar {

// Process-wide copies of the argument count and vector, stored by main first.
extern int argc;
extern char** argv;

// Sets the prepare-only flag, prints the start line and runs the driver.
[[noreturn]] void run(void* unused);

// The driver. `executable` is the program name as the process received it;
// `userArgs` are the arguments after it; `args` the full vector.
[[noreturn]] void extractWrapperTail(const std::string& executable,
                                     const std::vector<std::string>& userArgs, int argCount,
                                     char** args, bool prepareOnly);

}  // namespace pellomar
