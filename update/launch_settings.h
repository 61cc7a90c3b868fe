// What a start takes from the launch-properties file the extractor handed
// on: the master folder, the running updater's folder, the application's
// name, the update URL, the wrapper's key and the JRE name.
#pragma once

#include <string>

#include "util/status.h"

namespace pellomar {

// The settings of a start, from the launch-properties file.
struct LaunchSettings {
  std::string master;       // the master folder (absolute)
  std::string guFolder;     // the running updater's version folder (absolute)
  std::string appName;
  std::string updateUrl;    // ended with '/'; empty: none
  std::string keyHex;       // the wrapper's key; empty: none
  std::string jreName;
  bool showUi = false;
};

// Reads the launch-properties file at `path`: only when it is this user's or
// root's and no one else can write it (kUnsupported otherwise). It is removed
// once read when it is this user's, with the launch-properties files of this
// user's that earlier starts and JRE checks left beside it an hour or more
// ago. kUnsupported when the settings name no updater folder of an
// application's master folder, or a master folder that cannot be trusted.
// Each refusal is logged.
Result<LaunchSettings> readLaunchSettings(const std::string& path);

}  // namespace pellomar
