// The extractor's one log: timed records on standard output and, once the
// location phase has opened it, in the log file of the master folder.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace pellomar {

// `text` with the password of every URL in it ("scheme://user:password@host")
// replaced by "****": records never carry one.
std::string maskUrlPasswords(std::string text);

// `text` with every control byte but the line end and the tab (0x00-0x1F and
// 0x7F) shown as "\\xHH": a record that carries text from outside (a version
// file, a server's answer, a path from an archive) can then neither move the
// terminal's cursor, retitle or clear it, nor forge a line of its own in the log.
std::string escapeControlBytes(std::string text);

// Writes one record: the prefix "+%-8llu " (milliseconds since the previous
// record, 0 for the first) and the formatted text, to the log file (when one is
// set) and to standard output. The caller supplies the complete text, tag and
// line end included; passwords in URLs are masked and control bytes escaped
// (maskUrlPasswords, escapeControlBytes). Never fails: write errors are ignored.
void logMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Writes the message as one record between two banner records of 43 '*'.
void logError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Three records opening a section: 48 '+', "+++ Start: <name>", 48 '+'.
void logStartSection(const char* name);
// Three records closing a section: 48 '-', "--- End: <name>", 48 '-'.
void logEndSection(const char* name);

// Whether records are written to standard output as well (the default). The
// vendor tool's inspect command turns this off while it reads a wrapper with
// the extractor's readers: it prints a listing of its own and reports each
// refusal from the status they return.
void setLogToStandardOutput(bool on);

// Makes `file` the log file (nullptr for none). The stream is borrowed until
// closeLoggedFile; an earlier stream is not closed.
void setFileToLogTo(FILE* file);
// Writes the closing record, then closes and forgets the log file.
void closeLoggedFile();
// Logs the current working directory ("" when it cannot be read).
void printWorkingDir();

// Wall clock in milliseconds since the epoch (gettimeofday).
std::uint64_t systemTimeMillis();
// Milliseconds since the epoch wrapped to 32 bits; 0 when the clock fails.
std::uint32_t getCurrentTimeMillis();
// Milliseconds within the current second (0..999); 0 when the clock fails.
int getJustMillis();

// The record prefix for an elapsed time, e.g. "+15       ".
std::string formatLogPrefix(std::uint64_t elapsedMillis);
// Elapsed time between two records as the log computes it: 0 before the first
// record (last == 0), otherwise the unsigned 64-bit difference, so a clock set
// back shows as a wrapped number.
std::uint64_t logElapsed(std::uint64_t now, std::uint64_t last);

}  // namespace pellomar
