// The private JRE an extracting run needs, in its version folder: from the
// wrapper's own tail; for a wrapper without one, the JRE already installed
// under its JRE name, else a compatible JRE on the system, else downloaded.
#pragma once

#include <string>

#include "core/wrapper_header.h"

namespace pellomar {

// Installs the JRE (or picks the installed one) and returns its version folder. Ends the run with status 1
// on every failure it detects.
std::string provisionJre(RunState& state, const std::string& guFolder);

// The JRE folder that `which java` points at, following links (at most 40,
// relative targets resolved against the link's folder), or nothing.
std::optional<std::string> findSystemJreFolder(bool autotest);

}  // namespace pellomar
