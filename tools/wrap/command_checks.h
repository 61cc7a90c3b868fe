// The checks of option values that more than one command makes (build and
// jre-server above all): each gives the refusal's text, or an empty one when
// the value will do, and the command decides how it refuses (a usage error
// or a refusal), so that the same fault reads the same in every command.
#pragma once

#include <string>
#include <vector>

#include "tools/wrap/tail_components.h"
#include "tools/wrap/option_parser.h"

namespace pellomar {

// The role of a JRE name, for versionFolderNameProblem.
inline constexpr const char* kJreNameRole = "the JRE is installed in a folder named after it";

// Why `text` is not a whole number from 0 to 2147483647, the versions the
// extractor compares and the numbers the updater reads; empty when it is one.
std::string wholeNumberFault(const std::string& text);

// The refusal of a version option's value, or empty. Versions name the
// version folders and are compared as signed 32-bit numbers: a dotted
// version or one beyond 32 bits would compare wrongly.
std::string versionProblem(const std::string& option, const std::string& text);

// The refusal of a name that becomes a folder name, or empty. `role` says
// which folder.
std::string nameProblem(const std::string& what, const std::string& name, const char* role);

// nameProblem for a name that becomes part of a version folder's name,
// "Pellomar-NAME-VERSION-complete": the extractor finds the name between the
// first two '-', so a name holding one is never found again once installed.
std::string versionFolderNameProblem(const std::string& what, const std::string& name, const char* role);

// The refusal of --skip-dangling-links without --follow-links, or empty.
std::string linkOptionsProblem(const ParsedOptions& o);

// What --follow-links and --skip-dangling-links ask for.
LinkHandling linkHandling(const ParsedOptions& o);

// The refusal of the first of `options` (in this order) given with an empty
// path, or empty.
std::string emptyPathProblem(const ParsedOptions& o, const std::vector<const char*>& options);

// The refusal of a private key and --unsigned given together, or empty.
std::string signingChoiceProblem(bool privateKeyGiven, bool unsignedAsked);

}  // namespace pellomar
