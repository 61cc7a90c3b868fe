// pellomar-wrap: the vendor's tool that turns the extractor into a wrapper.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "crypto/signing.h"
#include "data/run_limits.h"
#include "data/wrapper_layout.h"
#include "tools/wrap/companion_files.h"
#include "tools/wrap/launch_file_writer.h"
#include "tools/wrap/option_parser.h"
#include "tools/wrap/output_guard.h"
#include "tools/wrap/scratch_folder.h"
#include "tools/wrap/signing.h"
#include "tools/wrap/tail_components.h"
#include "tools/wrap/wrapper_builder.h"
#include "tools/wrap/wrapper_inspector.h"
#include "util/paths.h"
#include "util/version_folders.h"

namespace {

using pellomar::OptionSpec;
using pellomar::ParsedOptions;
using pellomar::TailField;

constexpr const char* kStubName = "pellomar-extractor";
constexpr const char* kLzmaToolName = "lzma32";

// What every command answers; the parser recognises it before the table.
constexpr OptionSpec kHelpOption = {"--help", "-h", nullptr, false, "print this command's usage and exit"};

// A command: its usage text is made from these parts, so that what it
// accepts and what it shows cannot drift apart.
struct Command {
  const char* name;
  const char* synopsis;  // what follows "pellomar-wrap NAME" on the usage line(s)
  const char* summary;   // what it does, before the options
  std::vector<OptionSpec> options;
  const char* notes;     // after the options; may be empty
  std::size_t operands;  // arguments besides the options
  bool usesCompanions;   // the usage names the default stub and LZMA tool found
  int (*run)(const Command&, const ParsedOptions&, const char* argv0);
};

std::string usageText(const Command& c, const char* argv0) {
  std::string text = std::string("Usage: pellomar-wrap ") + c.name + " " + c.synopsis + "\n\n" + c.summary +
                     "\n\nOptions:\n" + pellomar::describeOptions(c.options);
  if (*c.notes != '\0') text += std::string("\n") + c.notes;
  if (c.usesCompanions) {
    text += "\nDefaults found (the install's libexec/pellomar, else this tool's folder):\n"
            "  the stub       " + pellomar::companionPath(argv0, kStubName) + "\n"
            "  the LZMA tool  " + pellomar::companionPath(argv0, kLzmaToolName) + "\n";
  }
  return text;
}

// Usage errors: one line and a pointer to the command's help, status 2.
int usageError(const Command* command, const std::string& message) {
  const std::string help = command != nullptr ? std::string("pellomar-wrap ") + command->name + " --help"
                                              : std::string("pellomar-wrap --help");
  std::fprintf(stderr, "pellomar-wrap: %s\nTry '%s'.\n", message.c_str(), help.c_str());
  return 2;
}
int usageError(const Command& command, const std::string& message) { return usageError(&command, message); }

// Refusals of options that do not fit together, and failures: one line,
// status 1.
int refuse(const std::string& message) {
  std::fprintf(stderr, "pellomar-wrap: %s\n", message.c_str());
  return 1;
}
int refuse(const pellomar::Outcome& failure) { return refuse(failure.detail()); }

std::string lowercase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool readWholeFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool parseSize(const std::string& text, std::size_t& out) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
  try {
    out = static_cast<std::size_t>(std::stoull(text));
  } catch (...) {
    return false;
  }
  return true;
}

// Why `text` is not a whole number from 0 to 2147483647, the versions the
// extractor compares and the numbers the updater reads; empty when it is one.
std::string wholeNumberFault(const std::string& text) {
  switch (pellomar::checkVersionText(text)) {
    case pellomar::VersionFault::kNone:
      return "";
    case pellomar::VersionFault::kEmpty:
      return "it is empty";
    case pellomar::VersionFault::kPathCharacter:
      return "it holds a '/'";
    case pellomar::VersionFault::kNotANumber:
      return "it holds a character other than a decimal digit";
    case pellomar::VersionFault::kTooLarge:
      return "it is larger than 2147483647";
  }
  return "it is not a number";
}

// The refusal of a version option's value, or empty. Versions name the
// version folders and are compared as signed 32-bit numbers: a dotted
// version or one beyond 32 bits would compare wrongly.
std::string versionProblem(const std::string& option, const std::string& text) {
  const std::string fault = wholeNumberFault(text);
  if (fault.empty()) return "";
  return option + " '" + text + "' is not a version (" + fault +
         "): a version is a whole number from 0 to 2147483647, such as 12";
}

// The refusal of a name that becomes a folder name, or empty. `role` says
// which folder.
std::string nameProblem(const std::string& what, const std::string& name, const char* role) {
  const pellomar::Outcome checked = pellomar::checkPathName(name);
  if (checked) return "";
  return what + " '" + name + "' cannot name a folder (" + checked.detail() + "): " + role +
         "; use a name without '/', not '.' or '..', of 1 to " + std::to_string(pellomar::kMaxPathNameLength) +
         " bytes";
}

constexpr const char* kJreNameRole = "the JRE is installed in a folder named after it";

// nameProblem for a name that becomes part of a version folder's name,
// "Pellomar-NAME-VERSION-complete": the extractor finds the name between the
// first two '-', so a name holding one is never found again once installed.
std::string versionFolderNameProblem(const std::string& what, const std::string& name, const char* role) {
  if (std::string problem = nameProblem(what, name, role); !problem.empty()) return problem;
  // The updater's version folders carry its name: an application or a JRE
  // of that name would be taken for the updater, and the updater for it.
  if (name == pellomar::kGuComponentName) {
    return what + " '" + name + "' cannot name a folder (it is the updater's own name): " + role +
           ", and the updater's folders carry that name; use another name";
  }
  if (name.find('-') == std::string::npos) return "";
  return what + " '" + name + "' cannot name a folder (it holds a '-'): " + role +
         ", and a '-' there separates the name from the version; use a name without '-', such as '" +
         [&] {
           std::string plain = name;
           plain.erase(std::remove(plain.begin(), plain.end(), '-'), plain.end());
           return plain.empty() ? std::string("app") : plain;
         }() +
         "'";
}

// What --follow-links and --skip-dangling-links ask for.
pellomar::LinkHandling linkHandling(const ParsedOptions& o) {
  if (!o.has("--follow-links")) return pellomar::LinkHandling::kRefuse;
  return o.has("--skip-dangling-links") ? pellomar::LinkHandling::kFollowSkippingDangling
                                        : pellomar::LinkHandling::kFollow;
}

// ---------------------------------------------------------------------------
// build

const std::vector<OptionSpec> kBuildOptions = {
    {"--output", "-o", "PATH", false, "the wrapper to write (required)"},
    {"--stub", nullptr, "PATH", false, "the extractor to put in front (default: the installed one, see below)"},
    {"--app-name", nullptr, "NAME", false,
     "application name; names the install folders (required; no '/', not '.' or '..', at most 226 bytes)"},
    {"--gu", nullptr, "DIR", false,
     "the updater folder to embed (needs --gu-version); without it the wrapper is a launcher"},
    {"--gu-version", nullptr, "V", false, "version of the embedded updater (with --gu)"},
    {"--jre", nullptr, "DIR", false, "a JRE folder to embed (needs --jre-version, --gu and --param jre_name=NAME)"},
    {"--jre-version", nullptr, "V", false, "version of the embedded JRE (with --jre)"},
    {"--app", nullptr, "DIR", false, "the application folder to embed (needs --app-version and --gu)"},
    {"--app-version", nullptr, "V", false, "version of the embedded application (with --app)"},
    {"--follow-links", nullptr, nullptr, false,
     "pack what symbolic links in the folders point to (files and folders, wherever they lie), as a system JDK "
     "needs; without it a folder holding a link is refused"},
    {"--skip-dangling-links", nullptr, nullptr, false,
     "with --follow-links, leave out (with a warning) a link that leads nowhere, such as a system JDK's "
     "lib/src.zip when its sources are not installed; without it such a link is refused"},
    {"--splash", nullptr, "PNG", false, "the splash picture installed with the GU (needs --gu)"},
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
  pellomar::WrapperDescription d;
  pellomar::TailSources sources;
  std::string output;
  std::string privateKeyPath;
  bool unsignedArchives = false;  // --unsigned
  // Every file and folder the options name, which the output must not be.
  std::vector<std::string> inputs;
};

// Takes the options of `build` into `r`: 0, or the exit status of an error
// (already printed).
int takeBuildOptions(const Command& c, const ParsedOptions& o, const char* argv0, BuildRequest& r) {
  pellomar::WrapperDescription& d = r.d;
  pellomar::TailSources& sources = r.sources;
  d.stubPath = o.value("--stub");
  d.field(TailField::kInstallType) = "perm_user";
  // Without an update URL the tail carries the placeholder the extractor
  // never fetches from.
  d.field(TailField::kUpdateUrl) = pellomar::kPlaceholderUpdateUrl;
  sources.lzmaToolPath = o.value("--lzma32");
  if (o.has("--skip-dangling-links") && !o.has("--follow-links")) {
    return usageError(c, "--skip-dangling-links needs --follow-links: without it every link is refused");
  }
  sources.links = linkHandling(o);
  d.paramsAfterTail = o.has("--params-after-tail");
  r.unsignedArchives = o.has("--unsigned");
  r.output = o.value("--output");
  if (o.has("--can-override-splash")) d.field(TailField::kCanOverrideSplash) = "1";

  const std::pair<const char*, std::string*> paths[] = {
      {"--output", &r.output},          {"--stub", &d.stubPath},           {"--gu", &sources.guFolder},
      {"--jre", &sources.jreFolder},    {"--app", &sources.appFolder},     {"--splash", &sources.splashPath},
      {"--lzma32", &sources.lzmaToolPath}, {"--private-key", &r.privateKeyPath},
  };
  for (const auto& [option, target] : paths) {
    if (!o.has(option)) continue;
    *target = o.value(option);
    if (target->empty()) return usageError(c, std::string(option) + " needs a path, got an empty one");
  }
  if (d.stubPath.empty()) d.stubPath = pellomar::companionPath(argv0, kStubName);
  if (sources.lzmaToolPath.empty()) sources.lzmaToolPath = pellomar::companionPath(argv0, kLzmaToolName);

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
  for (const auto& [option, field] : fields) {
    if (o.has(option)) d.field(field) = o.value(option);
  }
  if (o.has("--public-key") && o.has("--public-key-hex")) {
    return usageError(c, "--public-key and --public-key-hex both give the key: give one of them");
  }
  if (o.has("--public-key")) {
    r.inputs.push_back(o.value("--public-key"));
    pellomar::Result<std::string> hex = pellomar::readPublicKeyHex(o.value("--public-key"));
    if (!hex) return refuse(hex.status());
    d.field(TailField::kSignaturePublicKey) = *hex;
  }

  // Parameters, in the order given.
  for (const auto& [option, pair] : o.inOrder()) {
    if (option != "--param" && option != "--param-file") continue;
    const std::size_t eq = pair.find('=');
    if (eq == std::string::npos || eq == 0) return usageError(c, option + " needs NAME=VALUE, got '" + pair + "'");
    const std::string name = pair.substr(0, eq);
    std::string value = pair.substr(eq + 1);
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
  const std::string appName = o.value("--app-name");
  if (std::string problem = versionFolderNameProblem("--app-name", appName, "the install folders are named after it");
      !problem.empty()) {
    return usageError(c, problem);
  }
  for (const auto& [name, value] : r.d.params) {
    // A limit the extractor cannot read would silently stay at its default.
    pellomar::RunLimits limits;
    if (std::optional<pellomar::Outcome> limit = pellomar::applyLimitParam(limits, name, value); limit && !*limit) {
      return usageError(c, "--param " + limit->detail());
    }
    if (name != pellomar::kJreNameParam) continue;
    if (std::string problem = versionFolderNameProblem("the jre_name parameter", value, kJreNameRole);
        !problem.empty()) {
      return usageError(c, problem);
    }
  }
  for (const char* option : {"--gu-version", "--jre-version", "--app-version"}) {
    if (!o.has(option)) continue;
    if (std::string problem = versionProblem(option, o.value(option)); !problem.empty()) return usageError(c, problem);
  }
  if (o.has("--min-splash-ms")) {
    const std::string text = o.value("--min-splash-ms");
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
pellomar::Outcome settleTailKey(BuildRequest& r, pellomar::Rsa_key& privateKey) {
  std::string& publicKey = r.d.field(TailField::kSignaturePublicKey);
  const bool embeds = !r.sources.guFolder.empty();
  if (!r.privateKeyPath.empty() && r.unsignedArchives) {
    return pellomar::Outcome(pellomar::ErrorKind::kUnsupported,
                            "--unsigned and --private-key contradict each other: give one of them");
  }
  if (!r.privateKeyPath.empty()) {
    pellomar::Result<pellomar::Rsa_key> loaded = pellomar::loadPrivateKey(r.privateKeyPath);
    if (!loaded) return loaded.status();
    privateKey = std::move(loaded).value();
    pellomar::Result<std::string> hex = pellomar::publicKeyHex(privateKey.get());
    if (!hex) {
      return pellomar::Outcome(hex.status().kind(), "cannot derive the public key of " + r.privateKeyPath + ": " +
                                                       hex.status().detail());
    }
    const std::string& derived = *hex;
    if (!publicKey.empty() && lowercase(publicKey) != derived) {
      return pellomar::Outcome(pellomar::ErrorKind::kCorrupt,
                              "the public key given is not the one of the private key " + r.privateKeyPath +
                                  ": the extractor would refuse every archive (leave the public key out to take "
                                  "it from the private key)");
    }
    publicKey = derived;
  } else if (embeds && !publicKey.empty()) {
    return pellomar::Outcome(pellomar::ErrorKind::kUnsupported,
                            "a public key without --private-key: the archives would be unsigned, and the extractor "
                            "refuses unsigned archives when the tail has a key");
  } else if (embeds && !r.unsignedArchives) {
    return pellomar::Outcome(pellomar::ErrorKind::kUnsupported,
                            "no --private-key: the archives would be unsigned; give --private-key FILE to sign them, "
                            "or --unsigned if they are meant to be unsigned (the extractor then installs them "
                            "without any check)");
  } else if (embeds) {
    std::fprintf(stderr, "pellomar-wrap: warning: no --private-key: the archives are unsigned and the extractor "
                         "installs them without any check\n");
  }
  return pellomar::Outcome();
}

int build(const Command& c, const ParsedOptions& o, const char* argv0) {
  BuildRequest r;
  if (int status = takeBuildOptions(c, o, argv0, r); status != 0) return status;
  pellomar::WrapperDescription& d = r.d;
  const std::string& output = r.output;
  if (output.empty()) return usageError(c, "no output given (-o WRAPPER)");
  if (!o.has("--app-name")) return usageError(c, "--app-name is required");
  // What the fields cannot hold first: the field's own limit says most.
  if (pellomar::Outcome valid = pellomar::validateWrapper(d); !valid) return refuse(valid);
  if (int status = checkBuildValues(c, o, r); status != 0) return status;

  for (const std::string* input : {&d.stubPath, &r.sources.lzmaToolPath, &r.sources.splashPath, &r.privateKeyPath,
                                   &r.sources.guFolder, &r.sources.jreFolder, &r.sources.appFolder}) {
    r.inputs.push_back(*input);
  }
  r.sources.outputPath = output;
  if (pellomar::Outcome checked = pellomar::checkTailSources(r.sources, d); !checked) return refuse(checked);
  if (pellomar::Outcome guarded = pellomar::checkOutputIsNoInput(output, r.inputs); !guarded) return refuse(guarded);
  pellomar::Rsa_key privateKey;
  if (pellomar::Outcome settled = settleTailKey(r, privateKey); !settled) return refuse(settled);

  std::unique_ptr<pellomar::ScratchFolder> scratch;
  if (!r.sources.guFolder.empty()) {
    std::size_t slash = output.rfind('/');
    const std::string outputFolder = slash == std::string::npos ? "." : slash == 0 ? "/" : output.substr(0, slash);
    pellomar::Result<std::unique_ptr<pellomar::ScratchFolder>> made = pellomar::ScratchFolder::create(outputFolder);
    if (!made) return refuse(made.status());
    scratch = std::move(made).value();
    if (pellomar::Outcome prepared = pellomar::prepareTailEntries(r.sources, privateKey.get(), *scratch, d);
        !prepared) {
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

  if (pellomar::Outcome built = pellomar::buildWrapper(d, output, scratch ? scratch->path() : std::string()); !built) {
    return refuse(built);
  }
  std::printf("pellomar-wrap: wrote %s\n", output.c_str());
  return 0;
}

// ---------------------------------------------------------------------------
// inspect

int inspect(const Command& c, const ParsedOptions& o, const char* argv0) {
  if (o.operands().empty()) return usageError(c, "inspect needs a WRAPPER");
  pellomar::InspectOptions options;
  options.lzmaToolPath = o.value("--lzma32");
  if (o.has("--lzma32") && options.lzmaToolPath.empty()) {
    return usageError(c, "--lzma32 needs a path, got an empty one");
  }
  if (options.lzmaToolPath.empty()) options.lzmaToolPath = pellomar::companionPath(argv0, kLzmaToolName);
  options.scratchParent = pellomar::defaultScratchParent();
  return pellomar::inspectWrapper(o.operands().front(), options);
}

// ---------------------------------------------------------------------------
// keygen and sign

int keygen(const Command& c, const ParsedOptions& o, const char*) {
  if (!o.has("--private-key") || !o.has("--public-key")) {
    return usageError(c, "keygen needs --private-key FILE and --public-key FILE");
  }
  std::size_t bits = pellomar::kDefaultKeyBits;
  if (o.has("--bits") && !parseSize(o.value("--bits"), bits)) return usageError(c, "--bits needs a number");
  // Beyond the largest size it is refused like any other size out of range.
  const int keyBits = static_cast<int>(std::min<std::size_t>(bits, pellomar::kMaxKeyBits + 1));
  const std::string privateKey = o.value("--private-key"), publicKey = o.value("--public-key");
  if (pellomar::Outcome made = pellomar::generateSigningKey(keyBits, privateKey, publicKey); !made) {
    return refuse(made);
  }
  std::printf("pellomar-wrap: wrote the private key %s and the public key %s\n", privateKey.c_str(),
              publicKey.c_str());
  return 0;
}

int sign(const Command& c, const ParsedOptions& o, const char*) {
  if (!o.has("--private-key") || !o.has("--input") || !o.has("--output")) {
    return usageError(c, "sign needs --private-key FILE, --input FILE and -o SIGNATURE");
  }
  const std::string keyPath = o.value("--private-key"), input = o.value("--input"), output = o.value("--output");
  if (pellomar::Outcome guarded = pellomar::checkOutputIsNoInput(output, {keyPath, input}); !guarded) {
    return refuse(guarded);
  }
  std::string data;
  if (!readWholeFile(input, data)) return refuse("cannot read " + input);
  std::size_t offset = 0, length = data.size();
  if (o.has("--offset") && !parseSize(o.value("--offset"), offset)) return usageError(c, "--offset needs a number");
  if (offset > data.size()) return usageError(c, "--offset lies beyond the end of the input");
  length = data.size() - offset;
  if (o.has("--length") && !parseSize(o.value("--length"), length)) return usageError(c, "--length needs a number");
  if (length > data.size() - offset) return usageError(c, "--length reaches beyond the end of the input");

  pellomar::Result<pellomar::Rsa_key> key = pellomar::loadPrivateKey(keyPath);
  if (!key) return refuse(key.status());
  pellomar::Result<std::vector<std::uint8_t>> signature =
      pellomar::signBytes(key->get(), reinterpret_cast<const std::uint8_t*>(data.data()) + offset, length);
  if (!signature) return refuse(signature.status());
  std::ofstream out(output, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(signature->data()), static_cast<std::streamsize>(signature->size()));
  out.close();
  if (!out) return refuse("write error on " + output);
  return 0;
}

// ---------------------------------------------------------------------------
// jre-server

// Writes the two files an update server serves for an online JRE into a
// folder: the version file and the signed, compressed JRE archive.
int jreServer(const Command& c, const ParsedOptions& o, const char* argv0) {
  if (!o.has("--jre") || !o.has("--jre-name") || !o.has("--jre-version") || !o.has("--output")) {
    return usageError(c, "jre-server needs --jre DIR, --jre-name NAME, --jre-version V and -o FOLDER");
  }
  if (o.has("--private-key") && o.has("--unsigned")) {
    return usageError(c, "--unsigned and --private-key contradict each other: give one of them");
  }
  if (o.has("--skip-dangling-links") && !o.has("--follow-links")) {
    return usageError(c, "--skip-dangling-links needs --follow-links: without it every link is refused");
  }
  const std::string name = o.value("--jre-name"), version = o.value("--jre-version"), folder = o.value("--output");
  const std::string jre = o.value("--jre"), keyPath = o.value("--private-key");
  if (std::string problem = versionFolderNameProblem("--jre-name", name, kJreNameRole); !problem.empty()) {
    return usageError(c, problem);
  }
  // The extractor refuses every other version file before it downloads
  // anything.
  if (std::string problem = versionProblem("--jre-version", version); !problem.empty()) return usageError(c, problem);
  for (const char* option : {"--jre", "--output", "--lzma32", "--private-key"}) {
    if (o.has(option) && o.value(option).empty()) {
      return usageError(c, std::string(option) + " needs a path, got an empty one");
    }
  }
  if (!o.has("--private-key") && !o.has("--unsigned")) {
    return refuse("no --private-key: the JRE archive would be unsigned and every wrapper with a key refuses it; give "
                  "--private-key FILE to sign it, or --unsigned if it is meant to be unsigned");
  }
  const std::string lzma = o.has("--lzma32") ? o.value("--lzma32") : pellomar::companionPath(argv0, kLzmaToolName);
  if (pellomar::Outcome guarded = pellomar::checkOutputIsNoInput(folder, {jre, keyPath, o.value("--lzma32")});
      !guarded) {
    return refuse(guarded);
  }
  pellomar::Rsa_key privateKey;
  if (!keyPath.empty()) {
    pellomar::Result<pellomar::Rsa_key> loaded = pellomar::loadPrivateKey(keyPath);
    if (!loaded) return refuse(loaded.status());
    privateKey = std::move(loaded).value();
  } else {
    std::fprintf(stderr,
         "pellomar-wrap: warning: the JRE archive is unsigned; a wrapper with a public key "
         "refuses it\n");
  }
  const bool madeFolder = ::mkdir(folder.c_str(), 0755) == 0;
  if (!madeFolder && errno != EEXIST) return refuse("cannot make the folder " + folder + ": " + std::strerror(errno));
  pellomar::Result<std::unique_ptr<pellomar::ScratchFolder>> scratch = pellomar::ScratchFolder::create(folder);
  if (!scratch) return refuse(scratch.status());
  pellomar::Result<std::string> packed =
      pellomar::packJreArchive(jre, {name, version}, privateKey.get(), lzma, linkHandling(o), **scratch);
  if (!packed) {
    // Nothing of a failed run stays behind: the scratch folder goes first,
    // then the folder this run made, which is empty then.
    scratch->reset();
    if (madeFolder) ::rmdir(folder.c_str());
    return refuse(packed.status());
  }
  const std::string archive = folder + "/Pellomar-" + name + "-" + version + "-archive.p2.l2";
  const std::string versionFile = folder + "/Pellomar-" + name + "-version.txt";
  if (std::rename(packed->c_str(), archive.c_str()) != 0) return refuse("cannot write " + archive);
  std::ofstream out(versionFile, std::ios::binary | std::ios::trunc);
  out << version << "\n";
  out.close();
  if (!out) return refuse("write error on " + versionFile);
  std::printf("pellomar-wrap: wrote %s and %s\n", versionFile.c_str(), archive.c_str());
  return 0;
}

// ---------------------------------------------------------------------------
// launch-file

// Writes a version folder's launch file. Repeatable options keep their order.
int launchFile(const Command& c, const ParsedOptions& o, const char*) {
  pellomar::LaunchFileDescription d;
  const std::string output = o.value("--output");
  d.mainClass = o.value("--main-class");
  d.appName = o.value("--app-name");
  d.classpath = o.values("--classpath");
  d.extraArgs = o.values("--arg");
  d.compatibilityClass = o.value("--compatibility-class");
  if (output.empty() || d.mainClass.empty() || d.appName.empty()) {
    return usageError(c, "launch-file needs --main-class, --app-name and -o FILE");
  }
  // The extractor names the application's copy of java after it, in the
  // JRE's bin folder, and refuses a name that cannot be a file name.
  if (std::string problem =
          nameProblem("--app-name", d.appName, "the application's copy of java in the JRE is named after it");
      !problem.empty()) {
    return usageError(c, problem);
  }
  const std::pair<const char*, int*> numbers[] = {
      {"--xmx", &d.maxHeapMegabytes}, {"--xms", &d.initialHeapMegabytes}, {"--layout", &d.version}};
  for (const auto& [option, target] : numbers) {
    if (!o.has(option)) continue;
    std::size_t number = 0;
    if (!parseSize(o.value(option), number) || number > 1000000) {
      return usageError(c, std::string(option) + " needs a number");
    }
    *target = static_cast<int>(number);
  }
  pellomar::Result<std::string> bytes = pellomar::encodeLaunchFile(d);
  if (!bytes) return refuse(bytes.status());
  std::ofstream out(output, std::ios::binary | std::ios::trunc);
  out.write(bytes->data(), static_cast<std::streamsize>(bytes->size()));
  out.close();
  if (!out) return refuse("write error on " + output);
  return 0;
}

// ---------------------------------------------------------------------------
// The commands

const std::vector<Command>& commands() {
  static const std::vector<Command> kCommands = {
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
       0, true, build},
      {"inspect", "[--lzma32 PATH] WRAPPER",
       "Lists a wrapper without installing anything: its parameters, the static\n"
       "fields, the key, every entry the extractor reads and the content and\n"
       "signature state of each archive. Exits with 1 when the wrapper does not read\n"
       "cleanly or the extractor would refuse one of its archives. Archives are\n"
       "decompressed with the extractor's caps, which the wrapper's parameters set.",
       {{"--lzma32", nullptr, "PATH", false,
         "the LZMA tool to decompress with (default: the installed one, see below)"},
        kHelpOption},
       "", 1, true, inspect},
      {"keygen", "--private-key FILE --public-key FILE [--bits N]",
       "Makes an archive signing key pair: the private key (DER, mode 0600, never\n"
       "overwritten; keep it out of every wrapper) and the public key as the hex text\n"
       "a wrapper carries.",
       {{"--private-key", nullptr, "FILE", false, "where the private key goes (required)"},
        {"--public-key", nullptr, "FILE", false, "where the public key goes (required)"},
        {"--bits", nullptr, "N", false, "the key size (default: 3072; at least 1040)"},
        kHelpOption},
       "", 0, false, keygen},
      {"sign", "--private-key FILE --input FILE -o SIGNATURE\n"
               "                          [--offset N] [--length N]",
       "Writes the RSASSA-PSS signature (mixed digest, salt 64) of a byte range of a\n"
       "file, the way archives are signed.",
       {{"--private-key", nullptr, "FILE", false, "the signing key from 'keygen' (required)"},
        {"--input", nullptr, "FILE", false, "the file to sign (required)"},
        {"--output", "-o", "SIGNATURE", false, "where the signature goes (required)"},
        {"--offset", nullptr, "N", false, "where the range starts (default: 0)"},
        {"--length", nullptr, "N", false, "how long it is (default: to the end)"},
        kHelpOption},
       "", 0, false, sign},
      {"launch-file", "--main-class CLASS --app-name NAME [options]\n"
                      "                          -o PellomarLaunch",
       "Writes the launch file of a version folder, which tells the extractor how to\n"
       "start the Java side.",
       {{"--output", "-o", "FILE", false, "the launch file to write (required)"},
        {"--main-class", nullptr, "CLASS", false, "the class to start (required)"},
        {"--app-name", nullptr, "NAME", false, "names the application's copy of java (required)"},
        {"--classpath", nullptr, "ENTRY", true, "a classpath entry, relative to the version folder"},
        {"--arg", nullptr, "ARG", true, "an argument for the main class"},
        {"--compatibility-class", nullptr, "CLASS", false, "the class that checks a JRE (layout 3 and later)"},
        {"--xmx", nullptr, "MB", false, "the largest heap, in megabytes"},
        {"--xms", nullptr, "MB", false, "the initial heap, in megabytes"},
        {"--layout", nullptr, "2..6", false, "the file's layout (default: 6)"},
        kHelpOption},
       "", 0, false, launchFile},
      {"jre-server", "--jre DIR --jre-name NAME --jre-version V\n"
                     "                          (--private-key FILE | --unsigned) -o FOLDER",
       "Writes the two files an update server serves for a downloaded JRE:\n"
       "Pellomar-NAME-version.txt holding V, and the compressed JRE archive whose\n"
       "component entry names NAME and V, signed with --private-key (or, with\n"
       "--unsigned, not signed: a wrapper with a key refuses it).",
       {{"--jre", nullptr, "DIR", false, "the JRE folder (required)"},
        {"--jre-name", nullptr, "NAME", false, "the JRE name the wrappers use (their jre_name)"},
        {"--jre-version", nullptr, "V", false, "its version: a whole number from 0 to 2147483647"},
        {"--output", "-o", "FOLDER", false, "the folder to write the two files in (required)"},
        {"--private-key", nullptr, "FILE", false, "signs the archive with this key from 'keygen'"},
        {"--unsigned", nullptr, nullptr, false, "write the archive unsigned"},
        {"--follow-links", nullptr, nullptr, false,
         "pack what symbolic links in the JRE point to, as a system JDK needs"},
        {"--skip-dangling-links", nullptr, nullptr, false,
         "with --follow-links, leave out (with a warning) a link that leads nowhere"},
        {"--lzma32", nullptr, "PATH", false, "the LZMA tool to compress with (default: the installed one, see below)"},
        kHelpOption},
       "", 0, true, jreServer},
  };
  return kCommands;
}

const Command* findCommand(const std::string& name) {
  for (const Command& c : commands()) {
    if (name == c.name) return &c;
  }
  return nullptr;
}

// Every command's usage, for --help without a command.
std::string fullUsage(const char* argv0) {
  std::string text =
      "Usage: pellomar-wrap COMMAND [options]\n"
      "       pellomar-wrap COMMAND --help\n"
      "       pellomar-wrap help [COMMAND]\n"
      "       pellomar-wrap --version\n"
      "\n"
      "Commands: build, inspect, keygen, sign, launch-file, jre-server.\n";
  for (const Command& c : commands()) text += "\n" + usageText(c, argv0);
  return text;
}

int runCommand(const Command& c, int argc, char** argv) {
  const std::vector<std::string> args(argv + 2, argv + argc);
  pellomar::Result<ParsedOptions> parsed = pellomar::parseOptions(c.options, args, c.operands);
  if (!parsed) return usageError(c, parsed.status().detail());
  if (parsed->helpAsked()) {
    std::fputs(usageText(c, argv[0]).c_str(), stdout);
    return 0;
  }
  return c.run(c, *parsed, argv[0]);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usageError(nullptr, "no command given");
  const std::string command = argv[1];
  if (command == "--help" || command == "-h") {
    std::fputs(fullUsage(argv[0]).c_str(), stdout);
    return 0;
  }
  if (command == "help") {
    if (argc == 2) {
      std::fputs(fullUsage(argv[0]).c_str(), stdout);
      return 0;
    }
    if (argc > 3) return usageError(nullptr, "help takes one command name");
    const Command* c = findCommand(argv[2]);
    if (c == nullptr) return usageError(nullptr, std::string("unknown command '") + argv[2] + "'");
    std::fputs(usageText(*c, argv[0]).c_str(), stdout);
    return 0;
  }
  if (command == "--version") {
    std::puts("pellomar-wrap 0.1.0");
    return 0;
  }
  if (const Command* c = findCommand(command)) return runCommand(*c, argc, argv);
  return usageError(nullptr, "unknown command '" + command + "'");
}
