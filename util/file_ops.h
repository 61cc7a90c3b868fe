// File-system operations shared by every phase: existence tests, folders with
// the install's permissions, copies, emptying a tree, and rename with a copy
// fallback. None of them stops the process; each reports through the log and
// its result.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "util/status.h"

namespace pellomar {

// The mode that makeDir/chmod777 and prepared executables get: 0755, for
// installs under a home folder and under /opt alike. Nothing an install
// creates is writable by group or others: another user of the machine could
// otherwise plant a newer version folder or replace a program that root's
// next run starts. An install for all users is made by root.
mode_t installMode();

// The mode of every other file an install makes (0644): readable by all, like
// the rest of an install, writable by its owner only. Files that hold settings
// or may hold secrets (log, launch-properties file, install lock) are 0600
// instead (util/scoped.h createPrivateFile).
inline constexpr mode_t kDataFileMode = 0644;

// The mode an install gives a file whose data begin with `head` (its first
// bytes; fewer than four when the file is shorter): installMode() for a
// program, kDataFileMode for anything else. The archive format carries no
// mode, so a program is told by its content: an ELF file ("\x7f" "ELF":
// executables, shared libraries, a JRE's jspawnhelper) or a script ("#!").
// The same rule decides for copies, so a tree has the same modes whichever
// way it was installed.
mode_t installModeForContent(std::string_view head);

// Sets the mode on the open regular file `fd` (opened for reading) that its
// first bytes call for (installModeForContent), through the descriptor. The
// file offset is left as it is. False with errno; logs nothing.
[[nodiscard]] bool setInstallModeOf(int fd);

// Sets `mode` (when given, else the mode its content calls for) on the regular
// file at `path`, through a descriptor opened without following a link: for
// what a helper program wrote (lzma32, unpack200) and for a program the run
// starts. kIo when it is missing, a link, not a regular file or its mode
// cannot be set; logs nothing (the caller's record names the step).
Outcome setFileInstallMode(const std::string& path, std::optional<mode_t> mode = std::nullopt);

// Gives `folder` and everything below it the install modes, whatever made
// them and whatever the umask was: folders installMode(), files what their
// content calls for. Links are left as they are and never followed; anything
// that is neither a folder nor a regular file is left alone. For a tree this
// run has just made and not yet put in place (a JRE after java's class-data
// dump): it must hold nothing private. kIo when any change failed (each is
// logged).
Outcome setInstallModes(const std::string& folder);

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

// Copies one file through the shared copy buffer. The target is created (or
// truncated) without following a link and gets `mode` through its descriptor
// before anything is written, whatever the umask; without `mode`, the mode
// the source's content calls for (installModeForContent). A target that is not
// a regular file (a device) keeps its mode. An I/O failure when the source or
// target cannot be opened, the mode cannot be set or a read or write fails
// (all logged).
Outcome copyFile(const std::string& source, const std::string& target,
                 std::optional<mode_t> mode = std::nullopt);

// Copies the tree below `source` into the existing folder `target`. Symbolic
// links are recreated as links, never followed. Stops at the first failure
// (logged); what was copied before stays.
Outcome copyFolder(const std::string& source, const std::string& target);

// Copies the tree below `source` into the existing folder `target`, following
// symbolic links (a link to a folder that is already being copied is skipped,
// so a link cycle ends; a dangling link is skipped). Folders get
// installMode(), files the mode their content calls for, whatever the umask.
// Records carry `tag`. Stops at the first failure (logged).
Outcome copyTreeFollowingLinks(const std::string& source, const std::string& target, const char* tag);

// Copies into `target` whatever `source` holds that `target` lacks, folder by
// folder: what `target` has wins, and only inside two folders is there more to
// merge. Links are never carried, nor anything that is not trusted
// (util/trust.h: another user's, or writable by group or others), which is
// logged and left behind. Files keep their permission bits within
// installMode() (a private file stays private), so no set-user-ID bit
// travels; new folders get installMode(). Stops at the first failure (logged
// with `tag`).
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
