#include <gtest/gtest.h>

#include <png.h>

#include <cstring>
#include <functional>

#include "ImageFixtures.h"
#include "Implementation/ImageFile.h"

using namespace quillomer::d3dx;
using fixtures::Bytes;
using fixtures::Pixels;

namespace {

constexpr uint32_t W = 5, H = 3;  // odd width: BMP rows need padding

// The pattern as a format stores it, read back as A8R8G8B8.
Pixels Quantised(const Pixels& p, Format format) {
  Image image = Image::Make(kFmtA8R8G8B8, p.width, p.height);
  std::memcpy(image.bytes.data(), p.argb.data(), image.bytes.size());
  const Image back = Convert(Convert(image, format), kFmtA8R8G8B8);
  Pixels out{p.width, p.height, std::vector<uint32_t>(p.argb.size())};
  std::memcpy(out.argb.data(), back.bytes.data(), back.bytes.size());
  return out;
}

Pixels Opaque(Pixels p) {
  for (uint32_t& c : p.argb) c |= 0xFF000000u;
  return p;
}

std::vector<uint8_t> Indices(uint32_t count) {
  std::vector<uint8_t> out;
  for (uint32_t i = 0; i < W * H; ++i) out.push_back(uint8_t((i * 7 + i / 3) % count));
  return out;
}

std::vector<uint32_t> Palette(uint32_t count, bool alpha) {
  std::vector<uint32_t> out;
  for (uint32_t i = 0; i < count; ++i)
    out.push_back((alpha ? (i * 40 + 30) & 0xFF : 0xFF) << 24 | ((i * 70 + 5) & 0xFF) << 16 |
                  ((i * 30 + 60) & 0xFF) << 8 | ((255 - i * 20) & 0xFF));
  return out;
}

Pixels FromPalette(const std::vector<uint8_t>& indices, const std::vector<uint32_t>& palette) {
  Pixels out{W, H, {}};
  for (uint8_t i : indices) out.argb.push_back(palette[i]);
  return out;
}

// PNG sample rows from the pattern.
Bytes PngRows(const Pixels& p, int channels, int bitDepth) {
  Bytes rows;
  for (uint32_t y = 0; y < p.height; ++y)
    for (uint32_t x = 0; x < p.width; ++x) {
      const uint32_t c = p.at(x, y);
      const uint8_t rgba[4] = {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c), uint8_t(c >> 24)};
      const uint8_t ga[2] = {uint8_t(c >> 8), uint8_t(c >> 24)};
      for (int k = 0; k < channels; ++k) {
        const uint8_t v = channels <= 2 ? ga[k] : rgba[k];
        rows.push_back(v);
        if (bitDepth == 16) rows.push_back(uint8_t(v ^ 0x5A));  // low byte: dropped by the decoder
      }
    }
  return rows;
}

Pixels GreyOf(const Pixels& p, bool alpha) {
  Pixels out = p;
  for (uint32_t& c : out.argb) {
    const uint32_t g = (c >> 8) & 0xFF;
    c = (alpha ? c & 0xFF000000u : 0xFF000000u) | g << 16 | g << 8 | g;
  }
  return out;
}

// DDS payload of the pattern in a plain format, level by level (each level the
// pattern of that size).
Bytes DdsLevels(Format format, uint32_t levels, uint32_t faces, bool alpha) {
  Bytes out;
  for (uint32_t f = 0; f < faces; ++f)
    for (uint32_t l = 0; l < levels; ++l) {
      Pixels p = fixtures::Pattern(std::max(1u, 8u >> l), std::max(1u, 8u >> l), alpha);
      for (uint32_t& c : p.argb) c ^= f * 0x00101010u;  // faces differ
      Image image = Image::Make(kFmtA8R8G8B8, p.width, p.height);
      std::memcpy(image.bytes.data(), p.argb.data(), image.bytes.size());
      const Image converted = Convert(image, format);
      out.insert(out.end(), converted.bytes.begin(), converted.bytes.end());
    }
  return out;
}

struct Case {
  const char* name;
  std::function<Bytes()> file;
  FileFormat fileFormat;
  Format reported;
  uint32_t width, height, levels;
  bool cube;
  std::function<Pixels()> expected;  // level 0 of face 0, as A8R8G8B8
  int tolerance;
};

const Pixels kOpaque = fixtures::Pattern(W, H, false);
// JPEG's chroma subsampling blurs the busy pattern: it gets a smooth one.
const Pixels kSmooth = [] {
  Pixels p{16, 16, {}};
  for (uint32_t y = 0; y < 16; ++y)
    for (uint32_t x = 0; x < 16; ++x) p.argb.push_back(0xFF000080u | (x * 12 + 20) << 16 | (y * 12 + 30) << 8);
  return p;
}();
const Pixels kAlpha = fixtures::Pattern(W, H, true);

}  // namespace

// The reported formats are those the reference implementation's
// D3DXGetImageInfoFromFile gives for the same files (probes/image_info_probe.cpp),
// except where Direct3D 8 has no such format (A8B8G8R8 reads as A8R8G8B8) and
// 16-bit TGA with an alpha bit, which the reference refuses.
TEST(ImageDecodeTest, DecodesEachLayoutOfEachFileType) {
  const Case cases[] = {
      {"bmp 24 bottom-up", [] { return fixtures::WriteBmp(kOpaque, 24, false); }, FileFormat::Bmp, kFmtR8G8B8, W, H,
       1, false, [] { return kOpaque; }, 0},
      {"bmp 24 top-down", [] { return fixtures::WriteBmp(kOpaque, 24, true); }, FileFormat::Bmp, kFmtR8G8B8, W, H, 1,
       false, [] { return kOpaque; }, 0},
      {"bmp 32 ignores the fourth byte", [] { return fixtures::WriteBmp(kAlpha, 32, false); }, FileFormat::Bmp,
       kFmtX8R8G8B8, W, H, 1, false, [] { return Opaque(kAlpha); }, 0},
      {"bmp core header", [] { return fixtures::WriteBmp(kOpaque, 24, false, true); }, FileFormat::Bmp, kFmtR8G8B8,
       W, H, 1, false, [] { return kOpaque; }, 0},
      {"bmp 16 plain is 555", [] { return fixtures::WriteBmp16(kOpaque, false); }, FileFormat::Bmp, kFmtX1R5G5B5, W,
       H, 1, false, [] { return Quantised(kOpaque, kFmtX1R5G5B5); }, 0},
      {"bmp 16 bit fields 565", [] { return fixtures::WriteBmp16(kOpaque, true); }, FileFormat::Bmp, kFmtR5G6B5, W,
       H, 1, false, [] { return Quantised(kOpaque, kFmtR5G6B5); }, 0},
      {"bmp 32 with alpha mask", [] { return fixtures::WriteBmpAlpha(kAlpha); }, FileFormat::Bmp, kFmtA8R8G8B8, W, H,
       1, false, [] { return kAlpha; }, 0},
      {"bmp 8-bit palette",
       [] { return fixtures::WriteBmpIndexed(W, H, Indices(200), Palette(200, false), 8, false); }, FileFormat::Bmp,
       kFmtP8, W, H, 1, false, [] { return FromPalette(Indices(200), Palette(200, false)); }, 0},
      {"bmp 4-bit palette", [] { return fixtures::WriteBmpIndexed(W, H, Indices(16), Palette(16, false), 4, false); },
       FileFormat::Bmp, kFmtP8, W, H, 1, false, [] { return FromPalette(Indices(16), Palette(16, false)); }, 0},
      {"bmp 1-bit palette", [] { return fixtures::WriteBmpIndexed(W, H, Indices(2), Palette(2, false), 1, false); },
       FileFormat::Bmp, kFmtP8, W, H, 1, false, [] { return FromPalette(Indices(2), Palette(2, false)); }, 0},
      {"bmp rle8", [] { return fixtures::WriteBmpIndexed(W, H, Indices(3), Palette(3, false), 8, true); },
       FileFormat::Bmp, kFmtX8R8G8B8, W, H, 1, false, [] { return FromPalette(Indices(3), Palette(3, false)); }, 0},
      {"bmp rle4", [] { return fixtures::WriteBmpIndexed(W, H, Indices(3), Palette(3, false), 4, true); },
       FileFormat::Bmp, kFmtX8R8G8B8, W, H, 1, false, [] { return FromPalette(Indices(3), Palette(3, false)); }, 0},
      {"tga 24 bottom-up", [] { return fixtures::WriteTga(kOpaque, 24, false, false, false, 0); }, FileFormat::Tga,
       kFmtR8G8B8, W, H, 1, false, [] { return kOpaque; }, 0},
      {"tga 32 top-down with alpha", [] { return fixtures::WriteTga(kAlpha, 32, true, false, false, 8); },
       FileFormat::Tga, kFmtA8R8G8B8, W, H, 1, false, [] { return kAlpha; }, 0},
      {"tga 32 rle right-to-left", [] { return fixtures::WriteTga(kAlpha, 32, false, true, true, 8); },
       FileFormat::Tga, kFmtA8R8G8B8, W, H, 1, false, [] { return kAlpha; }, 0},
      {"tga 32 without attribute bits keeps alpha", [] { return fixtures::WriteTga(kAlpha, 32, true, false, false, 0); },
       FileFormat::Tga, kFmtA8R8G8B8, W, H, 1, false, [] { return kAlpha; }, 0},
      {"tga 16 with alpha bit", [] { return fixtures::WriteTga(kAlpha, 16, true, false, true, 1); }, FileFormat::Tga,
       kFmtA1R5G5B5, W, H, 1, false, [] { return Quantised(kAlpha, kFmtA1R5G5B5); }, 0},
      {"tga grey rle",
       [] {
         std::vector<uint8_t> grey;
         for (uint32_t c : GreyOf(kOpaque, false).argb) grey.push_back(uint8_t(c));
         return fixtures::WriteTgaGrey(W, H, grey, true);
       },
       FileFormat::Tga, kFmtL8, W, H, 1, false, [] { return GreyOf(kOpaque, false); }, 0},
      {"tga colour-mapped with alpha",
       [] { return fixtures::WriteTgaMapped(W, H, Indices(9), Palette(9, true), 32); }, FileFormat::Tga, kFmtP8, W,
       H, 1, false, [] { return FromPalette(Indices(9), Palette(9, true)); }, 0},
      {"png rgb", [] { return fixtures::WritePng(W, H, PNG_COLOR_TYPE_RGB, 8, PngRows(kOpaque, 3, 8), false); },
       FileFormat::Png, kFmtR8G8B8, W, H, 1, false, [] { return kOpaque; }, 0},
      {"png rgba", [] { return fixtures::WritePng(W, H, PNG_COLOR_TYPE_RGBA, 8, PngRows(kAlpha, 4, 8), false); },
       FileFormat::Png, kFmtA8R8G8B8, W, H, 1, false, [] { return kAlpha; }, 0},
      {"png rgba interlaced",
       [] { return fixtures::WritePng(W, H, PNG_COLOR_TYPE_RGBA, 8, PngRows(kAlpha, 4, 8), true); }, FileFormat::Png,
       kFmtA8R8G8B8, W, H, 1, false, [] { return kAlpha; }, 0},
      {"png rgb 16-bit keeps the high byte",
       [] { return fixtures::WritePng(W, H, PNG_COLOR_TYPE_RGB, 16, PngRows(kOpaque, 3, 16), false); },
       FileFormat::Png, kFmtR8G8B8, W, H, 1, false, [] { return kOpaque; }, 0},
      {"png grey", [] { return fixtures::WritePng(W, H, PNG_COLOR_TYPE_GRAY, 8, PngRows(kOpaque, 1, 8), false); },
       FileFormat::Png, kFmtL8, W, H, 1, false, [] { return GreyOf(kOpaque, false); }, 0},
      {"png grey alpha",
       [] { return fixtures::WritePng(W, H, PNG_COLOR_TYPE_GRAY_ALPHA, 8, PngRows(kAlpha, 2, 8), false); },
       FileFormat::Png, kFmtA8R8G8B8, W, H, 1, false, [] { return GreyOf(kAlpha, true); }, 0},
      {"png palette with transparency",
       [] {
         const std::vector<uint8_t> indices = Indices(6);
         Bytes rows(indices.begin(), indices.end());
         Bytes alpha;
         for (uint32_t c : Palette(6, true)) alpha.push_back(uint8_t(c >> 24));
         return fixtures::WritePng(W, H, PNG_COLOR_TYPE_PALETTE, 8, rows, false, Palette(6, true), alpha);
       },
       FileFormat::Png, kFmtP8, W, H, 1, false, [] { return FromPalette(Indices(6), Palette(6, true)); }, 0},
      // Lossy even at quality 100: a few steps of rounding in the colour transform.
      {"jpeg colour", [] { return fixtures::WriteJpeg(kSmooth, false, 100); }, FileFormat::Jpg, kFmtR8G8B8, 16, 16,
       1, false, [] { return kSmooth; }, 8},
      {"jpeg grey", [] { return fixtures::WriteJpeg(kOpaque, true, 100); }, FileFormat::Jpg, kFmtL8, W, H, 1, false,
       [] { return GreyOf(kOpaque, false); }, 4},
      {"dds a8r8g8b8 mip chain",
       [] {
         return fixtures::WriteDds(8, 8, 4, false, {fixtures::kDdsRgb | fixtures::kDdsAlphaPixels, 0, 32, 0xFF0000,
                                                    0xFF00, 0xFF, 0xFF000000},
                                   DdsLevels(kFmtA8R8G8B8, 4, 1, true));
       },
       FileFormat::Dds, kFmtA8R8G8B8, 8, 8, 4, false, [] { return fixtures::Pattern(8, 8, true); }, 0},
      {"dds r5g6b5",
       [] {
         return fixtures::WriteDds(8, 8, 1, false, {fixtures::kDdsRgb, 0, 16, 0xF800, 0x7E0, 0x1F, 0},
                                   DdsLevels(kFmtR5G6B5, 1, 1, false));
       },
       FileFormat::Dds, kFmtR5G6B5, 8, 8, 1, false,
       [] { return Quantised(fixtures::Pattern(8, 8, false), kFmtR5G6B5); }, 0},
      {"dds luminance",
       [] {
         return fixtures::WriteDds(8, 8, 1, false, {fixtures::kDdsLuminance, 0, 8, 0xFF, 0, 0, 0},
                                   DdsLevels(kFmtL8, 1, 1, false));
       },
       FileFormat::Dds, kFmtL8, 8, 8, 1, false, [] { return Quantised(fixtures::Pattern(8, 8, false), kFmtL8); }, 0},
      {"dds format number in fourcc",
       [] {
         return fixtures::WriteDds(8, 8, 1, false, {fixtures::kDdsFourCC, 21, 0, 0, 0, 0, 0},
                                   DdsLevels(kFmtA8R8G8B8, 1, 1, true));
       },
       FileFormat::Dds, kFmtA8R8G8B8, 8, 8, 1, false, [] { return fixtures::Pattern(8, 8, true); }, 0},
      {"dds masked a8b8g8r8 decodes into a8r8g8b8",
       [] {
         Bytes payload = DdsLevels(kFmtA8R8G8B8, 1, 1, true);
         for (size_t i = 0; i < payload.size(); i += 4) std::swap(payload[i], payload[i + 2]);
         return fixtures::WriteDds(8, 8, 1, false, {fixtures::kDdsRgb | fixtures::kDdsAlphaPixels, 0, 32, 0xFF,
                                                    0xFF00, 0xFF0000, 0xFF000000},
                                   payload);
       },
       FileFormat::Dds, kFmtA8R8G8B8, 8, 8, 1, false, [] { return fixtures::Pattern(8, 8, true); }, 0},
      {"dds cube map",
       [] {
         return fixtures::WriteDds(8, 8, 2, true, {fixtures::kDdsRgb, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0},
                                   DdsLevels(kFmtX8R8G8B8, 2, 6, false));
       },
       FileFormat::Dds, kFmtX8R8G8B8, 8, 8, 2, true, [] { return fixtures::Pattern(8, 8, false); }, 0},
      {"dds dxt5 stays compressed",
       [] {
         return fixtures::WriteDds(8, 8, 1, false, {fixtures::kDdsFourCC, kFmtDXT5, 0, 0, 0, 0, 0},
                                   DdsLevels(kFmtDXT5, 1, 1, true));
       },
       // The file holds the encoder's blocks: reading them back gives exactly their colours.
       FileFormat::Dds, kFmtDXT5, 8, 8, 1, false, [] { return Quantised(fixtures::Pattern(8, 8, true), kFmtDXT5); },
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = c.file();
    ImageFile header;
    ASSERT_TRUE(DecodeImageFile(file.data(), file.size(), true, c.name, &header));
    EXPECT_TRUE(header.images.empty());
    ImageFile image;
    ASSERT_TRUE(DecodeImageFile(file.data(), file.size(), false, c.name, &image));
    for (const ImageFile* f : {&header, &image}) {
      EXPECT_EQ(f->fileFormat, c.fileFormat);
      EXPECT_EQ(f->format, c.reported);
      EXPECT_EQ(f->width, c.width);
      EXPECT_EQ(f->height, c.height);
      EXPECT_EQ(f->mipLevels, c.levels);
      EXPECT_EQ(f->cube, c.cube);
    }
    ASSERT_EQ(image.images.size(), size_t(c.levels) * (c.cube ? 6 : 1));
    for (uint32_t l = 0; l < c.levels; ++l) EXPECT_EQ(image.At(0, l).width, std::max(1u, c.width >> l));
    const Image argb = Convert(image.At(0, 0), kFmtA8R8G8B8);
    const Pixels expected = c.expected();
    for (uint32_t y = 0; y < c.height; ++y)
      for (uint32_t x = 0; x < c.width; ++x) {
        uint32_t got;
        std::memcpy(&got, argb.Row(y) + 4 * x, 4);
        const uint32_t want = expected.at(x, y);
        for (int shift = 0; shift < 32; shift += 8)
          ASSERT_NEAR(int(got >> shift & 0xFF), int(want >> shift & 0xFF), c.tolerance)
              << "pixel " << x << "," << y << " got " << std::hex << got << " want " << want;
      }
  }
}

TEST(ImageDecodeTest, CubeFacesAndLevelsComeInFileOrder) {
  const Bytes file = fixtures::WriteDds(8, 8, 2, true, {fixtures::kDdsRgb, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0},
                                        DdsLevels(kFmtX8R8G8B8, 2, 6, false));
  ImageFile image;
  ASSERT_TRUE(DecodeImageFile(file.data(), file.size(), false, "cube", &image));
  for (uint32_t face = 0; face < 6; ++face) {
    uint32_t texel;
    std::memcpy(&texel, image.At(face, 1).Row(1) + 4, 4);
    // X8R8G8B8 keeps its padding byte zero.
    const uint32_t expected = (fixtures::Pattern(4, 4, false).at(1, 1) ^ face * 0x00101010u) & 0x00FFFFFFu;
    EXPECT_EQ(texel, expected) << "face " << face;
    EXPECT_EQ(image.At(face, 1).width, 4u);
  }
}
