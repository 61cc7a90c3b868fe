// The names of the files a vendor's update server publishes for a JRE, as
// pellomar-wrap writes them and the extractor fetches them: one spelling for
// both sides.
#pragma once

#include <string>

namespace pellomar {

// "Pellomar-<jreName>-version.txt": the text of the JRE version to fetch.
inline std::string jreVersionFileName(const std::string& jreName) { return "Pellomar-" + jreName + "-version.txt"; }

// "Pellomar-<jreName>-<version>-archive.p2.l2": the compressed, signed JRE
// archive of that version.
inline std::string jreArchiveFileName(const std::string& jreName, const std::string& version) {
  return "Pellomar-" + jreName + "-" + version + "-archive.p2.l2";
}

}  // namespace pellomar
