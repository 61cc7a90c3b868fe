// Fetching one URL into one local file with libcurl, with a console progress
// bar and a progress listener, and the JRE version file that the extractor
// fetches from the update server.
#pragma once

#include <optional>
#include <string>

#include "util/status.h"

namespace pellomar {

// Receives the whole per cent (0..100) of a download whose length the server
// announced, on the download thread, each time libcurl reports progress. A
// server that sends no length produces no calls.
using DownloadProgressListener = void (*)(int percent);

// Makes `listener` receive the progress of later downloads; nullptr (the
// default) for none. The listener must stay callable until it is replaced.
void setDownloadProgressListener(DownloadProgressListener listener);

// Downloads `url` into `localPath` (created, or emptied when it exists) on a
// thread of its own and waits for it. Only http and https are accepted, also
// as redirect targets (at most 10 redirects are followed); an HTTP status of
// 400 or more fails an attempt. A failed first attempt is retried once without
// any proxy, into the emptied file. The console gets the progress bar and the
// "[HttpDownloader] " records go through the log.
//
// Success when an attempt succeeded and the file was written and closed; kIo
// otherwise, with the last attempt's reason. After a failure the file stays as
// it is (empty, or what a failed attempt received); when it cannot be opened
// for writing nothing is transferred.
Outcome downloadFile(const std::string& url, const std::string& localPath);

// Fetches <updateUrl>Pellomar-<jreName>-version.txt into
// <guFolder>/Pellomar-<jreName>-version.txt. `updateUrl` ends in "/". A
// placeholder update URL is only logged and skipped; whether the download
// worked is not reported: the caller reads the file when it needs it.
void downloadVersionFile(const std::string& guFolder, const std::string& updateUrl,
                         const std::string& jreName);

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
