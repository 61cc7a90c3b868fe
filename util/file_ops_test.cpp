/*
 * Exercises the util/file_ops.h operations against real files in a temporary folder that each
 * FileOpsTest gets from test::TempDirTest, naming entries with path() and dir_. Most cases run the
 * operation inside captureStdout and compare the split log records (recordTexts) with the exact
 * text expected. Modes are read back with modeOf, and whole trees are compared as sorted lines
 * from describeTree. Cases that depend on the umask set it just around the call and restore it at
 * once, so later tests see the old value. Cases that need root, non-root or /dev/full either skip
 * or add their extra checks only when that condition holds.
 */
#include "util/file_ops.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "testing/files.h"
#include "testing/log_records.h"
#include "testing/temp_dir.h"
#include "util/scoped.h"

namespace pellomar {
namespace {

namespace fs = std::filesystem;
using test::captureStdout;
using test::hasRecord;
using test::isLink;
using test::modeOf;
using test::patternBytes;
using test::readFile;
using test::recordTexts;
using test::writeFile;

// Failure records put this marker between the tag and the message, so expected failures are
// written as tag + kStars + text.
const std::string kStars = "*************************** ";

// Every entry below `root` as one line: kind, relative path and what it holds
// (a file's size and content hash, a link's text). Links are not followed.
std::vector<std::string> describeTree(const std::string& root) {
  std::vector<std::string> entries;
  // The iterator's default options do not descend through a link to a folder, so a link that leads
  // outside `root` shows up as one line and its target is never listed.
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    const std::string relative = entry.path().lexically_relative(root).string();
    // symlink_status describes the entry itself, so a link is reported as a link and not as what
    // it leads to.
    const fs::file_status status = entry.symlink_status();
    if (fs::is_symlink(status)) {
      entries.push_back("link " + relative + " -> " + fs::read_symlink(entry.path()).string());
    } else if (fs::is_directory(status)) {
      entries.push_back("dir " + relative);
    } else {
      const std::string content = readFile(entry.path().string());
      // Size plus std::hash is enough here because describeTree results are only ever compared
      // with each other for equality.
      entries.push_back("file " + relative + " " + std::to_string(content.size()) + " " +
                        std::to_string(std::hash<std::string>()(content)));
    }
  }
  // Iteration order is unspecified, so the lines are sorted to make two trees with the same
  // entries compare equal.
  std::sort(entries.begin(), entries.end());
  return entries;
}

class FileOpsTest : public test::TempDirTest {
 protected:
  // Creates folders (names ending in '/') and files with the given contents.
  void makeTree(const std::string& base,
                const std::vector<std::pair<std::string, std::string>>& entries) {
    for (const auto& [name, content] : entries) {
      const std::string full = base + "/" + name;
      // A trailing '/' marks a folder. mkdir creates no parents, so a folder must come before
      // anything listed inside it.
      if (!name.empty() && name.back() == '/') {
        ASSERT_EQ(mkdir(full.c_str(), 0755), 0) << full;
      } else {
        writeFile(full, content);
      }
    }
  }

  void makeLink(const std::string& text, const std::string& at) {
    // The link text is stored as given, so a relative text such as "lib/security" resolves against
    // the folder the link sits in.
    ASSERT_EQ(symlink(text.c_str(), at.c_str()), 0) << at;
  }
};

TEST_F(FileOpsTest, DoesFileExistOpensFilesAndFolders) {
  writeFile(path("file"), "x");
  struct Case {
    std::string path;
    int expected;
  };
  for (const Case& c : std::vector<Case>{{path("file"), 1}, {dir_, 1}, {path("missing"), 0}}) {
    SCOPED_TRACE(c.path);
    int result = -1;
    // The record is what tells a found path from a missing one: exactly one "File exists" line for
    // 1, nothing at all for 0.
    const auto records = recordTexts(captureStdout([&] { result = doesFileExist(c.path); }));
    EXPECT_EQ(result, c.expected);
    if (c.expected == 1) {
      EXPECT_EQ(records, std::vector<std::string>{"File exists: " + c.path});
    } else {
      EXPECT_TRUE(records.empty());
    }
  }
}

// Nothing an install creates is writable by group or others, whatever the
// umask: under a home folder and under /opt alike.
TEST_F(FileOpsTest, MakeDirCreatesWithTheInstallMode) {
  EXPECT_EQ(installMode(), 0755);
  // With umask 0 nothing is masked off, so the 0755 read back must be the mode that makeDir itself
  // set.
  const mode_t umaskBefore = umask(0);
  const std::string folder = path("version");
  Outcome result;
  const auto records = recordTexts(captureStdout([&] { result = makeDir(folder); }));
  umask(umaskBefore);
  EXPECT_TRUE(result.ok()) << result.describe();
  EXPECT_EQ(modeOf(folder), 0755);
  // The chmod record is logged even though no shell runs, and it is the only record for a new
  // folder.
  EXPECT_EQ(records, std::vector<std::string>{"[ChMod] Executing chmod 755 \"" + folder + "\""});
}

TEST_F(FileOpsTest, MakeDirKeepsAnExistingFolderAlone) {
  ASSERT_EQ(mkdir(path("existing").c_str(), 0700), 0);
  Outcome result;
  const std::string output = captureStdout([&] { result = makeDir(path("existing")); });
  EXPECT_TRUE(result.ok()) << result.describe();
  // An existing folder produces no output at all and keeps its 0700.
  EXPECT_EQ(output, "") << "no chmod for an existing folder";
  EXPECT_EQ(modeOf(path("existing")), 0700);
}

TEST_F(FileOpsTest, MakeDirWithoutParentFailsAfterTheChmodRecord) {
  const std::string folder = path("no/such/parent");
  Outcome result;
  const auto records = recordTexts(captureStdout([&] { result = makeDir(folder); }));
  EXPECT_FALSE(result.ok());
  ASSERT_FALSE(records.empty());
  // The chmod record comes first even when the folder cannot be made, because the parent "no/such"
  // is missing.
  EXPECT_EQ(records.front(), "[ChMod] Executing chmod 755 \"" + folder + "\"");
  EXPECT_FALSE(fs::exists(folder));
}

// A link planted where a folder or a file of the install belongs (logs, the
// shared-config folder) never has its target's mode changed.
TEST_F(FileOpsTest, MakeDirAndChmod777NeverChangeWhatALinkLeadsTo) {
  writeFile(path("secret"), "root only");
  ASSERT_EQ(chmod(path("secret").c_str(), 0600), 0);
  // "logs" is a link to a 0600 file, standing where a folder of the install belongs.
  ASSERT_EQ(symlink(path("secret").c_str(), path("logs").c_str()), 0);
  Outcome made, changed;
  captureStdout([&] {
    made = makeDir(path("logs"));
    changed = chmod777(path("logs"));
  });
  // makeDir treats the link to a file as something in the way and fails, without touching the
  // file.
  EXPECT_FALSE(made.ok()) << "a link to a file is no folder";
  // chmod777 reports success while leaving the link alone; 270 and 271 then show the target kept
  // both its mode and its content.
  EXPECT_TRUE(changed.ok()) << "a link keeps its mode: " << changed.describe();
  EXPECT_EQ(modeOf(path("secret")), 0600);
  EXPECT_EQ(readFile(path("secret")), "root only");
}

TEST_F(FileOpsTest, Chmod777SetsTheInstallModeOnAFile) {
  writeFile(path("tool"), "#!/bin/sh\n");
  // Starting from 0600 makes the later 0755 visible as a change.
  ASSERT_EQ(chmod(path("tool").c_str(), 0600), 0);
  {
    Outcome result;
    const auto records = recordTexts(captureStdout([&] { result = chmod777(path("tool")); }));
    EXPECT_TRUE(result.ok()) << result.describe();
    EXPECT_EQ(modeOf(path("tool")), 0755);
    EXPECT_TRUE(hasRecord(records, "[ChMod] Executing chmod 755 \"" + path("tool") + "\""));
  }
  Outcome missing;
  captureStdout([&] { missing = chmod777(path("missing")); });
  EXPECT_FALSE(missing.ok());
}

TEST_F(FileOpsTest, ChmodR755ChangesTheTreeButNoLinkTarget) {
  ASSERT_EQ(mkdir(path("outside").c_str(), 0700), 0);
  writeFile(path("outside/secret"), "s");
  ASSERT_EQ(chmod(path("outside/secret").c_str(), 0600), 0);
  makeTree(dir_, {{"jre/", ""},
                   {"jre/bin/", ""},
                   {"jre/bin/java", "elf"},
                   {"jre/lib/", ""},
                   {"jre/lib/rt.jar", "jar"}});
  makeLink(path("outside/secret"), path("jre/bin/secret-link"));
  makeLink(path("outside"), path("jre/lib/outside-link"));
  // Each starting mode differs from 0755 except rt.jar's 0644, so every entry that reads 0755
  // afterwards was changed by the call.
  const std::vector<std::pair<std::string, mode_t>> before = {{"jre", 0700},
                                                              {"jre/bin", 0700},
                                                              {"jre/bin/java", 0600},
                                                              {"jre/lib", 0711},
                                                              {"jre/lib/rt.jar", 0644}};
  for (const auto& [name, mode] : before) ASSERT_EQ(chmod(path(name).c_str(), mode), 0);

  Outcome result;
  const auto records = recordTexts(captureStdout([&] { result = chmodR755(path("jre")); }));
  EXPECT_TRUE(result.ok()) << result.describe();
  EXPECT_EQ(records,
            std::vector<std::string>{"[ChMod] Executing chmod -R 755 \"" + path("jre") + "\""});
  // Unlike setInstallModes, chmodR755 ignores content: the non-ELF "jre/bin/java" and the jar both
  // end at 0755.
  for (const auto& [name, mode] : before) {
    SCOPED_TRACE(name);
    EXPECT_EQ(modeOf(path(name)), 0755);
  }
  // The two links lead to "outside" and its 0600 file; neither target's mode moves.
  EXPECT_EQ(modeOf(path("outside")), 0700);
  EXPECT_EQ(modeOf(path("outside/secret")), 0600);

  Outcome missing;
  captureStdout([&] { missing = chmodR755(path("missing")); });
  EXPECT_FALSE(missing.ok());
}

// What a program is, for files whose mode no archive carries: an ELF file
// or a script, told by its first bytes and nothing else.
TEST(InstallModeForContentTest, ProgramsAreElfFilesAndScripts) {
  struct Case {
    const char* what;
    std::string head;
    mode_t mode;
  };
  // Only an exact "\x7f" "ELF" or "#!" at the very start counts: anything shorter, in another
  // case, or after another byte gives 0644.
  const std::vector<Case> cases = {
      {"ELF program", std::string("\x7f" "ELF\x02\x01\x01", 7), 0755},
      {"ELF magic alone", std::string("\x7f" "ELF", 4), 0755},
      {"script", "#!/bin/sh\n", 0755},
      {"script marker alone", "#!", 0755},
      {"script without a space", "#!perl", 0755},
      {"empty file", "", 0644},
      {"ELF magic cut short", std::string("\x7f" "EL", 3), 0644},
      {"lower-case elf", std::string("\x7f" "elf", 4), 0644},
      {"ELF without its first byte", "ELF\x02", 0644},
      {"one '#'", "#", 0644},
      {"comment", "# not a script", 0644},
      {"script marker after a blank", " #!/bin/sh", 0644},
      {"script marker after a byte-order mark", "\xef\xbb\xbf#!", 0644},
      {"jar", std::string("PK\x03\x04", 4), 0644},
      {"picture", "\x89PNG", 0644},
      {"text", "17\n", 0644},
      {"NUL bytes", std::string(4, '\0'), 0644},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(installModeForContent(c.head), c.mode);
  }
}

// The modes of a tree set afterwards, whatever made it and whatever mode it
// was left with: folders and programs 0755, other files 0644; what a link
// leads to is never changed, and a pipe is left alone.
TEST_F(FileOpsTest, SetInstallModesGivesEveryEntryItsModeAndFollowsNoLink) {
  ASSERT_EQ(mkdir(path("outside").c_str(), 0700), 0);
  writeFile(path("outside/secret"), "#!/bin/sh\n");
  ASSERT_EQ(chmod(path("outside/secret").c_str(), 0600), 0);
  makeTree(dir_, {{"jre/", ""},
                   {"jre/bin/", ""},
                   {"jre/bin/java", std::string("\x7f" "ELF\x02", 5)},
                   {"jre/bin/launcher", "#!/bin/sh\n"},
                   {"jre/lib/", ""},
                   {"jre/lib/libjava.so", std::string("\x7f" "ELF\x02", 5)},
                   {"jre/lib/modules", "JIMAGE"},
                   {"jre/lib/empty", ""},
                   {"jre/lib/server/", ""},
                   {"jre/lib/server/classes.jsa", "dump"}});
  makeLink(path("outside/secret"), path("jre/bin/secret-link"));
  makeLink(path("outside"), path("jre/lib/outside-link"));
  // mkfifo's mode is reduced by the umask, so chmod sets the exact 0622 that the test later
  // expects to find unchanged.
  ASSERT_EQ(mkfifo(path("jre/lib/pipe").c_str(), 0622), 0);
  ASSERT_EQ(chmod(path("jre/lib/pipe").c_str(), 0622), 0);
  const std::vector<std::pair<std::string, mode_t>> before = {
      {"jre", 0700},          {"jre/bin", 0777},         {"jre/bin/java", 0600},
      {"jre/bin/launcher", 0666}, {"jre/lib", 0711},     {"jre/lib/libjava.so", 0644},
      {"jre/lib/modules", 0777}, {"jre/lib/empty", 0000}, {"jre/lib/server", 0700},
      {"jre/lib/server/classes.jsa", 0444}};
  for (const auto& [name, mode] : before) ASSERT_EQ(chmod(path(name).c_str(), mode), 0);
  // Only root opens a file of mode 0 to read its first bytes.
  if (geteuid() != 0) {
    ASSERT_EQ(chmod(path("jre/lib/empty").c_str(), 0400), 0);
  }

  Outcome result;
  const auto records = recordTexts(captureStdout([&] { result = setInstallModes(path("jre")); }));
  EXPECT_TRUE(result.ok()) << result.describe();
  EXPECT_EQ(records, std::vector<std::string>{"[ChMod] Setting the install modes below " + path("jre") +
                                              ": folders and programs 755, other files 644"});
  // Traced from `before`: libjava.so goes 0644 to 0755 (ELF content), modules 0777 to 0644 (not a
  // program), classes.jsa 0444 to 0644 (owner write is added back).
  const std::vector<std::pair<std::string, mode_t>> after = {
      {"jre", 0755},          {"jre/bin", 0755},         {"jre/bin/java", 0755},
      {"jre/bin/launcher", 0755}, {"jre/lib", 0755},     {"jre/lib/libjava.so", 0755},
      {"jre/lib/modules", 0644}, {"jre/lib/empty", 0644}, {"jre/lib/server", 0755},
      {"jre/lib/server/classes.jsa", 0644}};
  for (const auto& [name, mode] : after) {
    SCOPED_TRACE(name);
    EXPECT_EQ(modeOf(path(name)), mode);
  }
  // The pipe is neither a folder nor a regular file, so it keeps 0622.
  EXPECT_EQ(modeOf(path("jre/lib/pipe")), 0622);
  EXPECT_EQ(modeOf(path("outside")), 0700);
  EXPECT_EQ(modeOf(path("outside/secret")), 0600);

  Outcome missing;
  captureStdout([&] { missing = setInstallModes(path("missing")); });
  // A missing root folder is a kIo failure, not an empty success.
  EXPECT_EQ(missing.kind(), ErrorKind::kIo);
  // A link given as the folder is not followed either.
  Outcome link;
  captureStdout([&] { link = setInstallModes(path("jre/lib/outside-link")); });
  EXPECT_EQ(link.kind(), ErrorKind::kIo);
  EXPECT_EQ(modeOf(path("outside")), 0700);
}

TEST_F(FileOpsTest, SetFileInstallModeSetsOneFileAndNeverWhatALinkLeadsTo) {
  // Only the four magic bytes, which is still enough for a program.
  writeFile(path("tool"), std::string("\x7f" "ELF", 4));
  writeFile(path("data"), "data");
  writeFile(path("secret"), "#!/bin/sh\n");
  for (const char* name : {"tool", "data", "secret"}) ASSERT_EQ(chmod(path(name).c_str(), 0600), 0);
  makeLink(path("secret"), path("link"));
  ASSERT_EQ(mkdir(path("folder").c_str(), 0700), 0);
  struct Case {
    const char* name;
    std::optional<mode_t> mode;
    bool ok;
    mode_t after;  // of the name itself, or of the link's target
  };
  // Cases run in order on the same files: "data" first gets 0644 from its content, then 0755 when
  // a mode is asked for. The link, folder and missing path fail with kIo; modeOf gives mode_t(-1)
  // for a path that does not exist.
  const std::vector<Case> cases = {
      {"tool", std::nullopt, true, 0755}, {"data", std::nullopt, true, 0644}, {"data", 0755, true, 0755},
      {"link", 0755, false, 0600},        {"folder", 0755, false, 0700},      {"missing", 0755, false, mode_t(-1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome set = setFileInstallMode(path(c.name), c.mode);
    EXPECT_EQ(set.ok(), c.ok) << set.describe();
    if (!c.ok) {
      EXPECT_EQ(set.kind(), ErrorKind::kIo);
    }
    // For the link case, the mode checked is that of the file it leads to, which must stay 0600.
    EXPECT_EQ(modeOf(std::string(c.name) == "link" ? path("secret") : path(c.name)), c.after);
  }
}

// A copy's mode is set through its descriptor, never left to the umask: the
// mode asked for, or what the source's content calls for (the source's own
// mode plays no part). A link where the copy belongs is not written through.
TEST_F(FileOpsTest, CopyFileSetsTheModeWhateverTheUmask) {
  writeFile(path("elf"), std::string("\x7f" "ELF\x02", 5));
  writeFile(path("store"), "keystore");
  writeFile(path("victim"), "precious");
  ASSERT_EQ(chmod(path("elf").c_str(), 0600), 0);
  // The sources' own modes (0600 for a program, 0777 for data) differ from every expected result,
  // so a match cannot come from copying the source mode.
  ASSERT_EQ(chmod(path("store").c_str(), 0777), 0);
  ASSERT_EQ(chmod(path("victim").c_str(), 0600), 0);
  struct Case {
    const char* what;
    std::string source;
    std::optional<mode_t> mode;
    mode_t expected;
  };
  const std::vector<Case> cases = {
      {"program by content", path("elf"), std::nullopt, 0755},
      {"data by content", path("store"), std::nullopt, 0644},
      {"a mode asked for", path("store"), 0755, 0755},
      {"a private mode asked for", path("elf"), 0600, 0600},
  };
  // Umask 0777 would mask every bit if the mode were left to creation, so passing under it shows
  // the mode is set afterwards through the descriptor.
  for (const mode_t mask : {0000u, 0022u, 0077u, 0777u}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", umask " + std::to_string(mask));
      const std::string target = path("copy");
      // An old target of another mode is truncated and given the new one.
      writeFile(target, "old");
      // 0666 on the old target ensures the final mode is not simply kept from it.
      ASSERT_EQ(chmod(target.c_str(), 0666), 0);
      const mode_t before = umask(mask);
      Outcome result;
      captureStdout([&] { result = copyFile(c.source, target, c.mode); });
      umask(before);
      EXPECT_TRUE(result.ok()) << result.describe();
      EXPECT_EQ(modeOf(target), c.expected);
      EXPECT_EQ(readFile(target), readFile(c.source));
      ASSERT_EQ(unlink(target.c_str()), 0);
    }
  }
  // A link planted at the target path: copyFile must fail rather than truncate or rechmod the file
  // behind it.
  makeLink(path("victim"), path("link"));
  Outcome through;
  captureStdout([&] { through = copyFile(path("store"), path("link")); });
  EXPECT_FALSE(through.ok());
  EXPECT_EQ(readFile(path("victim")), "precious");
  EXPECT_EQ(modeOf(path("victim")), 0600);
}

// A system JRE is copied with the install modes, whatever its own modes and
// the umask: folders 0755, programs 0755, other files 0644.
TEST_F(FileOpsTest, CopyTreeFollowingLinksGivesTheInstallModes) {
  makeTree(dir_, {{"system/", ""},
                   {"system/bin/", ""},
                   {"system/bin/java", std::string("\x7f" "ELF\x02", 5)},
                   {"system/lib/", ""},
                   {"system/lib/jspawnhelper", std::string("\x7f" "ELF\x02", 5)},
                   {"system/lib/security/", ""},
                   {"system/lib/security/cacerts", "store"},
                   {"system/release", "JAVA_VERSION=17"}});
  const std::vector<std::pair<std::string, mode_t>> before = {
      {"system/bin", 0700},         {"system/bin/java", 0700},          {"system/lib", 0777},
      {"system/lib/jspawnhelper", 0500}, {"system/lib/security/cacerts", 0666}, {"system/release", 0755}};
  for (const auto& [name, mode] : before) ASSERT_EQ(chmod(path(name).c_str(), mode), 0);
  // A relative link inside the tree to a folder; being followed, it becomes a real folder "conf"
  // holding its own copy of cacerts.
  makeLink("lib/security", path("system/conf"));
  for (const mode_t mask : {0000u, 0077u}) {
    SCOPED_TRACE("umask " + std::to_string(mask));
    // Each umask gets its own target folder, so the second run cannot pass on entries left by the
    // first.
    const std::string copy = path("copy-" + std::to_string(mask));
    ASSERT_EQ(mkdir(copy.c_str(), 0755), 0);
    const mode_t previous = umask(mask);
    Outcome result;
    captureStdout([&] { result = copyTreeFollowingLinks(path("system"), copy, "[T] "); });
    umask(previous);
    ASSERT_TRUE(result.ok()) << result.describe();
    const std::vector<std::pair<std::string, mode_t>> after = {
        {"bin", 0755},          {"bin/java", 0755},     {"lib", 0755},         {"lib/jspawnhelper", 0755},
        {"lib/security", 0755}, {"lib/security/cacerts", 0644}, {"conf", 0755}, {"conf/cacerts", 0644},
        {"release", 0644}};
    for (const auto& [name, mode] : after) {
      SCOPED_TRACE(name);
      EXPECT_EQ(modeOf(copy + "/" + name), mode);
    }
  }
}

TEST_F(FileOpsTest, CopyFileCopiesEveryChunk) {
  // Around the 50,000-byte chunk: an exact chunk ends with an empty read, a
  // chunk and one byte needs a third read.
  for (std::size_t size : {0u, 1u, 49999u, 50000u, 50001u, 100001u}) {
    SCOPED_TRACE("size " + std::to_string(size));
    const std::string source = path("source-" + std::to_string(size));
    const std::string target = path("target-" + std::to_string(size));
    writeFile(source, patternBytes(size));
    // 150,000 bytes is longer than every source, so any old byte that survives truncation would
    // show in the comparison.
    writeFile(target, std::string(150000, 'x'));  // a longer old target is truncated
    Outcome result;
    const auto records = recordTexts(captureStdout([&] { result = copyFile(source, target); }));
    EXPECT_TRUE(result.ok()) << result.describe();
    // Exactly one record per copy, with the [Extractor] tag, whatever the size.
    EXPECT_EQ(records, std::vector<std::string>{"[Extractor] Copying FILE " + target});
    // Compared with == so a failure prints the short message rather than two buffers of up to
    // 100,001 bytes.
    EXPECT_TRUE(readFile(target) == patternBytes(size)) << "content differs";
  }
}

TEST_F(FileOpsTest, CopyFileReportsEveryFailure) {
  writeFile(path("source"), "content");
  writeFile(path("big"), patternBytes(100001));
  ASSERT_EQ(mkdir(path("folder").c_str(), 0755), 0);
  // Writes to /dev/full fail with ENOSPC, which gives a write failure without filling a real disk.
  const bool haveDevFull = access("/dev/full", W_OK) == 0;
  struct Case {
    const char* what;
    std::string source;
    std::string target;
    std::string record;
  };
  std::vector<Case> cases = {
      {"missing source", path("missing"), path("t1"),
       "[Extractor] " + kStars + "Unable to open source file for copy " + path("missing")},
      {"target folder missing", path("source"), path("none/t2"),
       "[Extractor] " + kStars + "Unable to open destination file for copy " + path("none/t2")},
      {"source is a folder", path("folder"), path("t3"),
       "[Extractor] " + kStars + "Read failed while copying " + path("folder") +
           ": Is a directory"},
  };
  if (haveDevFull) {
    // A short copy fails only when the target is flushed, a long one at once.
    const std::string full = "[Extractor] " + kStars +
                             "Write failed while copying to /dev/full: No space left on device";
    cases.push_back({"full disk on close", path("source"), "/dev/full", full});
    cases.push_back({"full disk while writing", path("big"), "/dev/full", full});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome result;
    const auto records = recordTexts(captureStdout([&] { result = copyFile(c.source, c.target); }));
    EXPECT_FALSE(result.ok());
    // Each failure gives exactly two records: the "Copying FILE" line for the target, then the one
    // failure line.
    EXPECT_EQ(records,
              (std::vector<std::string>{"[Extractor] Copying FILE " + c.target, c.record}));
  }
  // The skip comes after the loop, so the three cases that need no /dev/full have already been
  // checked.
  if (!haveDevFull) GTEST_SKIP() << "/dev/full is not available for the full-disk cases";
}

// Runs `copy` in a child process whose files cannot grow beyond 60,000 bytes,
// with its console going to `logPath`. 0 when the copy succeeded, 1 when it
// failed.
int runWithFileSizeLimit(const std::string& logPath, const std::function<Outcome()>& copy) {
  // Flushing before fork stops the child from inheriting, and writing again, output still buffered
  // in the parent.
  std::fflush(stdout);
  const pid_t child = fork();
  if (child == 0) {
    const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // Setup failures exit with 120 or 121, which come back as 20 or 21 and so can't be mistaken
    // for 0 or 1.
    if (log < 0 || dup2(log, STDOUT_FILENO) < 0) _exit(120);
    std::signal(SIGXFSZ, SIG_IGN);  // a too-large write then fails with EFBIG
    // 60,000 bytes lies below the 100,001-byte sources, so every copy below hits the limit partway
    // through.
    const rlimit limit{60000, 60000};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(121);
    _exit(copy().ok() ? 100 : 101);
  }
  int status = 0;
  // 1000 covers a failed fork, a failed wait and a child that did not exit normally, for example
  // one killed by a signal.
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return 1000;
  // The child's 100 and 101 map to 0 for success and 1 for failure.
  return WEXITSTATUS(status) - 100;
}

TEST_F(FileOpsTest, CopiesDetectAFileSizeLimit) {
  writeFile(path("big"), patternBytes(100001));
  ASSERT_EQ(mkdir(path("tree").c_str(), 0755), 0);
  writeFile(path("tree/big"), patternBytes(100001));
  ASSERT_EQ(mkdir(path("copy").c_str(), 0755), 0);
  struct Case {
    const char* what;
    std::function<Outcome()> copy;
    int result;
    std::string record;
  };
  const std::vector<Case> cases = {
      {"copyFile", [&] { return copyFile(path("big"), path("big-copy")); }, 1,
       "[Extractor] " + kStars + "Write failed while copying to " + path("big-copy") +
           ": File too large"},
      {"copyFolder", [&] { return copyFolder(path("tree"), path("copy")); }, 1,
       "[CopyFolder] " + kStars + "Write failed while copying to " + path("copy/big") +
           ": File too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string logPath = path(std::string(c.what) + ".log");
    EXPECT_EQ(runWithFileSizeLimit(logPath, c.copy), c.result);
    EXPECT_TRUE(hasRecord(recordTexts(readFile(logPath)), c.record)) << readFile(logPath);
  }
}

TEST_F(FileOpsTest, CopyFolderCopiesTheTreeAndRecreatesLinks) {
  ASSERT_EQ(mkdir(path("outside").c_str(), 0755), 0);
  writeFile(path("outside/not-copied"), "outside");
  ASSERT_EQ(mkdir(path("src").c_str(), 0755), 0);
  makeTree(path("src"), {{"top.txt", patternBytes(1000)},
                         {"empty", ""},
                         {"sub/", ""},
                         {"sub/inner.bin", patternBytes(100001)},
                         {"sub/deeper/", ""},
                         {"sub/deeper/x", "12345"},
                         {"emptydir/", ""}});
  // Three link kinds: absolute to a folder outside the tree, relative to a file inside it, and
  // dangling. All must be recreated with the same text.
  makeLink(path("outside"), path("src/outside-link"));
  makeLink("sub/inner.bin", path("src/relative-link"));
  makeLink("nowhere", path("src/dangling-link"));
  ASSERT_EQ(mkdir(path("dst").c_str(), 0755), 0);
  const auto outsideBefore = describeTree(path("outside"));

  Outcome result;
  const auto records =
      recordTexts(captureStdout([&] { result = copyFolder(path("src"), path("dst")); }));
  EXPECT_TRUE(result.ok()) << result.describe();
  // Equal descriptions mean the links were copied as links with the same text, so nothing from
  // "outside" was copied in.
  EXPECT_EQ(describeTree(path("dst")), describeTree(path("src")));
  EXPECT_TRUE(isLink(path("dst/outside-link")));
  EXPECT_EQ(describeTree(path("outside")), outsideBefore);
  for (const std::string& record : {"[CopyFolder] Copying LINK " + path("dst/outside-link"),
                                    "[CopyFolder] Copying DIR " + path("dst/sub"),
                                    "[CopyFolder] Copying DIR " + path("dst/sub/deeper"),
                                    "[CopyFolder] Copying FILE " + path("dst/sub/inner.bin"),
                                    "[ChMod] Executing chmod 755 \"" + path("dst/sub") + "\""}) {
    EXPECT_TRUE(hasRecord(records, record)) << record;
  }
  // A new subfolder gets 0755, with the matching chmod record checked above.
  EXPECT_EQ(modeOf(path("dst/sub")), 0755);
}

// Copies keep their programs executable and are never writable by others,
// whatever the umask: the copy fallback of a rename installs a version folder.
TEST_F(FileOpsTest, CopyFolderKeepsPermissionBitsWithin755) {
  ASSERT_EQ(mkdir(path("src").c_str(), 0755), 0);
  makeTree(path("src"), {{"tool", "#!/bin/sh\n"}, {"data", "d"}, {"open", "o"}});
  ASSERT_EQ(chmod(path("src/tool").c_str(), 0755), 0);
  ASSERT_EQ(chmod(path("src/data").c_str(), 0644), 0);
  ASSERT_EQ(chmod(path("src/open").c_str(), 0666), 0);
  ASSERT_EQ(mkdir(path("dst").c_str(), 0755), 0);
  // Umask 0 keeps the source's 0666 from being reduced by creation, so the 0644 on "open" is
  // capped by copyFolder itself.
  const mode_t before = umask(0);
  Outcome result;
  captureStdout([&] { result = copyFolder(path("src"), path("dst")); });
  umask(before);
  EXPECT_TRUE(result.ok()) << result.describe();
  EXPECT_EQ(modeOf(path("dst/tool")), 0755);
  EXPECT_EQ(modeOf(path("dst/data")), 0644);
  EXPECT_EQ(modeOf(path("dst/open")), 0644);
}

TEST_F(FileOpsTest, CopyFolderNeverWritesThroughLinksInTheTarget) {
  ASSERT_EQ(mkdir(path("outside").c_str(), 0755), 0);
  writeFile(path("outside/victim"), "precious");
  ASSERT_EQ(mkdir(path("src").c_str(), 0755), 0);
  makeTree(path("src"), {{"data", "new data"}, {"sub/", ""}, {"sub/f", "f"}});
  ASSERT_EQ(mkdir(path("dst").c_str(), 0755), 0);
  // Links already in the target where the source has a file and a folder.
  makeLink(path("outside/victim"), path("dst/data"));
  makeLink(path("outside"), path("dst/sub"));

  Outcome result;
  captureStdout([&] { result = copyFolder(path("src"), path("dst")); });
  EXPECT_TRUE(result.ok()) << result.describe();
  EXPECT_EQ(readFile(path("outside/victim")), "precious");
  // Nothing was written through the "sub" link into "outside".
  EXPECT_FALSE(fs::exists(path("outside/f")));
  // The target ends up equal to the source, so both links were replaced by a real file and a real
  // folder.
  EXPECT_EQ(describeTree(path("dst")), describeTree(path("src")));
}

TEST_F(FileOpsTest, CopyFolderWithoutSourceOrTargetFails) {
  ASSERT_EQ(mkdir(path("src").c_str(), 0755), 0);
  struct Case {
    const char* what;
    std::string source;
    std::string target;
    std::string record;
  };
  const std::vector<Case> cases = {
      {"missing source", path("missing"), dir_,
       "[CopyFolder] SourceDir from '" + path("missing") + "' is NULL"},
      {"missing target", path("src"), path("missing"),
       "[CopyFolder] " + kStars + "Unable to open target folder " + path("missing") +
           ": No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome result;
    const auto records =
        recordTexts(captureStdout([&] { result = copyFolder(c.source, c.target); }));
    EXPECT_FALSE(result.ok());
    // Either failure gives exactly one record and copies nothing.
    EXPECT_EQ(records, std::vector<std::string>{c.record});
  }
}

struct CopyFailureCase {
  const char* what;
  std::string badEntry;  // the entry that cannot be copied
  bool unreadable;       // a file made unreadable with chmod, else a pipe
  std::vector<std::string> lastRecords;
};

// Copies a tree in which `badEntry` cannot be copied: the copy returns 1, its
// failure records are the last ones, and every file copied before is complete.
void expectCopyStopsAt(const std::string& src, const std::string& dst, const CopyFailureCase& c) {
  SCOPED_TRACE(c.what);
  // The same src and dst paths are reused by every case, so both are wiped and rebuilt to start
  // each case from the same tree.
  fs::remove_all(src);
  fs::remove_all(dst);
  ASSERT_EQ(mkdir(src.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dst.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((src + "/sub").c_str(), 0755), 0);
  writeFile(src + "/a", "a");
  // 60,000 bytes is more than one 50,000-byte chunk, so a complete copy of "b" needs more than one
  // read.
  writeFile(src + "/b", patternBytes(60000));
  writeFile(src + "/sub/c", "c");
  writeFile(src + "/d", "");
  const std::string bad = src + "/" + c.badEntry;
  if (c.unreadable) {
    writeFile(bad, "secret");
    ASSERT_EQ(chmod(bad.c_str(), 0), 0);
  } else {
    // The pipe has no writer; per the expected records, copyFolder fails to open it as a source.
    ASSERT_EQ(mkfifo(bad.c_str(), 0644), 0);
  }

  Outcome result;
  const auto records = recordTexts(captureStdout([&] { result = copyFolder(src, dst); }));
  EXPECT_FALSE(result.ok());
  ASSERT_GE(records.size(), c.lastRecords.size());
  // Only the tail is compared, since how many files were copied before the bad entry depends on
  // directory order.
  EXPECT_EQ(std::vector<std::string>(records.end() - static_cast<long>(c.lastRecords.size()),
                                     records.end()),
            c.lastRecords);
  const std::string copying = "[CopyFolder] Copying FILE ";
  for (const std::string& record : records) {
    if (record.compare(0, copying.size(), copying) != 0) continue;
    // Maps each logged target back to its source by swapping the dst prefix for src, e.g. dst +
    // "/sub/c" becomes src + "/sub/c", and requires the two to be identical.
    const std::string target = record.substr(copying.size());
    if (target == dst + "/" + c.badEntry) continue;
    EXPECT_EQ(readFile(target), readFile(src + target.substr(dst.size()))) << target;
  }
}

TEST_F(FileOpsTest, CopyFolderStopsAtTheFirstFailure) {
  const std::string src = path("src");
  const std::string dst = path("dst");
  const std::vector<CopyFailureCase> cases = {
      {"pipe",
       "bad",
       false,
       {"[CopyFolder] " + kStars + "Unable to open source file for copy " + src + "/bad"}},
      {"pipe in a subfolder",
       "sub/bad",
       false,
       {"[CopyFolder] " + kStars + "Unable to open source file for copy " + src + "/sub/bad",
        "[CopyFolder] " + kStars + "Failed to copy " + src + "/sub to " + dst + "/sub"}},
  };
  for (const CopyFailureCase& c : cases) expectCopyStopsAt(src, dst, c);
}

TEST_F(FileOpsTest, CopyFolderStopsAtAnUnreadableFile) {
  if (geteuid() == 0) GTEST_SKIP() << "root can read any file";
  const std::string src = path("src");
  const std::string dst = path("dst");
  expectCopyStopsAt(
      src, dst,
      {"unreadable file",
       "bad",
       true,
       {"[CopyFolder] " + kStars + "Unable to open source file for copy " + src + "/bad"}});
}

TEST_F(FileOpsTest, DeleteFolderEmptiesTheTreeButNoLinkTarget) {
  ASSERT_EQ(mkdir(path("outside").c_str(), 0755), 0);
  writeFile(path("outside/keep"), "keep");
  ASSERT_EQ(mkdir(path("tree").c_str(), 0755), 0);
  makeTree(path("tree"), {{"f", "f"}, {"sub/", ""}, {"sub/g", "g"}, {"sub/deeper/", ""}});
  makeLink(path("outside"), path("tree/sub/folder-link"));
  makeLink(path("outside/keep"), path("tree/file-link"));

  Outcome result;
  const auto records = recordTexts(captureStdout([&] { result = deleteFolder(path("tree")); }));
  EXPECT_TRUE(result.ok()) << result.describe();
  EXPECT_TRUE(fs::is_directory(path("tree"))) << "the folder itself stays";
  EXPECT_TRUE(fs::is_empty(path("tree")));
  EXPECT_EQ(readFile(path("outside/keep")), "keep");
  for (const std::string& record :
       {"Deleting DIR " + path("tree/sub"), "Deleting DIR " + path("tree/sub/deeper"),
        "Deleting FILE " + path("tree/sub/g"), "Deleting FILE " + path("tree/sub/folder-link"),
        "Deleting FILE " + path("tree/file-link")}) {
    EXPECT_TRUE(hasRecord(records, record)) << record;
  }
  // A clean run logs no record starting with "Failed".
  EXPECT_EQ(test::countRecordsStartingWith(records, "Failed"), 0u);
}

TEST_F(FileOpsTest, DeleteFolderOfAMissingFolderFails) {
  Outcome result;
  const auto records = recordTexts(captureStdout([&] { result = deleteFolder(path("missing")); }));
  EXPECT_FALSE(result.ok());
  // A folder that can't be opened yields a single record and a failure.
  EXPECT_EQ(records, std::vector<std::string>{"[DeleteFolder] Deleting from '" + path("missing") +
                                              "' is NULL"});
}

TEST_F(FileOpsTest, DeleteFolderGoesOnAfterAFileThatCannotBeRemoved) {
  if (geteuid() == 0) GTEST_SKIP() << "root can remove files from a read-only folder";
  ASSERT_EQ(mkdir(path("tree").c_str(), 0755), 0);
  makeTree(path("tree"), {{"a", "a"}, {"locked/", ""}, {"locked/stuck", "s"}, {"z", "z"}});
  // A read-only folder: its entry "stuck" can't be unlinked, so neither "locked" nor "stuck" can
  // go.
  ASSERT_EQ(chmod(path("tree/locked").c_str(), 0555), 0);

  Outcome result;
  const auto records = recordTexts(captureStdout([&] { result = deleteFolder(path("tree")); }));
  // Write permission is given back straight after the call, before any check, so the leftovers can
  // be removed later.
  ASSERT_EQ(chmod(path("tree/locked").c_str(), 0755), 0);
  EXPECT_TRUE(result.ok()) << result.describe();
  // Both failures are logged, and the walk still removes "a" and "z" on either side of "locked".
  EXPECT_TRUE(hasRecord(records, "Failed to delete file " + path("tree/locked/stuck")));
  EXPECT_TRUE(hasRecord(records, "Failed to delete " + path("tree/locked")));
  EXPECT_FALSE(fs::exists(path("tree/a")));
  EXPECT_FALSE(fs::exists(path("tree/z")));
}

TEST_F(FileOpsTest, DoRenameRenames) {
  ASSERT_EQ(mkdir(path("from").c_str(), 0755), 0);
  writeFile(path("from/f"), "f");
  // Starting from a failure shows the value read below was set by doRename.
  Result<RenameResult> result = Outcome(ErrorKind::kIo, "not run");
  const auto records =
      recordTexts(captureStdout([&] { result = doRename(path("from"), path("to")); }));
  EXPECT_EQ(result.value(), RenameResult::kRenamed);
  ASSERT_EQ(records.size(), 2u);
  // The working folder varies from run to run, so only the record's prefix is checked.
  EXPECT_EQ(records[0].rfind("[Extractor] Working dir is '", 0), 0u);
  EXPECT_EQ(records[1], "[Rename] File '" + path("from") + "' renamed to '" + path("to") + "'");
  EXPECT_FALSE(fs::exists(path("from")));
  EXPECT_EQ(readFile(path("to/f")), "f");
}

// Takes about 3 seconds: eleven attempts 300 ms apart.
TEST_F(FileOpsTest, DoRenameOntoAFullFolderFallsBackToACopy) {
  const std::string from = path("from");
  const std::string to = path("to");
  ASSERT_EQ(mkdir(from.c_str(), 0755), 0);
  makeTree(from, {{"same", "new"}, {"sub/", ""}, {"sub/g", "g"}});
  ASSERT_EQ(mkdir(to.c_str(), 0755), 0);
  // A non-empty target folder makes rename(2) fail every time, which forces the copy fallback.
  makeTree(to, {{"same", "old content"}, {"other", "other"}});
  const auto sourceBefore = describeTree(from);

  Result<RenameResult> result = Outcome(ErrorKind::kIo, "not run");
  const auto records = recordTexts(captureStdout([&] { result = doRename(from, to); }));
  EXPECT_EQ(result.value(), RenameResult::kCopied);
  EXPECT_EQ(describeTree(from), sourceBefore) << "the source stays";
  // The copy overwrites a file the target already had ("same" becomes "new") and keeps the
  // target's extra "other".
  EXPECT_EQ(readFile(to + "/same"), "new");
  EXPECT_EQ(readFile(to + "/other"), "other");
  EXPECT_EQ(readFile(to + "/sub/g"), "g");
  const std::string names = "'" + from + "' to '" + to + "' [";
  // Ten retry records plus one final [FAIL] record: eleven rename attempts in all.
  EXPECT_EQ(test::countRecordsStartingWith(records, "[Rename] Could not rename " + names), 10u);
  EXPECT_EQ(test::countRecordsStartingWith(records, "[Rename] [FAIL] Could not rename " + names),
            1u);
  for (const std::string& record :
       {std::string("[Rename] Can do no better than a copy on this filesystem"),
        "[Rename] Created folder " + to, "[Rename] Copied " + from + " to " + to}) {
    EXPECT_TRUE(hasRecord(records, record)) << record;
  }
  EXPECT_EQ(records.back(), "[Rename] Copied " + from + " to " + to);
}

// Takes about 3 seconds as well.
// A copy that fails leaves nothing under the target's name: a partial copy
// would be taken for a whole one.
TEST_F(FileOpsTest, DoRenameWhoseCopyFailsRemovesThePartialCopy) {
  // Starting from a success shows the failure comes from doRename. A missing source fails both the
  // rename and the copy.
  Result<RenameResult> result = RenameResult::kRenamed;
  const auto records =
      recordTexts(captureStdout([&] { result = doRename(path("missing"), path("to")); }));
  EXPECT_FALSE(result.ok());
  EXPECT_TRUE(hasRecord(records, "[Rename] Copy failed too! Severe filesystem issues."));
  ASSERT_FALSE(records.empty());
  // Removing the folder it had created is the last thing logged, and nothing named "to" is left.
  EXPECT_EQ(records.back(), "[Rename] Removed the partial copy " + path("to"));
  EXPECT_FALSE(std::filesystem::exists(path("to")));
}

TEST_F(FileOpsTest, OpenFileClosesOnExecAndCloseFileReportsErrors) {
  UniqueFile file = openFile(path("f").c_str(), "wb");
  ASSERT_TRUE(file);
  // openFile sets close-on-exec, so programs the run starts do not inherit the handle.
  EXPECT_NE(fcntl(fileno(file.get()), F_GETFD) & FD_CLOEXEC, 0);
  ASSERT_GE(std::fputs("text", file.get()), 0);
  EXPECT_TRUE(closeFile(std::move(file)));
  EXPECT_EQ(readFile(path("f")), "text");

  // Closing an empty handle is reported as a failure, as is opening below a missing folder.
  EXPECT_FALSE(closeFile(UniqueFile()));
  EXPECT_FALSE(openFile(path("missing/f").c_str(), "rb"));

  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "/dev/full is not available";
  UniqueFile full = openFile("/dev/full", "wb");
  ASSERT_TRUE(full);
  // The text stays in the stdio buffer, so the failure only appears when closeFile flushes it.
  std::fputs("buffered until the close", full.get());
  // errno is cleared so the check below sees only what closeFile set.
  errno = 0;
  EXPECT_FALSE(closeFile(std::move(full)));
  EXPECT_EQ(errno, ENOSPC);
}

// Carrying files into a re-installed folder takes what this user or root made
// and nothing else: a link (the version file planted as a link to a file of
// root's) or a file another user could have written stays behind.
TEST_F(FileOpsTest, CopyMissingCarriesNoLinkAndNothingAnotherUserCouldWrite) {
  writeFile(path("outside"), "root's file");
  makeTree(dir_, {{"old/", ""},
                   {"old/kept.txt", "ours"},
                   {"old/sub/", ""},
                   {"old/sub/deep.txt", "deep"},
                   {"old/both.txt", "old"},
                   {"old/open.txt", "anyone's"},
                   {"new/", ""},
                   {"new/both.txt", "new"}});
  ASSERT_EQ(chmod(path("old/open.txt").c_str(), 0666), 0);
  ASSERT_EQ(symlink(path("outside").c_str(), path("old/version.txt").c_str()), 0);
  ASSERT_EQ(symlink(path("outside").c_str(), path("old/sub/link").c_str()), 0);
  // Only root can give a file to another owner, so the "another user's" case runs only then.
  if (geteuid() == 0) {
    writeFile(path("old/theirs.txt"), "another user's");
    ASSERT_EQ(chown(path("old/theirs.txt").c_str(), 64123, 64123), 0);
  }
  Outcome result;
  const auto records = recordTexts(captureStdout([&] { result = copyMissing(path("old"), path("new"), "[T] "); }));
  ASSERT_TRUE(result.ok()) << result.describe();
  // The expected tree is built inline: both.txt keeps the target's "new", and neither link,
  // open.txt nor theirs.txt is carried over.
  EXPECT_EQ(describeTree(path("new")), describeTree([&] {
              makeTree(dir_, {{"expected/", ""},
                               {"expected/kept.txt", "ours"},
                               {"expected/sub/", ""},
                               {"expected/sub/deep.txt", "deep"},
                               {"expected/both.txt", "new"}});
              return path("expected");
            }()));
  EXPECT_TRUE(hasRecord(records, "[Trust] Passing over " + path("old/version.txt") + ": it is a link"));
  EXPECT_TRUE(hasRecord(records, "[Trust] Passing over " + path("old/open.txt") +
                                     ": it is writable by group or others"));
  // Following the planted link would have exposed or altered this file; it is left as it was.
  EXPECT_EQ(readFile(path("outside")), "root's file");
}

// What a re-install carries over keeps its permission bits within 0755 (a
// private file stays private, nothing becomes writable by others) and gets
// them through its descriptor, whatever the umask; a new folder is 0755.
TEST_F(FileOpsTest, CopyMissingKeepsModesWithin755WhateverTheUmask) {
  makeTree(dir_, {{"old/", ""}, {"old/private", "secret"}, {"old/tool", "#!/bin/sh\n"}, {"old/data", "d"},
                   {"old/sub/", ""}, {"old/sub/inner", "i"}});
  ASSERT_EQ(chmod(path("old/private").c_str(), 0600), 0);
  ASSERT_EQ(chmod(path("old/tool").c_str(), 0755), 0);
  // 04644 carries the set-user-ID bit, which the copy must drop (0644 expected).
  ASSERT_EQ(chmod(path("old/data").c_str(), 04644), 0);
  for (const mode_t mask : {0000u, 0077u}) {
    SCOPED_TRACE("umask " + std::to_string(mask));
    const std::string target = path("new-" + std::to_string(mask));
    ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
    const mode_t previous = umask(mask);
    Outcome result;
    captureStdout([&] { result = copyMissing(path("old"), target, "[T] "); });
    umask(previous);
    ASSERT_TRUE(result.ok()) << result.describe();
    for (const auto& [name, mode] : std::vector<std::pair<std::string, mode_t>>{
             {"private", 0600}, {"tool", 0755}, {"data", 0644}, {"sub", 0755}, {"sub/inner", 0644}}) {
      SCOPED_TRACE(name);
      EXPECT_EQ(modeOf(target + "/" + name), mode);
    }
  }
}

}  // namespace
}  // namespace pellomar
