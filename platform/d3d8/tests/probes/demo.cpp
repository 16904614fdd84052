// Renders demo_scene.h and prints the image as rows of hexadecimal
// X8R8G8B8 pixels (the layer's test keeps them as its reference image).
#include "probe_common.h"
#include "demo_scene.h"

int main() {
  HWND window = ProbeWindow(demo::kWidth, demo::kHeight);
  IDirect3D8* d3d = Direct3DCreate8(D3D_SDK_VERSION);
  IDirect3DDevice8* device = ProbeDevice(d3d, window, demo::kWidth, demo::kHeight, D3DFMT_X8R8G8B8, true);
  demo::Render(device);
  IDirect3DSurface8* back = nullptr;
  device->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back);
  D3DLOCKED_RECT locked;
  back->LockRect(&locked, nullptr, D3DLOCK_READONLY);
  printf("P3 %d %d 255\n", demo::kWidth, demo::kHeight);
  for (int y = 0; y < demo::kHeight; ++y) {
    const DWORD* row = (const DWORD*)((const BYTE*)locked.pBits + y * locked.Pitch);
    for (int x = 0; x < demo::kWidth; ++x)
      printf("%u %u %u%c", unsigned((row[x] >> 16) & 0xFF), unsigned((row[x] >> 8) & 0xFF), unsigned(row[x] & 0xFF),
             x + 1 == demo::kWidth ? '\n' : ' ');
  }
  back->UnlockRect();
  back->Release();
  device->Release();
  d3d->Release();
  return 0;
}
