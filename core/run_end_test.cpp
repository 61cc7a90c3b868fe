#include "core/run_end.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace pellomar {
namespace {

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

void writeFile(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(std::fwrite(text.data(), 1, text.size(), f), text.size());
  EXPECT_EQ(std::fclose(f), 0);
}

class RunEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/pellomar-run-end-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // Only what the tests below leave: the outer folder, maybe with "kept".
    ::unlink((dir_ + "/outer/kept").c_str());
    ::rmdir((dir_ + "/outer").c_str());
    ::rmdir(dir_.c_str());
  }
  std::string dir_;
};

TEST(ExitStatusFor, UnpackFailuresEndWith101AndEverythingElseWith1) {
  EXPECT_EQ(exitStatusFor(Outcome(ErrorKind::kUnpackFailed, "unpack200 left no output")), 101);
  for (ErrorKind kind : {ErrorKind::kTruncated, ErrorKind::kCorrupt, ErrorKind::kUnsupported, ErrorKind::kTooLarge,
                         ErrorKind::kIo, ErrorKind::kSignatureRefused, ErrorKind::kToolFailed, ErrorKind::kNotFound}) {
    SCOPED_TRACE(errorKindName(kind));
    EXPECT_EQ(exitStatusFor(Outcome(kind, "detail")), 1);
  }
}

// The run ends in a child (a death test): abandoning removes the folder of
// the innermost scope, with its record, and ends with the status given.
TEST_F(RunEndTest, AbandoningRemovesTheInnermostFolderAndExits) {
  const std::string outer = dir_ + "/outer", inner = dir_ + "/outer-inner";
  ASSERT_EQ(::mkdir(outer.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(inner.c_str(), 0755), 0);
  writeFile(outer + "/kept", "an earlier component");
  writeFile(inner + "/half", "half an entry");
  EXPECT_EXIT(
      {
        ::dup2(2, 1);
        ExtractionScope outerScope(outer);
        {
          ExtractionScope innerScope(inner);
          abandonExtraction(101);
        }
      },
      testing::ExitedWithCode(101), "\\[ExtractArchive\\] Removed the incomplete folder " + inner + "\n");
  EXPECT_FALSE(exists(inner));
  EXPECT_TRUE(exists(outer + "/kept")) << "only the innermost folder is removed";

  // A scope that has ended no longer counts: the outer one is removed.
  EXPECT_EXIT(
      {
        ::dup2(2, 1);
        ExtractionScope outerScope(outer);
        { ExtractionScope innerScope(inner); }
        abandonExtraction(1);
      },
      testing::ExitedWithCode(1), "Removed the incomplete folder " + outer + "\n");
  EXPECT_FALSE(exists(outer));
}

TEST(RunEnd, WithoutAScopeNothingIsRemoved) {
  EXPECT_EXIT(
      {
        ::dup2(2, 1);
        abandonExtraction(1);
      },
      testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace pellomar
