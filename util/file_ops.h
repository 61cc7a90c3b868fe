// File-system operations shared by every phase: existence tests, folders with
// the install's permissions, copies, emptying a tree, and rename with a copy
// fallback. None of them stops the process; each reports through the log and
// its result.
#pragma once

#include <sys/types.h>

#include <string>

namespace pellomar {

// The modes that makeDir/chmod777 and prepared executables get. Installs for all
// users (under /opt) keep the open mode 0777, since every user's run must be able
// to update them; installs under a home folder get 0755 and are never
// world-writable. The default, until the location phase decides, is 0755.
void setOpenInstallModes(bool openForAllUsers);
mode_t installMode();

// 1 when `path` can be opened for reading (a folder can); logs "File exists".
int doesFileExist(const std::string& path);

// 0 when the folder already existed (its mode is left alone) or was created;
// -1 when creation failed. A created folder gets installMode() through
// chmod777. Parents are not created.
int makeDir(const std::string& path);

// Sets the path's mode to installMode() with chmod(2) (never a shell); the
// record shows the equivalent command. Returns 0 or -1.
int chmod777(const std::string& path);
// Sets 0755 on the path and everything below it with chmod(2); links are not
// followed. Returns 0, or -1 when any change failed.
int chmodR755(const std::string& path);

// Copies one file through the shared copy buffer. 0 on success; -1 when the
// source or target cannot be opened or a read or write fails (all logged).
[[nodiscard]] int copyFile(const std::string& source, const std::string& target);

// Copies the tree below `source` into the existing folder `target`. Symbolic
// links are recreated as links, never followed. Stops at the first failure and
// returns non-zero (1, or makeDir's -1); what was copied before stays.
[[nodiscard]] int copyFolder(const std::string& source, const std::string& target);

// Deletes everything inside `folder` (the folder itself stays). Links are
// removed, never followed. 1 when the folder cannot be opened, else 0; a
// failure on one entry is logged and the walk goes on.
int deleteFolder(const std::string& folder);

enum class RenameResult { kRenamed, kCopied, kFailed };
// Renames `from` to `to`, retrying 10 times 300 ms apart, then falls back to
// creating `to` and copying the tree into it (the source stays).
[[nodiscard]] RenameResult doRename(const std::string& from, const std::string& to);

}  // namespace pellomar
