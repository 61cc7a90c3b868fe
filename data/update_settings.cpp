/*
 * Writes and reads the updater's settings file as three name=value lines. formatUpdateSettings
 * builds the text and parseUpdateSettings reads it back, and both refuse a key that is not hex
 * digits. writeUpdateSettings and readUpdateSettings wrap them around replaceSmallFile and
 * readSmallFile, bounded by kMaxUpdateSettingsBytes. The reader keeps a parse failure's kind but
 * puts the path in front of its detail.
 */
#include "data/update_settings.h"

#include <array>

#include "util/file_ops.h"
#include "util/small_file.h"

namespace pellomar {
namespace {

constexpr std::string_view kPublicKeyName = "public_key";
constexpr std::string_view kUpdateUrlName = "update_url";
constexpr std::string_view kAppNameName = "app_name";

bool isHexText(std::string_view text) {
  for (const char c : text) {
    // An empty string has no non-digit and so counts as hex, which is how an unsigned wrapper's
    // empty key passes.
    const bool digit = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!digit) return false;
  }
  return true;
}

// The explicit length 3 keeps the NUL in the set, where a plain literal would end at it.
bool holdsLineBreak(std::string_view text) { return text.find_first_of(std::string_view("\n\r\0", 3)) != std::string_view::npos; }

}  // namespace

Result<std::string> formatUpdateSettings(const UpdateSettings& settings) {
  // Fixes the order of the written lines: key, URL, then name.
  const std::array<std::pair<std::string_view, const std::string*>, 3> lines{{
      {kPublicKeyName, &settings.publicKeyHex},
      {kUpdateUrlName, &settings.updateUrl},
      {kAppNameName, &settings.appName},
  }};
  std::string text;
  for (const auto& [name, value] : lines) {
    // A value with a line end would end its line early and start another, which the parser would
    // read as a further setting.
    if (holdsLineBreak(*value)) {
      return Outcome(ErrorKind::kCorrupt, "the setting " + std::string(name) + " holds a line end or a NUL byte");
    }
    text.append(name).append("=").append(*value).append("\n");
  }
  // Checked after the line-end test, so a key that holds a newline reports the newline instead.
  if (!isHexText(settings.publicKeyHex)) return Outcome(ErrorKind::kCorrupt, "the public key is not hex text");
  // Measured on the finished text, so all three lines together must fit.
  if (text.size() > kMaxUpdateSettingsBytes) {
    return Outcome(ErrorKind::kTooLarge, "the update settings exceed " + std::to_string(kMaxUpdateSettingsBytes) +
                                             " bytes");
  }
  return text;
}

Result<UpdateSettings> parseUpdateSettings(std::string_view text) {
  if (text.size() > kMaxUpdateSettingsBytes) {
    return Outcome(ErrorKind::kTooLarge, "more than " + std::to_string(kMaxUpdateSettingsBytes) + " bytes");
  }
  // A NUL anywhere is refused before any line is split.
  if (text.find('\0') != std::string_view::npos) return Outcome(ErrorKind::kCorrupt, "a NUL byte");
  UpdateSettings settings;
  std::array<bool, 3> seen{};
  std::size_t lineNumber = 0;
  while (!text.empty()) {
    ++lineNumber;
    const std::size_t end = text.find('\n');
    const std::string where = "line " + std::to_string(lineNumber);
    // Every line must end with '\n', the last included, so a cut-off file is refused instead of
    // being read with a shortened value.
    if (end == std::string_view::npos) return Outcome(ErrorKind::kCorrupt, where + " has no line end");
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    // Splits at the first '=', so a value may contain '=' but a name may not.
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) return Outcome(ErrorKind::kCorrupt, where + " has no '='");
    const std::string_view name = line.substr(0, equals);
    const std::string_view value = line.substr(equals + 1);
    // Indexes `seen`; it stays out of range unless a known name sets it below.
    std::size_t slot = seen.size();
    std::string* target = nullptr;
    if (name == kPublicKeyName) {
      slot = 0;
      target = &settings.publicKeyHex;
    } else if (name == kUpdateUrlName) {
      slot = 1;
      target = &settings.updateUrl;
    } else if (name == kAppNameName) {
      slot = 2;
      target = &settings.appName;
    }
    // Unknown names are skipped, including an empty one from a line such as "=x".
    if (target == nullptr) continue;  // a setting of a later build tool
    if (seen[slot]) return Outcome(ErrorKind::kCorrupt, where + " gives " + std::string(name) + " again");
    seen[slot] = true;
    target->assign(value);
  }
  // All three settings must appear.
  if (!seen[0] || !seen[1] || !seen[2]) {
    return Outcome(ErrorKind::kCorrupt, "public_key, update_url and app_name must each be given");
  }
  // Checked last, once the key's single value is known.
  if (!isHexText(settings.publicKeyHex)) return Outcome(ErrorKind::kCorrupt, "the public key is not hex text");
  return settings;
}

Outcome writeUpdateSettings(const std::string& path, const UpdateSettings& settings) {
  const Result<std::string> text = formatUpdateSettings(settings);
  if (!text) return text.status();
  return replaceSmallFile(path, *text, kDataFileMode);
}

Result<UpdateSettings> readUpdateSettings(const std::string& path) {
  const Result<std::string> text = readSmallFile(path, kMaxUpdateSettingsBytes);
  if (!text) return text.status();
  Result<UpdateSettings> settings = parseUpdateSettings(*text);
  // Keeps the failure's kind but names the file in the detail.
  if (!settings) return Outcome(settings.status().kind(), path + ": " + settings.status().detail());
  return settings;
}

}  // namespace pellomar
