// A Direct3D 8 device for the frame's tests without a display: textures, cube
// textures and surfaces in memory, the format checks that texture loading
// makes, CopyRects between same-sized surfaces, and counters of the calls the
// tests look at. Everything else refuses (the stub bases' E_NOTIMPL).
#pragma once

#include <memory>
#include <set>
#include <vector>

#include "D3D8Stubs.h"
#include "MemorySurface.h"

namespace d3dapp_test {

// Bytes per texel of the plain formats the tests create; 0 for others.
UINT BytesPerTexel(D3DFORMAT format);

class FakeDirect3D final : public d3d8stubs::StubDirect3D8 {
 public:
  std::set<D3DFORMAT> textureFormats = {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5, D3DFMT_X1R5G5B5,
                                        D3DFMT_A4R4G4B4, D3DFMT_A8R3G3B2};
  D3DFORMAT displayFormat = D3DFMT_X8R8G8B8;
  int displayModeReads = 0;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  ULONG STDMETHODCALLTYPE Release() override { return --references; }
  HRESULT STDMETHODCALLTYPE GetAdapterDisplayMode(UINT, D3DDISPLAYMODE* mode) override;
  HRESULT STDMETHODCALLTYPE CheckDeviceFormat(UINT, D3DDEVTYPE, D3DFORMAT, DWORD, D3DRESOURCETYPE,
                                              D3DFORMAT format) override;
  ULONG references = 1;
};

// Levels (or faces) as memory surfaces; the container's reference count
// decides their life, as Direct3D's do.
class MemoryTexture final : public d3d8stubs::StubDirect3DTexture8 {
 public:
  MemoryTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool);
  std::vector<std::unique_ptr<MemorySurface>> levels;
  DWORD usage;
  D3DPOOL pool;
  ULONG references = 1;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  ULONG STDMETHODCALLTYPE Release() override;
  D3DRESOURCETYPE STDMETHODCALLTYPE GetType() override { return D3DRTYPE_TEXTURE; }
  DWORD STDMETHODCALLTYPE GetLevelCount() override { return DWORD(levels.size()); }
  HRESULT STDMETHODCALLTYPE GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) override;
  HRESULT STDMETHODCALLTYPE GetSurfaceLevel(UINT level, IDirect3DSurface8** surface) override;
  HRESULT STDMETHODCALLTYPE LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override;
  HRESULT STDMETHODCALLTYPE UnlockRect(UINT level) override;
};

class MemoryCubeTexture final : public d3d8stubs::StubDirect3DCubeTexture8 {
 public:
  MemoryCubeTexture(UINT edge, D3DFORMAT format);
  std::unique_ptr<MemorySurface> faces[6];
  ULONG references = 1;
  static int alive;  // cubes not yet freed

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  ULONG STDMETHODCALLTYPE Release() override;
  D3DRESOURCETYPE STDMETHODCALLTYPE GetType() override { return D3DRTYPE_CUBETEXTURE; }
  DWORD STDMETHODCALLTYPE GetLevelCount() override { return 1; }
  HRESULT STDMETHODCALLTYPE GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) override;
  HRESULT STDMETHODCALLTYPE GetCubeMapSurface(D3DCUBEMAP_FACES face, UINT level, IDirect3DSurface8** out) override;
};

class FakeDevice : public d3d8stubs::StubDirect3DDevice8 {
 public:
  FakeDevice();
  FakeDirect3D d3d;
  D3DCAPS8 caps{};
  D3DFORMAT displayFormat = D3DFMT_X8R8G8B8;
  int texturesCreated = 0, cubesCreated = 0, copies = 0;
  bool refuseCopies = false;
  ULONG references = 1;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  ULONG STDMETHODCALLTYPE Release() override { return --references; }
  HRESULT STDMETHODCALLTYPE GetDirect3D(IDirect3D8** out) override;
  HRESULT STDMETHODCALLTYPE GetDeviceCaps(D3DCAPS8* out) override;
  HRESULT STDMETHODCALLTYPE GetDisplayMode(D3DDISPLAYMODE* mode) override;
  HRESULT STDMETHODCALLTYPE GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS* parameters) override;
  HRESULT STDMETHODCALLTYPE CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format,
                                          D3DPOOL pool, IDirect3DTexture8** texture) override;
  HRESULT STDMETHODCALLTYPE CreateCubeTexture(UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                              IDirect3DCubeTexture8** cube) override;
  HRESULT STDMETHODCALLTYPE CopyRects(IDirect3DSurface8* source, const RECT* rects, UINT count,
                                      IDirect3DSurface8* destination, const POINT* points) override;
};

}  // namespace d3dapp_test
