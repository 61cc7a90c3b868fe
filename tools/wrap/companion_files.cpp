#include "tools/wrap/companion_files.h"

#include <unistd.h>

#include <string_view>

#ifndef PELLOMAR_WRAP_UPDATER_DIR
#define PELLOMAR_WRAP_UPDATER_DIR "../share/pellomar/updater"
#endif
#ifndef PELLOMAR_WRAP_COMPANION_DIR
#define PELLOMAR_WRAP_COMPANION_DIR "../libexec/pellomar"
#endif

namespace pellomar {
namespace {

// The folder holding this program's file, ending in '/', or "" when neither
// the system nor argv[0] tells.
std::string toolFolder(const char* argv0) {
  std::string self;
  char link[4096];
  const ssize_t n = ::readlink("/proc/self/exe", link, sizeof link - 1);
  if (n > 0) self.assign(link, static_cast<std::size_t>(n));
  if (self.empty() && argv0 != nullptr) self = argv0;
  const std::size_t slash = self.rfind('/');
  return slash == std::string::npos ? std::string() : self.substr(0, slash + 1);
}

// `folder` (ending in '/') joined with the relative `path`, each leading
// "../" taking off a component of `folder`. The tool's folder comes from
// /proc/self/exe, where no component is a link, so this names the same
// folder as the plain join, in the form a vendor reads best.
std::string joinFolder(std::string folder, std::string_view path) {
  while (path.substr(0, 3) == "../" && folder.size() > 1) {
    const std::size_t slash = folder.rfind('/', folder.size() - 2);
    if (slash == std::string::npos) break;
    const std::string_view last = std::string_view(folder).substr(slash + 1);
    if (last == "../" || last == "./") break;
    folder.resize(slash + 1);
    path.remove_prefix(3);
  }
  return folder + std::string(path);
}

}  // namespace

std::vector<std::string> companionFolders(const char* argv0) {
  const std::string own = toolFolder(argv0);
  const std::string installed = PELLOMAR_WRAP_COMPANION_DIR;
  std::vector<std::string> folders;
  if (!installed.empty() && installed[0] == '/') {
    folders.push_back(installed + "/");
  } else if (!installed.empty() && !own.empty()) {
    folders.push_back(joinFolder(own, installed) + "/");
  }
  folders.push_back(own);
  return folders;
}

std::string companionPath(const char* argv0, const char* name) {
  const std::vector<std::string> folders = companionFolders(argv0);
  for (const std::string& folder : folders) {
    const std::string candidate = folder + name;
    if (::access(candidate.c_str(), F_OK) == 0) return candidate;
  }
  return folders.back() + name;
}

std::vector<std::string> shippedUpdaterFolders(const char* argv0) {
  const std::string own = toolFolder(argv0);
  const std::string installed = PELLOMAR_WRAP_UPDATER_DIR;
  std::vector<std::string> folders;
  if (!installed.empty() && installed[0] == '/') {
    folders.push_back(installed);
  } else if (!own.empty()) {
    folders.push_back(joinFolder(own, installed));
  }
  if (!own.empty()) folders.push_back(joinFolder(own, "../updater"));
  return folders;
}

std::string shippedUpdaterFolder(const char* argv0) {
  for (const std::string& folder : shippedUpdaterFolders(argv0)) {
    if (::access((folder + "/PellomarLaunch").c_str(), F_OK) == 0) return folder;
  }
  return "";
}

}  // namespace pellomar
