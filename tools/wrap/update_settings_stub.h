// The shipped updater's settings file, until the data layer's reader and
// writer of it are merged: name=value lines.
#pragma once

#include <string>

#include "tools/wrap/output_file.h"
#include "util/status.h"

namespace pellomar {

inline constexpr const char* kUpdateSettingsFileName = "PellomarUpdateSettings";

struct UpdateSettings {
  std::string publicKeyHex;
  std::string updateUrl;
  std::string appName;
};

inline Outcome writeUpdateSettings(const std::string& path, const UpdateSettings& s) {
  const std::string text =
      "public_key=" + s.publicKeyHex + "\nupdate_url=" + s.updateUrl + "\napp_name=" + s.appName + "\n";
  return writeOutputFile(path, text, kPlainOutputMode, ExistingOutput::kReplace);
}

}  // namespace pellomar
