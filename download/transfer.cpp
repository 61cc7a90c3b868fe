#include "download/transfer.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cinttypes>
#include <cstring>
#include <string_view>

#include "download/download.h"
#include "download/progress_bar.h"
#include "util/log.h"

namespace pellomar {

namespace {

// Read on the download thread while the driver may set them from another.
std::atomic<DownloadProgressListener> gProgressListener{nullptr};
std::atomic<DownloadByteListener> gByteListener{nullptr};

}  // namespace

void setDownloadProgressListener(DownloadProgressListener listener) { gProgressListener.store(listener); }

void setDownloadByteListener(DownloadByteListener listener) { gByteListener.store(listener); }

namespace transfer {
namespace {

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const char a = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
    if (a != prefix[i]) return false;
  }
  return true;
}

std::string_view trimmed(std::string_view value) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ' ||
                            value.back() == '\t')) {
    value.remove_suffix(1);
  }
  return value;
}

// The number that `value` starts with (at most UINT64_MAX), and how many
// digits it took; nothing when it starts with no digit.
std::optional<std::uint64_t> leadingNumber(std::string_view value, std::size_t* digits = nullptr) {
  std::uint64_t number = 0;
  std::size_t i = 0;
  for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
    const auto digit = static_cast<std::uint64_t>(value[i] - '0');
    number = number > (UINT64_MAX - digit) / 10 ? UINT64_MAX : number * 10 + digit;
  }
  if (digits) *digits = i;
  if (i == 0) return std::nullopt;
  return number;
}

// The number of a Content-Length value (blanks around it allowed), at most
// UINT64_MAX; nothing when it is no number.
std::optional<std::uint64_t> contentLength(std::string_view value) {
  value = trimmed(value);
  std::size_t digits = 0;
  const std::optional<std::uint64_t> number = leadingNumber(value, &digits);
  if (!number || digits != value.size()) return std::nullopt;
  return number;
}

// The first byte of a Content-Range value ("bytes 100-199/1000" gives 100);
// nothing for any other form ("bytes */1000", another unit).
std::optional<std::uint64_t> contentRangeStart(std::string_view value) {
  value = trimmed(value);
  if (!startsWithNoCase(value, "bytes ")) return std::nullopt;
  value = trimmed(value.substr(6));
  std::size_t digits = 0;
  const std::optional<std::uint64_t> start = leadingNumber(value, &digits);
  if (!start || digits >= value.size() || value[digits] != '-') return std::nullopt;
  return start;
}

// Judges the answer of a resumable transfer at the first byte of its body,
// when it is surely the final answer (not a redirect or a proxy's): a 206
// must start at the offset; a 200 brings the whole file, so what is there is
// emptied and it is written from byte 0; anything else does not continue the
// file. Then a body announced beyond what the file may still take is refused.
// False with attempt.refusal set (and logged) when the answer is not used.
bool beginResumedBody(Attempt& attempt) {
  ResumeCheck& check = *attempt.resume;
  check.bodyStarted = true;
  const char* url = attempt.url->c_str();
  const long status = responseStatus(attempt.handle);
  if (status == 206) {
    if (!check.rangeStart || *check.rangeStart != check.offset) {
      logMessage("[HttpDownloader] The server answered %s from byte %s instead of byte %" PRIu64 "; the part is "
                 "not continued\n",
                 url, check.rangeStart ? std::to_string(*check.rangeStart).c_str() : "(none)", check.offset);
      attempt.refusal = Refusal::kWrongRange;
      return false;
    }
  } else if (status == 200) {
    if (check.offset > 0) {
      logMessage("[HttpDownloader] The server sent %s whole instead of from byte %" PRIu64
                 "; starting again from 0\n",
                 url, check.offset);
      if (!emptyFile(attempt.out)) {
        logMessage("[HttpDownloader] Unable to empty the partial download of %s: %s\n", url, std::strerror(errno));
        attempt.refusal = Refusal::kWriteFailed;
        return false;
      }
      check.offset = 0;
      check.restartedFromZero = true;
    }
  } else {
    logMessage("[HttpDownloader] The server answered %s with HTTP status %ld, not a part or the whole file\n", url,
               status);
    attempt.refusal = Refusal::kWrongRange;
    return false;
  }
  if (attempt.announced && *attempt.announced > attempt.maxBytes - check.offset) {
    attempt.refusal = Refusal::kAnnouncedTooLarge;
    return false;
  }
  return true;
}

// libcurl's write callback: the body goes to the file until more than the
// limit has arrived; then the transfer ends at once (a short count makes
// libcurl fail it), and nothing beyond the limit is written.
std::size_t writeBody(char* data, std::size_t size, std::size_t count, void* context) {
  Attempt& attempt = *static_cast<Attempt*>(context);
  attempt.lastActivity = Clock::now();
  if (attempt.resume && !attempt.resume->bodyStarted && !beginResumedBody(attempt)) return 0;
  const std::size_t bytes = size * count;
  if (bytes > attempt.maxBytes - attempt.offset() - attempt.received) {
    attempt.refusal = Refusal::kTooLarge;
    return 0;
  }
  const std::size_t written = std::fwrite(data, 1, bytes, attempt.out);
  attempt.received += written;
  return written;
}

// libcurl's header callback, one header line at a time: counts the headers
// against kMaxHeaderBytes and, at the end of a successful response's
// headers, refuses a body announced beyond the limit before any of it is
// read (a resumable transfer decides at its first body byte instead, when its
// offset is settled). Redirects and other answers are passed over: their
// bodies are not kept.
std::size_t readHeader(char* data, std::size_t size, std::size_t count, void* context) {
  Attempt& attempt = *static_cast<Attempt*>(context);
  attempt.lastActivity = Clock::now();
  const std::size_t bytes = size * count;
  if (bytes > kMaxHeaderBytes - attempt.headerBytes) {
    attempt.refusal = Refusal::kHeadersTooLarge;
    return 0;
  }
  attempt.headerBytes += bytes;
  const std::string_view line(data, bytes);
  if (startsWithNoCase(line, "http/")) {
    attempt.announced.reset();
    if (attempt.resume) attempt.resume->rangeStart.reset();
  } else if (startsWithNoCase(line, "content-length:")) {
    attempt.announced = contentLength(line.substr(std::string_view("content-length:").size()));
  } else if (startsWithNoCase(line, "content-range:")) {
    if (attempt.resume) attempt.resume->rangeStart = contentRangeStart(line.substr(std::string_view("content-range:").size()));
  } else if (!attempt.resume && (line == "\r\n" || line == "\n")) {
    const long status = responseStatus(attempt.handle);
    if (status >= 200 && status < 300 && attempt.announced && *attempt.announced > attempt.maxBytes) {
      attempt.refusal = Refusal::kAnnouncedTooLarge;
      return 0;
    }
  }
  return bytes;
}

// libcurl's progress callback, on the download thread. Ends a transfer that
// has received nothing for its inactivity window; otherwise redraws the
// console bar and tells the listeners. The bytes count from the start of the
// file when its size is known (a resumed download goes on from its part);
// otherwise from the server's announced length, and without one there is
// nothing to show.
int reportProgress(void* context, curl_off_t downloadTotal, curl_off_t downloadNow, curl_off_t /*uploadTotal*/,
                   curl_off_t /*uploadNow*/) {
  Attempt& attempt = *static_cast<Attempt*>(context);
  if (attempt.inactivity.count() > 0 && Clock::now() - attempt.lastActivity >= attempt.inactivity) {
    logMessage("[HttpDownloader] No byte arrived for %s in %lld ms; the attempt ends\n", attempt.url->c_str(),
               static_cast<long long>(attempt.inactivity.count()));
    attempt.refusal = Refusal::kStalled;
    return 1;
  }
  std::uint64_t total = attempt.knownTotal;
  std::uint64_t now = static_cast<std::uint64_t>(downloadNow);
  if (total > 0) {
    now = attempt.offset() + now;
  } else {
    if (downloadTotal == 0) return 0;
    total = static_cast<std::uint64_t>(downloadTotal);
  }
  const double totalBytes = static_cast<double>(total);
  const double received = static_cast<double>(now);
  std::fputs(progressBarLine(totalBytes, received).c_str(), stdout);
  std::fflush(stdout);
  if (DownloadProgressListener listener = gProgressListener.load()) {
    listener(progressPercent(totalBytes, received));
  }
  if (DownloadByteListener listener = gByteListener.load()) listener(now, total);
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

// The record and the failure of an attempt that was refused on our side. The
// refusals judged while the answer arrives were logged there.
Outcome refusedAttempt(const Attempt& attempt, const std::string& url) {
  switch (attempt.refusal) {
    case Refusal::kAnnouncedTooLarge: {
      // A resumed answer announces the rest of the file; the record counts
      // the whole.
      const std::uint64_t announced = *attempt.announced + attempt.offset();
      logMessage("[HttpDownloader] The server announces %" PRIu64 " bytes for %s, more than the %" PRIu64
                 " allowed; the download is refused\n",
                 announced, url.c_str(), attempt.maxBytes);
      return Outcome(ErrorKind::kTooLarge, "the server announces " + std::to_string(announced) +
                                               " bytes, more than the " + std::to_string(attempt.maxBytes) +
                                               " allowed");
    }
    case Refusal::kTooLarge:
      logMessage("[HttpDownloader] More than %" PRIu64 " bytes arrived for %s; the download is refused\n",
                 attempt.maxBytes, url.c_str());
      return Outcome(ErrorKind::kTooLarge, "more than " + std::to_string(attempt.maxBytes) + " bytes arrived");
    case Refusal::kHeadersTooLarge:
      logMessage("[HttpDownloader] The server sent more than %" PRIu64 " bytes of headers for %s; the download is "
                 "refused\n",
                 kMaxHeaderBytes, url.c_str());
      return Outcome(ErrorKind::kTooLarge, "more than " + std::to_string(kMaxHeaderBytes) + " bytes of headers");
    case Refusal::kStalled:
      return Outcome(ErrorKind::kIo, "no byte arrived in " + std::to_string(attempt.inactivity.count()) + " ms");
    case Refusal::kWrongRange:
      return Outcome(ErrorKind::kIo, "the answer does not continue the file at byte " +
                                         std::to_string(attempt.offset()));
    case Refusal::kWriteFailed:
      return Outcome(ErrorKind::kIo, "the partial download could not be emptied");
    case Refusal::kNone:
      break;
  }
  return Outcome();
}

void* runBody(void* argument) {
  auto& job = *static_cast<std::pair<const std::function<Outcome()>*, Outcome>*>(argument);
  job.second = (*job.first)();
  return nullptr;
}

}  // namespace

CURLcode setCommonOptions(CURL* handle, const std::string& url, Attempt& attempt) {
  attempt.handle = handle;
  attempt.url = &url;
  attempt.lastActivity = Clock::now();
  CURLcode result = curl::easy_setopt(handle, CURLOPT_URL, url.c_str());
  if (result == CURLE_OK) result = curl::easy_setopt(handle, CURLOPT_WRITEFUNCTION, writeBody);
  if (result == CURLE_OK) result = curl::easy_setopt(handle, CURLOPT_WRITEDATA, &attempt);
  if (result == CURLE_OK) result = curl::easy_setopt(handle, CURLOPT_HEADERFUNCTION, readHeader);
  if (result == CURLE_OK) result = curl::easy_setopt(handle, CURLOPT_HEADERDATA, &attempt);
  if (result == CURLE_OK) result = curl::easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  if (result == CURLE_OK) result = curl::easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, reportProgress);
  if (result == CURLE_OK) result = curl::easy_setopt(handle, CURLOPT_XFERINFODATA, &attempt);
  if (result == CURLE_OK) result = allowHttpOnly(handle, CURLOPT_PROTOCOLS_STR, kProtocolsMask);
  if (result == CURLE_OK) result = curl::easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  if (result == CURLE_OK) result = curl::easy_setopt(handle, CURLOPT_MAXREDIRS, 10L);
  if (result == CURLE_OK) result = allowHttpOnly(handle, CURLOPT_REDIR_PROTOCOLS_STR, kRedirectProtocolsMask);
  if (result == CURLE_OK) result = curl::easy_setopt(handle, CURLOPT_FAILONERROR, 1L);
  if (result != CURLE_OK) {
    logMessage("[HttpDownloader] Unable to set the download options: %s\n", curl::easy_strerror(result));
  }
  return result;
}

Outcome performTransfer(CURL* handle, const Attempt& attempt, const std::string& url) {
  const CURLcode result = curl::easy_perform(handle);
  if (attempt.refusal != Refusal::kNone) return refusedAttempt(attempt, url);
  if (result != CURLE_OK) {
    logMessage("[HttpDownloader] curl_easy_perform() failed: %s\n", curl::easy_strerror(result));
    return Outcome(ErrorKind::kIo, curl::easy_strerror(result));
  }
  // The error-status option lets an authentication challenge through; the
  // final status is what counts.
  const long status = responseStatus(handle);
  if (status >= 400) {
    logMessage("[HttpDownloader] The server answered with HTTP status %ld\n", status);
    return Outcome(ErrorKind::kIo, "HTTP status " + std::to_string(status));
  }
  return Outcome();
}

long responseStatus(CURL* handle) {
  long status = 0;
  if (curl::easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) return 0;
  return status;
}

bool emptyFile(FILE* out) {
  if (std::fflush(out) != 0) return false;
  if (::ftruncate(::fileno(out), 0) != 0) return false;
  if (std::fseek(out, 0, SEEK_SET) != 0) return false;
  std::clearerr(out);
  return true;
}

Outcome onDownloadThread(const std::function<Outcome()>& body) {
  std::pair<const std::function<Outcome()>*, Outcome> job{&body, Outcome(ErrorKind::kIo, "the download did not run")};
  pthread_t thread{};
  const int error = pthread_create(&thread, nullptr, runBody, &job);
  if (error != 0) {
    logMessage("[HttpDownloader] Unable to start the download thread: %s\n", std::strerror(error));
    return Outcome(ErrorKind::kIo, std::string("cannot start the download thread: ") + std::strerror(error));
  }
  // Blocking here is the point: the caller needs the file before it goes on.
  pthread_join(thread, nullptr);
  return job.second;
}

}  // namespace transfer
}  // namespace pellomar
