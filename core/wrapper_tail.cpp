#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/run_end.h"
#include "core/elevation.h"
#include "core/wrapper_header.h"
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

void applyDynamicParam(RunState& state, const std::string& name, const std::string& value) {
  if (name == "update_url") {
    state.dynamicUpdateUrl = value;
    logMessage("[DynProps] Dynamic Update URL: %s\n", value.c_str());
  }
  if (name == "wrapper_autotest") state.autotest = true;
  if (name == "show_no_ui" && value == "true") state.silent = true;
  if (name == "splash_buffer" && !value.empty()) {
    state.splashBuffer = fieldToInt(value);
    splash::setSplashBuffer(*state.splashBuffer);
  }
  if (name == "splash_image") {
    if (value.size() <= kLoggedSplashImageLength) {
      logMessage("[DynProps] Splash Image is %s\n", value.c_str());
    } else {
      logMessage("[DynProps] Splash Image is %.99s...\n", value.c_str());
    }
    logMessage("[DynProps] Base64 decoding image...\n");
    state.splashImage = base64_decode(value);
    if (state.splashImage) {
      logMessage("[DynProps] Decode complete\n");
    } else {
      logMessage("[DynProps] Splash image is not valid Base64 text; it is ignored\n");
    }
  }
  if (std::optional<Outcome> limit = applyLimitParam(state.limits, name, value); limit && !*limit) {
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
      state.jreName = value;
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

namespace {

// The wrapper's own file. The kernel's link to the running program names it
// whatever argv[0] says: started by a bare name from PATH, through a link or
// with another argv[0], a path resolved against the current folder could name
// another file (another wrapper, with another key). argv[0] only serves where
// /proc is missing.
std::unique_ptr<ByteStream> openOwnFile(const std::string& executable) {
  if (std::unique_ptr<ByteStream> own = ByteStream::open("/proc/self/exe")) return own;
  return ByteStream::open(executable);
}

// Whether `path` names the running program's own file (the one opened
// through /proc/self/exe, as its sections are read).
bool isOwnFile(const std::string& path) {
  struct stat named {}, own {};
  UniqueFd self(::open("/proc/self/exe", O_RDONLY | O_CLOEXEC));
  return self.valid() && ::fstat(self.get(), &own) == 0 && ::stat(path.c_str(), &named) == 0 &&
         named.st_dev == own.st_dev && named.st_ino == own.st_ino;
}

}  // namespace

void readParamsSection(RunState& state) {
  state.absoluteExePath = getAbsoluteExePath(state.executable);
  // The path handed on to java names the file that runs: argv[0] resolved
  // against the working folder names another one for a bare name found
  // through PATH, or another argv[0].
  if (!isOwnFile(state.absoluteExePath)) {
    if (Result<std::string> own = ownFilePath()) state.absoluteExePath = *own;
  }
  logMessage("[Extractor] The absolute wrapper path is %s\n", state.absoluteExePath.c_str());
  logMessage("[Extractor] The executable name is %s\n", state.executable.c_str());

  auto stream = openOwnFile(state.executable);
  if (!stream) {
    logMessage("[Extractor] *********************** Failed to extract wrapper params - couldn't "
               "open file %s\n",
               state.executable.c_str());
    exitRun(1);
  }
  // The Tail marker is looked for in the same pass over the extractor's image.
  state.tailWatch = std::make_unique<MarkerWatch>(allocAndInitMarker(), kTailMarkerLength);
  if (!findParamsSection(*stream, state.tailWatch.get())) exitRun(1);

  logMessage("[Extractor] Found Params marker. Extracting now...\n");
  const Result<ParamsSection> section = readParamsFields(*stream);
  if (!section) {
    logMessage("[Extractor] *********************** Failed to extract wrapper params - %s\n",
               section.status().describe().c_str());
    exitRun(1);
  }
  logMessage("\n");
  logMessage("%s\n", kPlusBanner);
  logMessage("+++ Processing %d dynamic properties\n", section->count);
  logMessage("%s\n", kPlusBanner);

  int index = 0;
  for (const auto& [name, value] : section->params) {
    logParam(index++, name, value);
    addDynamicProperty(state.startupProps, name, value);
    applyDynamicParam(state, name, value);
  }
  if (section->endedEarly) {
    // A count beyond what the file holds: every further field would read
    // empty, so reading stopped instead of recording empty parameters.
    logMessage("[DynProps] The Params section ends after %d of %d dynamic properties\n", index, section->count);
  }
  logEndSection("Processing dynamic properties\n");

  if (state.prepareOnly) {
    logMessage("[Extractor] This is an elevated run purely to prepare an installation. Will not "
               "show UI or launch an app\n");
  }
}

namespace {

// Chooses the update URL and records the static settings in the start-up
// buffer.
void applyStaticFields(RunState& state) {
  const StaticFields& f = state.fields;
  if (!f.requiredJavaVersion.empty()) {
    logMessage("[Extractor] Required Java version %s\n", f.requiredJavaVersion.c_str());
  }

  if (f.updateUrl == kDeferredUpdateUrl) {
    // Without an "update_url" parameter there is nothing to defer to: the
    // chosen URL is then empty.
    state.chosenUpdateUrl = state.dynamicUpdateUrl.value_or("");
    logMessage("[Extractor] Will use Dynamic Update URL: %s\n", state.chosenUpdateUrl.c_str());
  } else {
    state.chosenUpdateUrl = f.updateUrl;
    logMessage("[Extractor] Will use Static Update URL: %s\n", state.chosenUpdateUrl.c_str());
  }

  if (!state.silent) state.silent = isSilent(f.silentParameter, state.userArgs);
  logMessage("[Extractor] Is silent install is %d\n", state.silent ? 1 : 0);

  logEndSection("Extracting tail\n");
  logMessage("[Extractor] Setting up static properties\n");
  PropertyBuffer& props = state.startupProps;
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
  if (state.silent) addStaticProperty(props, "show_no_ui", "true");
}

// Decodes and imports the tail's public key, right after the static settings.
void importPublicKey(RunState& state) {
  if (state.fields.publicKeyHex.empty()) {
    logMessage("[Extractor] Public key length %d (no public key)\n", 0);
    state.publicKeyBytes.clear();
    return;
  }
  const std::string& hex = state.fields.publicKeyHex;
  std::vector<std::uint8_t> buffer(hex.size() / 2 + 2, 0);
  buffer.resize(hexToBytes(buffer.data(), buffer.size(), hex));
  state.publicKeyBytes = std::move(buffer);
  logMessage("[Extractor] Processed public key of length %zu\n", state.publicKeyBytes.size());
  // A key field that does not import is not "no key": nothing verifies
  // against it, so no archive is installed.
  Result<Rsa_key> key = loadDEREncodedPublicKey(state.publicKeyBytes.data(), state.publicKeyBytes.size());
  if (key) {
    state.publicKey = std::move(*key);
  } else {
    state.publicKeyUnusable = true;
    logMessage("[Extractor] The public key does not import: every archive will be refused\n");
  }
  logMessage("[Extractor] Public Key: %08X\n", keyIdentity(state.publicKey.get()));
}

}  // namespace

void readTailHeader(RunState& state) {
  logMessage("\n");
  logStartSection("Extracting wrapper tail\n");

  state.tail = openOwnFile(state.executable);
  if (!state.tail) {
    logMessage("[Extractor] ************************* Failed to extract wrapper tail - couldn't "
               "open file %s\n",
               state.executable.c_str());
    exitRun(1);
  }
  // From byte 0 of the file, resumed where the Params scan stopped looking.
  const Result<std::uint64_t> found = findTailSection(*state.tail, state.tailWatch.get());
  state.tailWatch.reset();
  if (!found) exitRun(1);
  logMessage("[Extractor] Found tail marker\n");

  Result<StaticFields> fields = readStaticFields(*state.tail);
  if (!fields) {
    logMessage("[Extractor] ************************* Failed to extract wrapper tail - %s\n",
               fields.status().describe().c_str());
    exitRun(1);
  }
  state.fields = std::move(*fields);
  applyStaticFields(state);
  importPublicKey(state);
}

}  // namespace pellomar
