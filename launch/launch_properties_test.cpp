/*
 * Tests the launch-time step that copies the start-up property buffer, adds the update URL, app
 * folder, JRE name, launcher path and any options from an LSO file, and writes the result to a
 * file named from the clock. Each test builds its expected bytes as NUL-joined elements with
 * joined and lsoBytes. It runs the step through the fixture's run, which captures standard output,
 * and compares the file's bytes and the log records that records extracts. SetUp must run first:
 * it creates the version and apps folders and seeds the start-up buffer with one static and one
 * dynamic property. The death tests run the step in a child process, so the exit code, the file
 * size limit and stdout redirection stay out of the test process.
 */
#include "launch/launch_properties.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "data/field_writer.h"
#include "testing/files.h"
#include "testing/log_records.h"
#include "testing/temp_dir.h"
#include "util/log.h"

namespace pellomar {
namespace {

using namespace std::string_literals;
using test::readFile;
using test::writeFile;

// The elements joined as the property buffer stores them: one NUL between
// each two, none at the end.
std::string joined(const std::vector<std::string>& elements) {
  std::string out;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    // The separator goes before every element but the first, so {"a","b"} gives "a\0b" and an
    // empty vector gives an empty string.
    if (i > 0) out.push_back('\0');
    out += elements[i];
  }
  return out;
}

// An LSO file: the count field as given, then one field per option.
std::string lsoBytes(const std::string& count, const std::vector<std::string>& options) {
  std::vector<std::uint8_t> bytes;
  // The count is written as text, not as a number, so cases can feed counts such as "two", "-1" or
  // "99999999999".
  appendRawField(bytes, count);
  // The number of option fields need not match the count; LsoCountIsBoundedByTheFile writes more
  // and fewer than it states.
  for (const std::string& option : options) appendRawField(bytes, option);
  return std::string(bytes.begin(), bytes.end());
}

// The texts of the log records in `output`, prefix and line end removed. A
// line without a prefix (a console warning, a section name with its own line
// end) is kept as it is.
std::vector<std::string> records(const std::string& output) {
  std::vector<std::string> texts;
  std::size_t start = 0;
  while (start < output.size()) {
    std::size_t end = output.find('\n', start);
    // A last line without a newline is still kept. A trailing newline adds no empty record,
    // because start then equals the size and the loop ends.
    if (end == std::string::npos) end = output.size();
    std::string line = output.substr(start, end - start);
    std::size_t pos = 0;
    // readPrefix moves pos past a prefix only when it finds one; otherwise the line is kept whole.
    if (test::readPrefix(line, pos)) line.erase(0, pos);
    texts.push_back(line);
    start = end + 1;
  }
  return texts;
}

// Each test gets a temporary folder holding the version folder and the apps folder, plus a
// start-up buffer shared by every run in that test.
class LaunchPropertiesTest : public test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // The version folder serves as both the app folder and the output folder in run. The
    // own-folder test checks that nothing lands in it when another output folder is given.
    version_ = path("Pellomar-Pellomar-12-complete");
    ASSERT_TRUE(std::filesystem::create_directory(version_));
    ASSERT_TRUE(std::filesystem::create_directory(path("PMApps")));
    // Tests that want an LSO file write it at this path and pass it to run. The step is given this
    // path directly, so its name does not have to follow from the JRE name passed in.
    lso_ = path("PMApps/JRE-LastSuccessfulOptions-Pellomar-myjre-8-complete");
    // These two properties are the first elements of every file that run writes, as
    // startupElements lists them.
    addStaticProperty(startup_, "app_name", "Demo");
    addDynamicProperty(startup_, "update_url", "http://start/u");
  }

  // Runs the launch-time steps with the fixture's folder and start-up buffer;
  // `log` receives what they printed.
  LaunchProperties run(const std::string& staticUrl, const std::optional<std::string>& dynamicUrl,
                       const std::optional<std::string>& lsoPath, std::string* log = nullptr) {
    ::testing::internal::CaptureStdout();
    // The JRE name and launcher path are fixed here and reappear, in this order, in
    // launchElements.
    Result<LaunchProperties> props = writeLaunchProperties(startup_, staticUrl, dynamicUrl, version_, "myjre",
                                                           "/opt/wrap/app.bin", lsoPath, version_);
    const std::string output = ::testing::internal::GetCapturedStdout();
    if (log != nullptr) *log = output;
    // A failed result is reported, but the test goes on with an empty LaunchProperties, so later
    // checks fail instead of dereferencing a failed Result.
    EXPECT_TRUE(props.ok()) << props.status().describe();
    return props ? *props : LaunchProperties();
  }

  // The start-up elements and the fixed launch-time ones after the URLs.
  std::vector<std::string> startupElements() const {
    // The file is compared byte for byte, so these must be in the order SetUp added them.
    return {"pmstat_app_name", "Demo", "pmdyna_update_url", "http://start/u"};
  }
  std::vector<std::string> launchElements() const {
    // pmstat_app_dir carries the version folder passed as the app folder, not the folder the file
    // is written to.
    return {"pmstat_app_dir",   version_, "pmstat_jre_name", "myjre", "pmstat_launched_from_dynprops",
            "/opt/wrap/app.bin"};
  }

  void expectPropertiesFile(const std::string& filePath) const {
    const std::filesystem::path p(filePath);
    EXPECT_EQ(p.parent_path().string(), version_);
    // The two numbers are pinned down by FileNamesCarryTheClockAndTheEntryCount; here only their
    // shape and the folder are checked.
    EXPECT_TRUE(std::regex_match(p.filename().string(), std::regex("PMLaunchProperties-[0-9]+-[0-9]+")))
        << filePath;
  }

  std::string version_;
  std::string lso_;
  // Seeded in SetUp. The first test checks that its content is unchanged after all of its runs.
  PropertyBuffer startup_;
};

TEST_F(LaunchPropertiesTest, FileHoldsExactlyTheLaunchTimeProperties) {
  // 11 bytes of "-javaagent:" plus 109 gives 120, past the 99 bytes the log shows, to show that
  // the file and jvmOptions keep it whole.
  const std::string longOption = "-javaagent:" + std::string(109, 'a');
  ASSERT_EQ(longOption.size(), 120u);
  struct Case {
    const char* name;
    std::string staticUrl;
    std::optional<std::string> dynamicUrl;
    std::optional<std::string> lsoContent;  // nothing: no LSO file is written
    // Decides whether lso_ is passed to the step at all. The last case passes it with no file
    // present.
    bool privateJre;
    std::vector<std::string> urlElements;
    std::vector<std::string> lsoElements;
    std::vector<std::string> options;
  };
  // Only the exact static URL "D" brings in the dynamic URL as a pmdyna_ entry. "d", any other
  // URL, or no dynamic URL give only the pmstat_ entry, and an empty static URL is stored as 0x04.
  const Case cases[] = {
      {"static D with dynamic URL",
       "D",
       "http://dyn/u",
       std::nullopt,
       false,
       {"pmstat_update_url", "D", "pmdyna_update_url", "http://dyn/u"},
       {},
       {}},
      {"static D without dynamic URL",
       "D",
       std::nullopt,
       std::nullopt,
       false,
       {"pmstat_update_url", "D"},
       {},
       {}},
      {"other static URL ignores the dynamic one",
       "http://static/u",
       "http://dyn/u",
       std::nullopt,
       false,
       {"pmstat_update_url", "http://static/u"},
       {},
       {}},
      {"lowercase d is not D", "d", "http://dyn/u", std::nullopt, false, {"pmstat_update_url", "d"}, {}, {}},
      {"empty static URL", "", std::nullopt, std::nullopt, false, {"pmstat_update_url", "\x04"}, {}, {}},
      {"LSO with two options",
       "D",
       std::nullopt,
       lsoBytes("2", {"-Xmx1g", "-Dfoo=bar baz"}),
       true,
       {"pmstat_update_url", "D"},
       {"pmstat_jvm_options_count", "2", "pmstat_jvm_options_0", "-Xmx1g", "pmstat_jvm_options_1",
        "-Dfoo=bar baz"},
       {"-Xmx1g", "-Dfoo=bar baz"}},
      {"LSO count 0",
       "D",
       std::nullopt,
       lsoBytes("0", {}),
       true,
       {"pmstat_update_url", "D"},
       {"pmstat_jvm_options_count", "0"},
       {}},
      {"LSO option of 120 bytes",
       "D",
       std::nullopt,
       lsoBytes("1", {longOption}),
       true,
       {"pmstat_update_url", "D"},
       {"pmstat_jvm_options_count", "1", "pmstat_jvm_options_0", longOption},
       {longOption}},
      {"empty LSO option",
       "D",
       std::nullopt,
       lsoBytes("1", {""}),
       true,
       {"pmstat_update_url", "D"},
       {"pmstat_jvm_options_count", "1", "pmstat_jvm_options_0", "\x04"},
       {""}},
      {"private JRE without LSO file",
       "D",
       std::nullopt,
       std::nullopt,
       true,
       {"pmstat_update_url", "D"},
       {},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing the file each round keeps one case's LSO file from being read by a later case that
    // writes none.
    std::filesystem::remove(lso_);
    if (c.lsoContent) writeFile(lso_, *c.lsoContent);

    const LaunchProperties props =
        run(c.staticUrl, c.dynamicUrl, c.privateJre ? std::optional<std::string>(lso_) : std::nullopt);

    std::vector<std::string> expected = startupElements();
    expected.insert(expected.end(), c.urlElements.begin(), c.urlElements.end());
    const std::vector<std::string> launch = launchElements();
    expected.insert(expected.end(), launch.begin(), launch.end());
    // File order: start-up elements, URL elements, fixed launch elements, then LSO elements.
    expected.insert(expected.end(), c.lsoElements.begin(), c.lsoElements.end());

    expectPropertiesFile(props.path);
    const std::string content = readFile(props.path);
    EXPECT_EQ(content, joined(expected));
    ASSERT_FALSE(content.empty());
    // The file holds the content only, without the terminating NUL pair that the buffer's
    // terminated form adds.
    EXPECT_NE(content.back(), '\0');
    // jvmOptions keeps an empty option as "", while the file stores it as 0x04.
    EXPECT_EQ(props.jvmOptions, c.options);
  }
  // The start-up buffer is copied, never changed.
  EXPECT_EQ(startup_.content(), joined(startupElements()));
}

// A user who cannot write an install for all users gets the file in a folder
// of their own; the version folder is still the one the Java side is told of,
// and nothing is written into it.
TEST_F(LaunchPropertiesTest, FileGoesToTheFolderGivenWhileAppDirNamesTheVersionFolder) {
  const std::string own = path("own");
  ASSERT_TRUE(std::filesystem::create_directory(own));
  ::testing::internal::CaptureStdout();
  const Result<LaunchProperties> props =
      writeLaunchProperties(startup_, "D", std::nullopt, version_, "myjre", "/opt/wrap/app.bin", std::nullopt, own);
  ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(props.ok()) << props.status().describe();
  // The file lands in the folder given as the last argument, while pmstat_app_dir below still
  // names the version folder.
  EXPECT_EQ(std::filesystem::path(props->path).parent_path().string(), own);
  std::vector<std::string> expected = startupElements();
  for (const char* e : {"pmstat_update_url", "D"}) expected.push_back(e);
  const std::vector<std::string> launch = launchElements();
  expected.insert(expected.end(), launch.begin(), launch.end());
  EXPECT_EQ(readFile(props->path), joined(expected));
  // is_empty shows that no file, temporary or final, was created in the version folder.
  EXPECT_TRUE(std::filesystem::is_empty(version_));
}

TEST_F(LaunchPropertiesTest, RecordsOfALaunchWithTwoLsoOptions) {
  writeFile(lso_, lsoBytes("2", {"-Xmx1g", "-Dfoo=bar"}));
  std::string log;
  const LaunchProperties props = run("D", std::nullopt, lso_, &log);
  // Four groups are joined here, so three NULs link them. The sum is the length of the content
  // with no trailing NUL, and it must match both the logged length and the file size.
  const std::size_t length = joined(startupElements()).size() + 1 +
                             joined({"pmstat_update_url", "D"}).size() + 1 + joined(launchElements()).size() +
                             1 +
                             joined({"pmstat_jvm_options_count", "2", "pmstat_jvm_options_0", "-Xmx1g",
                                     "pmstat_jvm_options_1", "-Dfoo=bar"})
                                 .size();
  // Each option is logged by its name without the pmstat_ prefix. The log ends at "Finished", with
  // no record between the listed steps.
  const std::vector<std::string> expected = {
      "[Extractor] Creating launch properties",
      "[Extractor] Checking LSO file",
      "[Extractor] Reading " + lso_,
      "[Extractor] JRE LSO file exists",
      "[Extractor] Found 2 JVM Options",
      "[Extractor] Launch Prop: jvm_options_0 = -Xmx1g",
      "[Extractor] Launch Prop: jvm_options_1 = -Dfoo=bar",
      "[Extractor] Writing launch properties file",
      "[Extractor] Writing launch properties to " + props.path,
      "[Extractor] Launch properties length is " + std::to_string(length),
      "[Extractor] Writing to file",
      "[Extractor] Finished writing launch properties file",
  };
  // records strips the prefixes, so this is an exact match that fails on any extra or missing
  // record.
  EXPECT_EQ(records(log), expected);
  EXPECT_EQ(readFile(props.path).size(), length);
}

TEST_F(LaunchPropertiesTest, LongOptionIsCutInTheLogOnly) {
  // "-D" plus 97 gives exactly 99 bytes, the most the log shows whole.
  const std::string option99 = "-D" + std::string(97, 'x');
  // 2 + 97 + 21 gives 120 bytes. The log keeps the first 99 and adds "...", so the 21 z's must
  // never appear in it.
  const std::string option120 = "-D" + std::string(97, 'y') + std::string(21, 'z');
  writeFile(lso_, lsoBytes("2", {option99, option120}));
  std::string log;
  const LaunchProperties props = run("D", std::nullopt, lso_, &log);

  const std::vector<std::string> texts = records(log);
  EXPECT_TRUE(test::hasRecord(texts, "[Extractor] Launch Prop: jvm_options_0 = " + option99)) << log;
  EXPECT_TRUE(
      test::hasRecord(texts, "[Extractor] Launch Prop: jvm_options_1 = " + option120.substr(0, 99) + "..."))
      << log;
  EXPECT_EQ(log.find(std::string(21, 'z')), std::string::npos) << log;
  EXPECT_EQ(props.jvmOptions, (std::vector<std::string>{option99, option120}));
  // The file still holds all 120 bytes of the second option, directly after its property name.
  EXPECT_NE(readFile(props.path).find("pmstat_jvm_options_1\0"s + option120), std::string::npos);
}

TEST_F(LaunchPropertiesTest, MissingOrUnusedLsoFileIsLogged) {
  std::string log;
  // Without an LSO path, the step logs that no check is needed and does not read lso_.
  run("D", std::nullopt, std::nullopt, &log);
  std::vector<std::string> texts = records(log);
  EXPECT_TRUE(test::hasRecord(texts, "Not a private JRE (no need to check for LSO file)")) << log;
  EXPECT_FALSE(test::hasRecord(texts, "[Extractor] Reading " + lso_)) << log;

  // log is overwritten, because run assigns the whole captured output to it.
  run("D", std::nullopt, lso_, &log);
  texts = records(log);
  EXPECT_TRUE(test::hasRecord(texts, "[Extractor] Reading " + lso_)) << log;
  EXPECT_TRUE(test::hasRecord(texts, "JRE LSO file does not exist")) << log;
  EXPECT_FALSE(test::hasRecord(texts, "[Extractor] JRE LSO file exists")) << log;
  // Checks that no "exists" message of any wording is logged for a missing file.
  EXPECT_EQ(test::countRecordsStartingWith(texts, "[Extractor] LSO file does exist."), 0u) << log;
}

TEST_F(LaunchPropertiesTest, LsoCountIsBoundedByTheFile) {
  struct Case {
    std::string count;
    std::vector<std::string> entries;
    std::vector<std::string> expected;
    const char* countRecord;
    bool endsEarly;
  };
  // Count 2 with three entries reads two and logs no truncation. Count 3 with two entries reads
  // both and logs truncation once. 99999999999 is logged as 2147483647. -1 reads nothing but is
  // logged as -1. "two" is logged as 0 and reads nothing.
  const Case cases[] = {
      {"2", {"-a", "-b", "-c"}, {"-a", "-b"}, "[Extractor] Found 2 JVM Options", false},
      {"3", {"-a", "-b"}, {"-a", "-b"}, "[Extractor] Found 3 JVM Options", true},
      {"2147483647", {"-a"}, {"-a"}, "[Extractor] Found 2147483647 JVM Options", true},
      {"99999999999", {"-a"}, {"-a"}, "[Extractor] Found 2147483647 JVM Options", true},
      {"-1", {"-a"}, {}, "[Extractor] Found -1 JVM Options", false},
      {"two", {"-a"}, {}, "[Extractor] Found 0 JVM Options", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("count " + c.count);
    writeFile(lso_, lsoBytes(c.count, c.entries));
    std::string log;
    const LaunchProperties props = run("D", std::nullopt, lso_, &log);
    EXPECT_EQ(props.jvmOptions, c.expected);
    const std::vector<std::string> texts = records(log);
    EXPECT_TRUE(test::hasRecord(texts, c.countRecord)) << log;
    EXPECT_EQ(test::countRecordsStartingWith(texts, "[Extractor] LSO file " + lso_ + " is truncated"),
              c.endsEarly ? 1u : 0u)
        << log;
    // The count property always matches the options stored after it.
    const std::string content = readFile(props.path);
    // The stored count follows the options actually read, not the logged one: count "3" with two
    // entries stores 2.
    EXPECT_NE(content.find("pmstat_jvm_options_count\0"s + std::to_string(c.expected.size())),
              std::string::npos);
    // No option numbered at the read count is stored, so nothing follows the last option read.
    EXPECT_EQ(content.find("pmstat_jvm_options_" + std::to_string(c.expected.size()) + '\0'),
              std::string::npos);
  }
}

TEST_F(LaunchPropertiesTest, EveryPrefixOfAnLsoFileReadsCleanly) {
  const std::vector<std::string> full = {"-Xmx1g", "-Dfoo=bar"};
  const std::string bytes = lsoBytes("2", full);
  // Size 0 is an empty file and size == bytes.size() is the whole file, so every cut point,
  // including ones inside a field, is tried.
  for (std::size_t size = 0; size <= bytes.size(); ++size) {
    SCOPED_TRACE("prefix of " + std::to_string(size) + " bytes");
    writeFile(lso_, bytes.substr(0, size));
    const LaunchProperties props = run("D", std::nullopt, lso_);
    // A cut file never yields more options than the full one.
    ASSERT_LE(props.jvmOptions.size(), full.size());
    std::vector<std::string> lsoElements = {"pmstat_jvm_options_count",
                                            std::to_string(props.jvmOptions.size())};
    for (std::size_t j = 0; j < props.jvmOptions.size(); ++j) {
      // A cut option is the start of the real one.
      EXPECT_EQ(full[j].compare(0, props.jvmOptions[j].size(), props.jvmOptions[j]), 0);
      lsoElements.push_back("pmstat_jvm_options_" + std::to_string(j));
      // An option read empty from a cut file is stored as 0x04, like any empty element.
      lsoElements.push_back(props.jvmOptions[j].empty() ? "\x04" : props.jvmOptions[j]);
    }
    if (size == bytes.size()) {
      EXPECT_EQ(props.jvmOptions, full);
    }
    const std::string content = readFile(props.path);
    const std::string tail = joined(lsoElements);
    ASSERT_GE(content.size(), tail.size());
    // For every prefix, the count and options must end the file and agree with jvmOptions, so a
    // cut file leaves no stray element.
    EXPECT_EQ(content.substr(content.size() - tail.size()), tail);
  }
}

TEST_F(LaunchPropertiesTest, EmptyBufferGivesAnEmptyFile) {
  ::testing::internal::CaptureStdout();
  // An empty buffer still succeeds and creates a regular file of zero bytes, and the log reports
  // length 0.
  const std::string written = writeLaunchPropertiesFile(PropertyBuffer(), version_).value();
  const std::string log = ::testing::internal::GetCapturedStdout();
  expectPropertiesFile(written);
  EXPECT_TRUE(std::filesystem::is_regular_file(written));
  EXPECT_EQ(readFile(written), "");
  EXPECT_TRUE(test::hasRecord(records(log), "[Extractor] Launch properties length is 0")) << log;
}

TEST_F(LaunchPropertiesTest, AWrittenFileReadsBackAsItsProperties) {
  PropertyBuffer props;
  addStaticProperty(props, "app_name", "Demo");
  // An empty value is stored as 0x04 and reads back as an empty string.
  addStaticProperty(props, "silent_parameter", "");
  addDynamicProperty(props, "update_url", "http://start/u");
  // The same name added twice reads back twice, in the order added.
  addDynamicProperty(props, "update_url", "http://later/u");
  ::testing::internal::CaptureStdout();
  const std::string written = writeLaunchPropertiesFile(props, version_).value();
  ::testing::internal::GetCapturedStdout();
  const Result<PropertyList> read = readLaunchPropertiesFile(written);
  ASSERT_TRUE(read) << read.status().describe();
  EXPECT_EQ(*read, (PropertyList{{"pmstat_app_name", "Demo"},
                                 {"pmstat_silent_parameter", ""},
                                 {"pmdyna_update_url", "http://start/u"},
                                 {"pmdyna_update_url", "http://later/u"}}));

  // A size cap one byte below the file's size is refused with kTooLarge instead of returning a
  // partial list.
  const Result<PropertyList> capped = readLaunchPropertiesFile(written, readFile(written).size() - 1);
  ASSERT_FALSE(capped);
  EXPECT_EQ(capped.status().kind(), ErrorKind::kTooLarge);
  // A file that does not exist gives kIo.
  const Result<PropertyList> missing = readLaunchPropertiesFile(path("missing"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.status().kind(), ErrorKind::kIo);
}

TEST(ParseLaunchProperties, TakesTheStringsTwoByTwo) {
  const struct {
    const char* name;
    std::string content;
    PropertyList properties;
  } cases[] = {
      {"nothing", "", {}},
      {"one", std::string("a\0b", 3), {{"a", "b"}}},
      {"an ended last string", std::string("a\0b\0", 4), {{"a", "b"}}},
      {"an empty value", std::string("a\0\x04\0c\0d", 7), {{"a", ""}, {"c", "d"}}},
      {"0x04 inside a value is kept", std::string("a\0x\x04", 4), {{"a", "x\x04"}}},
      {"a name without a value", std::string("a\0b\0c", 5), {{"a", "b"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A NUL after the last string is allowed, 0x04 alone means an empty value but is kept inside a
    // value, and a name without a value is dropped.
    EXPECT_EQ(parseLaunchProperties(c.content), c.properties);
  }
}

TEST_F(LaunchPropertiesTest, FileNamesCarryTheClockAndTheEntryCount) {
  struct Case {
    std::string folder;
    long entries;
  };
  ASSERT_TRUE(std::filesystem::create_directory(path("one")));
  writeFile(path("one/file"), "x");
  const Case cases[] = {
      {version_, 2},         // "." and ".."
      {path("one"), 3},      // and one file
      {path("missing"), 0},  // cannot be listed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    // The first number must lie between clock readings taken just before and just after the call,
    // so it is the millisecond clock at that moment.
    const std::uint32_t before = getCurrentTimeMillis();
    const std::string made = makeLaunchPropertiesFile(c.folder);
    const std::uint32_t after = getCurrentTimeMillis();
    std::smatch match;
    ASSERT_TRUE(std::regex_match(made, match, std::regex(c.folder + "/PMLaunchProperties-([0-9]+)-([0-9]+)")))
        << made;
    const unsigned long millis = std::stoul(match[1]);
    EXPECT_GE(millis, before);
    EXPECT_LE(millis, after);
    // The second number is the folder's entry count including "." and "..", and 0 when the folder
    // cannot be listed.
    EXPECT_EQ(std::stol(match[2]), c.entries);
    // Only the name is made; no file is created.
    EXPECT_FALSE(std::filesystem::exists(made));
  }
}

TEST(LsoFilePathTest, LiesInTheAppsFolderOfTheMaster) {
  struct Case {
    const char* master;
    const char* jreFolder;
    const char* expected;
  };
  // A trailing slash on the master folder is not doubled, and a JRE folder given as a full path
  // contributes only its last component.
  const Case cases[] = {
      {"/m", "Pellomar-myjre-8-complete", "/m/PMApps/JRE-LastSuccessfulOptions-Pellomar-myjre-8-complete"},
      {"/m/", "Pellomar-myjre-8-complete", "/m/PMApps/JRE-LastSuccessfulOptions-Pellomar-myjre-8-complete"},
      {"/m", "/m/Pellomar-myjre-9-complete", "/m/PMApps/JRE-LastSuccessfulOptions-Pellomar-myjre-9-complete"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.jreFolder);
    EXPECT_EQ(lsoFilePath(c.master, c.jreFolder), c.expected);
  }
}

using LaunchPropertiesDeathTest = LaunchPropertiesTest;

// The run ends with 99 on an I/O failure of the launch-properties file; the
// child below ends with 3 exactly when that failure is returned.
TEST_F(LaunchPropertiesDeathTest, FolderThatCannotBeWrittenIsAnIoFailure) {
  // A file where the version folder should be: nothing can be created in it,
  // whoever runs the test.
  const std::string notAFolder = path("not-a-folder");
  writeFile(notAFolder, "x");
  // The child points stdout at stderr so the log reaches the death-test matcher. The pattern wants
  // one first attempt, five retries and then the final message.
  EXPECT_EXIT(
      {
        dup2(2, 1);
        const Result<LaunchProperties> result = writeLaunchProperties(
            startup_, "D", std::nullopt, notAFolder, "myjre", "/opt/wrap/app.bin", std::nullopt, notAFolder);
        std::exit(!result && result.status().kind() == ErrorKind::kIo ? 3 : 0);
      },
      ::testing::ExitedWithCode(3),
      "Writing launch properties to [^\n]*\n"
      "(.*\\[Retry\\] Writing launch properties to [^\n]*not-a-folder/PMLaunchProperties-[^\n]*\n){5}"
      ".*Unable to write Launch Properties file! Cannot run!\n");
}

TEST_F(LaunchPropertiesDeathTest, FailedWriteIsRetriedThenIsAnIoFailure) {
  // Larger than the file size limit set below, which the log stays within.
  addStaticProperty(startup_, "big", std::string(512 * 1024, 'b'));
  // Writes beyond the limit fail with EFBIG instead of raising SIGXFSZ.
  const auto writeUnderLimit = [this] {
    dup2(2, 1);
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    // 128 KiB is a quarter of the 512 KiB property, so the file write fails while the short log
    // output stays within the limit.
    limit.rlim_cur = limit.rlim_max = 128 * 1024;
    setrlimit(RLIMIT_FSIZE, &limit);
    const Result<LaunchProperties> result =
        writeLaunchProperties(startup_, "D", std::nullopt, version_, "myjre", "/opt/wrap/app.bin", std::nullopt,
                              version_);
    std::exit(!result && result.status().kind() == ErrorKind::kIo ? 3 : 0);
  };
  // Six failed writes, each reporting "File too large", then the final message.
  EXPECT_EXIT(writeUnderLimit(), ::testing::ExitedWithCode(3),
              "(Unable to write launch properties to [^\n]*: File too large\n.*){6}"
              "Unable to write Launch Properties file! Cannot run!\n");
  // No half-written file is left for the Java side to find.
  for (const auto& entry : std::filesystem::directory_iterator(version_)) {
    // The child shares this folder, so any entry it left behind fails the test.
    ADD_FAILURE() << "left behind: " << entry.path();
  }
}

}  // namespace
}  // namespace pellomar
