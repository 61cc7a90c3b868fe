/*
 * Tests the JRE version probe by writing small shell scripts named java under the fixture's
 * temporary folder, each printing a chosen banner on standard output or error. The tests then
 * check the major version text that getJavaVersion reads and how jreMatchesVersionRequirement
 * compares it and logs. Every script lives below `dir_`, so no case touches any other case's
 * files.
 */
#include "launch/jre_probe.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "testing/files.h"
#include "testing/temp_dir.h"

namespace pellomar {
namespace {

using test::contains;

class JreVersionTest : public test::TempDirTest {
 protected:
  // A stand-in java in `folder` (created below the test's folder) whose body
  // is the given shell text.
  std::string writeJava(const std::string& body, const std::string& folder = "jre/bin") {
    const std::string bin = dir_ + "/" + folder;
    std::filesystem::create_directories(bin);
    const std::string path = bin + "/java";
    // The temporary stream is flushed and closed at the end of this statement, before chmod and
    // before the script is started.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << "#!/bin/sh\n" << body << "\n";
    // Owner-executable, so the spawn can run it through its #! line; EXPECT rather than ASSERT
    // lets the case still run and report its version.
    EXPECT_EQ(chmod(path.c_str(), 0700), 0);
    return path;
  }
};

TEST_F(JreVersionTest, VersionIsReadFromEitherStream) {
  const struct {
    const char* name;
    std::string body;
    std::string version;
  } cases[] = {
      {"old scheme on stderr", R"(echo 'java version "1.6.0_20"' >&2)", "6"},
      {"old scheme with update", R"(echo 'java version "1.8.0_202"' >&2)", "8"},
      {"new scheme", "echo 'openjdk version \"17.0.15\" 2025-04-15' >&2\necho 'OpenJDK Runtime' >&2", "17"},
      {"major only", R"(echo 'openjdk version "21" 2023-09-19' >&2)", "21"},
      {"early access", R"(echo 'openjdk version "11-ea" 2018-09-25' >&2)", "11"},
      {"on stdout", R"(echo 'java version "1.7.0"')", "7"},
      {"after a notice without quotes",
       "echo 'Picked up JAVA_TOOL_OPTIONS: -Xmx1g' >&2\necho 'openjdk version \"17.0.2\"' >&2", "17"},
      {"failing exit status", "echo 'openjdk version \"21.0.1\"' >&2\nexit 3", "21"},
      {"no quote", "echo 'garbage output' >&2", "0"},
      {"quoted text without digits", R"(echo 'java version "abc"' >&2)", "0"},
      {"old scheme without a major", R"(echo 'java version "1.x"' >&2)", "0"},
      {"nothing printed", "exit 0", "0"},
      {"endless chatter is cut", "head -c 300000 /dev/zero | tr '\\0' x\necho '\"17\"'", "0"},
  };
  // The exit status is ignored, so "exit 3" still gives "21". The 300000 bytes of x exceed the 64
  // KiB capture limit, so the quoted "17" after them is dropped and the result is "0".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(getJavaVersion(writeJava(c.body)), c.version);
  }
}

TEST_F(JreVersionTest, ExecutableGetsTheSingleArgumentVersion) {
  // The script prints only when it gets exactly one argument and that argument is -version, so "8"
  // proves the argument vector; otherwise the result would be "0".
  const std::string java =
      writeJava("[ \"$#\" = 1 ] && [ \"$1\" = -version ] && echo 'java version \"1.8.0_202\"' >&2");
  EXPECT_EQ(getJavaVersion(java), "8");
}

TEST_F(JreVersionTest, PathIsNeverSeenByAShell) {
  const std::string marker = dir_ + "/shell-ran";
  // The folder name holds quotes, $(...) and backticks that would create the marker if any shell
  // expanded the path. A missing marker shows it went to the spawn as a plain argument.
  const std::string java = writeJava(R"(echo 'openjdk version "17"' >&2)",
                                     "a \"b\" $(touch '" + marker + "'); `touch '" + marker + "'`/bin");
  EXPECT_EQ(getJavaVersion(java), "17");
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(JreVersionTest, UnstartableExecutableIsVersion0) {
  // Three kinds of path that cannot start: a missing file, a file without execute permission and a
  // folder.
  EXPECT_EQ(getJavaVersion(dir_ + "/missing/bin/java"), "0");
  const std::string notExecutable = dir_ + "/plain";
  std::ofstream(notExecutable) << "not a program\n";
  EXPECT_EQ(getJavaVersion(notExecutable), "0");
  EXPECT_EQ(getJavaVersion(dir_), "0");
}

TEST_F(JreVersionTest, InstalledJavaIsRead) {
  const std::string java = "/usr/bin/java";
  if (access(java.c_str(), X_OK) != 0) GTEST_SKIP() << java << " is not installed";
  const std::string version = getJavaVersion(java);
  std::error_code error;
  // The error_code form gives an empty path on failure, which falls to the looser check.
  const std::string real = std::filesystem::canonical(java, error).string();
  // The build machines install OpenJDK 17; another JDK must still be read.
  if (contains(real, "java-17")) {
    EXPECT_EQ(version, "17") << real;
  } else {
    EXPECT_GT(std::atoi(version.c_str()), 0) << real << " gave " << version;
  }
}

TEST_F(JreVersionTest, RequirementIsComparedAsIntegers) {
  const std::string java17 = writeJava(R"(echo 'openjdk version "17.0.15"' >&2)", "j17/bin");
  const std::string java6 = writeJava(R"(echo 'java version "1.6.0_20"' >&2)", "j6/bin");
  const std::string java7 = writeJava(R"(echo 'java version "1.7.0"' >&2)", "j7/bin");
  const std::string java5 = writeJava(R"(echo 'java version "1.5.0_22"' >&2)", "j5/bin");
  const std::string broken = writeJava("echo nothing", "broken/bin");
  const struct {
    std::string java;
    std::string required;
    bool matches;
  } cases[] = {
      {java17, "17", true},  {java17, "11", true},   {java17, "18", false},
      {java17, "", true},    {java17, "  +8", true}, {java17, "1.8", true},
      {java17, "abc", true}, {java17, "-5", true},   {java17, "99999999999999999999", false},
      {java6, "6", true},    {java7, "6", true},     {java5, "6", false},
      {broken, "1", false},  {broken, "0", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.java + " vs " + c.required);
    testing::internal::CaptureStdout();
    const bool matches = jreMatchesVersionRequirement(c.java, c.required);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(matches, c.matches);
    // The expected line starts with a space, matching the text logMessage writes before
    // "[Extractor]".
    EXPECT_TRUE(contains(log, " [Extractor] Checking JRE version requirements: " + getJavaVersion(c.java) +
                                  " vs required " + c.required + "\n"))
        << log;
  }
}

TEST_F(JreVersionTest, MissingRequirementFailsWithItsRecord) {
  const std::string java = writeJava(R"(echo 'openjdk version "17.0.15"' >&2)");
  testing::internal::CaptureStdout();
  const bool matches = jreMatchesVersionRequirement(java, std::nullopt);
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(matches);
  // (0,1) means a version was found ("17") but the requirement was missing.
  EXPECT_TRUE(contains(log, " [Extractor] Versions for JREs could not be detected (0,1)\n")) << log;
  EXPECT_FALSE(contains(log, "Checking JRE version requirements"));
}

}  // namespace
}  // namespace pellomar
