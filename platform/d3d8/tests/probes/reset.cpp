// A Reset refused while default-pool resources are held, and one to a format
// the adapter lacks: what TestCooperativeLevel and Present say after each.
#include "probe_common.h"

namespace {
unsigned long H(HRESULT hr) { return (unsigned long)(unsigned int)hr; }
}  // namespace

int main() {
  HWND window = ProbeWindow(64, 64);
  IDirect3D8* d3d = Direct3DCreate8(D3D_SDK_VERSION);
  IDirect3DDevice8* device = ProbeDevice(d3d, window, 64, 64);
  HRESULT hr;
  // ---- A failed Reset ----
  {
    IDirect3DTexture8* held = nullptr;
    device->CreateTexture(8, 8, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, &held);
    D3DPRESENT_PARAMETERS pp = {};
    pp.BackBufferWidth = 64;
    pp.BackBufferHeight = 64;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.BackBufferCount = 1;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.hDeviceWindow = window;
    pp.Windowed = TRUE;
    pp.EnableAutoDepthStencil = TRUE;
    pp.AutoDepthStencilFormat = D3DFMT_D24S8;
    pp.Flags = D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
    D3DPRESENT_PARAMETERS copy = pp;
    hr = device->Reset(&copy);
    fflush(stdout);
    printf("reset with a default-pool texture held: %08lx\n", H(hr));
    fflush(stdout);
    printf("cooperative level after the failed reset: %08lx\n", H(device->TestCooperativeLevel()));
    fflush(stdout);
    printf("present after the failed reset: %08lx\n", H(device->Present(nullptr, nullptr, nullptr, nullptr)));
    held->Release();
    fflush(stdout);
    printf("cooperative level with nothing held: %08lx\n", H(device->TestCooperativeLevel()));
    copy = pp;
    copy.BackBufferFormat = (D3DFORMAT)12345;
    hr = device->Reset(&copy);
    fflush(stdout);
    printf("reset to a bad format: %08lx\n", H(hr));
    fflush(stdout);
    printf("cooperative level after the bad reset: %08lx\n", H(device->TestCooperativeLevel()));
    copy = pp;
    hr = device->Reset(&copy);
    fflush(stdout);
    printf("reset again: %08lx\n", H(hr));
    fflush(stdout);
    printf("cooperative level after the reset: %08lx\n", H(device->TestCooperativeLevel()));
  }

  device->Release();
  d3d->Release();
  return 0;
}
