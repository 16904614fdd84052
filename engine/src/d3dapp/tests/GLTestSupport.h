// What the frame's GL tests share: reading a render-target texture back and
// asking whether the device draws into its back buffer again.
#pragma once

#include <vector>

#include "d3d8.h"

namespace d3dapp_test {

// Level 0 of a 32-bit render-target texture, row by row (empty when it
// cannot be read). CopyRects copies between surfaces of one format only.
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
        texels.insert(texels.end(), row, row + desc.Width);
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
