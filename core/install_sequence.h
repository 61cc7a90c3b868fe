// From classification to the hand-over's folder: run what is installed, or
// extract the embedded components through temporary folders first.
#pragma once

#include <string>

#include "core/run_settings.h"
#include "data/byte_stream.h"
#include "util/status.h"

namespace pellomar {

// Classifies the run and installs what it must (serialised per master
// folder by the install lock, which is released on return): the updater, the
// JRE and the application, or, when the master folder cannot be written, what
// an elevated setup installs. Returns the updater's version folder name to
// hand over to; a failure (logged) when nothing can be started.
Result<std::string> runInstallSequence(const RunSettings& s, ByteStream& tail);

}  // namespace pellomar
