// pellomar-wrap: the vendor's tool that turns the extractor into a wrapper.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "crypto/signing.h"
#include "data/wrapper_layout.h"
#include "tools/wrap/launch_file_writer.h"
#include "tools/wrap/output_guard.h"
#include "tools/wrap/scratch_folder.h"
#include "tools/wrap/signing.h"
#include "tools/wrap/tail_components.h"
#include "tools/wrap/wrapper_builder.h"
#include "tools/wrap/wrapper_inspector.h"
#include "util/version_folders.h"

namespace {

using pellomar::TailField;

constexpr const char* kUsage =
    "Usage: pellomar-wrap build [options] -o WRAPPER\n"
    "       pellomar-wrap inspect [--lzma32 PATH] WRAPPER\n"
    "       pellomar-wrap keygen --private-key FILE --public-key FILE [--bits N]\n"
    "       pellomar-wrap sign --private-key FILE --input FILE -o SIGNATURE\n"
    "                          [--offset N] [--length N]\n"
    "       pellomar-wrap launch-file --main-class CLASS --app-name NAME\n"
    "                          [--classpath ENTRY]... [--arg ARG]...\n"
    "                          [--compatibility-class CLASS] [--xmx MB] [--xms MB]\n"
    "                          [--layout 2..6] -o PellomarLaunch\n"
    "       pellomar-wrap jre-server --jre DIR --jre-name NAME --jre-version V\n"
    "                          (--private-key FILE | --unsigned) [--lzma32 PATH]\n"
    "                          -o FOLDER\n"
    "       pellomar-wrap --help | --version\n"
    "\n"
    "Writes WRAPPER: the extractor followed by its Params and Tail sections, the\n"
    "Tail carrying the LZMA tool, the splash picture and the updater (GU), JRE and\n"
    "application folders as archives.\n"
    "\n"
    "Options of 'build':\n"
    "  -o, --output PATH          the wrapper to write (required)\n"
    "      --stub PATH            the extractor to put in front\n"
    "                             (default: pellomar-extractor beside this tool)\n"
    "      --app-name NAME        application name; names the install folders (required)\n"
    "      --app-version V        version of the embedded application (with --app)\n"
    "      --jre-version V        version of the embedded JRE (with --jre)\n"
    "      --gu-version V         version of the embedded updater (with --gu)\n"
    "      --min-splash-ms N      minimum splash time in milliseconds\n"
    "      --gu DIR               the updater folder to embed (needs --gu-version)\n"
    "      --jre DIR              a JRE folder to embed (needs --jre-version and --gu)\n"
    "      --app DIR              the application folder to embed (needs\n"
    "                             --app-version and --gu)\n"
    "      --splash PNG           the splash picture installed with the GU (needs --gu)\n"
    "      --lzma32 PATH          the LZMA tool to embed and to compress with\n"
    "                             (default: lzma32 beside this tool)\n"
    "      --private-key FILE     signs every embedded archive with this key from\n"
    "                             'keygen'; the tail carries its public key.\n"
    "                             Required with --gu unless --unsigned is given\n"
    "      --unsigned             write the archives unsigned (no --private-key):\n"
    "                             the extractor installs them without any check\n"
    "      --public-key FILE      archive signature key: a public key file from\n"
    "                             'keygen' (DER as hex text); with --gu it must be\n"
    "                             the key of --private-key\n"
    "      --public-key-hex HEX   the same key given as hex text\n"
    "      --can-override-splash  let the splash_image parameter replace the splash\n"
    "      --install-type T       perm_all, perm_user, or anything else for a\n"
    "                             temporary install (default: perm_user)\n"
    "      --silent-parameter S   command-line argument that requests a silent run\n"
    "      --java-version V       minimum Java version of a system JRE\n"
    "      --update-url URL       base URL for downloads (default: a placeholder the\n"
    "                             extractor never fetches from); D defers to the\n"
    "                             update_url parameter\n"
    "      --param NAME=VALUE     a dynamic parameter (repeatable, kept in order)\n"
    "      --param-file NAME=PATH a dynamic parameter whose value is a file's content\n"
    "      --params-after-tail    write the Params section after the Tail section\n"
    "\n"
    "Each folder becomes one archive (a file X.pack becomes a pack200 entry for X;\n"
    "empty files cannot be carried and are reported), signed with --private-key,\n"
    "compressed with the LZMA tool. Each archive begins with its component entry\n"
    "(.pellomar-component), which names the component and version it installs as,\n"
    "so that the signature covers them: the GU as Pellomar and --gu-version, the\n"
    "JRE as the jre_name parameter (required with --jre) and --jre-version, the\n"
    "application as --app-name and --app-version. A wrapper with archives needs\n"
    "--private-key, or --unsigned to say that they are meant to be unsigned.\n"
    "\n"
    "'inspect' lists a wrapper without installing anything: its parameters, the\n"
    "static fields, the key, every entry the extractor reads and the content and\n"
    "signature state of each archive. It exits with 1 when the wrapper does not\n"
    "read cleanly or the extractor would refuse one of its archives. --lzma32\n"
    "names the LZMA tool it decompresses with (default: lzma32 beside this tool).\n"
    "\n"
    "'keygen' makes an archive signing key pair: the private key (DER, mode 0600,\n"
    "never overwritten; keep it out of every wrapper) and the public key as the hex\n"
    "text a wrapper carries. --bits defaults to 3072.\n"
    "'sign' writes the RSASSA-PSS signature (mixed digest, salt 64) of a byte range\n"
    "of a file (default: all of it).\n"
    "'jre-server' writes the two files an update server serves for a downloaded\n"
    "JRE: Pellomar-NAME-version.txt holding V, and the compressed JRE archive\n"
    "whose component entry names NAME and V, signed with --private-key (or, with\n"
    "--unsigned, not signed: a wrapper with a key refuses it). V is a decimal\n"
    "number of at most 2147483647, as the extractor requires.\n";

int usageError(const std::string& message) {
  std::fprintf(stderr, "pellomar-wrap: %s\nTry 'pellomar-wrap --help'.\n", message.c_str());
  return 2;
}

// `name` in the folder of this program: where the build puts the extractor
// and the LZMA tool. The program's own file is asked of the system, so a tool
// found through PATH still finds its neighbours.
std::string besideThisTool(const char* argv0, const char* name) {
  std::string self;
  std::vector<char> link(4096);
  ssize_t n = ::readlink("/proc/self/exe", link.data(), link.size() - 1);
  if (n > 0) self.assign(link.data(), static_cast<std::size_t>(n));
  if (self.empty()) self = argv0;
  std::size_t slash = self.rfind('/');
  if (slash == std::string::npos) return name;
  return self.substr(0, slash + 1) + name;
}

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

// What `build` is asked for, as its options give it.
struct BuildRequest {
  pellomar::WrapperDescription d;
  pellomar::TailSources sources;
  std::string output;
  std::string privateKeyPath;
  bool unsignedArchives = false;  // --unsigned
  bool haveAppName = false;
  // Every file and folder the options name, which the output must not be.
  std::vector<std::string> inputs;
};

// Reads the options of `build` into `r`: 0, or the exit status of a usage
// error (already printed).
int parseBuildOptions(int argc, char** argv, BuildRequest& r) {
  pellomar::WrapperDescription& d = r.d;
  pellomar::TailSources& sources = r.sources;
  std::string& output = r.output;
  bool& haveAppName = r.haveAppName;
  d.stubPath = besideThisTool(argv[0], "pellomar-extractor");
  d.field(TailField::kInstallType) = "perm_user";
  // Without an update URL the tail carries the placeholder the extractor
  // never fetches from.
  d.field(TailField::kUpdateUrl) = pellomar::kPlaceholderUpdateUrl;
  sources.lzmaToolPath = besideThisTool(argv[0], "lzma32");
  const std::map<std::string, std::string*> pathOptions = {
      {"--gu", &sources.guFolder},       {"--jre", &sources.jreFolder},
      {"--app", &sources.appFolder},     {"--splash", &sources.splashPath},
      {"--lzma32", &sources.lzmaToolPath}, {"--private-key", &r.privateKeyPath},
  };
  const std::map<std::string, TailField> valueOptions = {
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

  for (int i = 2; i < argc; ++i) {
    std::string opt = argv[i];
    std::string value;
    bool hasInlineValue = false;
    if (opt.rfind("--", 0) == 0) {
      std::size_t eq = opt.find('=');
      if (eq != std::string::npos && opt != "--param" && opt.rfind("--param", 0) != 0) {
        value = opt.substr(eq + 1);
        opt = opt.substr(0, eq);
        hasInlineValue = true;
      }
    }
    auto takeValue = [&]() -> bool {
      if (hasInlineValue) return true;
      if (i + 1 >= argc) return false;
      value = argv[++i];
      return true;
    };

    if (opt == "-o" || opt == "--output") {
      if (!takeValue()) return usageError(opt + " needs a path");
      output = value;
    } else if (opt == "--stub") {
      if (!takeValue()) return usageError(opt + " needs a path");
      d.stubPath = value;
    } else if (opt == "--public-key") {
      if (!takeValue()) return usageError(opt + " needs a file");
      r.inputs.push_back(value);
      pellomar::Result<std::string> hex = pellomar::readPublicKeyHex(value);
      if (!hex) return refuse(hex.status());
      d.field(TailField::kSignaturePublicKey) = *hex;
    } else if (auto path = pathOptions.find(opt); path != pathOptions.end()) {
      if (!takeValue() || value.empty()) return usageError(opt + " needs a path");
      *path->second = value;
    } else if (opt == "--can-override-splash") {
      d.field(TailField::kCanOverrideSplash) = "1";
    } else if (opt == "--params-after-tail") {
      d.paramsAfterTail = true;
    } else if (opt == "--unsigned") {
      r.unsignedArchives = true;
    } else if (opt == "--param" || opt == "--param-file") {
      if (i + 1 >= argc) return usageError(opt + " needs NAME=VALUE");
      std::string pair = argv[++i];
      std::size_t eq = pair.find('=');
      if (eq == std::string::npos || eq == 0) return usageError(opt + " needs NAME=VALUE, got '" + pair + "'");
      std::string name = pair.substr(0, eq);
      std::string val = pair.substr(eq + 1);
      if (opt == "--param-file") r.inputs.push_back(val);
      if (opt == "--param-file" && !readWholeFile(val, val)) {
        std::fprintf(stderr, "pellomar-wrap: cannot read %s\n", pair.substr(eq + 1).c_str());
        return 1;
      }
      d.params.emplace_back(name, val);
    } else if (auto it = valueOptions.find(opt); it != valueOptions.end()) {
      if (!takeValue()) return usageError(opt + " needs a value");
      d.field(it->second) = value;
      if (it->second == TailField::kAppName) haveAppName = true;
    } else {
      return usageError("unknown option '" + opt + "'");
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

int build(int argc, char** argv) {
  BuildRequest r;
  if (int usage = parseBuildOptions(argc, argv, r); usage != 0) return usage;
  pellomar::WrapperDescription& d = r.d;
  const std::string& output = r.output;
  if (output.empty()) return usageError("no output given (-o WRAPPER)");
  if (!r.haveAppName || d.field(TailField::kAppName).empty()) return usageError("--app-name is required");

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
  }

  if (pellomar::Outcome built = pellomar::buildWrapper(d, output, scratch ? scratch->path() : std::string()); !built) {
    return refuse(built);
  }
  std::printf("pellomar-wrap: wrote %s\n", output.c_str());
  return 0;
}

int inspect(int argc, char** argv) {
  pellomar::InspectOptions options;
  options.lzmaToolPath = besideThisTool(argv[0], "lzma32");
  options.scratchParent = pellomar::defaultScratchParent();
  std::string wrapper;
  for (int i = 2; i < argc; ++i) {
    std::string opt = argv[i];
    if (opt == "--lzma32") {
      if (i + 1 >= argc) return usageError("--lzma32 needs a path");
      options.lzmaToolPath = argv[++i];
    } else if (opt.rfind("--lzma32=", 0) == 0) {
      options.lzmaToolPath = opt.substr(9);
    } else if (opt.rfind("-", 0) == 0 && opt.size() > 1) {
      return usageError("unknown option '" + opt + "'");
    } else if (wrapper.empty()) {
      wrapper = opt;
    } else {
      return usageError("inspect takes one wrapper");
    }
  }
  if (wrapper.empty()) return usageError("inspect needs a WRAPPER");
  return pellomar::inspectWrapper(wrapper, options);
}

// Options of the form "--name VALUE" or "--name=VALUE", and the `flags`
// ("--name" alone, stored with an empty value), for the small commands:
// kUnsupported for an unknown option or one without its value.
pellomar::Outcome parseOptions(int argc, char** argv, std::map<std::string, std::string>& options,
                              const std::vector<std::string>& known, const std::vector<std::string>& flags = {}) {
  for (int i = 2; i < argc; ++i) {
    std::string opt = argv[i];
    std::string value;
    std::size_t eq = opt.find('=');
    if (std::find(flags.begin(), flags.end(), opt) != flags.end()) {
      options[opt] = "";
      continue;
    }
    if (opt.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = opt.substr(eq + 1);
      opt = opt.substr(0, eq);
    } else if (i + 1 < argc) {
      value = argv[++i];
    } else {
      return pellomar::Outcome(pellomar::ErrorKind::kUnsupported, opt + " needs a value");
    }
    bool isKnown = false;
    for (const auto& k : known) isKnown = isKnown || k == opt;
    if (!isKnown) return pellomar::Outcome(pellomar::ErrorKind::kUnsupported, "unknown option '" + opt + "'");
    options[opt == "-o" ? "--output" : opt] = value;
  }
  return pellomar::Outcome();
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

int keygen(int argc, char** argv) {
  std::map<std::string, std::string> o;
  if (pellomar::Outcome parsed = parseOptions(argc, argv, o, {"--private-key", "--public-key", "--bits"}); !parsed) {
    return usageError(parsed.detail());
  }
  if (!o.count("--private-key") || !o.count("--public-key")) {
    return usageError("keygen needs --private-key FILE and --public-key FILE");
  }
  std::size_t bits = pellomar::kDefaultKeyBits;
  if (o.count("--bits") && !parseSize(o["--bits"], bits)) return usageError("--bits needs a number");
  // Beyond the largest size it is refused like any other size out of range.
  const int keyBits = static_cast<int>(std::min<std::size_t>(bits, pellomar::kMaxKeyBits + 1));
  if (pellomar::Outcome made = pellomar::generateSigningKey(keyBits, o["--private-key"], o["--public-key"]); !made) {
    return refuse(made);
  }
  std::printf("pellomar-wrap: wrote the private key %s and the public key %s\n",
              o["--private-key"].c_str(), o["--public-key"].c_str());
  return 0;
}

int sign(int argc, char** argv) {
  std::map<std::string, std::string> o;
  if (pellomar::Outcome parsed =
          parseOptions(argc, argv, o, {"--private-key", "--input", "-o", "--output", "--offset", "--length"});
      !parsed) {
    return usageError(parsed.detail());
  }
  if (!o.count("--private-key") || !o.count("--input") || !o.count("--output")) {
    return usageError("sign needs --private-key FILE, --input FILE and -o SIGNATURE");
  }
  std::string data;
  if (pellomar::Outcome guarded = pellomar::checkOutputIsNoInput(o["--output"], {o["--private-key"], o["--input"]});
      !guarded) {
    return refuse(guarded);
  }
  if (!readWholeFile(o["--input"], data)) {
    std::fprintf(stderr, "pellomar-wrap: cannot read %s\n", o["--input"].c_str());
    return 1;
  }
  std::size_t offset = 0, length = data.size();
  if (o.count("--offset") && !parseSize(o["--offset"], offset)) return usageError("--offset needs a number");
  if (offset > data.size()) return usageError("--offset lies beyond the end of the input");
  length = data.size() - offset;
  if (o.count("--length") && !parseSize(o["--length"], length)) return usageError("--length needs a number");
  if (length > data.size() - offset) return usageError("--length reaches beyond the end of the input");

  pellomar::Result<pellomar::Rsa_key> key = pellomar::loadPrivateKey(o["--private-key"]);
  if (!key) return refuse(key.status());
  pellomar::Result<std::vector<std::uint8_t>> signature =
      pellomar::signBytes(key->get(), reinterpret_cast<const std::uint8_t*>(data.data()) + offset, length);
  if (!signature) return refuse(signature.status());
  std::ofstream out(o["--output"], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(signature->data()), static_cast<std::streamsize>(signature->size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "pellomar-wrap: write error on %s\n", o["--output"].c_str());
    return 1;
  }
  return 0;
}

// Writes the two files an update server serves for an online JRE into a
// folder: the version file and the signed, compressed JRE archive.
int jreServer(int argc, char** argv) {
  std::map<std::string, std::string> o;
  if (pellomar::Outcome parsed = parseOptions(
          argc, argv, o, {"--jre", "--jre-name", "--jre-version", "--private-key", "--lzma32", "-o", "--output"},
          {"--unsigned"});
      !parsed) {
    return usageError(parsed.detail());
  }
  if (!o.count("--jre") || !o.count("--jre-name") || !o.count("--jre-version") || !o.count("--output")) {
    return usageError("jre-server needs --jre DIR, --jre-name NAME, --jre-version V and -o FOLDER");
  }
  if (o.count("--private-key") && o.count("--unsigned")) {
    return usageError("--unsigned and --private-key contradict each other: give one of them");
  }
  if (!o.count("--private-key") && !o.count("--unsigned")) {
    return refuse("no --private-key: the JRE archive would be unsigned and every wrapper with a key refuses it; give "
                  "--private-key FILE to sign it, or --unsigned if it is meant to be unsigned");
  }
  const std::string name = o["--jre-name"], version = o["--jre-version"], folder = o["--output"];
  if (name.empty() || name.find('/') != std::string::npos) return refuse("a JRE name without '/' is needed");
  // The extractor refuses every other version file before it downloads
  // anything.
  if (pellomar::checkVersionText(version) != pellomar::VersionFault::kNone) {
    return refuse("the JRE version '" + version + "' is not a version the extractor accepts: decimal digits only, "
                  "at most 2147483647");
  }
  if (pellomar::Outcome guarded = pellomar::checkOutputIsNoInput(
          folder, {o["--jre"], o.count("--private-key") ? o["--private-key"] : "", o.count("--lzma32") ? o["--lzma32"] : ""});
      !guarded) {
    return refuse(guarded);
  }
  pellomar::Rsa_key privateKey;
  if (o.count("--private-key")) {
    pellomar::Result<pellomar::Rsa_key> loaded = pellomar::loadPrivateKey(o["--private-key"]);
    if (!loaded) return refuse(loaded.status());
    privateKey = std::move(loaded).value();
  } else {
    std::fprintf(stderr, "pellomar-wrap: warning: the JRE archive is unsigned; a wrapper with a public key refuses it\n");
  }
  ::mkdir(folder.c_str(), 0755);
  pellomar::Result<std::unique_ptr<pellomar::ScratchFolder>> scratch = pellomar::ScratchFolder::create(folder);
  if (!scratch) return refuse(scratch.status());
  const std::string lzma = o.count("--lzma32") ? o["--lzma32"] : besideThisTool(argv[0], "lzma32");
  pellomar::Result<std::string> packed =
      pellomar::packJreArchive(o["--jre"], {name, version}, privateKey.get(), lzma, **scratch);
  if (!packed) return refuse(packed.status());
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

// Writes a version folder's launch file. Repeatable options keep their order.
int launchFile(int argc, char** argv) {
  pellomar::LaunchFileDescription d;
  std::string output;
  for (int i = 2; i < argc; ++i) {
    std::string opt = argv[i];
    if (i + 1 >= argc) return usageError(opt + " needs a value");
    std::string value = argv[++i];
    std::size_t number = 0;
    if (opt == "-o" || opt == "--output") {
      output = value;
    } else if (opt == "--main-class") {
      d.mainClass = value;
    } else if (opt == "--app-name") {
      d.appName = value;
    } else if (opt == "--classpath") {
      d.classpath.push_back(value);
    } else if (opt == "--arg") {
      d.extraArgs.push_back(value);
    } else if (opt == "--compatibility-class") {
      d.compatibilityClass = value;
    } else if (opt == "--xmx" || opt == "--xms" || opt == "--layout") {
      if (!parseSize(value, number) || number > 1000000) return usageError(opt + " needs a number");
      int n = static_cast<int>(number);
      if (opt == "--xmx") d.maxHeapMegabytes = n;
      if (opt == "--xms") d.initialHeapMegabytes = n;
      if (opt == "--layout") d.version = n;
    } else {
      return usageError("unknown option '" + opt + "'");
    }
  }
  if (output.empty() || d.mainClass.empty() || d.appName.empty()) {
    return usageError("launch-file needs --main-class, --app-name and -o FILE");
  }
  pellomar::Result<std::string> bytes = pellomar::encodeLaunchFile(d);
  if (!bytes) return refuse(bytes.status());
  std::ofstream out(output, std::ios::binary | std::ios::trunc);
  out.write(bytes->data(), static_cast<std::streamsize>(bytes->size()));
  out.close();
  if (!out) return refuse("write error on " + output);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usageError("no command given");
  std::string command = argv[1];
  if (command == "--help" || command == "-h" || command == "help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (command == "--version") {
    std::puts("pellomar-wrap 0.1.0");
    return 0;
  }
  if (command == "build") return build(argc, argv);
  if (command == "inspect") return inspect(argc, argv);
  if (command == "keygen") return keygen(argc, argv);
  if (command == "sign") return sign(argc, argv);
  if (command == "launch-file") return launchFile(argc, argv);
  if (command == "jre-server") return jreServer(argc, argv);
  return usageError("unknown command '" + command + "'");
}
