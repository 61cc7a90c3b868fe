// Readers of captured log output. Every record starts with '+', the elapsed
// milliseconds left-aligned in eight columns (wider when longer) and a blank.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pellomar::test {

// Reads one record prefix at `pos` and moves `pos` past it; false, `pos`
// unchanged, when the text there is not a well-formed prefix.
bool readPrefix(const std::string& text, std::size_t& pos, std::uint64_t* elapsed = nullptr);

// Whether a record prefix of the eight-column form begins at `pos` of raw
// output (records of other programs may come between, so no line start is
// required).
bool isRecordStart(const std::string& output, std::size_t pos);
// How many records begin in `output`.
std::size_t countRecords(const std::string& output);

// Checks that `output` is exactly the given records in order: each one a
// well-formed prefix followed by the text. Texts need not end in "\n".
void expectRecords(const std::string& output, const std::vector<std::string>& texts);

// The texts of the records in `output`, one a line, without prefix and "\n";
// a line without a prefix is a failure of the calling test.
std::vector<std::string> recordTexts(const std::string& output);

bool hasRecord(const std::vector<std::string>& texts, const std::string& text);
std::size_t countRecordsStartingWith(const std::vector<std::string>& texts, const std::string& start);

}  // namespace pellomar::test
