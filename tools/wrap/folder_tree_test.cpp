/*
 * Builds in a temporary folder a small JDK-like tree, an "elsewhere" folder outside it and an
 * "out" folder, then lists "jdk" with links of each kind. Successful listings are checked through
 * describe, which shows each file's contents read through its source; refusals are checked by
 * error kind and message text.
 */
#include "tools/wrap/folder_tree.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testing/files.h"
#include "testing/temp_dir.h"

namespace pellomar {
namespace {

class FolderTreeTest : public test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    if (HasFatalFailure()) return;
    // Parents come before children here, as mkdir makes one level only.
    for (const char* folder : {"jdk", "jdk/lib", "jdk/lib/security", "elsewhere", "elsewhere/docs", "out"}) {
      ASSERT_EQ(::mkdir(path(folder).c_str(), 0755), 0) << folder;
    }
    test::writeFile(path("jdk/release"), "JAVA_VERSION=17\n");
    test::writeFile(path("jdk/lib/modules"), "modules");
    test::writeFile(path("elsewhere/cacerts"), "certificates");
    test::writeFile(path("elsewhere/docs/LICENSE"), "licence");
  }

  // The target is stored as given, so a relative target resolves against the link's own folder.
  void link(const std::string& target, const std::string& at) {
    ASSERT_EQ(::symlink(target.c_str(), path(at).c_str()), 0) << at;
  }

  // The items as "entry" (folders with a trailing '/') and what they hold.
  std::vector<std::string> describe(const std::vector<FolderTreeItem>& items) {
    std::vector<std::string> lines;
    for (const auto& item : items) {
      lines.push_back(item.folder ? item.entry + "/" : item.entry + " " + test::readFile(item.source));
    }
    return lines;
  }
};

TEST_F(FolderTreeTest, PlainTreeListsSortedFoldersBeforeWhatTheyHold) {
  Result<FolderTree> tree = listFolderTree(path("jdk"), {});
  ASSERT_TRUE(tree) << tree.status().detail();
  // The empty "lib/security/" still appears, right after lib's files, as names sort bytewise.
  EXPECT_EQ(describe(tree->items),
            (std::vector<std::string>{"lib/", "lib/modules modules", "lib/security/", "release JAVA_VERSION=17\n"}));
  // items[1] is lib/modules, holding the 7 bytes "modules".
  EXPECT_EQ(tree->items[1].size, 7u);
  EXPECT_TRUE(tree->skippedLinks.empty());
}

// Links to files and folders outside the tree, as a system JDK holds them,
// and a link to a link: followed, each is carried as what it leads to.
TEST_F(FolderTreeTest, FollowedLinksAreCarriedAsWhatTheyLeadTo) {
  // An absolute link to a file, a relative link to a folder outside the tree, a link to that link,
  // and a link to a file inside the tree.
  link(path("elsewhere/cacerts"), "jdk/lib/security/cacerts");
  link("../elsewhere/docs", "jdk/legal");
  link("legal", "jdk/legal-again");
  link("release", "jdk/release-link");
  FolderTreeOptions follow;
  follow.followLinks = true;
  follow.outputFolder = path("out");
  Result<FolderTree> tree = listFolderTree(path("jdk"), follow);
  ASSERT_TRUE(tree) << tree.status().detail();
  // "legal-again" is carried as a full folder, not as a link to "legal"; "legal" sorts before
  // "legal-again" before "lib".
  EXPECT_EQ(describe(tree->items), (std::vector<std::string>{
                                  "legal/", "legal/LICENSE licence", "legal-again/", "legal-again/LICENSE licence",
                                  "lib/", "lib/modules modules", "lib/security/", "lib/security/cacerts certificates",
                                  "release JAVA_VERSION=17\n", "release-link JAVA_VERSION=17\n"}));

  // Not followed, the first link met is refused, naming the option.
  Result<FolderTree> refused = listFolderTree(path("jdk"), {});
  // Of jdk's names, "legal" is the first link met in sorted order, so the message names it.
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.status().kind(), ErrorKind::kUnsupported);
  EXPECT_EQ(refused.status().detail(), path("jdk/legal") + " is a symbolic link (to ../elsewhere/docs), which an "
                                                           "archive cannot carry: give --follow-links to archive "
                                                           "what links point to");
}

TEST_F(FolderTreeTest, LinksThatLeadNowhereOrRoundAreRefused) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;  // target, link
    std::string message;
  };
  // "through a file" resolves to jdk/release/x, where release is a file (ENOTDIR); "the tree
  // itself" leads to jdk, the root on the open stack; "a cycle through two links" descends
  // jdk/lib/out into elsewhere, whose "back" leads to jdk/lib, still open; "the output's folder
  // above" leads to the temporary root, which holds "out", and the message names its canonical
  // form, expected as dir_.
  const std::vector<Case> cases = {
      {"dangling", {{"../missing", "jdk/lib/gone"}},
       path("jdk/lib/gone") + " is a symbolic link to ../missing, which does not exist: remove the link or restore "
                              "its target, or give --skip-dangling-links to leave such links out"},
      {"through a file", {{"../release/x", "jdk/lib/odd"}}, "which does not exist"},
      {"a loop of links", {{"b", "jdk/a"}, {"a", "jdk/b"}},
       path("jdk/a") + " is a symbolic link to b that leads round a loop of links to nowhere: "},
      {"the tree itself", {{"..", "jdk/lib/up"}},
       path("jdk/lib/up") + " is a symbolic link to .., the folder " + path("jdk") +
           " that holds it: following it would never end"},
      {"its own folder", {{".", "jdk/lib/security/here"}}, "the folder " + path("jdk/lib/security") + " that holds it"},
      {"a cycle through two links", {{"../../elsewhere", "jdk/lib/out"}, {path("jdk/lib"), "elsewhere/back"}},
       " that holds it: following it would never end"},
      {"the output's folder above", {{path(""), "jdk/lib/all"}},
       path("jdk/lib/all") + " is a symbolic link to " + dir_ + ", which holds the output's folder"},
  };
  FolderTreeOptions follow;
  follow.followLinks = true;
  follow.outputFolder = path("out");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& [target, at] : c.links) link(target, at);
    Result<FolderTree> tree = listFolderTree(path("jdk"), follow);
    ASSERT_FALSE(tree);
    EXPECT_EQ(tree.status().kind(), ErrorKind::kUnsupported);
    EXPECT_NE(tree.status().detail().find(c.message), std::string::npos) << tree.status().detail();
    // unlink removes only the links, leaving each target, so every case starts from the same tree.
    for (const auto& link : c.links) ASSERT_EQ(::unlink(path(link.second).c_str()), 0);
  }
}

// Asked to, links that lead nowhere are left out and noted; a cycle is still
// refused, as it leads somewhere without end.
TEST_F(FolderTreeTest, LinksThatLeadNowhereCanBeLeftOut) {
  link("../missing", "jdk/lib/gone");
  link("b", "jdk/a");
  link("a", "jdk/b");
  FolderTreeOptions options;
  options.followLinks = true;
  options.skipDanglingLinks = true;
  Result<FolderTree> tree = listFolderTree(path("jdk"), options);
  ASSERT_TRUE(tree) << tree.status().detail();
  EXPECT_EQ(describe(tree->items),
            (std::vector<std::string>{"lib/", "lib/modules modules", "lib/security/", "release JAVA_VERSION=17\n"}));
  // Noted in visiting order: jdk's "a" and "b" come before "lib" is descended into and "gone" is
  // met.
  EXPECT_EQ(tree->skippedLinks, (std::vector<std::string>{path("jdk/a") + " -> b", path("jdk/b") + " -> a",
                                                          path("jdk/lib/gone") + " -> ../missing"}));
  // ".." from jdk/lib leads to jdk, which exists, so it is not skipped but caught by the cycle
  // check.
  link("..", "jdk/lib/up");
  Result<FolderTree> cycle = listFolderTree(path("jdk"), options);
  ASSERT_FALSE(cycle);
  EXPECT_NE(cycle.status().detail().find("following it would never end"), std::string::npos);
}

TEST_F(FolderTreeTest, SpecialFilesAreRefusedEitherWay) {
  // In jdk/lib "pipe" sorts before "pipe-link", so the FIFO itself is refused first with or
  // without followLinks, and the message names it.
  ASSERT_EQ(::mkfifo(path("jdk/lib/pipe").c_str(), 0600), 0);
  link("pipe", "jdk/lib/pipe-link");
  for (bool followLinks : {false, true}) {
    SCOPED_TRACE(followLinks);
    FolderTreeOptions options;
    options.followLinks = followLinks;
    Result<FolderTree> tree = listFolderTree(path("jdk"), options);
    ASSERT_FALSE(tree);
    EXPECT_EQ(tree.status().detail(), path("jdk/lib/pipe") + " is neither a folder nor a plain file (a device, "
                                                              "pipe or socket), which an archive cannot carry");
  }
}

}  // namespace
}  // namespace pellomar
