#include "core/fetch_install.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <utility>

#include "data/archive_reader.h"
#include "data/archive_tools.h"
#include "data/wrapper_layout.h"
#include "download/download.h"
#include "splash/splash.h"
#include "util/log.h"
#include "util/paths.h"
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

}  // namespace

Outcome fetchAndExtract(const FetchRequest& request, const RunLimits& limits, const std::string& folder) {
  const char* tag = request.tag;
  const char* what = request.what.c_str();
  std::string local, decompressed;
  setPath(local, folder, request.what + "Archive.p2.l2");
  setPath(decompressed, folder, request.what + "Archive.p2");
  if (request.showSplash) static_cast<void>(splash::showSplash());
  logMessage("%sDownloading %s\n", tag, what);
  if (Outcome fetched = downloadFile(request.url, local, archiveLimits(limits)); !fetched) {
    if (request.showSplash) splash::hideSplash();
    logError("%sFailed to download %s\n", tag, what);
    return fetched;
  }
  splash::setProgress(-1);
  logMessage("%s%s Downloaded OK, will extract\n", tag, what);

  const Result<std::uint64_t> cap = decompress(request, limits.unpack, local, decompressed);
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
