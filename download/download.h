// Fetching one URL into one local file with libcurl, with a console progress
// bar and a progress listener, and the JRE version file that the extractor
// fetches from the update server.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "data/run_limits.h"
#include "util/status.h"

namespace pellomar {

// Receives the whole per cent (0..100) of a download whose length the server
// announced, on the download thread, each time libcurl reports progress. A
// server that sends no length produces no calls.
using DownloadProgressListener = void (*)(int percent);

// Makes `listener` receive the progress of later downloads; nullptr (the
// default) for none. The listener must stay callable until it is replaced.
void setDownloadProgressListener(DownloadProgressListener listener);

// What one download may take.
struct DownloadLimits {
  // The most its body may hold. A successful answer that announces more
  // (Content-Length) is refused before its body is read; otherwise the
  // transfer ends as soon as more has arrived. Only the body counts (libcurl
  // decompresses nothing, as no encoding is asked for); the headers of all
  // answers together may hold 256 KiB.
  std::uint64_t maxBytes = RunLimits{}.maxDownloadBytes;
  // Both attempts together end within this time, whatever the server sends
  // (one that sends just above the inactivity limit's floor passes that).
  std::chrono::seconds deadline{RunLimits{}.downloadDeadlineSeconds};
  // The inactivity limit: an attempt that receives less than
  // kMinBytesPerSecond on average over this long fails (and is retried like
  // any failed attempt). A living server, even a slow one, sends far more.
  std::chrono::seconds stallWindow{60};
};

// The slowest transfer the inactivity limit lets go on (see stallWindow).
inline constexpr long kMinBytesPerSecond = 1024;

// The limits of a JRE version file (kMaxVersionFileBytes) and of a JRE
// archive download, as `limits` set them.
DownloadLimits versionFileLimits(const RunLimits& limits);
DownloadLimits archiveLimits(const RunLimits& limits);

// Downloads `url` into `localPath` (created, or emptied when it exists) on a
// thread of its own and waits for it, within `limits`. Only http and https are accepted, also
// as redirect targets (at most 10 redirects are followed); an HTTP status of
// 400 or more fails an attempt. A failed first attempt is retried once without
// any proxy, into the emptied file; a download refused for its size, or
// whose deadline has passed, is not retried. The console gets the progress
// bar and the "[HttpDownloader] " records go through the log. The transfer
// goes to a fresh file beside `localPath` (".download-XXXXXX", this user's
// alone), renamed onto it when whole.
//
// Success when an attempt succeeded and the file was written and closed;
// kTooLarge when it was refused for its size, kIo otherwise (the deadline
// included), with the last attempt's reason. After a failure `localPath` is
// an empty file and no partial file stays; when it cannot be opened for
// writing nothing is transferred.
Outcome downloadFile(const std::string& url, const std::string& localPath, const DownloadLimits& limits = {});

// Fetches <updateUrl><jreVersionFileName(jreName)> (data/server_files.h)
// into `stagingFolder` within `limits`, then moves it to the file of that name
// in `guFolder` when it arrived whole; a failed download leaves the updater's
// folder as it was. `stagingFolder` is a temporary folder of the run on the
// same file system (a run killed meanwhile leaves its partial file there, for
// the next run to remove). `updateUrl` ends in "/".
//
// Success once the updater's folder holds the new file. kUnsupported when the
// update URL is the placeholder: nothing is fetched (only logged), which a
// caller tells from a failure by the kind. A failed download passes on
// downloadFile's kIo or kTooLarge; a file that arrived but could not be moved
// into place is kIo. Each failure is logged where it happens.
Outcome downloadVersionFile(const std::string& guFolder, const std::string& stagingFolder,
                            const std::string& updateUrl, const std::string& jreName, const DownloadLimits& limits);

// The version text of a downloaded version file: its bytes up to the first
// blank, CR or LF (all of them when there is none). Each byte read is echoed
// to the log. A file that cannot be opened gives "" (after a record); nothing
// when the text is longer than 50 characters, kTooLarge after "Version invalid
// (too long)": the run must not go on with it.
Result<std::string> readVersionFile(const std::string& path);

// True when `url` starts with kPlaceholderUpdateUrl (data/wrapper_layout.h),
// compared exactly, case included.
bool isInvalidUpdateURL(const std::string& url);

}  // namespace pellomar
