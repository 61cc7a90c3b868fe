// The first phases of a run: the command line and the wrapper's own
// sections.
#include "core/wrapper_reading.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/elevation.h"
#include "data/codecs.h"
#include "data/field_reader.h"
#include "data/markers.h"
#include "data/run_limits.h"
#include "launch/property_buffer.h"
#include "util/log.h"
#include "splash/splash.h"
#include "util/paths.h"
#include "util/scoped.h"

namespace pellomar {
namespace {

constexpr const char* kPlusBanner = "++++++++++++++++++++++++++++++++++++++++++++++++";
// Parameter values longer than this are logged cut.
constexpr std::size_t kLoggedValueLength = 100;
constexpr std::size_t kLoggedSplashImageLength = 99;

void logParam(int index, const std::string& name, const std::string& rawValue) {
  // Masked before it is cut: a cut could leave a password without the '@'
  // that shows it to the log's own masking.
  const std::string value = maskUrlPasswords(rawValue);
  if (value.size() <= kLoggedValueLength) {
    logMessage("[DynProps] Dynamic Param %d: %s=[%s]\n", index, name.c_str(), value.c_str());
  } else {
    logMessage("[DynProps] Dynamic Param %d: %s=[%.99s...]\n", index, name.c_str(), value.c_str());
  }
}

void applyDynamicParam(WrapperParams& params, const std::string& name, const std::string& value) {
  if (name == "update_url") {
    params.dynamicUpdateUrl = value;
    logMessage("[DynProps] Dynamic Update URL: %s\n", value.c_str());
  }
  if (name == "wrapper_autotest") params.autotest = true;
  if (name == "show_no_ui" && value == "true") params.silent = true;
  if (name == "splash_buffer" && !value.empty()) {
    params.splashBuffer = fieldToInt(value);
    splash::setSplashBuffer(*params.splashBuffer);
  }
  if (name == "splash_image") {
    if (value.size() <= kLoggedSplashImageLength) {
      logMessage("[DynProps] Splash Image is %s\n", value.c_str());
    } else {
      logMessage("[DynProps] Splash Image is %.99s...\n", value.c_str());
    }
    logMessage("[DynProps] Base64 decoding image...\n");
    params.splashImage = base64_decode(value);
    if (params.splashImage) {
      logMessage("[DynProps] Decode complete\n");
    } else {
      logMessage("[DynProps] Splash image is not valid Base64 text; it is ignored\n");
    }
  }
  if (std::optional<Outcome> limit = applyLimitParam(params.limits, name, value); limit && !*limit) {
    // A wrapper that pellomar-wrap built never holds one: it refuses them.
    logMessage("[DynProps] %s; the default %" PRIu64 " is kept\n", limit->detail().c_str(),
               limitParamRange(name)->defaultValue);
  }
  if (name == kJreNameParam) {
    if (value.size() > kMaxJreNameLength) {
      logMessage("[DynProps] JRE name from dynamic launch properties is longer than %zu "
                 "characters; it is ignored\n",
                 kMaxJreNameLength);
    } else {
      params.jreName = value;
      logMessage("[DynProps] JRE name from dynamic launch properties is %s\n", value.c_str());
    }
  }
}

}  // namespace

std::string getAbsoluteExePath(const std::string& name) {
  if (!name.empty() && name[0] == '/') return name;
  std::string cwd;
  std::vector<char> buffer(1024);
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE || buffer.size() > (1u << 20)) {
      buffer.assign(1, '\0');
      break;
    }
    buffer.resize(buffer.size() * 2);
  }
  cwd = buffer.data();
  cwd += '/';
  cwd += name;
  return cwd;
}

// The kernel's link to the running program names the wrapper's file whatever
// argv[0] says: started by a bare name from PATH, through a link or with
// another argv[0], a path resolved against the current folder could name
// another file (another wrapper, with another key).
std::unique_ptr<ByteStream> openOwnFile(const std::string& executable) {
  if (std::unique_ptr<ByteStream> own = ByteStream::open("/proc/self/exe")) return own;
  return ByteStream::open(executable);
}

namespace {

// Whether `path` names the running program's own file (the one opened
// through /proc/self/exe, as its sections are read).
bool isOwnFile(const std::string& path) {
  struct stat named {}, own {};
  UniqueFd self(::open("/proc/self/exe", O_RDONLY | O_CLOEXEC));
  return self.valid() && ::fstat(self.get(), &own) == 0 && ::stat(path.c_str(), &named) == 0 &&
         named.st_dev == own.st_dev && named.st_ino == own.st_ino;
}

}  // namespace

Invocation invocationFrom(const std::vector<std::string>& args, bool prepareOnly) {
  Invocation invocation;
  invocation.args = args;
  if (!args.empty()) {
    invocation.executable = args.front();
    invocation.userArgs.assign(args.begin() + 1, args.end());
  }
  invocation.prepareOnly = prepareOnly;
  invocation.absoluteExePath = getAbsoluteExePath(invocation.executable);
  // The path handed on to java names the file that runs: argv[0] resolved
  // against the working folder names another one for a bare name found
  // through PATH, or another argv[0].
  if (!isOwnFile(invocation.absoluteExePath)) {
    if (Result<std::string> own = ownFilePath()) invocation.absoluteExePath = *own;
  }
  logMessage("[Extractor] The absolute wrapper path is %s\n", invocation.absoluteExePath.c_str());
  logMessage("[Extractor] The executable name is %s\n", invocation.executable.c_str());
  return invocation;
}

Result<WrapperParams> readParamsSection(const Invocation& invocation) {
  std::unique_ptr<ByteStream> stream = openOwnFile(invocation.executable);
  if (!stream) {
    logMessage("[Extractor] *********************** Failed to extract wrapper params - couldn't "
               "open file %s\n",
               invocation.executable.c_str());
    return Outcome(ErrorKind::kIo, "cannot open the wrapper's own file " + invocation.executable);
  }
  return readParamsSection(*stream, invocation.prepareOnly);
}

Result<WrapperParams> readParamsSection(ByteStream& ownFile, bool prepareOnly) {
  WrapperParams params;
  // The Tail marker is looked for in the same pass over the extractor's image.
  params.tailWatch = std::make_unique<MarkerWatch>(allocAndInitMarker(), kTailMarkerLength);
  if (Result<std::uint64_t> found = findParamsSection(ownFile, params.tailWatch.get()); !found) {
    return found.status();
  }

  logMessage("[Extractor] Found Params marker. Extracting now...\n");
  const Result<ParamsSection> section = readParamsFields(ownFile);
  if (!section) {
    logMessage("[Extractor] *********************** Failed to extract wrapper params - %s\n",
               section.status().describe().c_str());
    return section.status();
  }
  logMessage("\n");
  logMessage("%s\n", kPlusBanner);
  logMessage("+++ Processing %d dynamic properties\n", section->count);
  logMessage("%s\n", kPlusBanner);

  int index = 0;
  for (const auto& [name, value] : section->params) {
    logParam(index++, name, value);
    addDynamicProperty(params.startupProps, name, value);
    applyDynamicParam(params, name, value);
  }
  if (section->endedEarly) {
    // A count beyond what the file holds: every further field would read
    // empty, so reading stopped instead of recording empty parameters.
    logMessage("[DynProps] The Params section ends after %d of %d dynamic properties\n", index, section->count);
  }
  logEndSection("Processing dynamic properties\n");

  if (prepareOnly) {
    logMessage("[Extractor] This is an elevated run purely to prepare an installation. Will not "
               "show UI or launch an app\n");
  }
  return params;
}

namespace {

// Chooses the update URL, settles whether the run is silent and records the
// static settings in the start-up buffer.
void applyStaticFields(WrapperHeader& header, const std::vector<std::string>& userArgs, WrapperParams& params) {
  const StaticFields& f = header.fields;
  if (!f.requiredJavaVersion.empty()) {
    logMessage("[Extractor] Required Java version %s\n", f.requiredJavaVersion.c_str());
  }

  if (f.updateUrl == kDeferredUpdateUrl) {
    // Without an "update_url" parameter there is nothing to defer to: the
    // chosen URL is then empty.
    header.chosenUpdateUrl = params.dynamicUpdateUrl.value_or("");
    logMessage("[Extractor] Will use Dynamic Update URL: %s\n", header.chosenUpdateUrl.c_str());
  } else {
    header.chosenUpdateUrl = f.updateUrl;
    logMessage("[Extractor] Will use Static Update URL: %s\n", header.chosenUpdateUrl.c_str());
  }

  header.silent = params.silent || isSilent(f.silentParameter, userArgs);
  logMessage("[Extractor] Is silent install is %d\n", header.silent ? 1 : 0);

  logEndSection("Extracting tail\n");
  logMessage("[Extractor] Setting up static properties\n");
  PropertyBuffer& props = params.startupProps;
  addStaticProperty(props, "update_url", f.updateUrl);
  addStaticProperty(props, "install_type", f.installType);
  addStaticProperty(props, "min_splash_ms", f.minSplashMs);
  addStaticProperty(props, "pmsig_public_key", f.publicKeyHex);
  addStaticProperty(props, "can_override_splash", f.canOverrideSplash);
  addStaticProperty(props, "app_name", f.appName);
  addStaticProperty(props, "wrapper_app_version", f.appVersion);
  addStaticProperty(props, "wrapper_gu_version", f.guVersion);
  addStaticProperty(props, "silent_parameter", f.silentParameter);
  addStaticProperty(props, "java_version", f.requiredJavaVersion);
  if (header.silent) addStaticProperty(props, "show_no_ui", "true");
}

// Decodes and imports the tail's public key, right after the static settings.
ArchiveKey importPublicKey(const std::string& hex) {
  ArchiveKey imported;
  if (hex.empty()) {
    logMessage("[Extractor] Public key length %d (no public key)\n", 0);
    return imported;
  }
  TailKey key = importTailKey(hex);
  logMessage("[Extractor] Processed public key of length %zu\n", key.der.size());
  // A key field that does not import is not "no key": nothing verifies
  // against it, so no archive is installed.
  if (key.key) {
    imported.key = std::move(key.key);
  } else {
    imported.unusable = true;
    logMessage("[Extractor] The public key does not import: every archive will be refused\n");
  }
  logMessage("[Extractor] Public Key: %08X\n", keyIdentity(imported.key.get()));
  return imported;
}

}  // namespace

Result<WrapperTail> readTailHeader(const Invocation& invocation, WrapperParams& params) {
  logMessage("\n");
  logStartSection("Extracting wrapper tail\n");
  std::unique_ptr<ByteStream> stream = openOwnFile(invocation.executable);
  if (!stream) {
    logMessage("[Extractor] ************************* Failed to extract wrapper tail - couldn't "
               "open file %s\n",
               invocation.executable.c_str());
    return Outcome(ErrorKind::kIo, "cannot open the wrapper's own file " + invocation.executable);
  }
  return readTailHeader(std::move(stream), invocation.userArgs, params);
}

Result<WrapperTail> readTailHeader(std::unique_ptr<ByteStream> ownFile, const std::vector<std::string>& userArgs,
                                   WrapperParams& params) {
  WrapperTail tail;
  tail.stream = std::move(ownFile);
  // From byte 0 of the file, resumed where the Params scan stopped looking.
  const Result<std::uint64_t> found = findTailSection(*tail.stream, params.tailWatch.get());
  params.tailWatch.reset();
  if (!found) return found.status();
  logMessage("[Extractor] Found tail marker\n");

  Result<StaticFields> fields = readStaticFields(*tail.stream);
  if (!fields) {
    logMessage("[Extractor] ************************* Failed to extract wrapper tail - %s\n",
               fields.status().describe().c_str());
    return fields.status();
  }
  tail.header.fields = std::move(*fields);
  applyStaticFields(tail.header, userArgs, params);
  tail.header.key = importPublicKey(tail.header.fields.publicKeyHex);
  return tail;
}

}  // namespace pellomar
