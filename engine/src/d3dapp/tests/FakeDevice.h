// A Direct3D 8 device for the frame's tests without a display: textures, cube
// textures and surfaces in memory, the format checks that texture loading
// makes, CopyRects between same-sized surfaces, and counters of the calls the
// tests look at. Everything else refuses (the stub bases' E_NOTIMPL).
#pragma once

#include <memory>
#include <set>
#include <utility>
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

// One DrawPrimitiveUP as the device saw it.
struct Draw {
  IDirect3DSurface8* target;
  IDirect3DSurface8* depth;
  DWORD fvf;
  UINT stride;
  std::vector<float> vertices;  // the six vertices' floats
  DWORD textureFactor;
  DWORD colorOp[8];
  IDirect3DBaseTexture8* textures[8];
  DWORD alphaBlend, sourceBlend, destinationBlend;
};

class FakeDevice : public d3d8stubs::StubDirect3DDevice8 {
 public:
  FakeDevice();
  ~FakeDevice();
  FakeDirect3D d3d;
  D3DCAPS8 caps{};
  D3DFORMAT displayFormat = D3DFMT_X8R8G8B8;
  int texturesCreated = 0, cubesCreated = 0, copies = 0;
  bool refuseCopies = false;
  ULONG references = 1;

  // Render targets: the back buffer and its depth surface are the defaults.
  MemorySurface backBuffer{1024, 768, D3DFMT_X8R8G8B8, 4};
  MemorySurface depthBuffer{1024, 768, D3DFMT_D24S8, 4};
  IDirect3DSurface8* renderTarget = &backBuffer;
  IDirect3DSurface8* depthSurface = &depthBuffer;
  D3DVIEWPORT8 viewport{0, 0, 1024, 768, 0.0f, 1.0f};
  std::vector<std::unique_ptr<MemorySurface>> depthSurfaces;  // made by CreateDepthStencilSurface
  std::set<D3DFORMAT> depthFormats = {D3DFMT_D24S8, D3DFMT_D16};
  // What a render-target texture of the asked size comes out as (by default
  // the asked size).
  std::pair<UINT, UINT> (*renderTargetSize)(UINT width, UINT height) = nullptr;
  int renderTargetFailures = 0;  // the next n SetRenderTarget calls fail
  std::vector<DWORD> clears;      // the flags of each Clear
  std::vector<Draw> draws;

  DWORD renderStates[256] = {};
  DWORD stageStates[8][32] = {};
  IDirect3DBaseTexture8* textures[8] = {};
  DWORD vertexShader = 0, pixelShader = 0;

  // Lights: the description set last and the enabled flag per index; calls
  // on `failingLight` fail.
  D3DLIGHT8 lights[8] = {};
  BOOL lightOn[8] = {};
  int setLightCalls = 0, lightEnableCalls = 0;
  int failingLight = -1;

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
  HRESULT STDMETHODCALLTYPE CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format,
                                                      D3DMULTISAMPLE_TYPE, IDirect3DSurface8** surface) override;
  HRESULT STDMETHODCALLTYPE SetRenderTarget(IDirect3DSurface8* target, IDirect3DSurface8* depth) override;
  HRESULT STDMETHODCALLTYPE GetRenderTarget(IDirect3DSurface8** target) override;
  HRESULT STDMETHODCALLTYPE GetDepthStencilSurface(IDirect3DSurface8** depth) override;
  HRESULT STDMETHODCALLTYPE SetViewport(const D3DVIEWPORT8* v) override;
  HRESULT STDMETHODCALLTYPE GetViewport(D3DVIEWPORT8* v) override;
  HRESULT STDMETHODCALLTYPE Clear(DWORD, const D3DRECT*, DWORD flags, D3DCOLOR, float, DWORD) override;
  HRESULT STDMETHODCALLTYPE SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override;
  HRESULT STDMETHODCALLTYPE SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) override;
  HRESULT STDMETHODCALLTYPE SetTexture(DWORD stage, IDirect3DBaseTexture8* texture) override;
  HRESULT STDMETHODCALLTYPE SetVertexShader(DWORD handle) override;
  HRESULT STDMETHODCALLTYPE SetPixelShader(DWORD handle) override;
  HRESULT STDMETHODCALLTYPE DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT count, const void* data, UINT stride) override;
  HRESULT STDMETHODCALLTYPE SetLight(DWORD index, const D3DLIGHT8* light) override;
  HRESULT STDMETHODCALLTYPE LightEnable(DWORD index, BOOL enable) override;
};

}  // namespace d3dapp_test
