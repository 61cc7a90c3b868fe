// The launch-time properties, the LSO file of a private JRE and the
// launch-properties file handed to the Java side.
#include "launch/launch_properties.h"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "data/byte_stream.h"
#include "data/field_reader.h"
#include "util/spawner.h"
#include "util/file_ops.h"
#include "util/log.h"
#include "util/paths.h"
#include "util/trust.h"
#include "util/scoped.h"
#include "util/version_folders.h"

namespace pellomar {
namespace {

constexpr char kAppsFolder[] = "PMApps";
constexpr char kLsoFilePrefix[] = "JRE-LastSuccessfulOptions-";
constexpr int kRetries = 5;
constexpr long kRetryMillis = 500;
// Options longer than this are cut in the log (never in the file or the
// command line): some carry whole agent paths or encoded blobs.
constexpr std::size_t kLoggedOptionBytes = 99;
// Opens the LSO file, retrying while it exists but does not open (the Java
// side may be rewriting it). Null when it is missing or stays unreadable;
// the record saying so is written here.
std::unique_ptr<ByteStream> openLsoFile(const std::string& path) {
  logMessage("[Extractor] Reading %s\n", path.c_str());
  // Its options go onto java's command line: a file that another user could
  // have written (or its folder) counts as no file at all.
  const std::size_t slash = path.rfind('/');
  const Outcome trusted = slash == std::string::npos ? checkTrusted(path)
                                                     : checkTrustedBelow(path.substr(0, slash), path.substr(slash + 1));
  if (!trusted && trusted.kind() != ErrorKind::kNotFound) {
    static_cast<void>(usableAfterTrustCheck(trusted, path));
    logError("JRE LSO file does not exist\n");
    return nullptr;
  }
  std::unique_ptr<ByteStream> stream = ByteStream::open(path);
  if (stream) return stream;
  if (doesFileExist(path)) {
    for (int retry = 0; retry < kRetries; ++retry) {
      logMessage("[Extractor] LSO file does exist. Retrying (%d)...", retry);
      stream = ByteStream::open(path);
      if (stream) return stream;
      millisleep(kRetryMillis);
    }
  }
  logError("JRE LSO file does not exist\n");
  return nullptr;
}

}  // namespace

std::vector<std::string> readLsoOptions(ByteStream& stream, const std::string& path, PropertyBuffer& props) {
  logMessage("[Extractor] JRE LSO file exists\n");
  const long count = readInt(stream, "LSO Count");
  logMessage("[Extractor] Found %ld JVM Options\n", count);

  std::vector<std::string> options;
  for (long j = 0; j < count; ++j) {
    if (stream.atEnd()) {
      if (stream.failed()) {
        logMessage("[Extractor] Read error in LSO file %s after %ld of %ld JVM options\n", path.c_str(), j,
                   count);
      } else {
        logMessage("[Extractor] LSO file %s is truncated: it ends after %ld of %ld JVM options\n",
                   path.c_str(), j, count);
      }
      break;
    }
    options.push_back(readString(stream, "LSO Entry"));
  }

  addStaticProperty(props, "jvm_options_count", std::to_string(options.size()));
  for (std::size_t j = 0; j < options.size(); ++j) {
    const std::string key = "jvm_options_" + std::to_string(j);
    const std::string& option = options[j];
    if (option.size() > kLoggedOptionBytes) {
      logMessage("[Extractor] Launch Prop: %s = %s...\n", key.c_str(),
                 option.substr(0, kLoggedOptionBytes).c_str());
    } else {
      logMessage("[Extractor] Launch Prop: %s = %s\n", key.c_str(), option.c_str());
    }
    addStaticProperty(props, key, option);
  }
  return options;
}

namespace {

// Creates `path` and writes the content raw: no terminator, no header. Any
// failed step counts as a failed attempt; a partly written file is removed so
// that no half file is ever taken for a whole one.
bool writePropertiesFile(const std::string& path, const std::string& content) {
  // Every setting of the run, the update URL with its password included:
  // for the running user's eyes only, and never through a planted link.
  UniqueFile file = createPrivateFile(path);
  if (!file) {
    logMessage("[Extractor] Unable to write launch properties to %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  logMessage("[Extractor] Writing to file\n");
  // The first failure's reason is the one worth reporting: after a short
  // write the close only knows that the stream is in error.
  int error = 0;
  if (std::fwrite(content.data(), 1, content.size(), file.get()) != content.size()) error = errno;
  const bool closed = closeFile(std::move(file));
  if (error == 0 && closed) return true;
  if (error == 0) error = errno;
  logMessage("[Extractor] Unable to write launch properties to %s: %s\n", path.c_str(), std::strerror(error));
  unlink(path.c_str());
  return false;
}

}  // namespace

std::string lsoFilePath(const std::string& master, const std::string& jreFolderName) {
  const std::size_t slash = jreFolderName.rfind('/');
  const std::string name = slash == std::string::npos ? jreFolderName : jreFolderName.substr(slash + 1);
  std::string path;
  setPath(path, master, kAppsFolder, kLsoFilePrefix + name);
  return path;
}

std::string makeLaunchPropertiesFile(const std::string& folder) {
  char name[64];
  std::snprintf(name, sizeof name, "PMLaunchProperties-%lu-%ld",
                static_cast<unsigned long>(getCurrentTimeMillis()), countEntries(folder));
  std::string path;
  setPath(path, folder, name);
  return path;
}

Result<std::string> writeLaunchPropertiesFile(const PropertyBuffer& props, const std::string& folder) {
  logMessage("[Extractor] Writing launch properties file\n");
  std::string path = makeLaunchPropertiesFile(folder);
  logMessage("[Extractor] Writing launch properties to %s\n", path.c_str());
  logMessage("[Extractor] Launch properties length is %zu\n", propsLen(props));

  // A write that fails is retried under a new name like a file that does not
  // open: either way the Java side must not start without its settings.
  bool written = writePropertiesFile(path, props.content());
  for (int retry = 0; !written && retry < kRetries; ++retry) {
    path = makeLaunchPropertiesFile(folder);
    logMessage("[Retry] Writing launch properties to %s\n", path.c_str());
    written = writePropertiesFile(path, props.content());
    if (!written) millisleep(kRetryMillis);
  }
  if (!written) {
    logError("Unable to write Launch Properties file! Cannot run!\n");
    return Outcome(ErrorKind::kIo, "no launch-properties file could be written in " + folder);
  }
  logMessage("[Extractor] Finished writing launch properties file\n");
  return path;
}

Result<LaunchProperties> writeLaunchProperties(const PropertyBuffer& startup, const std::string& staticUpdateUrl,
                                       const std::optional<std::string>& dynamicUpdateUrl,
                                       const std::string& versionFolderPath, const std::string& jreName,
                                       const std::string& absoluteExePath,
                                       const std::optional<std::string>& lsoPath,
                                       const std::string& propertiesFolder) {
  logMessage("[Extractor] Creating launch properties\n");
  // The start-up buffer stays as it is: the compatibility check and the real
  // launch each add their own launch-time properties to a copy.
  PropertyBuffer props = startup;
  addStaticProperty(props, "update_url", staticUpdateUrl);
  if (staticUpdateUrl == "D" && dynamicUpdateUrl) {
    addDynamicProperty(props, "update_url", *dynamicUpdateUrl);
  }
  addStaticProperty(props, "app_dir", versionFolderPath);
  addStaticProperty(props, "jre_name", jreName);
  addStaticProperty(props, "launched_from_dynprops", absoluteExePath);

  LaunchProperties result;
  logMessage("[Extractor] Checking LSO file\n");
  if (!lsoPath) {
    logError("Not a private JRE (no need to check for LSO file)\n");
  } else if (std::unique_ptr<ByteStream> lso = openLsoFile(*lsoPath)) {
    result.jvmOptions = readLsoOptions(*lso, *lsoPath, props);
  }

  Result<std::string> written = writeLaunchPropertiesFile(props, propertiesFolder);
  if (!written) return written.status();
  result.path = std::move(*written);
  return result;
}

PropertyList parseLaunchProperties(std::string_view content) {
  std::vector<std::string_view> strings;
  std::size_t start = 0;
  while (start < content.size()) {
    std::size_t end = content.find('\0', start);
    if (end == std::string_view::npos) end = content.size();
    strings.push_back(content.substr(start, end - start));
    start = end + 1;
  }
  PropertyList properties;
  for (std::size_t i = 0; i + 1 < strings.size(); i += 2) {
    const std::string_view value = strings[i + 1];
    properties.emplace_back(std::string(strings[i]), value == "\x04" ? std::string() : std::string(value));
  }
  return properties;
}

Result<PropertyList> readLaunchPropertiesFile(const std::string& path, std::size_t maxBytes) {
  std::unique_ptr<ByteStream> stream = ByteStream::open(path);
  if (!stream) return Outcome(ErrorKind::kIo, "cannot open " + path + ": " + std::strerror(errno));
  std::string content(maxBytes + 1, '\0');
  const std::size_t got = stream->read(content.data(), content.size());
  if (stream->failed()) return Outcome(ErrorKind::kIo, "cannot read " + path);
  if (got > maxBytes) {
    return Outcome(ErrorKind::kTooLarge, path + " holds more than " + std::to_string(maxBytes) + " bytes");
  }
  content.resize(got);
  return parseLaunchProperties(content);
}

}  // namespace pellomar
