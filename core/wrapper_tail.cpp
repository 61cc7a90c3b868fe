#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/exit.h"
#include "core/wrapper_header.h"
#include "data/codecs.h"
#include "data/field_reader.h"
#include "data/markers.h"
#include "launch/property_buffer.h"
#include "util/log.h"
#include "splash/splash.h"
#include "util/paths.h"

namespace pellomar {
namespace {

constexpr const char* kPlusBanner = "++++++++++++++++++++++++++++++++++++++++++++++++";
// The JRE name names folders; it is held in a 5,000-byte path buffer.
constexpr std::size_t kMaxJreNameLength = 4999;
// Parameter values longer than this are logged cut.
constexpr std::size_t kLoggedValueLength = 100;
constexpr std::size_t kLoggedSplashImageLength = 99;

void logParam(int index, const std::string& name, const std::string& value) {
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
    setSplashBuffer(*state.splashBuffer);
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
  if (name == "jre_name") {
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

void readParamsSection(RunState& state) {
  // The markers are assembled only now: neither may stand whole in the image.
  std::uint8_t paramsMarker[kParamsMarkerLength];
  assembleParamsMarker(paramsMarker);

  state.absoluteExePath = getAbsoluteExePath(state.executable);
  logMessage("[Extractor] The absolute wrapper path is %s\n", state.absoluteExePath.c_str());
  logMessage("[Extractor] The executable name is %s\n", state.executable.c_str());

  auto stream = ByteStream::open(state.executable);
  if (!stream) {
    logMessage("[Extractor] *********************** Failed to extract wrapper params - couldn't "
               "open file %s\n",
               state.executable.c_str());
    exitRun(1);
  }
  state.tailWatch = std::make_unique<MarkerWatch>(allocAndInitMarker(), kTailMarkerLength);
  if (scanToMarker(*stream, paramsMarker, kParamsMarkerLength, "Params", state.tailWatch.get()) < 0) {
    exitRun(1);
  }

  logMessage("[Extractor] Found Params marker. Extracting now...\n");
  std::int32_t count = readInt(*stream, "Params Count");
  logMessage("\n");
  logMessage("%s\n", kPlusBanner);
  logMessage("+++ Processing %d dynamic properties\n", count);
  logMessage("%s\n", kPlusBanner);

  for (std::int32_t i = 0; i < count; ++i) {
    if (stream->atEnd()) {
      // A count beyond what the file holds: every further field would read
      // empty, so stop instead of recording empty parameters.
      logMessage("[DynProps] The Params section ends after %d of %d dynamic properties\n", i,
                 count);
      break;
    }
    std::string name = readString(*stream, "Param Name", kParamNameCapacity);
    std::string value = readString(*stream, "Param Value", kParamValueCapacity);
    logParam(i, name, value);
    addDynamicProperty(state.startupProps, name, value);
    applyDynamicParam(state, name, value);
  }
  logEndSection("Processing dynamic properties\n");

  if (state.prepareOnly) {
    logMessage("[Extractor] This is an elevated run purely to prepare an installation. Will not "
               "show UI or launch an app\n");
  }
}

void readTailHeader(RunState& state) {
  logMessage("\n");
  logStartSection("Extracting wrapper tail\n");

  state.tail = ByteStream::open(state.executable);
  if (!state.tail) {
    logMessage("[Extractor] ************************* Failed to extract wrapper tail - couldn't "
               "open file %s\n",
               state.executable.c_str());
    exitRun(1);
  }
  // From byte 0 of the file, resumed where the Params scan stopped looking.
  if (!state.tailWatch) {
    state.tailWatch = std::make_unique<MarkerWatch>(allocAndInitMarker(), kTailMarkerLength);
  }
  const std::int64_t tailFound = state.tailWatch->scanFromStart(*state.tail, "Tail");
  state.tailWatch.reset();
  if (tailFound < 0) exitRun(1);
  logMessage("[Extractor] Found tail marker\n");

  ByteStream& in = *state.tail;
  StaticFields& f = state.fields;
  auto read = [&in](TailField field) {
    return readString(in, tailField(field).label, tailField(field).capacity);
  };
  f.appName = read(TailField::kAppName);
  f.appVersion = read(TailField::kAppVersion);
  f.jreVersion = read(TailField::kJreVersion);
  f.guVersion = read(TailField::kGuVersion);
  f.minSplashMs = read(TailField::kMinSplashMs);
  f.publicKeyHex = read(TailField::kSignaturePublicKey);
  f.canOverrideSplash = read(TailField::kCanOverrideSplash);
  f.installType = read(TailField::kInstallType);
  f.silentParameter = read(TailField::kSilentParameter);
  f.requiredJavaVersion = read(TailField::kRequiredJavaVersion);
  f.updateUrl = read(TailField::kUpdateUrl);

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

  if (f.publicKeyHex.empty()) {
    logMessage("[Extractor] Public key length %d (no public key)\n", 0);
    state.publicKeyBytes.clear();
  } else {
    std::vector<std::uint8_t> buffer(f.publicKeyHex.size() / 2 + 2, 0);
    std::size_t count = hexToBytes(buffer.data(), buffer.size(), f.publicKeyHex);
    buffer.resize(count);
    state.publicKeyBytes = std::move(buffer);
    logMessage("[Extractor] Processed public key of length %zu\n", count);
    state.publicKey = loadDEREncodedPublicKey(state.publicKeyBytes.data(), state.publicKeyBytes.size());
    logMessage("[Extractor] Public Key: %08X\n", keyIdentity(state.publicKey.get()));
  }
}

}  // namespace pellomar
