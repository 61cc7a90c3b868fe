// The launch-time additions to the property buffer, the last-successful-
// options (LSO) file of a private JRE, and the launch-properties file that
// hands every setting to the Java side.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "data/byte_stream.h"
#include "launch/property_buffer.h"
#include "util/status.h"

namespace pellomar {

// <master>/PMApps/JRE-LastSuccessfulOptions-<JRE folder name>.
std::string lsoFilePath(const std::string& master, const std::string& jreFolderName);

// A new launch-properties file path in `folder`:
// "PMLaunchProperties-<32-bit millis>-<entry count>". Creates nothing.
std::string makeLaunchPropertiesFile(const std::string& folder);

// Writes the buffer's content raw (no terminator) to a new launch-properties
// file in `folder` and returns its path. A file that cannot be
// created or written is tried again under a new name 5 times, 500 ms apart;
// after that an I/O failure is returned (logged).
Result<std::string> writeLaunchPropertiesFile(const PropertyBuffer& props, const std::string& folder);

// Reads the options of an opened LSO file (a count, then that many string
// fields) and adds them to `props` as "jvm_options_count" and
// "jvm_options_<n>". The count comes from outside: reading stops where the
// file ends, so a count in the billions costs no more than the file is long,
// and a negative one reads as no options. The count property states how many
// options were stored, so that it always matches the entries that follow it.
// `path` names the file in the records. Returns the options in file order.
std::vector<std::string> readLsoOptions(ByteStream& stream, const std::string& path, PropertyBuffer& props);

// The properties a launch-properties file's content holds, in file order:
// its strings, each ended by one NUL (the last needs none), taken two by two
// as name and value. A value of the single byte 0x04 is an empty one (an empty
// string cannot be stored); a name added twice occurs twice, the later one
// being the one that counts; a last name without a value is no property.
using PropertyList = std::vector<std::pair<std::string, std::string>>;
PropertyList parseLaunchProperties(std::string_view content);

// The most a launch-properties file may hold for readLaunchPropertiesFile.
inline constexpr std::size_t kMaxLaunchPropertiesBytes = 1 << 20;

// Reads the launch-properties file at `path` (parseLaunchProperties): kIo when
// it cannot be opened or read, kTooLarge when it holds more than `maxBytes`.
// Whether the file may be trusted is the caller's to check first.
Result<PropertyList> readLaunchPropertiesFile(const std::string& path,
                                              std::size_t maxBytes = kMaxLaunchPropertiesBytes);

struct LaunchProperties {
  std::vector<std::string> jvmOptions;  // from the LSO file, in file order
  std::string path;                     // the written launch-properties file
};

// Copies the start-up buffer, adds the launch-time properties and the LSO
// options, and writes the launch-properties file into `propertiesFolder`: the
// version folder, or a folder of the running user's own when the version folder
// belongs to an install for all users that this user cannot write ("app_dir"
// names the version folder either way). An I/O failure when the file cannot be
// written after its retries (logged).
Result<LaunchProperties> writeLaunchProperties(const PropertyBuffer& startup, const std::string& staticUpdateUrl,
                                       const std::optional<std::string>& dynamicUpdateUrl,
                                       const std::string& versionFolderPath, const std::string& jreName,
                                       const std::string& absoluteExePath,
                                       const std::optional<std::string>& lsoPath,
                                       const std::string& propertiesFolder);

}  // namespace pellomar
