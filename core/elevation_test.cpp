/*
 * Checks the parts of the elevation request that run without root: the argument vector handed to
 * pkexec, the reason text picked for each pkexec status, and the own-file path taken from
 * /proc/self/exe.
 */
#include "core/elevation.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace pellomar {
namespace {

TEST(ElevationTest, TheElevatedSetupRunsTheOwnFileWithTheUserArgumentsAndPrepareOnlyLast) {
  struct Case {
    const char* name;
    std::vector<std::string> userArgs;
    std::vector<std::string> expected;
  };
  // User arguments pass through untouched, an empty one included, and the prepare-only argument is
  // always last, even with none.
  const Case cases[] = {
      {"no user arguments", {}, {"/usr/bin/pkexec", "/opt/dl/App.bin", "PMPREPARE_FOR_LAUNCH_ONLY"}},
      {"arguments kept as they are, blanks and empty ones included",
       {"--open", "my file.txt", ""},
       {"/usr/bin/pkexec", "/opt/dl/App.bin", "--open", "my file.txt", "", "PMPREPARE_FOR_LAUNCH_ONLY"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(elevatedSetupCommand("/opt/dl/App.bin", c.userArgs), c.expected);
  }
}

TEST(ElevationTest, EachPkexecStatusSaysWhyNothingWasInstalled) {
  struct Case {
    int status;
    const char* expected;
  };
  // Only 126 and 127 get their own wording; 1, 99 and 137 all fall to the generic text with the
  // number appended.
  const Case cases[] = {
      {126, "the request was refused or dismissed (pkexec status 126)"},
      {127, "no authentication agent answered, or this user may not be authorised (pkexec status 127)"},
      {1, "the elevated setup ended with status 1"},
      {99, "the elevated setup ended with status 99"},
      {137, "the elevated setup ended with status 137"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    EXPECT_EQ(elevationFailureReason(c.status), c.expected);
  }
}

TEST(ElevationTest, TheOwnFileIsTheRunningProgram) {
  const Result<std::string> own = ownFilePath();
  ASSERT_TRUE(own.ok()) << own.status().describe();
  // The buffer starts at 256 bytes and doubles, so for a short path the first read already fits;
  // the result must match the link as std::filesystem reads it, and be absolute.
  EXPECT_EQ(*own, std::filesystem::read_symlink("/proc/self/exe").string());
  EXPECT_EQ((*own)[0], '/');
}

}  // namespace
}  // namespace pellomar
