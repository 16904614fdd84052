// A Direct3D object and device that draw nothing and record what reaches
// them: the calls by name and their arguments where a test looks at them.
// Adapters, modes, formats and creation results are set by the test. Every
// call the frame does not make refuses (the stub bases' E_NOTIMPL).
// Objects count references; the test checks that the frame released them.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "D3D8Stubs.h"

namespace testing_d3d {

struct Call {
  std::string name;
  DWORD a = 0, b = 0, c = 0;
};

class FakeSurface : public d3d8stubs::StubDirect3DSurface8 {
 public:
  FakeSurface(UINT width, UINT height, D3DFORMAT format);
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++m_Refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --m_Refs; }
  HRESULT STDMETHODCALLTYPE GetDesc(D3DSURFACE_DESC* desc) override;
  HRESULT STDMETHODCALLTYPE LockRect(D3DLOCKED_RECT* locked, const RECT*, DWORD) override;
  HRESULT STDMETHODCALLTYPE UnlockRect() override { return S_OK; }

  ULONG m_Refs = 1;
  UINT m_Width, m_Height;
  D3DFORMAT m_Format;
  std::vector<uint32_t> m_Pixels;
};

// A vertex or index buffer of the fake device: its bytes in memory and its
// reference count, which the test reads (the device keeps the object).
template <class Stub, class Desc>
class FakeBuffer : public Stub {
 public:
  FakeBuffer(UINT length, D3DPOOL pool, std::vector<std::string>* lifetime)
      : m_Bytes(length), m_Pool(pool), m_pLifetime(lifetime) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++m_Refs; }
  ULONG STDMETHODCALLTYPE Release() override {
    if (m_Refs == 0) return 0;
    if (--m_Refs == 0) m_pLifetime->push_back("buffer released");
    return m_Refs;
  }
  HRESULT STDMETHODCALLTYPE Lock(UINT offset, UINT, BYTE** data, DWORD) override {
    *data = m_Bytes.data() + offset;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Unlock() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetDesc(Desc* desc) override {
    *desc = Desc{};
    desc->Size = UINT(m_Bytes.size());
    desc->Pool = m_Pool;
    return S_OK;
  }

  ULONG m_Refs = 1;
  std::vector<BYTE> m_Bytes;
  D3DPOOL m_Pool;
  std::vector<std::string>* m_pLifetime;
};
using FakeVertexBuffer = FakeBuffer<d3d8stubs::StubDirect3DVertexBuffer8, D3DVERTEXBUFFER_DESC>;
using FakeIndexBuffer = FakeBuffer<d3d8stubs::StubDirect3DIndexBuffer8, D3DINDEXBUFFER_DESC>;

class FakeDevice : public d3d8stubs::StubDirect3DDevice8 {
 public:
  explicit FakeDevice(const D3DPRESENT_PARAMETERS& parameters);

  // Buffers are refused unless the test asks for them.
  bool m_MakeBuffers = false;
  std::vector<std::unique_ptr<FakeVertexBuffer>> m_VertexBuffers;
  std::vector<std::unique_ptr<FakeIndexBuffer>> m_IndexBuffers;
  // "buffer released" and "device released", in the order they happened.
  std::vector<std::string> m_Lifetime;

  // What the test sets.
  HRESULT m_CooperativeLevel = S_OK;
  D3DCAPS8 m_Caps{};

  // What the test reads.
  std::vector<Call> m_Calls;
  ULONG m_Refs = 1;
  D3DPRESENT_PARAMETERS m_Parameters;
  D3DVIEWPORT8 m_Viewport{};
  std::map<DWORD, D3DMATRIX> m_Transforms;  // the last matrix of each type
  std::vector<uint8_t> m_LastVertices;      // of DrawIndexedPrimitiveUP
  std::vector<uint16_t> m_LastIndices;
  DWORD m_VertexShader = 0;
  std::unique_ptr<FakeSurface> m_BackBuffer;
  std::vector<std::unique_ptr<FakeSurface>> m_ImageSurfaces;
  POINT m_CursorHotSpot{};
  BOOL m_CursorShown = FALSE;

  size_t Count(const std::string& name) const;
  void ClearCalls() { m_Calls.clear(); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++m_Refs; }
  ULONG STDMETHODCALLTYPE Release() override {
    if (--m_Refs == 0) m_Lifetime.push_back("device released");
    return m_Refs;
  }
  HRESULT STDMETHODCALLTYPE TestCooperativeLevel() override;
  UINT STDMETHODCALLTYPE GetAvailableTextureMem() override { return 64u << 20; }
  HRESULT STDMETHODCALLTYPE GetDeviceCaps(D3DCAPS8* caps) override;
  HRESULT STDMETHODCALLTYPE SetCursorProperties(UINT x, UINT y, IDirect3DSurface8* bitmap) override;
  void STDMETHODCALLTYPE SetCursorPosition(int x, int y, DWORD flags) override;
  BOOL STDMETHODCALLTYPE ShowCursor(BOOL show) override;
  HRESULT STDMETHODCALLTYPE Reset(D3DPRESENT_PARAMETERS* parameters) override;
  HRESULT STDMETHODCALLTYPE Present(const RECT*, const RECT*, HWND, const RGNDATA*) override;
  HRESULT STDMETHODCALLTYPE GetBackBuffer(UINT, D3DBACKBUFFER_TYPE, IDirect3DSurface8** surface) override;
  HRESULT STDMETHODCALLTYPE CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                               IDirect3DVertexBuffer8** out) override;
  HRESULT STDMETHODCALLTYPE CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                              IDirect3DIndexBuffer8** out) override;
  HRESULT STDMETHODCALLTYPE CreateImageSurface(UINT width, UINT height, D3DFORMAT format,
                                               IDirect3DSurface8** surface) override;
  HRESULT STDMETHODCALLTYPE BeginScene() override { return Record("BeginScene"); }
  HRESULT STDMETHODCALLTYPE EndScene() override { return Record("EndScene"); }
  HRESULT STDMETHODCALLTYPE Clear(DWORD count, const D3DRECT*, DWORD flags, D3DCOLOR color, float, DWORD) override {
    return Record("Clear", count, flags, color);
  }
  HRESULT STDMETHODCALLTYPE SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) override;
  HRESULT STDMETHODCALLTYPE SetViewport(const D3DVIEWPORT8* viewport) override;
  HRESULT STDMETHODCALLTYPE GetViewport(D3DVIEWPORT8* viewport) override;
  HRESULT STDMETHODCALLTYPE SetLight(DWORD index, const D3DLIGHT8*) override { return Record("SetLight", index); }
  HRESULT STDMETHODCALLTYPE LightEnable(DWORD index, BOOL enable) override {
    return Record("LightEnable", index, DWORD(enable));
  }
  HRESULT STDMETHODCALLTYPE SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override {
    return Record("SetRenderState", state, value);
  }
  HRESULT STDMETHODCALLTYPE SetTexture(DWORD stage, IDirect3DBaseTexture8* texture) override {
    return Record("SetTexture", stage, texture ? 1 : 0);
  }
  HRESULT STDMETHODCALLTYPE SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) override {
    return Record("SetTextureStageState", stage, type, value);
  }
  HRESULT STDMETHODCALLTYPE DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT minIndex, UINT vertexCount,
                                                   UINT primitiveCount, const void* indices, D3DFORMAT indexFormat,
                                                   const void* vertices, UINT stride) override;
  HRESULT STDMETHODCALLTYPE SetVertexShader(DWORD handle) override {
    m_VertexShader = handle;
    return Record("SetVertexShader", handle);
  }
  HRESULT STDMETHODCALLTYPE SetPixelShader(DWORD handle) override { return Record("SetPixelShader", handle); }

 private:
  HRESULT Record(const char* name, DWORD a = 0, DWORD b = 0, DWORD c = 0);
};

// One adapter of the fake Direct3D object.
struct FakeAdapter {
  D3DADAPTER_IDENTIFIER8 identifier{};
  D3DDISPLAYMODE desktop{1280, 1024, 60, D3DFMT_X8R8G8B8};
  std::vector<D3DDISPLAYMODE> modes;
  D3DCAPS8 caps{};
  // Formats CheckDeviceType accepts (as display and back buffer).
  std::set<D3DFORMAT> deviceFormats{D3DFMT_X8R8G8B8, D3DFMT_R5G6B5};
  // Depth-stencil formats CheckDeviceFormat and CheckDepthStencilMatch accept.
  std::set<D3DFORMAT> depthFormats{D3DFMT_D24S8, D3DFMT_D16};
  HMONITOR monitor = nullptr;
};

class FakeDirect3D : public d3d8stubs::StubDirect3D8 {
 public:
  FakeDirect3D();
  // An adapter with a desktop of 1280 x 1024 X8R8G8B8, a few modes, and caps
  // that can render windowed and transform in hardware with vertex shaders.
  static FakeAdapter StandardAdapter();

  std::vector<FakeAdapter> m_Adapters;
  // Results of the successive CreateDevice calls; S_OK once they run out.
  std::vector<HRESULT> m_CreateResults;
  std::vector<D3DPRESENT_PARAMETERS> m_CreateParameters;
  std::vector<DWORD> m_CreateBehaviors;
  std::vector<std::unique_ptr<FakeDevice>> m_Devices;
  ULONG m_Refs = 1;

  FakeDevice* LastDevice() const { return m_Devices.empty() ? nullptr : m_Devices.back().get(); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++m_Refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --m_Refs; }
  UINT STDMETHODCALLTYPE GetAdapterCount() override { return UINT(m_Adapters.size()); }
  HRESULT STDMETHODCALLTYPE GetAdapterIdentifier(UINT adapter, DWORD, D3DADAPTER_IDENTIFIER8* out) override;
  UINT STDMETHODCALLTYPE GetAdapterModeCount(UINT adapter) override;
  HRESULT STDMETHODCALLTYPE EnumAdapterModes(UINT adapter, UINT mode, D3DDISPLAYMODE* out) override;
  HRESULT STDMETHODCALLTYPE GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* out) override;
  HRESULT STDMETHODCALLTYPE CheckDeviceType(UINT adapter, D3DDEVTYPE, D3DFORMAT display, D3DFORMAT backBuffer,
                                            BOOL) override;
  HRESULT STDMETHODCALLTYPE CheckDeviceFormat(UINT adapter, D3DDEVTYPE, D3DFORMAT, DWORD usage, D3DRESOURCETYPE,
                                              D3DFORMAT format) override;
  HRESULT STDMETHODCALLTYPE CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE, D3DFORMAT, D3DFORMAT,
                                                   D3DFORMAT depth) override;
  HRESULT STDMETHODCALLTYPE GetDeviceCaps(UINT adapter, D3DDEVTYPE, D3DCAPS8* caps) override;
  HMONITOR STDMETHODCALLTYPE GetAdapterMonitor(UINT adapter) override;
  HRESULT STDMETHODCALLTYPE CreateDevice(UINT adapter, D3DDEVTYPE, HWND, DWORD behavior,
                                         D3DPRESENT_PARAMETERS* parameters, IDirect3DDevice8** device) override;
};

}  // namespace testing_d3d
