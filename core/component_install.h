// The components a wrapper carries in its tail, each read into a fresh
// temporary folder and installed as its version folder: the updater (with
// the LZMA tool and the splash picture) and, for an offline wrapper, the
// application. The JRE between them is core/jre_provisioning.h's.
#pragma once

#include <optional>
#include <string>

#include "core/run_settings.h"
#include "data/byte_stream.h"
#include "util/status.h"

namespace pellomar {

// Reads the updater's entries from `tail` into a fresh temporary folder and
// installs it as the updater's version folder; returns that folder. Nothing
// when no temporary folder can be made in the master folder: the elevation
// request follows. A failure (logged; the temporary folder removed) when an
// entry is refused, the tail ends early or the install fails.
Result<std::optional<std::string>> installUpdater(const RunSettings& s, ByteStream& tail);

// Reads the application's entries from `tail` into a fresh temporary folder
// and installs it as the application's version folder, with the updater's
// LZMA tool and the JRE's unpack200 (offline wrappers only; an online one
// logs that it has none). A failure (logged; the temporary folder removed)
// when a helper cannot be trusted, an entry is refused or the install fails.
Outcome installApplication(const RunSettings& s, ByteStream& tail, const std::string& guFolder,
                           const std::string& jreFolder);

// One entry of the tail, which must be there, extracted into `target`: a
// tail that ends early is a truncated wrapper (kTruncated, logged), and what
// was extracted so far must not be installed. An archive in it must be signed
// as `component`, the component whose version folder the entry is extracted
// for.
Outcome readEntry(const RunSettings& s, ByteStream& tail, const std::string& lzma, const char* unpacker,
                  const std::string& target, const ArchiveTrust& component, const char* missing);

}  // namespace pellomar
