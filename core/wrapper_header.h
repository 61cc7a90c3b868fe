// What the start-up phase reads from the wrapper's own sections, and the
// values the driver holds for the whole run.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "crypto/signature.h"
#include "data/byte_stream.h"
#include "data/markers.h"
#include "data/wrapper_layout.h"
#include "launch/property_buffer.h"

namespace pellomar {

// The eleven static fields of the Tail section, in file order.
struct StaticFields {
  std::string appName;
  std::string appVersion;
  std::string jreVersion;
  std::string guVersion;
  std::string minSplashMs;
  std::string publicKeyHex;
  std::string canOverrideSplash;
  std::string installType;
  std::string silentParameter;
  std::string requiredJavaVersion;
  std::string updateUrl;
};

// The "Update URL" value that defers to the dynamic "update_url" parameter.
inline constexpr const char* kDeferredUpdateUrl = "D";
// The last argument that makes a prepare-only run.
inline constexpr const char* kPrepareOnlyArgument = "PMPREPARE_FOR_LAUNCH_ONLY";

struct RunState {
  // The program name exactly as the process received it; the driver opens it
  // to read its own sections.
  std::string executable;
  std::string absoluteExePath;
  std::vector<std::string> userArgs;
  int argCount = 0;
  char** args = nullptr;
  bool prepareOnly = false;

  // Dynamic parameters and their effects.
  PropertyBuffer startupProps;
  std::optional<std::string> dynamicUpdateUrl;
  bool autotest = false;
  bool silent = false;
  std::optional<int> splashBuffer;
  std::optional<std::vector<std::uint8_t>> splashImage;
  std::string jreName;

  // The Tail header.
  StaticFields fields;
  std::string chosenUpdateUrl;
  std::vector<std::uint8_t> publicKeyBytes;
  // The imported key, or none; every archive extraction receives it.
  Rsa_key publicKey;

  // The location phase.
  std::string sharedDirectory;
  std::string master;

  // The Tail marker, looked for during the Params scan as well, so that the
  // Tail scan does not read the extractor's image a second time.
  std::unique_ptr<MarkerWatch> tailWatch;
  // The tail stream stays open until launch: every archive entry is read from
  // it in order, right after the header.
  std::unique_ptr<ByteStream> tail;
};

// The absolute form of the executable name: itself when it begins with '/',
// otherwise the working directory joined to it with one '/'.
std::string getAbsoluteExePath(const std::string& name);

// Reads the Params section (from the start of the file) into `state`. Logs and
// exits with status 1 when the file cannot be opened or has no Params marker.
void readParamsSection(RunState& state);

// Opens the file again, reads the Tail header, chooses the update URL, makes
// the silent test, records the static properties and decodes the public key.
// Logs and exits with status 1 when the file cannot be opened or has no Tail
// marker. Leaves the tail stream open just after the static fields.
void readTailHeader(RunState& state);

// The location phase: shared directory, update URL normalisation, master
// folder, file logging, the JRE name override and the shared-config folder.
void runLocationPhase(RunState& state);

// Classification, extraction and hand-over. Never returns.
[[noreturn]] void runInstallSequence(RunState& state);

// The elevation request: nothing can be attempted on this platform; ends the
// process with status 1.
[[noreturn]] void doElevatedSetupAndLaunch(const std::string& appName, int argc, char** argv, bool silent);

// True when `silentParameter` is non-empty and equals one of the arguments.
bool isSilent(const std::string& silentParameter, const std::vector<std::string>& args);

}  // namespace pellomar
