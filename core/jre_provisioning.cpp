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

#include "core/component_install.h"
#include "core/fetch_install.h"
#include "core/hand_over.h"
#include "core/temp_folder.h"
#include "data/archive_reader.h"
#include "data/server_files.h"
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

void regenerateJsa(const std::string& jreFolder) {
  ensureWorkingFolder(jreFolder, "the JRE's java starts in");
  // A JRE without its shared archive still runs: the result only shows in the
  // spawner's records.
  static_cast<void>(runTool({getJavaExecutable(jreFolder), "-Xshare:dump"}).ok());
}

Result<TempFolder> freshTempFolder(const RunSettings& s, const char* what) {
  std::string name;
  Result<TempFolder> temp = TempFolder::create(s.master(), name);
  if (!temp) logError("Unable to create the %s temporary folder %s\n", what, name.c_str());
  return temp;
}

// Read 6 of the tail: the JRE the wrapper carries, extracted into a fresh
// temporary folder.
Result<TempFolder> extractOfflineJre(const RunSettings& s, ByteStream& tail, const std::string& guFolder,
                                     const std::string& lzma) {
  logStartSection("Extracting Offline JRE");
  logMessage("[Extractor] We want to query the JRE version to enable proxy detection.\n");
  // The version file arrives in the JRE's temporary folder, which the next
  // run removes when this one is killed meanwhile, and moves on when whole.
  Result<TempFolder> jreTemp = freshTempFolder(s, "JRE");
  if (!jreTemp) return jreTemp;
  // Only the updater reads this file; an offline JRE is installed whether it
  // arrived or not (its records say which).
  static_cast<void>(
      downloadVersionFile(guFolder, jreTemp->path(), s.updateUrl(), s.jreName(), versionFileLimits(s.limits())).ok());
  logMessage("[Extractor] Offline installer - no need to download JRE, will extract\n");
  std::string unpacker = getUnpack200Executable(jreTemp->path());
  logMessage("[Extractor] UP200 path is %s\n", unpacker.c_str());
  logMessage("[Extractor] Extracting JRE archive...\n");
  // Signed as the JRE it is installed as: the run's JRE name (after any
  // JreNameOverride) and the tail's JRE Version.
  if (Outcome read = readEntry(s, tail, lzma, unpacker.c_str(), jreTemp->path(),
                               s.archiveTrust(s.jreName(), s.fields().jreVersion), "its JRE entry");
      !read) {
    return read;
  }
  logMessage("[Extractor] Extracted JRE %s\n", s.jreName().c_str());
  logMessage("[Extractor] Regenerating jsa...\n");
  regenerateJsa(jreTemp->path());
  logEndSection("Extracting Offline JRE");
  return jreTemp;
}

// The folder of a JRE on the system that this run may copy: one whose java
// and unpack200 no other user could have changed, that meets the required
// version and that the updater's compatibility class accepts. Nothing when
// there is none (logged); a failure when the run cannot go on.
Result<std::optional<std::string>> compatibleSystemJre(const RunSettings& s) {
  using Found = std::optional<std::string>;
  std::optional<std::string> folder = findSystemJreFolder(s.params.autotest);
  if (!folder) return Found();
  std::string java, unpacker;
  setPath(java, *folder, "bin", "java");
  setPath(unpacker, *folder, "bin", "unpack200");
  logMessage("[JRESearch] Looking at JRE %s\n", java.c_str());
  // A system java is run (and copied) only when it is root's or this user's
  // and no one else can change it.
  if (!usableAfterTrustCheck(checkTrusted(java, true), java) ||
      !usableAfterTrustCheck(checkTrusted(unpacker, true), unpacker)) {
    logMessage("[JRESearch] JRE does not exist or does not have unpack200\n");
    return Found();
  }
  if (!doesFileExist(java) || !doesFileExist(unpacker) ||
      !jreMatchesVersionRequirement(java, s.fields().requiredJavaVersion)) {
    logMessage("[JRESearch] JRE does not exist or does not have unpack200\n");
    return Found();
  }
  logMessage("[JRESearch] JRE unpack200 exists %s\n", java.c_str());
  std::optional<std::string> newestGu = pickAndAllocLatestFromMaster(s.master(), kGuComponentName);
  if (!newestGu) {
    logMessage("[JRESearch] ****************************** No latest App version even after download!\n");
    return Outcome(ErrorKind::kNotFound, "no updater in " + s.master());
  }
  const Result<bool> compatible = checkAppJreCompatibility(launchRequestFor(s, *newestGu, java));
  if (!compatible) {
    // The updater's launch file or its launch-properties file is missing:
    // the hand-over could not work either.
    return asRunFailure(compatible.status());
  }
  if (!*compatible) {
    logMessage("[JRESearch] JRE failed compatibility test\n");
    return Found();
  }
  return folder;
}

// A compatible JRE on the system (compatibleSystemJre), copied into a
// temporary folder. Nothing when there is none.
Result<std::optional<TempFolder>> copySystemJre(const RunSettings& s) {
  using Copy = std::optional<TempFolder>;
  const Result<std::optional<std::string>> folder = compatibleSystemJre(s);
  if (!folder) return folder.status();
  if (!*folder) return Copy();
  const std::string& source = **folder;
  logMessage("[JRESearch] JRE is valid, copying...\n");
  Result<TempFolder> jreTemp = freshTempFolder(s, "JRE");
  if (!jreTemp) return jreTemp.status();
  const std::string& copy = jreTemp->path();
  // Done in-process: no path ever reaches a shell. The records show the
  // equivalent commands.
  logMessage("[JRESearch] Running cp -Lrf \"%s\" \"%s\"\n", source.c_str(), copy.c_str());
  if (Outcome copied = copyTreeFollowingLinks(source, copy, "[JRESearch] "); !copied) {
    logMessage("[JRESearch] *************************** Copying the system JRE %s failed\n", source.c_str());
    return copied;
  }
  std::string bin;
  setPath(bin, copy, "bin");
  logMessage("[JRESearch] Running chmod -R 755 \"%s\"\n", bin.c_str());
  // The copy has given its files their modes already; the programs in bin
  // are made sure of (0755), by the rule every install follows.
  if (Outcome modes = setInstallModes(bin); !modes) {
    logMessage("[JRESearch] *************************** The copied JRE's programs in %s cannot be made "
               "executable\n",
               bin.c_str());
    return modes;
  }
  return Copy(std::move(*jreTemp));
}

// A version file's text as a record shows it: control bytes as '?'.
std::string shownVersion(const std::string& version) {
  std::string out = version;
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return out;
}

// Whether the wrapper names an update server to download from.
Outcome requireUpdateUrl(const RunSettings& s) {
  // The placeholder names no server: nothing is ever fetched from it.
  if (isInvalidUpdateURL(s.updateUrl()) || s.updateUrl().empty()) {
    logMessage("[JREDownload] The wrapper carries no usable update URL to download a JRE from\n");
    logError("[JREDownload] Failed to download JRE version file\n");
    return Outcome(ErrorKind::kUnsupported, "no usable update URL");
  }
  return Outcome();
}

// Fetches the JRE version file from the update server to `staged` (in the
// JRE's temporary folder) and returns the version it names; a failure when
// there is none or it is not a version (checkVersionText), before anything
// else is fetched.
Result<std::string> fetchJreVersion(const RunSettings& s, const std::string& staged) {
  const std::string versionUrl = s.updateUrl() + jreVersionFileName(s.jreName());
  if (s.showsUi()) static_cast<void>(splash::showSplash());
  logMessage("[JREDownload] Fetching JRE Version from %s\n", versionUrl.c_str());
  if (Outcome fetched = downloadFile(versionUrl, staged, versionFileLimits(s.limits())); !fetched) {
    if (s.showsUi()) splash::hideSplash();
    logError("[JREDownload] Failed to download JRE version file\n");
    return fetched;
  }
  splash::setProgress(-1);
  logMessage("[JREDownload] JRE version downloaded OK [%s]\n", staged.c_str());
  const Result<std::string> versionText = readVersionFile(staged);
  if (!versionText) return versionText;
  const std::string version = *versionText;
  // The version file is not signed and its text names a URL, a folder and the
  // version the archive's signed component entry must name: it is checked
  // before the archive is fetched, so that nothing is downloaded for a text
  // that is no version.
  const VersionFault fault = checkVersionText(version);
  switch (fault) {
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
  return Outcome(fault == VersionFault::kTooLarge ? ErrorKind::kTooLarge : ErrorKind::kCorrupt,
                 "the version file " + staged + " names no version");
}

// The updater's own certificate store replaces the JRE's while the JRE is
// still in its temporary folder: a version folder is never changed once it is
// in place, so a run that ends early never leaves a JRE with the wrong store,
// and a store that cannot be copied ends the run like any failed write.
Outcome overrideCACertsBeforeInstall(const std::string& cacerts, const std::string& jreTemp) {
  logMessage("[Extractor] JRE setup. Overriding cacerts.\n");
  Outcome copied = overrideCACerts(cacerts, jreTemp);
  if (!copied) {
    logMessage("[Extractor] *************************** The cacerts override %s could not be copied into the "
               "JRE\n",
               cacerts.c_str());
  }
  return copied;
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
Outcome setInstalledJreModes(const std::string& jreTemp) {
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
  }
  return mode;
}

// What every new JRE gets in its temporary folder before it is installed:
// the updater's certificate store and its modes.
Outcome finishJre(const std::string& guFolder, const std::string& jreTemp) {
  std::string cacerts;
  setPath(cacerts, guFolder, "cacerts");
  if (Outcome copied = overrideCACertsBeforeInstall(cacerts, jreTemp); !copied) return copied;
  return setInstalledJreModes(jreTemp);
}

// The JRE's folder once it is installed, as the records show it.
std::string installedJre(const std::string& jreFolder) {
  logMessage("[Extractor] Renamed JRE folder to %s\n", jreFolder.c_str());
  std::string unpacker = getUnpack200Executable(jreFolder);
  logMessage("[Extractor] UP200 path is %s\n", unpacker.c_str());
  return jreFolder;
}

// A JRE extracted or copied into `jreTemp`, finished and installed as
// version `version`.
Result<std::string> installJre(const RunSettings& s, const std::string& guFolder, TempFolder jreTemp,
                               const std::string& version) {
  const std::string jreFolder = makeAppFolder(s.master(), s.jreName(), version);
  if (Outcome finished = finishJre(guFolder, jreTemp.path()); !finished) return finished;
  if (Outcome installed = jreTemp.keep(jreFolder); !installed) return installed;
  return installedJre(jreFolder);
}

// Logs the end of an online JRE's setup.
void logOnlineJreReady(const std::string& version) {
  logMessage("[JREDownload] Finalising setup of new JRE %s\n", version.c_str());
  logEndSection("Setting up online JRE");
}

// The version file set aside at `pending` joins the updater's folder, where
// the updater reads it, once the JRE is ready; one that cannot is dropped.
void placeVersionFile(const std::string& pending, const std::string& guFolder, const std::string& jreName) {
  std::string placed;
  setPath(placed, guFolder, jreVersionFileName(jreName));
  if (::rename(pending.c_str(), placed.c_str()) != 0) {
    logMessage("[JREDownload] Could not move the version file to %s: %s\n", placed.c_str(), std::strerror(errno));
    std::remove(pending.c_str());
  }
}

// Downloads the JRE that the update server names, verifies it and installs
// it. Everything downloaded arrives in the JRE's temporary folder: a refused
// download removes it with what it held, and one that a killed run left is
// removed by the next run as stale. Nothing installed changes before the JRE
// is whole.
Result<std::string> downloadJre(const RunSettings& s, const std::string& guFolder) {
  logMessage("[JREDownload] Failed to pick up any existing system JRE, will download\n");
  // Downloaded code is installed only when its signature can be checked:
  // without a key that imports, nothing is fetched at all.
  if (!s.header.key.key) {
    logError("[JREDownload] The wrapper carries no usable public key: a downloaded JRE could not be verified, so "
             "none is downloaded\n");
    return Outcome(ErrorKind::kSignatureRefused, "no usable public key");
  }
  if (Outcome url = requireUpdateUrl(s); !url) return url;
  Result<TempFolder> jreTemp = freshTempFolder(s, "JRE");
  if (!jreTemp) return jreTemp.status();
  std::string stagedVersion;
  setPath(stagedVersion, jreTemp->path(), jreVersionFileName(s.jreName()));
  const Result<std::string> fetched = fetchJreVersion(s, stagedVersion);
  if (!fetched) return fetched.status();
  const std::string version = *fetched;
  // The version file is not part of the JRE: it is set aside under a name of
  // ours (the archive's entries are signed by the vendor) and joins the
  // updater's folder once the JRE is ready, so that a refused archive changes
  // nothing installed.
  std::string pendingVersion;
  setPath(pendingVersion, jreTemp->path(), ".pellomar-version-file");
  if (::rename(stagedVersion.c_str(), pendingVersion.c_str()) != 0) pendingVersion.clear();

  FetchRequest request;
  request.what = "JRE";
  request.tag = "[JREDownload] ";
  request.url = s.updateUrl() + jreArchiveFileName(s.jreName(), version);
  request.trust = s.archiveTrust(s.jreName(), version);
  request.lzmaFolder = guFolder;
  request.unpacker = getUnpack200Executable(jreTemp->path());
  request.showSplash = s.showsUi();
  const auto finish = [&](const std::string& folder) {
    logMessage("[JREDownload] Regenerating jsa...\n");
    regenerateJsa(folder);
    if (!pendingVersion.empty()) placeVersionFile(pendingVersion, guFolder, s.jreName());
    logMessage("[JREDownload] Downloaded JRE is now ready.\n");
    logOnlineJreReady(version);
    return finishJre(guFolder, folder);
  };
  const std::string jreFolder = makeAppFolder(s.master(), s.jreName(), version);
  Result<std::string> installed = fetchVerifyInstall(request, s.limits(), std::move(*jreTemp), jreFolder, finish);
  if (!installed) return installed;
  return installedJre(*installed);
}

}  // namespace

Outcome finishDownloadedJre(const std::string& guFolder, const std::string& jreTemp) {
  regenerateJsa(jreTemp);
  return finishJre(guFolder, jreTemp);
}

Result<std::string> provisionJre(const RunSettings& s, ByteStream& tail, const std::string& guFolder) {
  // The JRE name becomes the JRE's folder name: without one there is nowhere
  // to put a JRE.
  if (Outcome usable = checkComponentName(s.jreName()); !usable) {
    logMessage("[Extractor] The JRE name '%s' cannot name a folder (%s); the run ends\n", s.jreName().c_str(),
               usable.detail().c_str());
    return usable;
  }
  if (!s.fields().jreVersion.empty()) {
    std::string lzma;
    setPath(lzma, guFolder, kLzmaToolEntry);
    Result<TempFolder> extracted = extractOfflineJre(s, tail, guFolder, lzma);
    if (!extracted) return extracted.status();
    return installJre(s, guFolder, std::move(*extracted), s.fields().jreVersion);
  }
  // A wrapper that carries no JRE uses the private JRE already installed
  // under its JRE name: an application update needs no other.
  if (std::optional<std::string> installed = pickAndAllocLatestFromMaster(s.master(), s.jreName())) {
    std::string jreFolder;
    setPath(jreFolder, s.master(), *installed);
    logMessage("[Extractor] Online installer - no stored JRE, will use the installed JRE %s\n", installed->c_str());
    return jreFolder;
  }
  logStartSection("Setting up online JRE");
  logMessage("[Extractor] Online installer - no stored JRE, will check for compatible system JRE\n");
  Result<std::optional<TempFolder>> copied = copySystemJre(s);
  if (!copied) return copied.status();
  if (!*copied) return downloadJre(s, guFolder);
  logOnlineJreReady(kSystemJreVersion);
  return installJre(s, guFolder, std::move(**copied), kSystemJreVersion);
}

}  // namespace pellomar
