#include "core/jre_provisioning.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "core/run_end.h"
#include "core/install_lock.h"
#include "data/archive_reader.h"
#include "data/archive_tools.h"
#include "download/download.h"
#include "launch/jre_probe.h"
#include "launch/launch_file.h"
#include "util/spawner.h"
#include "splash/splash.h"
#include "util/file_ops.h"
#include "util/log.h"
#include "util/paths.h"
#include "util/scoped.h"
#include "util/trust.h"
#include "util/version_folders.h"

namespace pellomar {
namespace {

constexpr int kMaxLinks = 40;
constexpr const char* kSystemJreVersion = "00000000000";
constexpr const char* kAutotestJava = "/opt/JRE_PMAutoTest/bin/java";

bool showsUi(const RunState& s) { return !s.silent && !s.prepareOnly; }

void regenerateJsa(const std::string& jreFolder) {
  ensureWorkingFolder(jreFolder, "the JRE's java starts in");
  // A JRE without its shared archive still runs: the result only shows in the
  // spawner's records.
  static_cast<void>(runTool({getJavaExecutable(jreFolder), "-Xshare:dump"}).ok());
}

std::string freshTempFolder(const RunState& s, const char* what) {
  std::string temp;
  if (!createAppTempFolder(s.master, temp)) {
    logError("Unable to create the %s temporary folder %s\n", what, temp.c_str());
    exitRun(1);
  }
  return temp;
}

// Read 6 of the tail: the JRE the wrapper carries.
std::string extractOfflineJre(RunState& s, const std::string& guFolder, const std::string& lzma) {
  logStartSection("Extracting Offline JRE");
  logMessage("[Extractor] We want to query the JRE version to enable proxy detection.\n");
  // The version file arrives in the JRE's temporary folder, which the next
  // run removes when this one is killed meanwhile, and moves on when whole.
  const std::string jreTemp = freshTempFolder(s, "JRE");
  downloadVersionFile(guFolder, jreTemp, s.chosenUpdateUrl, s.jreName, versionFileLimits(s.limits));
  logMessage("[Extractor] Offline installer - no need to download JRE, will extract\n");
  std::string unpacker = getUnpack200Executable(jreTemp);
  logMessage("[Extractor] UP200 path is %s\n", unpacker.c_str());
  logMessage("[Extractor] Extracting JRE archive...\n");
  {
    ExtractionScope scope(jreTemp);
    // Signed as the JRE it is installed as: the run's JRE name (after any
    // JreNameOverride) and the tail's JRE Version.
    const Result<EntryStep> step =
        extractArchiveFileIgnoreSignature(helperProgramTools(lzma.c_str(), unpacker.c_str()), jreTemp, *s.tail,
                                          s.archiveTrust(s.jreName, s.fields.jreVersion), s.limits.unpack);
    if (!step) abandonExtraction(exitStatusFor(step.status()));
    if (*step != EntryStep::kProcessed) {
      logMessage("[Extractor] *************************** The wrapper's tail ends before its JRE entry: the "
                 "wrapper is truncated or damaged\n");
      abandonExtraction(1);
    }
    logMessage("[Extractor] Extracted JRE %s\n", s.jreName.c_str());
    logMessage("[Extractor] Regenerating jsa...\n");
    regenerateJsa(jreTemp);
  }
  logEndSection("Extracting Offline JRE");
  return jreTemp;
}

// A compatible JRE on the system, copied into a temporary folder.
std::optional<std::string> copySystemJre(RunState& s) {
  std::optional<std::string> folder = findSystemJreFolder(s.autotest);
  if (!folder) return std::nullopt;
  std::string java, unpacker;
  setPath(java, *folder, "bin", "java");
  setPath(unpacker, *folder, "bin", "unpack200");
  logMessage("[JRESearch] Looking at JRE %s\n", java.c_str());
  // A system java is run (and copied) only when it is root's or this user's
  // and no one else can change it.
  if (!usableAfterTrustCheck(checkTrusted(java, true), java) ||
      !usableAfterTrustCheck(checkTrusted(unpacker, true), unpacker)) {
    logMessage("[JRESearch] JRE does not exist or does not have unpack200\n");
    return std::nullopt;
  }
  if (!doesFileExist(java) || !doesFileExist(unpacker) ||
      !jreMatchesVersionRequirement(java, s.fields.requiredJavaVersion)) {
    logMessage("[JRESearch] JRE does not exist or does not have unpack200\n");
    return std::nullopt;
  }
  logMessage("[JRESearch] JRE unpack200 exists %s\n", java.c_str());
  std::optional<std::string> newestGu = pickAndAllocLatestFromMaster(s.master, kGuComponentName);
  if (!newestGu) {
    logMessage("[JRESearch] ****************************** No latest App version even after download!\n");
    exitRun(1);
  }
  const Result<bool> compatible = checkAppJreCompatibility(launchRequestFor(s, *newestGu, java));
  if (!compatible) {
    // The updater's launch file or its launch-properties file is missing:
    // the hand-over could not work either.
    exitRun(compatible.status().kind() == ErrorKind::kIo ? 99 : 1);
  }
  if (!*compatible) {
    logMessage("[JRESearch] JRE failed compatibility test\n");
    return std::nullopt;
  }
  logMessage("[JRESearch] JRE is valid, copying...\n");
  const std::string jreTemp = freshTempFolder(s, "JRE");
  // Done in-process: no path ever reaches a shell. The records show the
  // equivalent commands.
  logMessage("[JRESearch] Running cp -Lrf \"%s\" \"%s\"\n", folder->c_str(), jreTemp.c_str());
  {
    ExtractionScope scope(jreTemp);
    if (!copyTreeFollowingLinks(*folder, jreTemp, "[JRESearch] ")) {
      logMessage("[JRESearch] *************************** Copying the system JRE %s failed\n", folder->c_str());
      abandonExtraction(1);
    }
  }
  std::string bin;
  setPath(bin, jreTemp, "bin");
  logMessage("[JRESearch] Running chmod -R 755 \"%s\"\n", bin.c_str());
  // The copy has given its files their modes already; the programs in bin
  // are made sure of (0755), by the rule every install follows.
  if (!setInstallModes(bin)) {
    ExtractionScope scope(jreTemp);
    logMessage("[JRESearch] *************************** The copied JRE's programs in %s cannot be made "
               "executable\n",
               bin.c_str());
    abandonExtraction(1);
  }
  return jreTemp;
}

// A version file's text as a record shows it: control bytes as '?'.
std::string shownVersion(const std::string& version) {
  std::string out = version;
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return out;
}

// Ends the run when the wrapper names no update server to download from.
void requireUpdateUrl(const RunState& s) {
  // The placeholder names no server: nothing is ever fetched from it.
  if (isInvalidUpdateURL(s.chosenUpdateUrl) || s.chosenUpdateUrl.empty()) {
    logMessage("[JREDownload] The wrapper carries no usable update URL to download a JRE from\n");
    logError("[JREDownload] Failed to download JRE version file\n");
    exitRun(1);
  }
}

// Fetches the JRE version file from the update server into the JRE's
// temporary folder `jreTemp` and returns the version it names, leaving the
// file at `staged`; ends the run (removing the folder) when there is none or
// it is not a version (checkVersionText), before anything else is fetched.
std::string fetchJreVersion(const RunState& s, const std::string& jreTemp, std::string& staged) {
  const std::string versionName = "Pellomar-" + s.jreName + "-version.txt";
  setPath(staged, jreTemp, versionName);
  const std::string versionUrl = s.chosenUpdateUrl + versionName;
  if (showsUi(s)) static_cast<void>(splash::showSplash());
  logMessage("[JREDownload] Fetching JRE Version from %s\n", versionUrl.c_str());
  if (!downloadFile(versionUrl, staged, versionFileLimits(s.limits))) {
    if (showsUi(s)) splash::hideSplash();
    logError("[JREDownload] Failed to download JRE version file\n");
    abandonExtraction(1);
  }
  splash::setProgress(-1);
  logMessage("[JREDownload] JRE version downloaded OK [%s]\n", staged.c_str());
  const Result<std::string> versionText = readVersionFile(staged);
  if (!versionText) abandonExtraction(1);
  const std::string version = *versionText;
  // The version file is not signed and its text names a URL, a folder and the
  // version the archive's signed component entry must name: it is checked
  // before the archive is fetched, so that nothing is downloaded for a text
  // that is no version.
  switch (checkVersionText(version)) {
    case VersionFault::kNone:
      return version;
    case VersionFault::kEmpty:
      logError("[JREDownload] Failed to detect or download a JRE (no jre version)\n");
      break;
    case VersionFault::kPathCharacter:
      logMessage("[JREDownload] Version invalid (it holds a '/' or a NUL byte)\n");
      break;
    case VersionFault::kNotANumber:
      logMessage("[JREDownload] Version invalid ('%s' holds a character other than a decimal digit)\n",
                 shownVersion(version).c_str());
      break;
    case VersionFault::kTooLarge:
      logMessage("[JREDownload] Version invalid (%s is larger than 2147483647)\n", version.c_str());
      break;
  }
  logMessage("[JREDownload] No JRE is downloaded for the version file %s\n", staged.c_str());
  abandonExtraction(1);
}

// Decompresses the downloaded archive `compressed` into `decompressed` with
// the updater's LZMA tool, its output capped by the compressed size
// (unpackCap); the cap, which the archive's entries must keep to as well.
// Ends the run (removing the JRE's temporary folder) when it fails.
std::uint64_t decompressJreArchive(const RunState& s, const std::string& guFolder, const std::string& lzma,
                                   const std::string& compressed, const std::string& decompressed) {
  logMessage("[JREDownload] Decompressing JRE archive\n");
  if (!isTrustedBelow(guFolder, kLzmaToolEntry)) {
    logError("[JREDownload] The LZMA tool %s cannot be used\n", lzma.c_str());
    abandonExtraction(1);
  }
  struct stat st {};
  if (::stat(compressed.c_str(), &st) != 0) {
    logError("[JREDownload] Failed to decompress JRE archive\n");
    abandonExtraction(1);
  }
  const auto compressedBytes = static_cast<std::uint64_t>(st.st_size);
  const std::uint64_t cap = unpackCap(compressedBytes, s.limits.unpack);
  if (!decompressLzmaFile(helperProgramTools(lzma.c_str(), nullptr), compressed, decompressed, compressedBytes, cap,
                          "[JREDownload] ")) {
    logError("[JREDownload] Failed to decompress JRE archive\n");
    abandonExtraction(1);
  }
  std::remove(compressed.c_str());
  return cap;
}

std::pair<std::string, std::string> downloadJre(RunState& s, const std::string& guFolder, const std::string& lzma) {
  logMessage("[JREDownload] Failed to pick up any existing system JRE, will download\n");
  // Downloaded code is installed only when its signature can be checked:
  // without a key that imports, nothing is fetched at all.
  if (!s.publicKey) {
    logError("[JREDownload] The wrapper carries no usable public key: a downloaded JRE could not be verified, so "
             "none is downloaded\n");
    exitRun(1);
  }
  requireUpdateUrl(s);
  // Everything downloaded arrives in the JRE's temporary folder: a refused
  // download removes it with what it held, and one that a killed run left is
  // removed by the next run as stale. Nothing installed changes before the
  // JRE is whole.
  const std::string jreTemp = freshTempFolder(s, "JRE");
  ExtractionScope scope(jreTemp);
  std::string stagedVersion;
  const std::string version = fetchJreVersion(s, jreTemp, stagedVersion);

  std::string localArchive, decompressed;
  setPath(localArchive, jreTemp, "JREArchive.p2.l2");
  setPath(decompressed, jreTemp, "JREArchive.p2");
  const std::string archiveUrl = s.chosenUpdateUrl + "Pellomar-" + s.jreName + "-" + version + "-archive.p2.l2";
  if (showsUi(s)) static_cast<void>(splash::showSplash());
  logMessage("[JREDownload] Downloading JRE\n");
  if (!downloadFile(archiveUrl, localArchive, archiveLimits(s.limits))) {
    if (showsUi(s)) splash::hideSplash();
    logError("[JREDownload] Failed to download JRE\n");
    abandonExtraction(1);
  }
  splash::setProgress(-1);
  logMessage("[JREDownload] JRE Downloaded OK, will extract\n");

  const std::uint64_t cap = decompressJreArchive(s, guFolder, lzma, localArchive, decompressed);
  const std::string unpacker = getUnpack200Executable(jreTemp);
  // The version file is not part of the JRE: it is set aside under a name of
  // ours (the archive's entries are signed by the vendor) and joins the
  // updater's folder once the JRE is ready, so that a refused archive changes
  // nothing installed.
  std::string pendingVersion;
  setPath(pendingVersion, jreTemp, ".pellomar-version-file");
  if (::rename(stagedVersion.c_str(), pendingVersion.c_str()) != 0) pendingVersion.clear();
  logMessage("[JREDownload] Extracting JRE archive to %s\n", jreTemp.c_str());
  // Downloaded code is checked like any archive: signed and verified before
  // anything of it is written, and signed as the JRE and version it is
  // installed as, so that a version file naming another version than the
  // archive's is refused here.
  if (Outcome extracted =
          extractArchive(helperProgramTools(nullptr, unpacker.c_str()), decompressed, jreTemp,
                         s.archiveTrust(s.jreName, version), cap);
      !extracted) {
    abandonExtraction(exitStatusFor(extracted));
  }
  logMessage("[JREDownload] Done extracting JRE archive\n");
  logMessage("[JREDownload] Regenerating jsa...\n");
  regenerateJsa(jreTemp);
  if (!pendingVersion.empty()) {
    std::string placed;
    setPath(placed, guFolder, "Pellomar-" + s.jreName + "-version.txt");
    if (::rename(pendingVersion.c_str(), placed.c_str()) != 0) {
      logMessage("[JREDownload] Could not move the version file to %s: %s\n", placed.c_str(), std::strerror(errno));
      std::remove(pendingVersion.c_str());
    }
  }
  logMessage("[JREDownload] Downloaded JRE is now ready.\n");
  return {jreTemp, version};
}

// The updater's own certificate store replaces the JRE's while the JRE is
// still in its temporary folder: a version folder is never changed once it is
// in place, so a run that ends early never leaves a JRE with the wrong store,
// and a store that cannot be copied ends the run like any failed write.
void overrideCACertsBeforeInstall(const std::string& cacerts, const std::string& jreTemp) {
  logMessage("[Extractor] JRE setup. Overriding cacerts.\n");
  ExtractionScope scope(jreTemp);
  if (!overrideCACerts(cacerts, jreTemp)) {
    logMessage("[Extractor] *************************** The cacerts override %s could not be copied into the "
               "JRE\n",
               cacerts.c_str());
    abandonExtraction(1);
  }
}

}  // namespace

std::optional<std::string> findSystemJreFolder(bool autotest) {
  Result<std::string> which = runCommandGetOutput("which java");
  std::string candidate;
  if (autotest) {
    candidate = kAutotestJava;
    logMessage("AutoTesting - will fake possible jave exe to '%s'\n", candidate.c_str());
  } else if (!which) {
    return std::nullopt;
  } else {
    candidate = *which;
  }
  logMessage("[JRESearch] 'which java' returned '%s'\n", candidate.c_str());

  for (int links = 0;; ++links) {
    struct stat st {};
    if (::lstat(candidate.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    if (links == kMaxLinks) {
      logMessage("[JRESearch] More than %d links from %s; giving up the search\n", kMaxLinks, candidate.c_str());
      return std::nullopt;
    }
    std::vector<char> target(5000);
    ssize_t n = ::readlink(candidate.c_str(), target.data(), target.size() - 1);
    if (n < 0) break;
    std::string next(target.data(), static_cast<std::size_t>(n));
    // A relative target names a path beside the link, not below the current
    // folder.
    if (!next.empty() && next[0] != '/') {
      int slash = lastIndexOf(candidate, '/');
      if (slash >= 0) next = candidate.substr(0, static_cast<std::size_t>(slash) + 1) + next;
    }
    logMessage("[JRESearch] Followed link %s -> %s\n", candidate.c_str(), next.c_str());
    candidate = next;
  }

  logMessage("[JRESearch] Searching for 'bin' occurrence\n");
  std::size_t bin = candidate.rfind("bin");
  logMessage("[JRESearch] Done searching for 'bin'\n");
  if (bin != std::string::npos) {
    candidate.erase(bin);
    logMessage("[JRESearch] Trimmed possibleJavaExe is %s\n", candidate.c_str());
    if (!candidate.empty() && candidate.back() == '/') {
      candidate.pop_back();
      logMessage("[JRESearch] Removed final slash: possibleJavaExe is %s\n", candidate.c_str());
    }
  }
  logMessage("[JRESearch] Final possibleJavaExe is %s\n", candidate.c_str());
  return candidate;
}

namespace {

// The modes a JRE is installed with, set while it is still in its temporary
// folder: a JRE whose programs could not be made executable never counts as
// installed. Every file and folder in it gets its mode here, whatever wrote
// it (the archive, a copy, unpack200, java's class-data dump) under whatever
// umask: folders and programs 0755, other files 0644.
void setInstalledJreModes(const std::string& jreTemp) {
  ExtractionScope scope(jreTemp);
  logMessage("[Extractor] Ensuring JRE bin is writable.\n");
  Outcome mode = setInstallModes(jreTemp);
  // Its programs live in bin: a JRE without that folder has none to run.
  std::string bin;
  setPath(bin, jreTemp, "bin");
  struct stat info {};
  if (mode && (::lstat(bin.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))) {
    mode = Outcome(ErrorKind::kNotFound, "it has no folder " + bin);
  }
  if (!mode) {
    logMessage("[Extractor] *************************** The JRE in %s cannot be given its modes: %s\n",
               jreTemp.c_str(), mode.detail().c_str());
    abandonExtraction(1);
  }
}

}  // namespace

std::string provisionJre(RunState& s, const std::string& guFolder) {
  // The JRE name becomes the JRE's folder name: without one there is nowhere
  // to put a JRE.
  if (Outcome usable = checkComponentName(s.jreName); !usable) {
    logMessage("[Extractor] The JRE name '%s' cannot name a folder (%s); the run ends\n", s.jreName.c_str(),
               usable.detail().c_str());
    exitRun(1);
  }
  std::string lzma, cacerts;
  setPath(lzma, guFolder, kLzmaToolEntry);
  setPath(cacerts, guFolder, "cacerts");

  std::string jreTemp, version;
  const bool offline = !s.fields.jreVersion.empty();
  if (offline) {
    jreTemp = extractOfflineJre(s, guFolder, lzma);
    version = s.fields.jreVersion;
  } else {
    // A wrapper that carries no JRE uses the private JRE already installed
    // under its JRE name: an application update needs no other.
    if (std::optional<std::string> installed = pickAndAllocLatestFromMaster(s.master, s.jreName)) {
      std::string jreFolder;
      setPath(jreFolder, s.master, *installed);
      logMessage("[Extractor] Online installer - no stored JRE, will use the installed JRE %s\n", installed->c_str());
      return jreFolder;
    }
    logStartSection("Setting up online JRE");
    logMessage("[Extractor] Online installer - no stored JRE, will check for compatible system JRE\n");
    if (std::optional<std::string> copied = copySystemJre(s)) {
      jreTemp = *copied;
      version = kSystemJreVersion;
    } else {
      std::tie(jreTemp, version) = downloadJre(s, guFolder, lzma);
    }
    logMessage("[JREDownload] Finalising setup of new JRE %s\n", version.c_str());
    logEndSection("Setting up online JRE");
  }

  const std::string jreFolder = makeAppFolder(s.master, s.jreName, version);
  overrideCACertsBeforeInstall(cacerts, jreTemp);
  setInstalledJreModes(jreTemp);
  if (Outcome installed = installVersionFolder(jreTemp, jreFolder); !installed) {
    logMessage("[Extractor] *************************** Could not install %s: %s\n", jreFolder.c_str(),
               installed.describe().c_str());
    exitRun(1);
  }
  logMessage("[Extractor] Renamed JRE folder to %s\n", jreFolder.c_str());
  std::string unpacker = getUnpack200Executable(jreFolder);
  logMessage("[Extractor] UP200 path is %s\n", unpacker.c_str());
  return jreFolder;
}

}  // namespace pellomar
