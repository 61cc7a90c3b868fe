// Path joining and small string helpers for folder names.
#include "util/paths.h"

namespace pellomar {

void toNativePath(std::string& path) {
  // Linux already uses '/'; other separators would be rewritten here.
  (void)path;
}

std::string& pathcat(std::string& base, std::string_view name) {
  toNativePath(base);
  std::string tail(name);
  toNativePath(tail);
  // Joining onto an empty base yields the name itself rather than turning a
  // relative name into an absolute one.
  if (!base.empty() && base.back() != '/') base += '/';
  base += tail;
  return base;
}

std::string& setPath(std::string& dst, std::string_view first) {
  dst.assign(first);
  return dst;
}

std::string& setPath(std::string& dst, std::string_view first, std::string_view second) {
  // Build aside first: `second` may view into `dst` itself.
  std::string result(first);
  pathcat(result, second);
  dst = std::move(result);
  return dst;
}

std::string& setPath(std::string& dst, std::string_view first, std::string_view second,
                     std::string_view third) {
  std::string result(first);
  pathcat(result, second);
  pathcat(result, third);
  dst = std::move(result);
  return dst;
}

std::string allocSubstring(std::string_view s, std::size_t start, std::size_t length) {
  if (start >= s.size()) return std::string();
  return std::string(s.substr(start, length));
}

int indexOf(std::string_view s, char c, int n) {
  if (n < 1) return -1;
  int seen = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == c && ++seen == n) return static_cast<int>(i);
  }
  return -1;
}

int lastIndexOf(std::string_view s, char c) {
  const std::size_t at = s.rfind(c);
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

Outcome checkPathName(std::string_view name) {
  if (name.empty()) return Outcome(ErrorKind::kUnsupported, "it is empty");
  if (name == "." || name == "..") return Outcome(ErrorKind::kUnsupported, "it names a folder of its own");
  if (name.find('/') != std::string_view::npos) return Outcome(ErrorKind::kUnsupported, "it holds a '/'");
  if (name.find('\0') != std::string_view::npos) return Outcome(ErrorKind::kUnsupported, "it holds a NUL byte");
  if (name.size() > kMaxPathNameLength) {
    return Outcome(ErrorKind::kUnsupported, "it is longer than " + std::to_string(kMaxPathNameLength) + " bytes");
  }
  return Outcome();
}

}  // namespace pellomar
