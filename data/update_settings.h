// PellomarUpdateSettings: what the shipped updater's own version folder says
// about the updates it may take, written by the build tool when it embeds the
// updater. The elevated update of an install for all users takes the key and
// the update URL from here (a root-owned file in a root-owned folder), never
// from anything the user's run wrote.
//
// The file is text, one "name=value" line per setting, each ended by '\n':
//
//   public_key=<hex DER of the vendor's public key; empty for an unsigned wrapper>
//   update_url=<the update URL, the manifest's folder>
//   app_name=<the application's name>
//
// Every one of the three must be there, once; lines of other names are
// ignored, so that a later build tool may add settings.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "util/status.h"

namespace pellomar {

inline constexpr std::string_view kUpdateSettingsFileName = "PellomarUpdateSettings";
// The most a settings file may hold: a 16384-bit key's hex DER and a long URL fit.
inline constexpr std::size_t kMaxUpdateSettingsBytes = 16384;

struct UpdateSettings {
  std::string publicKeyHex;  // empty: no key
  std::string updateUrl;
  std::string appName;
};

// The file's text for `settings`: kCorrupt when a value holds a line end or a
// NUL byte, or the public key is not hex digits; kTooLarge beyond
// kMaxUpdateSettingsBytes.
Result<std::string> formatUpdateSettings(const UpdateSettings& settings);

// Reads the file's text: kCorrupt (with the line) for a line without '=' or
// without its line end, a name given twice, a missing setting, a NUL byte, or
// a public key that is not hex digits; kTooLarge beyond kMaxUpdateSettingsBytes.
Result<UpdateSettings> parseUpdateSettings(std::string_view text);

// Writes the settings file at `path` (0644, replaced in one step). The
// failures of formatUpdateSettings, or kIo.
Outcome writeUpdateSettings(const std::string& path, const UpdateSettings& settings);

// Reads the settings file at `path` (never through a link). Whether it may be
// trusted is the caller's to check first. kNotFound when it is missing, kIo,
// or the failures of parseUpdateSettings (the detail names the file).
Result<UpdateSettings> readUpdateSettings(const std::string& path);

}  // namespace pellomar
