#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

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

// The reference's conversions of a row of A8R8G8B8 texels
// (probes/conversion_probe.cpp): narrowing keeps the high bits, luminance is
// weighted 0.2125 / 0.7154 / 0.0721 and rounded, padding bits are zero.
TEST(PixelFormatTest, MatchesTheReferenceConversions) {
  Image source = Image::Make(kFmtA8R8G8B8, 16, 1);
  for (uint32_t i = 0; i < 16; ++i) {
    const uint32_t v = i * 17;
    const uint32_t word = (0xFFu - v) << 24 | v << 16 | ((v * 3 + 7) & 0xFF) << 8 | ((v * 5 + 3) & 0xFF);
    std::memcpy(source.bytes.data() + 4 * i, &word, 4);
  }
  const struct {
    Format format;
    std::vector<uint32_t> texels;
  } cases[] = {
      {kFmtR5G6B5, {0x20, 0x11cb, 0x2375, 0x3500, 0x468a, 0x5035, 0x61c0, 0x736a, 0x8cf5, 0x9e80, 0xa82a, 0xb9d5, 0xcb5f, 0xdcea, 0xee95, 0xf83f}},
      {kFmtA4R4G4B4, {0xf000, 0xe135, 0xd26a, 0xc3a0, 0xb4d5, 0xa50a, 0x9630, 0x8765, 0x789a, 0x69d0, 0x5a05, 0x4b3a, 0x3c6f, 0x2d95, 0x1eda, 0xf0f}},
      {kFmtA1R5G5B5, {0x8000, 0x88eb, 0x91b5, 0x9a80, 0xa34a, 0xa815, 0xb0e0, 0xb9aa, 0x4675, 0x4f40, 0x540a, 0x5cf5, 0x65bf, 0x6e6a, 0x7755, 0x7c1f}},
      {kFmtL8, {0x5, 0x33, 0x62, 0x7d, 0xac, 0x23, 0x3f, 0x6d, 0x9b, 0xb7, 0x2e, 0x5c, 0x8a, 0xa6, 0xd4, 0x4b}},
      {kFmtA8L8, {0xff05, 0xee33, 0xdd62, 0xcc7d, 0xbbac, 0xaa23, 0x993f, 0x886d, 0x779b, 0x66b7, 0x552e, 0x445c, 0x338a, 0x22a6, 0x11d4, 0x4b}},
      {kFmtR3G3B2, {0x0, 0x5, 0x2e, 0x34, 0x59, 0x42, 0x64, 0x6d, 0x92, 0x98, 0xa1, 0xa6, 0xcf, 0xd1, 0xfa, 0xe3}},
      {kFmtX8R8G8B8, {0x703, 0x113a58, 0x226dad, 0x33a002, 0x44d357, 0x5506ac, 0x663901, 0x776c56, 0x889fab, 0x99d200, 0xaa0555, 0xbb38aa, 0xcc6bff, 0xdd9e54, 0xeed1a9, 0xff04fe}},
      {kFmtA8, {0xff, 0xee, 0xdd, 0xcc, 0xbb, 0xaa, 0x99, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 0x0}},
  };
  for (const auto& c : cases) {
    const Image converted = Convert(source, c.format);
    const uint32_t bytes = FindFormat(c.format)->bytesPerPixel;
    for (uint32_t i = 0; i < 16; ++i) {
      uint32_t texel = 0;
      std::memcpy(&texel, converted.bytes.data() + i * bytes, bytes);
      EXPECT_EQ(texel, c.texels[i]) << FindFormat(c.format)->name << " texel " << i;
    }
  }
  // Widening repeats the high bits.
  const uint16_t wide[4] = {0xFFFF, 0x8410, 0x0821, 0xF81F};
  Image narrow = Image::Make(kFmtR5G6B5, 4, 1);
  std::memcpy(narrow.bytes.data(), wide, 8);
  const Image widened = Convert(narrow, kFmtA8R8G8B8);
  const uint32_t expected[4] = {0xffffffff, 0xff848284, 0xff080408, 0xffff00ff};
  for (int i = 0; i < 4; ++i) {
    uint32_t texel;
    std::memcpy(&texel, widened.bytes.data() + 4 * i, 4);
    EXPECT_EQ(texel, expected[i]) << i;
  }
}

// Cases the reference's row does not cover: missing channels, signed channels
// (which clamp rather than remap), wide formats.
TEST(PixelFormatTest, ConvertsSinglePixelsBetweenFormats) {
  const struct {
    const char* name;
    Format from;
    uint32_t word;
    Format to;
    uint32_t expected;
  } cases[] = {
      {"a8 reads as black", kFmtA8, 0x7B, kFmtA8R8G8B8, 0x7B000000},
      {"l8 to argb is grey", kFmtL8, 0x40, kFmtA8R8G8B8, 0xFF404040},
      {"x8 source reads opaque", kFmtX8R8G8B8, 0x00123456, kFmtA8R8G8B8, 0xFF123456},
      {"rgb888 to argb", kFmtR8G8B8, 0x123456, kFmtA8R8G8B8, 0xFF123456},
      {"argb to x1555 pads with zero", kFmtA8R8G8B8, 0xFFFF0000, kFmtX1R5G5B5, 0x7C00},
      {"argb to 2101010", kFmtA8R8G8B8, 0xFFFF0000, kFmtA2B10G10R10, 0xC00003FF},
      {"argb to g16r16 repeats bytes", kFmtA8R8G8B8, 0xFF80FF00, kFmtG16R16, 0xFFFF8080},
      {"v8u8 negative clamps to zero", kFmtV8U8, 0x7F81, kFmtX8R8G8B8, 0x0000FF00},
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
// than rounding, which bands it.
TEST(PixelFormatTest, DitherKeepsTheAverageOfAGradient) {
  RgbaImage ramp(64, 4);
  for (uint32_t y = 0; y < 4; ++y)
    for (uint32_t x = 0; x < 64; ++x) {
      const float v = 0.3f + x * (1.0f / 31.0f) / 64.0f;  // less than one 5-bit step over the image
      ramp.at(x, y) = Rgba{v, v, v, 1};
    }
  auto blockError = [&](bool dither) {
    const RgbaImage back = ToRgba(FromRgba(ramp, kFmtR5G6B5, dither ? Quantise::Dither : Quantise::Round));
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
