// The 64 x 64 pictures the GL effect tests draw, read back and compare with
// reference BMPs drawn by the reference device.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "d3d8.h"
#include "imagewriter/Bmp.h"

namespace reference_picture {

constexpr int kSize = 64;

// Rows of 0x00RRGGBB, top down.
using Picture = std::vector<uint32_t>;

inline int Channel(uint32_t c, int shift) { return int(c >> shift & 0xFF); }

// The largest difference of the two colours' channels.
inline int Difference(uint32_t a, uint32_t b) {
  int worst = 0;
  for (int shift : {0, 8, 16}) worst = std::max(worst, std::abs(Channel(a, shift) - Channel(b, shift)));
  return worst;
}

inline void WriteBmp(const std::string& path, const Picture& picture) {
  const std::vector<uint8_t> file = imagewriter::EncodeBmp24(kSize, kSize, picture);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
}

// A kSize x kSize 24-bit BMP; false for any other file.
inline bool ReadBmp(const std::string& path, Picture* picture) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const uint32_t row = kSize * 3;
  if (file.size() != 54 + row * kSize || file[0] != 'B' || file[28] != 24 || file[18] != kSize || file[22] != kSize)
    return false;
  picture->assign(kSize * kSize, 0);
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x) {
      const uint8_t* p = &file[54 + row * size_t(kSize - 1 - y) + 3 * size_t(x)];
      (*picture)[y * kSize + x] = uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    }
  return true;
}

// The device's back buffer, top left kSize x kSize.
inline Picture ReadBackBuffer(IDirect3DDevice8* device) {
  Picture picture(kSize * kSize, 0);
  IDirect3DSurface8* back = nullptr;
  EXPECT_EQ(device->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
  if (!back) return picture;
  D3DLOCKED_RECT locked;
  if (SUCCEEDED(back->LockRect(&locked, nullptr, D3DLOCK_READONLY))) {
    for (int y = 0; y < kSize; ++y)
      for (int x = 0; x < kSize; ++x)
        picture[y * kSize + x] =
            reinterpret_cast<const DWORD*>(static_cast<const uint8_t*>(locked.pBits) + y * locked.Pitch)[x] & 0xFFFFFF;
    back->UnlockRect();
  }
  back->Release();
  return picture;
}

}  // namespace reference_picture
