// A pellomar-wrap command: its table entry (name, usage parts, options, what
// runs it) and what every command answers with, so that each command's file
// and the dispatch in main speak alike.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "tools/wrap/option_parser.h"
#include "util/status.h"

namespace pellomar {

inline constexpr const char* kStubName = "pellomar-extractor";
inline constexpr const char* kLzmaToolName = "lzma32";

// What every command answers; the parser recognises it before the table.
inline constexpr OptionSpec kHelpOption = {"--help", "-h", nullptr, false, "print this command's usage and exit"};

// A command: its usage text is made from these parts, so that what it
// accepts and what it shows cannot drift apart.
struct Command {
  const char* name;
  const char* synopsis;  // what follows "pellomar-wrap NAME" on the usage line(s)
  const char* summary;   // what it does, before the options
  std::vector<OptionSpec> options;
  const char* notes;     // after the options; may be empty
  std::size_t operands;  // arguments besides the options
  bool usesCompanions;   // the usage names the default stub and LZMA tool found
  // Runs the command on its parsed options: the tool's exit status, its
  // messages printed.
  int (*run)(const Command&, const ParsedOptions&, const char* argv0);
};

// The commands, each defined in its own file (command_<name>.cpp).
const Command& buildCommand();
const Command& inspectCommand();
const Command& keygenCommand();
const Command& signCommand();
const Command& launchFileCommand();
const Command& jreServerCommand();
const Command& publishCommand();

// The usage text of `c`; `argv0` finds the companions it names.
std::string usageText(const Command& c, const char* argv0);

// Usage errors: one line and a pointer to the command's help (the tool's
// when `command` is null), status 2.
int usageError(const Command* command, const std::string& message);
int usageError(const Command& command, const std::string& message);

// Refusals of options that do not fit together, and failures: one line,
// status 1.
int refuse(const std::string& message);
int refuse(const Outcome& failure);

// The whole content of `path` into `out`; false when it cannot be read.
bool readWholeFile(const std::string& path, std::string& out);

// A decimal count with nothing else around it into `out`; false otherwise.
bool parseSize(const std::string& text, std::size_t& out);

}  // namespace pellomar
