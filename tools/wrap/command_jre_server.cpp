// pellomar-wrap jre-server: the files an update server serves for a JRE.
#include "tools/wrap/command.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "crypto/signing.h"
#include "data/server_files.h"
#include "tools/wrap/command_checks.h"
#include "tools/wrap/companion_files.h"
#include "tools/wrap/output_guard.h"
#include "tools/wrap/scratch_folder.h"
#include "tools/wrap/server_folder.h"
#include "tools/wrap/signing.h"
#include "tools/wrap/tail_components.h"

namespace pellomar {
namespace {

// Writes the two files an update server serves for an online JRE into a
// folder: the version file and the signed, compressed JRE archive.
int jreServer(const Command& c, const ParsedOptions& o, const char* argv0) {
  // All four options are checked for presence before any value is read, so a missing one is a
  // usage error even when other values are bad too.
  if (!o.has("--jre") || !o.has("--jre-name") || !o.has("--jre-version") || !o.has("--output")) {
    return usageError(c, "jre-server needs --jre DIR, --jre-name NAME, --jre-version V and -o FOLDER");
  }
  // Only the contradiction is refused here; giving neither key nor --unsigned is caught further
  // down as a refusal, not a usage error.
  if (std::string problem = signingChoiceProblem(o.has("--private-key"), o.has("--unsigned")); !problem.empty()) {
    return usageError(c, problem);
  }
  if (std::string problem = linkOptionsProblem(o); !problem.empty()) return usageError(c, problem);
  const std::string name = o.value("--jre-name"), version = o.value("--jre-version"), folder = o.value("--output");
  const std::string jre = o.value("--jre"), keyPath = o.value("--private-key");
  // The name becomes part of a version folder's name, so it must also avoid '-' and the updater's
  // own name.
  if (std::string problem = versionFolderNameProblem("--jre-name", name, kJreNameRole); !problem.empty()) {
    return usageError(c, problem);
  }
  // The extractor refuses every other version file before it downloads
  // anything.
  if (std::string problem = versionProblem("--jre-version", version); !problem.empty()) return usageError(c, problem);
  // --private-key is on this list, so an empty key path stops here; that lets keyPath.empty()
  // below stand for "--private-key not given", which by then means --unsigned.
  if (std::string problem = emptyPathProblem(o, {"--jre", "--output", "--lzma32", "--private-key"});
      !problem.empty()) {
    return usageError(c, problem);
  }
  if (!o.has("--private-key") && !o.has("--unsigned")) {
    return refuse("no --private-key: the JRE archive would be unsigned and every wrapper with a key refuses it; give "
                  "--private-key FILE to sign it, or --unsigned if it is meant to be unsigned");
  }
  // The default tool comes from companionPath only when --lzma32 is absent.
  const std::string lzma = o.has("--lzma32") ? o.value("--lzma32") : companionPath(argv0, kLzmaToolName);
  // The output folder is checked against the JRE folder, the key file and any explicit --lzma32
  // path, so writing cannot land on an input.
  if (Outcome guarded = checkOutputIsNoInput(folder, {jre, keyPath, o.value("--lzma32")}); !guarded) {
    return refuse(guarded);
  }
  Rsa_key privateKey;
  // Empty only with --unsigned, because an empty --private-key was refused above; privateKey then
  // stays default-constructed.
  if (!keyPath.empty()) {
    Result<Rsa_key> loaded = loadPrivateKey(keyPath);
    if (!loaded) return refuse(loaded.status());
    privateKey = std::move(loaded).value();
  } else {
    std::fprintf(stderr,
                 "pellomar-wrap: warning: the JRE archive is unsigned; a wrapper with a public key "
                 "refuses it\n");
  }
  // An existing folder is accepted through EEXIST. madeFolder records whether this run created it,
  // so the cleanup after a failure removes only a folder this run made.
  const bool madeFolder = ::mkdir(folder.c_str(), 0755) == 0;
  if (!madeFolder && errno != EEXIST) return refuse("cannot make the folder " + folder + ": " + std::strerror(errno));
  // The scratch folder is made inside the output folder, and packJreArchive works in it.
  Result<std::unique_ptr<ScratchFolder>> scratch = ScratchFolder::create(folder);
  if (!scratch) return refuse(scratch.status());
  // Packs the JRE folder under its name and version, signed with the key when one was loaded,
  // compressed with the chosen tool and following or refusing links as linkHandling decides.
  Result<std::string> packed =
      packJreArchive(jre, {name, version}, privateKey.get(), lzma, linkHandling(o), **scratch);
  if (!packed) {
    // Nothing of a failed run stays behind: the scratch folder goes first,
    // then the folder this run made, which is empty then.
    scratch->reset();
    if (madeFolder) ::rmdir(folder.c_str());
    return refuse(packed.status());
  }
  // The names the extractor fetches.
  if (Outcome written = writeJreServerFiles(folder, *packed, {name, version}); !written) return refuse(written);
  // These paths are rebuilt only for the success message, from the same name and version that
  // writeJreServerFiles was given.
  const std::string archive = folder + "/" + jreArchiveFileName(name, version);
  const std::string versionFile = folder + "/" + jreVersionFileName(name);
  std::printf("pellomar-wrap: wrote %s and %s\n", versionFile.c_str(), archive.c_str());
  return 0;
}

}  // namespace

const Command& jreServerCommand() {
  // Built once on the first call; the usage text and the options shown in help are declared here,
  // with jreServer as the handler.
  static const Command kCommand =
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
       "", 0, true, jreServer};
  return kCommand;
}

}  // namespace pellomar
