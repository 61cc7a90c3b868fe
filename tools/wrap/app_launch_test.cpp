/*
 * Exercises appClasspath and writeAppLaunchFile in a fresh temporary folder provided by the
 * TempDirTest fixture (dir_ and path()). The tests cover the order and refusal rules for a given
 * classpath and the filtering and sorting of the default jar listing. They also check a round trip
 * of the written launch file through readLaunchFile, together with its mode and the error kinds of
 * failed writes.
 */
#include "tools/wrap/app_launch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "data/byte_stream.h"
#include "launch/launch_file.h"
#include "testing/files.h"
#include "testing/temp_dir.h"

namespace pellomar {
namespace {

class AppLaunchTest : public test::TempDirTest {};

// The classpath given is taken in order; an entry that could lead outside the
// version folder is refused, whatever its form.
TEST_F(AppLaunchTest, GivenClasspathIsKeptInOrderAndEntriesStayInsideTheFolder) {
  // Given entries are checked neither for a .jar suffix nor for existence, so "c" passes.
  Result<std::vector<std::string>> given = appClasspath(dir_, "b.jar:lib/a.jar:c");
  ASSERT_TRUE(given) << given.status().detail();
  EXPECT_EQ(*given, (std::vector<std::string>{"b.jar", "lib/a.jar", "c"}));
  // Each string breaks one rule: an absolute path, empty entries from a doubled, leading or
  // trailing ':', '..' or '.' components, a doubled '/', and an absolute second entry after a
  // valid first one.
  for (const char* bad : {"/abs.jar", "a.jar::b.jar", ":a.jar", "a.jar:", "../a.jar", "lib/../../a.jar", "./a.jar",
                          "lib//a.jar", "lib/.", "..", "a.jar:/etc/passwd"}) {
    SCOPED_TRACE(bad);
    Result<std::vector<std::string>> refused = appClasspath(dir_, bad);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.status().kind(), ErrorKind::kUnsupported);
    // Every refusal names the option, so the user knows which text to fix.
    EXPECT_NE(refused.status().detail().find("--app-classpath"), std::string::npos) << refused.status().detail();
  }
}

// Without a classpath: the plain .jar files at the top of the folder, sorted;
// none is a refusal naming the option.
TEST_F(AppLaunchTest, DefaultClasspathIsTheTopLevelJarsSorted) {
  // This runs while the folder is still empty, so the default listing finds no jar at all.
  Result<std::vector<std::string>> none = appClasspath(dir_, "");
  ASSERT_FALSE(none);
  EXPECT_NE(none.status().detail().find("--app-classpath"), std::string::npos);
  test::writeFile(path("z.jar"), "z");
  test::writeFile(path("B.jar"), "b");
  test::writeFile(path("a.jar"), "a");
  // None of these may appear in the result: ".jar" is no longer than the suffix, notes.txt has the
  // wrong suffix, dir.jar is a folder and lib/deep.jar is not at the top.
  test::writeFile(path(".jar"), "no name");
  test::writeFile(path("notes.txt"), "t");
  ASSERT_EQ(::mkdir(path("dir.jar").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(path("lib").c_str(), 0755), 0);
  test::writeFile(path("lib/deep.jar"), "d");
  Result<std::vector<std::string>> jars = appClasspath(dir_, "");
  ASSERT_TRUE(jars) << jars.status().detail();
  // 'B' (0x42) sorts before 'a' (0x61) in bytewise order.
  EXPECT_EQ(*jars, (std::vector<std::string>{"B.jar", "a.jar", "z.jar"}));
  // A folder that cannot be opened fails as well, through opendir.
  EXPECT_FALSE(appClasspath(path("missing"), ""));
}

// The file reads back with the extractor's reader as what was asked, 0644.
TEST_F(AppLaunchTest, LaunchFileReadsBackWithTheLaunchFileReader) {
  ASSERT_TRUE(writeAppLaunchFile(dir_, "DemoApp", "com.example.Main", {"app.jar", "lib/dep.jar"}));
  std::unique_ptr<ByteStream> in = ByteStream::open(path(kAppLaunchFileName));
  ASSERT_TRUE(in);
  const LaunchFileContents contents = readLaunchFile(*in);
  EXPECT_EQ(contents.layoutVersion, 6);
  EXPECT_EQ(contents.mainClass, "com.example.Main");
  EXPECT_EQ(contents.appName, "DemoApp");
  EXPECT_EQ(contents.classpath, (std::vector<std::string>{"app.jar", "lib/dep.jar"}));
  EXPECT_TRUE(contents.extraArgs.empty());
  // value_or yields "" only when the value is present and empty; an absent one would give "none".
  EXPECT_EQ(contents.compatibilityClass.value_or("none"), "");
  struct stat st {};
  ASSERT_EQ(::stat(path(kAppLaunchFileName).c_str(), &st), 0);
  // The mask keeps the permission, setuid, setgid and sticky bits and drops the file type bits.
  EXPECT_EQ(st.st_mode & 07777, 0644u);

  EXPECT_FALSE(writeAppLaunchFile(dir_, "DemoApp", "", {"app.jar"}));
  // The length argument keeps the embedded NUL, which a plain literal would cut off after "Bad";
  // the encoder must refuse it as kCorrupt.
  EXPECT_EQ(writeAppLaunchFile(dir_, "DemoApp", std::string("Bad\0Class", 9), {"app.jar"}).kind(), ErrorKind::kCorrupt);
  EXPECT_EQ(writeAppLaunchFile(path("missing"), "DemoApp", "Main", {"app.jar"}).kind(), ErrorKind::kIo);
}

}  // namespace
}  // namespace pellomar
