/*
 * Tests the launch-file path from the bytes of a launch file to the process it starts. The fixture
 * builds a temporary master folder, writes launch files field by field in the layout
 * readLaunchFile reads, and puts a shell script where java would be. The script records its $0 and
 * arguments in a file named by one environment variable and exits with the status named by
 * another. Each launch runs with stdout captured, so the log records can be matched in order. The
 * tests read back what the script recorded, and the tests without the fixture call readLaunchFile
 * and launchArguments on bytes or contents alone, with no file or process.
 */
#include "launch/launch_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "data/byte_stream.h"
#include "data/field_writer.h"
#include "testing/files.h"
#include "testing/log_records.h"
#include "testing/temp_dir.h"
#include "util/file_ops.h"

namespace pellomar {
namespace {

using namespace std::string_literals;
using test::contains;
using test::readFile;
using test::writeFile;

// The names of the environment variables the script reads. SetUp points the first at the fixture's
// args file and unsets the second, so the script exits 0 unless a test sets a status.
constexpr char kArgsVariable[] = "PELLOMAR_TEST_JAVA_ARGS";
constexpr char kStatusVariable[] = "PELLOMAR_TEST_JAVA_STATUS";

// The fields of a launch file. Fields that the layout version does not have
// are not written.
struct LaunchFileFields {
  // Layout 6 is the newest the writer knows, so the default writes every field; a lower version
  // drops the fields that came after it.
  int version = 6;
  std::string mainClass = "com.example.Main";
  std::string onUpdateClass = "com.example.OnUpdate";
  std::string appName = "MyApp";
  std::string icns = "app.icns";
  bool urlRequired = true;
  int maxHeapMb = 512;
  int startHeapMb = 0;
  std::vector<std::string> classpath = {"lib/a.jar", "lib/b.jar"};
  std::vector<std::string> extraArgs = {"--extra", "two words"};
  std::string compatibilityClass = "com.example.Check";
  std::string postInstallClass = "com.example.PostInstall";
  std::string preUninstallClass = "com.example.PreUninstall";
  std::vector<std::string> appJvmOptions = {"-Dignored=1", "-Xignored"};
  bool mustFork = true;

  // Every value is written as a raw text field, numbers and flags included, in the order the
  // reader expects. The counts come from the vectors' sizes, so they always match the elements
  // that follow. Example: layout 2 with the defaults writes 8 fixed fields, then 1 + 2 for the
  // classpath and 1 + 2 for the extra arguments, 14 fields in all.
  std::string bytes() const {
    std::vector<std::uint8_t> out;
    appendRawField(out, std::to_string(version));
    appendRawField(out, mainClass);
    appendRawField(out, onUpdateClass);
    appendRawField(out, appName);
    appendRawField(out, icns);
    appendRawField(out, urlRequired ? "1" : "0");
    appendRawField(out, std::to_string(maxHeapMb));
    appendRawField(out, std::to_string(startHeapMb));
    appendRawField(out, std::to_string(classpath.size()));
    for (const std::string& entry : classpath) appendRawField(out, entry);
    appendRawField(out, std::to_string(extraArgs.size()));
    for (const std::string& arg : extraArgs) appendRawField(out, arg);
    // Layout 3 adds the compatibility class, 4 adds two more class names, 5 adds a counted list of
    // JVM options and 6 adds a flag. None of them except the compatibility class reach the command
    // line.
    if (version >= 3) appendRawField(out, compatibilityClass);
    if (version >= 4) {
      appendRawField(out, postInstallClass);
      appendRawField(out, preUninstallClass);
    }
    if (version >= 5) {
      appendRawField(out, std::to_string(appJvmOptions.size()));
      for (const std::string& option : appJvmOptions) appendRawField(out, option);
    }
    if (version >= 6) appendRawField(out, mustFork ? "1" : "0");
    return std::string(out.begin(), out.end());
  }
};

// The log texts of `output` without their prefixes, one per line; lines
// without a prefix are kept as they are.
std::vector<std::string> records(const std::string& output) {
  // Each line of the captured output is one record. readPrefix moves pos past a recognised prefix,
  // and only then is that much cut off.
  std::vector<std::string> texts;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    std::size_t pos = 0;
    if (test::readPrefix(line, pos)) line.erase(0, pos);
    texts.push_back(line);
  }
  return texts;
}

// Whether `wanted` occur in `texts` in this order (other records between).
::testing::AssertionResult inOrder(const std::vector<std::string>& texts,
                                   const std::vector<std::string>& wanted) {
  // at only moves forward, so each wanted text must be found after the one before it. The ++at
  // after a match means two equal wanted texts need two records: {"a", "a"} fails against a single
  // "a".
  std::size_t at = 0;
  for (const std::string& w : wanted) {
    while (at < texts.size() && texts[at] != w) ++at;
    if (at == texts.size()) return ::testing::AssertionFailure() << "missing or out of order: " << w;
    ++at;
  }
  return ::testing::AssertionSuccess();
}

// Only the folder's own entries are counted, not those in subfolders. rfind with position 0 is a
// starts-with test on the file name.
std::size_t countPropertiesFiles(const std::string& folder) {
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().filename().string().rfind("PMLaunchProperties-", 0) == 0) ++count;
  }
  return count;
}

class LaunchFileTest : public test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // The version folder's name follows the master folder's naming, and version_ is its full path
    // below the test folder.
    versionName_ = "Pellomar-Pellomar-12-complete";
    version_ = path(versionName_);
    ASSERT_TRUE(std::filesystem::create_directory(version_));
    argsFile_ = path("java-args");
    java_ = path("system-java");
    // The system java carries no marker, so the first line it records is its $0.
    writeJava(java_, "");
    // An ASSERT in SetUp ends the test before its body runs if the variable cannot be set.
    ASSERT_EQ(setenv(kArgsVariable, argsFile_.c_str(), 1), 0);
    ASSERT_EQ(unsetenv(kStatusVariable), 0);
  }

  void TearDown() override {
    // Both variables are cleared, so a status set by one test cannot reach code that runs after
    // the fixture.
    unsetenv(kArgsVariable);
    unsetenv(kStatusVariable);
    TempDirTest::TearDown();
  }

  // A stand-in java: writes $0 and each argument on a line of its own into
  // the file named by the environment (whole, through a rename, so that a
  // reader never sees half of it), then exits with the status the
  // environment asks for ("kill": killed by a signal). `marker` is written
  // first, to tell stand-ins apart.
  void writeJava(const std::string& where, const std::string& marker) {
    // The parent folders are made first, so a java can be written into a JRE folder's bin that
    // does not yet exist.
    std::filesystem::create_directories(std::filesystem::path(where).parent_path());
    // The script collects its lines in "$out.tmp" and renames that file to "$out", so the file
    // appears complete or not at all. The status "kill" sends SIGKILL to the script's own process,
    // so it ends without an exit status. Any other value becomes the exit status, and an unset
    // variable gives 0.
    writeFile(where,
              "#!/bin/sh\n"
              "out=\"$" +
                  std::string(kArgsVariable) +
                  "\"\n"
                  "{ " +
                  (marker.empty() ? "" : "printf '%s\\n' '" + marker + "'; ") +
                  "printf '%s\\n' \"$0\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > \"$out.tmp\"\n"
                  "mv \"$out.tmp\" \"$out\"\n"
                  "case \"$" +
                  kStatusVariable +
                  "\" in kill) kill -KILL $$ ;; esac\n"
                  "exit \"${" +
                  kStatusVariable + ":-0}\"\n");
    // The mode 0755 makes the script executable and writable by its owner alone. The trust test
    // shows that a java writable by others is passed over.
    ASSERT_EQ(chmod(where.c_str(), 0755), 0);
  }

  void writeLaunchFile(const LaunchFileFields& fields) {
    // The launch file always sits in the version folder under the fixed name PellomarLaunch.
    writeFile(version_ + "/PellomarLaunch", fields.bytes());
  }

  // `jre` is the path of a java executable for class 1 and a JRE name for class 0.
  // launchPropertiesFolder stays empty, so the properties file lands in the version folder. The
  // user arguments include one with a space, to show that each argument passes as a single
  // element.
  LaunchRequest request(const std::string& jre) const {
    LaunchRequest r;
    r.master = dir_;
    r.startupProps = &startup_;
    r.userArgs = {"-user", "user two"};
    r.versionFolderName = versionName_;
    r.staticUpdateUrl = "D";
    r.dynamicUpdateUrl = "http://dyn/u";
    r.jreNameOrJava = jre;
    r.absoluteExePath = "/opt/wrap/app.bin";
    return r;
  }

  // Runs a launch of `launchClass` with its output captured into `log`.
  Result<LaunchAnswer> launch(const LaunchRequest& r, int launchClass, std::string* log = nullptr) {
    // The args file is removed before the launch, so a file left by an earlier launch cannot pass
    // for this one. A missing file then means nothing was started.
    std::filesystem::remove(argsFile_);
    ::testing::internal::CaptureStdout();
    Result<LaunchAnswer> result = launchFromLaunchFile(r, launchClass);
    // The capture is ended before returning, so a failed launch still leaves stdout restored.
    const std::string output = ::testing::internal::GetCapturedStdout();
    if (log != nullptr) *log = output;
    return result;
  }

  // The lines the stand-in java wrote: $0, then its arguments. Waits for a
  // started, not waited-for child first, then reaps it.
  std::vector<std::string> childArgs(bool waitForChild = false) const {
    // Class 0 starts java without waiting for it. The loop polls for up to 20 seconds until the
    // args file appears, which the script's rename makes complete. It then reaps children until
    // waitpid reports none, retrying when a wait is interrupted.
    if (waitForChild) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!std::filesystem::exists(argsFile_) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      // Only the launched child is a child of this process here.
      while (waitpid(-1, nullptr, 0) > 0 || errno == EINTR) {
      }
    }
    std::vector<std::string> lines;
    // For class 1 the launch has already waited for the script, so the file is complete when this
    // reads it.
    std::istringstream in(readFile(argsFile_));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  std::string classpathOf(const std::vector<std::string>& entries) const {
    std::string cp;
    // Each entry is put below version_ with a '/' and the entries are joined with ':'. Example:
    // {"lib/a.jar", "lib/b.jar"} gives version_/lib/a.jar:version_/lib/b.jar.
    for (std::size_t i = 0; i < entries.size(); ++i) cp += (i > 0 ? ":" : "") + version_ + "/" + entries[i];
    return cp;
  }

  // Builds a master folder with two versions of the private JRE "myjre" (the
  // newer one gets a stand-in java) and an LSO file for the newer one.
  void makePrivateJre() {
    // The older version 7 gets the marker "old jre". If a launch chose it, the first recorded line
    // would be the marker and not $0.
    writeJava(dir_ + "/Pellomar-myjre-7-complete/bin/java", "old jre");
    jreFolder_ = dir_ + "/Pellomar-myjre-8-complete";
    writeJava(jreFolder_ + "/bin/java", "");
    std::filesystem::create_directories(dir_ + "/PMApps");
    std::vector<std::uint8_t> lso;
    // The LSO file is a count followed by that many JVM options. Its name carries the newest
    // folder's name, so it belongs to version 8.
    appendRawField(lso, "2");
    appendRawField(lso, "-Dremembered=1");
    appendRawField(lso, "-Xss2m");
    writeFile(dir_ + "/PMApps/JRE-LastSuccessfulOptions-Pellomar-myjre-8-complete",
              std::string(lso.begin(), lso.end()));
  }

  std::string versionName_;
  std::string version_;
  std::string argsFile_;
  std::string java_;
  std::string jreFolder_;
  // This is an empty startup property buffer whose address every request carries. As a fixture
  // member it outlives each request built in a test.
  PropertyBuffer startup_;
};

TEST_F(LaunchFileTest, CompatibilityCommandLineForEachLayoutVersion) {
  struct Case {
    int version;
    bool hasMainClass;
  };
  // Layout 2 has no compatibility class, so its command line stops after the JVM options. A system
  // java has no LSO file, so there are no options and the line ends at the classpath.
  const Case cases[] = {{2, false}, {3, true}, {4, true}, {5, true}, {6, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE("layout version " + std::to_string(c.version));
    LaunchFileFields fields;
    fields.version = c.version;
    writeLaunchFile(fields);
    // The properties files are counted before each case because every case adds one to the same
    // folder.
    const std::size_t filesBefore = countPropertiesFiles(version_);

    std::string log;
    // Class 1 is waited for, so the exit status is the script's 0.
    EXPECT_EQ(launch(request(java_), kLaunchClassCompatibility, &log).value().exitStatus, 0);
    const std::vector<std::string> args = childArgs();
    // A layout-2 check still writes the properties file even though the command line never passes
    // it.
    ASSERT_EQ(countPropertiesFiles(version_), filesBefore + 1) << "written even when not passed";

    std::vector<std::string> expected = {java_, "-Xmx512m", "-cp", classpathOf(fields.classpath)};
    if (c.hasMainClass) {
      // The recorded lines are $0, -Xmx512m, -cp, the classpath, the class and then the properties
      // file, so index 5 is the file's path.
      ASSERT_GE(args.size(), 6u);
      const std::string& propsPath = args[5];
      EXPECT_EQ(propsPath.rfind(version_ + "/PMLaunchProperties-", 0), 0u) << propsPath;
      // The properties file holds a key and its value separated by NUL bytes. The s literal keeps
      // the embedded NULs in the searched text.
      EXPECT_NE(readFile(propsPath).find("pmstat_jre_name\0"s + java_ + '\0'), std::string::npos);
      expected.insert(expected.end(),
                      {"com.example.Check", propsPath, "--extra", "two words", "-user", "user two"});
    }
    EXPECT_EQ(args, expected);

    // Every element passed is logged, and nothing else.
    const std::vector<std::string> texts = records(log);
    // The executable is logged first, then one numbered record per element, with element 0 the
    // executable itself.
    std::vector<std::string> wanted = {"[Extractor] Executable: " + java_};
    for (std::size_t i = 0; i < expected.size(); ++i) {
      wanted.push_back("[Extractor] Argument " + std::to_string(i) + ": " + expected[i]);
    }
    wanted.push_back("[Extractor] This is a newer extractor... launchclass is 1");
    EXPECT_TRUE(inOrder(texts, wanted)) << log;
    // The count of Argument records must equal the elements passed, so no element is logged twice
    // or without being passed.
    EXPECT_EQ(test::countRecordsStartingWith(texts, "[Extractor] Argument "), expected.size()) << log;
    EXPECT_EQ(test::hasRecord(texts, "[Extractor] Read JRE compatibility class com.example.Check"),
              c.hasMainClass)
        << log;
  }
}

TEST_F(LaunchFileTest, RecordsOfACompatibilityCheck) {
  writeLaunchFile(LaunchFileFields());
  std::string log;
  ASSERT_EQ(launch(request(java_), kLaunchClassCompatibility, &log).value().exitStatus, 0);
  const std::vector<std::string> args = childArgs();
  // Ten lines are $0 plus nine arguments, so "Argument 9" is the last user argument.
  ASSERT_EQ(args.size(), 10u);
  EXPECT_TRUE(inOrder(records(log),
                      {
                          "+++ Start: Launching",
                          "[Extractor] Launching '" + versionName_ + "' from master folder '" + dir_ +
                              "' of class 1 using JRE '" + java_ + "'",
                          "[Extractor] Checking for existing system JRE " + java_,
                          "[Extractor] Building classpath",
                          "[Extractor] Creating launch properties",
                          "Not a private JRE (no need to check for LSO file)",
                          "[Extractor] Writing launch properties to " + args[5],
                          "[Extractor] Finished writing launch properties file",
                          "[Extractor] Reading 2 extra args",
                          "[Extractor] Read JRE compatibility class com.example.Check",
                          "[Extractor] Appending 2 command line args",
                          "[Extractor] Executable: " + java_,
                          "[Extractor] Argument 0: " + java_,
                          "[Extractor] Argument 9: user two",
                          "[Extractor] This is a newer extractor... launchclass is 1",
                          "[Utils] Closing logging file.",
                      }))
      << log;
}

TEST_F(LaunchFileTest, HeapOptionsOnlyWhenPositive) {
  struct Case {
    int maxHeapMb;
    int startHeapMb;
    std::vector<std::string> options;
  };
  // Each size is passed only when positive, with -Xmx before -Xms. Zero, -5 and -1 add nothing,
  // and 0/64 gives only -Xms64m.
  const Case cases[] = {
      {512, 0, {"-Xmx512m"}}, {0, 0, {}}, {0, 64, {"-Xms64m"}}, {256, 128, {"-Xmx256m", "-Xms128m"}},
      {-5, -1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.maxHeapMb) + "/" + std::to_string(c.startHeapMb));
    LaunchFileFields fields;
    fields.maxHeapMb = c.maxHeapMb;
    fields.startHeapMb = c.startHeapMb;
    writeLaunchFile(fields);
    EXPECT_EQ(launch(request(java_), kLaunchClassCompatibility).value().exitStatus, 0);
    const std::vector<std::string> args = childArgs();
    std::vector<std::string> head = {java_};
    head.insert(head.end(), c.options.begin(), c.options.end());
    head.push_back("-cp");
    ASSERT_GE(args.size(), head.size());
    // Only the part up to "-cp" is compared. The cast turns the size into the iterator's signed
    // offset.
    EXPECT_EQ(std::vector<std::string>(args.begin(), args.begin() + static_cast<long>(head.size())), head);
  }
}

TEST_F(LaunchFileTest, ClasspathJoinsEntriesUnderTheVersionFolder) {
  struct Case {
    const char* name;
    std::string versionName;  // as handed in
    std::vector<std::string> entries;
    std::string expected;
  };
  // An entry starting with '/' still goes below the folder and gives a double slash. An empty
  // entry gives the folder with a trailing slash. A folder name handed in with a trailing slash
  // yields a single slash, so that slash is dropped from the folder and not from the entry. No
  // entries still pass "-cp" with an empty string.
  const Case cases[] = {
      {"two entries",
       versionName_,
       {"lib/a.jar", "lib/b.jar"},
       version_ + "/lib/a.jar:" + version_ + "/lib/b.jar"},
      {"no entries", versionName_, {}, ""},
      {"leading slash is not absolute", versionName_, {"/abs.jar"}, version_ + "//abs.jar"},
      {"empty entry", versionName_, {"", "x.jar"}, version_ + "/:" + version_ + "/x.jar"},
      {"folder ending in a slash", versionName_ + "/", {"lib/a.jar"}, version_ + "/lib/a.jar"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LaunchFileFields fields;
    fields.classpath = c.entries;
    writeLaunchFile(fields);
    LaunchRequest r = request(java_);
    r.versionFolderName = c.versionName;
    EXPECT_EQ(launch(r, kLaunchClassCompatibility).value().exitStatus, 0);
    const std::vector<std::string> args = childArgs();
    ASSERT_GE(args.size(), 5u);
    EXPECT_EQ(args[2], "-cp");
    EXPECT_EQ(args[3], c.expected);
    // A system java has no JVM options, so the compatibility class follows the classpath directly.
    EXPECT_EQ(args[4], "com.example.Check");
  }
}

TEST_F(LaunchFileTest, ExtraAndUserArgumentsFollowThePropertiesFile) {
  struct Case {
    const char* name;
    std::vector<std::string> extra;
    std::vector<std::string> user;
  };
  // Values like "$HOME" and "*" must arrive as written, which shows the arguments reach java
  // without a shell expanding them. An empty extra argument must also survive as its own element.
  const Case cases[] = {
      {"none", {}, {}},
      {"extra only", {"-a", ""}, {}},
      {"user only", {}, {"x", "$HOME", "*"}},
      {"both", {"e1", "e2", "e3"}, {"u1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LaunchFileFields fields;
    fields.extraArgs = c.extra;
    writeLaunchFile(fields);
    LaunchRequest r = request(java_);
    r.userArgs = c.user;
    std::string log;
    EXPECT_EQ(launch(r, kLaunchClassCompatibility, &log).value().exitStatus, 0);
    const std::vector<std::string> args = childArgs();
    ASSERT_GE(args.size(), 6u);
    std::vector<std::string> tail = c.extra;
    tail.insert(tail.end(), c.user.begin(), c.user.end());
    // Indices 0 to 5 are $0, -Xmx512m, -cp, the classpath, the class and the properties file, so
    // the extra arguments and then the user's start at index 6.
    EXPECT_EQ(std::vector<std::string>(args.begin() + 6, args.end()), tail);
    const std::vector<std::string> texts = records(log);
    EXPECT_TRUE(
        test::hasRecord(texts, "[Extractor] Reading " + std::to_string(c.extra.size()) + " extra args"));
    EXPECT_TRUE(test::hasRecord(
        texts, "[Extractor] Appending " + std::to_string(c.user.size()) + " command line args"));
  }
}

TEST_F(LaunchFileTest, OnlyStatus72MeansCompatible) {
  writeLaunchFile(LaunchFileFields());
  struct Case {
    const char* status;
    std::optional<int> result;  // empty: no answer
    bool compatible;
  };
  // 72 alone counts as compatible, and 73 does not. "kill" ends the script by a signal, so it
  // gives no exit status and checkAppJreCompatibility returns false rather than failing.
  const Case cases[] = {
      {"72", 72, true}, {"0", 0, false}, {"1", 1, false}, {"73", 73, false}, {"kill", std::nullopt, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    ASSERT_EQ(setenv(kStatusVariable, c.status, 1), 0);
    EXPECT_EQ(launch(request(java_), kLaunchClassCompatibility).value().exitStatus, c.result);
    ::testing::internal::CaptureStdout();
    // checkAppJreCompatibility runs the same launch again with the same status, and its log is
    // captured and dropped.
    const bool compatible = checkAppJreCompatibility(request(java_)).value();
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(compatible, c.compatible);
  }
}

TEST_F(LaunchFileTest, CheckThatCannotStartFails) {
  writeLaunchFile(LaunchFileFields());
  std::string log;
  // A java that cannot be started still gives an ok result for class 1, only with no exit status.
  // The record carries the errno value, ENOENT here.
  EXPECT_EQ(launch(request(path("no-such-java")), kLaunchClassCompatibility, &log).value().exitStatus, std::nullopt);
  EXPECT_TRUE(test::hasRecord(records(log), "Launch Error " + std::to_string(ENOENT) + ".")) << log;
}

TEST_F(LaunchFileTest, OtherLaunchClassesStartNothing) {
  writeLaunchFile(LaunchFileFields());
  // -1, 2 and 7 lie outside classes 0 and 1. Each must fail as kUnsupported before anything is
  // started, which the missing args file shows.
  for (int launchClass : {-1, 2, 7}) {
    SCOPED_TRACE(launchClass);
    const Result<LaunchAnswer> result = launch(request(java_), launchClass);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.status().kind(), ErrorKind::kUnsupported);
    EXPECT_FALSE(std::filesystem::exists(argsFile_));
  }
}

TEST_F(LaunchFileTest, EveryPrefixOfALaunchFileStillLaunches) {
  const std::string bytes = LaunchFileFields().bytes();
  // Each cut of the file, from zero bytes up to the whole, must still launch. With no bytes there
  // is no heap size and no class, so the line is $0, -cp and an empty classpath, hence at least 3
  // lines. The whole file gives the full 10.
  for (std::size_t size = 0; size <= bytes.size(); ++size) {
    SCOPED_TRACE("prefix of " + std::to_string(size) + " bytes");
    writeFile(version_ + "/PellomarLaunch", bytes.substr(0, size));
    ASSERT_EQ(launch(request(java_), kLaunchClassCompatibility).value().exitStatus, 0);
    const std::vector<std::string> args = childArgs();
    ASSERT_GE(args.size(), 3u);
    EXPECT_EQ(args[0], java_);
    if (size == bytes.size()) {
      EXPECT_EQ(args.size(), 10u);
    }
  }
}

TEST_F(LaunchFileTest, CountsBeyondTheEndOfTheFileStopThere) {
  std::vector<std::uint8_t> bytes;
  // The eight fixed fields of layout 6, with both heap sizes "0", so no heap option comes first.
  for (const char* field : {"6", "com.example.Main", "", "MyApp", "", "0", "0", "0"}) {
    appendRawField(bytes, field);
  }
  // The classpath claims 2147483647 entries but only one follows. Reading stops at the end of the
  // file instead of looping on or reserving that many.
  appendRawField(bytes, "2147483647");
  appendRawField(bytes, "lib/a.jar");
  writeFile(version_ + "/PellomarLaunch", std::string(bytes.begin(), bytes.end()));

  std::string log;
  ASSERT_EQ(launch(request(java_), kLaunchClassCompatibility, &log).value().exitStatus, 0);
  const std::vector<std::string> args = childArgs();
  // What follows the classpath reads as empty fields: no extra arguments and
  // an empty compatibility class.
  ASSERT_EQ(args.size(), 7u);
  EXPECT_EQ(std::vector<std::string>(args.begin(), args.begin() + 5),
            (std::vector<std::string>{java_, "-cp", version_ + "/lib/a.jar", "", args[4]}));
  EXPECT_EQ(args[4].rfind(version_ + "/PMLaunchProperties-", 0), 0u);
  EXPECT_EQ(std::vector<std::string>(args.begin() + 5, args.end()),
            (std::vector<std::string>{"-user", "user two"}));
  const std::vector<std::string> texts = records(log);
  // The record names the field as the reader labels it, with the count read and the count the file
  // claims.
  EXPECT_TRUE(
      test::hasRecord(texts, "[Extractor] Launch file " + version_ +
                                 "/PellomarLaunch ends after 1 of 2147483647 fields \"Classpath Entry\""))
      << log;
  EXPECT_TRUE(test::hasRecord(texts, "[Extractor] Reading 0 extra args")) << log;
}

// The reader alone (the fuzz target fuzz_launch_file reads files this way).
TEST(ReadLaunchFile, GivesTheFieldsOfEachLayoutVersion) {
  // layoutVersion is set from the first field written, and each later field must come back as
  // written.
  for (int version = 2; version <= 6; ++version) {
    SCOPED_TRACE("layout " + std::to_string(version));
    LaunchFileFields fields;
    fields.version = version;
    const std::string bytes = fields.bytes();
    auto stream = ByteStream::fromBytes(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    ::testing::internal::CaptureStdout();
    const LaunchFileContents contents = readLaunchFile(*stream);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(contents.layoutVersion, version);
    EXPECT_EQ(contents.mainClass, fields.mainClass);
    EXPECT_EQ(contents.appName, fields.appName);
    EXPECT_EQ(contents.maxHeapMb, fields.maxHeapMb);
    EXPECT_EQ(contents.startHeapMb, fields.startHeapMb);
    EXPECT_EQ(contents.classpath, fields.classpath);
    EXPECT_EQ(contents.extraArgs, fields.extraArgs);
    EXPECT_EQ(contents.compatibilityClass,
              version >= 3 ? std::optional<std::string>(fields.compatibilityClass) : std::nullopt);
    // atEnd shows the reader also stepped over the fields it does not keep, such as the later
    // class names, the JVM options and the flag.
    EXPECT_TRUE(stream->atEnd());
  }
}

TEST(ReadLaunchFile, NegativeCountsReadNoElements) {
  std::vector<std::uint8_t> bytes;
  // Layout 3 with a classpath count of -1 and an extra-arguments count of INT32_MIN. Both read as
  // no elements and consume no fields, so the next field, "Check", lands in the compatibility
  // class.
  for (const char* field : {"3", "Main", "", "App", "", "0", "0", "0", "-1", "-2147483648", "Check"}) {
    appendRawField(bytes, field);
  }
  auto stream = ByteStream::fromBytes(bytes);
  ::testing::internal::CaptureStdout();
  const LaunchFileContents contents = readLaunchFile(*stream);
  ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(contents.classpath.empty());
  EXPECT_TRUE(contents.extraArgs.empty());
  EXPECT_EQ(contents.compatibilityClass, std::optional<std::string>("Check"));
}

// The command line alone, without a file or a process: what a launch passes
// for each shape of launch file, class and request, the LSO file's options
// included.
TEST(LaunchArguments, FollowTheLaunchFileTheClassAndTheRequest) {
  // launchArguments only joins these strings. The properties path is made up, and no file or
  // folder behind it is touched.
  const std::string v = "/m/Pellomar-App-3-complete";
  const std::string props = v + "/PMLaunchProperties-1-2";
  struct Case {
    const char* name;
    int launchClass = kLaunchClassApp;
    std::string versionFolderName = "Pellomar-App-3-complete";
    std::int32_t maxHeapMb = 512;
    std::int32_t startHeapMb = 0;
    std::vector<std::string> classpath = {"a.jar", "lib/b.jar"};
    std::optional<std::string> compatibilityClass = std::string("Check");
    std::vector<std::string> jvmOptions = {"-Dr=1", "-Xss2m"};
    std::vector<std::string> extraArgs = {"--x"};
    std::vector<std::string> userArgs = {"-u", "two words"};
    std::vector<std::string> expected;
  };
  const std::string cp = v + "/a.jar:" + v + "/lib/b.jar";
  // Nine cases start from the member defaults, an application launch with every part present, and
  // each changes only what it tests.
  std::vector<Case> cases(9);
  cases[0].name = "application";
  cases[0].expected = {"java", "-Xmx512m", "-cp", cp, "-Dr=1", "-Xss2m", "Main", props, "--x", "-u", "two words"};
  cases[1].name = "compatibility check";
  cases[1].launchClass = kLaunchClassCompatibility;
  cases[1].expected = {"java", "-Xmx512m", "-cp", cp, "-Dr=1", "-Xss2m", "Check", props, "--x", "-u", "two words"};
  // Without a compatibility class a check ends after the JVM options: no class, no properties file
  // and no arguments.
  cases[2].name = "compatibility check of a layout without its class: ends after the JVM options";
  cases[2].launchClass = kLaunchClassCompatibility;
  cases[2].compatibilityClass = std::nullopt;
  cases[2].expected = {"java", "-Xmx512m", "-cp", cp, "-Dr=1", "-Xss2m"};
  // The application needs only the main class, so a missing compatibility class changes nothing
  // for class 0.
  cases[3].name = "application of a layout without a compatibility class";
  cases[3].compatibilityClass = std::nullopt;
  cases[3].expected = cases[0].expected;
  cases[4].name = "heap sizes: only positive ones, largest first";
  cases[4].maxHeapMb = 256;
  cases[4].startHeapMb = 128;
  cases[4].jvmOptions = {};
  cases[4].extraArgs = {};
  cases[4].userArgs = {};
  cases[4].expected = {"java", "-Xmx256m", "-Xms128m", "-cp", cp, "Main", props};
  cases[5].name = "no heap sizes, no classpath, no options or arguments";
  cases[5].maxHeapMb = -1;
  cases[5].classpath = {};
  cases[5].jvmOptions = {};
  cases[5].extraArgs = {};
  cases[5].userArgs = {};
  cases[5].expected = {"java", "-cp", "", "Main", props};
  cases[6].name = "entries stay below the version folder, even one starting with '/'";
  cases[6].versionFolderName = "Pellomar-App-3-complete/";
  cases[6].classpath = {"/abs.jar", "", "x.jar"};
  cases[6].jvmOptions = {};
  cases[6].expected = {"java", "-Xmx512m", "-cp", v + "//abs.jar:" + v + "/:" + v + "/x.jar", "Main", props, "--x",
                       "-u", "two words"};
  cases[7].name = "empty and blank arguments pass as they are";
  cases[7].jvmOptions = {""};
  cases[7].extraArgs = {"", " "};
  cases[7].userArgs = {"", "*"};
  cases[7].expected = {"java", "-Xmx512m", "-cp", cp, "", "Main", props, "", " ", "", "*"};
  cases[8].name = "user arguments only";
  cases[8].startHeapMb = 64;
  cases[8].maxHeapMb = 0;
  cases[8].extraArgs = {};
  cases[8].jvmOptions = {};
  cases[8].expected = {"java", "-Xms64m", "-cp", cp, "Main", props, "-u", "two words"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LaunchFileContents file;
    // Layout 6 is given when the case has a compatibility class and 2 when it has none, matching
    // when the reader would fill that field.
    file.layoutVersion = c.compatibilityClass ? 6 : 2;
    file.mainClass = "Main";
    file.maxHeapMb = c.maxHeapMb;
    file.startHeapMb = c.startHeapMb;
    file.classpath = c.classpath;
    file.extraArgs = c.extraArgs;
    file.compatibilityClass = c.compatibilityClass;
    LaunchRequest request;
    request.master = "/m";
    request.versionFolderName = c.versionFolderName;
    request.userArgs = c.userArgs;
    // launchArguments is handed the java to use directly, so the request's JRE field plays no part
    // here.
    request.jreNameOrJava = "ignored";
    // The properties carry the case's JVM options and the fixed properties path that follows the
    // class.
    const LaunchProperties properties{c.jvmOptions, props};
    EXPECT_EQ(launchArguments(file, request, c.launchClass, "java", properties), c.expected);
  }
}

TEST_F(LaunchFileTest, AppLaunchUsesAnAppNamedCopyOfThePrivateJava) {
  makePrivateJre();
  writeLaunchFile(LaunchFileFields());
  std::string log;
  // Started, not waited for: no answer.
  EXPECT_EQ(launch(request("myjre"), kLaunchClassApp, &log).value().exitStatus, std::nullopt);
  const std::vector<std::string> args = childArgs(true);

  // The private JRE's java is copied to a file named after the launch file's application name, in
  // the newest JRE folder, with the same bytes and the install mode.
  const std::string exe = jreFolder_ + "/bin/MyApp";
  ASSERT_TRUE(std::filesystem::is_regular_file(exe));
  EXPECT_EQ(readFile(exe), readFile(jreFolder_ + "/bin/java"));
  EXPECT_EQ(test::modeOf(exe), installMode());

  ASSERT_GE(args.size(), 8u);
  // The LSO file's two options sit at indices 4 and 5, so the properties file moves to index 7.
  const std::string& propsPath = args[7];
  EXPECT_EQ(propsPath.rfind(version_ + "/PMLaunchProperties-", 0), 0u) << propsPath;
  const std::vector<std::string> expected = {exe,
                                             "-Xmx512m",
                                             "-cp",
                                             classpathOf({"lib/a.jar", "lib/b.jar"}),
                                             "-Dremembered=1",
                                             "-Xss2m",
                                             "com.example.Main",
                                             propsPath,
                                             "--extra",
                                             "two words",
                                             "-user",
                                             "user two"};
  EXPECT_EQ(args, expected);
  const std::string props = readFile(propsPath);
  // The properties file records the JRE name as given and the count of JVM options passed, which
  // is 2 from the LSO file.
  EXPECT_NE(props.find("pmstat_jre_name\0myjre\0"s), std::string::npos);
  EXPECT_NE(props.find("pmstat_jvm_options_count\0"
                       "2\0"s),
            std::string::npos);

  std::vector<std::string> wanted = {
      "[Extractor] Launching '" + versionName_ + "' from master folder '" + dir_ +
          "' of class 0 using JRE 'myjre'",
      "[Extractor] Using private JRE Pellomar-myjre-8-complete",
      "[Extractor] JRE LSO file is " + dir_ + "/PMApps/JRE-LastSuccessfulOptions-Pellomar-myjre-8-complete",
      "[Extractor] Building classpath",
      "[Extractor] Found 2 JVM Options",
      "[Extractor] Reading 2 extra args",
      "[Extractor] Appending 2 command line args",
      "[Extractor] Executable: " + exe,
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    wanted.push_back("[Extractor] Argument " + std::to_string(i) + ": " + expected[i]);
  }
  // The empty record is a line without a prefix in the output. It must come after the spawn record
  // and before the log is closed.
  wanted.insert(wanted.end(),
                {"[Extractor] This is a newer extractor... launchclass is 0",
                 "[Extractor] JRE folder is " + jreFolder_, "[Extractor] Attempting spawn launch",
                 "+++ Start: Spawn launch", "", "[Utils] Closing logging file."});
  EXPECT_TRUE(inOrder(records(log), wanted)) << log;
}

TEST_F(LaunchFileTest, ExistingAppNamedFileIsStartedAsItIs) {
  makePrivateJre();
  const std::string exe = jreFolder_ + "/bin/MyApp";
  // A file already named after the application is run as found. Its marker comes first and its own
  // path second, and it is not replaced by a copy.
  writeJava(exe, "custom app binary");
  const std::string before = readFile(exe);
  writeLaunchFile(LaunchFileFields());
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(launchApp(request("myjre")).ok());
  ::testing::internal::GetCapturedStdout();
  const std::vector<std::string> args = childArgs(true);
  ASSERT_GE(args.size(), 2u);
  EXPECT_EQ(args[0], "custom app binary");
  EXPECT_EQ(args[1], exe);
  EXPECT_EQ(readFile(exe), before);
}

// Nothing another user could have written is run or read as settings: the
// launch file, java, the application's copy of java and the LSO file each
// count only when no one but their owner (this user or root) can write them.
TEST_F(LaunchFileTest, WhatAnotherUserCouldHaveWrittenIsNeverRunOrRead) {
  struct Case {
    const char* name;
    // Each case sets one path to mode 0777. The record must name the path that is passed over,
    // which is java itself when its bin folder is the one opened.
    const char* opened;  // below the test folder: made writable by group and others
    bool planted;        // an application's java was put in place first
    bool launches;
    const char* passedOver;  // below the test folder: what the record names
  };
  const std::vector<Case> cases = {
      {"launch file", "Pellomar-Pellomar-12-complete/PellomarLaunch", false, false,
       "Pellomar-Pellomar-12-complete/PellomarLaunch"},
      {"java", "Pellomar-myjre-8-complete/bin/java", false, false, "Pellomar-myjre-8-complete/bin/java"},
      {"bin", "Pellomar-myjre-8-complete/bin", false, false, "Pellomar-myjre-8-complete/bin/java"},
      {"application's java", "Pellomar-myjre-8-complete/bin/MyApp", true, true,
       "Pellomar-myjre-8-complete/bin/MyApp"},
      {"LSO file", "PMApps/JRE-LastSuccessfulOptions-Pellomar-myjre-8-complete", false, true,
       "PMApps/JRE-LastSuccessfulOptions-Pellomar-myjre-8-complete"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The JRE folder is rebuilt for each case, so a copy or mode left by the case before cannot
    // carry over.
    std::filesystem::remove_all(dir_ + "/Pellomar-myjre-8-complete");
    makePrivateJre();
    writeLaunchFile(LaunchFileFields());
    // The launch file and the LSO file are set back to owner-writable, so only the path the case
    // opens is writable by others.
    ASSERT_EQ(chmod((version_ + "/PellomarLaunch").c_str(), 0644), 0);
    ASSERT_EQ(chmod(path("PMApps/JRE-LastSuccessfulOptions-Pellomar-myjre-8-complete").c_str(), 0644), 0);
    if (c.planted) writeJava(jreFolder_ + "/bin/MyApp", "planted");
    ASSERT_EQ(chmod(path(c.opened).c_str(), 0777), 0);
    std::string log;
    const Result<LaunchAnswer> result = launch(request("myjre"), kLaunchClassApp, &log);
    EXPECT_TRUE(contains(log, "[Trust] Passing over " + dir_ + "/" + c.passedOver + ": ")) << log;
    // An open launch file, java or bin stops the launch before anything starts. An open
    // application copy or LSO file is passed over and the launch goes on.
    if (!c.launches) {
      EXPECT_FALSE(result.ok());
      EXPECT_FALSE(std::filesystem::exists(argsFile_)) << "nothing was started";
      continue;
    }
    ASSERT_TRUE(result.ok()) << result.status().describe();
    const std::vector<std::string> args = childArgs(true);
    ASSERT_GE(args.size(), 1u);
    // A planted file writable by others is not run. A fresh copy of java takes its place, with
    // mode 0755.
    EXPECT_EQ(args[0], jreFolder_ + "/bin/MyApp") << "a fresh copy of java, not the planted file";
    const bool lsoOpened = std::string(c.opened).rfind("PMApps/", 0) == 0;
    EXPECT_EQ(std::count(args.begin(), args.end(), "-Dremembered=1"), lsoOpened ? 0 : 1)
        << "the options of an LSO file only when no one else could write it";
    EXPECT_EQ(test::modeOf(jreFolder_ + "/bin/MyApp"), 0755);
  }
}

// Every path below `root`, relative to it, links not followed.
std::set<std::string> pathsBelow(const std::string& root) {
  // The recursive iterator does not descend into symlinked folders by default, so each path is
  // listed once, relative to root.
  std::set<std::string> paths;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    paths.insert(std::filesystem::relative(entry.path(), root).string());
  }
  return paths;
}

// Every path that makes a file from the launch file's application name checks
// it first: the launch, and the preparation of a prepare-only run.
TEST_F(LaunchFileTest, ALaunchFileApplicationNameThatIsNoFileNameIsRefused) {
  makePrivateJre();
  // Empty names, dot names, names holding '/', and one name of 227 characters are all expected to
  // be refused.
  const std::vector<std::string> names = {"",     ".",          "..",          "/",
                                          "a/b",  "../outside", "../../outside", "../../../outside",
                                          "x/..", "/tmp/x",     std::string(227, 'a')};
  for (const bool preparing : {false, true}) {
    SCOPED_TRACE(preparing ? "prepareLaunch" : "launchFromLaunchFile");
    for (const std::string& name : names) {
      SCOPED_TRACE("'" + name + "'");
      LaunchFileFields fields;
      fields.appName = name;
      writeLaunchFile(fields);
      // The snapshot is taken after the launch file is written, so any later change comes from the
      // launch or the preparation. That includes a new properties file, so the refusal must come
      // before one is written.
      const std::set<std::string> before = pathsBelow(dir_);
      std::string log;
      Outcome result;
      if (preparing) {
        ::testing::internal::CaptureStdout();
        result = prepareLaunch(request("myjre"));
        log = ::testing::internal::GetCapturedStdout();
      } else {
        result = launch(request("myjre"), kLaunchClassApp, &log).status();
      }
      EXPECT_EQ(result.kind(), ErrorKind::kUnsupported) << result.describe();
      EXPECT_TRUE(contains(log, "The launch file's application name '" + name + "' cannot name a file")) << log;
      EXPECT_FALSE(std::filesystem::exists(argsFile_));
      EXPECT_EQ(pathsBelow(dir_), before) << "something was made";
    }
  }
}

// The preparation reads and copies only what the launch would: a launch file
// or a java that another user could have written makes nothing.
TEST_F(LaunchFileTest, PreparingPassesOverWhatAnotherUserCouldHaveWritten) {
  struct Case {
    const char* name;
    const char* opened;  // below the test folder: made writable by group and others; none for the control
    const char* passedOver;
  };
  const std::vector<Case> cases = {
      {"nothing opened", nullptr, nullptr},
      {"launch file", "Pellomar-Pellomar-12-complete/PellomarLaunch", "Pellomar-Pellomar-12-complete/PellomarLaunch"},
      {"version folder", "Pellomar-Pellomar-12-complete", "Pellomar-Pellomar-12-complete/PellomarLaunch"},
      {"java", "Pellomar-myjre-8-complete/bin/java", "Pellomar-myjre-8-complete/bin/java"},
      {"bin", "Pellomar-myjre-8-complete/bin", "Pellomar-myjre-8-complete/bin/java"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir_ + "/Pellomar-myjre-8-complete");
    makePrivateJre();
    // The version folder's mode is set back for each case, because the "version folder" case opens
    // it.
    ASSERT_EQ(chmod(version_.c_str(), 0755), 0);
    writeLaunchFile(LaunchFileFields());
    ASSERT_EQ(chmod((version_ + "/PellomarLaunch").c_str(), 0644), 0);
    if (c.opened != nullptr) {
      ASSERT_EQ(chmod(path(c.opened).c_str(), 0777), 0);
    }
    ::testing::internal::CaptureStdout();
    const Outcome prepared = prepareLaunch(request("myjre"));
    const std::string log = ::testing::internal::GetCapturedStdout();
    const std::string exe = jreFolder_ + "/bin/MyApp";
    // The control case copies java and logs the prepared path. Every opened case must fail as
    // kNotFound and leave no copy.
    if (c.opened == nullptr) {
      EXPECT_TRUE(prepared.ok()) << prepared.describe();
      EXPECT_EQ(readFile(exe), readFile(jreFolder_ + "/bin/java"));
      EXPECT_TRUE(contains(log, "[Extractor] Prepared " + exe + " for later launches\n")) << log;
      continue;
    }
    EXPECT_EQ(prepared.kind(), ErrorKind::kNotFound) << prepared.describe();
    EXPECT_TRUE(contains(log, "[Trust] Passing over " + dir_ + "/" + c.passedOver + ": ")) << log;
    EXPECT_FALSE(std::filesystem::exists(exe)) << "a java was made";
  }
}

TEST_F(LaunchFileTest, FailedCopyLeavesNothingAndReportsTheLaunchError) {
  // The bin folder holds no java, so copying it to the application's name fails.
  std::filesystem::create_directories(dir_ + "/Pellomar-myjre-8-complete/bin");  // no java in it
  writeLaunchFile(LaunchFileFields());
  std::string log;
  const Result<LaunchAnswer> result = launch(request("myjre"), kLaunchClassApp, &log);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.status().kind(), ErrorKind::kToolFailed);
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/Pellomar-myjre-8-complete/bin/MyApp"));
  const std::vector<std::string> texts = records(log);
  // The failure is logged once and no partial copy is left. The spawn error ENOENT comes after the
  // log is closed, and the result is kToolFailed.
  EXPECT_EQ(test::countRecordsStartingWith(texts, "[Extractor] Unable to copy "), 1u) << log;
  EXPECT_TRUE(
      inOrder(texts, {"[Utils] Closing logging file.", "Launch Error " + std::to_string(ENOENT) + "."}))
      << log;
}

TEST_F(LaunchFileTest, MissingLaunchFileOrPrivateJreIsNotFound) {
  for (int launchClass : {kLaunchClassApp, kLaunchClassCompatibility}) {
    SCOPED_TRACE(launchClass);
    std::string log;
    // No launch file exists yet. Both classes stop at opening it, before the JRE field, here
    // java_'s path, is used.
    const Result<LaunchAnswer> result = launch(request(java_), launchClass, &log);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.status().kind(), ErrorKind::kNotFound);
    EXPECT_NE(log.find("Unable to open launch file " + version_ + "/PellomarLaunch\n"), std::string::npos) << log;
  }

  writeLaunchFile(LaunchFileFields());
  // Only a different JRE's folder exists, so no folder matches "myjre" and the launch reports that
  // no private JRE is available.
  std::filesystem::create_directories(dir_ + "/Pellomar-otherjre-8-complete/bin");
  std::string log;
  const Result<LaunchAnswer> result = launch(request("myjre"), kLaunchClassApp, &log);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.status().kind(), ErrorKind::kNotFound);
  EXPECT_NE(log.find("No private JRE available!\n"), std::string::npos) << log;
}

}  // namespace
}  // namespace pellomar
