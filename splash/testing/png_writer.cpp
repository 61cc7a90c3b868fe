/*
 * Writes a PngPicture to a PNG file with libpng. writePng checks the row count, opens the file and
 * hands it to encode, which sets the header and the optional palette and transparency chunks, then
 * writes the rows. libpng errors come back through setjmp as a false result, and writePng turns
 * every failure into a reason in `why`.
 */
#include "splash/testing/png_writer.h"

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

namespace pellomar::testing {
namespace {

// libpng returns here by longjmp on errors: no local objects with destructors.
bool encode(FILE* file, const PngPicture& picture) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  // Any libpng error after this point jumps back here, freeing both structures.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, picture.width, picture.height, picture.bitDepth, picture.colorType,
               picture.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!picture.palette.empty()) {
    png_set_PLTE(png, info, picture.palette.data(), static_cast<int>(picture.palette.size()));
  }
  if (!picture.paletteAlpha.empty()) {
    png_set_tRNS(png, info, picture.paletteAlpha.data(),
                 static_cast<int>(picture.paletteAlpha.size()), nullptr);
  } else if (picture.hasTransparentColour) {
    png_set_tRNS(png, info, nullptr, 0, &picture.transparentColour);
  }
  png_write_info(png, info);
  // With Adam7 libpng reports seven passes, and every row is given again on each pass; libpng
  // keeps only that pass's pixels.
  const int passes = picture.interlaced ? png_set_interlace_handling(png) : 1;
  for (int pass = 0; pass < passes; ++pass) {
    for (std::uint32_t y = 0; y < picture.height; ++y) png_write_row(png, picture.rows[y].data());
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

bool writePng(const std::string& path, const PngPicture& picture, std::string& why) {
  if (picture.rows.size() != picture.height) {
    why = "the picture has " + std::to_string(picture.rows.size()) + " rows, not " +
          std::to_string(picture.height);
    return false;
  }
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    why = "cannot create " + path + ": " + std::strerror(errno);
    return false;
  }
  const bool encoded = encode(file, picture);
  // The file is closed even after a failed encode, and a failed close (buffered data not written)
  // also counts as failure.
  const bool closed = std::fclose(file) == 0;
  if (!encoded || !closed) {
    // An encoding failure takes precedence in the message over a close failure.
    why = encoded ? "cannot write " + path : "libpng could not encode " + path;
    return false;
  }
  return true;
}

}  // namespace pellomar::testing
