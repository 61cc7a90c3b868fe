/*
 * Shared pieces for the pellomar-wrap commands. usageText assembles a command's help from its
 * Command parts. usageError and refuse print one-line messages to standard error and return exit
 * statuses 2 and 1. readWholeFile and parseSize read inputs for the command code.
 */
#include "tools/wrap/command.h"

#include <cstdio>
#include <fstream>
#include <iterator>

#include "tools/wrap/companion_files.h"

namespace pellomar {

std::string usageText(const Command& c, const char* argv0) {
  std::string text = std::string("Usage: pellomar-wrap ") + c.name + " " + c.synopsis + "\n\n" + c.summary +
                     "\n\nOptions:\n" + describeOptions(c.options);
  // notes is dereferenced, so a command with no notes must give an empty string rather than null.
  if (*c.notes != '\0') text += std::string("\n") + c.notes;
  if (c.usesCompanions) {
    // Companion paths are resolved from argv0 when the help is printed, so the text shows the
    // files actually found.
    text += "\nDefaults found (the install's libexec/pellomar, else this tool's folder):\n"
            "  the stub       " + companionPath(argv0, kStubName) + "\n"
            "  the LZMA tool  " + companionPath(argv0, kLzmaToolName) + "\n";
  }
  return text;
}

int usageError(const Command* command, const std::string& message) {
  const std::string help = command != nullptr ? std::string("pellomar-wrap ") + command->name + " --help"
                                              : std::string("pellomar-wrap --help");
  std::fprintf(stderr, "pellomar-wrap: %s\nTry '%s'.\n", message.c_str(), help.c_str());
  return 2;
}
int usageError(const Command& command, const std::string& message) { return usageError(&command, message); }

int refuse(const std::string& message) {
  std::fprintf(stderr, "pellomar-wrap: %s\n", message.c_str());
  return 1;
}
int refuse(const Outcome& failure) { return refuse(failure.detail()); }

bool readWholeFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool parseSize(const std::string& text, std::size_t& out) {
  // Only digits pass, because std::stoull would itself accept leading spaces and a sign, and would
  // turn "-1" into the largest value.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
  try {
    out = static_cast<std::size_t>(std::stoull(text));
  } catch (...) {
    return false;
  }
  return true;
}

}  // namespace pellomar
