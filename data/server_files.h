// The names of the files a vendor's update server publishes, as pellomar-wrap
// writes them and the extractor and the updater fetch them: one spelling for
// both sides. Every name is relative to the update URL.
#pragma once

#include <string>
#include <string_view>

namespace pellomar {

// "Pellomar-<jreName>-version.txt": the text of the JRE version to fetch.
inline std::string jreVersionFileName(const std::string& jreName) { return "Pellomar-" + jreName + "-version.txt"; }

// "Pellomar-<jreName>-<version>-archive.p2.l2": the compressed, signed JRE
// archive of that version.
inline std::string jreArchiveFileName(const std::string& jreName, const std::string& version) {
  return "Pellomar-" + jreName + "-" + version + "-archive.p2.l2";
}

// The signed manifest (data/manifest.h): what the server offers, with a serial
// that only grows and an expiry time.
inline constexpr std::string_view kManifestFileName = "PellomarManifest";

// "<sha256 hex>.p2.l2": a component archive named by the lower-case hex
// SHA-256 of the file itself, so that a published file is never rewritten and
// a client that is still downloading an older one finds it unchanged.
inline std::string archiveFileNameForDigest(const std::string& sha256Hex) { return sha256Hex + ".p2.l2"; }

}  // namespace pellomar
