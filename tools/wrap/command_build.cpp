// pellomar-wrap build: the extractor followed by its Params and Tail sections.
#include "tools/wrap/command.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "crypto/signing.h"
#include "data/run_limits.h"
#include "data/update_settings.h"
#include "data/wrapper_layout.h"
#include "tools/wrap/app_launch.h"
#include "tools/wrap/command_checks.h"
#include "tools/wrap/companion_files.h"
#include "tools/wrap/output_guard.h"
#include "tools/wrap/scratch_folder.h"
#include "tools/wrap/signing.h"
#include "tools/wrap/tail_components.h"
#include "tools/wrap/wrapper_builder.h"

namespace pellomar {
namespace {

// Used by settleTailKey to compare a given public key with the derived one, whatever the case of
// the given hex digits.
std::string lowercase(std::string text) {
  // The cast to unsigned char keeps std::tolower defined for bytes above 0x7F.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// This table drives both option parsing and the usage text through the Command built at the end of
// this file.
const std::vector<OptionSpec> kBuildOptions = {
    {"--output", "-o", "PATH", false, "the wrapper to write (required)"},
    {"--stub", nullptr, "PATH", false, "the extractor to put in front (default: the installed one, see below)"},
    {"--app-name", nullptr, "NAME", false,
     "application name; names the install folders (required; no '/', not '.' or '..', at most 226 bytes)"},
    {"--gu", nullptr, "DIR", false,
     "your own updater folder to embed (needs --gu-version); without it a signed wrapper (--private-key or "
     "--unsigned) embeds the shipped updater, and any other is a launcher"},
    {"--gu-version", nullptr, "V", false,
     "version of the embedded updater (with --gu; for the shipped updater the default is " 
     PELLOMAR_SHIPPED_UPDATER_VERSION ")"},
    {"--jre", nullptr, "DIR", false, "a JRE folder to embed (needs --jre-version, --gu and --param jre_name=NAME)"},
    {"--jre-version", nullptr, "V", false, "version of the embedded JRE (with --jre)"},
    {"--app", nullptr, "DIR", false, "the application folder to embed (needs --app-version and --gu)"},
    {"--app-version", nullptr, "V", false, "version of the embedded application (with --app)"},
    {"--app-main-class", nullptr, "CLASS", false,
     "the application's main class: the tool writes the application's launch file PellomarLaunch into its "
     "archive (not into the folder), which the updater starts it from (with --app)"},
    {"--app-classpath", nullptr, "A.jar:lib/B.jar", false,
     "the application's classpath, relative to its folder (with --app-main-class; default: every .jar at the "
     "top of the folder, sorted)"},
    {"--follow-links", nullptr, nullptr, false,
     "pack what symbolic links in the folders point to (files and folders, wherever they lie), as a system JDK "
     "needs; without it a folder holding a link is refused"},
    {"--skip-dangling-links", nullptr, nullptr, false,
     "with --follow-links, leave out (with a warning) a link that leads nowhere, such as a system JDK's "
     "lib/src.zip when its sources are not installed; without it such a link is refused"},
    {"--splash", nullptr, "PNG", false,
     "the splash picture installed with the GU (needs a GU: --gu or the shipped updater); the updater shows it "
     "with a progress bar while it downloads"},
    {"--min-splash-ms", nullptr, "N", false, "minimum splash time in milliseconds (0 to 2147483647)"},
    {"--lzma32", nullptr, "PATH", false,
     "the LZMA tool to embed and to compress with (default: the installed one, see below)"},
    {"--private-key", nullptr, "FILE", false,
     "signs every embedded archive with this key from 'keygen'; the tail carries its public key. Required with "
     "--gu unless --unsigned is given"},
    {"--unsigned", nullptr, nullptr, false,
     "write the archives unsigned (no --private-key): the extractor installs them without any check"},
    {"--public-key", nullptr, "FILE", false,
     "archive signature key: a public key file from 'keygen' (DER as hex text); with --gu it must be the key of "
     "--private-key"},
    {"--public-key-hex", nullptr, "HEX", false, "the same key given as hex text"},
    {"--can-override-splash", nullptr, nullptr, false, "let the splash_image parameter replace the splash"},
    {"--install-type", nullptr, "T", false,
     "perm_all, perm_user, or anything else for a temporary install (default: perm_user)"},
    {"--silent-parameter", nullptr, "S", false, "command-line argument that requests a silent run"},
    {"--java-version", nullptr, "V", false, "minimum Java version of a system JRE"},
    {"--update-url", nullptr, "URL", false,
     "base URL for downloads (default: a placeholder the extractor never fetches from); D defers to the "
     "update_url parameter"},
    {"--param", nullptr, "NAME=VALUE", true, "a dynamic parameter (kept in order with --param-file)"},
    {"--param-file", nullptr, "NAME=PATH", true, "a dynamic parameter whose value is a file's content"},
    {"--params-after-tail", nullptr, nullptr, false, "write the Params section after the Tail section"},
    kHelpOption,
};

// What `build` is asked for, as its options give it.
struct BuildRequest {
  WrapperDescription d;
  // Where the tail's components come from; takeShippedUpdater and the staging steps in build add
  // to it later.
  TailSources sources;
  std::string output;
  // Empty means that no signing key was given.
  std::string privateKeyPath;
  bool unsignedArchives = false;  // --unsigned
  // Every file and folder the options name, which the output must not be.
  std::vector<std::string> inputs;
};

// Takes the options of `build` into `r`: 0, or the exit status of an error
// (already printed).
int takeBuildOptions(const Command& c, const ParsedOptions& o, const char* argv0, BuildRequest& r) {
  // Defaults go in first so that the option tables below overwrite them: the install type
  // perm_user and the placeholder update URL.
  WrapperDescription& d = r.d;
  TailSources& sources = r.sources;
  d.stubPath = o.value("--stub");
  d.field(TailField::kInstallType) = "perm_user";
  // Without an update URL the tail carries the placeholder the extractor
  // never fetches from.
  d.field(TailField::kUpdateUrl) = kPlaceholderUpdateUrl;
  sources.lzmaToolPath = o.value("--lzma32");
  // The link options are checked for consistency before linkHandling turns them into the sources'
  // setting.
  if (std::string problem = linkOptionsProblem(o); !problem.empty()) return usageError(c, problem);
  sources.links = linkHandling(o);
  d.paramsAfterTail = o.has("--params-after-tail");
  r.unsignedArchives = o.has("--unsigned");
  r.output = o.value("--output");
  if (o.has("--can-override-splash")) d.field(TailField::kCanOverrideSplash) = "1";

  // Each path option is paired with where its value goes; the table is used once to check for
  // empty values and once to copy them.
  const std::pair<const char*, std::string*> paths[] = {
      {"--output", &r.output},          {"--stub", &d.stubPath},           {"--gu", &sources.guFolder},
      {"--jre", &sources.jreFolder},    {"--app", &sources.appFolder},     {"--splash", &sources.splashPath},
      {"--lzma32", &sources.lzmaToolPath}, {"--private-key", &r.privateKeyPath},
  };
  std::vector<const char*> pathOptions;
  for (const auto& [option, target] : paths) pathOptions.push_back(option);
  // This check comes before the companion defaults below fill in an empty stub or LZMA tool path.
  if (std::string problem = emptyPathProblem(o, pathOptions); !problem.empty()) return usageError(c, problem);
  for (const auto& [option, target] : paths) {
    if (o.has(option)) *target = o.value(option);
  }
  // Unset stub and LZMA tool paths fall back to companions found from argv0.
  if (d.stubPath.empty()) d.stubPath = companionPath(argv0, kStubName);
  if (sources.lzmaToolPath.empty()) sources.lzmaToolPath = companionPath(argv0, kLzmaToolName);

  const std::pair<const char*, TailField> fields[] = {
      {"--app-name", TailField::kAppName},
      {"--app-version", TailField::kAppVersion},
      {"--jre-version", TailField::kJreVersion},
      {"--gu-version", TailField::kGuVersion},
      {"--min-splash-ms", TailField::kMinSplashMs},
      {"--public-key-hex", TailField::kSignaturePublicKey},
      {"--install-type", TailField::kInstallType},
      {"--silent-parameter", TailField::kSilentParameter},
      {"--java-version", TailField::kRequiredJavaVersion},
      {"--update-url", TailField::kUpdateUrl},
  };
  // Values are copied as given; validateWrapper and checkBuildValues, called from build, judge
  // them later.
  for (const auto& [option, field] : fields) {
    if (o.has(option)) d.field(field) = o.value(option);
  }
  if (o.has("--public-key") && o.has("--public-key-hex")) {
    return usageError(c, "--public-key and --public-key-hex both give the key: give one of them");
  }
  // The key file counts as an input, so the output may not overwrite it; its hex replaces any
  // field value set above.
  if (o.has("--public-key")) {
    r.inputs.push_back(o.value("--public-key"));
    Result<std::string> hex = readPublicKeyHex(o.value("--public-key"));
    if (!hex) return refuse(hex.status());
    d.field(TailField::kSignaturePublicKey) = *hex;
  }

  // Parameters, in the order given.
  for (const auto& [option, pair] : o.inOrder()) {
    if (option != "--param" && option != "--param-file") continue;
    const std::size_t eq = pair.find('=');
    // Only the first '=' splits: "a=b=c" gives the name "a" and the value "b=c". "=x" is refused
    // for its empty name, while "a=" gives an empty value.
    if (eq == std::string::npos || eq == 0) return usageError(c, option + " needs NAME=VALUE, got '" + pair + "'");
    const std::string name = pair.substr(0, eq);
    std::string value = pair.substr(eq + 1);
    // For --param-file the text after '=' is a path: it joins the inputs and the file's content
    // becomes the value. file keeps the path for the message, because value is overwritten.
    if (option == "--param-file") {
      r.inputs.push_back(value);
      const std::string file = value;
      if (!readWholeFile(file, value)) return refuse("cannot read " + file);
    }
    d.params.emplace_back(name, value);
  }
  return 0;
}

// The values the extractor or the updater would read differently from what
// the vendor meant: 0, or the exit status of the usage error (printed).
int checkBuildValues(const Command& c, const ParsedOptions& o, const BuildRequest& r) {
  // --app-name is read straight from the options, after validateWrapper has already judged the
  // tail field.
  const std::string appName = o.value("--app-name");
  if (std::string problem = versionFolderNameProblem("--app-name", appName, "the install folders are named after it");
      !problem.empty()) {
    return usageError(c, problem);
  }
  for (const auto& [name, value] : r.d.params) {
    // A limit the extractor cannot read would silently stay at its default.
    RunLimits limits;
    // An empty optional passes, as does a successful Outcome; only a failed Outcome is reported.
    if (std::optional<Outcome> limit = applyLimitParam(limits, name, value); limit && !*limit) {
      return usageError(c, "--param " + limit->detail());
    }
    // jre_name names a folder, so it must pass the same folder-name rules as --app-name.
    if (name != kJreNameParam) continue;
    if (std::string problem = versionFolderNameProblem("the jre_name parameter", value, kJreNameRole);
        !problem.empty()) {
      return usageError(c, problem);
    }
  }
  // Only versions given on the command line are checked; the shipped updater's default version is
  // not among them.
  for (const char* option : {"--gu-version", "--jre-version", "--app-version"}) {
    if (!o.has(option)) continue;
    if (std::string problem = versionProblem(option, o.value(option)); !problem.empty()) return usageError(c, problem);
  }
  if (o.has("--min-splash-ms")) {
    const std::string text = o.value("--min-splash-ms");
    // A non-empty fault describes why the text is not a whole number in range.
    if (std::string fault = wholeNumberFault(text); !fault.empty()) {
      return usageError(c, "--min-splash-ms '" + text + "' is not a number of milliseconds (" + fault +
                               "): give a whole number from 0 to 2147483647");
    }
  }
  return 0;
}

// Settles the tail's key: the one the archives are signed with. The extractor
// refuses a signed archive its key does not verify, and an unsigned archive
// whenever the tail has a key. `privateKey` receives the signing key, if any.
Outcome settleTailKey(BuildRequest& r, Rsa_key& privateKey) {
  // This is a reference into the tail field, so the assignments below change the tail itself.
  std::string& publicKey = r.d.field(TailField::kSignaturePublicKey);
  // A set GU folder includes the shipped updater, because build takes it before calling this.
  const bool embeds = !r.sources.guFolder.empty();
  // The signing choice is checked first, before any key file is loaded.
  if (std::string problem = signingChoiceProblem(!r.privateKeyPath.empty(), r.unsignedArchives); !problem.empty()) {
    return Outcome(ErrorKind::kUnsupported, problem);
  }
  // With a private key, its public hex is derived and must agree with any key given. Without one,
  // the branches below refuse or warn only when archives are embedded, and a launcher keeps any
  // key given.
  if (!r.privateKeyPath.empty()) {
    Result<Rsa_key> loaded = loadPrivateKey(r.privateKeyPath);
    if (!loaded) return loaded.status();
    privateKey = std::move(loaded).value();
    Result<std::string> hex = publicKeyHex(privateKey.get());
    if (!hex) {
      return Outcome(hex.status().kind(),
                     "cannot derive the public key of " + r.privateKeyPath + ": " + hex.status().detail());
    }
    const std::string& derived = *hex;
    // The given key is compared lowercased; after a mismatch the extractor would refuse every
    // archive.
    if (!publicKey.empty() && lowercase(publicKey) != derived) {
      return Outcome(ErrorKind::kCorrupt,
                     "the public key given is not the one of the private key " + r.privateKeyPath +
                         ": the extractor would refuse every archive (leave the public key out to take "
                         "it from the private key)");
    }
    // The derived hex replaces the given one, or fills the field when none was given.
    publicKey = derived;
  } else if (embeds && !publicKey.empty()) {
    return Outcome(ErrorKind::kUnsupported,
                   "a public key without --private-key: the archives would be unsigned, and the extractor "
                   "refuses unsigned archives when the tail has a key");
  } else if (embeds && !r.unsignedArchives) {
    return Outcome(ErrorKind::kUnsupported,
                   "no --private-key: the archives would be unsigned; give --private-key FILE to sign them, "
                   "or --unsigned if they are meant to be unsigned (the extractor then installs them "
                   "without any check)");
  } else if (embeds) {
    std::fprintf(stderr, "pellomar-wrap: warning: no --private-key: the archives are unsigned and the extractor "
                         "installs them without any check\n");
  }
  return Outcome();
}

// Whether `build` embeds the updater shipped with the tool: a wrapper without
// --gu that is meant to carry archives (signed, or unsigned on purpose). Any
// other wrapper without --gu stays a launcher.
bool embedsShippedUpdater(const ParsedOptions& o) {
  // For example, --private-key without --gu gives true, --gu gives false whatever else is given,
  // and no key option at all gives false, leaving a launcher.
  return !o.has("--gu") && (o.has("--private-key") || o.has("--unsigned"));
}

// Takes the shipped updater as the GU: its folder and version. 0, or the exit
// status of the refusal (printed).
int takeShippedUpdater(const ParsedOptions& o, const char* argv0, BuildRequest& r) {
  // An empty folder name means no candidate held the shipped updater; the refusal then lists every
  // candidate, joined by ", ".
  const std::string folder = shippedUpdaterFolder(argv0);
  if (folder.empty()) {
    std::string looked;
    for (const std::string& candidate : shippedUpdaterFolders(argv0)) looked += (looked.empty() ? "" : ", ") + candidate;
    return refuse("no --gu, and the updater shipped with this tool is not in " + looked +
                  ": give your own updater with --gu DIR --gu-version V, or build the target "
                  "pellomar_shipped_updater (or install the toolchain)");
  }
  // The folder alone is not enough: the updater program inside it must be executable for this
  // user.
  if (::access((folder + "/" + kShippedUpdaterProgram).c_str(), X_OK) != 0) {
    return refuse("the shipped updater in " + folder + " has no " + kShippedUpdaterProgram +
                  ": give your own updater with --gu DIR --gu-version V");
  }
  r.sources.guFolder = folder;
  // --gu-version still overrides the shipped version, and checkBuildValues checks it when it is
  // given.
  r.d.field(TailField::kGuVersion) =
      o.has("--gu-version") ? o.value("--gu-version") : std::string(PELLOMAR_SHIPPED_UPDATER_VERSION);
  return 0;
}

// The update URL the wrapper's run takes: the tail's, or with the deferred
// URL "D" the last update_url parameter (empty without one).
std::string chosenUpdateUrl(const WrapperDescription& d) {
  // Fields are indexed by the enum's value. With the deferred URL, the last update_url parameter
  // wins, and the result is empty when there is none.
  const std::string& field = d.fields[static_cast<std::size_t>(TailField::kUpdateUrl)];
  if (field != kDeferredUpdateUrl) return field;
  std::string url;
  for (const auto& [name, value] : d.params) {
    if (name == "update_url") url = value;
  }
  return url;
}

// Writes the shipped updater's settings (the tail's key, the update URL, the
// application's name) into the scratch folder and stages them for the GU's
// archive: what an elevated update trusts instead of anything the user's run
// hands it.
Outcome stageUpdateSettings(const WrapperDescription& d, const ScratchFolder& scratch, TailSources& sources) {
  UpdateSettings settings;
  // The key here is already the settled one, because build stages the settings only after
  // settleTailKey.
  settings.publicKeyHex = d.fields[static_cast<std::size_t>(TailField::kSignaturePublicKey)];
  settings.updateUrl = chosenUpdateUrl(d);
  settings.appName = d.fields[static_cast<std::size_t>(TailField::kAppName)];
  const std::string name(kUpdateSettingsFileName);
  const std::string file = scratch.file(name);
  if (Outcome written = writeUpdateSettings(file, settings); !written) return written;
  // The file is staged under its own name for the GU's archive.
  sources.guExtra.push_back({name, file});
  return Outcome();
}

// Options that need another: 0, or the exit status of the refusal (printed).
int checkAppLaunchOptions(const ParsedOptions& o) {
  // The options form a chain: --app-classpath needs --app-main-class, which in turn needs --app.
  if (o.has("--app-main-class") && !o.has("--app")) {
    return refuse("--app-main-class needs --app DIR: it writes the launch file of the application's archive");
  }
  if (o.has("--app-classpath") && !o.has("--app-main-class")) {
    return refuse("--app-classpath needs --app-main-class: the classpath is part of the application's launch file");
  }
  return 0;
}

// With --app-main-class, writes the application's launch file into the
// scratch folder and stages it for the application's archive.
Outcome stageAppLaunchFile(const ParsedOptions& o, const ScratchFolder& scratch, TailSources& sources) {
  // Without --app-main-class nothing is staged for the application.
  if (!o.has("--app-main-class")) return Outcome();
  // An empty --app-classpath yields the folder's top-level jars.
  Result<std::vector<std::string>> classpath = appClasspath(sources.appFolder, o.value("--app-classpath"));
  if (!classpath) return classpath.status();
  // The launch file is written into the scratch folder, so the vendor's application folder stays
  // untouched.
  if (Outcome written = writeAppLaunchFile(scratch.path(), o.value("--app-name"), o.value("--app-main-class"),
                                           *classpath);
      !written) {
    return written;
  }
  sources.appExtra.push_back({kAppLaunchFileName, scratch.file(kAppLaunchFileName)});
  return Outcome();
}

// The steps run in a fixed order: options are taken, the shipped updater is chosen, values are
// checked, and inputs are collected and guarded against the output. The key is settled next, and
// only then are files staged and archives prepared in a scratch folder, before the wrapper is
// written.
int build(const Command& c, const ParsedOptions& o, const char* argv0) {
  BuildRequest r;
  if (int status = takeBuildOptions(c, o, argv0, r); status != 0) return status;
  // This is decided from the raw options before any check, so the shipped folder is counted among
  // the inputs and settleTailKey sees a GU.
  const bool shipped = embedsShippedUpdater(o);
  if (shipped) {
    if (int status = takeShippedUpdater(o, argv0, r); status != 0) return status;
  }
  WrapperDescription& d = r.d;
  const std::string& output = r.output;
  if (output.empty()) return usageError(c, "no output given (-o WRAPPER)");
  if (!o.has("--app-name")) return usageError(c, "--app-name is required");
  // What the fields cannot hold first: the field's own limit says most.
  if (Outcome valid = validateWrapper(d); !valid) return refuse(valid);
  if (int status = checkBuildValues(c, o, r); status != 0) return status;
  if (int status = checkAppLaunchOptions(o); status != 0) return status;

  // Every input path, set or not, goes to the output guard together with the key and parameter
  // files collected earlier.
  for (const std::string* input : {&d.stubPath, &r.sources.lzmaToolPath, &r.sources.splashPath, &r.privateKeyPath,
                                   &r.sources.guFolder, &r.sources.jreFolder, &r.sources.appFolder}) {
    r.inputs.push_back(*input);
  }
  r.sources.outputPath = output;
  if (Outcome checked = checkTailSources(r.sources, d); !checked) return refuse(checked);
  if (Outcome guarded = checkOutputIsNoInput(output, r.inputs); !guarded) return refuse(guarded);
  // This stays without a key unless settleTailKey loads one; prepareTailEntries receives whatever
  // get() returns.
  Rsa_key privateKey;
  if (Outcome settled = settleTailKey(r, privateKey); !settled) return refuse(settled);

  std::unique_ptr<ScratchFolder> scratch;
  if (!r.sources.guFolder.empty()) {
    // The scratch folder goes next to the output: "out/w" gives "out", "w" gives "." and "/w"
    // gives "/".
    std::size_t slash = output.rfind('/');
    const std::string outputFolder = slash == std::string::npos ? "." : slash == 0 ? "/" : output.substr(0, slash);
    Result<std::unique_ptr<ScratchFolder>> made = ScratchFolder::create(outputFolder);
    if (!made) return refuse(made.status());
    scratch = std::move(made).value();
    // The launch file and the settings are staged before prepareTailEntries, so they are in place
    // when the archives are prepared.
    if (Outcome staged = stageAppLaunchFile(o, *scratch, r.sources); !staged) return refuse(staged);
    if (shipped) {
      // Settings are staged only for the shipped updater; an updater given with --gu gets none.
      if (Outcome staged = stageUpdateSettings(d, *scratch, r.sources); !staged) return refuse(staged);
    }
    if (Outcome prepared = prepareTailEntries(r.sources, privateKey.get(), *scratch, d); !prepared) {
      return refuse(prepared);
    }
  } else {
    // Allowed: a launcher starts what an installer of the same application
    // put in place. Alone on a machine it can do nothing.
    std::fprintf(stderr,
                 "pellomar-wrap: warning: no --gu: this wrapper is a launcher that carries nothing to install; it "
                 "only starts what an earlier installer of %s put in place, and on a machine without that it ends "
                 "with \"Unable to run (we are just a launcher)\"\n",
                 d.field(TailField::kAppName).c_str());
  }

  // A launcher has no scratch folder and passes an empty path.
  if (Outcome built = buildWrapper(d, output, scratch ? scratch->path() : std::string()); !built) {
    return refuse(built);
  }
  // The success line goes to standard output; every failure above was printed to standard error.
  std::printf("pellomar-wrap: wrote %s\n", output.c_str());
  return 0;
}

}  // namespace

// The function-local static is built on the first call. Its run field points at build above, and
// it takes no operands and names the companions in its usage.
const Command& buildCommand() {
  static const Command kCommand =
      {"build", "[options] -o WRAPPER",
       "Writes WRAPPER: the extractor followed by its Params and Tail sections, the\n"
       "Tail carrying the LZMA tool, the splash picture and the updater (GU), JRE and\n"
       "application folders as archives.",
       kBuildOptions,
       "Each folder becomes one archive (a file X.pack becomes a pack200 entry for X;\n"
       "empty files cannot be carried and are reported), signed with --private-key,\n"
       "compressed with the LZMA tool. Each archive begins with its component entry\n"
       "(.pellomar-component), which names the component and version it installs as,\n"
       "so that the signature covers them: the GU as Pellomar and --gu-version, the\n"
       "JRE as the jre_name parameter (required with --jre) and --jre-version, the\n"
       "application as --app-name and --app-version. A wrapper with archives needs\n"
       "--private-key, or --unsigned to say that they are meant to be unsigned.\n"
       "A version is a whole number from 0 to 2147483647 (versions are compared as\n"
       "numbers, so 1.2.3 or 1e3 cannot be one). A wrapper without --gu is a launcher:\n"
       "it installs nothing and runs only what an earlier installer put in place.\n"
       "Limits, as parameters (whole numbers): max_download_mb (a downloaded JRE\n"
       "archive, default 2048), max_unpacked_mb (one decompression, default 8192),\n"
       "max_unpack_ratio (above 64 MiB, a decompression may yield this many times\n"
       "its compressed size, default 100), download_deadline_s (default 3600) and\n"
       "version_file_deadline_s (default 60). An archive the extractor would not\n"
       "decompress within them is refused, naming the parameter to raise.\n",
       0, true, build};
  return kCommand;
}

}  // namespace pellomar
