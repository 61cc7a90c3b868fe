// Path joining and the small string helpers used to build folder names.
// Paths are byte strings with '/' as separator; nothing here normalises them.
#pragma once

#include <string>
#include <string_view>

#include "util/status.h"

namespace pellomar {

// Turns every separator into the platform's separator ('/' on Linux: a no-op).
// All path building goes through here so that one place knows the separator.
void toNativePath(std::string& path);

// Appends `name` to `base` with exactly one '/' between them when `base` does
// not already end in one. A name beginning with '/' is still appended
// ("/opt/a" + "/b" gives "/opt/a//b"): an absolute name never replaces base.
std::string& pathcat(std::string& base, std::string_view name);

// `dst` becomes `first`, then each further component joined with pathcat.
std::string& setPath(std::string& dst, std::string_view first);
std::string& setPath(std::string& dst, std::string_view first, std::string_view second);
std::string& setPath(std::string& dst, std::string_view first, std::string_view second,
                     std::string_view third);

// The `length` bytes of `s` from offset `start`, clamped to the string.
std::string allocSubstring(std::string_view s, std::size_t start, std::size_t length);

// Offset of the n-th occurrence (n counts from 1) of `c` in `s`, or -1.
int indexOf(std::string_view s, char c, int n);
// Offset of the last occurrence of `c` in `s`, or -1.
int lastIndexOf(std::string_view s, char c);

// Whether `s` ends with `suffix`.
bool endsWith(std::string_view s, std::string_view suffix);

// The longest name that still makes a version folder's name,
// "Pellomar-" NAME "-" VERSION "-complete" with a version of up to ten
// digits, within the 255 bytes a file name may have.
inline constexpr std::size_t kMaxPathNameLength = 255 - 29;

// Success when `name` (an application or JRE name) can become one component of
// a path: not empty, ".", or "..", without '/' or NUL, and at most
// kMaxPathNameLength bytes. Otherwise kUnsupported with the reason, so that no
// name ever leads outside the master folder.
Outcome checkPathName(std::string_view name);

}  // namespace pellomar
