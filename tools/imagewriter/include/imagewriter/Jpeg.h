// JPEG encoding for the build-time picture generators and test fixtures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace imagewriter {
// Encodes tightly packed rows of 1 (grey) or 3 (RGB) bytes per pixel.
std::vector<uint8_t> EncodeJpeg(int width, int height, int components, const uint8_t* pixels, int quality);
// Writes the bytes to path; false (errno set) when the file cannot be written.
bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);
}  // namespace imagewriter
