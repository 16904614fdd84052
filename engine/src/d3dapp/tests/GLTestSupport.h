// What the frame's GL tests share: reading a render-target texture back and
// asking whether the device draws into its back buffer again.
#pragma once

#include <vector>

#include "d3d8.h"

namespace d3dapp_test {

// A texel of A2B10G10R10 as A8R8G8B8, each channel rounded to 8 bits.
inline DWORD TenBitToArgb(DWORD texel) {
  auto channel = [texel](int shift, DWORD bits) {
    const DWORD most = (1u << bits) - 1;
    return ((texel >> shift & most) * 255 + most / 2) / most;
  };
  return channel(30, 2) << 24 | channel(0, 10) << 16 | channel(10, 10) << 8 | channel(20, 10);
}

// Level 0 of a 32-bit render-target texture, row by row, as A8R8G8B8 (a
// ten-bit texture's channels rounded to 8 bits); empty when it cannot be
// read. CopyRects copies between surfaces of one format only.
inline std::vector<DWORD> ReadRenderTarget(IDirect3DDevice8* device, IDirect3DTexture8* texture) {
  std::vector<DWORD> texels;
  D3DSURFACE_DESC desc{};
  IDirect3DSurface8* level = nullptr;
  IDirect3DSurface8* copy = nullptr;
  if (SUCCEEDED(texture->GetLevelDesc(0, &desc)) && SUCCEEDED(texture->GetSurfaceLevel(0, &level)) &&
      SUCCEEDED(device->CreateImageSurface(desc.Width, desc.Height, desc.Format, &copy)) &&
      SUCCEEDED(device->CopyRects(level, nullptr, 0, copy, nullptr))) {
    D3DLOCKED_RECT locked{};
    if (SUCCEEDED(copy->LockRect(&locked, nullptr, D3DLOCK_READONLY))) {
      for (UINT y = 0; y < desc.Height; ++y) {
        const DWORD* row = reinterpret_cast<const DWORD*>(static_cast<BYTE*>(locked.pBits) + y * locked.Pitch);
        for (UINT x = 0; x < desc.Width; ++x)
          texels.push_back(desc.Format == D3DFMT_A2B10G10R10 ? TenBitToArgb(row[x]) : row[x]);
      }
      copy->UnlockRect();
    }
  }
  if (copy) copy->Release();
  if (level) level->Release();
  return texels;
}

inline bool DrawsIntoTheBackBuffer(IDirect3DDevice8* device) {
  IDirect3DSurface8* target = nullptr;
  IDirect3DSurface8* back = nullptr;
  device->GetRenderTarget(&target);
  device->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back);
  const bool same = target && target == back;
  if (target) target->Release();
  if (back) back->Release();
  return same;
}

}  // namespace d3dapp_test
