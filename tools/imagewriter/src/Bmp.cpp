#include "imagewriter/Bmp.h"

#include <cstddef>

namespace imagewriter {

std::vector<uint8_t> EncodeBmp24(uint32_t width, uint32_t height, const std::vector<uint32_t>& rgb) {
  const uint32_t row = (width * 3 + 3) & ~3u, size = 54 + row * height;
  std::vector<uint8_t> file(size, 0);
  auto put32 = [&file](std::size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) file[at + i] = uint8_t(v >> (8 * i));
  };
  file[0] = 'B';
  file[1] = 'M';
  put32(2, size);
  put32(10, 54);
  put32(14, 40);
  put32(18, width);
  put32(22, height);
  file[26] = 1;
  file[28] = 24;
  put32(34, row * height);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c)
        file[54 + row * std::size_t(height - 1 - y) + 3 * std::size_t(x) + c] = uint8_t(rgb[std::size_t(y) * width + x] >> (8 * c));
  return file;
}

}  // namespace imagewriter
