// The one way anything arriving from the update server is installed: fetch,
// check its size, decompress under a cap, verify its signature, extract, and
// install as a version folder. The JRE download uses it; whatever else is
// fetched from the vendor's server must too.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/temp_folder.h"
#include "data/archive_walk.h"
#include "data/run_limits.h"
#include "download/download.h"
#include "util/status.h"

namespace pellomar {

// A download whose size and digest are known in advance (from a signed
// manifest): fetched into a cache folder, resumable across runs.
struct ExpectedDownload {
  // The exact size of the compressed archive: the download's cap.
  std::uint64_t size = 0;
  // Its SHA-256, 64 lower-case hex digits; also its name in the cache folder.
  std::string sha256;
  // Where the download is kept until the component is installed
  // (<master>/PMApps/Downloads): made 0700 when missing, refused unless
  // trusted (prepareDownloadFolder).
  std::string cacheFolder;
  // How long it may wait and how often it tries. Without a total deadline,
  // the run's download deadline (RunLimits::downloadDeadlineSeconds) is
  // the total deadline: a server that trickles never holds the run for ever.
  RetryPolicy retry;
  // When given, receives what the download did (bytes fetched twice show as
  // bytesReceived beyond size).
  DownloadStats* stats = nullptr;
};

// Makes `folder` (its parent must exist) private to this user when it is
// missing: created 0700, the mode set on its own descriptor whatever the
// umask. Success when it is then trusted (util/trust.h: this user's or
// root's, writable by nobody else, not a link); kUnsupported when it is not,
// kIo when it cannot be created. Each refusal is logged with `tag`.
Outcome prepareDownloadFolder(const std::string& folder, const char* tag);

// What to fetch and what it must be.
struct FetchRequest {
  // What the records call it ("JRE") and their tag ("[JREDownload] ").
  std::string what;
  const char* tag = "";
  // The compressed, signed archive on the update server.
  std::string url;
  // The key, and the component and version its signed component entry must
  // name: the version folder it is installed as.
  ArchiveTrust trust;
  // The folder whose LZMA tool decompresses it (the updater's; used only
  // when no other user could have replaced it), and the unpack200 for its
  // packed entries (it may be one the archive itself brings).
  std::string lzmaFolder;
  std::string unpacker;
  // Whether the splash shows while it downloads.
  bool showSplash = false;
  // When set, the archive is fetched with downloadResumable into
  // <cacheFolder>/<sha256>.p2.l2 (archiveFileNameForDigest), capped at its
  // size and checked against its digest before it is decompressed; an
  // interrupted download stays there (as .part) for the next run to resume.
  // Without it, the archive is fetched with downloadFile within the run's
  // download limits.
  std::optional<ExpectedDownload> expected;
};

// Downloads `request.url` into `folder` within the run's download limits (or,
// with `request.expected`, into its cache folder as that says),
// decompresses it into `folder` with the LZMA tool, its output capped by its
// compressed size (unpackCap), then verifies its signature and extracts its
// entries into `folder`, keeping to the same cap. The downloaded and
// decompressed files are removed as it goes (an expected download once it
// has been decompressed, or when its digest failed). A failure (logged) at the first
// step that fails; what it leaves is the caller's folder to discard.
Outcome fetchAndExtract(const FetchRequest& request, const RunLimits& limits, const std::string& folder);

// The whole step: fetchAndExtract into `temp`, then `finish` on it (what the
// component needs before it counts as installed), then `temp` is kept as
// `versionFolder`. Returns the version folder, or why not; on every failure
// the temporary folder is removed and nothing changes under `versionFolder`.
Result<std::string> fetchVerifyInstall(const FetchRequest& request, const RunLimits& limits, TempFolder temp,
                                       const std::string& versionFolder,
                                       const std::function<Outcome(const std::string& folder)>& finish);

}  // namespace pellomar
