// Writing an update server's folder: files that a web server may serve at any
// moment appear whole or not at all. Each is written in the tool's scratch
// folder (which lies in the server folder, so a rename moves it in), given
// its mode through its descriptor and synced, then renamed or linked into
// place; component archives, named by their digest, are never rewritten.
#pragma once

#include <string>

#include "data/version_carrier.h"
#include "util/scoped.h"
#include "util/status.h"

namespace pellomar {

// Takes the lock of a server folder (flock on the folder itself, so that no
// file of it shows on the server) for as long as the descriptor is held: two
// publishes into one folder never read the same serial. Waits for another
// holder, saying so on standard error. kIo when the folder cannot be opened
// or locked.
Result<UniqueFd> lockServerFolder(const std::string& folder);

// Gives the finished file at `path` exactly `mode` through its descriptor
// (opened without following a link) and syncs it to disk. kIo on failure.
Outcome settleFile(const std::string& path, mode_t mode);

// Syncs the folder itself, so that the names renamed into it last. kIo on
// failure.
Outcome syncFolder(const std::string& folder);

// What placeArchive did.
enum class Placed {
  kWritten,  // the file is there now
  kKept,     // a file of that name was there already, holding the same digest: left alone
};

// Makes the settled file `source` appear in `folder` as
// archiveFileNameForDigest(`sha256`) without ever replacing a file of that
// name (a hard link, or where the file system has none a copy renamed with
// RENAME_NOREPLACE); `source` stays. A file already there is kept when its
// own digest is `sha256`, and refused (kCorrupt) otherwise: a server folder
// whose file no longer matches its name needs the vendor's look.
Result<Placed> placeArchive(const std::string& source, const std::string& folder, const std::string& sha256);

// The two files the extractor downloads for a JRE, as `jre-server` writes
// them: `packed` (a compressed, signed JRE archive whose component entry
// names `jre`) is settled with mode 0644 and renamed onto
// jreArchiveFileName(jre.name, jre.version) in `folder`, then the version
// file jreVersionFileName(jre.name) holding the version is written (0644).
// kIo naming the file on failure.
Outcome writeJreServerFiles(const std::string& folder, const std::string& packed, const ComponentIdentity& jre);

}  // namespace pellomar
