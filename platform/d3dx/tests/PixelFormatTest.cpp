#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "Implementation/PixelFormat.h"

using namespace quillomer::d3dx;

namespace {

uint32_t ConvertWord(Format from, uint32_t word, Format to) {
  Image in = Image::Make(from, 1, 1);
  std::memcpy(in.bytes.data(), &word, FindFormat(from)->bytesPerPixel);
  const Image out = Convert(in, to);
  uint32_t result = 0;
  std::memcpy(&result, out.bytes.data(), FindFormat(to)->bytesPerPixel);
  return result;
}

}  // namespace

// Channels are rounded to the nearest step when narrowed and widened by exact
// scaling (so 5-bit 31 becomes 255); padding bits are written as ones;
// luminance uses the 0.2125 / 0.7154 / 0.0721 weights; missing alpha reads as
// opaque; signed channels clamp rather than remap.
TEST(PixelFormatTest, ConvertsSinglePixelsBetweenFormats) {
  const struct {
    const char* name;
    Format from;
    uint32_t word;
    Format to;
    uint32_t expected;
  } cases[] = {
      {"argb to 565 rounds", kFmtA8R8G8B8, 0xFF84810E, kFmtR5G6B5, (16u << 11) | (32u << 5) | 2u},
      {"565 white widens to 255", kFmtR5G6B5, 0xFFFF, kFmtA8R8G8B8, 0xFFFFFFFF},
      {"565 mid widens exactly", kFmtR5G6B5, (16u << 11) | (32u << 5) | 8u, kFmtX8R8G8B8, 0xFF848242},
      {"argb to x1555 sets padding", kFmtA8R8G8B8, 0x00FF0000, kFmtX1R5G5B5, 0xFC00},
      {"argb to a1555 rounds alpha", kFmtA8R8G8B8, 0x80000000, kFmtA1R5G5B5, 0x8000},
      {"argb to a1555 alpha below half", kFmtA8R8G8B8, 0x7F000000, kFmtA1R5G5B5, 0x0000},
      {"argb to 4444", kFmtA8R8G8B8, 0x88FF7700, kFmtA4R4G4B4, 0x8F70},
      {"argb to x4444", kFmtA8R8G8B8, 0x00FF7700, kFmtX4R4G4B4, 0xFF70},
      {"argb to 332", kFmtA8R8G8B8, 0xFFFFFFFF, kFmtR3G3B2, 0xFF},
      {"argb to 8332", kFmtA8R8G8B8, 0x40249255, kFmtA8R3G3B2, 0x4000u | (1u << 5) | (4u << 2) | 1u},
      {"argb to a8 keeps alpha", kFmtA8R8G8B8, 0x7BFFFFFF, kFmtA8, 0x7B},
      {"a8 reads as black", kFmtA8, 0x7B, kFmtA8R8G8B8, 0x7B000000},
      {"argb to l8 weights", kFmtA8R8G8B8, 0xFFFF0000, kFmtL8, 54},
      {"green to l8", kFmtA8R8G8B8, 0xFF00FF00, kFmtL8, 182},
      {"l8 to argb is grey", kFmtL8, 0x40, kFmtA8R8G8B8, 0xFF404040},
      {"argb to a8l8", kFmtA8R8G8B8, 0x80FFFFFF, kFmtA8L8, 0x80FF},
      {"argb to a4l4", kFmtA8R8G8B8, 0xF0FFFFFF, kFmtA4L4, 0xEF},
      {"x8 source reads opaque", kFmtX8R8G8B8, 0x00123456, kFmtA8R8G8B8, 0xFF123456},
      {"rgb888 to argb", kFmtR8G8B8, 0x123456, kFmtA8R8G8B8, 0xFF123456},
      {"argb to 2101010", kFmtA8R8G8B8, 0xFFFF0000, kFmtA2B10G10R10, 0xC00003FF},
      {"argb to g16r16", kFmtA8R8G8B8, 0xFF00FF00, kFmtG16R16, 0xFFFF0000},
      {"v8u8 negative clamps to zero", kFmtV8U8, 0x7F81, kFmtX8R8G8B8, 0xFF00FF00},
      {"argb to v8u8 full positive", kFmtA8R8G8B8, 0xFFFFFFFF, kFmtV8U8, 0x7F7F},
      {"v8u8 to q8w8v8u8 keeps sign", kFmtV8U8, 0x8181, kFmtQ8W8V8U8, 0x7F008181},
      {"l6v5u5 luminance is unsigned", kFmtX8L8V8U8, 0xFFFF0000, kFmtL6V5U5, 0xFC00},
  };
  for (const auto& c : cases) EXPECT_EQ(ConvertWord(c.from, c.word, c.to), c.expected) << c.name;
}

TEST(PixelFormatTest, MasksMatchTableFormats) {
  EXPECT_EQ(MatchMasks(4, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, false), kFmtA8R8G8B8);
  EXPECT_EQ(MatchMasks(4, 0xFF0000, 0xFF00, 0xFF, 0, false), kFmtX8R8G8B8);
  EXPECT_EQ(MatchMasks(2, 0xF800, 0x07E0, 0x1F, 0, false), kFmtR5G6B5);
  EXPECT_EQ(MatchMasks(2, 0x7C00, 0x03E0, 0x1F, 0x8000, false), kFmtA1R5G5B5);
  EXPECT_EQ(MatchMasks(1, 0xFF, 0, 0, 0, true), kFmtL8);
  EXPECT_EQ(MatchMasks(2, 0xFF, 0, 0, 0xFF00, true), kFmtA8L8);
  // Red and blue swapped has no table format of its own.
  EXPECT_EQ(MatchMasks(4, 0xFF, 0xFF00, 0xFF0000, 0xFF000000, false), kFmtUnknown);
  const FormatInfo abgr = InfoFromMasks(4, 0xFF, 0xFF00, 0xFF0000, 0xFF000000, false);
  const Rgba p = DecodePixel(abgr, 0x80FF4000);
  EXPECT_FLOAT_EQ(p.r, 0.0f);
  EXPECT_NEAR(p.g, 64 / 255.0f, 1e-6);
  EXPECT_FLOAT_EQ(p.b, 1.0f);
  EXPECT_NEAR(p.a, 128 / 255.0f, 1e-6);
}

TEST(PixelFormatTest, PitchAndRowsOfPlainAndBlockFormats) {
  EXPECT_EQ(RowPitch(kFmtR8G8B8, 5), 15u);
  EXPECT_EQ(RowPitch(kFmtDXT1, 5), 16u);
  EXPECT_EQ(RowPitch(kFmtDXT5, 1), 16u);
  EXPECT_EQ(RowCount(kFmtDXT3, 1), 1u);
  EXPECT_EQ(RowCount(kFmtDXT3, 9), 3u);
  EXPECT_EQ(RowCount(kFmtL8, 9), 9u);
  EXPECT_EQ(Image::Make(kFmtDXT1, 6, 6).bytes.size(), 32u);
}

// Dithering keeps the local average of a shallow gradient closer to the truth
// than plain rounding, which bands it.
TEST(PixelFormatTest, DitherKeepsTheAverageOfAGradient) {
  RgbaImage ramp(64, 4);
  for (uint32_t y = 0; y < 4; ++y)
    for (uint32_t x = 0; x < 64; ++x) {
      const float v = 0.3f + x * (1.0f / 31.0f) / 64.0f;  // less than one 5-bit step over the image
      ramp.at(x, y) = Rgba{v, v, v, 1};
    }
  auto blockError = [&](bool dither) {
    const RgbaImage back = ToRgba(FromRgba(ramp, kFmtR5G6B5, dither));
    double error = 0;
    for (uint32_t bx = 0; bx < 64; bx += 4) {
      double want = 0, got = 0;
      for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = bx; x < bx + 4; ++x) want += ramp.at(x, y).r, got += back.at(x, y).r;
      error += std::fabs(want - got) / 16;
    }
    return error / 16;
  };
  EXPECT_LT(blockError(true), blockError(false) * 0.5);
}

// Blocks built by hand with known palettes.
TEST(PixelFormatTest, DecodesDxtBlocks) {
  Rgba out[16];
  // Four-colour DXT1: red and blue endpoints, index 2 is two thirds red.
  const uint8_t dxt1[8] = {0x00, 0xF8, 0x1F, 0x00, 0xAA, 0xAA, 0xAA, 0xAA};
  DecodeDxtBlock(kFmtDXT1, dxt1, out);
  EXPECT_NEAR(out[0].r, 170 / 255.0f, 1e-6);
  EXPECT_NEAR(out[0].b, 85 / 255.0f, 1e-6);
  EXPECT_EQ(out[0].a, 1.0f);
  // Three-colour DXT1 (c0 <= c1): index 3 is transparent black, index 2 the middle.
  const uint8_t dxt1a[8] = {0x1F, 0x00, 0x00, 0xF8, 0x0E, 0x00, 0x00, 0x00};
  DecodeDxtBlock(kFmtDXT1, dxt1a, out);
  EXPECT_NEAR(out[0].r, 127.5f / 255.0f, 1e-6);
  EXPECT_NEAR(out[0].b, 127.5f / 255.0f, 1e-6);
  EXPECT_EQ(out[1].a, 0.0f);
  EXPECT_EQ(out[1].r, 0.0f);
  EXPECT_EQ(out[2].r, 0.0f);
  EXPECT_EQ(out[2].b, 1.0f);
  // DXT3: explicit 4-bit alpha, texel 0 = 0x3, texel 1 = 0xF.
  uint8_t dxt3[16] = {0xF3, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};
  DecodeDxtBlock(kFmtDXT3, dxt3, out);
  EXPECT_NEAR(out[0].a, 3 / 15.0f, 1e-6);
  EXPECT_EQ(out[1].a, 1.0f);
  EXPECT_EQ(out[0].r, 1.0f);
  // DXT5 eight-alpha mode: a0 = 255, a1 = 4; index 2 = (6 * 255 + 4) / 7; index 1 = a1.
  uint8_t dxt5[16] = {255, 4, 0x0A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  DecodeDxtBlock(kFmtDXT5, dxt5, out);
  EXPECT_NEAR(out[0].a, (6 * 255 + 4) / 7.0f / 255.0f, 1e-6);
  EXPECT_NEAR(out[1].a, 4 / 255.0f, 1e-6);
  // DXT5 six-alpha mode: index 6 is 0 and index 7 is 255.
  uint8_t dxt5b[16] = {4, 255, 0x06 | (0x7 << 3), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  DecodeDxtBlock(kFmtDXT5, dxt5b, out);
  EXPECT_EQ(out[0].a, 0.0f);
  EXPECT_EQ(out[1].a, 1.0f);
}

TEST(PixelFormatTest, DxtRoundTripStaysCloseToTheSource) {
  for (Format format : {kFmtDXT1, kFmtDXT3, kFmtDXT5}) {
    RgbaImage source(10, 6);  // not a multiple of the block size
    for (uint32_t y = 0; y < 6; ++y)
      for (uint32_t x = 0; x < 10; ++x)
        source.at(x, y) = Rgba{x / 9.0f, 1.0f - x / 9.0f, 0.25f, format == kFmtDXT1 ? 1.0f : y / 5.0f};
    const RgbaImage back = ToRgba(FromRgba(source, format));
    ASSERT_EQ(back.width, 10u);
    float worst = 0, worstAlpha = 0;
    for (size_t i = 0; i < source.pixels.size(); ++i) {
      worst = std::max({worst, std::fabs(source.pixels[i].r - back.pixels[i].r),
                        std::fabs(source.pixels[i].g - back.pixels[i].g)});
      worstAlpha = std::max(worstAlpha, std::fabs(source.pixels[i].a - back.pixels[i].a));
    }
    // A red-green ramp lies on one line in colour space: four palette entries
    // per block of four columns leave at most a step of rounding.
    EXPECT_LT(worst, 0.08f) << FindFormat(format)->name;
    EXPECT_LT(worstAlpha, 0.05f) << FindFormat(format)->name;
  }
  // DXT1 keeps punched-out texels transparent.
  RgbaImage cutout(4, 4);
  for (uint32_t i = 0; i < 16; ++i) cutout.pixels[i] = (i % 3) ? Rgba{1, 0.5f, 0, 1} : Rgba{0, 0, 0, 0};
  const RgbaImage back = ToRgba(FromRgba(cutout, kFmtDXT1));
  for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(back.pixels[i].a, (i % 3) ? 1.0f : 0.0f) << i;
}
