/*
 * Tests for the spawner that start real children. A shell script records its $0, argument count
 * and arguments in a file, so what the child received can be compared without mixing with the
 * captured standard output that holds the log records. The cases cover the exact records of a
 * logged run, arguments passed verbatim without a shell, exit codes and signals mapped as a shell
 * maps them, start failures, the argument-vector cap, the quiet mode's redirections, environment
 * inheritance, detached starts, trimmed command output and the sleep.
 */
#include "util/spawner.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testing/files.h"
#include "testing/temp_dir.h"

namespace pellomar {
namespace {

using test::contains;
using test::countOf;
using test::readFile;

// The rest of the first record line that holds `head`, its line end included;
// empty when there is none.
std::string recordAfter(const std::string& log, const std::string& head) {
  // For example, with head ' Spawn call done ' and a record 'Spawn call done 1234 768.', the
  // result is '1234 768.' plus its line end.
  const std::size_t at = log.find(head);
  if (at == std::string::npos) return "";
  const std::size_t from = at + head.size();
  const std::size_t end = log.find('\n', from);
  return log.substr(from, end == std::string::npos ? std::string::npos : end + 1 - from);
}

class SpawnerTest : public test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    argsFile_ = dir_ + "/args.txt";
  }

  // A script that writes its $0, its argument count and each argument on a
  // line of its own into argsFile_.
  std::string writeArgsScript() {
    const std::string path = dir_ + "/show-args.sh";
    std::ofstream out(path, std::ios::binary);
    // printf '%s\n' is used rather than echo, so arguments such as a lone '-n' or ones holding
    // backslashes are written as they are.
    out << "#!/bin/sh\n"
        << "{ printf '%s\\n' \"$0\" \"$#\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > '"
        << argsFile_ << "'\n";
    out.close();
    // Owner-only execute permission; without it runTool could not start the script.
    EXPECT_EQ(chmod(path.c_str(), 0700), 0);
    return path;
  }

  // Lines of argsFile_, without their line ends.
  std::vector<std::string> childLines() const {
    std::vector<std::string> lines;
    std::istringstream in(readFile(argsFile_));
    // An empty argument still yields an empty line, which keeps the expected vectors aligned
    // element for element.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  std::string argsFile_;
};

// Runs `exe` with `args` through runTool with its records; the result of the
// run, -1 when it failed.
int runProgram(const std::string& exe, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {exe};
  argv.insert(argv.end(), args.begin(), args.end());
  const Result<int> result = runTool(argv);
  // -1 lies outside the results a run reports, which are 0 to 255, or 128 plus a signal number.
  return result ? *result : -1;
}

TEST_F(SpawnerTest, ExecutableAloneRunsWithOneElementArgvAndLogs) {
  const std::string script = writeArgsScript();
  testing::internal::CaptureStdout();
  const int result = runProgram(script, {});
  const std::string log = testing::internal::GetCapturedStdout();

  EXPECT_EQ(result, 0);
  // With no arguments, the child sees only its own path as $0 and a count of 0, and the executable
  // is still logged as an appended argument.
  EXPECT_EQ(childLines(), (std::vector<std::string>{script, "0"}));
  EXPECT_TRUE(contains(log, " [Spawner] Creating spawner\n"));
  EXPECT_TRUE(contains(log, " [Spawner] Setting spawner exe to " + script + "\n"));
  EXPECT_TRUE(contains(log, " [Spawner] Appended argument " + script + "\n"));
  EXPECT_TRUE(contains(log, " Spawn call returned 0.\n"));
  EXPECT_TRUE(contains(log, " Spawn call done "));
  EXPECT_FALSE(contains(log, "runSpawnerAndWait returned"));
}

TEST_F(SpawnerTest, ArgumentsReachTheChildVerbatimWithoutAShell) {
  const std::string script = writeArgsScript();
  // Characters a shell would expand or split, plus an empty string, must arrive unchanged, which
  // shows that no shell is involved.
  const std::vector<std::string> args = {"plain", "with space", "", "$HOME", "*", "'q\"", "a\tb"};
  ASSERT_EQ(runProgram(script, args), 0);
  std::vector<std::string> expected = {script, std::to_string(args.size())};
  expected.insert(expected.end(), args.begin(), args.end());
  EXPECT_EQ(childLines(), expected);
}

TEST_F(SpawnerTest, ResultFollowsHowTheChildEnded) {
  struct Case {
    const char* script;
    int expected;
    int rawStatus;  // as waitpid reports it
    bool signalled;
  };
  // waitpid keeps a normal exit code in the second byte, so exit 3 is reported raw as 3 << 8 =
  // 768, while a signal death leaves the signal number itself, 9 for KILL.
  const Case cases[] = {
      {"exit 0", 0, 0, false},
      {"exit 3", 3, 3 << 8, false},
      {"exit 255", 255, 255 << 8, false},
      {"kill -KILL $$", 128 + 9, 9, true},
      {"kill -TERM $$", 128 + 15, 15, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    testing::internal::CaptureStdout();
    const int result = runProgram("/bin/sh", {"-c", c.script});
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, c.expected);
    // "<pid> <raw status>.\n"
    const std::string done = recordAfter(log, " Spawn call done ");
    const std::string tail = " " + std::to_string(c.rawStatus) + ".\n";
    ASSERT_GT(done.size(), tail.size()) << log;
    EXPECT_EQ(done.substr(done.size() - tail.size()), tail) << log;
    EXPECT_GT(std::stol(done), 0L) << log;
    const std::string signalRecord =
        " [Spawner] runSpawnerAndWait returned " + std::to_string(c.expected) + "\n";
    if (c.signalled) {
      EXPECT_TRUE(contains(log, signalRecord));
    } else {
      EXPECT_FALSE(contains(log, "runSpawnerAndWait returned"));
    }
  }
}

TEST_F(SpawnerTest, ProgramThatCannotStartReturnsMinusOne) {
  const std::string plainFile = dir_ + "/not-executable";
  std::ofstream(plainFile) << "#!/bin/sh\nexit 0\n";
  ASSERT_EQ(chmod(plainFile.c_str(), 0600), 0);
  struct Case {
    std::string exe;
    int error;
  };
  const Case cases[] = {
      {dir_ + "/does-not-exist", ENOENT},
      {plainFile, EACCES},
      {dir_, EACCES},
      // Started as a path, never looked up on PATH.
      {"sh", ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.exe);
    testing::internal::CaptureStdout();
    const int result = runProgram(c.exe, {"arg"});
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, -1);
    // The failed start is reported with its errno value, and no 'Spawn call returned' record
    // follows.
    EXPECT_TRUE(contains(log, " Launch Error " + std::to_string(c.error) + ".\n"));
    EXPECT_FALSE(contains(log, "Spawn call returned"));
  }
}

TEST_F(SpawnerTest, EmptySpawnerFailsWithARecord) {
  testing::internal::CaptureStdout();
  const Result<int> result = runTool({});
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(result.ok());
  EXPECT_TRUE(contains(log, "[Spawner] "));
  EXPECT_FALSE(contains(log, "Spawn call returned"));
}

TEST_F(SpawnerTest, KeepsAtMost499SlotsAndWarnsAboutTheRest) {
  const std::string script = writeArgsScript();
  std::vector<std::string> args = {script};
  for (int i = 0; i < 600; ++i) args.push_back("arg" + std::to_string(i));
  testing::internal::CaptureStdout();
  const Result<int> result = runTool(args);
  const std::string log = testing::internal::GetCapturedStdout();

  ASSERT_EQ(kMaxToolArgs, 500u - 1);
  EXPECT_EQ(countOf(log, "[Spawner] Appended argument "), 499u);
  // The executable and 600 arguments: 601 elements, of which 102 do not fit.
  EXPECT_EQ(countOf(log, "[Spawner] WARNING: couldn't append argument "), 102u);
  EXPECT_TRUE(contains(log, " [Spawner] Appended argument " + script + "\n"));
  // arg497 is the 499th element (the script plus arg0 to arg497), and arg498 is the first one
  // dropped.
  EXPECT_TRUE(contains(log, " [Spawner] Appended argument arg497\n"));
  EXPECT_TRUE(contains(log, " [Spawner] WARNING: couldn't append argument arg498\n"));
  EXPECT_TRUE(contains(log, " [Spawner] WARNING: couldn't append argument arg599\n"));

  ASSERT_EQ(result.value(), 0);
  const std::vector<std::string> lines = childLines();
  // The child's $# is 498 because the script itself took one of the 499 slots, so it writes $0,
  // the count and 498 arguments.
  ASSERT_EQ(lines.size(), 2u + 498u);
  EXPECT_EQ(lines[0], script);
  EXPECT_EQ(lines[1], "498");
  for (std::size_t i = 0; i < 498; ++i) {
    ASSERT_EQ(lines[2 + i], "arg" + std::to_string(i));
  }
}

// The vendor tool's runs: nothing on our standard output, neither records nor
// what the child prints there, and nothing to read on standard input.
TEST_F(SpawnerTest, QuietRunKeepsOurStandardOutputClean) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const Result<int> result =
      runTool({"/bin/sh", "-c", "echo printed; if read line; then exit 5; fi; exit 4"}, ToolIo::kQuiet);
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(result.ok()) << result.status().describe();
  EXPECT_EQ(*result, 4);
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "printed\n");
  // The pid is cleared once the wait ends.
  EXPECT_EQ(runningToolPid(), 0);

  const Result<int> missing = runTool({dir_ + "/does-not-exist"}, ToolIo::kQuiet);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.status().kind(), ErrorKind::kIo);
}

TEST_F(SpawnerTest, ChildInheritsTheEnvironment) {
  ASSERT_EQ(setenv("PELLOMAR_SPAWNER_TEST", "seen by child", 1), 0);
  EXPECT_EQ(runProgram("/bin/sh", {"-c", "[ \"$PELLOMAR_SPAWNER_TEST\" = 'seen by child' ] || exit 7"}),
            0);
  ASSERT_EQ(unsetenv("PELLOMAR_SPAWNER_TEST"), 0);
  // ${VAR+set} expands to 'set' for any defined variable, even an empty one, so this checks that
  // the variable is truly absent in the child.
  EXPECT_EQ(runProgram("/bin/sh", {"-c", "[ -z \"${PELLOMAR_SPAWNER_TEST+set}\" ] || exit 7"}), 0);
}

TEST_F(SpawnerTest, SpawnDetachedReturnsThePidWithoutWaiting) {
  const Result<pid_t> pid = spawnDetached({"/bin/sh", "-c", "exit 5"});
  ASSERT_TRUE(pid.ok());
  int status = 0;
  // spawnDetached does not reap the child, so the test does it with waitpid to read the exit code.
  ASSERT_EQ(waitpid(*pid, &status, 0), *pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 5);

  testing::internal::CaptureStdout();
  const Result<pid_t> missing = spawnDetached({dir_ + "/does-not-exist"});
  const Result<pid_t> empty = spawnDetached({});
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(missing.ok());
  EXPECT_FALSE(empty.ok());
  // Only the missing executable reaches posix_spawn; its ENOENT is the Launch Error record looked
  // for here.
  EXPECT_TRUE(contains(log, " Launch Error " + std::to_string(ENOENT) + ".\n"));
}

TEST(RunCommandGetOutputTest, TrimsTrailingBlanksAndLineEnds) {
  struct Case {
    const char* command;
    const char* expected;
  };
  // Only trailing spaces, CRs and LFs are removed: leading blanks, inner line ends and a trailing
  // tab stay, and neither the command's exit status nor its standard error changes the result.
  const Case cases[] = {
      {"printf 'abc \\r\\n'", "abc"},
      {"true", ""},
      {"printf '\\n\\n'", ""},
      {"printf ' \\r\\n \\n'", ""},
      {"printf '  lead kept\\n'", "  lead kept"},
      {"printf 'a\\nb\\n'", "a\nb"},
      {"printf 'tab kept\\t'", "tab kept\t"},
      {"printf out; exit 4", "out"},
      {"printf out; echo '(expected) stderr is not captured' >&2", "out"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const Result<std::string> output = runCommandGetOutput(c.command);
    ASSERT_TRUE(output.ok());
    EXPECT_EQ(*output, c.expected);
  }
}

TEST(RunCommandGetOutputTest, LargeOutputComesBackWhole) {
  // 20000 lines are far more than one 4096-byte read, so this shows that the reading loop gathers
  // every chunk.
  const Result<std::string> output = runCommandGetOutput("seq 1 20000");
  ASSERT_TRUE(output.ok());
  std::string expected;
  for (int i = 1; i <= 20000; ++i) expected += std::to_string(i) + "\n";
  // The trimming removes only the final line end.
  expected.pop_back();
  EXPECT_GT(expected.size(), 10000u);
  EXPECT_EQ(*output, expected);
}

TEST(MillisleepTest, SleepsAtLeastTheGivenTime) {
  const auto start = std::chrono::steady_clock::now();
  millisleep(500);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // 490 leaves a small allowance for measurement rounding.
  EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count(), 490);
}

}  // namespace
}  // namespace pellomar
