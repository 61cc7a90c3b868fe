#include "splash/png_image.h"

#include <X11/Xutil.h>
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include "splash/png_library.h"
#include "splash/xlib_library.h"
#include "util/scoped.h"

namespace pellomar {
namespace {

// The connection, window, visual and depth images are built for.
struct Xorg {
  Display* display;
  Window drawable;
  Visual* visual;
  int depth;
};
// Plain data, so nothing runs at exit while splash threads may still draw.
Xorg xorg = {nullptr, 0, nullptr, 0};

// One decoded pixel, red, green, blue and alpha, as X pixel 0xAARRGGBB.
unsigned long toPixel(unsigned red, unsigned green, unsigned blue, unsigned alpha, bool blend) {
  if (blend) {
    // Over white, as the picture would look on a white page; floating point,
    // truncated toward zero.
    const double a = alpha / 255.0;
    red = static_cast<unsigned>(red * a + (1.0 - a) * 255.0);
    green = static_cast<unsigned>(green * a + (1.0 - a) * 255.0);
    blue = static_cast<unsigned>(blue * a + (1.0 - a) * 255.0);
  }
  return static_cast<unsigned long>(alpha) << 24 | static_cast<unsigned long>(red) << 16 |
         static_cast<unsigned long>(green) << 8 | blue;
}

// Chooses libpng's transformations so that every row decodes to red, green,
// blue and alpha, 8 bits each.
void chooseTransformations(const pnglib::Api& lib, png_structp png, png_infop info, int colorType,
                           int bitDepth) {
  if (colorType == PNG_COLOR_TYPE_PALETTE) {
    lib.png_set_palette_to_rgb(png);
    if (bitDepth < 8) lib.png_set_packing(png);
  }
  if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA) {
    lib.png_set_gray_to_rgb(png);
  }
  if (colorType == PNG_COLOR_TYPE_RGB) {
    std::puts("[HttpDownloader] RGB Image found");
    lib.png_set_filler(png, 255, PNG_FILLER_AFTER);
  }
  if (colorType == PNG_COLOR_TYPE_RGB_ALPHA) std::puts("[HttpDownloader] RGB - ALPHA Image found");
  if (bitDepth == 16) lib.png_set_strip_16(png);
  const bool transparency = lib.png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  if (transparency) lib.png_set_tRNS_to_alpha(png);
  if ((colorType == PNG_COLOR_TYPE_PALETTE || colorType == PNG_COLOR_TYPE_GRAY) && !transparency) {
    lib.png_set_filler(png, 255, PNG_FILLER_AFTER);
  }
}

// The decoder proper. libpng reports errors by longjmp back into this frame, so
// it holds no object with a destructor; what it allocates after setjmp lives in
// volatile pointers that the error path releases.
XImage* decodePng(FILE* file, const char* path, std::uint32_t& width, std::uint32_t& height) {
  const pnglib::Api* loaded = pnglib::load();
  if (loaded == nullptr) {
    std::printf("[HttpDownloader] Failed to load PNG: %s\n", path);
    return nullptr;
  }
  const pnglib::Api& lib = *loaded;
  png_structp png = lib.png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) {
    std::printf("[HttpDownloader] Failed to create PNG read struct: %s\n", path);
    return nullptr;
  }
  png_infop info = lib.png_create_info_struct(png);
  if (info == nullptr) {
    std::printf("[HttpDownloader] Failed to create PNG info struct: %s\n", path);
    lib.png_destroy_read_struct(&png, nullptr, nullptr);
    return nullptr;
  }
  png_bytep volatile row = nullptr;
  XImage* volatile image = nullptr;

  // What libpng's png_jmpbuf macro does, through the loaded library.
  if (setjmp(*lib.png_set_longjmp_fn(png, std::longjmp, sizeof(std::jmp_buf)))) {
    std::printf("[HttpDownloader] Failed to load PNG: %s\n", path);
    lib.png_destroy_read_struct(&png, &info, nullptr);
    std::free(row);
    if (image != nullptr) XDestroyImage(image);
    return nullptr;
  }

  lib.png_init_io(png, file);
  // A splash picture is a few hundred pixels a side; the cap keeps a hostile
  // header from sizing the window, the pixmaps and the buffers.
  lib.png_set_user_limits(png, kMaxSplashPictureSide, kMaxSplashPictureSide);
  lib.png_read_info(png, info);
  png_uint_32 pngWidth = 0;
  png_uint_32 pngHeight = 0;
  int bitDepth = 0;
  int colorType = 0;
  lib.png_get_IHDR(png, info, &pngWidth, &pngHeight, &bitDepth, &colorType, nullptr, nullptr, nullptr);
  width = pngWidth;
  height = pngHeight;
  // Rows are read once each, top to bottom: an interlaced file would come out
  // scrambled, so it is refused rather than shown.
  if (lib.png_get_interlace_type(png, info) != PNG_INTERLACE_NONE) {
    lib.png_error(png, "interlaced PNG files are not supported");
  }

  chooseTransformations(lib, png, info, colorType, bitDepth);
  lib.png_read_update_info(png, info);
  const std::size_t rowLength = static_cast<std::size_t>(pngWidth) * 4;
  if (lib.png_get_rowbytes(png, info) != rowLength) lib.png_error(png, "unexpected decoded row length");
  row = static_cast<png_bytep>(std::malloc(rowLength));
  if (row == nullptr) lib.png_error(png, "out of memory for a row");

  if (xorg.display != nullptr) {
    image = xlib::api().XCreateImage(xorg.display, xorg.visual, static_cast<unsigned>(xorg.depth), ZPixmap, 0,
                                     nullptr, pngWidth, pngHeight, 32, 0);
  }
  if (image != nullptr) {
    image->data = static_cast<char*>(std::malloc(static_cast<std::size_t>(pngHeight) *
                                                 static_cast<std::size_t>(image->bytes_per_line)));
    if (image->data == nullptr) {
      XDestroyImage(image);
      image = nullptr;
    }
  }
  if (image == nullptr) {
    std::printf("[HttpDownloader] Failed to create XImage for PNG: %s\n", path);
    lib.png_destroy_read_struct(&png, &info, nullptr);
    std::free(row);
    return nullptr;
  }

  const bool blend = xorg.depth < 32;
  for (png_uint_32 y = 0; y < pngHeight; ++y) {
    lib.png_read_row(png, row, nullptr);
    const png_byte* pixel = row;
    for (png_uint_32 x = 0; x < pngWidth; ++x, pixel += 4) {
      XPutPixel(image, static_cast<int>(x), static_cast<int>(y),
                toPixel(pixel[0], pixel[1], pixel[2], pixel[3], blend));
    }
  }

  lib.png_destroy_read_struct(&png, &info, nullptr);
  std::free(row);
  return image;
}

}  // namespace

int xorg_initialize(Display* display, Window drawable, int depth, Visual* visual) {
  xorg.display = display;
  xorg.drawable = drawable;
  xorg.visual = visual;
  xorg.depth = depth;
  return 1;
}

XImage* xorg_load_image_from_png(const char* path, std::uint32_t& width, std::uint32_t& height) {
  UniqueFile file = path != nullptr ? openFile(path, "rb") : nullptr;
  if (!file) {
    std::printf("[HttpDownloader] Unable to open file for reading: %s\n",
                path != nullptr ? path : "(null)");
    return nullptr;
  }
  return decodePng(file.get(), path, width, height);
}

}  // namespace pellomar
