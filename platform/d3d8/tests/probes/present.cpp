// Presents with several back buffers: which image each back buffer holds
// after a present, whether the surfaces stay the same objects, where the
// render target goes, and the swap effects that allow more than one.
#include "probe_common.h"

namespace {

void Fill(IDirect3DSurface8* surface, DWORD color) {
  D3DLOCKED_RECT lr;
  if (FAILED(surface->LockRect(&lr, nullptr, 0))) {
    printf("lock failed\n");
    return;
  }
  D3DSURFACE_DESC desc;
  surface->GetDesc(&desc);
  for (UINT y = 0; y < desc.Height; ++y)
    for (UINT x = 0; x < desc.Width; ++x) ((DWORD*)((BYTE*)lr.pBits + y * lr.Pitch))[x] = color;
  surface->UnlockRect();
}

DWORD Read(IDirect3DSurface8* surface) {
  D3DLOCKED_RECT lr;
  if (FAILED(surface->LockRect(&lr, nullptr, D3DLOCK_READONLY))) return 0xdeadbeef;
  const DWORD value = ((const DWORD*)lr.pBits)[0] & 0xFFFFFF;
  surface->UnlockRect();
  return value;
}

IDirect3DDevice8* Device(IDirect3D8* d3d, HWND window, UINT count, D3DSWAPEFFECT effect, HRESULT* result) {
  D3DPRESENT_PARAMETERS pp = {};
  pp.BackBufferWidth = 32;
  pp.BackBufferHeight = 32;
  pp.BackBufferFormat = D3DFMT_X8R8G8B8;
  pp.BackBufferCount = count;
  pp.SwapEffect = effect;
  pp.hDeviceWindow = window;
  pp.Windowed = TRUE;
  pp.Flags = D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
  IDirect3DDevice8* device = nullptr;
  *result = d3d->CreateDevice(0, D3DDEVTYPE_HAL, window, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &device);
  return device;
}

void Rotation(IDirect3D8* d3d, HWND window, UINT count, D3DSWAPEFFECT effect, const char* name) {
  HRESULT hr;
  IDirect3DDevice8* device = Device(d3d, window, count, effect, &hr);
  printf("%s count %u: create %08lx\n", name, count, (unsigned long)hr);
  if (!device) return;
  IDirect3DSurface8* back[3] = {};
  const DWORD colors[3] = {0x0000ff, 0x00ff00, 0xff0000};
  for (UINT i = 0; i < count; ++i) {
    device->GetBackBuffer(i, D3DBACKBUFFER_TYPE_MONO, &back[i]);
    Fill(back[i], colors[i]);
  }
  IDirect3DSurface8* target = nullptr;
  device->GetRenderTarget(&target);
  printf("  target is back 0: %d\n", target == back[0]);
  target->Release();
  for (int present = 1; present <= 3; ++present) {
    hr = device->Present(nullptr, nullptr, nullptr, nullptr);
    printf("  present %d %08lx:", present, (unsigned long)hr);
    for (UINT i = 0; i < count; ++i) {
      IDirect3DSurface8* now = nullptr;
      device->GetBackBuffer(i, D3DBACKBUFFER_TYPE_MONO, &now);
      printf(" back %u same %d %06lx;", i, now == back[i], (unsigned long)Read(now));
      now->Release();
    }
    device->GetRenderTarget(&target);
    printf(" target is back 0: %d %06lx\n", target == back[0], (unsigned long)Read(target));
    target->Release();
  }
  for (UINT i = 0; i < count; ++i) back[i]->Release();
  device->Release();
}

}  // namespace

int main() {
  HWND window = ProbeWindow(32, 32);
  IDirect3D8* d3d = Direct3DCreate8(D3D_SDK_VERSION);
  Rotation(d3d, window, 3, D3DSWAPEFFECT_FLIP, "flip");
  Rotation(d3d, window, 2, D3DSWAPEFFECT_FLIP, "flip");
  Rotation(d3d, window, 2, D3DSWAPEFFECT_DISCARD, "discard");
  Rotation(d3d, window, 1, D3DSWAPEFFECT_FLIP, "flip");
  Rotation(d3d, window, 1, D3DSWAPEFFECT_COPY, "copy");
  Rotation(d3d, window, 2, D3DSWAPEFFECT_COPY, "copy");
  Rotation(d3d, window, 2, D3DSWAPEFFECT_COPY_VSYNC, "copy-vsync");
  // Presents after the device window is destroyed.
  HRESULT hr;
  HWND gone = ProbeWindow(32, 32);
  IDirect3DDevice8* device = Device(d3d, gone, 1, D3DSWAPEFFECT_DISCARD, &hr);
  if (device) {
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xff00ff00, 1.0f, 0);
    printf("before: present %08lx\n", (unsigned long)device->Present(nullptr, nullptr, nullptr, nullptr));
    DestroyWindow(gone);
    printf("gone: present %08lx", (unsigned long)device->Present(nullptr, nullptr, nullptr, nullptr));
    printf(" cooperative %08lx", (unsigned long)device->TestCooperativeLevel());
    printf(" clear %08lx", (unsigned long)device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xff0000ff, 1.0f, 0));
    printf(" present %08lx\n", (unsigned long)device->Present(nullptr, nullptr, nullptr, nullptr));
    printf("release %lu\n", (unsigned long)device->Release());
  }
  d3d->Release();
  DestroyWindow(window);
  return 0;
}
