// X-level views of the splash window, for diagnostics and tests. The driver
// needs only splash/splash.h.
#pragma once

#include <X11/Xlib.h>

namespace pellomar {

// The splash window's id on getDisplay()'s connection; 0 before a successful init.
Window splashWindow();

// How many X protocol errors the splash's error handler has ignored. The
// splash installs a handler that reports and ignores protocol errors (a window
// destroyed by another client, say), so that a splash problem never ends the
// extractor's run.
unsigned long splashIgnoredXErrors();

// Whether the connection to the display was lost (the server ended, say).
// The splash then stops drawing and every operation returns at once, as
// without a display; the run goes on.
bool splashDisplayLost();

}  // namespace pellomar
