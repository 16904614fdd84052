#include "d3dapp/TexelAccess.h"

#include <algorithm>
#include <cstring>

namespace {

// A channel's place in the texel word: `bits` wide from bit `shift`; bits 0
// means the format has no such channel.
struct Field {
  uint8_t shift, bits;
};

// The texel word of a format, read as a little-endian number of `bytes` bytes.
struct TexelFormat {
  D3DFORMAT format;
  uint8_t bytes;
  Field channel[4];  // in TexelColor order
};

// The X formats read and write their X bits as alpha, like their A twins.
const TexelFormat kTexelFormats[] = {
    {D3DFMT_A8R8G8B8, 4, {{16, 8}, {8, 8}, {0, 8}, {24, 8}}},
    {D3DFMT_X8R8G8B8, 4, {{16, 8}, {8, 8}, {0, 8}, {24, 8}}},
    {D3DFMT_R8G8B8, 3, {{16, 8}, {8, 8}, {0, 8}, {0, 0}}},
    {D3DFMT_R5G6B5, 2, {{11, 5}, {5, 6}, {0, 5}, {0, 0}}},
    {D3DFMT_X1R5G5B5, 2, {{10, 5}, {5, 5}, {0, 5}, {15, 1}}},
    {D3DFMT_A1R5G5B5, 2, {{10, 5}, {5, 5}, {0, 5}, {15, 1}}},
    {D3DFMT_A4R4G4B4, 2, {{8, 4}, {4, 4}, {0, 4}, {12, 4}}},
    {D3DFMT_X4R4G4B4, 2, {{8, 4}, {4, 4}, {0, 4}, {12, 4}}},
    {D3DFMT_A8R3G3B2, 2, {{5, 3}, {2, 3}, {0, 2}, {8, 8}}},
    {D3DFMT_V8U8, 2, {{0, 8}, {8, 8}, {0, 0}, {0, 0}}},    // U, V: read unsigned
    {D3DFMT_L6V5U5, 2, {{0, 5}, {5, 5}, {10, 6}, {0, 0}}},  // U, V, L
};

const TexelFormat* FindTexelFormat(D3DFORMAT format) {
  for (const TexelFormat& f : kTexelFormats)
    if (f.format == format) return &f;
  return nullptr;
}

uint32_t FieldMax(Field field) { return (1u << field.bits) - 1u; }

// Texel words are little-endian, as the host's.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "texel words are read in host order");
uint32_t LoadWord(const uint8_t* texel, unsigned bytes) {
  uint32_t word = 0;
  std::memcpy(&word, texel, bytes);
  return word;
}
void StoreWord(uint8_t* texel, unsigned bytes, uint32_t word) { std::memcpy(texel, &word, bytes); }

// value x max truncated toward zero; the caller keeps the low bits. The product
// is taken in double so that exact fractions such as 0.6 x 255 do not fall just
// below their integer. Values far outside 0..1 (and NaN) must not reach an
// undefined float-to-int conversion.
uint32_t Quantise(float value, uint32_t max) {
  const double scaled = double(value) * double(max);
  if (!(scaled > -2147483648.0 && scaled < 2147483648.0)) return 0;
  return uint32_t(int32_t(scaled));
}

float& ChannelOf(TexelColor& c, int i) { return i == 0 ? c.r : i == 1 ? c.g : i == 2 ? c.b : c.a; }
float ChannelOf(const TexelColor& c, int i) { return i == 0 ? c.r : i == 1 ? c.g : i == 2 ? c.b : c.a; }

bool LockWhole(IDirect3DSurface8* surface, D3DLOCKED_RECT& locked, HRESULT* result = nullptr) {
  const HRESULT hr = surface->LockRect(&locked, nullptr, 0);
  if (result) *result = hr;
  return SUCCEEDED(hr);
}

uint8_t* RowAt(const D3DLOCKED_RECT& locked, uint32_t y) {
  return static_cast<uint8_t*>(locked.pBits) + ptrdiff_t(locked.Pitch) * ptrdiff_t(y);
}

}  // namespace

bool IsTexelFormatSupported(D3DFORMAT format) { return FindTexelFormat(format) != nullptr; }

bool ReadTexel(const void* row, uint32_t x, D3DFORMAT format, TexelColor* out) {
  *out = TexelColor{0.0f, 0.0f, 0.0f, 0.0f};
  const TexelFormat* f = FindTexelFormat(format);
  if (!f) return false;
  const uint32_t word = LoadWord(static_cast<const uint8_t*>(row) + size_t(x) * f->bytes, f->bytes);
  for (int i = 0; i < 4; ++i) {
    const Field field = f->channel[i];
    if (field.bits == 0) continue;
    ChannelOf(*out, i) = float((word >> field.shift) & FieldMax(field)) / float(FieldMax(field));
  }
  return true;
}

void WriteTexel(void* row, uint32_t x, D3DFORMAT format, const TexelColor& color, uint32_t mask) {
  const TexelFormat* f = FindTexelFormat(format);
  if (!f) return;
  uint8_t* texel = static_cast<uint8_t*>(row) + size_t(x) * f->bytes;
  uint32_t word = LoadWord(texel, f->bytes);
  for (int i = 0; i < 4; ++i) {
    const Field field = f->channel[i];
    if (field.bits == 0 || !(mask & (1u << i))) continue;
    const uint32_t max = FieldMax(field);
    word = (word & ~(max << field.shift)) | ((Quantise(ChannelOf(color, i), max) & max) << field.shift);
  }
  StoreWord(texel, f->bytes, word);
}

bool TexelCopyConvert(IDirect3DSurface8* destination, IDirect3DSurface8* source, uint32_t mask) {
  D3DSURFACE_DESC to{}, from{};
  destination->GetDesc(&to);
  source->GetDesc(&from);
  const bool sameSize = to.Width == from.Width && to.Height == from.Height;

  D3DLOCKED_RECT toBits{}, fromBits{};
  if (!LockWhole(destination, toBits)) return sameSize;
  if (!LockWhole(source, fromBits)) {
    destination->UnlockRect();
    return sameSize;
  }
  const uint32_t width = std::min(to.Width, from.Width);
  const uint32_t height = std::min(to.Height, from.Height);
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* sourceRow = RowAt(fromBits, y);
    uint8_t* destinationRow = RowAt(toBits, y);
    for (uint32_t x = 0; x < width; ++x) {
      TexelColor c;
      if (ReadTexel(sourceRow, x, from.Format, &c)) WriteTexel(destinationRow, x, to.Format, c, mask);
    }
  }
  source->UnlockRect();
  destination->UnlockRect();
  return sameSize;
}

HRESULT TexelReadAlpha(IDirect3DSurface8* surface, const TexelImage& image) {
  D3DSURFACE_DESC desc{};
  HRESULT hr = surface->GetDesc(&desc);
  if (FAILED(hr)) return hr;
  if (!IsTexelFormatSupported(desc.Format)) return S_OK;
  D3DLOCKED_RECT locked{};
  if (!LockWhole(surface, locked, &hr)) return hr;
  const uint32_t width = std::min<size_t>(desc.Width, image.size());
  for (uint32_t x = 0; x < width; ++x) {
    const std::vector<TexelRGB>& column = image[x];
    const uint32_t height = std::min<size_t>(desc.Height, column.size());
    for (uint32_t y = 0; y < height; ++y) {
      const TexelRGB& e = column[y];
      // The mean in double: in float (0.3 + 0.6 + 0.9) / 3 comes out below 0.6.
      const float mean = float((double(e.r) + double(e.g) + double(e.b)) / 3.0);
      const TexelColor c{e.r, e.g, e.b, mean};
      WriteTexel(RowAt(locked, y), x, desc.Format, c, kTexelAllChannels);
    }
  }
  surface->UnlockRect();
  return S_OK;
}

PixelLayout GetPixelLayout(D3DFORMAT format) {
  switch (format) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
      return {32, 0xFF000000u, 24, 0xFF0000u, 16, 0xFF00u, 8, 0xFFu, 0};
    case D3DFMT_R5G6B5:
      return {16, 0, 0, 0xF800u, 11, 0x7E0u, 5, 0x1Fu, 0};
    case D3DFMT_X1R5G5B5:
      return {16, 0, 0, 0x7C00u, 10, 0x3E0u, 5, 0x1Fu, 0};
    case D3DFMT_A4R4G4B4:
      return {16, 0xF000u, 12, 0xF00u, 8, 0xF0u, 4, 0xFu, 0};
    case D3DFMT_A8:
      return {8, 0xFFu, 0, 0, 0, 0, 0, 0, 0};
    case D3DFMT_A8R3G3B2:
      return {16, 0xFF00u, 8, 0xE0u, 5, 0x1Cu, 2, 0x3u, 0};
    default:
      return PixelLayout{};
  }
}
