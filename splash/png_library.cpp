/*
 * Opens libpng at run time and fills one Api table with its listed functions, giving null when any
 * of them fails to resolve.
 */
#include "splash/png_library.h"

#include <memory>

#include "util/desktop_library.h"

namespace pellomar::pnglib {

const Api* load() {
  // Loaded once, by whichever thread asks first; never unloaded.
  static const Api* const loaded = []() -> const Api* {
    void* library = openDesktopLibrary("libpng16.so.16", "[Splash]", "libpng");
    if (library == nullptr) return nullptr;
    auto entries = std::make_unique<Api>();
    bool ok = true;
// The call comes before && ok, so every entry is still tried, and reported, after an earlier one
// fails.
#define PELLOMAR_RESOLVE(name) ok = resolveDesktopEntry(library, #name, entries->name, "[Splash]", "libpng") && ok;
    PELLOMAR_PNG_FUNCTIONS(PELLOMAR_RESOLVE)
#undef PELLOMAR_RESOLVE
    return ok ? entries.release() : nullptr;
  }();
  return loaded;
}

}  // namespace pellomar::pnglib
