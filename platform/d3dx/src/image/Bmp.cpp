// Windows bitmaps: core (12-byte) and info (40- to 124-byte) headers; 1, 4 and 8
// bits with a palette (uncompressed, RLE4, RLE8); 16, 24 and 32 bits, plain or
// with bit fields.
#include <algorithm>
#include <cstring>

#include "Implementation/ImageFile.h"
#include "platform_log.h"

namespace quillomer::d3dx {
namespace {

enum Compression : uint32_t { kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3, kAlphaBitFields = 6 };
// Run-length images up to 256 x 256 load however little of them the data sets.
constexpr uint64_t kMinRlePixels = 256 * 256;

bool Fail(const char* what, const char* why) {
  platform::Log("D3DX: %s: corrupt BMP: %s\n", what, why);
  return false;
}

// Expands RLE8 / RLE4 data into one palette index per pixel, bottom row first.
// Runs that leave the image are cut off; pixels never written keep index 0.
bool ExpandRle(const ByteReader& file, size_t offset, bool rle4, uint32_t width, uint32_t height,
               std::vector<uint8_t>* indices, const char* what) {
  indices->assign(size_t(width) * height, 0);
  uint32_t x = 0, y = 0;
  auto put = [&](uint8_t index) {
    if (x < width && y < height) (*indices)[size_t(y) * width + x] = index;
    ++x;
  };
  size_t p = offset;
  while (true) {
    if (!file.Has(p, 2)) return Fail(what, "RLE data ends without an end-of-bitmap code");
    const uint8_t count = file.U8(p), value = file.U8(p + 1);
    p += 2;
    if (count > 0) {
      for (uint32_t i = 0; i < count; ++i) put(rle4 ? uint8_t((i & 1) ? value & 15 : value >> 4) : value);
      continue;
    }
    if (value == 0) {  // end of line
      x = 0;
      ++y;
    } else if (value == 1) {  // end of bitmap
      return true;
    } else if (value == 2) {  // delta
      if (!file.Has(p, 2)) return Fail(what, "RLE delta cut short");
      x += file.U8(p);
      y += file.U8(p + 1);
      p += 2;
    } else {  // absolute run, padded to a 16-bit boundary
      const size_t bytes = rle4 ? (value + 1u) / 2u : value;
      if (!file.Has(p, bytes)) return Fail(what, "RLE absolute run cut short");
      for (uint32_t i = 0; i < value; ++i) {
        const uint8_t byte = file.U8(p + (rle4 ? i / 2 : i));
        put(rle4 ? uint8_t((i & 1) ? byte & 15 : byte >> 4) : byte);
      }
      p += (bytes + 1) & ~size_t(1);
    }
    if (y > height) return Fail(what, "RLE data runs past the last row");
  }
}

}  // namespace

bool DecodeBmp(const uint8_t* data, size_t size, bool headerOnly, const char* what, ImageFile* out) {
  const ByteReader file(data, size);
  if (!file.Has(0, 18)) return Fail(what, "file header cut short");
  const uint32_t pixelOffset = file.U32(10);
  const uint32_t headerSize = file.U32(14);
  if (headerSize != 12 && (headerSize < 40 || headerSize > 124)) return Fail(what, "unknown info header size");
  if (!file.Has(14, headerSize)) return Fail(what, "info header cut short");

  int64_t width, height;
  uint32_t bitCount, compression = kRgb, colorsUsed = 0;
  uint32_t masks[4] = {0, 0, 0, 0};
  size_t paletteOffset = 14 + headerSize;
  size_t paletteEntryBytes = 4;
  if (headerSize == 12) {
    width = file.U16(18);
    height = file.U16(20);
    bitCount = file.U16(24);
    paletteEntryBytes = 3;
  } else {
    width = int32_t(file.U32(18));
    height = int32_t(file.U32(22));
    bitCount = file.U16(28);
    compression = file.U32(30);
    colorsUsed = file.U32(46);
    if (compression == kBitFields || compression == kAlphaBitFields) {
      // Masks are part of newer headers, or follow the 40-byte header.
      const size_t maskCount = compression == kAlphaBitFields || headerSize >= 56 ? 4 : 3;
      const size_t maskOffset = headerSize >= 52 ? 54 : 14 + headerSize;
      if (!file.Has(maskOffset, maskCount * 4)) return Fail(what, "bit-field masks cut short");
      for (size_t i = 0; i < maskCount; ++i) masks[i] = file.U32(maskOffset + 4 * i);
      if (headerSize < 52) paletteOffset += maskCount * 4;
    }
  }
  const bool topDown = height < 0;
  if (topDown) height = -height;
  if (!CheckImageSize(uint64_t(width), uint64_t(height), "BMP", what)) return false;

  const bool palette = bitCount == 1 || bitCount == 4 || bitCount == 8;
  if (!palette && bitCount != 16 && bitCount != 24 && bitCount != 32) return Fail(what, "unsupported bit count");
  if (compression == kRle8 && bitCount != 8) return Fail(what, "RLE8 needs 8 bits per pixel");
  if (compression == kRle4 && bitCount != 4) return Fail(what, "RLE4 needs 4 bits per pixel");
  if ((compression == kBitFields || compression == kAlphaBitFields) && (bitCount != 16 && bitCount != 32))
    return Fail(what, "bit fields need 16 or 32 bits per pixel");
  if (compression != kRgb && compression != kRle8 && compression != kRle4 && compression != kBitFields &&
      compression != kAlphaBitFields) {
    platform::Log("D3DX: %s: BMP compression %u is not supported\n", what, compression);
    return false;
  }
  if (compression == kRgb) {
    if (bitCount == 16) masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F;
    if (bitCount >= 24) masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF;
  }
  const uint32_t w = uint32_t(width), h = uint32_t(height);
  if (compression == kRle8 || compression == kRle4) {
    // A two-byte code of run-length data sets at most 255 pixels or ends a
    // row, so a few bytes cannot describe a huge image: such a file is
    // refused before anything is allocated, keeping the memory a load costs
    // in proportion to the file. Small images may be mostly skipped.
    const uint64_t codes = pixelOffset < size ? (size - pixelOffset) / 2 : 0;
    const uint64_t describable = std::max<uint64_t>(kMinRlePixels, codes * std::max<uint64_t>(255, w));
    if (uint64_t(w) * h > describable) return Fail(what, "RLE data too short for the image size");
  }

  out->fileFormat = FileFormat::Bmp;
  out->width = w;
  out->height = h;
  out->mipLevels = 1;
  out->cube = false;
  Format pixelFormat;
  if (palette) {
    // Run-length bitmaps report the 32-bit format they expand to, as the reference does.
    out->format = compression == kRle8 || compression == kRle4 ? kFmtX8R8G8B8 : kFmtP8;
    pixelFormat = kFmtX8R8G8B8;
  } else {
    pixelFormat = MatchMasks(bitCount / 8, masks[0], masks[1], masks[2], masks[3], false);
    if (pixelFormat == kFmtUnknown) pixelFormat = masks[3] ? kFmtA8R8G8B8 : kFmtX8R8G8B8;
    out->format = pixelFormat;
  }
  if (headerOnly) return true;

  const uint64_t stride = ((uint64_t(w) * bitCount + 31) / 32) * 4;
  out->images.clear();
  if (!palette) {
    if (!file.Has(pixelOffset, stride * h)) return Fail(what, "pixel data cut short");
    const FormatInfo layout = InfoFromMasks(bitCount / 8, masks[0], masks[1], masks[2], masks[3], false);
    out->images.push_back(
        FromMaskedRows(file.At(pixelOffset), uint32_t(stride), !topDown, w, h, layout, pixelFormat));
    return true;
  }

  uint32_t entries = colorsUsed ? colorsUsed : 1u << bitCount;
  if (entries > 256) return Fail(what, "palette has more than 256 entries");
  if (!file.Has(paletteOffset, entries * paletteEntryBytes)) return Fail(what, "palette cut short");
  uint32_t colours[256] = {};
  for (uint32_t i = 0; i < entries; ++i) {
    const uint8_t* e = file.At(paletteOffset + i * paletteEntryBytes);
    colours[i] = 0xFF000000u | uint32_t(e[2]) << 16 | uint32_t(e[1]) << 8 | e[0];
  }

  std::vector<uint8_t> indices;
  if (compression == kRle8 || compression == kRle4) {
    if (topDown) return Fail(what, "RLE bitmaps cannot be top-down");
    if (!ExpandRle(file, pixelOffset, compression == kRle4, w, h, &indices, what)) return false;
  } else {
    if (!file.Has(pixelOffset, stride * h)) return Fail(what, "pixel data cut short");
    indices.resize(size_t(w) * h);
    for (uint32_t y = 0; y < h; ++y) {
      const uint8_t* row = file.At(pixelOffset + size_t(y) * stride);
      for (uint32_t x = 0; x < w; ++x) {
        const uint32_t bit = x * bitCount;
        const uint8_t byte = row[bit / 8];
        indices[size_t(y) * w + x] = uint8_t((byte >> (8 - bitCount - bit % 8)) & ((1u << bitCount) - 1));
      }
    }
  }
  Image image = Image::Make(pixelFormat, w, h);
  for (uint32_t y = 0; y < h; ++y) {
    const uint8_t* in = indices.data() + size_t(topDown ? y : h - 1 - y) * w;
    uint8_t* row = image.Row(y);
    for (uint32_t x = 0; x < w; ++x) {
      // An index past the palette reads as black rather than outside the table.
      const uint32_t c = in[x] < entries ? colours[in[x]] : 0xFF000000u;
      std::memcpy(row + 4 * x, &c, 4);
    }
  }
  out->images.push_back(std::move(image));
  return true;
}

}  // namespace quillomer::d3dx
