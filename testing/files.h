// Small file and text helpers the tests share.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace pellomar::test {

// The bytes of `path`; empty when it cannot be read.
std::string readFile(const std::string& path);
// Creates or truncates `path` with `bytes`; a fatal failure of the calling
// test when that fails.
void writeFile(const std::string& path, const std::string& bytes);

// Whether `text` holds `part`; either way the message shows both, so that
// EXPECT_TRUE and EXPECT_FALSE say what was looked for and where.
::testing::AssertionResult contains(const std::string& text, const std::string& part);
bool startsWith(const std::string& text, const std::string& prefix);
bool endsWith(const std::string& text, const std::string& suffix);
// How many times `needle` occurs in `haystack`, not overlapping.
std::size_t countOf(const std::string& haystack, const std::string& needle);

// Whether a name exists at `path` (a link counts, wherever it points).
bool exists(const std::string& path);
bool isLink(const std::string& path);
// Permission bits of `path` itself (a link is not followed); -1 when missing.
mode_t modeOf(const std::string& path);
// The names in `folder`, sorted; none when it cannot be read.
std::vector<std::string> listNames(const std::string& folder);

// A folder's content: relative path -> file bytes, "<folder>" or "-> link text".
using Tree = std::map<std::string, std::string>;
Tree treeOf(const std::string& root);

// `size` bytes that differ from chunk to chunk, so a repeated or missing chunk
// shows in a comparison.
std::string patternBytes(std::size_t size);

// The value of an environment variable, or "" when unset.
std::string envOr(const char* name);

// Runs `action` with standard output captured and returns what it printed.
template <typename Action>
std::string captureStdout(Action&& action) {
  ::testing::internal::CaptureStdout();
  action();
  return ::testing::internal::GetCapturedStdout();
}

}  // namespace pellomar::test
