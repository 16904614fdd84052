// Single texels of locked surfaces in the common 32-, 24- and 16-bit colour
// formats and the two 16-bit bump formats, as four float channels; on them
// rest a channel copy between surfaces of any two of these formats, filling a
// surface from an image of float colours, and the bit layout of a format.
#pragma once

#include <cstdint>
#include <vector>

#include "d3d8.h"

// R, G, B, A, nominally 0..1. The bump formats use the first three places for
// their own channels: V8U8 as (U, V), L6V5U5 as (U, V, L).
struct TexelColor {
  float r, g, b, a;
};

// Which channels a write touches.
enum : uint32_t {
  kTexelRed = 1,
  kTexelGreen = 2,
  kTexelBlue = 4,
  kTexelAlpha = 8,
  kTexelColorChannels = kTexelRed | kTexelGreen | kTexelBlue,
  kTexelAllChannels = 15,
};

// Where the channels of a format sit in its texel word (all 0 for formats it
// does not describe).
struct PixelLayout {
  uint32_t bitsPerPixel;
  uint32_t alphaMask, alphaShift;
  uint32_t redMask, redShift;
  uint32_t greenMask, greenShift;
  uint32_t blueMask, blueShift;
};

// One (R, G, B) triple of an image that TexelReadAlpha writes.
struct TexelRGB {
  float r, g, b;
};
// Columns (one per x), each a list of rows (one entry per y).
using TexelImage = std::vector<std::vector<TexelRGB>>;

// Whether ReadTexel and WriteTexel handle the format.
bool IsTexelFormatSupported(D3DFORMAT format);

// Texel x of the row; false (out zeroed) for a format they do not handle.
bool ReadTexel(const void* row, uint32_t x, D3DFORMAT format, TexelColor* out);

// Writes the masked channels of texel x and keeps every other bit of it. Each
// channel is value x max truncated toward zero, its low bits kept: no clamping
// and no rounding, so 1.0 gives max and 0.999 x 255 gives 254. Formats it does
// not handle are left untouched.
void WriteTexel(void* row, uint32_t x, D3DFORMAT format, const TexelColor& color, uint32_t mask);

// Copies the masked channels texel by texel over the area the two surfaces
// share. Texels of a source format ReadTexel does not handle are skipped.
// Returns whether both have the same width and height, also when a lock failed.
bool TexelCopyConvert(IDirect3DSurface8* destination, IDirect3DSurface8* source, uint32_t mask);

// Fills the surface from the image: colour from the entry, alpha (where the
// format has one) the mean of R, G and B. S_OK untouched for a format it does
// not handle, else the lock's result. Texels that the image does not reach
// (too few columns or rows) keep their value.
HRESULT TexelReadAlpha(IDirect3DSurface8* surface, const TexelImage& image);

PixelLayout GetPixelLayout(D3DFORMAT format);
