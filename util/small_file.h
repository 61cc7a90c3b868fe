// Small text files that a run reads whole and replaces whole: settings and
// records of a few kilobytes, never a half-written one.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "util/status.h"

namespace pellomar {

// Writes all of `bytes` to the descriptor `fd`, resuming after short writes
// and interruptions. False with errno when a write fails.
[[nodiscard]] bool writeFully(int fd, std::string_view bytes);

// The whole content of the regular file at `path`, opened without following
// a link. kNotFound when it does not exist; kIo when it is a link, not a
// regular file, or cannot be opened or read; kTooLarge when it holds more than
// `maxBytes`. Logs nothing: the caller's record names what the file is.
Result<std::string> readSmallFile(const std::string& path, std::size_t maxBytes);

// Replaces the file at `path` with `content` in one step: written to a fresh
// file beside it (created exclusively, so a planted name is never followed),
// given exactly `mode` through its descriptor whatever the umask, flushed, and
// renamed onto `path`. A reader sees the old file or the new one, never half
// of one. On any failure the fresh file is removed and kIo returned with the
// step and the errno text; logs nothing.
Outcome replaceSmallFile(const std::string& path, std::string_view content, mode_t mode);

}  // namespace pellomar
