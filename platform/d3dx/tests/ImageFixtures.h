// Image files for the loader's tests, written in memory: small enough to check
// every pixel, and each layout the decoders have a branch for.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fixtures {

using Bytes = std::vector<uint8_t>;

// Top-down rows of A8R8G8B8 words.
struct Pixels {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint32_t> argb;
  uint32_t at(uint32_t x, uint32_t y) const { return argb[size_t(y) * width + x]; }
};

// A deterministic pattern with distinct values in every channel; opaque unless
// `alpha`.
Pixels Pattern(uint32_t width, uint32_t height, bool alpha);

// 24- or 32-bit uncompressed BMP; `coreHeader` writes the 12-byte header.
Bytes WriteBmp(const Pixels& pixels, int bits, bool topDown, bool coreHeader = false);
// 16-bit BMP with bit fields (R5G6B5) or plain (X1R5G5B5).
Bytes WriteBmp16(const Pixels& pixels, bool rgb565);
// 32-bit BMP with a version-5 header and an alpha mask.
Bytes WriteBmpAlpha(const Pixels& pixels);
// 1-, 4- or 8-bit palette BMP; `rle` encodes 4- and 8-bit images as RLE4 / RLE8.
Bytes WriteBmpIndexed(uint32_t width, uint32_t height, const std::vector<uint8_t>& indices,
                      const std::vector<uint32_t>& palette, int bits, bool rle);

// True-colour TGA of 16, 24 or 32 bits.
Bytes WriteTga(const Pixels& pixels, int depth, bool topDown, bool rightToLeft, bool rle, int alphaBits);
Bytes WriteTgaGrey(uint32_t width, uint32_t height, const std::vector<uint8_t>& grey, bool rle);
Bytes WriteTgaMapped(uint32_t width, uint32_t height, const std::vector<uint8_t>& indices,
                     const std::vector<uint32_t>& palette, int entryBits);

// PNG through libpng from rows already in PNG sample layout.
Bytes WritePng(uint32_t width, uint32_t height, int colourType, int bitDepth, const Bytes& rows, bool interlace,
               const std::vector<uint32_t>& palette = {}, const Bytes& transparency = {});
// JPEG through libjpeg, colour or grey (the grey value is the pattern's green).
Bytes WriteJpeg(const Pixels& pixels, bool grey, int quality);

struct DdsPixelFormat {
  uint32_t flags, fourCC, bits, r, g, b, a;
};
constexpr uint32_t kDdsRgb = 0x40, kDdsAlphaPixels = 0x1, kDdsFourCC = 0x4, kDdsLuminance = 0x20000,
                   kDdsBumpDuDv = 0x80000;
// A DDS header followed by `payload` (all faces and levels, as the file stores them).
Bytes WriteDds(uint32_t width, uint32_t height, uint32_t levels, bool cube, const DdsPixelFormat& format,
               const Bytes& payload);

}  // namespace fixtures
