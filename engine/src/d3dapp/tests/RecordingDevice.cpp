#include "RecordingDevice.h"

namespace d3dapp_test {

RecordingDevice::RecordingDevice() {
  // A fresh device's states, as the render device's cache starts them, so
  // that the device and the cache agree from the first call.
  const std::pair<D3DRENDERSTATETYPE, DWORD> renderStates[] = {
      {D3DRS_ZENABLE, 1},          {D3DRS_FILLMODE, 3},         {D3DRS_SHADEMODE, 2},     {D3DRS_ZWRITEENABLE, 1},
      {D3DRS_LASTPIXEL, 1},        {D3DRS_SRCBLEND, 2},         {D3DRS_DESTBLEND, 1},     {D3DRS_CULLMODE, 3},
      {D3DRS_ZFUNC, 4},            {D3DRS_ALPHAFUNC, 8},        {D3DRS_TEXTUREFACTOR, 0xFFFFFFFF},
      {D3DRS_CLIPPING, 1},         {D3DRS_LIGHTING, 1},         {D3DRS_COLORVERTEX, 1},   {D3DRS_LOCALVIEWER, 1},
      {D3DRS_DIFFUSEMATERIALSOURCE, 1}, {D3DRS_SPECULARMATERIALSOURCE, 2}, {D3DRS_COLORWRITEENABLE, 0xF},
      {D3DRS_BLENDOP, 1},
  };
  for (const auto& state : renderStates) m_RenderStates[state.first] = state.second;
  for (DWORD stage = 0; stage < 8; ++stage) {
    DWORD* s = m_StageStates[stage];
    s[D3DTSS_COLOROP] = stage == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
    s[D3DTSS_ALPHAOP] = stage == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
    s[D3DTSS_COLORARG1] = s[D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
    s[D3DTSS_COLORARG2] = s[D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
    s[D3DTSS_TEXCOORDINDEX] = stage;
    s[D3DTSS_ADDRESSU] = s[D3DTSS_ADDRESSV] = s[D3DTSS_ADDRESSW] = D3DTADDRESS_WRAP;
    s[D3DTSS_MAGFILTER] = s[D3DTSS_MINFILTER] = D3DTEXF_POINT;
    s[D3DTSS_MAXANISOTROPY] = 1;
    s[D3DTSS_COLORARG0] = s[D3DTSS_ALPHAARG0] = s[D3DTSS_RESULTARG] = D3DTA_CURRENT;
  }
}

RecordingDevice::~RecordingDevice() {
  for (auto* buffer : vertexBuffers) buffer->Release();
  for (auto* buffer : indexBuffers) buffer->Release();
}

void RecordingDevice::ClearRecords() {
  stateCalls.clear();
  textureCalls.clear();
  drawCalls.clear();
  transforms.clear();
  transformTypes.clear();
}

HRESULT RecordingDevice::GetDisplayMode(D3DDISPLAYMODE* mode) {
  *mode = D3DDISPLAYMODE{display.width, display.height, 60, displayFormat};
  return D3D_OK;
}

HRESULT RecordingDevice::GetDirect3D(IDirect3D8** out) {
  if (!answerDisplay) return FakeDevice::GetDirect3D(out);
  if (refuseDirect3D) return D3DERR_INVALIDCALL;
  display.AddRef();
  *out = &display;
  return D3D_OK;
}

HRESULT RecordingDevice::SetRenderState(D3DRENDERSTATETYPE state, DWORD value) {
  stateCalls.push_back({kRenderState, DWORD(state), value});
  if (state < 256) m_RenderStates[state] = value;
  return D3D_OK;
}

HRESULT RecordingDevice::SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) {
  stateCalls.push_back({stage, DWORD(type), value});
  if (stage < 8 && type < 32) m_StageStates[stage][type] = value;
  return D3D_OK;
}

HRESULT RecordingDevice::SetTexture(DWORD stage, IDirect3DBaseTexture8* texture) {
  textureCalls.emplace_back(stage, texture);
  if (stage >= 8) return D3DERR_INVALIDCALL;
  m_Textures[stage] = texture;
  return D3D_OK;
}

HRESULT RecordingDevice::ValidateDevice(DWORD* passes) {
  ++validations;
  if (passes) *passes = 1;
  if (validateResults.empty()) return D3D_OK;
  const HRESULT hr = validateResults.front();
  validateResults.pop_front();
  return hr;
}

HRESULT RecordingDevice::CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                            IDirect3DVertexBuffer8** out) {
  if (FAILED(createBufferResult)) return createBufferResult;
  auto* buffer = new MemoryVertexBuffer(length, usage, fvf, pool);
  buffer->AddRef();  // the test keeps one reference to look at the buffer
  vertexBuffers.push_back(buffer);
  *out = buffer;
  return D3D_OK;
}

HRESULT RecordingDevice::CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                           IDirect3DIndexBuffer8** out) {
  if (FAILED(createBufferResult)) return createBufferResult;
  auto* buffer = new MemoryIndexBuffer(length, usage, DWORD(format), pool);
  buffer->AddRef();
  indexBuffers.push_back(buffer);
  *out = buffer;
  return D3D_OK;
}

HRESULT RecordingDevice::SetStreamSource(UINT, IDirect3DVertexBuffer8* buffer, UINT stride) {
  m_pStream = static_cast<MemoryVertexBuffer*>(buffer);
  m_Stride = stride;
  return D3D_OK;
}

HRESULT RecordingDevice::SetIndices(IDirect3DIndexBuffer8* buffer, UINT) {
  m_pIndices = static_cast<MemoryIndexBuffer*>(buffer);
  return D3D_OK;
}

HRESULT RecordingDevice::SetVertexShader(DWORD handle) {
  m_VertexShader = handle;
  return D3D_OK;
}

HRESULT RecordingDevice::SetPixelShader(DWORD handle) {
  m_PixelShader = handle;
  return D3D_OK;
}

HRESULT RecordingDevice::SetTransform(D3DTRANSFORMSTATETYPE type, const D3DMATRIX* matrix) {
  transformTypes.push_back(type);
  transforms.push_back(*matrix);
  return D3D_OK;
}

HRESULT RecordingDevice::DrawIndexedPrimitive(D3DPRIMITIVETYPE type, UINT, UINT vertices, UINT, UINT primitives) {
  RecordedDraw draw{type, true, vertices, primitives, m_VertexShader, m_PixelShader, m_Stride, {}, {}, {}};
  if (m_pStream) draw.vertices = m_pStream->bytes;
  if (m_pIndices) draw.indices = m_pIndices->bytes;
  for (int i = 0; i < 3; ++i) draw.textures[i] = m_Textures[i];
  drawCalls.push_back(std::move(draw));
  return D3D_OK;
}

HRESULT RecordingDevice::DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT primitives, const void* data, UINT stride) {
  const UINT vertices = type == D3DPT_TRIANGLELIST ? primitives * 3 : type == D3DPT_LINELIST ? primitives * 2 : 0;
  RecordedDraw draw{type, false, vertices, primitives, m_VertexShader, m_PixelShader, stride, {}, {}, {}};
  const BYTE* bytes = static_cast<const BYTE*>(data);
  draw.vertices.assign(bytes, bytes + size_t(vertices) * stride);
  for (int i = 0; i < 3; ++i) draw.textures[i] = m_Textures[i];
  drawCalls.push_back(std::move(draw));
  return D3D_OK;
}

void RecordingDevice::SetGammaRamp(DWORD, const D3DGAMMARAMP* ramp) {
  ++gammaWrites;
  gamma = *ramp;
}

void RecordingDevice::GetGammaRamp(D3DGAMMARAMP* ramp) {
  ++gammaReads;
  *ramp = gamma;
}

HRESULT RecordingDevice::CreateImageSurface(UINT width, UINT height, D3DFORMAT format, IDirect3DSurface8** surface) {
  if (refuseImageSurface || format != D3DFMT_A8R8G8B8) return D3DERR_INVALIDCALL;
  m_Surfaces.push_back(std::make_unique<MemorySurface>(width, height, format, 4));
  m_Surfaces.back()->AddRef();  // kept alive by the device for the test
  *surface = m_Surfaces.back().get();
  return D3D_OK;
}

HRESULT RecordingDevice::GetFrontBuffer(IDirect3DSurface8* surface) {
  if (refuseFrontBuffer) return D3DERR_INVALIDCALL;
  auto* memory = static_cast<MemorySurface*>(surface);
  D3DSURFACE_DESC desc;
  memory->GetDesc(&desc);
  for (UINT y = 0; y < desc.Height; ++y)
    for (UINT x = 0; x < desc.Width; ++x) memory->Set<DWORD>(x, y, frontBuffer ? frontBuffer(x, y) : 0xFF000000u);
  return D3D_OK;
}

HRESULT RecordingDevice::UpdateTexture(IDirect3DBaseTexture8* source, IDirect3DBaseTexture8* destination) {
  if (source->GetType() != D3DRTYPE_TEXTURE || destination->GetType() != D3DRTYPE_TEXTURE) return D3DERR_INVALIDCALL;
  auto* from = static_cast<MemoryTexture*>(static_cast<IDirect3DTexture8*>(source));
  auto* to = static_cast<MemoryTexture*>(static_cast<IDirect3DTexture8*>(destination));
  if (from->levels.size() != to->levels.size()) return D3DERR_INVALIDCALL;
  for (size_t level = 0; level < from->levels.size(); ++level) {
    D3DLOCKED_RECT a{}, b{};
    D3DSURFACE_DESC desc;
    from->levels[level]->GetDesc(&desc);
    if (FAILED(from->levels[level]->LockRect(&a, nullptr, 0)) || FAILED(to->levels[level]->LockRect(&b, nullptr, 0)))
      return D3DERR_INVALIDCALL;
    for (UINT y = 0; y < desc.Height; ++y)
      std::memcpy(static_cast<BYTE*>(b.pBits) + y * b.Pitch, static_cast<BYTE*>(a.pBits) + y * a.Pitch,
                  desc.Width * BytesPerTexel(desc.Format));
    to->levels[level]->UnlockRect();
    from->levels[level]->UnlockRect();
  }
  return D3D_OK;
}

}  // namespace d3dapp_test
