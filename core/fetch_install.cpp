#include "core/fetch_install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

#include "data/archive_reader.h"
#include "data/archive_tools.h"
#include "data/server_files.h"
#include "data/wrapper_layout.h"
#include "download/download.h"
#include "splash/splash.h"
#include "util/log.h"
#include "util/paths.h"
#include "util/scoped.h"
#include "util/trust.h"
#include "util/version_folders.h"

namespace pellomar {
namespace {

// Decompresses `compressed` into `decompressed` with the LZMA tool in
// `request.lzmaFolder`, its output capped by the compressed size; returns the
// cap, which the archive's entries must keep to as well.
Result<std::uint64_t> decompress(const FetchRequest& request, const UnpackLimits& unpack,
                                 const std::string& compressed, const std::string& decompressed) {
  const char* tag = request.tag;
  logMessage("%sDecompressing %s archive\n", tag, request.what.c_str());
  std::string lzma;
  setPath(lzma, request.lzmaFolder, kLzmaToolEntry);
  if (!isTrustedBelow(request.lzmaFolder, kLzmaToolEntry)) {
    logError("%sThe LZMA tool %s cannot be used\n", tag, lzma.c_str());
    return Outcome(ErrorKind::kUnsupported, "the LZMA tool " + lzma + " cannot be trusted");
  }
  struct stat st {};
  if (::stat(compressed.c_str(), &st) != 0) {
    logError("%sFailed to decompress %s archive\n", tag, request.what.c_str());
    return Outcome(ErrorKind::kIo, "cannot examine " + compressed);
  }
  const auto compressedBytes = static_cast<std::uint64_t>(st.st_size);
  const std::uint64_t cap = unpackCap(compressedBytes, unpack);
  if (Outcome done = decompressLzmaFile(helperProgramTools(lzma.c_str(), nullptr), compressed, decompressed, compressedBytes, cap, tag); !done) {
    logError("%sFailed to decompress %s archive\n", tag, request.what.c_str());
    return done;
  }
  std::remove(compressed.c_str());
  return cap;
}

// Fetches the archive into `local`: resumable into the cache folder when its
// size and digest are expected, else into the step's folder within the run's
// download limits. Sets `local`.
Outcome fetchArchive(const FetchRequest& request, const RunLimits& limits, const std::string& folder,
                     std::string& local) {
  if (!request.expected) {
    setPath(local, folder, request.what + "Archive.p2.l2");
    return downloadFile(request.url, local, archiveLimits(limits));
  }
  const ExpectedDownload& expected = *request.expected;
  if (Outcome ready = prepareDownloadFolder(expected.cacheFolder, request.tag); !ready) return ready;
  // A digest that is not 64 hex digits (which could name a path elsewhere) is
  // refused by downloadResumable before the name is used.
  setPath(local, expected.cacheFolder, archiveFileNameForDigest(expected.sha256));
  RetryPolicy policy = expected.retry;
  if (!policy.totalDeadline) policy.totalDeadline = std::chrono::seconds(limits.downloadDeadlineSeconds);
  return downloadResumable(ResumableDownload{request.url, local, expected.size, expected.sha256}, policy,
                           expected.stats);
}

}  // namespace

Outcome prepareDownloadFolder(const std::string& folder, const char* tag) {
  if (::mkdir(folder.c_str(), 0700) == 0) {
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid() || ::fchmod(fd.get(), 0700) != 0) {
      const int error = errno;
      logError("%sUnable to make the download folder %s private: %s\n", tag, folder.c_str(), std::strerror(error));
      return Outcome(ErrorKind::kIo, "cannot set the mode of " + folder + ": " + std::strerror(error));
    }
  } else if (errno != EEXIST) {
    const int error = errno;
    logError("%sUnable to create the download folder %s: %s\n", tag, folder.c_str(), std::strerror(error));
    return Outcome(ErrorKind::kIo, "cannot create " + folder + ": " + std::strerror(error));
  }
  const Outcome trusted = checkTrusted(folder);
  if (!usableAfterTrustCheck(trusted, folder)) {
    logError("%sThe download folder %s cannot be used\n", tag, folder.c_str());
    return Outcome(ErrorKind::kUnsupported, "the download folder " + folder + " cannot be used: " + trusted.detail());
  }
  return Outcome();
}

Outcome fetchAndExtract(const FetchRequest& request, const RunLimits& limits, const std::string& folder) {
  const char* tag = request.tag;
  const char* what = request.what.c_str();
  std::string local, decompressed;
  setPath(decompressed, folder, request.what + "Archive.p2");
  if (request.showSplash) static_cast<void>(splash::showSplash());
  logMessage("%sDownloading %s\n", tag, what);
  if (Outcome fetched = fetchArchive(request, limits, folder, local); !fetched) {
    if (request.showSplash) splash::hideSplash();
    logError("%sFailed to download %s\n", tag, what);
    return fetched;
  }
  splash::setProgress(-1);
  logMessage("%s%s Downloaded OK, will extract\n", tag, what);

  const Result<std::uint64_t> cap = decompress(request, limits.unpack, local, decompressed);
  // A whole download is used once: the cache keeps only what is still
  // arriving, never a file that has been or cannot be installed.
  if (request.expected) ::unlink(local.c_str());
  if (!cap) return cap.status();
  logMessage("%sExtracting %s archive to %s\n", tag, what, folder.c_str());
  // Downloaded code is checked like any archive: signed and verified before
  // anything of it is written, and signed as the component and version it is
  // installed as, so that an archive of another version is refused here.
  if (Outcome extracted = extractArchive(helperProgramTools(nullptr, request.unpacker.c_str()), decompressed, folder, request.trust, *cap);
      !extracted) {
    return extracted;
  }
  logMessage("%sDone extracting %s archive\n", tag, what);
  return Outcome();
}

Result<std::string> fetchVerifyInstall(const FetchRequest& request, const RunLimits& limits, TempFolder temp,
                                       const std::string& versionFolder,
                                       const std::function<Outcome(const std::string& folder)>& finish) {
  if (Outcome extracted = fetchAndExtract(request, limits, temp.path()); !extracted) return extracted;
  if (finish) {
    if (Outcome finished = finish(temp.path()); !finished) return finished;
  }
  if (Outcome installed = temp.keep(versionFolder); !installed) return installed;
  return versionFolder;
}

}  // namespace pellomar
