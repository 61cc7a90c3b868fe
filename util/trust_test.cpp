/*
 * Exercises the trust checks on real files in a per-test temporary folder: owner and write bits,
 * links judged or followed, every folder on the way down, and which failures leave a "[Trust]
 * Passing over" record.
 */
#include "util/trust.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testing/files.h"
#include "testing/log_records.h"
#include "testing/temp_dir.h"

namespace pellomar {
namespace {

using test::captureStdout;
using test::hasRecord;
using test::recordTexts;
using test::writeFile;

class TrustTest : public test::TempDirTest {};

// Kinds of files a run might be handed, and whether it may run or read them.
TEST_F(TrustTest, OnlyFilesOfRootOrTheUserThatNoOtherCanWriteAreTrusted) {
  // One file per case: mode is what chmod sets, link judges a symlink to it instead, and
  // followLinks is passed through to checkTrusted.
  struct Case {
    const char* name;
    mode_t mode;
    bool followLinks;
    bool link;
    bool trusted;
  };
  const std::vector<Case> cases = {
      {"own file 0644", 0644, false, false, true},
      {"own program 0755", 0755, false, false, true},
      {"group-writable", 0664, false, false, false},
      {"writable by others", 0646, false, false, false},
      {"a link", 0644, false, true, false},
      {"a link followed to a good file", 0644, true, true, true},
      {"a link followed to an open file", 0666, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = path(std::string(c.name) + ".file");
    writeFile(file, "x");
    // chmod sets the exact bits, since the file was created through the umask, which could have
    // removed write bits the case needs.
    ASSERT_EQ(chmod(file.c_str(), c.mode), 0);
    std::string judged = file;
    if (c.link) {
      judged = path(std::string(c.name) + ".link");
      ASSERT_EQ(symlink(file.c_str(), judged.c_str()), 0);
    }
    const Outcome checked = checkTrusted(judged, c.followLinks);
    EXPECT_EQ(checked.ok(), c.trusted) << checked.describe();
    if (!c.trusted) {
      // Every refusal here, whether a link or an open mode, is kUnsupported; only an absent path
      // gives kNotFound.
      EXPECT_EQ(checked.kind(), ErrorKind::kUnsupported);
    }
  }
  const Outcome missing = checkTrusted(path("missing"));
  EXPECT_EQ(missing.kind(), ErrorKind::kNotFound);
}

TEST_F(TrustTest, AnotherUsersFileIsNotTrusted) {
  // Giving a file to another user takes root; as root, uid 64123 is neither 0 nor the running
  // user, so it must fail.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
  writeFile(path("theirs"), "x");
  ASSERT_EQ(chown(path("theirs").c_str(), 64123, 64123), 0);
  const Outcome checked = checkTrusted(path("theirs"));
  EXPECT_EQ(checked.kind(), ErrorKind::kUnsupported);
  EXPECT_EQ(checked.detail(), "it belongs to user 64123");
}

// Every folder on the way down counts: a trusted file in a folder others can
// write could be replaced at any moment.
TEST_F(TrustTest, EachFolderOnTheWayMustBeTrustedAndAnUntrustedOneIsLogged) {
  ASSERT_EQ(mkdir(path("jre").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(path("jre/bin").c_str(), 0777), 0);
  // The mkdir mode passes through the umask, so the write bits for group and others are set again
  // explicitly.
  ASSERT_EQ(chmod(path("jre/bin").c_str(), 0777), 0);
  writeFile(path("jre/bin/java"), "elf");
  ASSERT_EQ(chmod(path("jre/bin/java").c_str(), 0755), 0);

  bool usable = true;
  const auto records = recordTexts(captureStdout([&] { usable = isTrustedBelow(path("jre"), "bin/java"); }));
  EXPECT_FALSE(usable);
  // The record names the whole file first, then the folder that failed, because checkTrustedBelow
  // prefixes the failing step's path to its reason.
  EXPECT_EQ(records, std::vector<std::string>{"[Trust] Passing over " + path("jre/bin/java") + ": " +
                                              path("jre/bin") + ": it is writable by group or others"});

  ASSERT_EQ(chmod(path("jre/bin").c_str(), 0755), 0);
  // With jre/bin back at 0755, every step from jre down to java passes.
  EXPECT_TRUE(checkTrustedBelow(path("jre"), "bin/java").ok());
  // A missing file is not passed over: the caller says it is missing.
  const auto quiet = recordTexts(captureStdout([&] { usable = isTrustedBelow(path("jre"), "bin/unpack200"); }));
  EXPECT_FALSE(usable);
  // A missing file gives kNotFound, which usableAfterTrustCheck does not log.
  EXPECT_TRUE(quiet.empty());
}

}  // namespace
}  // namespace pellomar
