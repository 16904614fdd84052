// Shared set-up of the conformance probes: a window and a windowed device with
// a lockable back buffer, and pixel read-back. The same source builds for the
// reference implementation (D3D8_REFERENCE) and against platform/d3d8.
#pragma once

#ifdef D3D8_REFERENCE
#define INITGUID  // the reference headers define GUIDs only where this is set
#endif
#include <windows.h>
#include <d3d8.h>
#include <stdio.h>

inline LRESULT CALLBACK ProbeWindowProc(HWND w, UINT m, WPARAM wp, LPARAM lp) { return DefWindowProcA(w, m, wp, lp); }

inline HWND ProbeWindow(int width, int height) {
  WNDCLASSA wc = {};
  wc.lpfnWndProc = ProbeWindowProc;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = "probe";
  RegisterClassA(&wc);
  RECT r = {0, 0, width, height};
  AdjustWindowRect(&r, WS_OVERLAPPEDWINDOW, FALSE);
  return CreateWindowExA(0, "probe", "probe", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, r.right - r.left,
                         r.bottom - r.top, nullptr, nullptr, wc.hInstance, nullptr);
}

inline IDirect3DDevice8* ProbeDevice(IDirect3D8* d3d, HWND window, int width, int height,
                                     D3DFORMAT format = D3DFMT_X8R8G8B8, bool depth = true) {
  D3DPRESENT_PARAMETERS pp = {};
  pp.BackBufferWidth = width;
  pp.BackBufferHeight = height;
  pp.BackBufferFormat = format;
  pp.BackBufferCount = 1;
  pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
  pp.hDeviceWindow = window;
  pp.Windowed = TRUE;
  pp.EnableAutoDepthStencil = depth;
  pp.AutoDepthStencilFormat = D3DFMT_D24S8;
  pp.Flags = D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
  IDirect3DDevice8* device = nullptr;
  HRESULT hr = d3d->CreateDevice(0, D3DDEVTYPE_HAL, window, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &device);
  if (FAILED(hr)) printf("CreateDevice failed %08lx\n", (unsigned long)hr);
  return device;
}

// Both answer unsigned long, which the probes print with %lu and %lx here and
// on the reference implementation alike (DWORD is unsigned long there only).
inline unsigned long ProbeRefs(IUnknown* object) {
  object->AddRef();
  return object->Release();
}

// The back buffer pixel at (x, y) as A8R8G8B8 (X8 formats read with alpha as stored).
inline unsigned long ProbePixel(IDirect3DDevice8* device, int x, int y) {
  IDirect3DSurface8* back = nullptr;
  device->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back);
  D3DLOCKED_RECT lr;
  DWORD value = 0xdeadbeef;
  if (SUCCEEDED(back->LockRect(&lr, nullptr, D3DLOCK_READONLY))) {
    value = ((const DWORD*)((const BYTE*)lr.pBits + y * lr.Pitch))[x];
    back->UnlockRect();
  }
  back->Release();
  return value;
}
