/*
 * Tests the version folder helpers. It checks how names are cut at their dashes, that the newest
 * trusted version is chosen as a number, that temporary folders are created exclusively with the
 * install mode, and which version texts are refused. Fixture tests use the test's own folder as
 * the master folder. pick captures standard output so that the [PickFolder] and [Trust] records
 * can be searched.
 */
#include "util/version_folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testing/temp_dir.h"
#include "util/file_ops.h"

namespace pellomar {
namespace {

// The test's folder is the master folder.
class VersionFoldersTest : public test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    master_ = dir_;
  }
  void make(const std::string& name) { ASSERT_EQ(mkdir((master_ + "/" + name).c_str(), 0755), 0); }
  // The log is captured even when the caller does not want it, so that picking never prints into
  // the test output.
  std::optional<std::string> pick(const std::string& wanted, std::string* log = nullptr) {
    testing::internal::CaptureStdout();
    auto r = pickAndAllocLatestFromMaster(master_, wanted);
    std::string out = testing::internal::GetCapturedStdout();
    if (log) *log = out;
    return r;
  }
  std::string master_;
};

TEST(VersionFolderNames, FieldsAreCutAtTheDashes) {
  struct Case {
    std::string entry;
    std::string wanted;
    bool nameMatches;
    long version;
  };
  // Each case gives the name and version fields as cut at the dashes. "x7" reads 0 and a missing
  // third '-' gives -1. In a temporary name, the seconds sit in the name field and the count in
  // the version field. An overlong version clamps to 2147483647.
  const std::vector<Case> cases = {
      {"Pellomar-MyApp-12-complete", "MyApp", true, 12},
      {"Pellomar-MyApp-7", "MyApp", true, -1},  // no third '-'
      {"Pellomar-MyApp-x7-complete", "MyApp", true, 0},
      {"Pellomar-My-App-3-complete", "My-App", false, 0},  // a '-' in the name never matches itself
      {"PellomarTemp-1700000000-5-app", "1700000000", true, 5},
      {"Pellomar", "Pellomar", false, -1},
      {"Pellomar-Pellomar-99999999999-complete", "Pellomar", true, 2147483647},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    EXPECT_EQ(checkAppFolderName(c.entry, c.wanted) == 0, c.nameMatches);
    EXPECT_EQ(pickVersionFromAppFolderName(c.entry), c.version);
  }
  EXPECT_EQ(checkAppFolderName("Pellomar", "x"), -1);
  EXPECT_EQ(makeAppFolder("/m", "Pellomar", "12"), "/m/Pellomar-Pellomar-12-complete");
  // A trailing '/' on the master folder adds no second separator.
  EXPECT_EQ(makeAppFolder("/m/", "App", "3"), "/m/Pellomar-App-3-complete");
}

TEST_F(VersionFoldersTest, NewestVersionIsChosenAsANumber) {
  make("Pellomar-MyApp-7-complete");
  make("Pellomar-MyApp-12-complete");
  make("PellomarTemp-1700000000-5-app");
  // It has no version field; its match is logged with -1 but can never win.
  make("Pellomar-MyApp-9");
  make("Pellomar-Other-99-complete");
  std::string log;
  // Had the versions been compared as text, "7" would have beaten "12".
  EXPECT_EQ(pick("MyApp", &log), "Pellomar-MyApp-12-complete");
  EXPECT_NE(log.find("[PickFolder] Folder Pellomar-MyApp-9 matches MyApp with version -1\n"), std::string::npos);
  EXPECT_EQ(pick("Missing"), std::nullopt);
  make("Pellomar-Solo-x7-complete");
  // A version field read as 0 still beats the starting -1, so it is picked.
  EXPECT_EQ(pick("Solo"), "Pellomar-Solo-x7-complete");
  // A master folder that cannot be listed gives nothing rather than a failure.
  EXPECT_EQ(pickAndAllocLatestFromMaster(master_ + "/no-such-folder", "MyApp"), std::nullopt);
}

// A newer version folder that another user planted, or could have changed,
// is passed over: the run takes the newest one it can trust.
TEST_F(VersionFoldersTest, FoldersThatAreNotTrustedAreNeverPicked) {
  make("Pellomar-MyApp-7-complete");
  make("Pellomar-MyApp-900-complete");
  // The folder is made with 0755 through the umask, then opened to everyone, so that its write
  // bits fail the trust check.
  ASSERT_EQ(chmod((master_ + "/Pellomar-MyApp-900-complete").c_str(), 0777), 0);
  make("elsewhere");
  // The link points at a real folder, so only the link itself makes the entry fail.
  ASSERT_EQ(symlink((master_ + "/elsewhere").c_str(), (master_ + "/Pellomar-MyApp-901-complete").c_str()), 0);
  if (geteuid() == 0) {
    make("Pellomar-MyApp-902-complete");
    // Only root can give the folder away, so this third refusal is tested only when running as
    // root.
    ASSERT_EQ(chown((master_ + "/Pellomar-MyApp-902-complete").c_str(), 64123, 64123), 0);
  }
  std::string log;
  // The three higher versions are each passed over, leaving 7 as the newest trusted one.
  EXPECT_EQ(pick("MyApp", &log), "Pellomar-MyApp-7-complete");
  EXPECT_NE(log.find("[Trust] Passing over " + master_ + "/Pellomar-MyApp-900-complete: it is writable by group "
                     "or others\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Pellomar-MyApp-901-complete: it is a link\n"), std::string::npos) << log;
}

TEST_F(VersionFoldersTest, TemporaryFoldersAreCreatedExclusively) {
  std::string first, second;
  ASSERT_TRUE(createAppTempFolder(master_, first).ok());
  // A second run in the same second never reuses the first run's folder.
  ASSERT_TRUE(createAppTempFolder(master_, second).ok());
  // Even in the same second the names differ, because the first folder raised the entry count and
  // EEXIST raises it further.
  EXPECT_NE(first, second);
  EXPECT_TRUE(isTempFolderName(first.substr(master_.size() + 1)));
  struct stat st {};
  ASSERT_EQ(stat(first.c_str(), &st), 0);
  // The umask may have removed bits at mkdir; fchmod must have restored installMode exactly.
  EXPECT_EQ(st.st_mode & 0777, installMode());
  std::string failed;
  const Outcome missing = createAppTempFolder(master_ + "/missing/parent", failed);
  EXPECT_EQ(missing.kind(), ErrorKind::kIo);
  // mkdir fails with ENOENT rather than EEXIST, so the path still holds the first name tried.
  EXPECT_TRUE(isTempFolderName(failed.substr(failed.rfind('/') + 1))) << failed;
}

TEST(VersionTextTest, OnlyDecimalNumbersThatFit32BitsAreVersions) {
  struct Case {
    std::string text;
    VersionFault fault;
  };
  // Signs, blanks, dots and exponents are all kNotANumber, even though atol would read some of
  // them. Leading zeros do not count toward the ten-digit limit, and anything beyond 2147483647 is
  // kTooLarge.
  const std::vector<Case> cases = {
      {"17", VersionFault::kNone},
      {"0", VersionFault::kNone},
      {"2147483647", VersionFault::kNone},
      {"0002147483647", VersionFault::kNone},
      {"", VersionFault::kEmpty},
      {"../17", VersionFault::kPathCharacter},
      {"17/", VersionFault::kPathCharacter},
      {std::string("17\0", 3), VersionFault::kPathCharacter},
      {"17.0.2", VersionFault::kNotANumber},
      {"-17", VersionFault::kNotANumber},
      {"+17", VersionFault::kNotANumber},
      {"17-ea", VersionFault::kNotANumber},
      {"1e9", VersionFault::kNotANumber},
      {"\t17", VersionFault::kNotANumber},
      {"2147483648", VersionFault::kTooLarge},
      {"9999999999", VersionFault::kTooLarge},
      {"10000000000", VersionFault::kTooLarge},
      {std::string(50, '8'), VersionFault::kTooLarge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(checkVersionText(c.text), c.fault);
  }
}

}  // namespace
}  // namespace pellomar
