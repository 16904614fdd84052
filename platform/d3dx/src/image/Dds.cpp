// DirectDraw surfaces: 2D textures and cube maps with their mip chains, in the
// uncompressed layouts of the format table (by bit masks or by a Direct3D format
// number in the FourCC field) and in DXT1 to DXT5, kept compressed.
#include <algorithm>
#include <cstring>

#include "Implementation/ImageFile.h"
#include "platform_log.h"

namespace quillomer::d3dx {
namespace {

enum : uint32_t {
  kPixelAlphaPixels = 0x1,
  kPixelAlpha = 0x2,
  kPixelFourCC = 0x4,
  kPixelRgb = 0x40,
  kPixelLuminance = 0x20000,
  kPixelBumpLuminance = 0x40000,
  kPixelBumpDuDv = 0x80000,
  kCaps2Cubemap = 0x200,
  kCaps2AllFaces = 0xFC00,
  kCaps2Volume = 0x200000,
};

bool Fail(const char* what, const char* why) {
  platform::Log("D3DX: %s: corrupt DDS: %s\n", what, why);
  return false;
}

struct PixelLayout {
  Format format = kFmtUnknown;  // table format, or unknown for a masked layout
  FormatInfo masked{};          // the layout when no table format matches
  uint32_t bytesPerPixel = 0;
};

bool ReadPixelFormat(const ByteReader& file, const char* what, PixelLayout* layout) {
  const uint32_t flags = file.U32(80), fourCC = file.U32(84), bits = file.U32(88);
  const uint32_t r = file.U32(92), g = file.U32(96), b = file.U32(100), a = file.U32(104);
  if (flags & kPixelFourCC) {
    // Writers of Direct3D 9 files store a plain format number in the FourCC field.
    const Format format = Format(fourCC);
    if (!FindFormat(format)) {
      platform::Log("D3DX: %s: DDS format 0x%08X is not supported\n", what, fourCC);
      return false;
    }
    layout->format = format;
    layout->bytesPerPixel = FindFormat(format)->bytesPerPixel;
    return true;
  }
  if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return Fail(what, "unsupported bit count");
  layout->bytesPerPixel = bits / 8;
  if (flags & (kPixelBumpDuDv | kPixelBumpLuminance)) {
    // Bump layouts are matched whole: their channels are signed.
    static const struct {
      uint32_t bits, r, g, b, a;
      Format format;
    } kBump[] = {
        {16, 0xFF, 0xFF00, 0, 0, kFmtV8U8},
        {16, 0x1F, 0x3E0, 0xFC00, 0, kFmtL6V5U5},
        {32, 0xFF, 0xFF00, 0xFF0000, 0, kFmtX8L8V8U8},
        {32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000, kFmtQ8W8V8U8},
        {32, 0xFFFF, 0xFFFF0000, 0, 0, kFmtV16U16},
    };
    for (const auto& k : kBump)
      if (k.bits == bits && k.r == r && k.g == g && k.b == b && k.a == (flags & kPixelAlphaPixels ? a : 0)) {
        layout->format = k.format;
        return true;
      }
    return Fail(what, "unknown bump-map layout");
  }
  const bool luminance = flags & kPixelLuminance;
  const uint32_t alpha = flags & (kPixelAlphaPixels | kPixelAlpha) ? a : 0;
  if (!(flags & (kPixelRgb | kPixelLuminance | kPixelAlpha))) return Fail(what, "pixel format has no channels");
  layout->format = MatchMasks(bits / 8, r, g, b, alpha, luminance);
  if (layout->format == kFmtUnknown) layout->masked = InfoFromMasks(bits / 8, r, g, b, alpha, luminance);
  return true;
}

}  // namespace

bool DecodeDds(const uint8_t* data, size_t size, bool headerOnly, const char* what, ImageFile* out) {
  const ByteReader file(data, size);
  if (!file.Has(0, 128)) return Fail(what, "header cut short");
  if (file.U32(4) != 124 || file.U32(76) != 32) return Fail(what, "wrong header size");
  const uint32_t h = file.U32(12), w = file.U32(16);
  const uint32_t caps2 = file.U32(112);
  if (caps2 & kCaps2Volume) {
    platform::Log("D3DX: %s: volume DDS files are not supported\n", what);
    return false;
  }
  if (!CheckImageSize(w, h, "DDS", what)) return false;
  PixelLayout layout;
  if (!ReadPixelFormat(file, what, &layout)) return false;
  const bool cube = caps2 & kCaps2Cubemap;
  if (cube && ((caps2 & kCaps2AllFaces) != kCaps2AllFaces || w != h))
    return Fail(what, "cube map without all six square faces");

  // A level count beyond the chain down to 1x1 is corrupt; clamp it rather than
  // read levels of size zero.
  uint32_t fullChain = 1;
  while ((std::max(w, h) >> fullChain) > 0) ++fullChain;
  const uint32_t levels = std::clamp(file.U32(28), 1u, fullChain);

  const Format storedFormat = layout.format != kFmtUnknown ? layout.format : kFmtUnknown;
  out->fileFormat = FileFormat::Dds;
  out->format = storedFormat != kFmtUnknown ? storedFormat : (layout.masked.a.bits ? kFmtA8R8G8B8 : kFmtX8R8G8B8);
  out->width = w;
  out->height = h;
  out->mipLevels = levels;
  out->cube = cube;
  if (headerOnly) return true;

  out->images.clear();
  size_t offset = 128;
  for (uint32_t face = 0; face < out->FaceCount(); ++face)
    for (uint32_t level = 0; level < levels; ++level) {
      const uint32_t lw = std::max(1u, w >> level), lh = std::max(1u, h >> level);
      if (storedFormat != kFmtUnknown) {
        Image image = Image::Make(storedFormat, lw, lh);
        if (!file.Has(offset, image.bytes.size())) return Fail(what, "surface data cut short");
        std::memcpy(image.bytes.data(), file.At(offset), image.bytes.size());
        offset += image.bytes.size();
        out->images.push_back(std::move(image));
      } else {
        const size_t bytes = size_t(lw) * layout.bytesPerPixel * lh;
        if (!file.Has(offset, bytes)) return Fail(what, "surface data cut short");
        out->images.push_back(FromMaskedRows(file.At(offset), lw * layout.bytesPerPixel, false, lw, lh,
                                             layout.masked, out->format));
        offset += bytes;
      }
    }
  return true;
}

}  // namespace quillomer::d3dx
