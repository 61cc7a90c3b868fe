#include "splash/xlib_library.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace pellomar::xlib {
namespace {

Api* loadedApi = nullptr;

template <typename F>
bool resolve(void* library, const char* name, F& out) {
  out = reinterpret_cast<F>(::dlsym(library, name));
  if (out != nullptr) return true;
  std::fprintf(stderr, "[Splash] The loaded libX11 lacks %s\n", name);
  return false;
}

}  // namespace

const Api* load() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The soname every libX11 since X11R6 carries. Never unloaded: display
    // connections and threads use it until the process ends.
    void* library = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      std::fprintf(stderr, "[Splash] Unable to load libX11: %s\n", ::dlerror());
      return;
    }
    auto* entries = new Api();
    bool ok = true;
#define PELLOMAR_XLIB_RESOLVE(name) ok = resolve(library, #name, entries->name) && ok;
    PELLOMAR_XLIB_FUNCTIONS(PELLOMAR_XLIB_RESOLVE)
#undef PELLOMAR_XLIB_RESOLVE
    if (!ok) {
      delete entries;
      return;
    }
    loadedApi = entries;
  });
  return loadedApi;
}

const Api& api() {
  const Api* entries = load();
  if (entries == nullptr) std::abort();  // a display exists only once loaded
  return *entries;
}

}  // namespace pellomar::xlib
