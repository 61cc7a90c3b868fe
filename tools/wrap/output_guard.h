// The tool never writes over what it was given: a wrapper, signature or JRE
// site written over the signing key, the stub or a folder being packed would
// destroy the vendor's input.
#pragma once

#include <string>
#include <vector>

#include "util/status.h"

namespace pellomar {

// Refuses (kUnsupported, naming both) an `output` path that is the same file
// as one of `inputs`, is one of the input folders, or lies inside one. Inputs
// that do not exist are passed over; empty entries are ignored.
Outcome checkOutputIsNoInput(const std::string& output, const std::vector<std::string>& inputs);

}  // namespace pellomar
