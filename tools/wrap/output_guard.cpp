#include "tools/wrap/output_guard.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>

namespace pellomar {
namespace {

// The canonical form of `path`, which must exist; empty when it cannot be
// resolved.
std::string canonical(const std::string& path) {
  char resolved[PATH_MAX];
  return ::realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : std::string();
}

// The canonical form of a path that may not exist yet: its folder resolved,
// its last component as given.
std::string canonicalTarget(const std::string& path) {
  if (std::string whole = canonical(path); !whole.empty()) return whole;
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::string base = canonical(folder);
  if (base.empty()) return path;
  return base == "/" ? "/" + name : base + "/" + name;
}

}  // namespace

Outcome checkOutputIsNoInput(const std::string& output, const std::vector<std::string>& inputs) {
  struct stat out {};
  const bool outputExists = ::stat(output.c_str(), &out) == 0;
  const std::string target = canonicalTarget(output);
  for (const std::string& input : inputs) {
    struct stat in {};
    if (input.empty() || ::stat(input.c_str(), &in) != 0) continue;
    if (outputExists && out.st_dev == in.st_dev && out.st_ino == in.st_ino) {
      return Outcome(ErrorKind::kUnsupported, "the output " + output + " is the input " + input +
                                                  ": it would be written over");
    }
    if (!S_ISDIR(in.st_mode)) continue;
    const std::string folder = canonical(input);
    if (!folder.empty() && target.compare(0, folder.size() + 1, folder + "/") == 0) {
      return Outcome(ErrorKind::kUnsupported, "the output " + output + " lies inside the input folder " + input);
    }
  }
  return Outcome();
}

}  // namespace pellomar
