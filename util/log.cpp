// The extractor's timed log and its millisecond clocks.
#include "util/log.h"

#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <vector>

namespace pellomar {
namespace {

// systemTimeMillis just after the latest record was written; 0 until the
// first record, which is how that record knows to show 0.
std::uint64_t lastTimestamp = 0;
// The log file in the master folder's "logs" folder, or none. The location
// phase owns the opening; closeLoggedFile the closing.
FILE* fileToLogTo = nullptr;
bool logToStandardOutput = true;

constexpr char kErrorBanner[] = "*******************************************\n";
constexpr char kStartBanner[] = "++++++++++++++++++++++++++++++++++++++++++++++++\n";
constexpr char kEndBanner[] = "------------------------------------------------\n";
static_assert(sizeof(kErrorBanner) == 43 + 2, "43 asterisks and a line end");
static_assert(sizeof(kStartBanner) == 48 + 2, "48 plus signs and a line end");
static_assert(sizeof(kEndBanner) == 48 + 2, "48 minus signs and a line end");

// The record's text as printf makes it.
__attribute__((format(printf, 1, 0))) std::string formatRecord(const char* format, va_list args) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  va_list measure;
  va_copy(measure, args);
  const int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (length <= 0) return std::string();
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, args);
#pragma GCC diagnostic pop
  text.pop_back();
  return text;
}

// Writes one record to the log file and the console, with any password in a
// URL masked. The prefix is computed once so that both destinations show the
// same number; the timestamp is taken after the writes so that slow output
// never counts towards the next record.
__attribute__((format(printf, 1, 0))) void writeRecord(const char* format, va_list args) {
  const std::string prefix = formatLogPrefix(logElapsed(systemTimeMillis(), lastTimestamp));
  const std::string text = escapeControlBytes(maskUrlPasswords(formatRecord(format, args)));
  if (fileToLogTo != nullptr) {
    std::fputs(prefix.c_str(), fileToLogTo);
    std::fwrite(text.data(), 1, text.size(), fileToLogTo);
    std::fflush(fileToLogTo);
  }
  if (logToStandardOutput) {
    std::fputs(prefix.c_str(), stdout);
    std::fwrite(text.data(), 1, text.size(), stdout);
  }
  std::fflush(stdout);
  std::fflush(stderr);
  lastTimestamp = systemTimeMillis();
}

void writeFixedRecord(const char* text) { logMessage("%s", text); }

// The realtime clock as the old millisecond-field clock reported it: whole
// seconds and the milliseconds within the second. False when it cannot be read.
bool readMillisClock(std::uint32_t& seconds, std::uint32_t& millis) {
  timespec now{};
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) return false;
  seconds = static_cast<std::uint32_t>(now.tv_sec);
  millis = static_cast<std::uint32_t>(now.tv_nsec / 1000000);
  return true;
}

}  // namespace

std::string maskUrlPasswords(std::string text) {
  static constexpr char kMask[] = "****";
  for (std::size_t scheme = text.find("://"); scheme != std::string::npos; scheme = text.find("://", scheme + 3)) {
    const std::size_t start = scheme + 3;
    // The authority ends at the path, query, fragment or a blank.
    std::size_t end = start;
    while (end < text.size() && std::strchr("/?#\" \t\r\n", text[end]) == nullptr) ++end;
    const std::size_t at = text.rfind('@', end == 0 ? 0 : end - 1);
    if (at == std::string::npos || at < start || at >= end) continue;
    const std::size_t colon = text.find(':', start);
    if (colon == std::string::npos || colon >= at) continue;
    text.replace(colon + 1, at - colon - 1, kMask);
  }
  return text;
}

std::string escapeControlBytes(std::string text) {
  const auto isControl = [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && c != '\n' && c != '\t') || byte == 0x7F;
  };
  std::size_t at = 0;
  while (at < text.size() && !isControl(text[at])) ++at;
  if (at == text.size()) return text;  // the usual record: nothing to copy
  std::string shown = text.substr(0, at);
  for (; at < text.size(); ++at) {
    if (!isControl(text[at])) {
      shown += text[at];
      continue;
    }
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned>(static_cast<unsigned char>(text[at])));
    shown += escaped;
  }
  return shown;
}

std::string formatLogPrefix(std::uint64_t elapsedMillis) {
  char text[32];
  std::snprintf(text, sizeof text, "+%-8llu ", static_cast<unsigned long long>(elapsedMillis));
  return text;
}

std::uint64_t logElapsed(std::uint64_t now, std::uint64_t last) {
  if (last == 0) return 0;
  return now - last;  // a clock set back wraps on purpose
}

void setLogToStandardOutput(bool on) { logToStandardOutput = on; }

void logMessage(const char* format, ...) {
  va_list args;
  va_start(args, format);
  writeRecord(format, args);
  va_end(args);
}

void logError(const char* format, ...) {
  writeFixedRecord(kErrorBanner);
  va_list args;
  va_start(args, format);
  writeRecord(format, args);
  va_end(args);
  writeFixedRecord(kErrorBanner);
  std::fflush(stdout);
  std::fflush(stderr);
}

void logStartSection(const char* name) {
  writeFixedRecord(kStartBanner);
  logMessage("+++ Start: %s\n", name);
  writeFixedRecord(kStartBanner);
}

void logEndSection(const char* name) {
  writeFixedRecord(kEndBanner);
  logMessage("--- End: %s\n", name);
  writeFixedRecord(kEndBanner);
}

void setFileToLogTo(FILE* file) { fileToLogTo = file; }

void closeLoggedFile() {
  // This record is the last one the file receives; later ones reach the
  // console only.
  logMessage("[Utils] Closing logging file.\n");
  if (fileToLogTo != nullptr) {
    std::fclose(fileToLogTo);
    fileToLogTo = nullptr;
  }
}

void printWorkingDir() {
  // Start with the classic 1024 bytes and grow for deep working folders; a
  // folder that still cannot be read is shown as an empty text.
  constexpr std::size_t kMaxPath = std::size_t{1} << 20;
  std::vector<char> buffer(1024);
  for (;;) {
    if (getcwd(buffer.data(), buffer.size()) != nullptr) {
      logMessage("[Extractor] Working dir is '%s'\n", buffer.data());
      return;
    }
    if (errno != ERANGE || buffer.size() >= kMaxPath) break;
    buffer.resize(buffer.size() * 2);
  }
  logMessage("[Extractor] Working dir is '%s'\n", "");
}

std::uint64_t systemTimeMillis() {
  timeval now{};
  if (gettimeofday(&now, nullptr) != 0) return 0;
  return static_cast<std::uint64_t>(now.tv_sec) * 1000u +
         static_cast<std::uint64_t>(now.tv_usec) / 1000u;
}

std::uint32_t getCurrentTimeMillis() {
  std::uint32_t seconds = 0;
  std::uint32_t millis = 0;
  if (!readMillisClock(seconds, millis)) return 0;
  return seconds * 1000u + millis;  // 32-bit arithmetic: wraps like the original clock
}

int getJustMillis() {
  std::uint32_t seconds = 0;
  std::uint32_t millis = 0;
  if (!readMillisClock(seconds, millis)) return 0;
  return static_cast<int>(millis);
}

}  // namespace pellomar
