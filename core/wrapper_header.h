// What the start-up phase reads from the wrapper's own sections, and the
// values the driver holds for the whole run.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "crypto/signature.h"
#include "data/archive_walk.h"
#include "data/byte_stream.h"
#include "data/markers.h"
#include "data/run_limits.h"
#include "data/wrapper_layout.h"
#include "data/wrapper_sections.h"
#include "launch/launch_file.h"
#include "launch/property_buffer.h"

namespace pellomar {



struct RunState {
  // The program name exactly as the process received it; the driver opens it
  // to read its own sections.
  std::string executable;
  std::string absoluteExePath;
  std::vector<std::string> userArgs;
  // The whole argument vector, the program name first. An elevated run is
  // started with the user arguments only, after the wrapper's own file as
  // the kernel names it (core/elevation.h), never with argv[0].
  std::vector<std::string> args;
  bool prepareOnly = false;

  // Dynamic parameters and their effects.
  PropertyBuffer startupProps;
  std::optional<std::string> dynamicUpdateUrl;
  bool autotest = false;
  bool silent = false;
  std::optional<int> splashBuffer;
  std::optional<std::vector<std::uint8_t>> splashImage;
  std::string jreName;
  // What downloads and decompressions may take (the limit parameters).
  RunLimits limits;

  // The Tail header, as the wrapper carries it: later phases never rewrite it.
  StaticFields fields;
  // The update URL this run uses: the static field or, for "D", the dynamic
  // parameter; ended with '/' by the location phase.
  std::string chosenUpdateUrl;
  std::vector<std::uint8_t> publicKeyBytes;
  // The imported key, or none.
  Rsa_key publicKey;
  // The key field holds text that does not import: every archive is refused.
  bool publicKeyUnusable = false;
  // The key every archive extraction receives: the imported one, the key that
  // nothing verifies against, or none for a wrapper without a key field.
  const rsa_key* archiveKey() const {
    if (publicKey) return publicKey.get();
    return publicKeyUnusable ? unusablePublicKey() : nullptr;
  }
  // What an archive installed as `name` version `version` must prove: a
  // signature by archiveKey() over a component entry naming exactly them.
  ArchiveTrust archiveTrust(std::string name, std::string version) const {
    return ArchiveTrust{archiveKey(), ComponentIdentity{std::move(name), std::move(version)}};
  }

  // The location phase.
  std::string sharedDirectory;
  std::string master;
  // Where this run's own files go when it cannot write the master folder (a
  // user's run of an install for all users): the launch-properties files, in
  // <home>/.Pellomar/Pellomar-<App>/PMLaunchProperties. Empty: the version
  // folder, as for every run that can write the master folder.
  std::string launchPropertiesFolder;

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
// A run that cannot write the master folder (a user's run of an install for
// all users) writes nothing there: its log and launch-properties files go to
// <home>/.Pellomar/Pellomar-<App> (home from the password database), and the
// shared-config folder is not created.
void runLocationPhase(RunState& state);

// Classification, extraction and hand-over. Never returns.
[[noreturn]] void runInstallSequence(RunState& state);

// What a launch of the version folder `versionFolderName` hands on: the
// start-up buffer, the arguments and the chosen update URL (in place of the
// static one, or as the dynamic one when the static field defers to it), with
// `jreNameOrJava` naming the private JRE (or a system java to check).
LaunchRequest launchRequestFor(const RunState& state, const std::string& versionFolderName,
                               const std::string& jreNameOrJava);

// True when `silentParameter` is non-empty and equals one of the arguments.
bool isSilent(const std::string& silentParameter, const std::vector<std::string>& args);

}  // namespace pellomar
