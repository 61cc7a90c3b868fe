// The fixture of every test that needs files: a private folder per test.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace pellomar::test {

// Gives each test its own folder, made by mkdtemp (mode 0700) under
// ::testing::TempDir() in SetUp and removed with everything in it in
// TearDown. Links inside are removed, never followed, so a test that points
// a link outside its folder cannot make TearDown delete anything there.
// Subclasses that override SetUp or TearDown call these first and last.
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // `name` (a relative path) inside the test's folder.
  std::string path(std::string_view name) const { return dir_ + "/" + std::string(name); }

  // The test's folder, without a trailing '/'; empty when SetUp failed.
  std::string dir_;
};

// A new private folder (mode 0700, from mkdtemp) under ::testing::TempDir(),
// for what a whole suite shares; empty, with a failure of the calling test,
// when it cannot be made. The suite removes it with removeTree.
std::string makeTempDir();

// Removes `root` and everything below it without following links; folders
// the test made unreadable or unwritable are opened up first. An empty text,
// or what could not be removed.
std::string removeTree(const std::string& root);

}  // namespace pellomar::test
