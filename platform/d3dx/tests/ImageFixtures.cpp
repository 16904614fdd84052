#include "ImageFixtures.h"

#include <cstdio>
#include <cstring>

#include <png.h>

#include "imagewriter/Jpeg.h"

namespace fixtures {
namespace {

void Put16(Bytes& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
void Put32(Bytes& b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}
void Set32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// File header and 40-byte info header (or a longer one, zero-filled past 40).
Bytes BmpHeaders(uint32_t width, int32_t height, int bits, uint32_t compression, uint32_t colours,
                 uint32_t headerSize = 40) {
  Bytes b;
  b.push_back('B');
  b.push_back('M');
  Put32(b, 0);  // file size, patched later
  Put32(b, 0);
  Put32(b, 0);  // pixel offset, patched later
  Put32(b, headerSize);
  Put32(b, width);
  Put32(b, uint32_t(height));
  Put16(b, 1);
  Put16(b, uint32_t(bits));
  Put32(b, compression);
  Put32(b, 0);
  Put32(b, 2835);
  Put32(b, 2835);
  Put32(b, colours);
  Put32(b, 0);
  b.resize(14 + headerSize, 0);
  return b;
}

void FinishBmp(Bytes& b, size_t pixelOffset) {
  Set32(b, 10, uint32_t(pixelOffset));
  Set32(b, 2, uint32_t(b.size()));
}

// 8 bits to `bits`: the high bits, as the converter keeps them.
uint32_t Narrow(uint32_t v, int bits) { return v >> (8 - bits); }

void PadRow(Bytes& b, size_t rowStart) {
  while ((b.size() - rowStart) % 4) b.push_back(0);
}

}  // namespace

Pixels Pattern(uint32_t width, uint32_t height, bool alpha) {
  Pixels p{width, height, {}};
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      const uint32_t a = alpha ? (x * 53 + y * 29 + 17) & 0xFF : 0xFF;
      const uint32_t r = (x * 40 + 7) & 0xFF, g = (y * 40 + 99) & 0xFF, b = (x * 23 + y * 61 + 200) & 0xFF;
      p.argb.push_back(a << 24 | r << 16 | g << 8 | b);
    }
  return p;
}

Bytes WriteBmp(const Pixels& p, int bits, bool topDown, bool coreHeader) {
  Bytes b;
  if (coreHeader) {
    b = {'B', 'M'};
    Put32(b, 0);
    Put32(b, 0);
    Put32(b, 0);
    Put32(b, 12);
    Put16(b, p.width);
    Put16(b, p.height);
    Put16(b, 1);
    Put16(b, uint32_t(bits));
  } else {
    b = BmpHeaders(p.width, topDown ? -int32_t(p.height) : int32_t(p.height), bits, 0, 0);
  }
  const size_t offset = b.size();
  for (uint32_t r = 0; r < p.height; ++r) {
    const uint32_t y = topDown && !coreHeader ? r : p.height - 1 - r;
    const size_t start = b.size();
    for (uint32_t x = 0; x < p.width; ++x) {
      const uint32_t c = p.at(x, y);
      b.push_back(uint8_t(c));
      b.push_back(uint8_t(c >> 8));
      b.push_back(uint8_t(c >> 16));
      if (bits == 32) b.push_back(0);  // not alpha in a plain 32-bit BMP
    }
    PadRow(b, start);
  }
  FinishBmp(b, offset);
  return b;
}

Bytes WriteBmp16(const Pixels& p, bool rgb565) {
  Bytes b = BmpHeaders(p.width, int32_t(p.height), 16, rgb565 ? 3 : 0, 0);
  if (rgb565) {
    Put32(b, 0xF800);
    Put32(b, 0x07E0);
    Put32(b, 0x001F);
  }
  const size_t offset = b.size();
  for (uint32_t r = 0; r < p.height; ++r) {
    const uint32_t y = p.height - 1 - r;
    const size_t start = b.size();
    for (uint32_t x = 0; x < p.width; ++x) {
      const uint32_t c = p.at(x, y);
      const uint32_t red = (c >> 16) & 0xFF, green = (c >> 8) & 0xFF, blue = c & 0xFF;
      Put16(b, rgb565 ? Narrow(red, 5) << 11 | Narrow(green, 6) << 5 | Narrow(blue, 5)
                      : Narrow(red, 5) << 10 | Narrow(green, 5) << 5 | Narrow(blue, 5));
    }
    PadRow(b, start);
  }
  FinishBmp(b, offset);
  return b;
}

Bytes WriteBmpAlpha(const Pixels& p) {
  Bytes b = BmpHeaders(p.width, int32_t(p.height), 32, 3, 0, 124);
  Set32(b, 54, 0x00FF0000);
  Set32(b, 58, 0x0000FF00);
  Set32(b, 62, 0x000000FF);
  Set32(b, 66, 0xFF000000);
  const size_t offset = b.size();
  for (uint32_t r = 0; r < p.height; ++r)
    for (uint32_t x = 0; x < p.width; ++x) Put32(b, p.at(x, p.height - 1 - r));
  FinishBmp(b, offset);
  return b;
}

Bytes WriteBmpIndexed(uint32_t width, uint32_t height, const std::vector<uint8_t>& indices,
                      const std::vector<uint32_t>& palette, int bits, bool rle) {
  const uint32_t compression = rle ? (bits == 8 ? 1 : 2) : 0;
  Bytes b = BmpHeaders(width, int32_t(height), bits, compression, uint32_t(palette.size()));
  for (uint32_t c : palette) Put32(b, c & 0xFFFFFF);
  const size_t offset = b.size();
  for (uint32_t r = 0; r < height; ++r) {
    const uint8_t* row = indices.data() + size_t(height - 1 - r) * width;
    if (!rle) {
      const size_t start = b.size();
      uint32_t accumulator = 0, filled = 0;
      for (uint32_t x = 0; x < width; ++x) {
        accumulator = accumulator << bits | row[x];
        filled += uint32_t(bits);
        if (filled == 8) b.push_back(uint8_t(accumulator)), accumulator = 0, filled = 0;
      }
      if (filled) b.push_back(uint8_t(accumulator << (8 - filled)));
      PadRow(b, start);
      continue;
    }
    // The first half of each row as an absolute run (when it is at least three
    // pixels), the rest as encoded runs of equal pixels.
    uint32_t x = 0;
    const uint32_t absolute = width / 2 >= 3 ? width / 2 : 0;
    if (absolute) {
      b.push_back(0);
      b.push_back(uint8_t(absolute));
      const size_t start = b.size();
      for (uint32_t i = 0; i < absolute; i += (bits == 8 ? 1 : 2))
        b.push_back(bits == 8 ? row[i] : uint8_t(row[i] << 4 | (i + 1 < absolute ? row[i + 1] : 0)));
      if ((b.size() - start) & 1) b.push_back(0);
      x = absolute;
    }
    while (x < width) {
      uint32_t n = 1;
      while (x + n < width && row[x + n] == row[x] && n < 255) ++n;
      b.push_back(uint8_t(n));
      b.push_back(bits == 8 ? row[x] : uint8_t(row[x] << 4 | row[x]));
      x += n;
    }
    b.push_back(0);
    b.push_back(r + 1 == height ? 1 : 0);
  }
  FinishBmp(b, offset);
  return b;
}

namespace {
Bytes TgaHeader(uint8_t type, uint32_t width, uint32_t height, uint8_t depth, uint8_t descriptor, uint8_t mapType = 0,
                uint16_t mapLength = 0, uint8_t mapBits = 0) {
  Bytes b = {3, mapType, type};  // three bytes of image ID follow the header
  Put16(b, 0);
  Put16(b, mapLength);
  b.push_back(mapBits);
  Put16(b, 0);
  Put16(b, 0);
  Put16(b, width);
  Put16(b, height);
  b.push_back(depth);
  b.push_back(descriptor);
  b.push_back('i');
  b.push_back('d');
  b.push_back('!');
  return b;
}

// Run-length packets over whole pixels: runs for repeats, raw packets otherwise.
void AppendTgaRle(Bytes& b, const Bytes& raw, size_t pixelBytes) {
  const size_t count = raw.size() / pixelBytes;
  auto same = [&](size_t i, size_t j) { return std::memcmp(&raw[i * pixelBytes], &raw[j * pixelBytes], pixelBytes) == 0; };
  size_t i = 0;
  while (i < count) {
    size_t n = 1;
    while (i + n < count && n < 128 && same(i, i + n)) ++n;
    if (n > 1) {
      b.push_back(uint8_t(0x80 | (n - 1)));
      b.insert(b.end(), raw.begin() + i * pixelBytes, raw.begin() + (i + 1) * pixelBytes);
    } else {
      while (i + n < count && n < 128 && !same(i + n - 1, i + n)) ++n;
      b.push_back(uint8_t(n - 1));
      b.insert(b.end(), raw.begin() + i * pixelBytes, raw.begin() + (i + n) * pixelBytes);
    }
    i += n;
  }
}
}  // namespace

Bytes WriteTga(const Pixels& p, int depth, bool topDown, bool rightToLeft, bool rle, int alphaBits) {
  Bytes b = TgaHeader(rle ? 10 : 2, p.width, p.height, uint8_t(depth),
                      uint8_t(alphaBits | (rightToLeft ? 0x10 : 0) | (topDown ? 0x20 : 0)));
  Bytes raw;
  for (uint32_t r = 0; r < p.height; ++r)
    for (uint32_t c = 0; c < p.width; ++c) {
      const uint32_t v = p.at(rightToLeft ? p.width - 1 - c : c, topDown ? r : p.height - 1 - r);
      if (depth == 16) {
        Put16(raw, Narrow(v >> 24, 1) << 15 | Narrow((v >> 16) & 0xFF, 5) << 10 | Narrow((v >> 8) & 0xFF, 5) << 5 |
                       Narrow(v & 0xFF, 5));
      } else {
        raw.push_back(uint8_t(v));
        raw.push_back(uint8_t(v >> 8));
        raw.push_back(uint8_t(v >> 16));
        if (depth == 32) raw.push_back(uint8_t(v >> 24));
      }
    }
  if (rle) AppendTgaRle(b, raw, size_t(depth) / 8);
  else b.insert(b.end(), raw.begin(), raw.end());
  return b;
}

Bytes WriteTgaGrey(uint32_t width, uint32_t height, const std::vector<uint8_t>& grey, bool rle) {
  Bytes b = TgaHeader(rle ? 11 : 3, width, height, 8, 0x20);
  if (rle) AppendTgaRle(b, grey, 1);
  else b.insert(b.end(), grey.begin(), grey.end());
  return b;
}

Bytes WriteTgaMapped(uint32_t width, uint32_t height, const std::vector<uint8_t>& indices,
                     const std::vector<uint32_t>& palette, int entryBits) {
  Bytes b = TgaHeader(1, width, height, 8, 0x20 | (entryBits == 32 ? 8 : 0), 1, uint16_t(palette.size()),
                      uint8_t(entryBits));
  for (uint32_t c : palette) {
    b.push_back(uint8_t(c));
    b.push_back(uint8_t(c >> 8));
    b.push_back(uint8_t(c >> 16));
    if (entryBits == 32) b.push_back(uint8_t(c >> 24));
  }
  b.insert(b.end(), indices.begin(), indices.end());
  return b;
}

namespace {
void PngWrite(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}
void PngFlush(png_structp) {}
}  // namespace

Bytes WritePng(uint32_t width, uint32_t height, int colourType, int bitDepth, const Bytes& rows, bool interlace,
               const std::vector<uint32_t>& palette, const Bytes& transparency) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &out, PngWrite, PngFlush);
  png_set_IHDR(png, info, width, height, bitDepth, colourType,
               interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> entries;
  for (uint32_t c : palette) entries.push_back(png_color{uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)});
  if (!entries.empty()) png_set_PLTE(png, info, entries.data(), int(entries.size()));
  if (!transparency.empty()) {
    if (colourType == PNG_COLOR_TYPE_PALETTE) {
      png_set_tRNS(png, info, transparency.data(), int(transparency.size()), nullptr);
    } else {
      png_color_16 key{};
      key.gray = transparency[0];
      key.red = transparency[0];
      key.green = transparency.size() > 1 ? transparency[1] : 0;
      key.blue = transparency.size() > 2 ? transparency[2] : 0;
      png_set_tRNS(png, info, nullptr, 0, &key);
    }
  }
  png_write_info(png, info);
  const size_t pitch = rows.size() / height;
  std::vector<png_bytep> pointers(height);
  for (uint32_t y = 0; y < height; ++y) pointers[y] = const_cast<png_bytep>(rows.data() + y * pitch);
  png_write_image(png, pointers.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

Bytes WriteJpeg(const Pixels& p, bool grey, int quality) {
  const int components = grey ? 1 : 3;
  std::vector<uint8_t> samples(size_t(p.width) * p.height * components);
  uint8_t* out = samples.data();
  for (uint32_t y = 0; y < p.height; ++y)
    for (uint32_t x = 0; x < p.width; ++x) {
      const uint32_t c = p.at(x, y);
      if (grey) {
        *out++ = uint8_t(c >> 8);
      } else {
        *out++ = uint8_t(c >> 16);
        *out++ = uint8_t(c >> 8);
        *out++ = uint8_t(c);
      }
    }
  return imagewriter::EncodeJpeg(int(p.width), int(p.height), components, samples.data(), quality);
}

Bytes WriteDds(uint32_t width, uint32_t height, uint32_t levels, bool cube, const DdsPixelFormat& f,
               const Bytes& payload) {
  Bytes b = {'D', 'D', 'S', ' '};
  Put32(b, 124);
  Put32(b, 0x1 | 0x2 | 0x4 | 0x1000 | (levels > 1 ? 0x20000 : 0));
  Put32(b, height);
  Put32(b, width);
  Put32(b, 0);
  Put32(b, 0);
  Put32(b, levels);
  for (int i = 0; i < 11; ++i) Put32(b, 0);
  Put32(b, 32);
  Put32(b, f.flags);
  Put32(b, f.fourCC);
  Put32(b, f.bits);
  Put32(b, f.r);
  Put32(b, f.g);
  Put32(b, f.b);
  Put32(b, f.a);
  Put32(b, 0x1000 | (levels > 1 ? 0x400008 : 0) | (cube ? 0x8 : 0));
  Put32(b, cube ? 0xFE00 : 0);
  Put32(b, 0);
  Put32(b, 0);
  Put32(b, 0);
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

}  // namespace fixtures
