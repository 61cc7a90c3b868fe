// The private JRE an extracting run needs, in its version folder: from the
// wrapper's own tail; for a wrapper without one, the JRE already installed
// under its JRE name, else a compatible JRE on the system, else downloaded.
#pragma once

#include <optional>
#include <string>

#include "core/run_settings.h"
#include "data/byte_stream.h"
#include "util/status.h"

namespace pellomar {

// Installs the JRE (or picks the installed one) and returns its version
// folder. A new JRE is extracted from `tail`, copied or downloaded into a
// temporary folder, given the updater's certificate store and its modes
// there, and only then installed. A failure (logged; the temporary folder
// removed) at the first step that fails.
Result<std::string> provisionJre(const RunSettings& s, ByteStream& tail, const std::string& guFolder);

// What a downloaded JRE in `jreTemp` gets before it is installed, as the
// extractor's own download finishes one: its class-data archive regenerated,
// the updater's certificate store from `guFolder` and the install modes. A
// failure (logged) when the store cannot be copied or the modes set.
Outcome finishDownloadedJre(const std::string& guFolder, const std::string& jreTemp);

// The JRE folder that `which java` points at, following links (at most 40,
// relative targets resolved against the link's folder), or nothing.
std::optional<std::string> findSystemJreFolder(bool autotest);

}  // namespace pellomar
