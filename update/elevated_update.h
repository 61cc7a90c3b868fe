// The elevated side of an update of an install for all users, which a user's
// start asks for through pkexec when the manifest offers something newer.
#pragma once

#include <string>

#include "util/status.h"

namespace pellomar {

// The program's command the elevated update is asked for with, after the
// program's own file: `<own file> elevated-update <master>`.
inline constexpr const char* kElevatedUpdateCommand = "elevated-update";

// The elevated side of an update for all users (run as root through
// pkexec): takes the key, update URL and application name from the newest
// trusted updater folder's PellomarUpdateSettings and the state from the
// master folder, both root's, fetches and verifies the manifest and the
// archives for itself, installs what is newer, removes older versions and
// writes the state. kUnsupported when it does not run as root or the master
// folder is not root's alone.
Outcome elevatedUpdate(const std::string& master);

}  // namespace pellomar
