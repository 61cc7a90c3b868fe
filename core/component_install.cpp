/*
 * Extracts the updater and, for an offline wrapper, the application from the wrapper's tail into
 * temporary folders under the master folder, moving each into its version folder only after all
 * its entries are read. Both functions consume the same tail stream in turn, so entries are read
 * in the order the wrapper stores them: the LZMA tool, the splash, the remaining updater entries,
 * then the application entries. The application's entries go through the updater folder's LZMA
 * tool, which must pass isTrustedBelow, and the JRE's unpack200, which is dropped when it does
 * not.
 */
#include "core/component_install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/temp_folder.h"
#include "data/archive_reader.h"
#include "data/archive_tools.h"
#include "launch/launch_file.h"
#include "util/file_ops.h"
#include "util/log.h"
#include "util/paths.h"
#include "util/scoped.h"
#include "util/trust.h"
#include "util/version_folders.h"

namespace pellomar {
namespace {

// Passed as the missing description to every readEntry here, so a truncated tail is reported as
// ending before all of its entries were read.
constexpr const char* kAllEntries = "all of its entries were read";

// Writes the run's splash image over the extracted one only when the settings allow it and supply
// a non-empty image; failures are only logged, and a failed write removes the half-written file.
void writeSplashOverride(const RunSettings& s, const std::string& guTemp) {
  if (s.fields().canOverrideSplash != "1") return;
  logMessage("[Extractor] Authorised to override the splash image.\n");
  const auto& image = s.params.splashImage;
  if (!image || image->empty()) return;
  std::string path;
  setPath(path, guTemp, kSplashEntry);
  logMessage("[Extractor] Overwriting splash image at %s\n", path.c_str());
  // The picture is only read: 0644 through its descriptor whatever the
  // umask, and a link of that name is not written through.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  UniqueFile out;
  if (fd.valid() && ::fchmod(fd.get(), kDataFileMode) == 0) out.reset(::fdopen(fd.get(), "wb"));
  if (!out) {
    logMessage("[Extractor] *************************** Could not write the splash image %s: %s\n", path.c_str(),
               std::strerror(errno));
    return;
  }
  // The FILE now owns the descriptor; releasing it keeps UniqueFd from closing it a second time.
  fd.release();
  bool written = std::fwrite(image->data(), 1, image->size(), out.get()) == image->size();
  // A failed close can lose buffered bytes, so it counts as a failed write as well.
  if (!closeFile(std::move(out)) || !written) {
    logMessage("[Extractor] *************************** Could not write the splash image %s\n", path.c_str());
    std::remove(path.c_str());
  }
}

}  // namespace

// Reads the next entry of the tail into target with the helper tools and the unpack limits; an
// extractor error is passed through, and a step other than kProcessed means the tail ended early.
Outcome readEntry(const RunSettings& s, ByteStream& tail, const std::string& lzma, const char* unpacker,
                  const std::string& target, const ArchiveTrust& component, const char* missing) {
  const Result<EntryStep> step =
      extractArchiveFileIgnoreSignature(helperProgramTools(lzma.c_str(), unpacker), target, tail, component,
                                        s.limits().unpack);
  if (!step) return step.status();
  if (*step != EntryStep::kProcessed) {
    logMessage("[Extractor] *************************** The wrapper's tail ends before %s: the wrapper is "
               "truncated or damaged\n",
               missing);
    return Outcome(ErrorKind::kTruncated, std::string("the wrapper's tail ends before ") + missing);
  }
  return Outcome();
}

Result<std::optional<std::string>> installUpdater(const RunSettings& s, ByteStream& tail) {
  const std::string guFolder = makeAppFolder(s.master(), kGuComponentName, s.fields().guVersion);
  // The temporary folder is created exclusively, so the name logged is the
  // one actually used.
  std::string guTempName;
  Result<TempFolder> guTemp = TempFolder::create(s.master(), guTempName);
  logMessage("[Extractor] GU folder is %s\n", guFolder.c_str());
  logMessage("[Extractor] GU temp is %s\n", guTempName.c_str());
  if (!guTemp) {
    // The folder and the system's reason: a missing or read-only home, a file
    // where a folder belongs, an install for all users run by a user.
    logMessage("[Extractor] Cannot install into %s: %s\n", s.master().c_str(), guTemp.status().detail().c_str());
    logMessage("[Extractor] Unable to create GU Temp folder - assuming elevation required\n");
    logMessage("[Extractor] Performing elevated setup and launch");
    // An empty optional, not a failed Outcome, marks the case the log calls elevation required.
    return std::optional<std::string>();
  }

  const std::string& folder = guTemp->path();
  const ArchiveTrust gu = s.archiveTrust(kGuComponentName, s.fields().guVersion);
  std::string lzma;
  setPath(lzma, folder, kLzmaToolEntry);
  logMessage("[Extractor] LZMA path is %s\n", lzma.c_str());
  // The first entry is the LZMA tool, made executable below before the next reads, which pass its
  // path.
  if (Outcome read = readEntry(s, tail, lzma, nullptr, folder, gu, kAllEntries); !read) return read;  // the LZMA tool
  logMessage("[Extractor] Ensuring LZMA is executable.\n");
  if (!setFileInstallMode(lzma, installMode())) {
    logMessage("[Extractor] ***************************** Error setting LZMA executable!\n");
  }
  if (Outcome read = readEntry(s, tail, lzma, nullptr, folder, gu, kAllEntries); !read) return read;  // the splash
  writeSplashOverride(s, folder);
  // The rest of the updater's entries, kFirstGuRead through kLastGuRead inclusive; a failed read
  // returns before keep, so nothing reaches guFolder.
  for (int entry = kFirstGuRead; entry <= kLastGuRead; ++entry) {
    if (Outcome read = readEntry(s, tail, lzma, nullptr, folder, gu, kAllEntries); !read) return read;
  }
  logMessage("[Extractor] Extracted GU and GU Version\n");
  logMessage("[Extractor] Renaming GU folder to %s\n", guFolder.c_str());
  // keep moves the temp folder to its version folder; only after that is the folder's mode changed
  // and the path returned.
  if (Outcome installed = guTemp->keep(guFolder); !installed) return installed;
  // Its files carry their own modes; the folder's is the install's.
  static_cast<void>(chmod777(guFolder).ok());
  return std::optional<std::string>(guFolder);
}

Outcome installApplication(const RunSettings& s, ByteStream& tail, const std::string& guFolder,
                           const std::string& jreFolder) {
  // An empty application version marks an online wrapper: success with nothing read from the tail.
  if (s.fields().appVersion.empty()) {
    logMessage("[Extractor] Online installer - no app to extract\n");
    return Outcome();
  }
  const std::string appFolder = makeAppFolder(s.master(), s.fields().appName, s.fields().appVersion);
  std::string lzma, unpacker;
  setPath(lzma, guFolder, kLzmaToolEntry);
  setPath(unpacker, jreFolder, "bin", "unpack200");
  // The helpers run on the application's archive only when nobody else could
  // have replaced them; an unpack200 that could have been is as good as none.
  if (!isTrustedBelow(guFolder, kLzmaToolEntry)) {
    logError("The LZMA tool %s cannot be used\n", lzma.c_str());
    return Outcome(ErrorKind::kUnsupported, "the LZMA tool " + lzma + " cannot be trusted");
  }
  const bool unpackerUsable = isTrustedBelow(jreFolder, "bin/unpack200");
  std::string appTempName;
  Result<TempFolder> appTemp = TempFolder::create(s.master(), appTempName);
  logMessage("[Extractor] Offline installer - app to extract.");
  logMessage("[Extractor] APP folder is %s\n", appFolder.c_str());
  logMessage("[Extractor] APP temp is %s\n", appTempName.c_str());
  if (!appTemp) {
    logError("Unable to create App Temp folder\n");
    return appTemp.status();
  }
  logMessage("[Extractor] Extracting App...\n");
  const ArchiveTrust app = s.archiveTrust(s.fields().appName, s.fields().appVersion);
  // Each application entry goes through the updater's LZMA tool, and through unpack200 only when
  // it passed the trust check.
  for (int entry = kFirstAppRead; entry <= kLastAppRead; ++entry) {
    if (Outcome read = readEntry(s, tail, lzma, unpackerUsable ? unpacker.c_str() : nullptr, appTemp->path(), app,
                                 kAllEntries);
        !read) {
      return read;
    }
  }
  // The application folder is put in place only after every entry is read; a failed read returns
  // before keep.
  if (Outcome installed = appTemp->keep(appFolder); !installed) return installed;
  logMessage("[Extractor] Renaming App folder to %s\n", appFolder.c_str());
  return Outcome();
}

}  // namespace pellomar
