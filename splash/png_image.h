// Turns a PNG file into an X11 client-side image for the splash window's
// visual and depth. Messages are plain console lines tagged "[HttpDownloader]".
#pragma once

#include <X11/Xlib.h>

#include <cstdint>

namespace pellomar {

// Pictures wider or taller than this are refused as unsupported (libpng's own
// error text, then "Failed to load PNG"); the caller's size stays unchanged.
constexpr std::uint32_t kMaxSplashPictureSide = 4096;

// Tells the loader which connection, window, visual and depth to build images
// for. The splash calls it once, right after creating its window; a later call
// replaces the values. Returns 1.
int xorg_initialize(Display* display, Window drawable, int depth, Visual* visual);

// Decodes the PNG at `path` into a new ZPixmap XImage (32-bit pad) whose pixels
// have the layout 0xAARRGGBB. Below depth 32 every colour channel is blended
// against white by its alpha (truncated, so fully transparent is white and
// opaque keeps its colour); the alpha byte is kept as the file gives it. At
// depth 32 the channels are stored as they are.
//
// `width` and `height` receive the picture's size as soon as the header has
// been read, so they hold it even when a later step fails; when the file cannot
// be opened or the header not read they are left alone.
//
// Returns nullptr on any failure, after printing why and releasing everything;
// the caller owns the image (XDestroyImage frees it with its pixels).
// Interlaced files are refused. Main thread only.
XImage* xorg_load_image_from_png(const char* path, std::uint32_t& width, std::uint32_t& height);

}  // namespace pellomar
