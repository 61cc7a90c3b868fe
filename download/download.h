// Fetching one URL into one local file with libcurl, with a console progress
// bar and a progress listener; a download of a file of known size and digest
// that resumes where an earlier one stopped; and the JRE version file that the
// extractor fetches from the update server.
#pragma once

#include <pthread.h>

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

// Receives the bytes of a download so far and its whole size (0 when not
// known), on the download thread, each time libcurl reports progress. For a
// resumed download both count the whole file, the part already there
// included, so that a progress window goes on from where it was.
using DownloadByteListener = void (*)(std::uint64_t now, std::uint64_t total);

// Makes `listener` receive the bytes of later downloads (downloadFile and
// downloadResumable); nullptr (the default) for none. The listener must stay
// callable until it is replaced.
void setDownloadByteListener(DownloadByteListener listener);

// Loads the download library (libcurl and its dependencies) on a thread of
// its own while the caller does other work: loading it takes tens of
// milliseconds, a start that downloads something a moment later finds it
// ready, and a download waits for a load in progress. The thread is joined
// when this goes; when no thread can be started nothing happens (the first
// download loads the library, as always).
class DownloaderPreload {
 public:
  DownloaderPreload();
  ~DownloaderPreload();
  DownloaderPreload(const DownloaderPreload&) = delete;
  DownloaderPreload& operator=(const DownloaderPreload&) = delete;

 private:
  pthread_t thread_{};
  bool started_ = false;
};

// What one download may take.
struct DownloadLimits {
  // The most its body may hold. A successful answer that announces more
  // (Content-Length) is refused before its body is read; otherwise the
  // transfer ends as soon as more has arrived. Only the body counts (libcurl
  // decompresses nothing, as no encoding is asked for); the headers of all
  // answers together may hold 256 KiB.
  std::uint64_t maxBytes = RunLimits{}.maxDownloadBytes;
  // Both attempts together end within this time, whatever the server sends
  // (one that sends just above the inactivity limit's floor passes that). It
  // counts from the first transfer's start, once libcurl is loaded: loading
  // it is this machine's work, not the server's.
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

// A file of known size and digest, fetched so that an interrupted download
// goes on where it stopped.
struct ResumableDownload {
  std::string url;
  // The final file; what has arrived so far is kept in `file` + ".part"
  // (0600, this user's alone, never a link).
  std::string file;
  // The exact size of the file: never more bytes are accepted, in one answer
  // or all attempts together.
  std::uint64_t size = 0;
  // The SHA-256 of the whole file, 64 lower-case hex digits.
  std::string sha256;
};

// How long a resumable download may wait and how often it tries: an
// inactivity timeout with retries and back-off instead of one fixed deadline.
struct RetryPolicy {
  // No byte for this long ends an attempt (a server that stays silent).
  std::chrono::seconds stallWindow{30};
  // Attempts in all, at least one.
  int attempts = 5;
  // The wait before the second attempt, doubled after each failed attempt,
  // at most kMaxBackoff.
  std::chrono::milliseconds firstBackoff{500};
  // The most a connection may take to be made.
  std::chrono::milliseconds connectTimeout{10000};
  // When set, everything (attempts and waits together) ends within it,
  // counted once libcurl is loaded.
  std::optional<std::chrono::milliseconds> totalDeadline;
};

// The longest wait between two attempts of a resumable download.
inline constexpr std::chrono::milliseconds kMaxBackoff{8000};

// What a resumable download did, for progress reports and tests.
struct DownloadStats {
  // Body bytes that arrived in all attempts (the bytes fetched twice show as
  // the amount beyond the size).
  std::uint64_t bytesReceived = 0;
  // The offset the last attempt continued the part from (0 when its bytes
  // came from the start of the file).
  std::uint64_t resumedFrom = 0;
  // Transfers started, restarts included.
  int attempts = 0;
};

// Fetches `d.url` into `d.file`, resuming from what `d.file` + ".part" holds
// with an HTTP Range request. Anything under the part's name that is not this
// user's own private regular file with no other name (a link, a FIFO, a file
// of another user's or open to others) is never followed, read or written:
// it is removed and the download starts from 0 (kUnsupported, before any
// request, when it cannot be removed). An answer must continue the part: a
// 200 to a range request brings the whole file, written from 0 in the same
// attempt; a 206 whose Content-Range starts elsewhere, or a 416, empties the
// part and the next attempt asks for the whole file. An answer that brings
// more than `d.size` bytes in all (announced or counted) ends the attempt at
// once and is not retried (kTooLarge); the part never holds more than the
// size. A part that already holds the size is checked without a request.
// Failed attempts (no byte for the stall window, a connection lost, an error
// status, an answer that ends early) are retried up to `policy.attempts`,
// waiting with back-off between them, within `policy.totalDeadline` when it
// is set; every second attempt goes without any proxy. TLS, http/https only
// (redirects included), the header cap and the console progress bar are
// downloadFile's.
//
// At the end the SHA-256 of the whole file must be `d.sha256`: a mismatch
// empties the part and starts once more from 0 (a part may hold an older
// file's bytes); a second mismatch is kSignatureRefused and leaves no part.
// Success when `d.file` holds the whole file (the part, 0600, renamed onto
// it). After any other failure the part stays, so that a later call resumes
// it. kUnsupported for a digest that is not 64 lower-case hex digits (nothing
// is touched). Logs "[HttpDownloader] " records, among them "[HttpDownloader]
// Resuming <url> at <n> bytes". `stats`, when given, receives what was
// fetched, also on failure.
Outcome downloadResumable(const ResumableDownload& d, const RetryPolicy& policy, DownloadStats* stats = nullptr);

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
