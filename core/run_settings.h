// What a run settles before it installs anything, phase by phase: the command
// line, the Params section, the Tail header and the locations. Each phase
// returns its part as a value; the install phases only read them.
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
#include "data/wrapper_sections.h"
#include "launch/launch_file.h"
#include "launch/property_buffer.h"

namespace pellomar {

// The command line as the process received it.
struct Invocation {
  // The program name exactly as the process received it.
  std::string executable;
  // The path handed on to java: the program name made absolute, or the file
  // that runs when that names another one (invocationFrom).
  std::string absoluteExePath;
  std::vector<std::string> userArgs;
  // The whole argument vector, the program name first. An elevated run is
  // started with the user arguments only, after the wrapper's own file as
  // the kernel names it (core/elevation.h), never with argv[0].
  std::vector<std::string> args;
  bool prepareOnly = false;
};

// What the Params section sets: the dynamic parameters and their effects.
struct WrapperParams {
  // The start-up buffer: the dynamic properties, then the static ones that
  // the Tail header adds.
  PropertyBuffer startupProps;
  std::optional<std::string> dynamicUpdateUrl;
  bool autotest = false;
  // Silent by "show_no_ui"; the Tail header's silent parameter may add to it.
  bool silent = false;
  std::optional<int> splashBuffer;
  std::optional<std::vector<std::uint8_t>> splashImage;
  std::string jreName;
  // What downloads and decompressions may take (the limit parameters).
  RunLimits limits;
  // The Tail marker, looked for during the Params scan as well, so that the
  // Tail scan does not read the extractor's image a second time.
  std::unique_ptr<MarkerWatch> tailWatch;
};

// The key every archive must be signed with.
struct ArchiveKey {
  Rsa_key key;
  // The key field holds text that does not import: every archive is refused.
  bool unusable = false;

  // The key every archive extraction receives: the imported one, the key that
  // nothing verifies against, or none for a wrapper without a key field.
  const rsa_key* forArchives() const {
    if (key) return key.get();
    return unusable ? unusablePublicKey() : nullptr;
  }
  // What an archive installed as `name` version `version` must prove: a
  // signature by forArchives() over a component entry naming exactly them.
  ArchiveTrust trustFor(std::string name, std::string version) const {
    return ArchiveTrust{forArchives(), ComponentIdentity{std::move(name), std::move(version)}};
  }
};

// What the Tail header says, as the wrapper carries it.
struct WrapperHeader {
  StaticFields fields;
  // The update URL as chosen: the static field or, for "D", the dynamic
  // parameter.
  std::string chosenUpdateUrl;
  // The dynamic "show_no_ui" or the silent parameter among the arguments.
  bool silent = false;
  ArchiveKey key;
};

// The Tail header and the stream it was read from. The tail stream stays
// open until launch: every archive entry is read from it in order, right
// after the header.
struct WrapperTail {
  WrapperHeader header;
  std::unique_ptr<ByteStream> stream;
};

// Where the run installs and what it installs under.
struct Locations {
  std::string sharedDirectory;
  std::string master;
  // Where this run's own files go when it cannot write the master folder (a
  // user's run of an install for all users): the launch-properties files, in
  // <home>/.Pellomar/Pellomar-<App>/PMLaunchProperties. Empty: the version
  // folder, as for every run that can write the master folder.
  std::string launchPropertiesFolder;
  // The chosen update URL, ended with '/'.
  std::string updateUrl;
  // The JRE name after any JreNameOverride.
  std::string jreName;
};

// Everything the install phases read; nothing changes it once it is made.
struct RunSettings {
  Invocation invocation;
  WrapperParams params;
  WrapperHeader header;
  Locations where;

  const StaticFields& fields() const { return header.fields; }
  const std::string& master() const { return where.master; }
  const std::string& jreName() const { return where.jreName; }
  const std::string& updateUrl() const { return where.updateUrl; }
  const RunLimits& limits() const { return params.limits; }
  bool silent() const { return header.silent; }
  bool prepareOnly() const { return invocation.prepareOnly; }
  // Whether the run shows anything: neither silent nor prepare-only.
  bool showsUi() const { return !silent() && !prepareOnly(); }
  ArchiveTrust archiveTrust(std::string name, std::string version) const {
    return header.key.trustFor(std::move(name), std::move(version));
  }
};

// True when `silentParameter` is non-empty and equals one of the arguments.
bool isSilent(const std::string& silentParameter, const std::vector<std::string>& args);

}  // namespace pellomar
