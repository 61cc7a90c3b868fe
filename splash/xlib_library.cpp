#include "splash/xlib_library.h"

#include <dlfcn.h>

#include <cstdlib>
#include <memory>

#include "util/desktop_library.h"

namespace pellomar::xlib {

const Api* load() {
  // Loaded once, by whichever thread asks first; never unloaded.
  static const Api* const loaded = []() -> const Api* {
    void* library = openDesktopLibrary("libX11.so.6", "[Splash]", "libX11");
    if (library == nullptr) return nullptr;
    auto entries = std::make_unique<Api>();
    bool ok = true;
#define PELLOMAR_RESOLVE(name) ok = resolveDesktopEntry(library, #name, entries->name, "[Splash]", "libX11") && ok;
    PELLOMAR_XLIB_FUNCTIONS(PELLOMAR_RESOLVE)
#undef PELLOMAR_RESOLVE
    // Optional: looked up without the record a missing entry point gets.
    entries->XSetIOErrorExitHandler =
        reinterpret_cast<decltype(entries->XSetIOErrorExitHandler)>(::dlsym(library, "XSetIOErrorExitHandler"));
    return ok ? entries.release() : nullptr;
  }();
  return loaded;
}

const Api& api() {
  const Api* entries = load();
  if (entries == nullptr) std::abort();  // a display exists only once loaded
  return *entries;
}

}  // namespace pellomar::xlib
