#include "util/log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "testing/files.h"
#include "testing/log_records.h"
#include "testing/temp_dir.h"

namespace pellomar {
namespace {

using test::captureStdout;
using test::expectRecords;
using test::readFile;

const std::string kErrorBanner(43, '*');
const std::string kStartBanner(48, '+');
const std::string kEndBanner(48, '-');

TEST(LogPrefixTest, ElapsedIsLeftAlignedInEightColumnsAndWidens) {
  struct Case {
    std::uint64_t elapsed;
    std::string prefix;
  };
  const std::vector<Case> cases = {
      {0, "+0        "},
      {15, "+15       "},  // the digits, then seven blanks
      {12345678, "+12345678 "},
      {123456789, "+123456789 "},
      {std::numeric_limits<std::uint64_t>::max(), "+18446744073709551615 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.elapsed);
    EXPECT_EQ(formatLogPrefix(c.elapsed), c.prefix);
  }
}

TEST(LogPrefixTest, ElapsedIsZeroFirstAndWrapsWhenTheClockGoesBack) {
  struct Case {
    const char* what;
    std::uint64_t now;
    std::uint64_t last;
    std::uint64_t elapsed;
  };
  const std::vector<Case> cases = {
      {"first record", 1700000000123u, 0, 0},
      {"15 ms later", 1700000000138u, 1700000000123u, 15},
      {"same millisecond", 1700000000123u, 1700000000123u, 0},
      {"clock set back 15 ms", 1700000000123u, 1700000000138u,
       std::numeric_limits<std::uint64_t>::max() - 14},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(logElapsed(c.now, c.last), c.elapsed);
  }
  EXPECT_EQ(formatLogPrefix(logElapsed(1000, 1015)), "+18446744073709551601 ");
}

// The first record of a process shows 0. Run in a freshly started copy of the
// test program, since this process has logged before.
TEST(LogDeathTest, FirstRecordOfTheRunShowsZero) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        logMessage("[Test] first record\n");
        logMessage("[Test] second record\n");
        std::exit(0);
      },
      ::testing::ExitedWithCode(0),
      "\\+0        \\[Test\\] first record\n\\+[0-9]+ +\\[Test\\] second");
}

TEST(LogTest, RecordsCarryTheCallersTextAfterThePrefix) {
  const std::string output = captureStdout([] {
    logMessage("[Test] number %d and %s\n", 42, "text");
    logMessage("no line end");
    logMessage("[Test] %llu\n", 18446744073709551615ull);
  });
  // A record without "\n" runs on into the next record's prefix.
  expectRecords(output,
                {"[Test] number 42 and text\n", "no line end", "[Test] 18446744073709551615\n"});
  std::size_t pos = 0;
  std::uint64_t elapsed = 0;
  ASSERT_TRUE(test::readPrefix(output, pos, &elapsed));
  EXPECT_LT(elapsed, 60000u) << "records in quick succession show a small number";
}

TEST(LogTest, PasswordsInUrlsAreMasked) {
  struct Case {
    const char* text;
    const char* masked;
  };
  const Case cases[] = {
      {"http://user:secret@host/path", "http://user:****@host/path"},
      {"[Extractor] Will use Static Update URL: https://a:b@x.example:8443/u/\n",
       "[Extractor] Will use Static Update URL: https://a:****@x.example:8443/u/\n"},
      {"two http://u:p1@h/ and ftp://v:p2@g?q", "two http://u:****@h/ and ftp://v:****@g?q"},
      {"password with @ in it http://u:p@ss@host/", "password with @ in it http://u:****@host/"},
      {"user only http://user@host/", "user only http://user@host/"},
      {"no user http://host:8080/a:b@c", "no user http://host:8080/a:b@c"},
      {"no URL user:secret@host", "no URL user:secret@host"},
      {"cut short http://u:p", "cut short http://u:p"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(maskUrlPasswords(c.text), c.masked);
  }

  // Every record goes through it.
  ::testing::internal::CaptureStdout();
  logMessage("[JREDownload] Fetching JRE Version from %s\n", "http://vendor:hunter2@127.0.0.1/v.txt");
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("hunter2"), std::string::npos) << out;
  EXPECT_NE(out.find("http://vendor:****@127.0.0.1/v.txt\n"), std::string::npos) << out;
}

TEST(LogTest, ControlBytesFromOutsideAreShownEscaped) {
  struct Case {
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"[JREDownload] JRE Version is 17\n", "[JREDownload] JRE Version is 17\n"},
      {"tab\tstays", "tab\tstays"},
      {"\x1b]0;owned\x07title", "\\x1B]0;owned\\x07title"},
      {"\x1b[2J\x1b[Hcleared", "\\x1B[2J\\x1B[Hcleared"},
      {"carriage\rreturn", "carriage\\x0Dreturn"},
      {std::string("nul\0byte", 8), "nul\\x00byte"},
      {"del\x7f", "del\\x7F"},
      {"utf-8 \xc3\xa9 stays", "utf-8 \xc3\xa9 stays"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(escapeControlBytes(c.text), c.shown);
  }

  // Every record goes through it, byte by byte as a version file is echoed too.
  ::testing::internal::CaptureStdout();
  logMessage("[JREDownload] Extracting version: ");
  for (char c : std::string("1\x1b[2J7")) logMessage("%c", c);
  logMessage("\n");
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
  EXPECT_NE(out.find("\\x1B"), std::string::npos) << out;
}

TEST(LogTest, ErrorsAndSectionsAreFramedByBanners) {
  struct Case {
    const char* what;
    std::function<void()> log;
    std::vector<std::string> records;
  };
  const std::vector<Case> cases = {
      {"error",
       [] { logError("[Test] broken %s\n", "pipe"); },
       {kErrorBanner + "\n", "[Test] broken pipe\n", kErrorBanner + "\n"}},
      {"error without line end",
       [] { logError("oops"); },
       {kErrorBanner + "\n", "oops", kErrorBanner + "\n"}},
      {"start section",
       [] { logStartSection("Reading the tail"); },
       {kStartBanner + "\n", "+++ Start: Reading the tail\n", kStartBanner + "\n"}},
      {"start section with line end",
       [] { logStartSection("Extracting wrapper tail\n"); },
       {kStartBanner + "\n", "+++ Start: Extracting wrapper tail\n\n", kStartBanner + "\n"}},
      {"end section",
       [] { logEndSection("Reading the tail"); },
       {kEndBanner + "\n", "--- End: Reading the tail\n", kEndBanner + "\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    expectRecords(captureStdout(c.log), c.records);
  }
}

TEST(LogTest, PrintWorkingDirShowsTheCurrentFolder) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  expectRecords(captureStdout([] { printWorkingDir(); }),
                {"[Extractor] Working dir is '" + std::string(cwd) + "'\n"});
}

class LogFileTest : public test::TempDirTest {};

TEST_F(LogFileTest, FileGetsTheSameRecordsAsTheConsoleUntilClosed) {
  const std::string logPath = path("Wrapper-test.log");
  FILE* file = std::fopen(logPath.c_str(), "w");
  ASSERT_NE(file, nullptr);

  std::string before;
  std::string during;
  std::string after;
  std::string fileWhileOpen;
  before = captureStdout([] { logMessage("[Test] before the file\n"); });
  during = captureStdout([&] {
    setFileToLogTo(file);
    logMessage("[Test] in the file %d\n", 7);
    fileWhileOpen = readFile(logPath);  // each record is flushed at once
    logError("[Test] failure\n");
    logStartSection("Section");
    closeLoggedFile();
  });
  after = captureStdout([] { logMessage("[Test] console only\n"); });

  expectRecords(before, {"[Test] before the file\n"});
  expectRecords(after, {"[Test] console only\n"});
  expectRecords(fileWhileOpen, {"[Test] in the file 7\n"});
  // Same numbers and texts in both destinations; the closing record is the
  // file's last.
  EXPECT_EQ(readFile(logPath), during);
  expectRecords(during, {"[Test] in the file 7\n", kErrorBanner + "\n", "[Test] failure\n",
                         kErrorBanner + "\n", kStartBanner + "\n", "+++ Start: Section\n",
                         kStartBanner + "\n", "[Utils] Closing logging file.\n"});

  // Closing again without a file writes the record to the console only.
  expectRecords(captureStdout([] { closeLoggedFile(); }), {"[Utils] Closing logging file.\n"});
}

TEST(ClockTest, ClocksAgreeWithTheWallClock) {
  // time() reads a coarse clock that may lag the fine one by a tick, so the
  // bounds allow a second either way.
  const std::uint64_t before = (static_cast<std::uint64_t>(std::time(nullptr)) - 1u) * 1000u;
  const std::uint64_t millis = systemTimeMillis();
  const std::uint32_t wrapped = getCurrentTimeMillis();
  const std::uint64_t after = static_cast<std::uint64_t>(std::time(nullptr)) * 1000u + 2000u;
  EXPECT_GE(millis, before);
  EXPECT_LE(millis, after);
  // The 32-bit clock is the same count wrapped to 32 bits.
  EXPECT_LT(static_cast<std::uint32_t>(wrapped - static_cast<std::uint32_t>(millis)), 2000u);
  for (int i = 0; i < 5; ++i) {
    const int justMillis = getJustMillis();
    EXPECT_GE(justMillis, 0);
    EXPECT_LE(justMillis, 999);
  }
}

}  // namespace
}  // namespace pellomar
