// The splash picture loader on any file: libpng's decoding with our choice of
// transformations, the size cap, the decoded row length check and the pixel
// conversion into an X image, below depth 32 (blended over white) and at it.
// The image is built for a real visual, so a private Xvfb is started once;
// making an image is client-side only, no request reaches the server per run.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/harness.h"
#include "splash/png_image.h"
#include "splash/testing/xvfb.h"

namespace {

// Stopped by its destructor when the process exits.
pellomar::testing::Xvfb server;
Display* display = nullptr;

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  std::string why;
  if (!server.start(why)) {
    std::fprintf(stderr, "fuzz_png: no X server: %s\n", why.c_str());
    std::abort();
  }
  display = XOpenDisplay(server.display().c_str());
  if (display == nullptr) {
    std::fprintf(stderr, "fuzz_png: cannot connect to %s\n", server.display().c_str());
    std::abort();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = pellomar::fuzz::scratchPath("picture.png");
  pellomar::fuzz::writeInput(path, data, size);
  // The input's length picks the depth, so both conversions stay reachable.
  const int depth = size % 2 == 0 ? 24 : 32;
  const int screen = DefaultScreen(display);
  pellomar::xorg_initialize(display, RootWindow(display, screen), depth, DefaultVisual(display, screen));

  std::uint32_t width = 7;
  std::uint32_t height = 9;
  XImage* image = pellomar::xorg_load_image_from_png(path.c_str(), width, height);
  if (image == nullptr) return 0;
  check(width >= 1 && width <= pellomar::kMaxSplashPictureSide);
  check(height >= 1 && height <= pellomar::kMaxSplashPictureSide);
  check(static_cast<std::uint32_t>(image->width) == width);
  check(static_cast<std::uint32_t>(image->height) == height);
  check(image->bits_per_pixel == 32);
  XDestroyImage(image);
  return 0;
}
