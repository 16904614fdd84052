// Uncompressed BMP encoding for test fixtures and reference pictures.
#pragma once

#include <cstdint>
#include <vector>

namespace imagewriter {
// A 24-bit BMP (rows stored bottom up, each padded to 4 bytes) of pixels
// given as 0x00RRGGBB, rows from the top.
std::vector<uint8_t> EncodeBmp24(uint32_t width, uint32_t height, const std::vector<uint32_t>& rgb);
}  // namespace imagewriter
