/*
 * Opens desktop libraries and finds their entry points, writing each failure to standard error
 * under the caller's prefix and label.
 */
#include "util/desktop_library.h"

#include <cstdio>

namespace pellomar {

void* openDesktopLibrary(const char* soname, const char* prefix, const char* label) {
  // RTLD_NOW binds every symbol at load, so one that cannot be resolved fails here rather than at
  // a later call.
  void* library = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) std::fprintf(stderr, "%s Unable to load %s: %s\n", prefix, label, ::dlerror());
  return library;
}

bool findDesktopEntry(void* library, const char* name, void*& entry, const char* prefix, const char* label) {
  entry = ::dlsym(library, name);
  if (entry != nullptr) return true;
  std::fprintf(stderr, "%s The loaded %s lacks %s\n", prefix, label, name);
  return false;
}

}  // namespace pellomar
