/*
 * Copies a window's pixels into a Screenshot and writes one out as a PNG. captureWindow fetches a
 * ZPixmap image of the whole window and packs each pixel into 0xRRGGBB, scaling every channel from
 * the image's colour mask to 8 bits; saveScreenshot splits those values back into three bytes per
 * pixel for writePng.
 */
#include "splash/testing/screenshot.h"

#include <X11/Xutil.h>

#include <utility>

#include "splash/testing/png_writer.h"

namespace pellomar::testing {
namespace {

// The 8-bit value of the channel under `mask` in `pixel`.
std::uint32_t channel(unsigned long pixel, unsigned long mask) {
  // A visual without this channel yields 0; the shift loop below needs a set bit in the mask to
  // stop.
  if (mask == 0) return 0;
  int shift = 0;
  while (((mask >> shift) & 1UL) == 0) ++shift;
  const unsigned long top = mask >> shift;
  const unsigned long value = (pixel & mask) >> shift;
  // Scales the raw value to 0..255: for a red mask of 0xF800, shift is 11 and top is 31, so a raw
  // 16 gives 16 * 255 / 31 = 131.
  return static_cast<std::uint32_t>(value * 255UL / top);
}

}  // namespace

Screenshot captureWindow(Display* display, Window window) {
  Screenshot shot;
  XWindowAttributes attributes{};
  // When the attributes cannot be read, the screenshot comes back empty, with width and height 0.
  if (XGetWindowAttributes(display, window, &attributes) == 0) return shot;
  XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                            static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  if (image == nullptr) return shot;
  shot.width = image->width;
  shot.height = image->height;
  shot.pixels.reserve(static_cast<std::size_t>(shot.width) * static_cast<std::size_t>(shot.height));
  for (int y = 0; y < shot.height; ++y) {
    for (int x = 0; x < shot.width; ++x) {
      const unsigned long pixel = XGetPixel(image, x, y);
      shot.pixels.push_back(channel(pixel, image->red_mask) << 16 |
                            channel(pixel, image->green_mask) << 8 |
                            channel(pixel, image->blue_mask));
    }
  }
  XDestroyImage(image);
  return shot;
}

bool saveScreenshot(const std::string& path, const Screenshot& shot, std::string& why) {
  PngPicture picture;
  picture.width = static_cast<std::uint32_t>(shot.width);
  picture.height = static_cast<std::uint32_t>(shot.height);
  picture.colorType = PNG_COLOR_TYPE_RGB;
  for (int y = 0; y < shot.height; ++y) {
    std::vector<unsigned char> row;
    for (int x = 0; x < shot.width; ++x) {
      const std::uint32_t rgb = shot.at(x, y);
      row.push_back(static_cast<unsigned char>(rgb >> 16));
      row.push_back(static_cast<unsigned char>(rgb >> 8));
      row.push_back(static_cast<unsigned char>(rgb));
    }
    picture.rows.push_back(std::move(row));
  }
  return writePng(path, picture, why);
}

}  // namespace pellomar::testing
