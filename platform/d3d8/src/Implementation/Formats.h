// The format table: for each D3DFORMAT its memory layout (what a lock shows),
// how the GPU stores it (the layout handed to the backend, converted on the CPU
// where no GPU format matches) and what it may be used for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "d3d8types.h"

namespace d3d8 {

// How texel data reaches the GPU. "Direct" layouts upload the lock bytes as
// they are; the others are converted first by ConvertForUpload.
enum class GpuLayout : uint8_t {
  None,
  BGRA8,        // A8R8G8B8
  BGRX8,        // X8R8G8B8: alpha reads as 1
  BGR8,         // R8G8B8
  RGB565,       // R5G6B5
  BGR5A1,       // A1R5G5B5
  BGR5X1,       // X1R5G5B5
  BGRA4,        // A4R4G4B4
  BGRX4,        // X4R4G4B4
  RGB332,       // R3G3B2
  A8,           // A8: colour reads as 0
  L8,           // L8: luminance in r, g and b
  A8L8,         // A8L8
  RGB10A2,      // A2B10G10R10
  RG16,         // G16R16
  RG8Snorm,     // V8U8
  RG16Snorm,    // V16U16
  RGBA8Snorm,   // Q8W8V8U8
  Dxt1,
  Dxt3,         // DXT2 and DXT3
  Dxt5,         // DXT4 and DXT5
  Depth16,
  Depth24,      // D24X8
  Depth24S8,    // D24S8, D24X4S4, D15S1
  Depth32,
  // Converted on the CPU:
  ConvertedBGRA8,  // A8R3G3B2, A4L4: widened to 8 bits per channel
  ConvertedFloat,  // L6V5U5, X8L8V8U8, W11V11U10, A2W10V10U10: four floats (u, v, w or l, a)
};

struct FormatInfo {
  D3DFORMAT format;
  const char* name;
  uint8_t bytesPerBlock;  // bytes per texel, or per 4x4 block when compressed
  bool compressed;
  GpuLayout layout;
  // Usages the layer implements (capability profiles may take some away).
  bool texture;
  bool renderTarget;
  bool depthStencil;
  bool display;  // display modes and back buffers
  uint8_t depthBits;
  uint8_t stencilBits;
  bool bump;  // a signed (du, dv) format for bump mapping
};

// The entry of a format; null for one the layer does not know.
const FormatInfo* LookupFormat(D3DFORMAT format);
const std::vector<FormatInfo>& AllFormats();

// Bytes of one row of texels (of block rows for compressed formats) and of a
// whole level; 0 for an unknown format.
UINT RowPitch(D3DFORMAT format, UINT width);
UINT RowCount(D3DFORMAT format, UINT height);
UINT LevelSize(D3DFORMAT format, UINT width, UINT height);

// Whether a rectangle is on the block grid a compressed format needs (always
// true for other formats).
bool RectOnBlockGrid(D3DFORMAT format, const RECT& rect, UINT width, UINT height);

// Converts one level from its lock form into GpuLayout ConvertedBGRA8 (4 bytes
// a texel) or ConvertedFloat (16 bytes a texel). Rows are tightly packed in
// the output.
void ConvertForUpload(D3DFORMAT format, const uint8_t* source, UINT pitch, UINT width, UINT height,
                      std::vector<uint8_t>& out);

// Reads texel (x, y) of a level in its lock form as r, g, b, a in 0..1 (signed
// channels in -1..1); false for compressed and unknown formats. Used by tests
// and by read-backs that need a generic path.
bool DecodeTexel(D3DFORMAT format, const uint8_t* row, UINT x, float out[4]);

}  // namespace d3d8
