// pellomar-wrap publish: an update server's folder of static files, the
// component archives named by their digest and the signed manifest that
// names them.
#include "tools/wrap/command.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "crypto/file_digest.h"
#include "crypto/signing.h"
#include "data/codecs.h"
#include "data/manifest.h"
#include "data/server_files.h"
#include "tools/wrap/app_launch.h"
#include "tools/wrap/command_checks.h"
#include "tools/wrap/companion_files.h"
#include "tools/wrap/output_file.h"
#include "tools/wrap/output_guard.h"
#include "tools/wrap/scratch_folder.h"
#include "tools/wrap/server_folder.h"
#include "tools/wrap/signing.h"
#include "tools/wrap/tail_components.h"
#include "util/log.h"
#include "util/version_folders.h"

namespace pellomar {
namespace {

// Used when --expires-days is absent.
constexpr std::size_t kDefaultExpiryDays = 30;
// The largest --expires-days accepted; 0 is refused too.
constexpr std::size_t kMaxExpiryDays = 3650;
// Turns days into the seconds added to the publish time: 30 days give 2592000 seconds.
constexpr std::int64_t kSecondsPerDay = 86400;

// A refusal of what would go backwards on the server (an older or a changed
// version): status 2, like a usage error, without the pointer to the help.
int refuseVersion(const std::string& message) {
  // Status 2 keeps a version refusal apart from a failure (status 1) for a calling script.
  std::fprintf(stderr, "pellomar-wrap: %s\n", message.c_str());
  return 2;
}

std::string lowercase(std::string text) {
  // The cast to unsigned char keeps std::tolower defined for bytes above 127.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// A public key as hex text and imported.
struct PublicKey {
  std::string hex;  // lower case
  Rsa_key key;
};

Result<PublicKey> importPublicKey(std::string hex, const std::string& what) {
  // Lowercasing lets the hex be compared by string with the key derived from --private-key,
  // whatever case the file used.
  hex = lowercase(std::move(hex));
  // Half the digits plus one byte is room for every byte the hex can give; the vector is then cut
  // to the count hexToBytes reports.
  std::vector<std::uint8_t> der(hex.size() / 2 + 1);
  der.resize(hexToBytes(der.data(), der.size(), hex));
  // Accepted only when each two hex digits became one byte: 7 digits give at most 3 bytes, and 3 *
  // 2 != 7 is refused.
  if (der.empty() || der.size() * 2 != hex.size()) {
    return Outcome(ErrorKind::kCorrupt, what + " holds no public key as hex text");
  }
  Result<Rsa_key> key = loadDEREncodedPublicKey(der.data(), der.size());
  if (!key) return Outcome(ErrorKind::kCorrupt, what + " holds no RSA public key");
  return PublicKey{std::move(hex), std::move(key).value()};
}

Result<PublicKey> readPublicKeyFile(const std::string& path, const char* option) {
  // `option` and `path` name the source in any error, e.g. "--next-key NEW.pub holds no RSA public
  // key".
  Result<std::string> hex = readPublicKeyHex(path);
  if (!hex) return hex.status();
  return importPublicKey(*hex, std::string(option) + " " + path);
}

// The manifest the folder serves now (none in a new folder), read back as a
// client would, its expiry aside: an expired manifest is what a new publish
// replaces. Signed by `previous`, it must name `own` as its next key: the
// publish that completes a key rotation.
Result<std::optional<Manifest>> readCurrentManifest(const std::string& path, const PublicKey& own,
                                                           const std::optional<PublicKey>& previous) {
  struct stat st {};
  // lstat looks at the manifest path itself without following a link; only ENOENT means a new
  // folder with nothing published, and any other failure stops the publish.
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::optional<Manifest>();
    return Outcome(ErrorKind::kIo, "cannot look at " + path + ": " + std::strerror(errno));
  }
  ManifestPolicy policy;
  // The order matters: own key at index 0, the previous key at index 1, which is how keyIndex is
  // read below.
  policy.keys = {own.key.get()};
  if (previous) policy.keys.push_back(previous->key.get());
  // The readers' records are for a client's log; here the refusal is reported
  // from the status.
  setLogToStandardOutput(false);
  Result<CheckedManifest> read = readManifest(path, policy);
  setLogToStandardOutput(true);
  if (!read) {
    std::string hint;
    // The hint is added only for a refused signature, the case that a wrong or missing
    // --previous-key explains.
    if (read.status().kind() == ErrorKind::kSignatureRefused) {
      hint = previous ? "; it is signed with neither --private-key nor --previous-key"
                      : "; publish with the key that signed it or, when it names this key as its next key (a key "
                        "rotation), give the key that signed it with --previous-key";
    }
    return Outcome(read.status().kind(),
                   "the current manifest " + path + " cannot be read back: " + read.status().detail() + hint);
  }
  // Index 1 is the previous key, the second entry pushed into policy.keys.
  const bool signedByPrevious = read->keyIndex == 1;
  // A manifest signed with the old key must already have told clients the new key; its nextKeyHex
  // is compared with own.hex, both lower case.
  if (signedByPrevious && read->manifest.nextKeyHex != own.hex) {
    return Outcome(ErrorKind::kSignatureRefused, "the current manifest " + path +
                                                     " is signed with --previous-key but does not name the key of "
                                                     "--private-key as its next key: clients would refuse the new one");
  }
  return std::optional<Manifest>(std::move(read->manifest));
}

// One component given on the command line.
struct ComponentSource {
  const char* kind;       // "app", "gu", "jre": the manifest's prefix
  // The directory whose contents are packed into the component's archive.
  std::string folder;
  // The name and version recorded in the archive and in the manifest entry.
  ComponentIdentity identity;
  // Selects which manifest slot the component fills, through slotOf.
  TailComponent tail;
};

// A packed component, ready to be placed.
struct PackedComponent {
  const char* kind;
  TailComponent tail;
  std::string packed;  // the compressed archive in the scratch folder
  // The manifest record: name, version, archive file name derived from the digest, SHA-256 and
  // size in bytes.
  ManifestComponent entry;
  bool unchanged = false;  // the same version and digest is published already
};

// Maps a component to its manifest field; any value other than kApp and kGu selects jre. The const
// overload serves the read-only checks.
std::optional<ManifestComponent>& slotOf(Manifest& m, TailComponent tail) {
  return tail == TailComponent::kApp ? m.app : tail == TailComponent::kGu ? m.gu : m.jre;
}
const std::optional<ManifestComponent>& slotOf(const Manifest& m, TailComponent tail) {
  return tail == TailComponent::kApp ? m.app : tail == TailComponent::kGu ? m.gu : m.jre;
}

// The option table of the publish command, also used for parsing and help.
const std::vector<OptionSpec> kPublishOptions = {
    {"--output", "-o", "SERVERDIR", false, "the update server's folder (required; made when missing)"},
    {"--private-key", nullptr, "FILE", false, "signs the archives and the manifest with this key from 'keygen' "
                                              "(required)"},
    {"--app", nullptr, "DIR", false, "the application folder to publish (needs --app-version)"},
    {"--app-version", nullptr, "V", false, "its version: higher than the one published"},
    {"--app-name", nullptr, "NAME", false,
     "the application's name, as its wrappers give it (default: the name the folder's manifest publishes; "
     "required the first time)"},
    {"--app-main-class", nullptr, "CLASS", false,
     "writes the application's launch file PellomarLaunch into its archive, starting CLASS"},
    {"--app-classpath", nullptr, "A.jar:lib/B.jar", false,
     "with --app-main-class, the classpath relative to the application folder (default: every *.jar at its top, "
     "sorted)"},
    {"--gu", nullptr, "DIR", false, "an updater folder to publish (needs --gu-version)"},
    {"--gu-version", nullptr, "V", false, "its version: higher than the one published"},
    {"--jre", nullptr, "DIR", false, "a JRE folder to publish (needs --jre-version and --jre-name)"},
    {"--jre-version", nullptr, "V", false, "its version: higher than the one published"},
    {"--jre-name", nullptr, "NAME", false, "the JRE name the wrappers use (their jre_name)"},
    {"--refresh", nullptr, nullptr, false,
     "publish the folder's manifest again unchanged, with a new serial and expiry time"},
    {"--next-key", nullptr, "FILE", false,
     "names this public key file from 'keygen' as the vendor's next key in the manifest (a key rotation)"},
    {"--previous-key", nullptr, "FILE", false,
     "the public key that signed the folder's manifest, when that manifest names --private-key's key as its next "
     "key: the publish that completes a key rotation"},
    {"--expires-days", nullptr, "D", false, "clients refuse the manifest D days after it is written (default: 30)"},
    {"--follow-links", nullptr, nullptr, false, "pack what symbolic links in the folders point to"},
    {"--skip-dangling-links", nullptr, nullptr, false,
     "with --follow-links, leave out (with a warning) a link that leads nowhere"},
    {"--lzma32", nullptr, "PATH", false, "the LZMA tool to compress with (default: the installed one, see below)"},
    kHelpOption,
};

// The options that only a publish of components takes.
constexpr const char* kComponentOptions[] = {"--app",     "--app-version", "--app-name",    "--app-main-class",
                                             "--app-classpath", "--gu",    "--gu-version",  "--jre",
                                             "--jre-version",   "--jre-name"};

// Checks the option values: 0, or the status of the usage error (printed).
int checkPublishOptions(const Command& c, const ParsedOptions& o) {
  // Checks run in order: required options, empty paths, link options, then the --refresh case,
  // then the component options; the first problem found is the one printed.
  if (!o.has("--output") || !o.has("--private-key")) return usageError(c, "publish needs --private-key KEY and -o SERVERDIR");
  if (std::string problem = emptyPathProblem(o, {"--output", "--private-key", "--app", "--gu", "--jre", "--lzma32",
                                                 "--next-key", "--previous-key"});
      !problem.empty()) {
    return usageError(c, problem);
  }
  if (std::string problem = linkOptionsProblem(o); !problem.empty()) return usageError(c, problem);
  // A refresh packs nothing, so any component option is refused and the component checks below do
  // not apply.
  if (o.has("--refresh")) {
    for (const char* option : kComponentOptions) {
      if (o.has(option)) return usageError(c, std::string("--refresh publishes the manifest unchanged: leave out ") + option);
    }
    return 0;
  }
  if (!o.has("--app") || !o.has("--app-version")) {
    return usageError(c, "publish needs --app DIR and --app-version V (or --refresh)");
  }
  // Each folder needs its version and the other way round: --gu without --gu-version is refused,
  // as is --gu-version alone.
  const std::pair<const char*, const char*> pairs[] = {{"--gu", "--gu-version"}, {"--jre", "--jre-version"}};
  for (const auto& [folder, version] : pairs) {
    if (o.has(folder) != o.has(version)) return usageError(c, std::string(folder) + " and " + version + " go together");
  }
  if (o.has("--jre") != o.has("--jre-name")) return usageError(c, "--jre and --jre-name go together");
  if (o.has("--app-classpath") && !o.has("--app-main-class")) {
    return usageError(c, "--app-classpath needs --app-main-class");
  }
  // Only versions that were given are checked; versionProblem returns "" for an acceptable one.
  for (const char* option : {"--app-version", "--gu-version", "--jre-version"}) {
    if (!o.has(option)) continue;
    if (std::string problem = versionProblem(option, o.value(option)); !problem.empty()) return usageError(c, problem);
  }
  if (o.has("--app-name")) {
    if (std::string problem =
            versionFolderNameProblem("--app-name", o.value("--app-name"), "the install folders are named after it");
        !problem.empty()) {
      return usageError(c, problem);
    }
  }
  if (o.has("--jre-name")) {
    if (std::string problem = versionFolderNameProblem("--jre-name", o.value("--jre-name"), kJreNameRole);
        !problem.empty()) {
      return usageError(c, problem);
    }
  }
  return 0;
}

// The components of the command line, the application's name settled.
std::vector<ComponentSource> givenComponents(const ParsedOptions& o, const std::string& appName) {
  // The application always comes first, since outside --refresh the option checks require --app;
  // the updater takes the fixed name kGuComponentName.
  std::vector<ComponentSource> given;
  given.push_back({"app", o.value("--app"), {appName, o.value("--app-version")}, TailComponent::kApp});
  if (o.has("--gu")) {
    given.push_back({"gu", o.value("--gu"), {kGuComponentName, o.value("--gu-version")}, TailComponent::kGu});
  }
  if (o.has("--jre")) {
    given.push_back({"jre", o.value("--jre"), {o.value("--jre-name"), o.value("--jre-version")}, TailComponent::kJre});
  }
  return given;
}

// Why `source` cannot follow what `published` holds, or "".
std::string versionOrderProblem(const ComponentSource& source, const std::optional<ManifestComponent>& published) {
  // Versions are ordered only against a published component of the same name: a JRE under a new
  // --jre-name is not compared. An equal version passes here and is checked by digest during
  // packing.
  if (!published || published->name != source.identity.name) return "";
  // Versions compare as numbers: published 12 and given 11 is refused, given 12 or 13 passes.
  const long given = std::stol(source.identity.version), current = std::stol(published->version);
  if (given >= current) return "";
  return std::string(source.kind) + " '" + source.identity.name + "' version " + source.identity.version +
         " is lower than the published version " + published->version +
         ": clients install only higher versions";
}

// Packs each component given into the scratch folder: 0 with `packed`
// filled, or the status of the refusal (printed): 2 for a version published
// already with other content, 1 for a failure.
int packComponents(const Command& c, const ParsedOptions& o, const std::vector<ComponentSource>& given,
                   const Manifest& next, const rsa_key* privateKey, const std::string& lzma,
                   const ScratchFolder& scratch, std::vector<PackedComponent>& packed) {
  for (const ComponentSource& source : given) {
    std::vector<ExtraArchiveFile> extra;
    if (source.tail == TailComponent::kApp && o.has("--app-main-class")) {
      // A classpath made only of colons, such as "::", names no entry and is refused before
      // anything is written.
      if (o.has("--app-classpath") && o.value("--app-classpath").find_first_not_of(':') == std::string::npos) {
        return usageError(c, "--app-classpath names no entry");
      }
      // The launch file is written into the scratch folder and packed into the archive as an extra
      // file under kAppLaunchFileName.
      Result<std::vector<std::string>> classpath = appClasspath(source.folder, o.value("--app-classpath"));
      if (!classpath) return refuse(classpath.status());
      if (Outcome written =
              writeAppLaunchFile(scratch.path(), source.identity.name, o.value("--app-main-class"), *classpath);
          !written) {
        return refuse(written);
      }
      extra.push_back({kAppLaunchFileName, scratch.file(kAppLaunchFileName)});
    }
    // Each archive is signed with the private key and compressed with the lzma tool into the
    // scratch folder.
    Result<std::string> archive = packComponentArchive(source.folder, source.tail, source.identity, extra, privateKey,
                                                       lzma, linkHandling(o), scratch);
    if (!archive) return refuse(archive.status());
    if (Outcome settled = settleFile(*archive, kPlainOutputMode); !settled) return refuse(settled);
    // The digest names the archive on the server and, with the size from stat, goes into the
    // manifest entry.
    Result<std::string> sha = sha256OfFile(*archive);
    if (!sha) return refuse(sha.status());
    struct stat st {};
    if (::stat(archive->c_str(), &st) != 0) return refuse("cannot look at " + *archive + ": " + std::strerror(errno));
    PackedComponent p{source.kind, source.tail, *archive,
                      {source.identity.name, source.identity.version, archiveFileNameForDigest(*sha), *sha,
                       static_cast<std::uint64_t>(st.st_size)}};
    // `next` still holds the published entries here. The same name and numerically equal version
    // ("007" and "7" match) with another digest is refused; with the same digest the published
    // entry is kept and the archive is not placed again.
    const std::optional<ManifestComponent>& current = slotOf(next, source.tail);
    if (current && current->name == p.entry.name && std::stol(current->version) == std::stol(p.entry.version)) {
      if (current->sha256 != p.entry.sha256) {
        return refuseVersion(std::string(source.kind) + " '" + p.entry.name + "' version " + p.entry.version +
                             " is published already with other content (" + current->archive +
                             "): publish a higher version" +
                             (source.tail == TailComponent::kApp
                                  ? std::string(" (--refresh signs the published manifest again)")
                                  : ", or leave --" + std::string(source.kind) + " out to keep the published one"));
      }
      p.unchanged = true;
      p.entry = *current;
    }
    packed.push_back(std::move(p));
  }
  return 0;
}

// Places the packed archives (and a JRE's files for the extractor) in
// `folder`, then replaces the manifest with `next` naming them: 0, or 1 after
// the failure is printed.
int writeServerFolder(const std::string& folder, std::vector<PackedComponent>& packed, Manifest& next,
                      const rsa_key* privateKey, const ScratchFolder& scratch) {
  // The archives first, then the manifest that names them: a client never
  // reads a manifest whose archives are not there yet.
  for (PackedComponent& p : packed) {
    // The slot is set even for an unchanged component, so the manifest names it as before.
    slotOf(next, p.tail) = p.entry;
    if (p.unchanged) continue;
    // An archive named by its digest may already be in the folder; it is then kept, and the
    // message says "kept" rather than "wrote".
    Result<Placed> placed = placeArchive(p.packed, folder, p.entry.sha256);
    if (!placed) return refuse(placed.status());
    std::printf("pellomar-wrap: %s %s/%s (%s '%s' version %s, %" PRIu64 " bytes)\n",
                *placed == Placed::kWritten ? "wrote" : "kept", folder.c_str(), p.entry.archive.c_str(), p.kind,
                p.entry.name.c_str(), p.entry.version.c_str(), p.entry.size);
    if (p.tail == TailComponent::kJre) {
      // The files the extractor downloads for this JRE, as jre-server writes
      // them.
      if (Outcome written = writeJreServerFiles(folder, p.packed, {p.entry.name, p.entry.version}); !written) {
        return refuse(written);
      }
      std::printf("pellomar-wrap: wrote %s/%s and %s/%s\n", folder.c_str(), jreVersionFileName(p.entry.name).c_str(),
                  folder.c_str(), jreArchiveFileName(p.entry.name, p.entry.version).c_str());
    }
  }
  // The folder is synced before the manifest is written, so the archives it names are on disk
  // first.
  if (Outcome synced = syncFolder(folder); !synced) return refuse(synced);
  const std::string staged = scratch.file(std::string(kManifestFileName));
  // The manifest is signed and written in the scratch folder, which lies inside the server folder,
  // so the rename below stays within one file system.
  Outcome written = writeManifestFile(staged, next, privateKey);
  if (written) written = settleFile(staged, kPlainOutputMode);
  if (!written) return refuse(written);
  // One rename: a server serves the old manifest or the new one, never half.
  const std::string manifestPath = folder + "/" + std::string(kManifestFileName);
  if (std::rename(staged.c_str(), manifestPath.c_str()) != 0) {
    return refuse("cannot write " + manifestPath + ": " + std::strerror(errno));
  }
  // A second sync makes the rename itself durable.
  if (Outcome synced = syncFolder(folder); !synced) return refuse(synced);
  return 0;
}

// Removes the server folder this run made when the run fails (it is empty
// then: the scratch folder in it is gone first); a folder that was there
// stays.
class MadeFolder {
 public:
  // A folder that existed before starts as kept, so it is never removed.
  MadeFolder(std::string path, bool made) : path_(std::move(path)), kept_(!made) {}
  ~MadeFolder() {
    // rmdir removes only an empty folder; a failure here is ignored.
    if (!kept_) ::rmdir(path_.c_str());
  }
  MadeFolder(const MadeFolder&) = delete;
  MadeFolder& operator=(const MadeFolder&) = delete;
  // Called once the publish succeeded, so the new folder stays.
  void keep() { kept_ = true; }

 private:
  std::string path_;
  bool kept_;
};

int publish(const Command& c, const ParsedOptions& o, const char* argv0) {
  if (int status = checkPublishOptions(c, o); status != 0) return status;
  const std::string folder = o.value("--output"), keyPath = o.value("--private-key");
  // Without --lzma32 the tool's path comes from companionPath, based on argv0.
  const std::string lzma = o.has("--lzma32") ? o.value("--lzma32") : companionPath(argv0, kLzmaToolName);
  std::size_t days = kDefaultExpiryDays;
  // The value must be a whole number from 1 to 3650: 0 and 3651 are both refused.
  if (o.has("--expires-days") && (!parseSize(o.value("--expires-days"), days) || days == 0 || days > kMaxExpiryDays)) {
    return usageError(c, "--expires-days needs a whole number of days from 1 to " + std::to_string(kMaxExpiryDays));
  }

  Result<Rsa_key> privateKey = loadPrivateKey(keyPath);
  if (!privateKey) return refuse(privateKey.status());
  // The public key derived from the private key goes through the same import, so its hex is lower
  // case and comparable with --next-key, --previous-key and the manifest.
  Result<std::string> ownHex = publicKeyHex(privateKey->get());
  if (!ownHex) return refuse("cannot derive the public key of " + keyPath + ": " + ownHex.status().detail());
  Result<PublicKey> own = importPublicKey(*ownHex, "the public key of " + keyPath);
  if (!own) return refuse(own.status());
  std::optional<PublicKey> nextKey, previousKey;
  // --next-key and --previous-key are read the same way; either one being the signing key itself
  // is refused as a usage error.
  for (const auto& [option, target] : {std::pair{"--next-key", &nextKey}, std::pair{"--previous-key", &previousKey}}) {
    if (!o.has(option)) continue;
    Result<PublicKey> read = readPublicKeyFile(o.value(option), option);
    if (!read) return refuse(read.status());
    if (read->hex == own->hex) return usageError(c, std::string(option) + " is the key of --private-key itself");
    *target = std::move(read).value();
  }
  std::vector<std::string> inputs = {keyPath, lzma, o.value("--app"), o.value("--gu"), o.value("--jre"),
                                     o.value("--next-key"), o.value("--previous-key")};
  // The server folder must not be any of the inputs, so nothing it writes can overwrite the key,
  // the tool or a folder being packed.
  if (Outcome guarded = checkOutputIsNoInput(folder, inputs); !guarded) return refuse(guarded);

  // An existing folder is accepted; madeFolder records whether this run created it, so that a
  // failed run removes only its own folder.
  const bool madeFolder = ::mkdir(folder.c_str(), 0755) == 0;
  if (!madeFolder && errno != EEXIST) return refuse("cannot make the folder " + folder + ": " + std::strerror(errno));
  MadeFolder made(folder, madeFolder);
  // The lock is held as long as its descriptor lives, here until publish returns.
  Result<UniqueFd> lock = lockServerFolder(folder);
  if (!lock) return refuse(lock.status());

  // What the folder serves now decides the rest, before anything is written.
  const std::string manifestPath = folder + "/" + std::string(kManifestFileName);
  Result<std::optional<Manifest>> found = readCurrentManifest(manifestPath, *own, previousKey);
  if (!found) return refuse(found.status());
  const std::optional<Manifest>& published = *found;
  // Starting from the published manifest carries over each component not given on this run.
  Manifest next = published ? *published : Manifest{};
  // The key that signs now is no longer a next key once the rotation is done.
  if (next.nextKeyHex == own->hex) next.nextKeyHex.clear();
  // --next-key replaces any next key the published manifest named.
  if (nextKey) next.nextKeyHex = nextKey->hex;
  // The bound is checked before adding one, so the serial cannot overflow.
  if (published && published->serial >= kMaxManifestSerial) {
    return refuse("the current manifest's serial " + std::to_string(published->serial) + " is the largest there is");
  }
  // A new folder's first manifest has serial 1; each later publish adds one.
  next.serial = published ? published->serial + 1 : 1;
  std::vector<ComponentSource> given;
  if (o.has("--refresh")) {
    if (!published) return refuse("--refresh needs a manifest in " + folder + " to publish again; there is none");
  } else {
    std::string appName = o.value("--app-name");
    // Without --app-name the name comes from the published manifest.
    if (appName.empty() && published) appName = published->app->name;
    if (appName.empty()) return usageError(c, "--app-name is required the first time a folder is published");
    // A folder serves one application; another name is refused rather than replacing it.
    if (published && appName != published->app->name) {
      return refuse("the folder " + folder + " publishes the application '" + published->app->name + "', not '" +
                    appName + "': publish another application into a folder of its own");
    }
    given = givenComponents(o, appName);
    // Refused before anything is packed: packing a JRE takes a while.
    for (const ComponentSource& source : given) {
      if (std::string problem = versionOrderProblem(source, slotOf(next, source.tail)); !problem.empty()) {
        return refuseVersion(problem);
      }
    }
  }

  // The scratch folder is made inside the server folder and holds the archives and the manifest
  // until they are placed.
  Result<std::unique_ptr<ScratchFolder>> scratch = ScratchFolder::create(folder);
  if (!scratch) return refuse(scratch.status());
  std::vector<PackedComponent> packed;
  if (int status = packComponents(c, o, given, next, privateKey->get(), lzma, **scratch, packed); status != 0) {
    scratch->reset();
    return status;
  }
  // Both times are seconds since the epoch: with 30 days, expires is now + 2592000.
  const auto now = static_cast<std::int64_t>(std::time(nullptr));
  next.published = now;
  next.expires = now + static_cast<std::int64_t>(days) * kSecondsPerDay;
  // On failure keep() is not called, so a folder this run made is removed if it is empty.
  const int status = writeServerFolder(folder, packed, next, privateKey->get(), **scratch);
  scratch->reset();
  if (status != 0) return status;
  // From here on the server folder stays, even if it was made by this run.
  made.keep();
  std::printf("pellomar-wrap: wrote %s: serial %" PRIu64 ", expires in %zu days%s\n", manifestPath.c_str(),
              next.serial, days, next.nextKeyHex.empty() ? "" : ", naming a next key");
  return 0;
}

}  // namespace

const Command& publishCommand() {
  static const Command kCommand = {
      "publish",
      "--app DIR --app-version V --private-key FILE -o SERVERDIR [options]\n"
      "       pellomar-wrap publish --refresh --private-key FILE -o SERVERDIR [options]",
      "Writes or updates the folder of static files an update server serves: each\n"
      "component's compressed, signed archive, named by its SHA-256 (never\n"
      "rewritten), and the signed manifest PellomarManifest that names them, with a\n"
      "serial that grows with each publish and an expiry time. With --jre, also the\n"
      "JRE version file and archive the extractor downloads, as jre-server writes\n"
      "them.",
      kPublishOptions,
      "Components not given are carried over from the folder's manifest, so that\n"
      "publishing the application alone keeps the published updater and JRE. A\n"
      "version lower than the published one is refused (status 2), and so is the\n"
      "same version with other content. The manifest is replaced with one rename,\n"
      "after the archives are in place; older archives stay for clients that are\n"
      "still downloading them: remove them when no client needs them. --refresh\n"
      "signs the same manifest again with a new serial and expiry: run it before\n"
      "the manifest expires, or clients refuse it and keep what they have.\n"
      "Rotating keys: publish --refresh --next-key NEW.pub with the current key;\n"
      "after at least the expiry period, publish with --private-key NEW and\n"
      "--previous-key OLD.pub.\n",
      0,
      true,
      publish};
  return kCommand;
}

}  // namespace pellomar
