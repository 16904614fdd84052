#include "FakeDirect3D.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace testing_d3d {

FakeSurface::FakeSurface(UINT width, UINT height, D3DFORMAT format)
    : m_Width(width), m_Height(height), m_Format(format), m_Pixels(size_t(width) * height, 0xDEADBEEFu) {}

HRESULT FakeSurface::GetDesc(D3DSURFACE_DESC* desc) {
  *desc = D3DSURFACE_DESC{};
  desc->Format = m_Format;
  desc->Type = D3DRTYPE_SURFACE;
  desc->Width = m_Width;
  desc->Height = m_Height;
  return S_OK;
}

HRESULT FakeSurface::LockRect(D3DLOCKED_RECT* locked, const RECT*, DWORD) {
  locked->pBits = m_Pixels.data();
  locked->Pitch = INT(m_Width * 4);
  return S_OK;
}

FakeDevice::FakeDevice(const D3DPRESENT_PARAMETERS& parameters) : m_Parameters(parameters) {
  m_BackBuffer = std::make_unique<FakeSurface>(parameters.BackBufferWidth, parameters.BackBufferHeight,
                                               parameters.BackBufferFormat);
}

HRESULT FakeDevice::Record(const char* name, DWORD a, DWORD b, DWORD c) {
  m_Calls.push_back(Call{name, a, b, c});
  return S_OK;
}

size_t FakeDevice::Count(const std::string& name) const {
  return size_t(std::count_if(m_Calls.begin(), m_Calls.end(), [&](const Call& call) { return call.name == name; }));
}

HRESULT FakeDevice::TestCooperativeLevel() {
  Record("TestCooperativeLevel");
  return m_CooperativeLevel;
}

HRESULT FakeDevice::GetDeviceCaps(D3DCAPS8* caps) {
  *caps = m_Caps;
  return S_OK;
}

HRESULT FakeDevice::SetCursorProperties(UINT x, UINT y, IDirect3DSurface8* bitmap) {
  m_CursorHotSpot = POINT{LONG(x), LONG(y)};
  return Record("SetCursorProperties", x, y);
}

void FakeDevice::SetCursorPosition(int x, int y, DWORD flags) { Record("SetCursorPosition", DWORD(x), DWORD(y), flags); }

BOOL FakeDevice::ShowCursor(BOOL show) {
  const BOOL previous = m_CursorShown;
  m_CursorShown = show;
  Record("ShowCursor", show);
  return previous;
}

HRESULT FakeDevice::Reset(D3DPRESENT_PARAMETERS* parameters) {
  m_Parameters = *parameters;
  m_BackBuffer = std::make_unique<FakeSurface>(parameters->BackBufferWidth, parameters->BackBufferHeight,
                                               parameters->BackBufferFormat);
  return Record("Reset", parameters->BackBufferWidth, parameters->BackBufferHeight, parameters->Windowed);
}

HRESULT FakeDevice::Present(const RECT*, const RECT*, HWND, const RGNDATA*) { return Record("Present"); }

HRESULT FakeDevice::GetBackBuffer(UINT, D3DBACKBUFFER_TYPE, IDirect3DSurface8** surface) {
  m_BackBuffer->AddRef();
  *surface = m_BackBuffer.get();
  return Record("GetBackBuffer");
}

HRESULT FakeDevice::CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                       IDirect3DVertexBuffer8** out) {
  if (out) *out = nullptr;
  Record("CreateVertexBuffer", length, usage, fvf);
  if (!m_MakeBuffers || !out) return D3DERR_NOTAVAILABLE;
  m_VertexBuffers.push_back(std::make_unique<FakeVertexBuffer>(length, pool, &m_Lifetime));
  *out = m_VertexBuffers.back().get();
  return S_OK;
}

HRESULT FakeDevice::CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                      IDirect3DIndexBuffer8** out) {
  if (out) *out = nullptr;
  Record("CreateIndexBuffer", length, usage, DWORD(format));
  if (!m_MakeBuffers || !out) return D3DERR_NOTAVAILABLE;
  m_IndexBuffers.push_back(std::make_unique<FakeIndexBuffer>(length, pool, &m_Lifetime));
  *out = m_IndexBuffers.back().get();
  return S_OK;
}

HRESULT FakeDevice::CreateImageSurface(UINT width, UINT height, D3DFORMAT format, IDirect3DSurface8** surface) {
  m_ImageSurfaces.push_back(std::make_unique<FakeSurface>(width, height, format));
  *surface = m_ImageSurfaces.back().get();
  return Record("CreateImageSurface", width, height, DWORD(format));
}

HRESULT FakeDevice::SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) {
  // The first float of the matrix is enough for the tests to tell matrices apart.
  DWORD first;
  memcpy(&first, &matrix->_11, sizeof(first));
  m_Transforms[DWORD(state)] = *matrix;
  return Record("SetTransform", state, first);
}

HRESULT FakeDevice::SetViewport(const D3DVIEWPORT8* viewport) {
  m_Viewport = *viewport;
  return Record("SetViewport", viewport->Width, viewport->Height);
}

HRESULT FakeDevice::GetViewport(D3DVIEWPORT8* viewport) {
  *viewport = m_Viewport;
  return S_OK;
}

HRESULT FakeDevice::DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT, UINT vertexCount, UINT primitiveCount,
                                           const void* indices, D3DFORMAT indexFormat, const void* vertices,
                                           UINT stride) {
  const auto* vertexBytes = static_cast<const uint8_t*>(vertices);
  m_LastVertices.assign(vertexBytes, vertexBytes + size_t(vertexCount) * stride);
  const auto* indexWords = static_cast<const uint16_t*>(indices);
  if (indexFormat == D3DFMT_INDEX16) m_LastIndices.assign(indexWords, indexWords + size_t(primitiveCount) * 3);
  return Record("DrawIndexedPrimitiveUP", type, primitiveCount, stride);
}

FakeDirect3D::FakeDirect3D() { m_Adapters.push_back(StandardAdapter()); }

FakeAdapter FakeDirect3D::StandardAdapter() {
  FakeAdapter adapter;
  snprintf(adapter.identifier.Description, sizeof(adapter.identifier.Description), "Fake adapter");
  snprintf(adapter.identifier.Driver, sizeof(adapter.identifier.Driver), "fake.so");
  adapter.identifier.VendorId = 0x10DE;
  adapter.identifier.DeviceId = 0x0140;
  adapter.modes = {{640, 480, 60, D3DFMT_X8R8G8B8},   {640, 480, 75, D3DFMT_X8R8G8B8},
                   {1024, 768, 60, D3DFMT_X8R8G8B8},  {1280, 1024, 60, D3DFMT_X8R8G8B8},
                   {640, 480, 60, D3DFMT_R5G6B5},     {320, 240, 60, D3DFMT_X8R8G8B8}};
  adapter.caps.DeviceType = D3DDEVTYPE_HAL;
  adapter.caps.Caps2 = D3DCAPS2_CANRENDERWINDOWED;
  adapter.caps.DevCaps = D3DDEVCAPS_HWTRANSFORMANDLIGHT;
  adapter.caps.VertexShaderVersion = 0xFFFE0101;  // 1.1
  adapter.caps.PixelShaderVersion = 0xFFFF0104;   // 1.4
  adapter.caps.MaxTextureWidth = adapter.caps.MaxTextureHeight = 4096;
  return adapter;
}

HRESULT FakeDirect3D::GetAdapterIdentifier(UINT adapter, DWORD, D3DADAPTER_IDENTIFIER8* out) {
  if (adapter >= m_Adapters.size()) return D3DERR_INVALIDCALL;
  *out = m_Adapters[adapter].identifier;
  return S_OK;
}

UINT FakeDirect3D::GetAdapterModeCount(UINT adapter) {
  return adapter < m_Adapters.size() ? UINT(m_Adapters[adapter].modes.size()) : 0;
}

HRESULT FakeDirect3D::EnumAdapterModes(UINT adapter, UINT mode, D3DDISPLAYMODE* out) {
  if (adapter >= m_Adapters.size() || mode >= m_Adapters[adapter].modes.size()) return D3DERR_INVALIDCALL;
  *out = m_Adapters[adapter].modes[mode];
  return S_OK;
}

HRESULT FakeDirect3D::GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* out) {
  if (adapter >= m_Adapters.size()) return D3DERR_INVALIDCALL;
  *out = m_Adapters[adapter].desktop;
  return S_OK;
}

HRESULT FakeDirect3D::CheckDeviceType(UINT adapter, D3DDEVTYPE, D3DFORMAT display, D3DFORMAT backBuffer, BOOL) {
  if (adapter >= m_Adapters.size()) return D3DERR_INVALIDCALL;
  const auto& formats = m_Adapters[adapter].deviceFormats;
  return formats.count(display) && formats.count(backBuffer) ? S_OK : D3DERR_NOTAVAILABLE;
}

HRESULT FakeDirect3D::CheckDeviceFormat(UINT adapter, D3DDEVTYPE, D3DFORMAT, DWORD usage, D3DRESOURCETYPE,
                                        D3DFORMAT format) {
  if (adapter >= m_Adapters.size()) return D3DERR_INVALIDCALL;
  if (usage & D3DUSAGE_DEPTHSTENCIL) return m_Adapters[adapter].depthFormats.count(format) ? S_OK : D3DERR_NOTAVAILABLE;
  // Textures: the 32-bit formats and DXT1 only.
  return format == D3DFMT_A8R8G8B8 || format == D3DFMT_X8R8G8B8 || format == D3DFMT_DXT1 ? S_OK
                                                                                          : D3DERR_NOTAVAILABLE;
}

HRESULT FakeDirect3D::CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE, D3DFORMAT, D3DFORMAT, D3DFORMAT depth) {
  if (adapter >= m_Adapters.size()) return D3DERR_INVALIDCALL;
  return m_Adapters[adapter].depthFormats.count(depth) ? S_OK : D3DERR_NOTAVAILABLE;
}

HRESULT FakeDirect3D::GetDeviceCaps(UINT adapter, D3DDEVTYPE, D3DCAPS8* caps) {
  if (adapter >= m_Adapters.size()) return D3DERR_INVALIDCALL;
  *caps = m_Adapters[adapter].caps;
  return S_OK;
}

HMONITOR FakeDirect3D::GetAdapterMonitor(UINT adapter) {
  return adapter < m_Adapters.size() ? m_Adapters[adapter].monitor : nullptr;
}

HRESULT FakeDirect3D::CreateDevice(UINT adapter, D3DDEVTYPE, HWND, DWORD behavior, D3DPRESENT_PARAMETERS* parameters,
                                   IDirect3DDevice8** device) {
  m_CreateParameters.push_back(*parameters);
  m_CreateBehaviors.push_back(behavior);
  HRESULT result = S_OK;
  if (!m_CreateResults.empty()) {
    result = m_CreateResults.front();
    m_CreateResults.erase(m_CreateResults.begin());
  }
  if (FAILED(result) || adapter >= m_Adapters.size()) {
    *device = nullptr;
    return FAILED(result) ? result : D3DERR_INVALIDCALL;
  }
  m_Devices.push_back(std::make_unique<FakeDevice>(*parameters));
  m_Devices.back()->m_Caps = m_Adapters[adapter].caps;
  *device = m_Devices.back().get();
  return S_OK;
}

}  // namespace testing_d3d
