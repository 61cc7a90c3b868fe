// Phase 5 of a run: a private JRE in its version folder, from the wrapper's
// own tail, from a compatible JRE on the system, or downloaded.
#pragma once

#include <string>

#include "core/wrapper_header.h"

namespace pellomar {

// Installs the JRE and returns its version folder. Ends the run with status 1
// on every failure it detects.
std::string provisionJre(RunState& state, const std::string& guFolder);

// The JRE folder that `which java` points at, following links (at most 40,
// relative targets resolved against the link's folder), or nothing.
std::optional<std::string> findSystemJreFolder(bool autotest);

}  // namespace pellomar
