// Reading the downloaded JRE version file.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "download/download.h"
#include "testing/files.h"
#include "testing/temp_dir.h"

namespace pellomar {
namespace {

class VersionFileTest : public test::TempDirTest {
 protected:
  // readVersionFile with its records captured.
  std::optional<std::string> read(const std::string& file, std::string* log = nullptr) {
    ::testing::internal::CaptureStdout();
    Result<std::string> version = readVersionFile(file);
    const std::string output = ::testing::internal::GetCapturedStdout();
    if (log != nullptr) *log = output;
    // A failed read must be a length refusal; any other error kind fails the test, and the caller
    // still gets nullopt.
    if (!version) {
      EXPECT_EQ(version.status().kind(), ErrorKind::kTooLarge);
      return std::nullopt;
    }
    return *version;
  }
};

TEST_F(VersionFileTest, TextUpToTheFirstBlankOrLineEnd) {
  struct Case {
    const char* name;
    std::string content;
    std::optional<std::string> version;
  };
  // The 51-character case passes the limit by one: the reader refuses once the kept text exceeds
  // 50 characters, so 50 is the longest version accepted.
  const std::vector<Case> cases = {
      {"line", "17\n", "17"},
      {"CR LF", "1.8.0_202\r\n", "1.8.0_202"},
      {"blank", "21 and more", "21"},
      {"no line end", "11", "11"},
      {"empty", "", ""},
      {"50 characters", std::string(50, '8'), std::string(50, '8')},
      {"50 characters and a line end", std::string(50, '8') + "\n", std::string(50, '8')},
      {"51 characters", std::string(51, '7'), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = path("version.txt");
    test::writeFile(file, c.content);
    std::string log;
    EXPECT_EQ(read(file, &log), c.version);
    if (c.version) {
      // The whole version must sit between the record's prefix and a line end, so a version cut
      // short or run on fails.
      EXPECT_NE(log.find("[JREDownload] JRE Version is " + *c.version + "\n"), std::string::npos) << log;
    } else {
      EXPECT_NE(log.find("[JREDownload] Version invalid (too long)\n"), std::string::npos) << log;
      // A refused version never reaches the final record, because the reader returns before
      // logging it.
      EXPECT_EQ(log.find("JRE Version is"), std::string::npos) << log;
    }
  }
}

TEST_F(VersionFileTest, MissingFileGivesAnEmptyVersion) {
  std::string log;
  // A missing file is no error: the reader logs the failure and still yields an empty version.
  EXPECT_EQ(read(path("absent.txt"), &log), std::optional<std::string>(""));
  EXPECT_NE(log.find("Unable to open version file!"), std::string::npos) << log;
}

}  // namespace
}  // namespace pellomar
