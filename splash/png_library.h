// libpng, loaded when the first splash picture is decoded rather than linked
// into the extractor.
//
// Linked in, libpng and zlib were more than a third of the extractor's image
// (which every start reads through to find its sections, and every wrapper
// carries) and brought libm to every start, while most runs show no picture.
// Every desktop that can show a splash has libpng 1.6 (its soname is
// libpng16.so.16); without it the splash goes on without its picture. The
// entries below have libpng's own types and meaning.
#pragma once

#include <png.h>

namespace pellomar::pnglib {

#define PELLOMAR_PNG_FUNCTIONS(F) \
  F(png_create_info_struct)       \
  F(png_create_read_struct)       \
  F(png_destroy_read_struct)      \
  F(png_error)                    \
  F(png_get_IHDR)                 \
  F(png_get_interlace_type)       \
  F(png_get_rowbytes)             \
  F(png_get_valid)                \
  F(png_init_io)                  \
  F(png_read_info)                \
  F(png_read_row)                 \
  F(png_read_update_info)         \
  F(png_set_filler)               \
  F(png_set_gray_to_rgb)          \
  F(png_set_longjmp_fn)           \
  F(png_set_packing)              \
  F(png_set_palette_to_rgb)       \
  F(png_set_strip_16)             \
  F(png_set_tRNS_to_alpha)        \
  F(png_set_user_limits)

struct Api {
#define PELLOMAR_PNG_MEMBER(name) decltype(&::name) name = nullptr;
  PELLOMAR_PNG_FUNCTIONS(PELLOMAR_PNG_MEMBER)
#undef PELLOMAR_PNG_MEMBER
};

// Loads libpng once and returns its entry points; null (with a line on
// standard error, the first time) when it is missing or incomplete.
const Api* load();

}  // namespace pellomar::pnglib
