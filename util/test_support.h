// Helpers shared by the util tests: a private temporary folder per test, small
// file helpers, and readers of captured log output.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace pellomar::test {

// Gives each test its own folder from mkdtemp, removed with everything in it
// afterwards. Links inside are removed, not followed.
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = ::testing::TempDir();
    if (pattern.empty() || pattern.back() != '/') pattern += '/';
    pattern += "pellomar-util-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    ASSERT_NE(mkdtemp(buffer.data()), nullptr) << std::strerror(errno);
    root_ = buffer.data();
  }

  void TearDown() override {
    if (root_.empty()) return;
    std::error_code error;
    std::filesystem::remove_all(root_, error);
    EXPECT_FALSE(error) << "could not remove " << root_ << ": " << error.message();
  }

  // `name` inside the test's folder.
  std::string path(std::string_view name) const { return root_ + "/" + std::string(name); }

  std::string root_;
};

inline void writeFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  ASSERT_TRUE(out) << "cannot create " << path;
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  ASSERT_TRUE(out) << "cannot write " << path;
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// `size` bytes that differ from chunk to chunk, so a repeated or missing chunk
// shows in a comparison.
inline std::string patternBytes(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31 + i / 50000) % 251);
  return bytes;
}

// Permission bits of `path` itself (a link is not followed).
inline mode_t modeOf(const std::string& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return static_cast<mode_t>(-1);
  return info.st_mode & 07777;
}

inline bool isLink(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// Runs `action` with standard output captured and returns what it printed.
template <typename Action>
std::string captureStdout(Action&& action) {
  ::testing::internal::CaptureStdout();
  action();
  return ::testing::internal::GetCapturedStdout();
}

// Reads one record prefix at `pos`: '+', the elapsed milliseconds
// left-aligned in eight columns (wider when longer) and one blank. Moves `pos`
// past it; false when the text there is not a well-formed prefix.
inline bool readPrefix(const std::string& text, std::size_t& pos,
                       std::uint64_t* elapsed = nullptr) {
  if (pos >= text.size() || text[pos] != '+') return false;
  std::size_t at = pos + 1;
  const std::size_t digitsStart = at;
  while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) ++at;
  const std::size_t digits = at - digitsStart;
  if (digits == 0) return false;
  const std::size_t blanks = (digits < 8 ? 8 - digits : 0) + 1;
  if (text.compare(at, blanks, std::string(blanks, ' ')) != 0) return false;
  if (elapsed != nullptr) *elapsed = std::stoull(text.substr(digitsStart, digits));
  pos = at + blanks;
  return true;
}

// Checks that `output` is exactly the given records in order: each one a
// well-formed prefix followed by the text. Texts need not end in "\n".
inline void expectRecords(const std::string& output, const std::vector<std::string>& texts) {
  std::size_t pos = 0;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE("record " + std::to_string(i) + ": " + texts[i]);
    ASSERT_TRUE(readPrefix(output, pos)) << "no prefix at offset " << pos << " of:\n" << output;
    ASSERT_EQ(output.substr(pos, texts[i].size()), texts[i]) << "in:\n" << output;
    pos += texts[i].size();
  }
  EXPECT_EQ(pos, output.size()) << "unexpected output after the records:\n" << output.substr(pos);
}

// The texts of the records in `output`, one a line, without prefix and "\n".
inline std::vector<std::string> recordTexts(const std::string& output) {
  std::vector<std::string> texts;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    std::size_t pos = 0;
    if (!readPrefix(line, pos)) {
      ADD_FAILURE() << "line without a record prefix: " << line;
      continue;
    }
    texts.push_back(line.substr(pos));
  }
  return texts;
}

inline bool hasRecord(const std::vector<std::string>& texts, const std::string& text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

inline std::size_t countRecordsStartingWith(const std::vector<std::string>& texts,
                                            const std::string& start) {
  return static_cast<std::size_t>(
      std::count_if(texts.begin(), texts.end(),
                    [&](const std::string& t) { return t.compare(0, start.size(), start) == 0; }));
}

}  // namespace pellomar::test
