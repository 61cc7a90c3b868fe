/*
 * Parses record prefixes in two ways. readPrefix walks one prefix of any digit width and can
 * return the elapsed count. isRecordStart checks a fixed ten-character window of raw output, so it
 * never matches a prefix wider than eight digits. expectRecords and recordTexts use readPrefix;
 * countRecords uses isRecordStart.
 */
#include "testing/log_records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <sstream>

namespace pellomar::test {

bool readPrefix(const std::string& text, std::size_t& pos, std::uint64_t* elapsed) {
  if (pos >= text.size() || text[pos] != '+') return false;
  std::size_t at = pos + 1;
  const std::size_t digitsStart = at;
  while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) ++at;
  const std::size_t digits = at - digitsStart;
  if (digits == 0) return false;
  // The digits are padded to eight columns, then one more blank follows: "+42" takes 7 blanks, so
  // its text starts 10 characters after the '+'. Nine digits take just 1 blank.
  const std::size_t blanks = (digits < 8 ? 8 - digits : 0) + 1;
  // A prefix cut short by the end of the text compares unequal here, so it is rejected.
  if (text.compare(at, blanks, std::string(blanks, ' ')) != 0) return false;
  if (elapsed != nullptr) *elapsed = std::stoull(text.substr(digitsStart, digits));
  pos = at + blanks;
  return true;
}

bool isRecordStart(const std::string& output, std::size_t pos) {
  // At least one character of text follows the prefix.
  if (pos + 10 > output.size() || output[pos] != '+' || output[pos + 1] < '0' || output[pos + 1] > '9' ||
      output[pos + 9] != ' ') {
    return false;
  }
  std::size_t at = pos + 1;
  while (at < pos + 9 && output[at] >= '0' && output[at] <= '9') ++at;
  while (at < pos + 9 && output[at] == ' ') ++at;
  // Columns 1 to 8 must be digits followed only by blanks, so "+1 2     " fails, and so does a
  // nine-digit count.
  return at == pos + 9;
}

std::size_t countRecords(const std::string& output) {
  std::size_t count = 0;
  // Every offset is tried, so prefix-shaped text inside a record also counts.
  for (std::size_t pos = 0; pos < output.size(); ++pos) if (isRecordStart(output, pos)) ++count;
  return count;
}

void expectRecords(const std::string& output, const std::vector<std::string>& texts) {
  std::size_t pos = 0;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE("record " + std::to_string(i) + ": " + texts[i]);
    ASSERT_TRUE(readPrefix(output, pos)) << "no prefix at offset " << pos << " of:\n" << output;
    ASSERT_EQ(output.substr(pos, texts[i].size()), texts[i]) << "in:\n" << output;
    pos += texts[i].size();
  }
  // Each text must include any "\n" the output holds, or this offset stops short of the end.
  EXPECT_EQ(pos, output.size()) << "unexpected output after the records:\n" << output.substr(pos);
}

std::vector<std::string> recordTexts(const std::string& output) {
  std::vector<std::string> texts;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    std::size_t pos = 0;
    // getline has already dropped the "\n". A line without a prefix is reported and skipped, and
    // the lines after it are still collected.
    if (!readPrefix(line, pos)) {
      ADD_FAILURE() << "line without a record prefix: " << line;
      continue;
    }
    texts.push_back(line.substr(pos));
  }
  return texts;
}

bool hasRecord(const std::vector<std::string>& texts, const std::string& text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

std::size_t countRecordsStartingWith(const std::vector<std::string>& texts, const std::string& start) {
  // A text shorter than `start` never matches; an empty `start` matches every text.
  return static_cast<std::size_t>(std::count_if(
      texts.begin(), texts.end(), [&](const std::string& text) { return text.compare(0, start.size(), start) == 0; }));
}

}  // namespace pellomar::test
