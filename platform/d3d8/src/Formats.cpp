#include "Implementation/Formats.h"

#include <algorithm>
#include <cstring>

namespace d3d8 {
namespace {
// clang-format off
const std::vector<FormatInfo> kFormats = {
  // format                name                    bytes cmp    layout                     tex    rt     ds     disp   d   s  bump
  {D3DFMT_A8R8G8B8,    "D3DFMT_A8R8G8B8",    4, false, GpuLayout::BGRA8,          true,  true,  false, true,  0,  0, false},
  {D3DFMT_X8R8G8B8,    "D3DFMT_X8R8G8B8",    4, false, GpuLayout::BGRX8,          true,  true,  false, true,  0,  0, false},
  {D3DFMT_R8G8B8,      "D3DFMT_R8G8B8",      3, false, GpuLayout::BGR8,           true,  false, false, false, 0,  0, false},
  {D3DFMT_R5G6B5,      "D3DFMT_R5G6B5",      2, false, GpuLayout::RGB565,         true,  true,  false, true,  0,  0, false},
  {D3DFMT_X1R5G5B5,    "D3DFMT_X1R5G5B5",    2, false, GpuLayout::BGR5X1,         true,  true,  false, true,  0,  0, false},
  {D3DFMT_A1R5G5B5,    "D3DFMT_A1R5G5B5",    2, false, GpuLayout::BGR5A1,         true,  true,  false, false, 0,  0, false},
  {D3DFMT_A4R4G4B4,    "D3DFMT_A4R4G4B4",    2, false, GpuLayout::BGRA4,          true,  true,  false, false, 0,  0, false},
  {D3DFMT_X4R4G4B4,    "D3DFMT_X4R4G4B4",    2, false, GpuLayout::BGRX4,          true,  false, false, false, 0,  0, false},
  {D3DFMT_R3G3B2,      "D3DFMT_R3G3B2",      1, false, GpuLayout::RGB332,         true,  false, false, false, 0,  0, false},
  {D3DFMT_A8R3G3B2,    "D3DFMT_A8R3G3B2",    2, false, GpuLayout::ConvertedBGRA8, true,  false, false, false, 0,  0, false},
  {D3DFMT_A8,          "D3DFMT_A8",          1, false, GpuLayout::A8,             true,  false, false, false, 0,  0, false},
  {D3DFMT_L8,          "D3DFMT_L8",          1, false, GpuLayout::L8,             true,  false, false, false, 0,  0, false},
  {D3DFMT_A8L8,        "D3DFMT_A8L8",        2, false, GpuLayout::A8L8,           true,  false, false, false, 0,  0, false},
  {D3DFMT_A4L4,        "D3DFMT_A4L4",        1, false, GpuLayout::ConvertedBGRA8, true,  false, false, false, 0,  0, false},
  {D3DFMT_A2B10G10R10, "D3DFMT_A2B10G10R10", 4, false, GpuLayout::RGB10A2,        true,  true,  false, false, 0,  0, false},
  {D3DFMT_G16R16,      "D3DFMT_G16R16",      4, false, GpuLayout::RG16,           true,  false, false, false, 0,  0, false},
  {D3DFMT_V8U8,        "D3DFMT_V8U8",        2, false, GpuLayout::RG8Snorm,       true,  false, false, false, 0,  0, true},
  {D3DFMT_L6V5U5,      "D3DFMT_L6V5U5",      2, false, GpuLayout::ConvertedFloat, true,  false, false, false, 0,  0, true},
  {D3DFMT_X8L8V8U8,    "D3DFMT_X8L8V8U8",    4, false, GpuLayout::ConvertedFloat, true,  false, false, false, 0,  0, true},
  {D3DFMT_Q8W8V8U8,    "D3DFMT_Q8W8V8U8",    4, false, GpuLayout::RGBA8Snorm,     true,  false, false, false, 0,  0, true},
  {D3DFMT_V16U16,      "D3DFMT_V16U16",      4, false, GpuLayout::RG16Snorm,      true,  false, false, false, 0,  0, true},
  {D3DFMT_W11V11U10,   "D3DFMT_W11V11U10",   4, false, GpuLayout::ConvertedFloat, true,  false, false, false, 0,  0, true},
  {D3DFMT_A2W10V10U10, "D3DFMT_A2W10V10U10", 4, false, GpuLayout::ConvertedFloat, true,  false, false, false, 0,  0, true},
  {D3DFMT_DXT1,        "D3DFMT_DXT1",        8, true,  GpuLayout::Dxt1,           true,  false, false, false, 0,  0, false},
  {D3DFMT_DXT2,        "D3DFMT_DXT2",       16, true,  GpuLayout::Dxt3,           true,  false, false, false, 0,  0, false},
  {D3DFMT_DXT3,        "D3DFMT_DXT3",       16, true,  GpuLayout::Dxt3,           true,  false, false, false, 0,  0, false},
  {D3DFMT_DXT4,        "D3DFMT_DXT4",       16, true,  GpuLayout::Dxt5,           true,  false, false, false, 0,  0, false},
  {D3DFMT_DXT5,        "D3DFMT_DXT5",       16, true,  GpuLayout::Dxt5,           true,  false, false, false, 0,  0, false},
  {D3DFMT_D16,         "D3DFMT_D16",         2, false, GpuLayout::Depth16,        false, false, true,  false, 16, 0, false},
  {D3DFMT_D24X8,       "D3DFMT_D24X8",       4, false, GpuLayout::Depth24,        false, false, true,  false, 24, 0, false},
  {D3DFMT_D24S8,       "D3DFMT_D24S8",       4, false, GpuLayout::Depth24S8,      false, false, true,  false, 24, 8, false},
  {D3DFMT_D32,         "D3DFMT_D32",         4, false, GpuLayout::Depth32,        false, false, true,  false, 32, 0, false},
  // Known, not implemented: palettes, YUV, lockable and odd depth formats.
  {D3DFMT_A8P8,        "D3DFMT_A8P8",        2, false, GpuLayout::None,           false, false, false, false, 0,  0, false},
  {D3DFMT_P8,          "D3DFMT_P8",          1, false, GpuLayout::None,           false, false, false, false, 0,  0, false},
  {D3DFMT_UYVY,        "D3DFMT_UYVY",        2, false, GpuLayout::None,           false, false, false, false, 0,  0, false},
  {D3DFMT_YUY2,        "D3DFMT_YUY2",        2, false, GpuLayout::None,           false, false, false, false, 0,  0, false},
  {D3DFMT_D16_LOCKABLE,"D3DFMT_D16_LOCKABLE",2, false, GpuLayout::None,           false, false, false, false, 16, 0, false},
  {D3DFMT_D15S1,       "D3DFMT_D15S1",       2, false, GpuLayout::None,           false, false, false, false, 15, 1, false},
  {D3DFMT_D24X4S4,     "D3DFMT_D24X4S4",     4, false, GpuLayout::None,           false, false, false, false, 24, 4, false},
};
// clang-format on

float Unorm(uint32_t value, int bits) { return float(value) / float((1u << bits) - 1); }

float Snorm(uint32_t value, int bits) {
  const int shift = 32 - bits;
  const int32_t v = int32_t(value << shift) >> shift;
  return std::max(-1.0f, float(v) / float((1 << (bits - 1)) - 1));
}

// A 5-bit signed channel (L6V5U5) widened to 8 bits as the reference does:
// a negative value shifts up (-15 reads -120 / 127), a positive one repeats
// its high bits below, so that +15 reads 127 / 127, a full 1.
float WidenSigned5(uint32_t value) {
  const uint32_t widened = value & 16 ? value << 3 : (value << 3) | (value >> 1);
  return Snorm(widened, 8);
}

uint32_t Load(const uint8_t* p, int bytes) {
  uint32_t v = 0;
  memcpy(&v, p, size_t(bytes));
  return v;
}
}  // namespace

const std::vector<FormatInfo>& AllFormats() { return kFormats; }

const FormatInfo* LookupFormat(D3DFORMAT format) {
  for (const FormatInfo& info : kFormats)
    if (info.format == format) return &info;
  return nullptr;
}

UINT RowPitch(D3DFORMAT format, UINT width) {
  const FormatInfo* info = LookupFormat(format);
  if (!info) return 0;
  if (info->compressed) return std::max(1u, (width + 3) / 4) * info->bytesPerBlock;
  return width * info->bytesPerBlock;
}

UINT RowCount(D3DFORMAT format, UINT height) {
  const FormatInfo* info = LookupFormat(format);
  if (info && info->compressed) return std::max(1u, (height + 3) / 4);
  return height;
}

UINT LevelSize(D3DFORMAT format, UINT width, UINT height) {
  return RowPitch(format, width) * RowCount(format, height);
}

bool RectOnBlockGrid(D3DFORMAT format, const RECT& rect, UINT width, UINT height) {
  const FormatInfo* info = LookupFormat(format);
  if (!info || !info->compressed) return true;
  const auto onGrid = [](LONG v, UINT size) { return v % 4 == 0 || UINT(v) == size; };
  return onGrid(rect.left, width) && onGrid(rect.top, height) && onGrid(rect.right, width) &&
         onGrid(rect.bottom, height);
}

bool DecodeTexel(D3DFORMAT format, const uint8_t* row, UINT x, float out[4]) {
  const FormatInfo* info = LookupFormat(format);
  if (!info || info->compressed || info->layout == GpuLayout::None || info->depthBits) return false;
  const uint8_t* p = row + size_t(x) * info->bytesPerBlock;
  const uint32_t v = Load(p, info->bytesPerBlock);
  float r = 0, g = 0, b = 0, a = 1;
  switch (format) {
    case D3DFMT_A8R8G8B8: a = Unorm(v >> 24, 8); [[fallthrough]];
    case D3DFMT_X8R8G8B8:
    case D3DFMT_R8G8B8: r = Unorm((v >> 16) & 0xff, 8), g = Unorm((v >> 8) & 0xff, 8), b = Unorm(v & 0xff, 8); break;
    case D3DFMT_R5G6B5: r = Unorm(v >> 11, 5), g = Unorm((v >> 5) & 63, 6), b = Unorm(v & 31, 5); break;
    case D3DFMT_A1R5G5B5: a = float(v >> 15); [[fallthrough]];
    case D3DFMT_X1R5G5B5: r = Unorm((v >> 10) & 31, 5), g = Unorm((v >> 5) & 31, 5), b = Unorm(v & 31, 5); break;
    case D3DFMT_A4R4G4B4: a = Unorm(v >> 12, 4); [[fallthrough]];
    case D3DFMT_X4R4G4B4: r = Unorm((v >> 8) & 15, 4), g = Unorm((v >> 4) & 15, 4), b = Unorm(v & 15, 4); break;
    case D3DFMT_R3G3B2: r = Unorm(v >> 5, 3), g = Unorm((v >> 2) & 7, 3), b = Unorm(v & 3, 2); break;
    case D3DFMT_A8R3G3B2:
      a = Unorm(v >> 8, 8), r = Unorm((v >> 5) & 7, 3), g = Unorm((v >> 2) & 7, 3), b = Unorm(v & 3, 2);
      break;
    case D3DFMT_A8: r = g = b = 0, a = Unorm(v, 8); break;
    case D3DFMT_L8: r = g = b = Unorm(v, 8); break;
    case D3DFMT_A8L8: r = g = b = Unorm(v & 0xff, 8), a = Unorm(v >> 8, 8); break;
    case D3DFMT_A4L4: r = g = b = Unorm(v & 15, 4), a = Unorm(v >> 4, 4); break;
    case D3DFMT_A2B10G10R10:
      r = Unorm(v & 1023, 10), g = Unorm((v >> 10) & 1023, 10), b = Unorm((v >> 20) & 1023, 10), a = Unorm(v >> 30, 2);
      break;
    case D3DFMT_G16R16: r = Unorm(v & 0xffff, 16), g = Unorm(v >> 16, 16), b = 1; break;
    case D3DFMT_V8U8: r = Snorm(v & 0xff, 8), g = Snorm(v >> 8, 8), b = 1; break;
    case D3DFMT_L6V5U5:
      r = WidenSigned5(v & 31), g = WidenSigned5((v >> 5) & 31), b = Unorm(v >> 10, 6);
      break;
    case D3DFMT_X8L8V8U8: r = Snorm(v & 0xff, 8), g = Snorm((v >> 8) & 0xff, 8), b = Unorm((v >> 16) & 0xff, 8); break;
    case D3DFMT_Q8W8V8U8:
      r = Snorm(v & 0xff, 8), g = Snorm((v >> 8) & 0xff, 8), b = Snorm((v >> 16) & 0xff, 8), a = Snorm(v >> 24, 8);
      break;
    case D3DFMT_V16U16: r = Snorm(v & 0xffff, 16), g = Snorm(v >> 16, 16), b = 1; break;
    case D3DFMT_W11V11U10: r = Snorm(v & 1023, 10), g = Snorm((v >> 10) & 2047, 11), b = Snorm(v >> 21, 11); break;
    case D3DFMT_A2W10V10U10:
      r = Snorm(v & 1023, 10), g = Snorm((v >> 10) & 1023, 10), b = Snorm((v >> 20) & 1023, 10), a = Unorm(v >> 30, 2);
      break;
    default: return false;
  }
  out[0] = r, out[1] = g, out[2] = b, out[3] = a;
  return true;
}

void ConvertForUpload(D3DFORMAT format, const uint8_t* source, UINT pitch, UINT width, UINT height,
                      std::vector<uint8_t>& out) {
  const FormatInfo* info = LookupFormat(format);
  const bool toFloat = info && info->layout == GpuLayout::ConvertedFloat;
  const size_t texel = toFloat ? 16 : 4;
  out.resize(size_t(width) * height * texel);
  for (UINT y = 0; y < height; ++y) {
    const uint8_t* row = source + size_t(y) * pitch;
    for (UINT x = 0; x < width; ++x) {
      float c[4] = {0, 0, 0, 1};
      DecodeTexel(format, row, x, c);
      uint8_t* dst = out.data() + (size_t(y) * width + x) * texel;
      if (toFloat) {
        memcpy(dst, c, 16);
      } else {
        // BGRA byte order, as the direct 8-bit layout.
        const auto byte = [](float f) { return uint8_t(std::clamp(f, 0.0f, 1.0f) * 255.0f + 0.5f); };
        dst[0] = byte(c[2]), dst[1] = byte(c[1]), dst[2] = byte(c[0]), dst[3] = byte(c[3]);
      }
    }
  }
}

}  // namespace d3d8
