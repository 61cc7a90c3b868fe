// One download: a thread of its own running at most two libcurl transfers of
// the URL into the output file, the second one without any proxy, both within
// the download's limits on bytes and time.
#include "download/download.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "download/curl_library.h"
#include "download/progress_bar.h"
#include "util/log.h"
#include "util/scoped.h"

namespace pellomar {

namespace {

using Clock = std::chrono::steady_clock;

// Read on the download thread while the driver may set it from another.
std::atomic<DownloadProgressListener> gProgressListener{nullptr};
std::atomic<DownloadByteListener> gByteListener{nullptr};

// The response headers of one attempt, redirects and proxy answers included,
// may hold this much: far beyond any real answer, and the end of a server
// that sends header lines without end.
constexpr std::uint64_t kMaxHeaderBytes = 256 * 1024;

// libcurl's clock for its timeout may end a transfer a moment before ours
// says the deadline has come; a download with less than this left counts as
// out of time (a retry could do nothing in it).
constexpr std::chrono::milliseconds kDeadlineSlack{100};

struct CurlEasyCleanup {
  void operator()(CURL* handle) const noexcept { curl::easy_cleanup(handle); }
};
// An easy handle, released when the attempt ends.
using UniqueCurl = std::unique_ptr<CURL, CurlEasyCleanup>;

// What the caller hands to the download thread and what it gets back. Lives on
// the caller's stack: the caller joins the thread before it returns.
struct DownloadJob {
  const std::string& url;
  const std::string& localPath;
  const DownloadLimits& limits;
  Outcome result = Outcome(ErrorKind::kIo, "the download did not run");
};

// Why an attempt was ended on our side rather than failed.
enum class Refusal {
  kNone,
  kAnnouncedTooLarge,  // a Content-Length beyond the limit, before the body
  kTooLarge,           // more body bytes than the limit arrived
  kHeadersTooLarge,    // more than kMaxHeaderBytes of headers
};

// One transfer's count of what arrived, kept by libcurl's callbacks on the
// download thread.
struct Attempt {
  CURL* handle = nullptr;
  FILE* out = nullptr;
  std::uint64_t maxBytes = 0;
  std::uint64_t received = 0;
  std::uint64_t headerBytes = 0;
  // The Content-Length of the response being read, if it gave one.
  std::optional<std::uint64_t> announced;
  Refusal refusal = Refusal::kNone;
};

// libcurl's write callback: the body goes to the file until more than the
// limit has arrived; then the transfer ends at once (a short count makes
// libcurl fail it), and nothing beyond the limit is written.
std::size_t writeBody(char* data, std::size_t size, std::size_t count, void* context) {
  Attempt& attempt = *static_cast<Attempt*>(context);
  const std::size_t bytes = size * count;
  if (bytes > attempt.maxBytes - attempt.received) {
    attempt.refusal = Refusal::kTooLarge;
    return 0;
  }
  const std::size_t written = std::fwrite(data, 1, bytes, attempt.out);
  attempt.received += written;
  return written;
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const char a = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
    if (a != prefix[i]) return false;
  }
  return true;
}

// The number of a Content-Length value (blanks around it allowed), at most
// UINT64_MAX; nothing when it is no number.
std::optional<std::uint64_t> contentLength(std::string_view value) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ' ||
                            value.back() == '\t')) {
    value.remove_suffix(1);
  }
  if (value.empty()) return std::nullopt;
  std::uint64_t number = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    number = number > (UINT64_MAX - digit) / 10 ? UINT64_MAX : number * 10 + digit;
  }
  return number;
}

// libcurl's header callback, one header line at a time: counts the headers
// against kMaxHeaderBytes and, at the end of a successful response's
// headers, refuses a body announced beyond the limit before any of it is
// read. Redirects and other answers are passed over: their bodies are not
// kept.
std::size_t readHeader(char* data, std::size_t size, std::size_t count, void* context) {
  Attempt& attempt = *static_cast<Attempt*>(context);
  const std::size_t bytes = size * count;
  if (bytes > kMaxHeaderBytes - attempt.headerBytes) {
    attempt.refusal = Refusal::kHeadersTooLarge;
    return 0;
  }
  attempt.headerBytes += bytes;
  const std::string_view line(data, bytes);
  if (startsWithNoCase(line, "http/")) {
    attempt.announced.reset();
  } else if (startsWithNoCase(line, "content-length:")) {
    attempt.announced = contentLength(line.substr(std::string_view("content-length:").size()));
  } else if (line == "\r\n" || line == "\n") {
    long status = 0;
    if (curl::easy_getinfo(attempt.handle, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status >= 200 &&
        status < 300 && attempt.announced && *attempt.announced > attempt.maxBytes) {
      attempt.refusal = Refusal::kAnnouncedTooLarge;
      return 0;
    }
  }
  return bytes;
}

// libcurl's progress callback, on the download thread. Redraws the console bar
// and tells the listener; without a known length there is nothing to show.
// Always 0: progress never aborts a transfer.
int reportProgress(void* /*unused*/, curl_off_t downloadTotal, curl_off_t downloadNow,
                   curl_off_t /*uploadTotal*/, curl_off_t /*uploadNow*/) {
  if (downloadTotal == 0) return 0;
  const double total = static_cast<double>(downloadTotal);
  const double received = static_cast<double>(downloadNow);
  std::fputs(progressBarLine(total, received).c_str(), stdout);
  std::fflush(stdout);
  if (DownloadProgressListener listener = gProgressListener.load()) {
    listener(progressPercent(total, received));
  }
  return 0;
}

// Allows only http and https through `named`, the text form of libcurl 7.85
// and later. The libcurl of older desktops (Debian 11: 7.74, RHEL 8: 7.61)
// does not know it and answers CURLE_UNKNOWN_OPTION; they take the same
// limit as the bit mask of `masked`, the form that 7.85 deprecated.
CURLcode allowHttpOnly(CURL* handle, CURLoption named, CURLoption masked) {
  const CURLcode result = curl::easy_setopt(handle, named, "http,https");
  if (result != CURLE_UNKNOWN_OPTION) return result;
  return curl::easy_setopt(handle, masked, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
constexpr CURLoption kProtocolsMask = CURLOPT_PROTOCOLS;
constexpr CURLoption kRedirectProtocolsMask = CURLOPT_REDIR_PROTOCOLS;
#pragma GCC diagnostic pop

// The options of both attempts. Only http and https are spoken, redirects
// included, so that a URL or a redirect cannot reach local files or other
// protocols. An error status fails the attempt instead of saving the
// server's error page as the download.
//
// `attempt` receives the body and the headers; `timeLeft` is what is left of
// the download's deadline, the longest this transfer may take.
CURLcode setTransferOptions(CURL* handle, const std::string& url, Attempt& attempt,
                            std::chrono::milliseconds timeLeft, std::chrono::seconds stallWindow) {
  attempt.handle = handle;
  CURLcode result = curl::easy_setopt(handle, CURLOPT_URL, url.c_str());
  if (result == CURLE_OK) result = curl::easy_setopt(handle, CURLOPT_WRITEFUNCTION, writeBody);
  if (result == CURLE_OK) result = curl::easy_setopt(handle, CURLOPT_WRITEDATA, &attempt);
  if (result == CURLE_OK) result = curl::easy_setopt(handle, CURLOPT_HEADERFUNCTION, readHeader);
  if (result == CURLE_OK) result = curl::easy_setopt(handle, CURLOPT_HEADERDATA, &attempt);
  if (result == CURLE_OK) result = curl::easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  if (result == CURLE_OK) result = curl::easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, reportProgress);
  if (result == CURLE_OK) result = allowHttpOnly(handle, CURLOPT_PROTOCOLS_STR, kProtocolsMask);
  if (result == CURLE_OK) result = curl::easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  if (result == CURLE_OK) result = curl::easy_setopt(handle, CURLOPT_MAXREDIRS, 10L);
  if (result == CURLE_OK) result = allowHttpOnly(handle, CURLOPT_REDIR_PROTOCOLS_STR, kRedirectProtocolsMask);
  if (result == CURLE_OK) result = curl::easy_setopt(handle, CURLOPT_FAILONERROR, 1L);
  // A server that accepts and then never answers, or only trickles, must not
  // hold the install: no connection within 30 s, or less than
  // kMinBytesPerSecond over the whole stall window (a minute), fails the
  // attempt. A slow but living server (a mobile link of a few KiB a second) is
  // waited for.
  if (result == CURLE_OK) result = curl::easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, 30L);
  if (result == CURLE_OK) result = curl::easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, kMinBytesPerSecond);
  if (result == CURLE_OK) {
    result = curl::easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, static_cast<long>(stallWindow.count()));
  }
  // A server that keeps sending just enough passes the inactivity limit: the
  // deadline ends the transfer whatever the server does.
  if (result == CURLE_OK) result = curl::easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(timeLeft.count()));
  if (result != CURLE_OK) {
    logMessage("[HttpDownloader] Unable to set the download options: %s\n",
                 curl::easy_strerror(result));
  }
  return result;
}

// The record and the failure of an attempt that was refused on our side.
Outcome refusedAttempt(const Attempt& attempt, const std::string& url) {
  switch (attempt.refusal) {
    case Refusal::kAnnouncedTooLarge:
      logMessage("[HttpDownloader] The server announces %" PRIu64 " bytes for %s, more than the %" PRIu64
                 " allowed; the download is refused\n",
                 *attempt.announced, url.c_str(), attempt.maxBytes);
      return Outcome(ErrorKind::kTooLarge, "the server announces " + std::to_string(*attempt.announced) +
                                               " bytes, more than the " + std::to_string(attempt.maxBytes) +
                                               " allowed");
    case Refusal::kTooLarge:
      logMessage("[HttpDownloader] More than %" PRIu64 " bytes arrived for %s; the download is refused\n",
                 attempt.maxBytes, url.c_str());
      return Outcome(ErrorKind::kTooLarge, "more than " + std::to_string(attempt.maxBytes) + " bytes arrived");
    case Refusal::kHeadersTooLarge:
      logMessage("[HttpDownloader] The server sent more than %" PRIu64 " bytes of headers for %s; the download is "
                 "refused\n",
                 kMaxHeaderBytes, url.c_str());
      return Outcome(ErrorKind::kTooLarge, "more than " + std::to_string(kMaxHeaderBytes) + " bytes of headers");
    case Refusal::kNone:
      break;
  }
  return Outcome();
}

// Runs one prepared transfer: success when it completed with a status below
// 400 and within the limits.
Outcome performTransfer(CURL* handle, const Attempt& attempt, const std::string& url) {
  const CURLcode result = curl::easy_perform(handle);
  if (attempt.refusal != Refusal::kNone) return refusedAttempt(attempt, url);
  if (result != CURLE_OK) {
    logMessage("[HttpDownloader] curl_easy_perform() failed: %s\n", curl::easy_strerror(result));
    return Outcome(ErrorKind::kIo, curl::easy_strerror(result));
  }
  // The error-status option lets an authentication challenge through; the
  // final status is what counts.
  long status = 0;
  if (curl::easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status >= 400) {
    logMessage("[HttpDownloader] The server answered with HTTP status %ld\n", status);
    return Outcome(ErrorKind::kIo, "HTTP status " + std::to_string(status));
  }
  return Outcome();
}

// What is left of the download's time until `deadline`, at least a
// millisecond (libcurl takes 0 for no limit at all).
std::chrono::milliseconds timeLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return std::max(left, std::chrono::milliseconds(1));
}

// Empties the output file and moves back to its start, so that nothing a
// failed attempt wrote stays in front of the retry's data.
bool emptyForRetry(FILE* out) {
  if (std::fflush(out) != 0) return false;
  if (::ftruncate(::fileno(out), 0) != 0) return false;
  if (std::fseek(out, 0, SEEK_SET) != 0) return false;
  std::clearerr(out);
  return true;
}

// A fresh file of this download's own beside `localPath`, created exclusively
// so that nothing planted under any name is opened or followed; its name goes
// to `partial`. A downloaded file is readable by all, like every other file of
// an install: 0644 through its descriptor, whatever the umask and whether the
// download then succeeds or not.
UniqueFile createPartialFile(const std::string& localPath, std::string& partial) {
  std::vector<char> name(localPath.begin(), localPath.end());
  const std::string suffix = ".download-XXXXXX";
  name.insert(name.end(), suffix.begin(), suffix.end());
  name.push_back('\0');
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return UniqueFile();
  partial = name.data();
  FILE* file = ::fchmod(fd, 0644) == 0 ? ::fdopen(fd, "wb") : nullptr;
  if (!file) {
    const int error = errno;
    ::close(fd);
    ::unlink(partial.c_str());
    errno = error;
  }
  return UniqueFile(file);
}

void runDownload(DownloadJob& job) {
  // The transfer goes to a fresh file that is renamed onto `localPath` when
  // whole (emptied first after a failure). The old file under that name is
  // gone first (a link there is removed, never followed): a caller never finds
  // an older file's content under this name after a failure.
  if (::unlink(job.localPath.c_str()) != 0 && errno != ENOENT) {
    const int error = errno;
    logMessage("[HttpDownloader] Unable to open %s for writing: %s\n", job.localPath.c_str(), std::strerror(error));
    job.result = Outcome(ErrorKind::kIo, "cannot replace " + job.localPath + ": " + std::strerror(error));
    return;
  }
  std::string partial;
  UniqueFile out = createPartialFile(job.localPath, partial);
  if (!out) {
    const int error = errno;
    logMessage("[HttpDownloader] Unable to open %s for writing: %s\n", job.localPath.c_str(), std::strerror(error));
    job.result = Outcome(ErrorKind::kIo, "cannot open " + job.localPath + ": " + std::strerror(error));
    return;
  }
  logMessage("[HttpDownloader] Starting download of %s to %s...\n", job.url.c_str(), job.localPath.c_str());
  logMessage("[HttpDownloader] Kickstarting curl\n");
  std::fflush(stdout);

  // One deadline for both attempts: a retry gets what the first one left.
  const Clock::time_point deadline = Clock::now() + job.limits.deadline;
  Outcome result(ErrorKind::kIo, "CURL could not be initialised");
  UniqueCurl first(curl::easy_init());
  if (!first) {
    logMessage("[HttpDownloader] Unable to initialise CURL!\n");
  } else {
    logMessage("[HttpDownloader] Setting up download options\n");
    std::fflush(stdout);
    Attempt attempt{};
    attempt.out = out.get();
    attempt.maxBytes = job.limits.maxBytes;
    const CURLcode options = setTransferOptions(first.get(), job.url, attempt, timeLeft(deadline), job.limits.stallWindow);
    logMessage("[HttpDownloader] Starting download\n");
    std::fflush(stdout);
    result = options == CURLE_OK ? performTransfer(first.get(), attempt, job.url)
                                 : Outcome(ErrorKind::kIo, curl::easy_strerror(options));
    logMessage("[HttpDownloader] Done download\n");
    std::fflush(stdout);
    std::fflush(stderr);
    first.reset();
    logMessage("[HttpDownloader] Cleaned up\n");
    std::fflush(stdout);
    std::fflush(stderr);

    // A refusal is final: the same server would send the same again.
    if (!result && attempt.refusal == Refusal::kNone && Clock::now() < deadline - kDeadlineSlack) {
      // A proxy from the environment is the usual reason for a failure here;
      // the retry goes direct.
      logMessage("[HttpDownloader] Initial download failed. Retrying...\n");
      std::fflush(stdout);
      std::fflush(stderr);
      if (!emptyForRetry(out.get())) {
        const int error = errno;
        logMessage("[HttpDownloader] Unable to empty %s for the retry: %s\n", job.localPath.c_str(),
                   std::strerror(error));
        result = Outcome(ErrorKind::kIo, "cannot empty " + job.localPath + ": " + std::strerror(error));
      } else if (UniqueCurl retry{curl::easy_init()}) {
        Attempt second{};
        second.out = out.get();
        second.maxBytes = job.limits.maxBytes;
        if (setTransferOptions(retry.get(), job.url, second, timeLeft(deadline), job.limits.stallWindow) == CURLE_OK &&
            curl::easy_setopt(retry.get(), CURLOPT_PROXY, "") == CURLE_OK) {
          result = performTransfer(retry.get(), second, job.url);
        }
      }
    }
    if (!result && result.kind() != ErrorKind::kTooLarge && Clock::now() >= deadline - kDeadlineSlack) {
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(job.limits.deadline).count();
      logMessage("[HttpDownloader] The download of %s did not end within its deadline of %lld seconds; it is "
                 "refused\n",
                 job.url.c_str(), static_cast<long long>(seconds));
      result = Outcome(ErrorKind::kIo, "the download did not end within its deadline of " +
                                           std::to_string(seconds) + " seconds");
    }
  }

  std::fflush(stdout);
  // Bytes that never reached the disk (a full disk often shows only at the
  // close) make the download a failure.
  if (!closeFile(std::move(out)) && result) {
    const int error = errno;
    logMessage("[HttpDownloader] Unable to finish writing %s: %s\n", job.localPath.c_str(), std::strerror(error));
    result = Outcome(ErrorKind::kIo, "cannot finish writing " + job.localPath + ": " + std::strerror(error));
  }
  // After a failure the name holds an empty file, never a part of the
  // transfer.
  if (!result && ::truncate(partial.c_str(), 0) != 0) {
    ::unlink(partial.c_str());
  } else if (::rename(partial.c_str(), job.localPath.c_str()) != 0) {
    const int error = errno;
    ::unlink(partial.c_str());
    if (result) {
      logMessage("[HttpDownloader] Unable to finish writing %s: %s\n", job.localPath.c_str(), std::strerror(error));
      result =
          Outcome(ErrorKind::kIo, "cannot rename " + partial + " to " + job.localPath + ": " + std::strerror(error));
    }
  }
  job.result = result;
}

void* downloadThread(void* argument) {
  runDownload(*static_cast<DownloadJob*>(argument));
  return nullptr;
}

}  // namespace

void setDownloadProgressListener(DownloadProgressListener listener) { gProgressListener.store(listener); }

void setDownloadByteListener(DownloadByteListener listener) { gByteListener.store(listener); }

Outcome downloadResumable(const ResumableDownload& d, const RetryPolicy& /*policy*/, DownloadStats* /*stats*/) {
  return Outcome(ErrorKind::kUnsupported, "resumable downloads are not built yet: " + d.url);
}

DownloadLimits versionFileLimits(const RunLimits& limits) {
  return DownloadLimits{kMaxVersionFileBytes, std::chrono::seconds(limits.versionFileDeadlineSeconds)};
}

DownloadLimits archiveLimits(const RunLimits& limits) {
  return DownloadLimits{limits.maxDownloadBytes, std::chrono::seconds(limits.downloadDeadlineSeconds)};
}

Outcome downloadFile(const std::string& url, const std::string& localPath, const DownloadLimits& limits) {
  DownloadJob job{url, localPath, limits};
  pthread_t thread{};
  const int error = pthread_create(&thread, nullptr, downloadThread, &job);
  if (error != 0) {
    logMessage("[HttpDownloader] Unable to start the download thread: %s\n", std::strerror(error));
    return Outcome(ErrorKind::kIo, std::string("cannot start the download thread: ") + std::strerror(error));
  }
  // Blocking here is the point: the caller needs the file before it goes on.
  pthread_join(thread, nullptr);
  return job.result;
}

}  // namespace pellomar
