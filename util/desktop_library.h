// Libraries taken from the desktop and loaded by their sonames only when a run
// needs them (libX11 for a display, libpng for a splash picture, libcurl for
// a download), so that no start pays for loading them and a desktop without
// one of them still runs everything else.
#pragma once

#include <dlfcn.h>

namespace pellomar {

// Opens `soname` for the rest of the process (never closed: what it hands out
// is used until the end). Null, with "<prefix> Unable to load <label>: <why>"
// on standard error, when it cannot be loaded.
void* openDesktopLibrary(const char* soname, const char* prefix, const char* label);

// Looks up one entry point. False, with "<prefix> The loaded <label> lacks
// <name>" on standard error, when the library does not have it.
bool findDesktopEntry(void* library, const char* name, void*& entry, const char* prefix, const char* label);

template <typename F>
bool resolveDesktopEntry(void* library, const char* name, F& out, const char* prefix, const char* label) {
  void* entry = nullptr;
  if (!findDesktopEntry(library, name, entry, prefix, label)) return false;
  out = reinterpret_cast<F>(entry);
  return true;
}

}  // namespace pellomar
