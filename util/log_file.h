// The log file of a run in a master folder's "logs" folder, and keeping that
// folder to the newest few logs of each kind.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pellomar {

// Creates <folder>/logs (and `folder`) when missing and makes a new log file
// there named <prefix><local time stamp>-<milliseconds>.log (a number added
// when the name is taken) the log's file (setFileToLogTo). The file is this
// user's alone (0600) and created under a new name only, never through a
// link. A logs folder that is a link or that another user could write is not
// written into; that, and any failure, is logged with `tag` and the run logs
// to the console only.
void startFileLogging(const std::string& folder, std::string_view prefix, const char* tag);

// Removes the oldest log files named <prefix>*.log in `logsFolder` until at
// most `keep` are left (names carry their time stamp, so the name order is
// their age). Only regular files of this user's own are removed, never
// links; failures are logged with `tag` and passed over.
void pruneLogFiles(const std::string& logsFolder, std::string_view prefix, std::size_t keep, const char* tag);

}  // namespace pellomar
