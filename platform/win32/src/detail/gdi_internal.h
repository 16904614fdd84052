// Bitmaps as the cursor group makes and reads them.
#pragma once

#include <cstdint>
#include <vector>

#include "windows.h"

namespace win32::detail {
// pixels: width x height, top row first; for 1 bit per pixel each is 0 or 1,
// for 32 bits 0x00RRGGBB (or 0xAARRGGBB with alpha).
HBITMAP MakeBitmap(int width, int height, int bitsPerPixel, std::vector<uint32_t> pixels);
}  // namespace win32::detail
