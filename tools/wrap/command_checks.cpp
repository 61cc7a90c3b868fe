/*
 * Turns faults in option values into the refusal texts that commands show. Each function returns
 * an empty string when the value passes and a full sentence when it does not, and the caller picks
 * how to refuse. versionProblem wraps wholeNumberFault's reason in a sentence, and
 * versionFolderNameProblem runs nameProblem first and then adds its own checks. Because every
 * check reports through an empty or non-empty string, callers chain them and stop at the first
 * non-empty one.
 */
#include "tools/wrap/command_checks.h"

#include <algorithm>

#include "data/wrapper_layout.h"
#include "util/paths.h"
#include "util/version_folders.h"

namespace pellomar {

std::string wholeNumberFault(const std::string& text) {
  switch (checkVersionText(text)) {
    case VersionFault::kNone:
      return "";
    case VersionFault::kEmpty:
      return "it is empty";
    case VersionFault::kPathCharacter:
      return "it holds a '/'";
    case VersionFault::kNotANumber:
      return "it holds a character other than a decimal digit";
    case VersionFault::kTooLarge:
      return "it is larger than 2147483647";
  }
  // Each listed case returns, so this is reached only when checkVersionText gives a value outside
  // them; it keeps the function from ending without a result.
  return "it is not a number";
}

std::string versionProblem(const std::string& option, const std::string& text) {
  const std::string fault = wholeNumberFault(text);
  // An empty fault means the text is a valid version, so the empty string passes straight through
  // as "no problem".
  if (fault.empty()) return "";
  return option + " '" + text + "' is not a version (" + fault +
         "): a version is a whole number from 0 to 2147483647, such as 12";
}

std::string nameProblem(const std::string& what, const std::string& name, const char* role) {
  const Outcome checked = checkPathName(name);
  // An Outcome that converts to true means the name passed; otherwise its detail() becomes the
  // parenthesised reason.
  if (checked) return "";
  return what + " '" + name + "' cannot name a folder (" + checked.detail() + "): " + role +
         "; use a name without '/', not '.' or '..', of 1 to " + std::to_string(kMaxPathNameLength) +
         " bytes";
}

std::string versionFolderNameProblem(const std::string& what, const std::string& name, const char* role) {
  // The general folder-name check runs first, so a name that fails it gets that refusal rather
  // than the updater or '-' one.
  if (std::string problem = nameProblem(what, name, role); !problem.empty()) return problem;
  // The updater's version folders carry its name: an application or a JRE
  // of that name would be taken for the updater, and the updater for it.
  if (name == kGuComponentName) {
    return what + " '" + name + "' cannot name a folder (it is the updater's own name): " + role +
           ", and the updater's folders carry that name; use another name";
  }
  // Once the general and updater checks pass, only a '-' can still refuse the name.
  if (name.find('-') == std::string::npos) return "";
  return what + " '" + name + "' cannot name a folder (it holds a '-'): " + role +
         ", and a '-' there separates the name from the version; use a name without '-', such as '" +
         [&] {
           // The suggestion is the name with every '-' removed, so "my-jre" suggests "myjre"; a
           // name made only of dashes would leave nothing, so "app" is offered instead.
           std::string plain = name;
           plain.erase(std::remove(plain.begin(), plain.end(), '-'), plain.end());
           return plain.empty() ? std::string("app") : plain;
         }() +
         "'";
}

LinkHandling linkHandling(const ParsedOptions& o) {
  // Without --follow-links every link is refused, whatever --skip-dangling-links says;
  // linkOptionsProblem reports that combination on its own.
  if (!o.has("--follow-links")) return LinkHandling::kRefuse;
  return o.has("--skip-dangling-links") ? LinkHandling::kFollowSkippingDangling
                                        : LinkHandling::kFollow;
}

std::string linkOptionsProblem(const ParsedOptions& o) {
  if (o.has("--skip-dangling-links") && !o.has("--follow-links")) {
    return "--skip-dangling-links needs --follow-links: without it every link is refused";
  }
  return "";
}

std::string emptyPathProblem(const ParsedOptions& o, const std::vector<const char*>& options) {
  for (const char* option : options) {
    // Options that are not given are skipped, so an absent option never fails here; only the first
    // empty one in list order is reported.
    if (o.has(option) && o.value(option).empty()) return std::string(option) + " needs a path, got an empty one";
  }
  return "";
}

std::string signingChoiceProblem(bool privateKeyGiven, bool unsignedAsked) {
  // Giving neither one passes here, and the command decides what that means.
  if (privateKeyGiven && unsignedAsked) return "--unsigned and --private-key contradict each other: give one of them";
  return "";
}

}  // namespace pellomar
