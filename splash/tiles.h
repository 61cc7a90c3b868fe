// The progress-bar tiles: three small bitmaps stored as constant tables of
// 24-bit pixels, three bytes per pixel in the order blue, green, red, rows from
// the top, each row padded with zero bytes to a multiple of 4 bytes.
#pragma once

#include <X11/Xlib.h>

namespace pellomar {
namespace tiles {

constexpr int track_w = 4;
constexpr int track_h = 18;
constexpr int progress_w = 4;
constexpr int progress_h = 18;
constexpr int progress_indefinite_w = 10;
constexpr int progress_indefinite_h = 18;

// Bytes in one stored row of a tile `width` pixels wide.
constexpr int rowBytes(int width) { return (3 * width + 3) / 4 * 4; }

// The empty part of the bar: grey vertical gradient, darker right-hand column.
extern const unsigned char track[rowBytes(track_w) * track_h];
// The filled part: blue vertical gradient, darker right-hand column.
extern const unsigned char progress_lightblue[rowBytes(progress_w) * progress_h];
// The indefinite tile: blue with lighter diagonal stripes; repeats seamlessly
// every progress_indefinite_w pixels.
extern const unsigned char
    progress_lighblue_indefinite[rowBytes(progress_indefinite_w) * progress_indefinite_h];

// The tables the bar is drawn from.
extern const unsigned char* const progress;             // progress_lightblue
extern const unsigned char* const progress_indefinite;  // progress_lighblue_indefinite

}  // namespace tiles

// Fills `image` (any depth whose pixels use the 0xAARRGGBB layout) from a tile
// table whose width and height are the image's: each pixel becomes
// 0xFF000000 | red << 16 | green << 8 | blue. Does nothing for a null image or
// table.
void copyImageData(XImage* image, const unsigned char* table);

}  // namespace pellomar
