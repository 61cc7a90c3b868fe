// One libcurl transfer as every download of the extractor makes it: the
// handle's options (http and https only, redirects included; proxies and TLS
// from libcurl's defaults and the environment), the count of what arrives
// against the download's cap, the header cap, the progress bar and listeners,
// and the thread a download runs on. downloadFile and downloadResumable build
// on it; nothing outside download/ includes it.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "download/curl_library.h"
#include "util/status.h"

namespace pellomar::transfer {

using Clock = std::chrono::steady_clock;

// The response headers of one attempt, redirects and proxy answers included,
// may hold this much: far beyond any real answer, and the end of a server
// that sends header lines without end.
inline constexpr std::uint64_t kMaxHeaderBytes = 256 * 1024;

struct CurlEasyCleanup {
  void operator()(CURL* handle) const noexcept { curl::easy_cleanup(handle); }
};
// An easy handle, released when the attempt ends.
using UniqueCurl = std::unique_ptr<CURL, CurlEasyCleanup>;

// Why an attempt was ended on our side rather than failed.
enum class Refusal {
  kNone,
  kAnnouncedTooLarge,  // a Content-Length beyond the limit, before the body
  kTooLarge,           // more body bytes than the limit arrived
  kHeadersTooLarge,    // more than kMaxHeaderBytes of headers
  kStalled,            // no byte for the inactivity window
  kWrongRange,         // an answer that does not continue the file where asked
  kWriteFailed,        // the file could not be emptied for an answer from byte 0
};

// What a resumable transfer checks of its answer before the first byte of the
// body is written (see Attempt::resume).
struct ResumeCheck {
  // Bytes of the file already there: the Range request asked for the rest.
  std::uint64_t offset = 0;
  // Set when a 200 answered the range request: the file was emptied and the
  // body is written from byte 0.
  bool restartedFromZero = false;
  // The start of the answer's Content-Range, when it has one.
  std::optional<std::uint64_t> rangeStart;
  // The body has begun: the answer has been judged.
  bool bodyStarted = false;
};

// One transfer's count of what arrived, kept by libcurl's callbacks on the
// download thread.
struct Attempt {
  CURL* handle = nullptr;
  FILE* out = nullptr;
  const std::string* url = nullptr;  // for the records of the callbacks
  // The most the file may hold; with `resume`, bytes already in it count.
  std::uint64_t maxBytes = 0;
  std::uint64_t received = 0;
  std::uint64_t headerBytes = 0;
  // The Content-Length of the response being read, if it gave one.
  std::optional<std::uint64_t> announced;
  Refusal refusal = Refusal::kNone;
  // The whole file's size when known in advance (the progress counts the
  // bytes already there); 0 to take the length the server announces.
  std::uint64_t knownTotal = 0;
  // No byte for this long ends the transfer (Refusal::kStalled); zero for
  // none (downloadFile has libcurl's low-speed limit instead).
  std::chrono::milliseconds inactivity{0};
  Clock::time_point lastActivity{};
  // Set for a resumable transfer: the answer must continue the file at its
  // offset (206 from there) or bring it whole (200, written from byte 0).
  std::optional<ResumeCheck> resume;

  // Bytes of the file before this answer's body.
  std::uint64_t offset() const { return resume ? resume->offset : 0; }
};

// Sets the options every download's transfer has: the URL, the callbacks that
// write the body to attempt.out within attempt.maxBytes and count the
// headers, the progress bar and listeners, http and https only (also as
// redirect targets, at most 10 followed), and an error status that fails the
// transfer instead of being saved. Logs a failure. `attempt` must stay where it
// is until the transfer ends.
CURLcode setCommonOptions(CURL* handle, const std::string& url, Attempt& attempt);

// Runs one prepared transfer: success when it completed with a status below
// 400 and within the limits. A transfer refused on our side is logged with
// its reason (kTooLarge for the size and header refusals, kIo otherwise);
// libcurl's failure is logged as "[HttpDownloader] curl_easy_perform()
// failed: ...".
Outcome performTransfer(CURL* handle, const Attempt& attempt, const std::string& url);

// The HTTP status of the last answer of a transfer; 0 when there was none.
long responseStatus(CURL* handle);

// Empties the output file and moves back to its start, so that nothing an
// earlier answer wrote stays in front of the next one's data. False with
// errno.
bool emptyFile(FILE* out);

// Runs `body` on a thread of its own and waits for it: a download blocks its
// caller, who needs the file before going on. kIo when no thread could be
// started.
Outcome onDownloadThread(const std::function<Outcome()>& body);

}  // namespace pellomar::transfer
