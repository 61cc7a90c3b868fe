// Writes PNG files with libpng, for the splash tests' fixtures and screenshots.
#pragma once

#include <png.h>

#include <cstdint>
#include <string>
#include <vector>

namespace pellomar::testing {

struct PngPicture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int bitDepth = 8;
  int colorType = PNG_COLOR_TYPE_RGB;
  // One entry per row, packed as the file stores it (samples big-endian at 16
  // bits, several pixels a byte below 8 bits).
  std::vector<std::vector<unsigned char>> rows;
  std::vector<png_color> palette;           // PLTE, for palette pictures
  std::vector<unsigned char> paletteAlpha;  // tRNS entries for palette pictures
  bool hasTransparentColour = false;        // tRNS for grey and RGB pictures
  png_color_16 transparentColour{};
  bool interlaced = false;
};

// Writes `picture` to `path`; false with the reason in `why` on failure.
bool writePng(const std::string& path, const PngPicture& picture, std::string& why);

}  // namespace pellomar::testing
