/*
 * Parses a command's arguments against its option table into ParsedOptions, which keeps each given
 * option as a name-value pair in order, plus the operands, and formats the same table as help
 * text. has, value and values answer from those pairs, value taking the last one given.
 * describeOptions prints each option's head, then its help wrapped between kHelpColumn and
 * kLineWidth.
 */
#include "tools/wrap/option_parser.h"

#include <algorithm>

namespace pellomar {
namespace {

// Help text starts at this column; a head needing more than it goes on a line of its own.
constexpr std::size_t kHelpColumn = 29;
constexpr std::size_t kLineWidth = 79;

const OptionSpec* findOption(const std::vector<OptionSpec>& table, std::string_view spelling) {
  for (const OptionSpec& option : table) {
    if (spelling == option.name || (option.alias != nullptr && spelling == option.alias)) return &option;
  }
  return nullptr;
}

// Every parse error is kUnsupported; main hands its detail to usageError.
Outcome usage(std::string message) { return Outcome(ErrorKind::kUnsupported, std::move(message)); }

bool isHelp(std::string_view arg) { return arg == "--help" || arg == "-h"; }

}  // namespace

bool ParsedOptions::has(std::string_view name) const {
  return std::any_of(given_.begin(), given_.end(), [&](const auto& option) { return option.first == name; });
}

std::string ParsedOptions::value(std::string_view name, const std::string& fallback) const {
  // Searched from the end, so of a repeated option the last value given wins.
  for (auto it = given_.rbegin(); it != given_.rend(); ++it) {
    if (it->first == name) return it->second;
  }
  return fallback;
}

std::vector<std::string> ParsedOptions::values(std::string_view name) const {
  std::vector<std::string> found;
  for (const auto& [option, value] : given_) {
    if (option == name) found.push_back(value);
  }
  return found;
}

Result<ParsedOptions> parseOptions(const std::vector<OptionSpec>& table, const std::vector<std::string>& args,
                                   std::size_t maxOperands) {
  ParsedOptions parsed;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-" is an operand, and after "--" every argument is, even one starting with '-'.
    const bool looksLikeOption = !optionsEnded && arg.size() > 1 && arg[0] == '-';
    if (!looksLikeOption) {
      if (parsed.operands_.size() >= maxOperands) {
        return usage(maxOperands == 0 ? "unexpected argument '" + arg + "': this command takes options only"
                                      : "unexpected argument '" + arg + "': this command takes " +
                                            std::to_string(maxOperands) + " besides its options");
      }
      parsed.operands_.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    // Help returns at once, so later arguments, even invalid ones, are not looked at; earlier
    // errors are still reported.
    if (isHelp(arg)) {
      parsed.helpAsked_ = true;
      return parsed;
    }
    // "--name=VALUE"; a short spelling never carries its value inline.
    const std::size_t eq = arg.rfind("--", 0) == 0 ? arg.find('=') : std::string::npos;
    const std::string spelling = arg.substr(0, eq);
    const OptionSpec* option = findOption(table, spelling);
    if (option == nullptr) {
      // "--help=x" is not in any table, so it gets its own message instead of "unknown option".
      if (eq != std::string::npos && isHelp(spelling)) return usage(spelling + " takes no value");
      return usage("unknown option '" + spelling + "'");
    }
    std::string value;
    if (option->valueName == nullptr) {
      if (eq != std::string::npos) return usage(spelling + " takes no value, got '" + arg + "'");
    } else if (eq != std::string::npos) {
      value = arg.substr(eq + 1);
    } else if (i + 1 < args.size()) {
      // The next argument is taken as the value even when it starts with '-'.
      value = args[++i];
    } else {
      return usage(spelling + " needs a value: " + spelling + " " + option->valueName);
    }
    // The canonical name is checked and stored, so an alias and its name count as one option and
    // queries go by name.
    if (!option->repeatable && parsed.has(option->name)) {
      return usage(std::string(option->name) + " is given more than once; give it once");
    }
    parsed.given_.emplace_back(option->name, std::move(value));
  }
  return parsed;
}

std::string describeOptions(const std::vector<OptionSpec>& table) {
  std::string text;
  for (const OptionSpec& option : table) {
    // Without an alias, six spaces line names up with aliased heads such as "  -o, --out".
    std::string head = option.alias != nullptr ? std::string("  ") + option.alias + ", " : std::string("      ");
    head += option.name;
    if (option.valueName != nullptr) head += std::string(" ") + option.valueName;
    if (option.repeatable) head += "...";
    if (head.size() + 1 > kHelpColumn) {
      text += head + "\n";
      head.clear();
    }
    head.resize(kHelpColumn, ' ');
    // Words fill each line up to kLineWidth; a '\n' starts a new line.
    std::string line;
    auto endLine = [&]() {
      text += head + line + "\n";
      head.assign(kHelpColumn, ' ');
      line.clear();
    };
    std::string_view help = option.help;
    while (!help.empty()) {
      const std::size_t end = help.find_first_of(" \n");
      const std::string_view word = help.substr(0, end);
      // With column 29, a 45-character line and a 5-character word, 29+45+1+5=80 exceeds 79, so
      // the word starts a new line; a word too long for any line still goes alone on one.
      if (!line.empty() && !word.empty() && kHelpColumn + line.size() + 1 + word.size() > kLineWidth) endLine();
      if (!word.empty()) line += (line.empty() ? "" : " ") + std::string(word);
      if (end == std::string_view::npos) break;
      // A '\n' ends the line where it stands; repeated spaces give empty words, which are skipped.
      if (help[end] == '\n') endLine();
      help.remove_prefix(end + 1);
    }
    // A last line is written if it holds words or the head still shows the option's name, as for
    // an option with no help; otherwise no blank line is added.
    if (!line.empty() || head.find_first_not_of(' ') != std::string::npos) endLine();
  }
  return text;
}

}  // namespace pellomar
