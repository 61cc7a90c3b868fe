// A download of a file whose size and digest are known in advance (a signed
// manifest names them): what arrives is kept in a part file beside the final
// one, so that an interrupted download goes on from where it stopped, in the
// next attempt or the next run, with HTTP Range requests.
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
#include <optional>
#include <string>
#include <thread>

#include "crypto/file_digest.h"
#include "download/curl_library.h"
#include "download/download.h"
#include "download/transfer.h"
#include "util/log.h"
#include "util/scoped.h"

namespace pellomar {
namespace {

using transfer::Attempt;
using transfer::Clock;
using transfer::Refusal;
using transfer::ResumeCheck;
using transfer::UniqueCurl;

// An attempt with less than this left of the total deadline is not started.
constexpr std::chrono::milliseconds kDeadlineSlack{100};

bool isSha256Hex(const std::string& text) {
  if (text.size() != 64) return false;
  return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The record and the failure of a step on the part that the system refused
// (`what`: "write", "empty", ...), from errno.
Outcome partFailure(const std::string& part, const char* what) {
  const int error = errno;
  logMessage("[HttpDownloader] Unable to %s %s: %s\n", what, part.c_str(), std::strerror(error));
  return Outcome(ErrorKind::kIo, std::string("cannot ") + what + " " + part + ": " + std::strerror(error));
}

// Why an existing part is not used; empty when it is this user's own regular
// file, with no other name, that nobody else may read or write.
std::string whyPartIsUnusable(const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  if (st.st_uid != ::geteuid()) return "owned by user " + std::to_string(st.st_uid);
  if (st.st_nlink != 1) return "it has other names";
  if ((st.st_mode & 077) != 0) return "open to other users";
  return std::string();
}

// The part file, open for reading and writing: created exclusively (0600
// through its descriptor, whatever the umask), or the existing one when it is
// usable. An existing one that is not (a link, a file of another user's, one
// open to others) is never followed or read: it is removed and a fresh one
// created in its place. kUnsupported when such a file cannot be removed or
// comes back at once; kIo when the file cannot be created or opened.
Result<UniqueFile> openPart(const std::string& part) {
  for (int round = 0; round < 2; ++round) {
    UniqueFd fd(::open(part.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.valid() && ::fchmod(fd.get(), 0600) != 0) {
      Outcome failed = partFailure(part, "set the mode of");
      fd.reset();
      ::unlink(part.c_str());
      return failed;
    }
    if (!fd.valid() && errno == EEXIST) {
      // Opened without blocking so that a FIFO planted here cannot hold the
      // run; judged through the descriptor, so nothing swapped in after the
      // check is used.
      fd.reset(::open(part.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
      struct stat st {};
      std::string why;
      if (!fd.valid()) {
        why = errno == ELOOP ? std::string("a link") : std::string(std::strerror(errno));
      } else if (::fstat(fd.get(), &st) != 0) {
        why = std::strerror(errno);
      } else {
        why = whyPartIsUnusable(st);
      }
      if (!why.empty()) {
        fd.reset();
        if (round > 0 || ::unlink(part.c_str()) != 0) {
          logMessage("[HttpDownloader] The partial download %s cannot be used (%s) and stays where it is\n",
                     part.c_str(), why.c_str());
          return Outcome(ErrorKind::kUnsupported, "the partial download " + part + " cannot be used: " + why);
        }
        logMessage("[HttpDownloader] The partial download %s is not used (%s); it is removed\n", part.c_str(),
                   why.c_str());
        continue;
      }
    }
    if (!fd.valid()) return partFailure(part, "open");
    FILE* file = ::fdopen(fd.get(), "r+b");
    if (file == nullptr) return partFailure(part, "open");
    fd.release();
    return UniqueFile(file);
  }
  return Outcome(ErrorKind::kUnsupported, "the partial download " + part + " cannot be used");
}

// The bytes the part holds, everything written so far flushed; nothing with
// errno when that fails.
std::optional<std::uint64_t> partBytes(FILE* out) {
  struct stat st {};
  if (std::fflush(out) != 0 || ::fstat(::fileno(out), &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

// Empties the part, for a download that starts again from 0.
Outcome emptyPart(FILE* out, const std::string& part) {
  return transfer::emptyFile(out) ? Outcome() : partFailure(part, "empty");
}

// Closes the part that stays for a later try; a failure is only logged (the
// download has failed already, and what reached the disk is judged again
// by the next try).
void keepPart(UniqueFile out, const std::string& part) {
  if (!closeFile(std::move(out))) static_cast<void>(partFailure(part, "finish writing"));
}

// How one transfer ended.
struct TransferEnd {
  Outcome outcome;
  Refusal refusal = Refusal::kNone;
  long status = 0;
  std::uint64_t received = 0;
  bool restartedFromZero = false;
};

// One transfer of the rest of the file from `offset` (the whole file when 0),
// appended to `out` (positioned there), through the environment's proxy or
// `direct`, within the policy's connection and inactivity limits and, when
// given, until `deadline`.
TransferEnd transferFrom(const ResumableDownload& d, const RetryPolicy& policy, FILE* out, std::uint64_t offset,
                         bool direct, std::optional<Clock::time_point> deadline) {
  TransferEnd end;
  UniqueCurl handle(curl::easy_init());
  if (!handle) {
    logMessage("[HttpDownloader] Unable to initialise CURL!\n");
    end.outcome = Outcome(ErrorKind::kIo, "CURL could not be initialised");
    return end;
  }
  Attempt attempt{};
  attempt.out = out;
  attempt.maxBytes = d.size;
  attempt.knownTotal = d.size;
  attempt.inactivity = std::chrono::duration_cast<std::chrono::milliseconds>(policy.stallWindow);
  attempt.resume.emplace();
  attempt.resume->offset = offset;
  CURLcode options = transfer::setCommonOptions(handle.get(), d.url, attempt);
  if (options == CURLE_OK) {
    // What each option is for: a host that takes no connection fails the
    // attempt soon; the rest of the file is asked for by a Range; the
    // direct attempts pass over a proxy that may be what fails; the total
    // deadline ends even a transfer that keeps receiving.
    options = curl::easy_setopt(handle.get(), CURLOPT_CONNECTTIMEOUT_MS,
                                static_cast<long>(std::max<std::chrono::milliseconds::rep>(1, policy.connectTimeout.count())));
    const std::string range = std::to_string(offset) + "-";
    if (options == CURLE_OK && offset > 0) options = curl::easy_setopt(handle.get(), CURLOPT_RANGE, range.c_str());
    if (options == CURLE_OK && direct) options = curl::easy_setopt(handle.get(), CURLOPT_PROXY, "");
    if (options == CURLE_OK && deadline) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
      options = curl::easy_setopt(handle.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(1, left.count())));
    }
    if (options != CURLE_OK) {
      logMessage("[HttpDownloader] Unable to set the download options: %s\n", curl::easy_strerror(options));
    }
  }
  end.outcome = options == CURLE_OK ? transfer::performTransfer(handle.get(), attempt, d.url)
                                    : Outcome(ErrorKind::kIo, curl::easy_strerror(options));
  end.refusal = attempt.refusal;
  end.status = transfer::responseStatus(handle.get());
  end.received = attempt.received;
  end.restartedFromZero = attempt.resume->restartedFromZero;
  return end;
}

// Whether the whole part has the expected digest; kIo when it cannot be read.
Result<bool> digestMatches(FILE* out, const ResumableDownload& d, const std::string& part) {
  const Result<std::string> digest = sha256OfOpenFile(::fileno(out), d.size);
  if (!digest) {
    logMessage("[HttpDownloader] Unable to read %s: %s\n", part.c_str(), digest.status().detail().c_str());
    return digest.status();
  }
  const std::string& hex = *digest;
  if (hex == d.sha256) return true;
  logMessage("[HttpDownloader] The SHA-256 of %s is %s, not the expected %s\n", part.c_str(), hex.c_str(),
             d.sha256.c_str());
  return false;
}

// Puts the whole part in place as `d.file`.
Outcome finish(UniqueFile out, const ResumableDownload& d, const std::string& part, const DownloadStats& stats) {
  if (!closeFile(std::move(out))) return partFailure(part, "finish writing");
  if (::rename(part.c_str(), d.file.c_str()) != 0) {
    const int error = errno;
    logMessage("[HttpDownloader] Unable to rename %s to %s: %s\n", part.c_str(), d.file.c_str(), std::strerror(error));
    return Outcome(ErrorKind::kIo, "cannot rename " + part + " to " + d.file + ": " + std::strerror(error));
  }
  logMessage("[HttpDownloader] Downloaded %s to %s: %" PRIu64 " bytes, %" PRIu64 " received in %d attempts\n",
             d.url.c_str(), d.file.c_str(), d.size, stats.bytesReceived, stats.attempts);
  return Outcome();
}

Outcome runResumable(const ResumableDownload& d, const RetryPolicy& policy, DownloadStats& stats) {
  if (!isSha256Hex(d.sha256)) {
    logMessage("[HttpDownloader] The expected digest of %s is not a SHA-256: %s\n", d.url.c_str(), d.sha256.c_str());
    return Outcome(ErrorKind::kUnsupported, "the expected digest is not a SHA-256: " + d.sha256);
  }
  const std::string part = d.file + ".part";
  Result<UniqueFile> opened = openPart(part);
  if (!opened) return opened.status();
  UniqueFile out = std::move(*opened);
  logMessage("[HttpDownloader] Downloading %s to %s (%" PRIu64 " bytes)\n", d.url.c_str(), d.file.c_str(), d.size);

  std::optional<Clock::time_point> deadline;
  if (policy.totalDeadline) {
    // The deadline is the server's: it counts once libcurl is loaded (a load
    // that fails shows at the first attempt).
    static_cast<void>(curl::load());
    deadline = Clock::now() + *policy.totalDeadline;
  }
  const int attemptsPerRound = std::max(1, policy.attempts);
  int attemptsMade = 0;  // in this round: a digest failure starts another
  bool digestRestartLeft = true;
  bool waitFirst = false;
  std::chrono::milliseconds backoff = policy.firstBackoff;
  Outcome lastFailure(ErrorKind::kIo, "no attempt was made");

  for (;;) {
    const std::optional<std::uint64_t> have = partBytes(out.get());
    if (!have) return partFailure(part, "write");
    if (*have > d.size) {
      logMessage("[HttpDownloader] The partial download %s holds more than %" PRIu64 " bytes; starting again from 0\n",
                 part.c_str(), d.size);
      if (Outcome emptied = emptyPart(out.get(), part); !emptied) return emptied;
      continue;
    }
    if (*have == d.size) {
      const Result<bool> matches = digestMatches(out.get(), d, part);
      if (!matches) return matches.status();
      if (*matches) return finish(std::move(out), d, part, stats);
      if (!digestRestartLeft) {
        logMessage("[HttpDownloader] The download of %s is refused: its digest is not the expected one\n",
                   d.url.c_str());
        out.reset();
        ::unlink(part.c_str());
        return Outcome(ErrorKind::kSignatureRefused, "the SHA-256 of " + d.url + " is not the expected " + d.sha256);
      }
      // The part may hold an older file's bytes, or a server's mistake:
      // once more from the start, with a whole set of attempts.
      logMessage("[HttpDownloader] Starting the download of %s again from 0\n", d.url.c_str());
      if (Outcome emptied = emptyPart(out.get(), part); !emptied) return emptied;
      digestRestartLeft = false;
      attemptsMade = 0;
      waitFirst = false;
      backoff = policy.firstBackoff;
      continue;
    }

    if (attemptsMade == attemptsPerRound) {
      logMessage("[HttpDownloader] The download of %s failed after %d attempts; the %" PRIu64
                 " bytes that arrived are kept for the next try\n",
                 d.url.c_str(), attemptsMade, *have);
      keepPart(std::move(out), part);
      return lastFailure;
    }
    // The total deadline is judged before and after each wait: no attempt
    // starts without time left.
    const auto outOfTime = [&]() -> std::optional<Outcome> {
      if (!deadline || Clock::now() < *deadline - kDeadlineSlack) return std::nullopt;
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(*policy.totalDeadline).count();
      logMessage("[HttpDownloader] The download of %s did not end within its deadline of %lld ms; the %" PRIu64
                 " bytes that arrived are kept for the next try\n",
                 d.url.c_str(), static_cast<long long>(ms), *have);
      keepPart(std::move(out), part);
      return Outcome(ErrorKind::kIo, "the download did not end within its deadline of " + std::to_string(ms) + " ms");
    };
    if (std::optional<Outcome> late = outOfTime()) return *late;
    if (waitFirst) {
      std::chrono::milliseconds wait = std::min(backoff, kMaxBackoff);
      if (deadline) {
        wait = std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()));
      }
      logMessage("[HttpDownloader] Attempt %d of %d for %s failed (%s); trying again in %lld ms\n", attemptsMade,
                 attemptsPerRound, d.url.c_str(), lastFailure.detail().c_str(), static_cast<long long>(wait.count()));
      std::this_thread::sleep_for(wait);
      backoff = std::min(backoff * 2, kMaxBackoff);
      if (std::optional<Outcome> late = outOfTime()) return *late;
    }

    ++attemptsMade;
    ++stats.attempts;
    if (*have > 0) logMessage("[HttpDownloader] Resuming %s at %" PRIu64 " bytes\n", d.url.c_str(), *have);
    if (::fseeko(out.get(), static_cast<off_t>(*have), SEEK_SET) != 0) return partFailure(part, "write");
    // Every second attempt goes direct: a proxy from the environment is the
    // usual reason for a failure that a direct connection does not have.
    const TransferEnd end = transferFrom(d, policy, out.get(), *have, stats.attempts % 2 == 0, deadline);
    stats.bytesReceived += end.received;
    stats.resumedFrom = end.restartedFromZero ? 0 : *have;
    if (end.outcome) {
      const std::uint64_t now = (end.restartedFromZero ? 0 : *have) + end.received;
      if (now < d.size) {
        // A body that ended in good order before the file's end: the rest is
        // asked for again.
        logMessage("[HttpDownloader] The answer for %s ended at %" PRIu64 " of %" PRIu64 " bytes\n", d.url.c_str(),
                   now, d.size);
        lastFailure = Outcome(ErrorKind::kIo, "the answer ended at " + std::to_string(now) + " of " +
                                                  std::to_string(d.size) + " bytes");
        waitFirst = true;
      }
      continue;
    }
    lastFailure = end.outcome;
    waitFirst = true;
    switch (end.refusal) {
      case Refusal::kTooLarge:
      case Refusal::kAnnouncedTooLarge:
      case Refusal::kHeadersTooLarge:
      case Refusal::kWriteFailed:
        // The same server would send the same again. What fits the size stays
        // for the next try (its digest decides at the end).
        keepPart(std::move(out), part);
        return end.outcome;
      case Refusal::kWrongRange:
        // An answer that does not continue the part: the next one asks for
        // the whole file.
        waitFirst = false;
        if (Outcome emptied = emptyPart(out.get(), part); !emptied) return emptied;
        logMessage("[HttpDownloader] Starting the download of %s again from 0\n", d.url.c_str());
        break;
      case Refusal::kNone:
      case Refusal::kStalled:
        if (end.status == 416 && *have > 0) {
          // Nothing beyond the part on the server: it is not a beginning of
          // this file.
          logMessage("[HttpDownloader] The server has nothing beyond byte %" PRIu64 " of %s; starting again from 0\n",
                     *have, d.url.c_str());
          waitFirst = false;
          if (Outcome emptied = emptyPart(out.get(), part); !emptied) return emptied;
        }
        break;
    }
  }
}

}  // namespace

Outcome downloadResumable(const ResumableDownload& d, const RetryPolicy& policy, DownloadStats* stats) {
  DownloadStats local;
  DownloadStats& counted = stats ? *stats : local;
  counted = DownloadStats{};
  std::fflush(stdout);
  const Outcome result = transfer::onDownloadThread([&] { return runResumable(d, policy, counted); });
  std::fflush(stdout);
  return result;
}

}  // namespace pellomar
