// The command line of a pellomar-wrap command, read against the table of the
// options that command knows. One parser for every command, so that each
// accepts "--name VALUE" and "--name=VALUE" alike, answers --help, and refuses
// an unknown option, a missing value and a single option given twice with the
// same words.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/status.h"

namespace pellomar {

// One option of a command.
struct OptionSpec {
  const char* name;       // the long spelling, "--output"
  const char* alias;      // a short spelling such as "-o", or nullptr
  const char* valueName;  // what its value is ("PATH"), or nullptr for an option without a value
  bool repeatable;        // may be given more than once, every value kept in order
  const char* help;       // its help in the usage text, wrapped at words; '\n' starts a new line
};

// What a command line said, options by their long names.
class ParsedOptions {
 public:
  // --help or -h was given: nothing else counts, the caller prints its usage.
  bool helpAsked() const { return helpAsked_; }
  bool has(std::string_view name) const;
  // The value of an option given once, or `fallback` when it was not given.
  std::string value(std::string_view name, const std::string& fallback = "") const;
  // Every value of a repeatable option, in the order given.
  std::vector<std::string> values(std::string_view name) const;
  // Every option given, as (long name, value) in the order given; an option
  // without a value has an empty one.
  const std::vector<std::pair<std::string, std::string>>& inOrder() const { return given_; }
  // The arguments that are no options (an inspected wrapper), in order.
  const std::vector<std::string>& operands() const { return operands_; }

 private:
  friend Result<ParsedOptions> parseOptions(const std::vector<OptionSpec>&, const std::vector<std::string>&,
                                            std::size_t);
  bool helpAsked_ = false;
  std::vector<std::pair<std::string, std::string>> given_;
  std::vector<std::string> operands_;
};

// Reads `args` (what follows the command's name) against `table`. An option's
// value is the text after its first '=' ("--param=jre_name=x" gives
// "jre_name=x"), or else the next argument whatever it begins with, so that a
// value such as "-silent" can be given. "--" ends the options: what follows
// are operands. --help and -h, wherever they stand as options, ask for help
// and end the reading (an error before them is reported instead). Up to
// `maxOperands` operands are taken.
// kUnsupported with a one-line message naming the argument for an unknown
// option, an option without its value, a value given to an option that takes
// none, a single option given twice, and one operand too many.
Result<ParsedOptions> parseOptions(const std::vector<OptionSpec>& table, const std::vector<std::string>& args,
                                   std::size_t maxOperands = 0);

// The options part of a usage text: each option ("  -o, --output PATH") with
// its help from column 30 on, wrapped at words within 79 columns and
// continued on lines indented alike.
std::string describeOptions(const std::vector<OptionSpec>& table);

}  // namespace pellomar
