// A test device that records what the drawing code sends: state changes in
// order, texture bindings, buffers in memory with their locks, and every draw
// with a copy of its vertices. Textures and surfaces come from the in-memory
// FakeDevice; ValidateDevice answers from a queue the test fills.
#pragma once

#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "FakeDevice.h"
#include "MemoryDevice.h"

namespace d3dapp_test {

// A vertex or index buffer whose bytes live in memory.
template <class Interface, class Desc>
class MemoryBuffer final : public memory_device::Counted<d3d8stubs::StubResource<Interface>> {
 public:
  MemoryBuffer(UINT length, DWORD usage, DWORD formatOrFvf, D3DPOOL pool)
      : bytes(length, 0), usage(usage), format(formatOrFvf), pool(pool) {}
  std::vector<BYTE> bytes;
  DWORD usage, format;
  D3DPOOL pool;
  int locks = 0;
  DWORD lastLockFlags = 0;
  UINT lastLockOffset = 0, lastLockSize = 0;
  bool refuseLock = false;

  HRESULT STDMETHODCALLTYPE Lock(UINT offset, UINT size, BYTE** data, DWORD flags) override {
    if (refuseLock || offset > bytes.size() || (size && offset + size > bytes.size())) return D3DERR_INVALIDCALL;
    ++locks;
    lastLockFlags = flags;
    lastLockOffset = offset;
    lastLockSize = size;
    *data = bytes.data() + offset;
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE Unlock() override { return D3D_OK; }
  HRESULT STDMETHODCALLTYPE GetDesc(Desc* desc) override {
    *desc = Desc{};
    desc->Size = UINT(bytes.size());
    return D3D_OK;
  }
  template <class T>
  std::vector<T> As() const {
    std::vector<T> out(bytes.size() / sizeof(T));
    std::memcpy(out.data(), bytes.data(), out.size() * sizeof(T));
    return out;
  }
};
using MemoryVertexBuffer = MemoryBuffer<IDirect3DVertexBuffer8, D3DVERTEXBUFFER_DESC>;
using MemoryIndexBuffer = MemoryBuffer<IDirect3DIndexBuffer8, D3DINDEXBUFFER_DESC>;

struct StateCall {
  DWORD stage;  // 0xFFFFFFFF for a render state
  DWORD type;
  DWORD value;
  bool operator==(const StateCall& o) const { return stage == o.stage && type == o.type && value == o.value; }
};
constexpr DWORD kRenderState = 0xFFFFFFFFu;

struct RecordedDraw {
  D3DPRIMITIVETYPE primitive;
  bool indexed;
  UINT vertexCount, primitiveCount;
  DWORD fvf, pixelShader;
  UINT stride;
  std::vector<BYTE> vertices;  // what the draw reads: the stream buffer or the user memory
  std::vector<BYTE> indices;   // indexed draws: the bound index buffer
  IDirect3DBaseTexture8* textures[3];
};

// The Direct3D object behind the recording device: the display mode it
// reports is the device's.
class RecordingDirect3D final : public d3d8stubs::StubDirect3D8 {
 public:
  UINT width = 1024, height = 768;
  ULONG references = 1;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  ULONG STDMETHODCALLTYPE Release() override { return --references; }
  HRESULT STDMETHODCALLTYPE GetAdapterDisplayMode(UINT, D3DDISPLAYMODE* mode) override {
    *mode = D3DDISPLAYMODE{width, height, 60, D3DFMT_X8R8G8B8};
    return D3D_OK;
  }
};

class RecordingDevice : public FakeDevice {
 public:
  RecordingDevice();
  ~RecordingDevice();

  std::vector<StateCall> stateCalls;  // render and stage states in call order
  std::vector<std::pair<DWORD, IDirect3DBaseTexture8*>> textureCalls;
  std::vector<RecordedDraw> drawCalls;
  std::vector<MemoryVertexBuffer*> vertexBuffers;  // every buffer created, in order
  std::vector<MemoryIndexBuffer*> indexBuffers;
  std::deque<HRESULT> validateResults;  // answered in order; D3D_OK once empty
  int validations = 0;
  D3DGAMMARAMP gamma{};
  int gammaReads = 0, gammaWrites = 0;
  HRESULT createBufferResult = D3D_OK;
  // The front buffer's colour at each pixel (A8R8G8B8), for screenshots.
  D3DCOLOR (*frontBuffer)(UINT x, UINT y) = nullptr;
  bool refuseImageSurface = false, refuseFrontBuffer = false;
  RecordingDirect3D display;  // what GetDirect3D answers for screenshots
  bool refuseDirect3D = false;

  // The render states and stage states the device holds now.
  DWORD RenderState(D3DRENDERSTATETYPE state) const { return m_RenderStates[state]; }
  DWORD StageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type) const { return m_StageStates[stage][type]; }
  IDirect3DBaseTexture8* BoundTexture(DWORD stage) const { return m_Textures[stage]; }
  void ClearRecords();

  HRESULT STDMETHODCALLTYPE GetDisplayMode(D3DDISPLAYMODE* mode) override;
  // The recording Direct3D object, once textures were made (D3DX asks the
  // in-memory one for formats while it creates them).
  bool answerDisplay = false;
  HRESULT STDMETHODCALLTYPE GetDirect3D(IDirect3D8** out) override;
  HRESULT STDMETHODCALLTYPE SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override;
  HRESULT STDMETHODCALLTYPE SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) override;
  HRESULT STDMETHODCALLTYPE SetTexture(DWORD stage, IDirect3DBaseTexture8* texture) override;
  HRESULT STDMETHODCALLTYPE ValidateDevice(DWORD* passes) override;
  HRESULT STDMETHODCALLTYPE CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                               IDirect3DVertexBuffer8** out) override;
  HRESULT STDMETHODCALLTYPE CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                              IDirect3DIndexBuffer8** out) override;
  HRESULT STDMETHODCALLTYPE SetStreamSource(UINT stream, IDirect3DVertexBuffer8* buffer, UINT stride) override;
  HRESULT STDMETHODCALLTYPE SetIndices(IDirect3DIndexBuffer8* buffer, UINT baseVertex) override;
  HRESULT STDMETHODCALLTYPE SetVertexShader(DWORD handle) override;
  HRESULT STDMETHODCALLTYPE SetPixelShader(DWORD handle) override;
  HRESULT STDMETHODCALLTYPE SetTransform(D3DTRANSFORMSTATETYPE type, const D3DMATRIX* matrix) override;
  HRESULT STDMETHODCALLTYPE DrawIndexedPrimitive(D3DPRIMITIVETYPE type, UINT minIndex, UINT vertices, UINT startIndex,
                                                 UINT primitives) override;
  HRESULT STDMETHODCALLTYPE DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT primitives, const void* data,
                                            UINT stride) override;
  void STDMETHODCALLTYPE SetGammaRamp(DWORD flags, const D3DGAMMARAMP* ramp) override;
  void STDMETHODCALLTYPE GetGammaRamp(D3DGAMMARAMP* ramp) override;
  HRESULT STDMETHODCALLTYPE CreateImageSurface(UINT width, UINT height, D3DFORMAT format,
                                               IDirect3DSurface8** surface) override;
  HRESULT STDMETHODCALLTYPE GetFrontBuffer(IDirect3DSurface8* surface) override;
  // Copies the levels of one memory texture into another of the same shape.
  HRESULT STDMETHODCALLTYPE UpdateTexture(IDirect3DBaseTexture8* source, IDirect3DBaseTexture8* destination) override;

  std::vector<D3DMATRIX> transforms;
  std::vector<D3DTRANSFORMSTATETYPE> transformTypes;

 private:
  DWORD m_RenderStates[256] = {};
  DWORD m_StageStates[8][32] = {};
  IDirect3DBaseTexture8* m_Textures[8] = {};
  MemoryVertexBuffer* m_pStream = nullptr;
  MemoryIndexBuffer* m_pIndices = nullptr;
  UINT m_Stride = 0;
  DWORD m_VertexShader = 0, m_PixelShader = 0;
  std::vector<std::unique_ptr<MemorySurface>> m_Surfaces;
};

}  // namespace d3dapp_test
