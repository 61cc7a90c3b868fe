// Where pellomar-wrap finds the programs it embeds and runs by default: the
// extractor (the stub every wrapper starts with) and the LZMA tool. They are
// looked for relative to the tool's own file, so that an installed tool needs
// nothing of the build folder, and a build folder's tool works before any
// install.
#pragma once

#include <string>
#include <vector>

namespace pellomar {

// The folders looked in, in order: the installed layout's companion folder
// (PELLOMAR_WRAP_COMPANION_DIR, relative to the tool's folder unless
// absolute: "../libexec/pellomar" by default), then the tool's own folder,
// where the build puts them. The tool's file is asked of the system
// (/proc/self/exe), so a tool started through PATH or a link still finds its
// companions; `argv0` is used only when the system cannot say.
std::vector<std::string> companionFolders(const char* argv0);

// `name` in the first of companionFolders that holds it; when none does, the
// path it would have beside the tool (so that the refusal names a path).
std::string companionPath(const char* argv0, const char* name);

// The native program of the shipped updater, which its folder must hold.
inline constexpr const char* kShippedUpdaterProgram = "pellomar-update";

// The folders looked in for the shipped updater, in order: the installed
// layout's (PELLOMAR_WRAP_UPDATER_DIR, relative to the tool's folder unless
// absolute: "../share/pellomar/updater" by default), then the build folder's
// "updater" beside the tool's "bin". Each without a trailing '/'.
std::vector<std::string> shippedUpdaterFolders(const char* argv0);

// The first of shippedUpdaterFolders that holds the updater's launch file, or
// "" when none does.
std::string shippedUpdaterFolder(const char* argv0);

}  // namespace pellomar
