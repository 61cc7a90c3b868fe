// File-system operations shared by every phase: existence tests, folders with
// the install's permissions, copies, emptying a tree, and rename with a copy
// fallback. None of them stops the process; each reports through the log and
// its result.
#pragma once

#include <sys/types.h>

#include <string>

#include "util/status.h"

namespace pellomar {

// The mode that makeDir/chmod777 and prepared executables get: 0755, for
// installs under a home folder and under /opt alike. Nothing an install
// creates is writable by group or others: another user of the machine could
// otherwise plant a newer version folder or replace a program that root's
// next run starts. An install for all users is made by root.
mode_t installMode();

// 1 when `path` can be opened for reading (a folder can); logs "File exists".
int doesFileExist(const std::string& path);

// Success when the folder already existed (its mode is left alone) or was
// created with installMode() (set on the new folder's own descriptor); an I/O
// failure when it could not be created or its mode set. A file or a dangling
// link in its place is neither followed nor changed. Parents are not created.
Outcome makeDir(const std::string& path);

// Sets the path's mode to installMode() (never through a shell); a link is
// left alone, never followed. The record shows the equivalent command. An I/O
// failure when the mode could not be set (logged).
Outcome chmod777(const std::string& path);
// Sets 0755 on the path and everything below it with chmod(2); links are not
// followed. An I/O failure when any change failed (each is logged).
Outcome chmodR755(const std::string& path);

// Copies one file through the shared copy buffer. An I/O failure when the
// source or target cannot be opened or a read or write fails (all logged).
Outcome copyFile(const std::string& source, const std::string& target);

// Copies the tree below `source` into the existing folder `target`. Symbolic
// links are recreated as links, never followed. Stops at the first failure
// (logged); what was copied before stays.
Outcome copyFolder(const std::string& source, const std::string& target);

// Copies the tree below `source` into the existing folder `target`, following
// symbolic links (a link to a folder that is already being copied is skipped,
// so a link cycle ends; a dangling link is skipped). Files keep their
// permission bits within 0755. Records carry `tag`. Stops at the first failure
// (logged).
Outcome copyTreeFollowingLinks(const std::string& source, const std::string& target, const char* tag);

// Copies into `target` whatever `source` holds that `target` lacks, folder by
// folder: what `target` has wins, and only inside two folders is there more to
// merge. Links are never carried, nor anything that is not trusted
// (util/trust.h: another user's, or writable by group or others), which is
// logged and left behind. Files keep their permission bits within
// installMode(), so no set-user-ID bit travels. Stops at the first failure
// (logged with `tag`).
Outcome copyMissing(const std::string& source, const std::string& target, const char* tag);

// Deletes everything inside `folder` (the folder itself stays). Links are
// removed, never followed. A failure on one entry is logged and the walk goes
// on; an I/O failure when the folder cannot be opened or anything stays.
Outcome deleteFolder(const std::string& folder);

// deleteFolder, then the folder itself.
Outcome removeTree(const std::string& folder);

enum class RenameResult { kRenamed, kCopied };

// Renames `from` to `to`, retrying 10 times 300 ms apart, then falls back to
// creating `to` and copying the tree into it (the source stays). When the copy
// fails too, the partial copy is removed again (a folder `to` that was there
// before is left as it is) and the failure returned.
Result<RenameResult> doRename(const std::string& from, const std::string& to);

}  // namespace pellomar
