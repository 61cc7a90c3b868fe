// pellomar-wrap: the vendor's tool that turns the extractor into a wrapper.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "tools/wrap/signing.h"
#include "tools/wrap/wrapper_builder.h"

namespace {

using pellomar::TailField;

constexpr const char* kUsage =
    "Usage: pellomar-wrap build [options] -o WRAPPER\n"
    "       pellomar-wrap keygen --private-key FILE --public-key FILE [--bits N]\n"
    "       pellomar-wrap sign --private-key FILE --input FILE -o SIGNATURE\n"
    "                          [--offset N] [--length N]\n"
    "       pellomar-wrap --help | --version\n"
    "\n"
    "Writes WRAPPER: the extractor followed by its Params and Tail sections.\n"
    "\n"
    "Options of 'build':\n"
    "  -o, --output PATH          the wrapper to write (required)\n"
    "      --stub PATH            the extractor to put in front\n"
    "                             (default: pellomar-extractor beside this tool)\n"
    "      --app-name NAME        application name; names the install folders (required)\n"
    "      --app-version V        version of the embedded application (empty: none)\n"
    "      --jre-version V        version of the embedded JRE (empty: none)\n"
    "      --gu-version V         version of the embedded updater (empty: none)\n"
    "      --min-splash-ms N      minimum splash time in milliseconds\n"
    "      --public-key FILE      archive signature key: a public key file from\n"
    "                             'keygen' (DER as hex text)\n"
    "      --public-key-hex HEX   the same key given as hex text\n"
    "      --can-override-splash  let the splash_image parameter replace the splash\n"
    "      --install-type T       perm_all, perm_user, or anything else for a\n"
    "                             temporary install (default: perm_user)\n"
    "      --silent-parameter S   command-line argument that requests a silent run\n"
    "      --java-version V       minimum Java version of a system JRE\n"
    "      --update-url URL       base URL for downloads; D defers to the\n"
    "                             update_url parameter\n"
    "      --param NAME=VALUE     a dynamic parameter (repeatable, kept in order)\n"
    "      --param-file NAME=PATH a dynamic parameter whose value is a file's content\n"
    "      --params-after-tail    write the Params section after the Tail section\n"
    "\n"
    "'keygen' makes an archive signing key pair: the private key (DER, mode 0600,\n"
    "never overwritten; keep it out of every wrapper) and the public key as the hex\n"
    "text a wrapper carries. --bits defaults to 3072.\n"
    "'sign' writes the RSASSA-PSS signature (mixed digest, salt 64) of a byte range\n"
    "of a file (default: all of it).\n";

int usageError(const std::string& message) {
  std::fprintf(stderr, "pellomar-wrap: %s\nTry 'pellomar-wrap --help'.\n", message.c_str());
  return 2;
}

std::string besideThisTool(const char* argv0, const char* name) {
  std::string self = argv0;
  std::size_t slash = self.rfind('/');
  if (slash == std::string::npos) return name;
  return self.substr(0, slash + 1) + name;
}

bool readWholeFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

int build(int argc, char** argv) {
  pellomar::WrapperDescription d;
  d.stubPath = besideThisTool(argv[0], "pellomar-extractor");
  d.field(TailField::kInstallType) = "perm_user";
  std::string output;
  bool haveAppName = false;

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
      std::string error;
      if (!pellomar::readPublicKeyHex(value, d.field(TailField::kSignaturePublicKey), error)) {
        std::fprintf(stderr, "pellomar-wrap: %s\n", error.c_str());
        return 1;
      }
    } else if (opt == "--can-override-splash") {
      d.field(TailField::kCanOverrideSplash) = "1";
    } else if (opt == "--params-after-tail") {
      d.paramsAfterTail = true;
    } else if (opt == "--param" || opt == "--param-file") {
      if (i + 1 >= argc) return usageError(opt + " needs NAME=VALUE");
      std::string pair = argv[++i];
      std::size_t eq = pair.find('=');
      if (eq == std::string::npos || eq == 0) return usageError(opt + " needs NAME=VALUE, got '" + pair + "'");
      std::string name = pair.substr(0, eq);
      std::string val = pair.substr(eq + 1);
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
  if (output.empty()) return usageError("no output given (-o WRAPPER)");
  if (!haveAppName || d.field(TailField::kAppName).empty()) return usageError("--app-name is required");

  std::string error = pellomar::buildWrapper(d, output);
  if (!error.empty()) {
    std::fprintf(stderr, "pellomar-wrap: %s\n", error.c_str());
    return 1;
  }
  std::printf("pellomar-wrap: wrote %s\n", output.c_str());
  return 0;
}

// Options of the form "--name VALUE" or "--name=VALUE", for the small commands.
bool parseOptions(int argc, char** argv, std::map<std::string, std::string>& options,
                  const std::vector<std::string>& known, std::string& error) {
  for (int i = 2; i < argc; ++i) {
    std::string opt = argv[i];
    std::string value;
    std::size_t eq = opt.find('=');
    if (opt.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = opt.substr(eq + 1);
      opt = opt.substr(0, eq);
    } else if (i + 1 < argc) {
      value = argv[++i];
    } else {
      error = opt + " needs a value";
      return false;
    }
    bool isKnown = false;
    for (const auto& k : known) isKnown = isKnown || k == opt;
    if (!isKnown) {
      error = "unknown option '" + opt + "'";
      return false;
    }
    options[opt == "-o" ? "--output" : opt] = value;
  }
  return true;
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
  std::string error;
  if (!parseOptions(argc, argv, o, {"--private-key", "--public-key", "--bits"}, error)) return usageError(error);
  if (!o.count("--private-key") || !o.count("--public-key")) {
    return usageError("keygen needs --private-key FILE and --public-key FILE");
  }
  std::size_t bits = pellomar::kDefaultKeyBits;
  if (o.count("--bits") && !parseSize(o["--bits"], bits)) return usageError("--bits needs a number");
  error = pellomar::generateSigningKey(static_cast<int>(bits), o["--private-key"], o["--public-key"]);
  if (!error.empty()) {
    std::fprintf(stderr, "pellomar-wrap: %s\n", error.c_str());
    return 1;
  }
  std::printf("pellomar-wrap: wrote the private key %s and the public key %s\n",
              o["--private-key"].c_str(), o["--public-key"].c_str());
  return 0;
}

int sign(int argc, char** argv) {
  std::map<std::string, std::string> o;
  std::string error;
  if (!parseOptions(argc, argv, o, {"--private-key", "--input", "-o", "--output", "--offset", "--length"},
                    error)) {
    return usageError(error);
  }
  if (!o.count("--private-key") || !o.count("--input") || !o.count("--output")) {
    return usageError("sign needs --private-key FILE, --input FILE and -o SIGNATURE");
  }
  std::string data;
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

  pellomar::Rsa_key key = pellomar::loadPrivateKey(o["--private-key"], error);
  if (!key) {
    std::fprintf(stderr, "pellomar-wrap: %s\n", error.c_str());
    return 1;
  }
  std::vector<std::uint8_t> signature = pellomar::signBytes(
      key.get(), reinterpret_cast<const std::uint8_t*>(data.data()) + offset, length, error);
  if (signature.empty()) {
    std::fprintf(stderr, "pellomar-wrap: %s\n", error.c_str());
    return 1;
  }
  std::ofstream out(o["--output"], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(signature.data()), static_cast<std::streamsize>(signature.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "pellomar-wrap: write error on %s\n", o["--output"].c_str());
    return 1;
  }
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
  if (command == "keygen") return keygen(argc, argv);
  if (command == "sign") return sign(argc, argv);
  return usageError("unknown command '" + command + "'");
}
