// PNG loading and the bar tiles: decoded pixels and failures, on images built
// for a real X server's visual.

// GoogleTest comes before the X headers, whose None and Bool macros it cannot take.
#include <gtest/gtest.h>

#include "splash/png_image.h"

#include <X11/Xutil.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "splash/testing/x11_test.h"
#include "splash/tiles.h"

namespace pellomar {
namespace {

using testing::PngPicture;
using testing::Rgba;

// Reads the whole file as raw bytes; a file that cannot be opened gives an empty string.
std::string readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeBytes(const std::string& path, const std::string& bytes) {
  // Truncating matters in the sweep below, where each shorter prefix must fully replace the longer
  // file written before it.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A failed ASSERT here only returns from this helper, so the calling test goes on and fails
  // later on the bad file.
  ASSERT_TRUE(out) << "cannot write " << path;
}

// The 32 bits stored for pixel (x, y) of a 32-bit-per-pixel image, alpha byte
// included (XGetPixel would mask it off below depth 32).
std::uint32_t storedPixel(const XImage* image, int x, int y) {
  // Rows start every bytes_per_line bytes, which can be more than width * 4, and each pixel takes
  // 4 bytes; load checks bits_per_pixel is 32 before this is used.
  const auto* p = reinterpret_cast<const unsigned char*>(image->data) +
                  static_cast<std::size_t>(y) * static_cast<std::size_t>(image->bytes_per_line) +
                  static_cast<std::size_t>(x) * 4;
  // The image's byte order says which stored byte is the lowest; for LSBFirst the bytes 0x03 0x02
  // 0x01 0xFF read as 0xFF010203.
  if (image->byte_order == LSBFirst) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
  }
  return static_cast<std::uint32_t>(p[3]) | static_cast<std::uint32_t>(p[2]) << 8 |
         static_cast<std::uint32_t>(p[1]) << 16 | static_cast<std::uint32_t>(p[0]) << 24;
}

// Same layout as the loader's pixels; each argument must be at most 255 or it spills into the next
// channel.
std::uint32_t argb(unsigned alpha, unsigned red, unsigned green, unsigned blue) {
  return alpha << 24 | red << 16 | green << 8 | blue;
}

// What the loader stores below depth 32: each channel over white, truncated.
std::uint32_t blendedOverWhite(Rgba c) {
  // The same double arithmetic as the loader, so the results match bit for bit; green 128 at alpha
  // 128 gives 64.25 + 127 = 191.25, stored as 191.
  const double a = c.alpha / 255.0;
  auto over = [a](unsigned v) { return static_cast<unsigned>(v * a + (1.0 - a) * 255.0); };
  return argb(c.alpha, over(c.red), over(c.green), over(c.blue));
}

// The outcome of one load.
struct Loaded {
  std::vector<std::uint32_t> pixels;  // empty when the loader returned none
  // Set to the sentinels 7 and 9 by load before the call, so a test can tell whether the loader
  // wrote them.
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string output;  // standard output of the call
  // The depth the returned image reports; stays 0 when the load failed.
  int imageDepth = 0;
  // Success is judged by pixels alone, so a picture with no pixels would count as a failure.
  bool ok() const { return !pixels.empty(); }
};

// One X connection is shared by every test in the suite, opened after the base suite setup and
// closed before the base teardown.
class PngLoaderTest : public testing::XvfbTest {
 protected:
  static void SetUpTestSuite() {
    XvfbTest::SetUpTestSuite();
    // When the base set no server, no connection is opened and display_ stays null, which SetUp
    // then reports.
    if (server_ != nullptr) display_ = XOpenDisplay(displayName().c_str());
  }
  static void TearDownTestSuite() {
    if (display_ != nullptr) XCloseDisplay(display_);
    display_ = nullptr;
    XvfbTest::TearDownTestSuite();
  }
  void SetUp() override {
    XvfbTest::SetUp();
    // A test the base setup skipped needs no display, so the connection check is left out.
    if (IsSkipped()) return;
    ASSERT_NE(display_, nullptr) << "cannot connect to " << displayName();
  }

  // Loads `file` for an image of `depth` bits; width and height start as the
  // sentinels 7 and 9.
  Loaded load(const std::string& file, int depth = 24) {
    // Every load sets the loader's globals again, because it keeps the values of the last call;
    // the depth asked for here decides blending and the image depth, whatever the default visual's
    // own depth.
    const int screen = DefaultScreen(display_);
    xorg_initialize(display_, RootWindow(display_, screen), depth, DefaultVisual(display_, screen));
    Loaded result;
    result.width = 7;
    result.height = 9;
    ::testing::internal::CaptureStdout();
    XImage* image = xorg_load_image_from_png(file.c_str(), result.width, result.height);
    // The loader prints with printf, so its lines land in this captured text and tests can compare
    // them exactly.
    result.output = ::testing::internal::GetCapturedStdout();
    // On failure the result keeps empty pixels and depth 0, with whatever width and height the
    // loader left.
    if (image == nullptr) return result;
    // These pin the layout storedPixel relies on: a ZPixmap with 32 bits per pixel and rows padded
    // to 32 bits.
    EXPECT_EQ(image->format, ZPixmap);
    EXPECT_EQ(image->bitmap_pad, 32);
    EXPECT_EQ(image->bits_per_pixel, 32);
    EXPECT_EQ(static_cast<std::uint32_t>(image->width), result.width);
    EXPECT_EQ(static_cast<std::uint32_t>(image->height), result.height);
    result.imageDepth = image->depth;
    // Pixels are kept row by row, so pixel (x, y) is at index y * width + x.
    for (int y = 0; y < image->height; ++y) {
      for (int x = 0; x < image->width; ++x) result.pixels.push_back(storedPixel(image, x, y));
    }
    // Frees the image together with its pixel data, which the loader allocated.
    XDestroyImage(image);
    return result;
  }

  // Always writes the same picture.png, so each call overwrites the picture of the previous one.
  Loaded loadPicture(const PngPicture& picture, int depth = 24) {
    const std::string file = path("picture.png");
    testing::writePicture(file, picture);
    return load(file, depth);
  }

  // Inline so the static needs no definition elsewhere; TileTest uses the same connection.
  inline static Display* display_ = nullptr;
};

// Four distinct colours with different alphas, 2 x 2.
const Rgba kCorners[4] = {{10, 20, 30, 0}, {200, 100, 0, 128}, {0, 255, 60, 255}, {100, 50, 25, 64}};

TEST_F(PngLoaderTest, RgbIsOpaqueAndSaysSo) {
  PngPicture picture;
  picture.width = 3;
  picture.height = 2;
  picture.colorType = PNG_COLOR_TYPE_RGB;
  picture.rows = {{1, 2, 3, 40, 50, 60, 255, 255, 255}, {0, 0, 0, 128, 7, 200, 9, 8, 7}};
  // Depth 24 by default, so blending is on, but RGB gains an alpha of 255 and opaque pixels come
  // out unchanged.
  const Loaded loaded = loadPicture(picture);
  ASSERT_TRUE(loaded.ok()) << loaded.output;
  EXPECT_EQ(loaded.output, "[HttpDownloader] RGB Image found\n");
  EXPECT_EQ(loaded.width, 3U);
  EXPECT_EQ(loaded.height, 2U);
  EXPECT_EQ(loaded.imageDepth, 24);
  const std::vector<std::uint32_t> expected = {
      0xFF010203, 0xFF28323C, 0xFFFFFFFF, 0xFF000000, 0xFF8007C8, 0xFF090807};
  EXPECT_EQ(loaded.pixels, expected);
}

TEST_F(PngLoaderTest, RgbaIsBlendedOverWhiteBelowDepth32) {
  // Index y * 2 + x walks kCorners in the same row-major order as the loaded pixels.
  const Loaded loaded = loadPicture(testing::rgbaPicture(
      2, 2, [](std::uint32_t x, std::uint32_t y) { return kCorners[y * 2 + x]; }));
  ASSERT_TRUE(loaded.ok()) << loaded.output;
  EXPECT_EQ(loaded.output, "[HttpDownloader] RGB - ALPHA Image found\n");
  // Transparent is white, opaque keeps its colour, the alpha byte is the file's.
  EXPECT_EQ(loaded.pixels[0], 0x00FFFFFFU);
  // Red 200 at alpha 128 is 200 * 128 / 255 + 127 = 227.39, truncated to 227.
  EXPECT_EQ(loaded.pixels[1], argb(128, 227, 177, 127));
  EXPECT_EQ(loaded.pixels[2], 0xFF00FF3CU);
  // 50 * 64 / 255 + 191 is 203.55: truncated, not rounded.
  EXPECT_EQ(loaded.pixels[3], argb(64, 216, 203, 197));
}

TEST_F(PngLoaderTest, RgbaIsStoredAsItIsAtDepth32) {
  const Loaded loaded = loadPicture(
      testing::rgbaPicture(2, 2, [](std::uint32_t x, std::uint32_t y) { return kCorners[y * 2 + x]; }),
      32);
  ASSERT_TRUE(loaded.ok()) << loaded.output;
  EXPECT_EQ(loaded.imageDepth, 32);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const Rgba c = kCorners[i];
    EXPECT_EQ(loaded.pixels[static_cast<std::size_t>(i)], argb(c.alpha, c.red, c.green, c.blue));
  }
}

// A palette of four entries; `bitDepth` packs the indexes 0, 1, 2, 3, 0, ...
PngPicture palettePicture(int bitDepth) {
  PngPicture picture;
  picture.width = 8;
  picture.height = 2;
  picture.bitDepth = bitDepth;
  picture.colorType = PNG_COLOR_TYPE_PALETTE;
  picture.palette = {{255, 0, 0}, {0, 128, 0}, {1, 2, 250}, {40, 50, 60}};
  // One bit per index only reaches entries 0 and 1, so the palette is cut to two.
  if (bitDepth == 1) picture.palette.resize(2);
  const unsigned entries = static_cast<unsigned>(picture.palette.size());
  for (std::uint32_t y = 0; y < picture.height; ++y) {
    // Row bytes round up to whole bytes: at 2 bits, 8 pixels take (16 + 7) / 8 = 2 bytes.
    std::vector<unsigned char> row((picture.width * static_cast<unsigned>(bitDepth) + 7) / 8, 0);
    for (std::uint32_t x = 0; x < picture.width; ++x) {
      const unsigned index = (x + y) % entries;
      const unsigned bit = x * static_cast<unsigned>(bitDepth);
      // Packs indexes from the top bit down; at 2 bits pixel 1 starts at bit 2 and is shifted left
      // by 8 - 2 - 2 = 4.
      row[bit / 8] = static_cast<unsigned char>(
          row[bit / 8] | index << (8 - static_cast<unsigned>(bitDepth) - bit % 8));
    }
    picture.rows.push_back(row);
  }
  return picture;
}

TEST_F(PngLoaderTest, PaletteWithoutTransparencyIsOpaqueAtEveryBitDepth) {
  for (int bitDepth : {1, 2, 4, 8}) {
    SCOPED_TRACE("bit depth " + std::to_string(bitDepth));
    const PngPicture picture = palettePicture(bitDepth);
    const Loaded loaded = loadPicture(picture);
    ASSERT_TRUE(loaded.ok()) << loaded.output;
    // Palette pictures print no type line, and with no transparency chunk the loader adds an alpha
    // of 255.
    EXPECT_EQ(loaded.output, "");
    const std::size_t entries = picture.palette.size();
    for (std::uint32_t y = 0; y < 2; ++y) {
      for (std::uint32_t x = 0; x < 8; ++x) {
        const png_color c = picture.palette[(x + y) % entries];
        EXPECT_EQ(loaded.pixels[y * 8 + x], argb(255, c.red, c.green, c.blue)) << x << "," << y;
      }
    }
  }
}

TEST_F(PngLoaderTest, PaletteTransparencyGivesEachEntryItsAlpha) {
  PngPicture picture = palettePicture(8);
  // A transparency chunk shorter than the palette leaves the remaining entries opaque, which
  // alpha[3] expects.
  picture.paletteAlpha = {0, 128, 255};  // the fourth entry has none: opaque
  const Loaded raw = loadPicture(picture, 32);
  ASSERT_TRUE(raw.ok()) << raw.output;
  const unsigned alpha[4] = {0, 128, 255, 255};
  for (std::uint32_t x = 0; x < 4; ++x) {
    const png_color c = picture.palette[x];
    EXPECT_EQ(raw.pixels[x], argb(alpha[x], c.red, c.green, c.blue)) << x;
  }
  // The same picture at depth 24: entry 0 becomes white with alpha 0, entry 2 is opaque and keeps
  // its colour.
  const Loaded blended = loadPicture(picture, 24);
  ASSERT_TRUE(blended.ok()) << blended.output;
  EXPECT_EQ(blended.pixels[0], 0x00FFFFFFU);
  EXPECT_EQ(blended.pixels[1], blendedOverWhite({0, 128, 0, 128}));
  EXPECT_EQ(blended.pixels[2], 0xFF0102FAU);
}

TEST_F(PngLoaderTest, GreyDecodesToEqualChannels) {
  struct Case {
    const char* name;
    int colorType;
    int bitDepth;
    std::vector<unsigned char> row;  // four pixels
    std::vector<std::uint32_t> expected;
    bool transparentGrey;
  };
  const std::vector<Case> cases = {
      {"grey 8", PNG_COLOR_TYPE_GRAY, 8, {0, 17, 128, 255},
       {0xFF000000, 0xFF111111, 0xFF808080, 0xFFFFFFFF}, false},
      {"grey 4", PNG_COLOR_TYPE_GRAY, 4, {0x0F, 0x8A},  // 0, 15, 8, 10 scaled by 17
       {0xFF000000, 0xFFFFFFFF, 0xFF888888, 0xFFAAAAAA}, false},
      {"grey 16", PNG_COLOR_TYPE_GRAY, 16, {0x12, 0xFF, 0x80, 0x01, 0xFE, 0x00, 0x00, 0x99},
       {0xFF121212, 0xFF808080, 0xFFFEFEFE, 0xFF000000}, false},
      {"grey and alpha", PNG_COLOR_TYPE_GRAY_ALPHA, 8, {10, 255, 20, 0, 30, 128, 40, 1},
       {0xFF0A0A0A, 0x00141414, 0x801E1E1E, 0x01282828}, false},
      {"grey with a transparent value", PNG_COLOR_TYPE_GRAY, 8, {5, 6, 7, 6},
       {0xFF050505, 0x00060606, 0xFF070707, 0x00060606}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PngPicture picture;
    picture.width = 4;
    picture.height = 1;
    picture.colorType = c.colorType;
    picture.bitDepth = c.bitDepth;
    picture.rows = {c.row};
    if (c.transparentGrey) {
      picture.hasTransparentColour = true;
      // Only the grey field is set; for a grey picture it alone names the transparent value.
      picture.transparentColour.gray = 6;
    }
    const Loaded loaded = loadPicture(picture, 32);  // unblended: the raw channels show
    ASSERT_TRUE(loaded.ok()) << loaded.output;
    EXPECT_EQ(loaded.output, "");
    EXPECT_EQ(loaded.pixels, c.expected);
  }
}

TEST_F(PngLoaderTest, RgbWithATransparentColourGetsAnAlphaChannel) {
  PngPicture picture;
  picture.width = 2;
  picture.height = 1;
  // Three bytes per pixel; the second pixel matches the transparent colour 1, 2, 3 exactly and so
  // gets alpha 0.
  picture.rows = {{9, 8, 7, 1, 2, 3}};
  picture.hasTransparentColour = true;
  picture.transparentColour.red = 1;
  picture.transparentColour.green = 2;
  picture.transparentColour.blue = 3;
  const Loaded loaded = loadPicture(picture, 32);
  ASSERT_TRUE(loaded.ok()) << loaded.output;
  EXPECT_EQ(loaded.pixels, (std::vector<std::uint32_t>{0xFF090807, 0x00010203}));
}

TEST_F(PngLoaderTest, SixteenBitDecodesLikeItsEightBitCounterpart) {
  for (int colorType : {PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_RGB_ALPHA}) {
    SCOPED_TRACE(colorType == PNG_COLOR_TYPE_RGB ? "RGB" : "RGBA");
    const std::size_t channels = colorType == PNG_COLOR_TYPE_RGB ? 3 : 4;
    PngPicture eight;
    eight.width = 5;
    eight.height = 3;
    eight.colorType = colorType;
    PngPicture sixteen = eight;
    sixteen.bitDepth = 16;
    for (std::uint32_t y = 0; y < 3; ++y) {
      std::vector<unsigned char> row8;
      std::vector<unsigned char> row16;
      for (std::uint32_t i = 0; i < 5 * channels; ++i) {
        // The high bytes are the same in both pictures; the 16-bit one adds a low byte after each,
        // which must not change the result.
        const auto high = static_cast<unsigned char>((i * 37 + y * 91) % 256);
        row8.push_back(high);
        row16.push_back(high);
        row16.push_back(static_cast<unsigned char>((i * 13 + y) % 256));  // dropped
      }
      eight.rows.push_back(row8);
      sixteen.rows.push_back(row16);
    }
    const Loaded expected = loadPicture(eight);
    const Loaded loaded = loadPicture(sixteen);
    ASSERT_TRUE(expected.ok()) << expected.output;
    ASSERT_TRUE(loaded.ok()) << loaded.output;
    EXPECT_EQ(loaded.pixels, expected.pixels);
    // The type line must match as well, since the 16-bit picture has the same colour type.
    EXPECT_EQ(loaded.output, expected.output);
  }
}

TEST_F(PngLoaderTest, MissingFileLeavesTheSizeAlone) {
  // No file is written under this name, so opening fails before libpng is involved.
  const std::string file = path("absent.png");
  const Loaded loaded = load(file);
  EXPECT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.output, "[HttpDownloader] Unable to open file for reading: " + file + "\n");
  EXPECT_EQ(loaded.width, 7U);
  EXPECT_EQ(loaded.height, 9U);
}

TEST_F(PngLoaderTest, NotAPngFailsAndLeavesTheSizeAlone) {
  const std::string file = path("text.png");
  // The text is longer than a PNG signature, so libpng rejects it on reading the signature, before
  // any size is known.
  writeBytes(file, "This is not a picture, only some words that are long enough.\n");
  const Loaded loaded = load(file);
  EXPECT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.output, "[HttpDownloader] Failed to load PNG: " + file + "\n");
  EXPECT_EQ(loaded.width, 7U);
  EXPECT_EQ(loaded.height, 9U);
}

// Offset of the first IDAT chunk and the end of the last one in a PNG file.
void findImageData(const std::string& bytes, std::size_t& firstIdat, std::size_t& idatEnd) {
  // Both stay 0 when there is no IDAT; no chunk can start at 0 because the 8-byte signature is
  // there.
  firstIdat = idatEnd = 0;
  std::size_t at = 8;
  // Each chunk is a 4-byte big-endian length and a 4-byte type, then its data and a 4-byte CRC;
  // the walk stops when no full chunk header is left.
  while (at + 8 <= bytes.size()) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + at;
    const std::size_t length = static_cast<std::size_t>(p[0]) << 24 |
                               static_cast<std::size_t>(p[1]) << 16 |
                               static_cast<std::size_t>(p[2]) << 8 | p[3];
    const std::string type = bytes.substr(at + 4, 4);
    if (type == "IDAT") {
      if (firstIdat == 0) firstIdat = at;
      // Points past the CRC of the latest IDAT, so after the loop it is the end of the last one.
      idatEnd = at + 12 + length;
    }
    // Moves past this chunk's header, data and CRC: 4 + 4 + length + 4 bytes.
    at += 12 + length;
  }
}

// Every prefix of a good file: the header's size appears once the reader got
// past the header chunks, and a picture only when all image data is there
// (the end chunk is never read); otherwise the load fails with its message.
TEST_F(PngLoaderTest, TruncationSweep) {
  const PngPicture picture = testing::rgbaPicture(
      6, 5, [](std::uint32_t x, std::uint32_t y) { return testing::patternColour(x, y); });
  const std::string good = path("good.png");
  testing::writePicture(good, picture);
  // The whole file loaded at depth 24 gives the reference pixels for every prefix long enough.
  const Loaded whole = load(good);
  ASSERT_TRUE(whole.ok()) << whole.output;
  const std::string bytes = readBytes(good);
  std::size_t firstIdat = 0;
  std::size_t idatEnd = 0;
  findImageData(bytes, firstIdat, idatEnd);
  ASSERT_GT(firstIdat, 0U);

  const std::string cut = path("cut.png");
  for (std::size_t length = 0; length < bytes.size(); ++length) {
    SCOPED_TRACE("first " + std::to_string(length) + " of " + std::to_string(bytes.size()) +
                 " bytes");
    writeBytes(cut, bytes.substr(0, length));
    const Loaded loaded = load(cut);
    // The test expects the size once the first IDAT's length and type, 8 bytes, are present, since
    // the header read stops there.
    const bool headerRead = length >= firstIdat + 8;
    EXPECT_EQ(loaded.width, headerRead ? 6U : 7U);
    EXPECT_EQ(loaded.height, headerRead ? 5U : 9U);
    // From the end of the image data on the picture is complete, even with the end chunk cut or
    // missing.
    if (length >= idatEnd) {
      EXPECT_EQ(loaded.pixels, whole.pixels);
    } else {
      EXPECT_FALSE(loaded.ok());
      // Searched rather than compared, because the type line for RGBA comes before the failure
      // line once the header has been read.
      EXPECT_NE(loaded.output.find("[HttpDownloader] Failed to load PNG: " + cut + "\n"),
                std::string::npos)
          << loaded.output;
    }
  }
}

TEST_F(PngLoaderTest, CorruptImageDataFailsAfterTheHeader) {
  const std::string good = path("good.png");
  testing::writePicture(good, testing::rgbaPicture(6, 5, [](std::uint32_t x, std::uint32_t y) {
                          return testing::patternColour(x, y);
                        }));
  std::string bytes = readBytes(good);
  std::size_t firstIdat = 0;
  std::size_t idatEnd = 0;
  findImageData(bytes, firstIdat, idatEnd);
  // Flips a byte inside the first IDAT's data, after its 8-byte header, so the chunk's CRC no
  // longer matches.
  bytes[firstIdat + 10] = static_cast<char>(bytes[firstIdat + 10] ^ 0x55);
  const std::string bad = path("bad.png");
  writeBytes(bad, bytes);
  const Loaded loaded = load(bad);
  EXPECT_FALSE(loaded.ok());
  // The header is intact, so the size is written before row decoding fails.
  EXPECT_EQ(loaded.width, 6U);
  EXPECT_EQ(loaded.height, 5U);
  EXPECT_NE(loaded.output.find("[HttpDownloader] Failed to load PNG: " + bad + "\n"),
            std::string::npos)
      << loaded.output;
}

TEST_F(PngLoaderTest, InterlacedPictureIsRefused) {
  PngPicture picture = testing::rgbaPicture(
      9, 9, [](std::uint32_t x, std::uint32_t y) { return testing::patternColour(x, y); });
  picture.interlaced = true;
  const Loaded loaded = loadPicture(picture);
  EXPECT_FALSE(loaded.ok());
  // The interlace check comes after the size is read, so the loader reports 9 by 9 even though it
  // returns no image.
  EXPECT_EQ(loaded.width, 9U);
  EXPECT_EQ(loaded.height, 9U);
  EXPECT_NE(loaded.output.find("[HttpDownloader] Failed to load PNG: "), std::string::npos);
}

TEST_F(PngLoaderTest, OversizedPictureIsRefusedBeforeItsSizeIsUsed) {
  PngPicture picture;
  // One pixel over the limit given to libpng, which refuses it while reading the header, before
  // the size reaches the caller.
  picture.width = kMaxSplashPictureSide + 1;
  picture.height = 1;
  picture.colorType = PNG_COLOR_TYPE_GRAY;
  picture.rows = {std::vector<unsigned char>(picture.width, 0x80)};
  const Loaded loaded = loadPicture(picture);
  EXPECT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.width, 7U);
  EXPECT_EQ(loaded.height, 9U);
  EXPECT_NE(loaded.output.find("[HttpDownloader] Failed to load PNG: "), std::string::npos);
}

// The tile tables hold the design's colours (spot checks typed from it), and
// copyImageData turns them into opaque 0xFFRRGGBB pixels.
class TileTest : public PngLoaderTest {
 protected:
  // Builds a zeroed 24-bit image of `width` by 18 pixels and lets copyImageData fill it from
  // `table`, then reads back every pixel in row-major order.
  std::vector<std::uint32_t> tilePixels(const unsigned char* table, int width) {
    const int screen = DefaultScreen(display_);
    XImage* image = XCreateImage(display_, DefaultVisual(display_, screen), 24, ZPixmap, 0,
                                 nullptr, static_cast<unsigned>(width), 18, 32, 0);
    EXPECT_NE(image, nullptr);
    if (image == nullptr) return {};
    // Zeroed memory, so any pixel copyImageData leaves alone reads as 0 rather than as leftover
    // bytes.
    image->data = static_cast<char*>(
        std::calloc(18, static_cast<std::size_t>(image->bytes_per_line)));
    copyImageData(image, table);
    std::vector<std::uint32_t> pixels;
    for (int y = 0; y < 18; ++y) {
      for (int x = 0; x < width; ++x) pixels.push_back(storedPixel(image, x, y));
    }
    XDestroyImage(image);
    return pixels;
  }
};

TEST_F(TileTest, TablesHoldTheBarColours) {
  struct Spot {
    const char* tile;
    int x, y;
    std::uint32_t rgb;
  };
  const std::vector<Spot> spots = {
      {"track", 0, 0, 0xDADADA},     {"track", 3, 0, 0xD9D9D9},     {"track", 3, 1, 0x767676},
      {"track", 2, 7, 0xA0A0A0},     {"track", 0, 17, 0x737373},    {"track", 3, 17, 0x747474},
      {"fill", 0, 0, 0xBECDF5},      {"fill", 2, 0, 0xBDCDF5},      {"fill", 3, 1, 0x5179E4},
      {"fill", 2, 9, 0x5A7FE6},      {"fill", 2, 17, 0x103DB4},     {"fill", 3, 17, 0x0D3BB4},
      {"stripes", 1, 0, 0xAABEF2},   {"stripes", 9, 0, 0xBCCBF5},   {"stripes", 4, 9, 0x6F91E9},
      {"stripes", 0, 17, 0x3C69E0},  {"stripes", 9, 17, 0x3967E0},  {"stripes", 6, 12, 0x3B69E0},
  };
  const std::vector<std::uint32_t> track = tilePixels(tiles::track, tiles::track_w);
  const std::vector<std::uint32_t> fill = tilePixels(tiles::progress, tiles::progress_w);
  const std::vector<std::uint32_t> stripes =
      tilePixels(tiles::progress_indefinite, tiles::progress_indefinite_w);
  ASSERT_EQ(track.size(), 4U * 18);
  ASSERT_EQ(fill.size(), 4U * 18);
  ASSERT_EQ(stripes.size(), 10U * 18);
  // Each spot picks its tile's pixels and width, 10 for stripes and 4 otherwise, and expects the
  // colour with an alpha of 0xFF.
  for (const Spot& spot : spots) {
    SCOPED_TRACE(std::string(spot.tile) + " " + std::to_string(spot.x) + "," +
                 std::to_string(spot.y));
    const std::string tile = spot.tile;
    const std::vector<std::uint32_t>& pixels = tile == "track" ? track : tile == "fill" ? fill : stripes;
    const int width = tile == "stripes" ? 10 : 4;
    EXPECT_EQ(pixels[static_cast<std::size_t>(spot.y * width + spot.x)], 0xFF000000U | spot.rgb);
  }
  // Every stripes pixel, not just the spots, must be opaque.
  for (std::uint32_t pixel : stripes) EXPECT_EQ(pixel >> 24, 0xFFU);
}

TEST_F(TileTest, TableRowsArePaddedToFourBytes) {
  // Four pixels of 3 bytes give 12 bytes a row; ten pixels give 30, padded to 32, for 18 rows
  // each.
  EXPECT_EQ(sizeof tiles::track, 12U * 18);
  EXPECT_EQ(sizeof tiles::progress_lightblue, 12U * 18);
  EXPECT_EQ(sizeof tiles::progress_lighblue_indefinite, 32U * 18);
  // Pointer comparisons: each plain name must be the same array as its light-blue table.
  EXPECT_EQ(tiles::progress, tiles::progress_lightblue);
  EXPECT_EQ(tiles::progress_indefinite, tiles::progress_lighblue_indefinite);
  for (int y = 0; y < 18; ++y) {
    // The two padding bytes at the end of each stripes row, offsets 30 and 31, must be zero.
    EXPECT_EQ(tiles::progress_lighblue_indefinite[y * 32 + 30], 0) << y;
    EXPECT_EQ(tiles::progress_lighblue_indefinite[y * 32 + 31], 0) << y;
  }
}

}  // namespace
}  // namespace pellomar
