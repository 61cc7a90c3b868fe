/*
 * Tests the exit status each failure kind ends a run with, and the owner of a temporary folder
 * through its lifecycle. A folder that is not kept is removed, and the removal is logged. A kept
 * folder becomes its version folder, and a later discard does nothing. A move hands the folder to
 * the new owner, so only the last owner removes it. A create that fails still reports the name it
 * tried.
 */
#include "core/temp_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <utility>

#include "core/run_end.h"
#include "testing/temp_dir.h"

namespace pellomar {
namespace {

// True when anything exists at `path`; F_OK only checks existence, not read or write access.
bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

void writeFile(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "wb");
  // An ASSERT in a void helper returns from the helper only, so a failed open skips the write
  // without ending the test.
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(std::fwrite(text.data(), 1, text.size(), f), text.size());
  EXPECT_EQ(std::fclose(f), 0);
}

TEST(ExitStatusFor, EachFailureEndsTheRunWithItsStatus) {
  // An unpack failure ends the run with 101 and a missing launch-properties file with 99; every
  // kind in the loop below ends it with 1.
  EXPECT_EQ(exitStatusFor(Outcome(ErrorKind::kUnpackFailed, "unpack200 left no output")), 101);
  EXPECT_EQ(exitStatusFor(Outcome(ErrorKind::kNoLaunchProperties, "no launch-properties file")), 99);
  for (ErrorKind kind : {ErrorKind::kTruncated, ErrorKind::kCorrupt, ErrorKind::kUnsupported, ErrorKind::kTooLarge,
                         ErrorKind::kIo, ErrorKind::kSignatureRefused, ErrorKind::kToolFailed, ErrorKind::kNotFound}) {
    SCOPED_TRACE(errorKindName(kind));
    EXPECT_EQ(exitStatusFor(Outcome(kind, "detail")), 1);
  }
}

// dir_ serves as the master folder for every folder the tests create.
class TempFolderTest : public test::TempDirTest {
 protected:
  // A temporary folder with a file in it, as an interrupted extraction leaves it.
  TempFolder halfWritten() {
    std::string name;
    Result<TempFolder> temp = TempFolder::create(dir_, name);
    EXPECT_TRUE(temp.ok()) << temp.status().describe();
    // On success `name` is the folder created, so it equals the owner's path.
    EXPECT_EQ(temp->path(), name);
    writeFile(name + "/half", "half an entry");
    // Moved out of the Result because TempFolder has no copy.
    return std::move(*temp);
  }
};

TEST_F(TempFolderTest, AFolderNotKeptIsRemovedWithARecord) {
  std::string path;
  // Capture starts before the scope so that the record written by the destructor is caught.
  testing::internal::CaptureStdout();
  {
    TempFolder temp = halfWritten();
    path = temp.path();
    ASSERT_TRUE(exists(path + "/half"));
  }
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(exists(path));
  // The record names the exact path removed and ends the line.
  EXPECT_NE(out.find("[ExtractArchive] Removed the incomplete folder " + path + "\n"), std::string::npos) << out;
}

TEST_F(TempFolderTest, AKeptFolderBecomesTheVersionFolderAndStays) {
  const std::string final = dir_ + "/Pellomar-App-3-complete";
  std::string path;
  {
    TempFolder temp = halfWritten();
    path = temp.path();
    ASSERT_TRUE(temp.keep(final).ok());
    // discard after keep finds an empty path and removes nothing, which is why the version folder
    // survives the scope's end.
    temp.discard();  // nothing: it is no longer this owner's
  }
  // keep renames the folder, so its temporary path no longer exists.
  EXPECT_FALSE(exists(path));
  EXPECT_TRUE(exists(final + "/half"));
}

TEST_F(TempFolderTest, OnlyTheLastOwnerRemovesIt) {
  TempFolder first = halfWritten();
  const std::string path = first.path();
  {
    TempFolder moved = std::move(first);
    EXPECT_TRUE(exists(path)) << "a move hands the folder on";
    TempFolder other = halfWritten();
    const std::string replaced = other.path();
    // Move assignment first removes the folder `other` held, then takes `moved`'s.
    other = std::move(moved);
    EXPECT_FALSE(exists(replaced)) << "an owner given another folder removes its own";
    EXPECT_TRUE(exists(path));
  }
  // At the end of the scope `other` held the folder and removed it; `first` and `moved` had
  // already handed it on.
  EXPECT_FALSE(exists(path));
}

TEST_F(TempFolderTest, AFolderThatCannotBeMadeIsAFailureThatNamesIt) {
  std::string name;
  // The parent of this master folder does not exist, so the folder cannot be created.
  const Result<TempFolder> temp = TempFolder::create(dir_ + "/missing/master", name);
  EXPECT_FALSE(temp.ok());
  // Even after the failure, `name` holds the name tried: the master path followed by the
  // PellomarTemp- prefix.
  EXPECT_NE(name.find(dir_ + "/missing/master/PellomarTemp-"), std::string::npos) << name;
}

}  // namespace
}  // namespace pellomar
