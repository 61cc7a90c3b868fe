// One download: a thread of its own running at most two libcurl transfers of
// the URL into the output file, the second one without any proxy, both within
// the download's limits on bytes and time.
#include "download/download.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "download/curl_library.h"
#include "download/transfer.h"
#include "util/log.h"
#include "util/scoped.h"

namespace pellomar {

namespace {

using transfer::Attempt;
using transfer::Clock;
using transfer::Refusal;
using transfer::UniqueCurl;

// libcurl's clock for its timeout may end a transfer a moment before ours
// says the deadline has come; a download with less than this left counts as
// out of time (a retry could do nothing in it).
constexpr std::chrono::milliseconds kDeadlineSlack{100};

// What the caller hands to the download thread. Lives on the caller's stack:
// the caller joins the thread before it returns.
struct DownloadJob {
  const std::string& url;
  const std::string& localPath;
  const DownloadLimits& limits;
};

// The options of both attempts: the common ones (transfer.h), then the
// limits of time. `attempt` receives the body and the headers; `timeLeft` is
// what is left of the download's deadline, the longest this transfer may
// take.
CURLcode setTransferOptions(CURL* handle, const std::string& url, Attempt& attempt,
                            std::chrono::milliseconds timeLeft, std::chrono::seconds stallWindow) {
  CURLcode result = transfer::setCommonOptions(handle, url, attempt);
  if (result != CURLE_OK) return result;
  // A server that accepts and then never answers, or only trickles, must not
  // hold the install: no connection within 30 s, or less than
  // kMinBytesPerSecond over the whole stall window (a minute), fails the
  // attempt. A slow but living server (a mobile link of a few KiB a second) is
  // waited for.
  result = curl::easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, 30L);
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

// What is left of the download's time until `deadline`, at least a
// millisecond (libcurl takes 0 for no limit at all).
std::chrono::milliseconds timeLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return std::max(left, std::chrono::milliseconds(1));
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

Outcome runDownload(const DownloadJob& job) {
  // The transfer goes to a fresh file that is renamed onto `localPath` when
  // whole (emptied first after a failure). The old file under that name is
  // gone first (a link there is removed, never followed): a caller never finds
  // an older file's content under this name after a failure.
  if (::unlink(job.localPath.c_str()) != 0 && errno != ENOENT) {
    const int error = errno;
    logMessage("[HttpDownloader] Unable to open %s for writing: %s\n", job.localPath.c_str(), std::strerror(error));
    return Outcome(ErrorKind::kIo, "cannot replace " + job.localPath + ": " + std::strerror(error));
  }
  std::string partial;
  UniqueFile out = createPartialFile(job.localPath, partial);
  if (!out) {
    const int error = errno;
    logMessage("[HttpDownloader] Unable to open %s for writing: %s\n", job.localPath.c_str(), std::strerror(error));
    return Outcome(ErrorKind::kIo, "cannot open " + job.localPath + ": " + std::strerror(error));
  }
  logMessage("[HttpDownloader] Starting download of %s to %s...\n", job.url.c_str(), job.localPath.c_str());
  logMessage("[HttpDownloader] Kickstarting curl\n");
  std::fflush(stdout);

  Outcome result(ErrorKind::kIo, "CURL could not be initialised");
  UniqueCurl first(curl::easy_init());
  // One deadline for both attempts: a retry gets what the first one left. It
  // counts from here, once libcurl is loaded and set up: on a busy machine
  // loading it may take seconds, which are no server's silence.
  const Clock::time_point deadline = Clock::now() + job.limits.deadline;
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
    result = options == CURLE_OK ? transfer::performTransfer(first.get(), attempt, job.url)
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
      if (!transfer::emptyFile(out.get())) {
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
          result = transfer::performTransfer(retry.get(), second, job.url);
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
  return result;
}

}  // namespace

DownloadLimits versionFileLimits(const RunLimits& limits) {
  return DownloadLimits{kMaxVersionFileBytes, std::chrono::seconds(limits.versionFileDeadlineSeconds)};
}

DownloadLimits archiveLimits(const RunLimits& limits) {
  return DownloadLimits{limits.maxDownloadBytes, std::chrono::seconds(limits.downloadDeadlineSeconds)};
}

Outcome downloadFile(const std::string& url, const std::string& localPath, const DownloadLimits& limits) {
  const DownloadJob job{url, localPath, limits};
  return transfer::onDownloadThread([&job] { return runDownload(job); });
}

}  // namespace pellomar
