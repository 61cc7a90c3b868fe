#include "testing/temp_dir.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

namespace pellomar::test {

namespace {

// Gives the owner full access to `folder` and every folder below it. lstat:
// a link is never followed, whatever it points at.
void openUp(const std::string& folder) {
  struct stat info {};
  if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return;
  chmod(folder.c_str(), (info.st_mode & 07777) | S_IRWXU);
  DIR* entries = opendir(folder.c_str());
  if (entries == nullptr) return;
  while (const dirent* entry = readdir(entries)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") openUp(folder + "/" + name);
  }
  closedir(entries);
}

}  // namespace

std::string removeTree(const std::string& root) {
  // remove_all takes links for what they are: it removes the link itself.
  std::error_code error;
  std::filesystem::remove_all(root, error);
  if (!error) return "";
  // A folder the test left without read, write or search permission (which
  // root does not need, but a developer's run does).
  openUp(root);
  error.clear();
  std::filesystem::remove_all(root, error);
  return error ? "could not remove " + root + ": " + error.message() : "";
}

std::string makeTempDir() {
  std::string pattern = ::testing::TempDir();
  if (pattern.empty() || pattern.back() != '/') pattern += '/';
  pattern += "pellomar-test-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp " << pattern << ": " << std::strerror(errno);
    return "";
  }
  return buffer.data();
}

void TempDirTest::SetUp() {
  dir_ = makeTempDir();
  ASSERT_NE(dir_, "");
}

void TempDirTest::TearDown() {
  if (dir_.empty()) return;
  const std::string failure = removeTree(dir_);
  EXPECT_EQ(failure, "");
}

}  // namespace pellomar::test
