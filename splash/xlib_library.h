// libX11, loaded when a display is first opened rather than at start-up.
//
// Linking it outright makes every run load it and its own libraries (xcb,
// Xau, Xdmcp, bsd, md) before main, about half a millisecond, even when there
// is no display to talk to and no splash is ever shown. It also means a
// machine without libX11 could not run the extractor at all, not even a
// silent install. The entries below have Xlib's own types and meaning.
#pragma once

#include <X11/Xlib.h>

namespace pellomar::xlib {

#define PELLOMAR_XLIB_FUNCTIONS(F) \
  F(XAllocColor)                   \
  F(XChangeProperty)               \
  F(XCloseDisplay)                 \
  F(XCopyArea)                     \
  F(XCreateGC)                     \
  F(XCreateImage)                  \
  F(XCreatePixmap)                 \
  F(XCreateSimpleWindow)           \
  F(XDrawRectangle)                \
  F(XFillRectangle)                \
  F(XFlush)                        \
  F(XFreePixmap)                   \
  F(XInitThreads)                  \
  F(XInternAtom)                   \
  F(XMapWindow)                    \
  F(XNextEvent)                    \
  F(XOpenDisplay)                  \
  F(XPending)                      \
  F(XParseColor)                   \
  F(XPutImage)                     \
  F(XResizeWindow)                 \
  F(XSelectInput)                  \
  F(XSetErrorHandler)              \
  F(XSetIOErrorHandler)            \
  F(XSetForeground)                \
  F(XSync)                         \
  F(XUnmapWindow)

// The handler that Xlib calls after the I/O error handler has returned; its
// default ends the process.
using IOErrorExitHandler = void (*)(Display*, void*);

struct Api {
#define PELLOMAR_XLIB_MEMBER(name) decltype(&::name) name = nullptr;
  PELLOMAR_XLIB_FUNCTIONS(PELLOMAR_XLIB_MEMBER)
#undef PELLOMAR_XLIB_MEMBER
  // libX11 1.7 and later only; null with an older one. Where it is missing,
  // Xlib ends the process once the I/O error handler returns.
  void (*XSetIOErrorExitHandler)(Display*, IOErrorExitHandler, void*) = nullptr;
};

// Loads libX11 once and returns its entry points; null (with a line on
// standard error, the first time) when it is missing or incomplete.
const Api* load();

// The entry points of a library already loaded: only for code that holds a
// display, which load() must have succeeded to open.
const Api& api();

}  // namespace pellomar::xlib
