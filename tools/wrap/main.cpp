// pellomar-wrap: the vendor's tool that turns the extractor into a wrapper.
// Each command lives in a file of its own (command_<name>.cpp); this file
// finds the command a command line names and hands it its options.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/wrap/command.h"
#include "tools/wrap/option_parser.h"

namespace pellomar {
namespace {

const std::vector<Command>& commands() {
  static const std::vector<Command> kCommands = {buildCommand(),      inspectCommand(),    keygenCommand(),
                                                 signCommand(),       launchFileCommand(), jreServerCommand(),
                                                 publishCommand()};
  return kCommands;
}

const Command* findCommand(const std::string& name) {
  for (const Command& c : commands()) {
    if (name == c.name) return &c;
  }
  return nullptr;
}

// Every command's usage, for --help without a command.
std::string fullUsage(const char* argv0) {
  std::string text =
      "Usage: pellomar-wrap COMMAND [options]\n"
      "       pellomar-wrap COMMAND --help\n"
      "       pellomar-wrap help [COMMAND]\n"
      "       pellomar-wrap --version\n"
      "\n"
      "Commands: build, inspect, keygen, sign, launch-file, jre-server, publish.\n";
  for (const Command& c : commands()) text += "\n" + usageText(c, argv0);
  return text;
}

int runCommand(const Command& c, int argc, char** argv) {
  const std::vector<std::string> args(argv + 2, argv + argc);
  Result<ParsedOptions> parsed = parseOptions(c.options, args, c.operands);
  if (!parsed) return usageError(c, parsed.status().detail());
  if (parsed->helpAsked()) {
    std::fputs(usageText(c, argv[0]).c_str(), stdout);
    return 0;
  }
  return c.run(c, *parsed, argv[0]);
}

// The whole tool: help, the version, or one command.
int runTool(int argc, char** argv) {
  if (argc < 2) return usageError(nullptr, "no command given");
  const std::string command = argv[1];
  if (command == "--help" || command == "-h") {
    std::fputs(fullUsage(argv[0]).c_str(), stdout);
    return 0;
  }
  if (command == "help") {
    if (argc == 2) {
      std::fputs(fullUsage(argv[0]).c_str(), stdout);
      return 0;
    }
    if (argc > 3) return usageError(nullptr, "help takes one command name");
    const Command* c = findCommand(argv[2]);
    if (c == nullptr) return usageError(nullptr, std::string("unknown command '") + argv[2] + "'");
    std::fputs(usageText(*c, argv[0]).c_str(), stdout);
    return 0;
  }
  if (command == "--version") {
    // The project's version, as the build gives it.
    std::puts("pellomar-wrap " PELLOMAR_VERSION);
    return 0;
  }
  if (const Command* c = findCommand(command)) return runCommand(*c, argc, argv);
  return usageError(nullptr, "unknown command '" + command + "'");
}

}  // namespace
}  // namespace pellomar

int main(int argc, char** argv) { return pellomar::runTool(argc, argv); }
