#include "d3dapp/TexelAccess.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "MemorySurface.h"

namespace {

using d3dapp_test::MemorySurface;

// A texel word of up to four bytes, stored little-endian at x = 1 of a row
// whose other bytes are 0xEE (a write must stay inside its texel).
struct Row {
  uint8_t bytes[16];
  explicit Row(uint32_t word = 0, unsigned size = 4) {
    std::memset(bytes, 0xEE, sizeof(bytes));
    for (unsigned i = 0; i < size; ++i) bytes[size + i] = uint8_t(word >> (8 * i));
  }
  uint32_t Word(unsigned size) const {
    uint32_t w = 0;
    for (unsigned i = 0; i < size; ++i) w |= uint32_t(bytes[size + i]) << (8 * i);
    return w;
  }
};

TEST(TexelAccessTest, ReadsEveryFormatsChannels) {
  const struct {
    const char* name;
    D3DFORMAT format;
    unsigned size;
    uint32_t word;
    TexelColor expected;
  } cases[] = {
      {"A8R8G8B8", D3DFMT_A8R8G8B8, 4, 0x80FF4000u, {1.0f, 64 / 255.0f, 0.0f, 128 / 255.0f}},
      {"X8R8G8B8 reads X as alpha", D3DFMT_X8R8G8B8, 4, 0xFF000033u, {0.0f, 0.0f, 0.2f, 1.0f}},
      {"R8G8B8", D3DFMT_R8G8B8, 3, 0x336699u, {0.2f, 0.4f, 0.6f, 0.0f}},
      {"R5G6B5 red", D3DFMT_R5G6B5, 2, 0xF800u, {1.0f, 0.0f, 0.0f, 0.0f}},
      {"R5G6B5 green", D3DFMT_R5G6B5, 2, 0x07E0u, {0.0f, 1.0f, 0.0f, 0.0f}},
      {"X1R5G5B5", D3DFMT_X1R5G5B5, 2, 0x801Fu, {0.0f, 0.0f, 1.0f, 1.0f}},
      {"A1R5G5B5", D3DFMT_A1R5G5B5, 2, 0x7C00u, {1.0f, 0.0f, 0.0f, 0.0f}},
      {"A4R4G4B4", D3DFMT_A4R4G4B4, 2, 0xF123u, {1 / 15.0f, 2 / 15.0f, 3 / 15.0f, 1.0f}},
      {"X4R4G4B4", D3DFMT_X4R4G4B4, 2, 0x5F00u, {1.0f, 0.0f, 0.0f, 5 / 15.0f}},
      {"A8R3G3B2", D3DFMT_A8R3G3B2, 2, 0x40E3u, {1.0f, 0.0f, 1.0f, 64 / 255.0f}},
      {"V8U8 as (U, V)", D3DFMT_V8U8, 2, 0x10FFu, {1.0f, 16 / 255.0f, 0.0f, 0.0f}},
      {"L6V5U5 as (U, V, L)", D3DFMT_L6V5U5, 2, 0xFC1Fu, {1.0f, 0.0f, 1.0f, 0.0f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Row row(c.word, c.size);
    TexelColor read{9, 9, 9, 9};
    ASSERT_TRUE(ReadTexel(row.bytes, 1, c.format, &read));
    EXPECT_FLOAT_EQ(read.r, c.expected.r);
    EXPECT_FLOAT_EQ(read.g, c.expected.g);
    EXPECT_FLOAT_EQ(read.b, c.expected.b);
    EXPECT_FLOAT_EQ(read.a, c.expected.a);
  }
}

TEST(TexelAccessTest, WritesOnlyTheMaskedChannelsWithTruncation) {
  const struct {
    const char* name;
    D3DFORMAT format;
    unsigned size;
    uint32_t before;
    TexelColor color;
    uint32_t mask;
    uint32_t expected;
  } cases[] = {
      {"R5G6B5 half grey", D3DFMT_R5G6B5, 2, 0, {0.5f, 0.5f, 0.5f, 0.0f}, kTexelColorChannels, 0x7BEFu},
      {"A1R5G5B5 alpha 0.999 stays clear", D3DFMT_A1R5G5B5, 2, 0, {0, 0, 0, 0.999f}, kTexelAlpha, 0x0000u},
      {"A1R5G5B5 alpha 1 sets bit 15", D3DFMT_A1R5G5B5, 2, 0, {0, 0, 0, 1.0f}, kTexelAlpha, 0x8000u},
      {"A8R8G8B8 0.999 truncates to 254", D3DFMT_A8R8G8B8, 4, 0, {0.999f, 0, 0, 0}, kTexelRed, 0x00FE0000u},
      {"A8R8G8B8 keeps the unmasked alpha", D3DFMT_A8R8G8B8, 4, 0x80000000u, {1, 1, 1, 0}, kTexelColorChannels,
       0x80FFFFFFu},
      {"R8G8B8 has no alpha to write", D3DFMT_R8G8B8, 3, 0x000000u, {0, 1, 0, 1}, kTexelAllChannels, 0x00FF00u},
      {"A8R3G3B2 green only", D3DFMT_A8R3G3B2, 2, 0xFFFFu, {0, 0, 0, 0}, kTexelGreen, 0xFFE3u},
      {"V8U8 writes U and V", D3DFMT_V8U8, 2, 0, {1, 0.5f, 1, 1}, kTexelAllChannels, 0x7FFFu},
      {"unsupported format untouched", D3DFMT_R3G3B2, 2, 0x1234u, {1, 1, 1, 1}, kTexelAllChannels, 0x1234u},
      {"1.5 keeps the low bits of 46", D3DFMT_R5G6B5, 2, 0, {1.5f, 0, 0, 0}, kTexelRed, 0x7000u},
      {"not a number writes 0", D3DFMT_A8R8G8B8, 4, 0xFFFFFFFFu, {NAN, 1e30f, -1e30f, 1}, kTexelAllChannels,
       0xFF000000u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Row row(c.before, c.size);
    WriteTexel(row.bytes, 1, c.format, c.color, c.mask);
    EXPECT_EQ(row.Word(c.size), c.expected);
    EXPECT_EQ(row.bytes[c.size - 1], 0xEE) << "texel 0 touched";
    EXPECT_EQ(row.bytes[2 * c.size], 0xEE) << "texel 2 touched";
  }
}

TEST(TexelAccessTest, UnsupportedFormatReadsNothing) {
  const Row row(0xFFFFFFFFu);
  TexelColor read{9, 9, 9, 9};
  EXPECT_FALSE(ReadTexel(row.bytes, 0, D3DFMT_DXT1, &read));
  EXPECT_EQ(read.r + read.g + read.b + read.a, 0.0f);
  EXPECT_FALSE(IsTexelFormatSupported(D3DFMT_L8));
}

TEST(TexelAccessTest, LayoutsDescribeTheLuminanceFormats) {
  const struct {
    D3DFORMAT format;
    PixelLayout expected;
  } cases[] = {
      {D3DFMT_A8R8G8B8, {32, 0xFF000000u, 24, 0xFF0000u, 16, 0xFF00u, 8, 0xFFu, 0}},
      {D3DFMT_X8R8G8B8, {32, 0xFF000000u, 24, 0xFF0000u, 16, 0xFF00u, 8, 0xFFu, 0}},
      {D3DFMT_R5G6B5, {16, 0, 0, 0xF800u, 11, 0x7E0u, 5, 0x1Fu, 0}},
      {D3DFMT_X1R5G5B5, {16, 0, 0, 0x7C00u, 10, 0x3E0u, 5, 0x1Fu, 0}},
      {D3DFMT_A4R4G4B4, {16, 0xF000u, 12, 0xF00u, 8, 0xF0u, 4, 0xFu, 0}},
      {D3DFMT_A8, {8, 0xFFu, 0, 0, 0, 0, 0, 0, 0}},
      {D3DFMT_A8R3G3B2, {16, 0xFF00u, 8, 0xE0u, 5, 0x1Cu, 2, 0x3u, 0}},
      {D3DFMT_R8G8B8, {}},
      {D3DFMT_A1R5G5B5, {}},
      {D3DFMT_X4R4G4B4, {}},
  };
  for (const auto& c : cases) {
    const PixelLayout l = GetPixelLayout(c.format);
    EXPECT_EQ(0, std::memcmp(&l, &c.expected, sizeof(l))) << "format " << c.format;
  }
}

TEST(TexelAccessTest, CopyConvertsTheMaskedChannelsOverTheCommonArea) {
  MemorySurface source(2, 2, D3DFMT_A4R4G4B4, 2);
  MemorySurface destination(2, 2, D3DFMT_A8R8G8B8, 4);
  for (UINT y = 0; y < 2; ++y)
    for (UINT x = 0; x < 2; ++x) {
      source.Set<uint16_t>(x, y, 0xF123);
      destination.Set<uint32_t>(x, y, 0x80000000u);
    }
  EXPECT_TRUE(TexelCopyConvert(&destination, &source, kTexelColorChannels));
  // 1/15, 2/15, 3/15 of 255; the destination's own alpha stays.
  EXPECT_EQ(destination.At<uint32_t>(1, 1), 0x80112233u);
  EXPECT_EQ(source.locks, 1);
  EXPECT_EQ(source.unlocks, 1);
  EXPECT_EQ(destination.unlocks, 1);
}

TEST(TexelAccessTest, CopyBetweenSizesTouchesOnlyTheSmallerArea) {
  MemorySurface big(256, 256, D3DFMT_X8R8G8B8, 4);
  MemorySurface small(128, 128, D3DFMT_R5G6B5, 2);
  small.Fill(0xFF);
  EXPECT_FALSE(TexelCopyConvert(&big, &small, kTexelAllChannels));
  EXPECT_EQ(big.At<uint32_t>(127, 127), 0x00FFFFFFu);
  EXPECT_EQ(big.At<uint32_t>(128, 127), 0u);
  EXPECT_EQ(big.At<uint32_t>(127, 128), 0u);
}

TEST(TexelAccessTest, CopyReportsTheSizesEvenWhenItCannotCopy) {
  MemorySurface unsupported(4, 4, D3DFMT_L8, 1);
  MemorySurface source(4, 4, D3DFMT_A8R8G8B8, 4);
  source.Fill(0xFF);
  unsupported.Fill(0x11);
  EXPECT_TRUE(TexelCopyConvert(&unsupported, &source, kTexelAllChannels));
  EXPECT_EQ(unsupported.Row(3)[3], 0x11);

  MemorySurface locked(4, 4, D3DFMT_A8R8G8B8, 4);
  locked.refuseLock = true;
  EXPECT_TRUE(TexelCopyConvert(&locked, &source, kTexelAllChannels));
  MemorySurface other(4, 2, D3DFMT_A8R8G8B8, 4);
  EXPECT_FALSE(TexelCopyConvert(&other, &locked, kTexelAllChannels));
  EXPECT_EQ(other.locks, other.unlocks) << "the destination stays locked after the source refused";
}

TEST(TexelAccessTest, ReadAlphaWritesColourAndMeanAlpha) {
  MemorySurface opaque(2, 1, D3DFMT_R5G6B5, 2);
  const TexelImage whiteThenBlack = {{{1, 1, 1}}, {{0, 0, 0}}};
  opaque.Fill(0x55);
  EXPECT_EQ(TexelReadAlpha(&opaque, whiteThenBlack), S_OK);
  EXPECT_EQ(opaque.At<uint16_t>(0, 0), 0xFFFF);
  EXPECT_EQ(opaque.At<uint16_t>(1, 0), 0x0000);

  MemorySurface withAlpha(1, 1, D3DFMT_A8R8G8B8, 4);
  EXPECT_EQ(TexelReadAlpha(&withAlpha, {{{0.3f, 0.6f, 0.9f}}}), S_OK);
  EXPECT_EQ(withAlpha.At<uint32_t>(0, 0), uint32_t(153u << 24 | 76u << 16 | 153u << 8 | 229u));
}

TEST(TexelAccessTest, ReadAlphaLeavesWhatTheImageDoesNotReach) {
  MemorySurface surface(3, 2, D3DFMT_A8R8G8B8, 4);
  surface.Fill(0x11);
  // One column of one row for a 3 x 2 surface.
  EXPECT_EQ(TexelReadAlpha(&surface, {{{1, 1, 1}}}), S_OK);
  EXPECT_EQ(surface.At<uint32_t>(0, 0), 0xFFFFFFFFu);
  EXPECT_EQ(surface.At<uint32_t>(0, 1), 0x11111111u);
  EXPECT_EQ(surface.At<uint32_t>(2, 0), 0x11111111u);

  MemorySurface unsupported(1, 1, D3DFMT_DXT1, 8);
  unsupported.refuseLock = true;
  EXPECT_EQ(TexelReadAlpha(&unsupported, {{{1, 1, 1}}}), S_OK);
  MemorySurface refusing(1, 1, D3DFMT_A8R8G8B8, 4);
  refusing.refuseLock = true;
  EXPECT_EQ(TexelReadAlpha(&refusing, {{{1, 1, 1}}}), D3DERR_INVALIDCALL);
}

}  // namespace
