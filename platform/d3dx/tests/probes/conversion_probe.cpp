// Reference-only probe (D3D8_REFERENCE; Direct3D 9 and D3DX 9 through d3d9.dll):
// converts a row of A8R8G8B8 texels into other formats with
// D3DXLoadSurfaceFromMemory and no filter, and prints the texels. The numbers
// are the table of PixelFormatTest.MatchesTheReferenceConversions.
#include <d3d9.h>
#include <d3dx9tex.h>
#include <stdio.h>
typedef IDirect3D9*(WINAPI* Create9)(UINT);
int main() {
  HMODULE lib = LoadLibraryA("d3d9.dll");
  Create9 create = (Create9)GetProcAddress(lib, "Direct3DCreate9");
  IDirect3D9* d3d = create(D3D_SDK_VERSION);
  WNDCLASSA wc = {}; wc.lpfnWndProc = DefWindowProcA; wc.lpszClassName = "p"; RegisterClassA(&wc);
  HWND w = CreateWindowA("p", "p", WS_OVERLAPPEDWINDOW, 0, 0, 64, 64, 0, 0, 0, 0);
  D3DPRESENT_PARAMETERS pp = {}; pp.Windowed = TRUE; pp.SwapEffect = D3DSWAPEFFECT_DISCARD; pp.BackBufferFormat = D3DFMT_UNKNOWN;
  IDirect3DDevice9* dev = 0;
  HRESULT hr = d3d->CreateDevice(0, D3DDEVTYPE_HAL, w, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &dev);
  if (FAILED(hr)) { printf("device %08lx\n", hr); return 1; }
  // 16 source texels A8R8G8B8 with channel values spread over 0..255.
  DWORD src[16];
  for (int i = 0; i < 16; ++i) { unsigned v = i * 17; src[i] = (0xFFu - v) << 24 | v << 16 | ((v * 3 + 7) & 0xFF) << 8 | ((v * 5 + 3) & 0xFF); }
  RECT r = {0, 0, 16, 1};
  D3DFORMAT formats[] = {D3DFMT_R5G6B5, D3DFMT_A4R4G4B4, D3DFMT_A1R5G5B5, D3DFMT_L8, D3DFMT_A8L8, D3DFMT_R3G3B2, D3DFMT_X8R8G8B8, D3DFMT_A8};
  for (D3DFORMAT f : formats) {
    IDirect3DSurface9* s = 0;
    hr = dev->CreateOffscreenPlainSurface(16, 1, f, D3DPOOL_SCRATCH, &s, 0);
    if (FAILED(hr)) { printf("fmt %u create %08lx\n", f, hr); continue; }
    hr = D3DXLoadSurfaceFromMemory(s, 0, 0, src, D3DFMT_A8R8G8B8, 64, 0, &r, D3DX_FILTER_NONE, 0);
    D3DLOCKED_RECT lr; s->LockRect(&lr, 0, D3DLOCK_READONLY);
    printf("fmt %u hr %08lx:", f, hr);
    for (int i = 0; i < 16; ++i) {
      DWORD v = 0; int bpp = (f == D3DFMT_L8 || f == D3DFMT_R3G3B2 || f == D3DFMT_A8) ? 1 : (f == D3DFMT_X8R8G8B8 ? 4 : 2);
      memcpy(&v, (BYTE*)lr.pBits + i * bpp, bpp); printf(" %lx", v);
    }
    printf("\n"); s->UnlockRect(); s->Release();
  }
  // And back: 565 to 8888.
  WORD s565[4] = {0xFFFF, 0x8410, 0x0821, 0xF81F};
  IDirect3DSurface9* s = 0; dev->CreateOffscreenPlainSurface(4, 1, D3DFMT_A8R8G8B8, D3DPOOL_SCRATCH, &s, 0);
  RECT r4 = {0, 0, 4, 1};
  D3DXLoadSurfaceFromMemory(s, 0, 0, s565, D3DFMT_R5G6B5, 8, 0, &r4, D3DX_FILTER_NONE, 0);
  D3DLOCKED_RECT lr; s->LockRect(&lr, 0, 0); printf("565->8888:"); for (int i = 0; i < 4; ++i) printf(" %lx", ((DWORD*)lr.pBits)[i]); printf("\n");
  return 0;
}
