/*
 * Decides whether an entry path stays below the target folder by splitting it at each slash. It
 * refuses an empty path, a leading slash, any empty component such as "a//b" or "a/", and "..".
 */
#include "data/archive_format.h"

namespace pellomar {

bool isSafeEntryPath(std::string_view path) {
  if (path.empty() || path.front() == '/') return false;
  std::size_t start = 0;
  for (;;) {
    std::size_t slash = path.find('/', start);
    std::string_view part = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part.empty() || part == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

}  // namespace pellomar
