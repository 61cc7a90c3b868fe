/*
 * Table-driven tests that fix the exact behaviour of the path string helpers: joining, building
 * from several components, leaving Linux paths alone, clamped substrings, character search, and
 * checking that a name stays one path component. Each row runs under a SCOPED_TRACE naming its
 * input, so a failure shows which row broke.
 */
#include "util/paths.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pellomar {
namespace {

// pathcat appends in place and adds a '/' only when the base is non-empty and does not already end
// in one: '/' + 'b' gives '/b', '' + 'b' gives 'b', while 'a' + '' still gives 'a/'.
TEST(PathsTest, PathcatJoinsWithExactlyOneSeparator) {
  struct Case {
    std::string base;
    std::string name;
    std::string joined;
  };
  const std::vector<Case> cases = {
      {"/opt/a", "b", "/opt/a/b"},
      {"/opt/a/", "b", "/opt/a/b"},
      {"/opt/a", "/b", "/opt/a//b"},  // an absolute name never replaces the base
      {"/", "b", "/b"},
      {"a", "", "a/"},
      {"a", "b/c", "a/b/c"},
      {"a//", "b", "a//b"},  // nothing is normalised
      {"", "b", "b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("'" + c.base + "' + '" + c.name + "'");
    std::string base = c.base;
    std::string& result = pathcat(base, c.name);
    // The returned reference must be the base itself, so calls can be chained without a copy.
    EXPECT_EQ(&result, &base);
    EXPECT_EQ(base, c.joined);
  }
}

TEST(PathsTest, SetPathJoinsEachComponent) {
  std::string dst = "old content";
  // Each call first drops dst's old content; a single component is copied as it is.
  EXPECT_EQ(setPath(dst, "m"), "m");
  EXPECT_EQ(setPath(dst, "m", "x"), "m/x");
  EXPECT_EQ(setPath(dst, "/opt/", "x"), "/opt/x");
  EXPECT_EQ(setPath(dst, "m", "x", "y"), "m/x/y");
  EXPECT_EQ(setPath(dst, "m/", "/x", "y"), "m//x/y");
  EXPECT_EQ(&setPath(dst, "a", "b"), &dst);
}

// Components may be dst itself: in the second call both later arguments still read 'base/child',
// so the result is 'root/base/child/base/child'.
TEST(PathsTest, SetPathAcceptsItsOwnDestinationAsComponent) {
  std::string dst = "base";
  setPath(dst, dst, "child");
  EXPECT_EQ(dst, "base/child");
  setPath(dst, "root", dst, dst);
  EXPECT_EQ(dst, "root/base/child/base/child");
}

TEST(PathsTest, ToNativePathKeepsLinuxPaths) {
  // A backslash is an ordinary character here, so 'a\b' stays as it is.
  for (std::string path : {"/opt/a/b", "relative/x", "", "a\\b"}) {
    SCOPED_TRACE(path);
    const std::string before = path;
    toNativePath(path);
    EXPECT_EQ(path, before);
  }
}

TEST(PathsTest, AllocSubstringClampsToTheString) {
  struct Case {
    std::size_t start;
    std::size_t length;
    std::string expected;
  };
  // Start and length are clamped to 'abcdef': start 4 with length 10 gives 'ef', any start at or
  // past 6 gives an empty string, and npos means the rest.
  const std::vector<Case> cases = {
      {0, 6, "abcdef"},
      {1, 3, "bcd"},
      {4, 10, "ef"},
      {0, 0, ""},
      {6, 1, ""},
      {10, 2, ""},
      {5, std::string::npos, "f"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("start " + std::to_string(c.start) + " length " + std::to_string(c.length));
    EXPECT_EQ(allocSubstring("abcdef", c.start, c.length), c.expected);
  }
}

// n counts from 1, and an n of zero or below finds nothing; in '---' the third '-' is at index 2.
TEST(PathsTest, IndexOfFindsTheNthOccurrence) {
  struct Case {
    std::string s;
    char c;
    int n;
    int expected;
  };
  const std::vector<Case> cases = {
      {"a-b-c", '-', 1, 1},  {"a-b-c", '-', 2, 3},   {"a-b-c", '-', 3, -1},
      {"a-b-c", '-', 0, -1}, {"a-b-c", '-', -1, -1}, {"---", '-', 3, 2},
      {"", '-', 1, -1},      {"a-b-c", 'a', 1, 0},   {"a-b-c", 'x', 1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("'" + c.s + "' '" + std::string(1, c.c) + "' n=" + std::to_string(c.n));
    EXPECT_EQ(indexOf(c.s, c.c, c.n), c.expected);
  }
}

TEST(PathsTest, LastIndexOfFindsTheLastOccurrence) {
  struct Case {
    std::string s;
    char c;
    int expected;
  };
  const std::vector<Case> cases = {
      {"abc", '/', -1}, {"/opt/a/b", '/', 6}, {"/", '/', 0}, {"", 'x', -1}, {"aXa", 'a', 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("'" + c.s + "' '" + std::string(1, c.c) + "'");
    EXPECT_EQ(lastIndexOf(c.s, c.c), c.expected);
  }
}

TEST(PathsTest, OnlyNamesThatStayOneComponentBecomePaths) {
  struct Case {
    std::string name;
    const char* reason;  // nullptr: accepted
  };
  const std::vector<Case> cases = {
      {"MyApp", nullptr},
      {"jre 17 (x64)", nullptr},
      {"myjre\n", nullptr},  // a line end from an override file is a legal name
      {"...", nullptr},
      {std::string(kMaxPathNameLength, 'a'), nullptr},
      {"", "it is empty"},
      {".", "it names a folder of its own"},
      {"..", "it names a folder of its own"},
      {"../../etc", "it holds a '/'"},
      {"a/b", "it holds a '/'"},
      {std::string("a\0b", 3), "it holds a NUL byte"},
      {std::string(kMaxPathNameLength + 1, 'a'), "it is longer than 226 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome checked = checkPathName(c.name);
    // A name is accepted exactly when its row has no reason, and a rejected name must carry that
    // reason text word for word.
    EXPECT_EQ(checked.ok(), c.reason == nullptr);
    if (c.reason) {
      EXPECT_EQ(checked.detail(), c.reason);
    }
  }
  // The longest name still makes a version folder name the file system takes.
  EXPECT_EQ(("Pellomar-" + std::string(kMaxPathNameLength, 'a') + "-2147483647-complete").size(), 255u);
}

}  // namespace
}  // namespace pellomar
