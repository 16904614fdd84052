// Pixel formats of the image core: a table of the Direct3D 8 texture formats the
// loader reads and writes, with their channel layouts, and conversion between any
// two of them through a float RGBA image.
//
// The codes are Direct3D's D3DFORMAT numbers, so a D3DFORMAT converts by a cast;
// the core itself needs no Direct3D header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quillomer::d3dx {

constexpr uint32_t MakeFourCC(char a, char b, char c, char d) {
  return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 |
         uint32_t(uint8_t(d)) << 24;
}

enum Format : uint32_t {
  kFmtUnknown = 0,
  kFmtR8G8B8 = 20,
  kFmtA8R8G8B8 = 21,
  kFmtX8R8G8B8 = 22,
  kFmtR5G6B5 = 23,
  kFmtX1R5G5B5 = 24,
  kFmtA1R5G5B5 = 25,
  kFmtA4R4G4B4 = 26,
  kFmtR3G3B2 = 27,
  kFmtA8 = 28,
  kFmtA8R3G3B2 = 29,
  kFmtX4R4G4B4 = 30,
  kFmtA2B10G10R10 = 31,
  kFmtG16R16 = 34,
  kFmtA8P8 = 40,
  kFmtP8 = 41,
  kFmtL8 = 50,
  kFmtA8L8 = 51,
  kFmtA4L4 = 52,
  kFmtV8U8 = 60,
  kFmtL6V5U5 = 61,
  kFmtX8L8V8U8 = 62,
  kFmtQ8W8V8U8 = 63,
  kFmtV16U16 = 64,
  kFmtW11V11U10 = 65,
  kFmtA2W10V10U10 = 67,
  kFmtDXT1 = MakeFourCC('D', 'X', 'T', '1'),
  kFmtDXT2 = MakeFourCC('D', 'X', 'T', '2'),
  kFmtDXT3 = MakeFourCC('D', 'X', 'T', '3'),
  kFmtDXT4 = MakeFourCC('D', 'X', 'T', '4'),
  kFmtDXT5 = MakeFourCC('D', 'X', 'T', '5'),
};

// One channel inside a pixel word: its lowest bit, its width, and whether it holds
// a signed (bump-map) value.
struct Channel {
  uint8_t shift = 0;
  uint8_t bits = 0;
  bool isSigned = false;
};

// Where a format's channels go in the float pixel: colour formats fill r, g, b, a;
// luminance formats give r = g = b = L; bump formats put U, V, W (or the bump
// luminance) and Q into r, g, b, a.
struct FormatInfo {
  Format format;
  const char* name;
  uint8_t bytesPerPixel;  // 0 for block-compressed formats
  uint8_t blockBytes;     // bytes per 4x4 block; 0 for plain formats
  bool luminance;
  Channel r, g, b, a;
  Channel x;  // padding bits (written as zero)
};

// The table entry of a format, or null for formats the core does not handle.
const FormatInfo* FindFormat(Format format);
inline bool IsBlockFormat(Format format) {
  const FormatInfo* info = FindFormat(format);
  return info && info->blockBytes != 0;
}
// Bytes of one row of pixels (or of 4x4 blocks for block formats).
uint32_t RowPitch(Format format, uint32_t width);
// Rows of pixels (or of blocks) in an image of that height.
uint32_t RowCount(Format format, uint32_t height);

struct Rgba {
  float r, g, b, a;
};

// Pixels in the float working format; row-major, no padding.
struct RgbaImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<Rgba> pixels;

  RgbaImage() = default;
  RgbaImage(uint32_t w, uint32_t h) : width(w), height(h), pixels(size_t(w) * h, Rgba{0, 0, 0, 0}) {}
  Rgba& at(uint32_t x, uint32_t y) { return pixels[size_t(y) * width + x]; }
  const Rgba& at(uint32_t x, uint32_t y) const { return pixels[size_t(y) * width + x]; }
};

// Pixels in a table format, rows `pitch` bytes apart.
struct Image {
  Format format = kFmtUnknown;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t pitch = 0;
  std::vector<uint8_t> bytes;

  // An image of that size and format with tightly packed, zeroed rows.
  static Image Make(Format format, uint32_t width, uint32_t height);
  uint8_t* Row(uint32_t y) { return bytes.data() + size_t(y) * pitch; }
  const uint8_t* Row(uint32_t y) const { return bytes.data() + size_t(y) * pitch; }
};

// A layout given by bit masks (BMP bit fields, DDS pixel formats) as a format
// description; its channels are unsigned.
FormatInfo InfoFromMasks(uint32_t bytesPerPixel, uint32_t r, uint32_t g, uint32_t b, uint32_t a, bool luminance);
// The table format with the same layout as the masks, or kFmtUnknown.
Format MatchMasks(uint32_t bytesPerPixel, uint32_t r, uint32_t g, uint32_t b, uint32_t a, bool luminance);

// How float values become channel steps. Texels converted from another integer
// format keep their high bits, as the reference converts them; values the
// library computed (filtered, resized, filled) round to the nearest step;
// dithering rounds around an ordered 4x4 threshold, hiding the banding of
// narrow channels.
enum class Quantise { HighBits, Round, Dither };

// Decodes one pixel word of a plain format.
Rgba DecodePixel(const FormatInfo& info, uint32_t word);
// Encodes one float pixel into a plain format. With Dither, `threshold` (in
// units of each channel's least significant bit, within +-0.5) shifts the rounding.
uint32_t EncodePixel(const FormatInfo& info, const Rgba& pixel, Quantise quantise = Quantise::HighBits,
                     float threshold = 0.0f);

RgbaImage ToRgba(const Image& image);
Image FromRgba(const RgbaImage& image, Format format, Quantise quantise = Quantise::HighBits);
// Pixels of a masked layout (rows `pitch` bytes apart, bottom-up when `flip`) as an
// image in `format`: copied word by word when `format` has the same layout,
// else decoded and re-encoded.
Image FromMaskedRows(const uint8_t* rows, uint32_t pitch, bool flip, uint32_t width, uint32_t height,
                     const FormatInfo& layout, Format format);

// Same pixels in another format (a copy when the formats match).
Image Convert(const Image& image, Format format, Quantise quantise = Quantise::HighBits);

// Writes the image's rows into memory of another pitch (a locked surface).
void CopyRows(const Image& image, void* destination, int destinationPitch);

// 4x4 block compression.
void DecodeDxtBlock(Format format, const uint8_t* block, Rgba out[16]);
void EncodeDxtBlock(Format format, const Rgba in[16], uint8_t* block);

}  // namespace quillomer::d3dx
