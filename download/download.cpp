// One download: a thread of its own running at most two libcurl transfers of
// the URL into the output file, the second one without any proxy.
#include "download/download.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "download/curl_library.h"
#include "download/progress_bar.h"
#include "util/log.h"
#include "util/scoped.h"

namespace pellomar {

namespace {

// Read on the download thread while the driver may set it from another.
std::atomic<DownloadProgressListener> gProgressListener{nullptr};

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
  Outcome result = Outcome(ErrorKind::kIo, "the download did not run");
};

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
CURLcode setTransferOptions(CURL* handle, const std::string& url, FILE* out) {
  CURLcode result = curl::easy_setopt(handle, CURLOPT_URL, url.c_str());
  if (result == CURLE_OK) result = curl::easy_setopt(handle, CURLOPT_WRITEDATA, out);
  if (result == CURLE_OK) result = curl::easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  if (result == CURLE_OK) result = curl::easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, reportProgress);
  if (result == CURLE_OK) result = allowHttpOnly(handle, CURLOPT_PROTOCOLS_STR, kProtocolsMask);
  if (result == CURLE_OK) result = curl::easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  if (result == CURLE_OK) result = curl::easy_setopt(handle, CURLOPT_MAXREDIRS, 10L);
  if (result == CURLE_OK) result = allowHttpOnly(handle, CURLOPT_REDIR_PROTOCOLS_STR, kRedirectProtocolsMask);
  if (result == CURLE_OK) result = curl::easy_setopt(handle, CURLOPT_FAILONERROR, 1L);
  // A server that accepts and then never answers must not hold the install
  // for ever: no connection within 30 s, or less than a byte a second over a
  // whole minute, fails the attempt. A slow but living server is waited for.
  if (result == CURLE_OK) result = curl::easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, 30L);
  if (result == CURLE_OK) result = curl::easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
  if (result == CURLE_OK) result = curl::easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, 60L);
  if (result != CURLE_OK) {
    logMessage("[HttpDownloader] Unable to set the download options: %s\n",
                 curl::easy_strerror(result));
  }
  return result;
}

// Runs one prepared transfer: success when it completed with a status below
// 400.
Outcome performTransfer(CURL* handle) {
  const CURLcode result = curl::easy_perform(handle);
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

  Outcome result(ErrorKind::kIo, "CURL could not be initialised");
  UniqueCurl first(curl::easy_init());
  if (!first) {
    logMessage("[HttpDownloader] Unable to initialise CURL!\n");
  } else {
    logMessage("[HttpDownloader] Setting up download options\n");
    std::fflush(stdout);
    const CURLcode options = setTransferOptions(first.get(), job.url, out.get());
    logMessage("[HttpDownloader] Starting download\n");
    std::fflush(stdout);
    result = options == CURLE_OK ? performTransfer(first.get())
                                 : Outcome(ErrorKind::kIo, curl::easy_strerror(options));
    logMessage("[HttpDownloader] Done download\n");
    std::fflush(stdout);
    std::fflush(stderr);
    first.reset();
    logMessage("[HttpDownloader] Cleaned up\n");
    std::fflush(stdout);
    std::fflush(stderr);

    if (!result) {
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
        if (setTransferOptions(retry.get(), job.url, out.get()) == CURLE_OK &&
            curl::easy_setopt(retry.get(), CURLOPT_PROXY, "") == CURLE_OK) {
          result = performTransfer(retry.get());
        }
      }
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

Outcome downloadFile(const std::string& url, const std::string& localPath) {
  DownloadJob job{url, localPath};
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
