// Image filters of the loader: resizing with Direct3D's D3DX_FILTER kinds, the
// 2x2 box reduction that makes mip-map levels, and the colour key.
#pragma once

#include <cstdint>

#include "Implementation/PixelFormat.h"

namespace quillomer::d3dx {

// The D3DX_FILTER flag values, kept here so the core needs no D3DX header.
enum FilterFlags : uint32_t {
  kFilterNone = 1,
  kFilterPoint = 2,
  kFilterLinear = 3,
  kFilterTriangle = 4,
  kFilterBox = 5,
  kFilterMirrorU = 0x10000,
  kFilterMirrorV = 0x20000,
  kFilterMirrorW = 0x40000,
  kFilterDither = 0x80000,
  kFilterKindMask = 0xFFFF,
};

// The filter word is valid when its kind is one of the five and no unknown bits are set.
bool IsValidFilter(uint32_t filter);

// The image scaled to width x height. Samples past an edge wrap around unless the
// filter mirrors that axis. kFilterNone copies without scaling and leaves the
// rest transparent black.
RgbaImage Resize(const RgbaImage& image, uint32_t width, uint32_t height, uint32_t filter);

// The next mip-map level: each texel the mean of a 2x2 box (of one row or column
// when the level above is one texel thin; an odd last row or column is dropped).
RgbaImage BoxReduce(const RgbaImage& image);

// Pixels equal to the key (as 8-bit A8R8G8B8) become transparent black.
void ApplyColorKey(RgbaImage& image, uint32_t colorKey);

}  // namespace quillomer::d3dx
