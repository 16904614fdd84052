#include "Implementation/PixelFormat.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quillomer::d3dx {
namespace {

constexpr Channel U(uint8_t shift, uint8_t bits) { return Channel{shift, bits, false}; }
constexpr Channel S(uint8_t shift, uint8_t bits) { return Channel{shift, bits, true}; }
constexpr Channel None() { return Channel{}; }

// The formats the loader reads from files and writes into textures. Bump formats
// keep their signed channels signed: converting between signed and unsigned
// formats clamps, it does not remap -1..1 onto 0..1.
const FormatInfo kFormats[] = {
    {kFmtR8G8B8, "R8G8B8", 3, 0, false, U(16, 8), U(8, 8), U(0, 8), None(), None()},
    {kFmtA8R8G8B8, "A8R8G8B8", 4, 0, false, U(16, 8), U(8, 8), U(0, 8), U(24, 8), None()},
    {kFmtX8R8G8B8, "X8R8G8B8", 4, 0, false, U(16, 8), U(8, 8), U(0, 8), None(), U(24, 8)},
    {kFmtR5G6B5, "R5G6B5", 2, 0, false, U(11, 5), U(5, 6), U(0, 5), None(), None()},
    {kFmtX1R5G5B5, "X1R5G5B5", 2, 0, false, U(10, 5), U(5, 5), U(0, 5), None(), U(15, 1)},
    {kFmtA1R5G5B5, "A1R5G5B5", 2, 0, false, U(10, 5), U(5, 5), U(0, 5), U(15, 1), None()},
    {kFmtA4R4G4B4, "A4R4G4B4", 2, 0, false, U(8, 4), U(4, 4), U(0, 4), U(12, 4), None()},
    {kFmtR3G3B2, "R3G3B2", 1, 0, false, U(5, 3), U(2, 3), U(0, 2), None(), None()},
    {kFmtA8, "A8", 1, 0, false, None(), None(), None(), U(0, 8), None()},
    {kFmtA8R3G3B2, "A8R3G3B2", 2, 0, false, U(5, 3), U(2, 3), U(0, 2), U(8, 8), None()},
    {kFmtX4R4G4B4, "X4R4G4B4", 2, 0, false, U(8, 4), U(4, 4), U(0, 4), None(), U(12, 4)},
    {kFmtA2B10G10R10, "A2B10G10R10", 4, 0, false, U(0, 10), U(10, 10), U(20, 10), U(30, 2), None()},
    {kFmtG16R16, "G16R16", 4, 0, false, U(0, 16), U(16, 16), None(), None(), None()},
    {kFmtL8, "L8", 1, 0, true, U(0, 8), None(), None(), None(), None()},
    {kFmtA8L8, "A8L8", 2, 0, true, U(0, 8), None(), None(), U(8, 8), None()},
    {kFmtA4L4, "A4L4", 1, 0, true, U(0, 4), None(), None(), U(4, 4), None()},
    {kFmtV8U8, "V8U8", 2, 0, false, S(0, 8), S(8, 8), None(), None(), None()},
    {kFmtL6V5U5, "L6V5U5", 2, 0, false, S(0, 5), S(5, 5), U(10, 6), None(), None()},
    {kFmtX8L8V8U8, "X8L8V8U8", 4, 0, false, S(0, 8), S(8, 8), U(16, 8), None(), U(24, 8)},
    {kFmtQ8W8V8U8, "Q8W8V8U8", 4, 0, false, S(0, 8), S(8, 8), S(16, 8), S(24, 8), None()},
    {kFmtV16U16, "V16U16", 4, 0, false, S(0, 16), S(16, 16), None(), None(), None()},
    {kFmtW11V11U10, "W11V11U10", 4, 0, false, S(0, 10), S(10, 11), S(21, 11), None(), None()},
    {kFmtA2W10V10U10, "A2W10V10U10", 4, 0, false, S(0, 10), S(10, 10), S(20, 10), U(30, 2), None()},
    {kFmtDXT1, "DXT1", 0, 8, false, None(), None(), None(), None(), None()},
    {kFmtDXT2, "DXT2", 0, 16, false, None(), None(), None(), None(), None()},
    {kFmtDXT3, "DXT3", 0, 16, false, None(), None(), None(), None(), None()},
    {kFmtDXT4, "DXT4", 0, 16, false, None(), None(), None(), None(), None()},
    {kFmtDXT5, "DXT5", 0, 16, false, None(), None(), None(), None(), None()},
};

uint32_t Mask(uint8_t bits) { return bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1u; }

float DecodeChannel(const Channel& c, uint32_t word, float missing) {
  if (c.bits == 0) return missing;
  const uint32_t raw = (word >> c.shift) & Mask(c.bits);
  if (!c.isSigned) return float(raw) / float(Mask(c.bits));
  const int32_t high = int32_t(1u << (c.bits - 1));
  const int32_t value = int32_t(raw) >= high ? int32_t(raw) - 2 * high : int32_t(raw);
  return std::max(-1.0f, float(value) / float(high - 1));
}

// Unsigned channels keeping their high bits take floor(v * 2^bits): for 8-bit
// sources exactly the reference's conversion, narrowing keeps the high bits
// (200 in 5 bits is 25) and widening repeats them (5-bit 16 is 132).
uint32_t EncodeChannel(const Channel& c, float value, Quantise quantise, float threshold) {
  if (c.bits == 0) return 0;
  if (std::isnan(value)) value = 0.0f;
  const float offset = quantise == Quantise::Dither ? 0.5f + threshold : 0.5f;
  if (!c.isSigned) {
    const float max = float(Mask(c.bits));
    const float v = std::clamp(value, 0.0f, 1.0f);
    const float scaled = quantise == Quantise::HighBits ? std::floor(v * (max + 1.0f)) : std::floor(v * max + offset);
    return uint32_t(std::clamp(scaled, 0.0f, max)) << c.shift;
  }
  const float max = float((1u << (c.bits - 1)) - 1u);
  const float scaled = std::floor(std::clamp(value, -1.0f, 1.0f) * max + offset);
  const int32_t v = int32_t(std::clamp(scaled, -max, max));
  return (uint32_t(v) & Mask(c.bits)) << c.shift;
}

uint32_t ReadWord(const uint8_t* p, int bytes) {
  uint32_t word = 0;
  for (int i = 0; i < bytes; ++i) word |= uint32_t(p[i]) << (8 * i);
  return word;
}

void WriteWord(uint8_t* p, int bytes, uint32_t word) {
  for (int i = 0; i < bytes; ++i) p[i] = uint8_t(word >> (8 * i));
}

// Ordered 4x4 dither thresholds, in least-significant-bit units centred on zero.
float DitherAt(uint32_t x, uint32_t y) {
  static const uint8_t kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
  return (kBayer[y & 3][x & 3] + 0.5f) / 16.0f - 0.5f;
}

float Luminance(const Rgba& p) { return 0.2125f * p.r + 0.7154f * p.g + 0.0721f * p.b; }

// --- DXT blocks ---------------------------------------------------------------

Rgba Expand565(uint16_t c) {
  const uint32_t r = (c >> 11) & 31, g = (c >> 5) & 63, b = c & 31;
  return Rgba{float((r << 3) | (r >> 2)) / 255.0f, float((g << 2) | (g >> 4)) / 255.0f,
              float((b << 3) | (b >> 2)) / 255.0f, 1.0f};
}

uint16_t Pack565(const Rgba& p) {
  const uint32_t r = uint32_t(std::clamp(p.r, 0.0f, 1.0f) * 31.0f + 0.5f);
  const uint32_t g = uint32_t(std::clamp(p.g, 0.0f, 1.0f) * 63.0f + 0.5f);
  const uint32_t b = uint32_t(std::clamp(p.b, 0.0f, 1.0f) * 31.0f + 0.5f);
  return uint16_t(r << 11 | g << 5 | b);
}

Rgba Mix(const Rgba& a, const Rgba& b, float wa, float wb) {
  const float sum = wa + wb;
  return Rgba{(a.r * wa + b.r * wb) / sum, (a.g * wa + b.g * wb) / sum, (a.b * wa + b.b * wb) / sum, 1.0f};
}

void ColourPalette(uint16_t c0, uint16_t c1, bool allowTransparent, Rgba palette[4]) {
  palette[0] = Expand565(c0);
  palette[1] = Expand565(c1);
  if (c0 > c1 || !allowTransparent) {
    palette[2] = Mix(palette[0], palette[1], 2, 1);
    palette[3] = Mix(palette[0], palette[1], 1, 2);
  } else {
    palette[2] = Mix(palette[0], palette[1], 1, 1);
    palette[3] = Rgba{0, 0, 0, 0};
  }
}

void DecodeColourBlock(const uint8_t* block, bool allowTransparent, Rgba out[16]) {
  Rgba palette[4];
  ColourPalette(uint16_t(block[0] | block[1] << 8), uint16_t(block[2] | block[3] << 8), allowTransparent, palette);
  const uint32_t indices = ReadWord(block + 4, 4);
  for (int i = 0; i < 16; ++i) out[i] = palette[(indices >> (2 * i)) & 3];
}

float Distance2(const Rgba& a, const Rgba& b) {
  const float dr = a.r - b.r, dg = a.g - b.g, db = a.b - b.b;
  return dr * dr + dg * dg + db * db;
}

// Endpoints along the colours' principal axis: better than the bounding box for
// gradients between colours that do not share a corner of the colour cube.
void ChooseEndpoints(const Rgba* colours, int count, Rgba* low, Rgba* high) {
  float mean[3] = {0, 0, 0};
  for (int i = 0; i < count; ++i) {
    mean[0] += colours[i].r;
    mean[1] += colours[i].g;
    mean[2] += colours[i].b;
  }
  for (float& m : mean) m /= float(count);
  float cov[6] = {0, 0, 0, 0, 0, 0};
  for (int i = 0; i < count; ++i) {
    const float d[3] = {colours[i].r - mean[0], colours[i].g - mean[1], colours[i].b - mean[2]};
    cov[0] += d[0] * d[0];
    cov[1] += d[0] * d[1];
    cov[2] += d[0] * d[2];
    cov[3] += d[1] * d[1];
    cov[4] += d[1] * d[2];
    cov[5] += d[2] * d[2];
  }
  float axis[3] = {1, 1, 1};
  for (int iteration = 0; iteration < 8; ++iteration) {
    const float next[3] = {cov[0] * axis[0] + cov[1] * axis[1] + cov[2] * axis[2],
                           cov[1] * axis[0] + cov[3] * axis[1] + cov[4] * axis[2],
                           cov[2] * axis[0] + cov[4] * axis[1] + cov[5] * axis[2]};
    const float length = std::sqrt(next[0] * next[0] + next[1] * next[1] + next[2] * next[2]);
    if (length < 1e-12f) break;
    for (int k = 0; k < 3; ++k) axis[k] = next[k] / length;
  }
  float lowest = 1e30f, highest = -1e30f;
  *low = *high = colours[0];
  for (int i = 0; i < count; ++i) {
    const float t = (colours[i].r - mean[0]) * axis[0] + (colours[i].g - mean[1]) * axis[1] +
                    (colours[i].b - mean[2]) * axis[2];
    if (t < lowest) lowest = t, *low = colours[i];
    if (t > highest) highest = t, *high = colours[i];
  }
}

void EncodeColourBlock(const Rgba in[16], bool dxt1Alpha, uint8_t* block) {
  Rgba opaque[16];
  int count = 0;
  for (int i = 0; i < 16; ++i)
    if (!dxt1Alpha || in[i].a >= 0.5f) opaque[count++] = in[i];
  uint16_t c0 = 0, c1 = 0;
  if (count > 0) {
    Rgba low, high;
    ChooseEndpoints(opaque, count, &low, &high);
    c0 = Pack565(high);
    c1 = Pack565(low);
  }
  // Four-colour blocks need c0 > c1, three-colour (transparent) blocks c0 <= c1.
  const bool transparent = dxt1Alpha && count < 16;
  if (transparent ? c0 > c1 : c0 < c1) std::swap(c0, c1);
  Rgba palette[4];
  ColourPalette(c0, c1, transparent, palette);
  const int choices = (transparent || c0 == c1) ? 3 : 4;
  uint32_t indices = 0;
  for (int i = 0; i < 16; ++i) {
    int best = 0;
    if (transparent && in[i].a < 0.5f) {
      best = 3;
    } else {
      float bestDistance = Distance2(in[i], palette[0]);
      for (int k = 1; k < choices; ++k) {
        const float d = Distance2(in[i], palette[k]);
        if (d < bestDistance) bestDistance = d, best = k;
      }
    }
    indices |= uint32_t(best) << (2 * i);
  }
  WriteWord(block, 2, c0);
  WriteWord(block + 2, 2, c1);
  WriteWord(block + 4, 4, indices);
}

void AlphaPalette(uint8_t a0, uint8_t a1, float palette[8]) {
  palette[0] = a0 / 255.0f;
  palette[1] = a1 / 255.0f;
  if (a0 > a1) {
    for (int i = 1; i < 7; ++i) palette[i + 1] = ((7 - i) * a0 + i * a1) / (7.0f * 255.0f);
  } else {
    for (int i = 1; i < 5; ++i) palette[i + 1] = ((5 - i) * a0 + i * a1) / (5.0f * 255.0f);
    palette[6] = 0.0f;
    palette[7] = 1.0f;
  }
}

uint64_t ReadWord64(const uint8_t* p, int bytes) {
  uint64_t word = 0;
  for (int i = 0; i < bytes; ++i) word |= uint64_t(p[i]) << (8 * i);
  return word;
}

}  // namespace

const FormatInfo* FindFormat(Format format) {
  for (const FormatInfo& info : kFormats)
    if (info.format == format) return &info;
  return nullptr;
}

uint32_t RowPitch(Format format, uint32_t width) {
  const FormatInfo* info = FindFormat(format);
  if (!info) return 0;
  if (info->blockBytes) return std::max(1u, (width + 3) / 4) * info->blockBytes;
  return width * info->bytesPerPixel;
}

uint32_t RowCount(Format format, uint32_t height) {
  return IsBlockFormat(format) ? std::max(1u, (height + 3) / 4) : height;
}

Image Image::Make(Format format, uint32_t width, uint32_t height) {
  Image image;
  image.format = format;
  image.width = width;
  image.height = height;
  image.pitch = RowPitch(format, width);
  image.bytes.assign(size_t(image.pitch) * RowCount(format, height), 0);
  return image;
}

namespace {
Channel ChannelFromMask(uint32_t mask) {
  if (mask == 0) return Channel{};
  uint8_t shift = 0;
  while (!(mask & 1)) mask >>= 1, ++shift;
  uint8_t bits = 0;
  while (mask & 1) mask >>= 1, ++bits;
  return Channel{shift, bits, false};
}

bool SameChannel(const Channel& a, const Channel& b) {
  return a.bits == b.bits && (a.bits == 0 || (a.shift == b.shift && a.isSigned == b.isSigned));
}
}  // namespace

FormatInfo InfoFromMasks(uint32_t bytesPerPixel, uint32_t r, uint32_t g, uint32_t b, uint32_t a, bool luminance) {
  FormatInfo info{kFmtUnknown, "masked", uint8_t(bytesPerPixel), 0, luminance, ChannelFromMask(r),
                  luminance ? Channel{} : ChannelFromMask(g), luminance ? Channel{} : ChannelFromMask(b),
                  ChannelFromMask(a), Channel{}};
  return info;
}

Format MatchMasks(uint32_t bytesPerPixel, uint32_t r, uint32_t g, uint32_t b, uint32_t a, bool luminance) {
  const FormatInfo wanted = InfoFromMasks(bytesPerPixel, r, g, b, a, luminance);
  for (const FormatInfo& info : kFormats)
    if (info.bytesPerPixel == bytesPerPixel && info.luminance == luminance && SameChannel(info.r, wanted.r) &&
        SameChannel(info.g, wanted.g) && SameChannel(info.b, wanted.b) && SameChannel(info.a, wanted.a))
      return info.format;
  return kFmtUnknown;
}

Image FromMaskedRows(const uint8_t* rows, uint32_t pitch, bool flip, uint32_t width, uint32_t height,
                     const FormatInfo& layout, Format format) {
  Image out = Image::Make(format, width, height);
  const FormatInfo* target = FindFormat(format);
  const bool same = target && target->bytesPerPixel == layout.bytesPerPixel && SameChannel(target->r, layout.r) &&
                    SameChannel(target->g, layout.g) && SameChannel(target->b, layout.b) &&
                    SameChannel(target->a, layout.a);
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* in = rows + size_t(flip ? height - 1 - y : y) * pitch;
    uint8_t* row = out.Row(y);
    if (same) {
      std::memcpy(row, in, size_t(width) * layout.bytesPerPixel);
      continue;
    }
    for (uint32_t x = 0; x < width; ++x) {
      const Rgba p = DecodePixel(layout, ReadWord(in + size_t(x) * layout.bytesPerPixel, layout.bytesPerPixel));
      WriteWord(row + size_t(x) * target->bytesPerPixel, target->bytesPerPixel, EncodePixel(*target, p));
    }
  }
  return out;
}

Rgba DecodePixel(const FormatInfo& info, uint32_t word) {
  Rgba p;
  p.r = DecodeChannel(info.r, word, 0.0f);
  if (info.luminance) {
    p.g = p.b = p.r;
  } else {
    p.g = DecodeChannel(info.g, word, 0.0f);
    p.b = DecodeChannel(info.b, word, 0.0f);
  }
  p.a = DecodeChannel(info.a, word, 1.0f);
  return p;
}

uint32_t EncodePixel(const FormatInfo& info, const Rgba& p, Quantise quantise, float threshold) {
  uint32_t word = 0;
  if (info.luminance) {
    // Grey keeps its value; colour is weighted, and the weighted sum rounds.
    const bool grey = p.r == p.g && p.g == p.b;
    word |= EncodeChannel(info.r, grey ? p.r : Luminance(p),
                          grey || quantise != Quantise::HighBits ? quantise : Quantise::Round, threshold);
  } else {
    word |= EncodeChannel(info.r, p.r, quantise, threshold);
    word |= EncodeChannel(info.g, p.g, quantise, threshold);
    word |= EncodeChannel(info.b, p.b, quantise, threshold);
  }
  // Padding bits stay zero, as the reference writes them.
  word |= EncodeChannel(info.a, p.a, quantise, threshold);
  return word;
}

void DecodeDxtBlock(Format format, const uint8_t* block, Rgba out[16]) {
  if (format == kFmtDXT1) {
    DecodeColourBlock(block, true, out);
    return;
  }
  DecodeColourBlock(block + 8, false, out);
  if (format == kFmtDXT2 || format == kFmtDXT3) {
    const uint64_t bits = ReadWord64(block, 8);
    for (int i = 0; i < 16; ++i) out[i].a = float((bits >> (4 * i)) & 15) / 15.0f;
  } else {
    float palette[8];
    AlphaPalette(block[0], block[1], palette);
    const uint64_t bits = ReadWord64(block + 2, 6);
    for (int i = 0; i < 16; ++i) out[i].a = palette[(bits >> (3 * i)) & 7];
  }
}

void EncodeDxtBlock(Format format, const Rgba in[16], uint8_t* block) {
  if (format == kFmtDXT1) {
    bool anyTransparent = false;
    for (int i = 0; i < 16; ++i) anyTransparent |= in[i].a < 0.5f;
    EncodeColourBlock(in, anyTransparent, block);
    return;
  }
  EncodeColourBlock(in, false, block + 8);
  if (format == kFmtDXT2 || format == kFmtDXT3) {
    uint64_t bits = 0;
    for (int i = 0; i < 16; ++i)
      bits |= uint64_t(std::clamp(in[i].a, 0.0f, 1.0f) * 15.0f + 0.5f) << (4 * i);
    for (int i = 0; i < 8; ++i) block[i] = uint8_t(bits >> (8 * i));
    return;
  }
  float lowest = 1.0f, highest = 0.0f;
  for (int i = 0; i < 16; ++i) {
    const float a = std::clamp(in[i].a, 0.0f, 1.0f);
    lowest = std::min(lowest, a);
    highest = std::max(highest, a);
  }
  const uint8_t a0 = uint8_t(highest * 255.0f + 0.5f), a1 = uint8_t(lowest * 255.0f + 0.5f);
  float palette[8];
  AlphaPalette(a0, a1, palette);
  uint64_t bits = 0;
  for (int i = 0; i < 16; ++i) {
    const float a = std::clamp(in[i].a, 0.0f, 1.0f);
    int best = 0;
    for (int k = 1; k < 8; ++k)
      if (std::fabs(palette[k] - a) < std::fabs(palette[best] - a)) best = k;
    bits |= uint64_t(best) << (3 * i);
  }
  block[0] = a0;
  block[1] = a1;
  for (int i = 0; i < 6; ++i) block[2 + i] = uint8_t(bits >> (8 * i));
}

RgbaImage ToRgba(const Image& image) {
  RgbaImage out(image.width, image.height);
  const FormatInfo* info = FindFormat(image.format);
  if (!info || image.width == 0 || image.height == 0) return out;
  if (info->blockBytes) {
    Rgba texels[16];
    for (uint32_t by = 0; by < RowCount(image.format, image.height); ++by) {
      const uint8_t* row = image.Row(by);
      for (uint32_t bx = 0; bx < (image.width + 3) / 4; ++bx) {
        DecodeDxtBlock(image.format, row + size_t(bx) * info->blockBytes, texels);
        for (uint32_t i = 0; i < 16; ++i) {
          const uint32_t x = bx * 4 + i % 4, y = by * 4 + i / 4;
          if (x < image.width && y < image.height) out.at(x, y) = texels[i];
        }
      }
    }
    return out;
  }
  for (uint32_t y = 0; y < image.height; ++y) {
    const uint8_t* row = image.Row(y);
    for (uint32_t x = 0; x < image.width; ++x)
      out.at(x, y) = DecodePixel(*info, ReadWord(row + size_t(x) * info->bytesPerPixel, info->bytesPerPixel));
  }
  return out;
}

Image FromRgba(const RgbaImage& image, Format format, Quantise quantise) {
  Image out = Image::Make(format, image.width, image.height);
  const FormatInfo* info = FindFormat(format);
  if (!info || image.width == 0 || image.height == 0) return out;
  if (info->blockBytes) {
    Rgba texels[16];
    for (uint32_t by = 0; by < RowCount(format, image.height); ++by) {
      uint8_t* row = out.Row(by);
      for (uint32_t bx = 0; bx < (image.width + 3) / 4; ++bx) {
        // Texels past the image's edge repeat the last row and column, so they
        // do not pull the block's endpoints.
        for (uint32_t i = 0; i < 16; ++i)
          texels[i] = image.at(std::min(bx * 4 + i % 4, image.width - 1), std::min(by * 4 + i / 4, image.height - 1));
        EncodeDxtBlock(format, texels, row + size_t(bx) * info->blockBytes);
      }
    }
    return out;
  }
  for (uint32_t y = 0; y < image.height; ++y) {
    uint8_t* row = out.Row(y);
    for (uint32_t x = 0; x < image.width; ++x)
      WriteWord(row + size_t(x) * info->bytesPerPixel, info->bytesPerPixel,
                EncodePixel(*info, image.at(x, y), quantise, quantise == Quantise::Dither ? DitherAt(x, y) : 0.0f));
  }
  return out;
}

Image Convert(const Image& image, Format format, Quantise quantise) {
  if (image.format == format) return image;
  return FromRgba(ToRgba(image), format, quantise);
}

void CopyRows(const Image& image, void* destination, int destinationPitch) {
  const uint32_t rowBytes = RowPitch(image.format, image.width);
  auto* out = static_cast<uint8_t*>(destination);
  for (uint32_t y = 0; y < RowCount(image.format, image.height); ++y)
    std::memcpy(out + ptrdiff_t(y) * destinationPitch, image.Row(y), rowBytes);
}

}  // namespace quillomer::d3dx
