// The server folder's writes: archives placed under their digest never
// replace a file, modes set whatever the umask, and the application's launch
// data.
#include "tools/wrap/server_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "crypto/file_digest.h"
#include "data/server_files.h"
#include "testing/files.h"
#include "testing/temp_dir.h"
#include "tools/wrap/app_launch.h"

namespace pellomar {
namespace {

class ServerFolderTest : public test::TempDirTest {
 protected:
  // A settled file holding `bytes`, and its digest.
  std::string makeArchive(const std::string& name, const std::string& bytes, std::string& sha) {
    const std::string file = path(name);
    test::writeFile(file, bytes);
    EXPECT_TRUE(settleFile(file, 0644));
    Result<std::string> digest = sha256OfFile(file);
    EXPECT_TRUE(digest);
    sha = digest ? *digest : "";
    return file;
  }
};

TEST_F(ServerFolderTest, AnArchiveIsPlacedOnceAndNeverReplaced) {
  ASSERT_EQ(mkdir(path("server").c_str(), 0755), 0);
  std::string sha;
  const std::string source = makeArchive("packed", "archive bytes", sha);
  const std::string target = path("server/" + archiveFileNameForDigest(sha));
  Result<Placed> first = placeArchive(source, path("server"), sha);
  ASSERT_TRUE(first) << first.status().describe();
  EXPECT_EQ(*first, Placed::kWritten);
  EXPECT_EQ(test::readFile(target), "archive bytes");
  EXPECT_EQ(test::readFile(source), "archive bytes");
  struct stat placed {};
  ASSERT_EQ(stat(target.c_str(), &placed), 0);

  // The same bytes again: the file there is left alone.
  std::string again;
  const std::string second = makeArchive("packed-again", "archive bytes", again);
  Result<Placed> kept = placeArchive(second, path("server"), again);
  ASSERT_TRUE(kept) << kept.status().describe();
  EXPECT_EQ(*kept, Placed::kKept);
  struct stat after {};
  ASSERT_EQ(stat(target.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, placed.st_ino);

  // A file under that name whose bytes are not its digest is refused, and
  // stays as it is for the vendor to look at.
  ASSERT_EQ(unlink(target.c_str()), 0);
  test::writeFile(target, "changed on the server");
  Result<Placed> refused = placeArchive(second, path("server"), again);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.status().kind(), ErrorKind::kCorrupt);
  EXPECT_EQ(test::readFile(target), "changed on the server");
}

TEST_F(ServerFolderTest, FilesGetTheirModeWhateverTheUmask) {
  ASSERT_EQ(mkdir(path("server").c_str(), 0755), 0);
  const mode_t saved = umask(0);
  test::writeFile(path("open"), "jre archive");
  chmod(path("open").c_str(), 0666);
  const Outcome written = writeJreServerFiles(path("server"), path("open"), {"jre17", "17"});
  const Outcome launch = writeAppLaunchFile(path("server"), "Demo", "com.example.Main", {"app.jar"});
  umask(saved);
  ASSERT_TRUE(written) << written.describe();
  ASSERT_TRUE(launch) << launch.describe();
  EXPECT_EQ(test::listNames(path("server")),
            (std::vector<std::string>{"Pellomar-jre17-17-archive.p2.l2", "Pellomar-jre17-version.txt",
                                      "PellomarLaunch"}));
  for (const std::string& name : test::listNames(path("server"))) {
    EXPECT_EQ(test::modeOf(path("server/" + name)), 0644) << name;
  }
  EXPECT_EQ(test::readFile(path("server/Pellomar-jre17-version.txt")), "17\n");
  EXPECT_EQ(test::readFile(path("server/Pellomar-jre17-17-archive.p2.l2")), "jre archive");
  // A link is never followed to give its target a mode.
  ASSERT_EQ(symlink("server/PellomarLaunch", path("link").c_str()), 0);
  EXPECT_FALSE(settleFile(path("link"), 0600));
  EXPECT_EQ(test::modeOf(path("server/PellomarLaunch")), 0644);
}

}  // namespace
}  // namespace pellomar
