/*
 * Small file and text helpers for the tests. The path queries use lstat, so they describe a
 * symbolic link itself rather than its target. treeOf snapshots a folder into a map from relative
 * path to file contents, link target or a folder marker, so two snapshots can be compared whole.
 */
#include "testing/files.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace pellomar::test {

// A missing or unreadable file gives the same empty string as an empty file.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  // ASSERT returns from this helper only; the caller keeps running after a failure.
  ASSERT_TRUE(out) << "cannot create " << path;
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  ASSERT_TRUE(out) << "cannot write " << path;
}

::testing::AssertionResult contains(const std::string& text, const std::string& part) {
  if (text.find(part) != std::string::npos) {
    // Success carries the text too, so a negated check shows where the part was found.
    return ::testing::AssertionSuccess() << "found \"" << part << "\" in:\n" << text;
  }
  return ::testing::AssertionFailure() << "no \"" << part << "\" in:\n" << text;
}

bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

bool endsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::size_t countOf(const std::string& haystack, const std::string& needle) {
  std::size_t count = 0;
  for (std::size_t at = haystack.find(needle); at != std::string::npos;
       at = haystack.find(needle, at + needle.size())) {
    ++count;
  }
  return count;
}

bool exists(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0;
}

bool isLink(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

mode_t modeOf(const std::string& path) {
  struct stat info {};
  // A path that cannot be examined gives all bits set.
  if (lstat(path.c_str(), &info) != 0) return static_cast<mode_t>(-1);
  return info.st_mode & 07777;
}

std::vector<std::string> listNames(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

Tree treeOf(const std::string& root) {
  namespace fs = std::filesystem;
  Tree tree;
  std::error_code error;
  // The walk stops at the first error and returns what was gathered so far.
  for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
    const std::string relative = it->path().lexically_relative(root).string();
    if (it->is_symlink()) {
      tree[relative] = "-> " + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      tree[relative] = "<folder>";
    } else {
      tree[relative] = readFile(it->path().string());
    }
  }
  return tree;
}

std::string patternBytes(std::size_t size) {
  std::string bytes(size, '\0');
  // The values repeat every 251 bytes, except that the i / 50000 term shifts them every 50000
  // bytes; byte 10 is 310 % 251 = 59.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31 + i / 50000) % 251);
  return bytes;
}

std::string envOr(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

}  // namespace pellomar::test
