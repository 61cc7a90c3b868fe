#include "tools/wrap/output_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "testing/files.h"
#include "testing/temp_dir.h"

namespace pellomar {
namespace {

class OutputFileTest : public test::TempDirTest {};

// The mode an output gets is the one asked for, under any umask, for a new
// file and for one written anew alike.
TEST_F(OutputFileTest, AnOutputHasExactlyItsModeWhateverTheUmask) {
  const mode_t saved = ::umask(0);
  const struct {
    const char* name;
    mode_t umask;
    mode_t mode;
    bool existing;
  } cases[] = {
      {"plain, umask 0", 0, kPlainOutputMode, false},
      {"plain, umask 077", 077, kPlainOutputMode, false},
      {"plain, replacing one open to all", 0, kPlainOutputMode, true},
      {"private, umask 0", 0, 0600, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = path("out-" + std::to_string(n++));
    if (c.existing) {
      test::writeFile(file, "old");
      ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
    }
    ::umask(c.umask);
    const Outcome written = writeOutputFile(file, "bytes", c.mode, ExistingOutput::kReplace);
    ::umask(0);
    ASSERT_TRUE(written) << written.describe();
    EXPECT_EQ(test::modeOf(file), c.mode);
    EXPECT_EQ(test::readFile(file), "bytes");
  }
  ::umask(saved);
}

}  // namespace
}  // namespace pellomar
