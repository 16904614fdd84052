/*
 * A Direct3D 8 device that lives in ordinary memory, so that rendering code can be tested without
 * a GPU. Textures and surfaces hold real bytes that can be locked and copied, while state setters
 * just store their values. Drawing produces no pixels: each accepted draw is recorded with the
 * target, textures and states in force at that moment, for a test to inspect. Counters and failure
 * settings let tests see how often a call was made and force it to be refused.
 */
#include "FakeDevice.h"

#include <algorithm>
#include <cstring>
#include <tuple>

namespace d3dapp_test {

// Zero marks a format the fake does not support, and the texture creation calls rely on that to
// refuse it. Otherwise the value sizes rows: 64 texels of R5G6B5 take 128 bytes.
UINT BytesPerTexel(D3DFORMAT format) {
  switch (format) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
    case D3DFMT_A2B10G10R10:
      return 4;
    case D3DFMT_R8G8B8:
      return 3;
    case D3DFMT_R5G6B5:
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5:
    case D3DFMT_A4R4G4B4:
    case D3DFMT_X4R4G4B4:
    case D3DFMT_A8R3G3B2:
    case D3DFMT_V8U8:
    case D3DFMT_L6V5U5:
      return 2;
    case D3DFMT_A8:
    case D3DFMT_L8:
    case D3DFMT_R3G3B2:
      return 1;
    default:
      return 0;
  }
}

HRESULT FakeDirect3D::GetAdapterDisplayMode(UINT, D3DDISPLAYMODE* mode) {
  ++displayModeReads;
  *mode = D3DDISPLAYMODE{1024, 768, 60, displayFormat};
  return D3D_OK;
}

// Only the format counts; adapter, usage and resource type are ignored. Tests choose what is
// supported by filling textureFormats.
HRESULT FakeDirect3D::CheckDeviceFormat(UINT, D3DDEVTYPE, D3DFORMAT, DWORD, D3DRESOURCETYPE, D3DFORMAT format) {
  return textureFormats.count(format) ? D3D_OK : D3DERR_NOTAVAILABLE;
}

// Each level halves the one before and stops at 1 in either direction: 8x2 with four levels gives
// 8x2, 4x1, 2x1 and 1x1.
MemoryTexture::MemoryTexture(UINT width, UINT height, UINT count, DWORD usage, D3DFORMAT format, D3DPOOL pool)
    : usage(usage), pool(pool) {
  for (UINT l = 0; l < count; ++l)
    levels.push_back(std::make_unique<MemorySurface>(std::max(1u, width >> l), std::max(1u, height >> l), format,
                                                     BytesPerTexel(format)));
}

// The count is kept in a local because the member is gone once the object deletes itself.
ULONG MemoryTexture::Release() {
  const ULONG left = --references;
  if (left == 0) delete this;
  return left;
}

HRESULT MemoryTexture::GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) {
  if (level >= levels.size()) return D3DERR_INVALIDCALL;
  levels[level]->GetDesc(desc);
  // The surface was built without usage or pool, so the texture fills in its own.
  desc->Usage = usage;
  desc->Pool = pool;
  return D3D_OK;
}

HRESULT MemoryTexture::GetSurfaceLevel(UINT level, IDirect3DSurface8** surface) {
  if (level >= levels.size()) return D3DERR_INVALIDCALL;
  // The caller gets a reference to release, but the surface belongs to levels and is destroyed
  // with the texture, so the pointer must not outlive it.
  levels[level]->AddRef();
  *surface = levels[level].get();
  return D3D_OK;
}

HRESULT MemoryTexture::LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) {
  // Direct3D 8 cannot lock default-pool textures.
  if (level >= levels.size() || pool == D3DPOOL_DEFAULT) return D3DERR_INVALIDCALL;
  return levels[level]->LockRect(locked, rect, flags);
}

HRESULT MemoryTexture::UnlockRect(UINT level) {
  if (level >= levels.size()) return D3DERR_INVALIDCALL;
  return levels[level]->UnlockRect();
}

// Cube textures built and not yet released to zero; a test can compare it before and after to find
// a leak.
int MemoryCubeTexture::alive = 0;

MemoryCubeTexture::MemoryCubeTexture(UINT edge, D3DFORMAT format) {
  for (auto& face : faces) face = std::make_unique<MemorySurface>(edge, edge, format, BytesPerTexel(format));
  ++alive;
}

ULONG MemoryCubeTexture::Release() {
  const ULONG left = --references;
  if (left == 0) {
    --alive;
    delete this;
  }
  return left;
}

HRESULT MemoryCubeTexture::GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) {
  if (level != 0) return D3DERR_INVALIDCALL;
  // The six faces share one edge and format, so the first describes them all.
  return faces[0]->GetDesc(desc);
}

HRESULT MemoryCubeTexture::GetCubeMapSurface(D3DCUBEMAP_FACES face, UINT level, IDirect3DSurface8** out) {
  // The cast turns a negative face into a huge number, so one comparison covers both ends of the
  // range.
  if (UINT(face) >= 6 || level != 0) return D3DERR_INVALIDCALL;
  faces[face]->AddRef();
  *out = faces[face].get();
  return D3D_OK;
}

FakeDevice::FakeDevice() {
  caps.TextureCaps = D3DPTEXTURECAPS_MIPMAP | D3DPTEXTURECAPS_CUBEMAP;
  caps.MaxTextureWidth = caps.MaxTextureHeight = 2048;
  caps.MaxSimultaneousTextures = 4;
  caps.MaxActiveLights = 8;
  // The states of a new device that the tests look at, as the render
  // device's cache assumes them.
  renderStates[D3DRS_ZENABLE] = D3DZB_TRUE;
  renderStates[D3DRS_ZWRITEENABLE] = TRUE;
  renderStates[D3DRS_SRCBLEND] = D3DBLEND_ONE;
  renderStates[D3DRS_DESTBLEND] = D3DBLEND_ZERO;
  renderStates[D3DRS_TEXTUREFACTOR] = 0xFFFFFFFFu;
  for (DWORD s = 0; s < 8; ++s) {
    // Only stage 0 starts switched on: its colour is the texture times the current colour, its
    // alpha the texture's alone. The later stages are disabled but still have their arguments set.
    stageStates[s][D3DTSS_COLOROP] = s == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
    stageStates[s][D3DTSS_ALPHAOP] = s == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
    stageStates[s][D3DTSS_COLORARG1] = stageStates[s][D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
    stageStates[s][D3DTSS_COLORARG2] = stageStates[s][D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
    stageStates[s][D3DTSS_TEXCOORDINDEX] = s;
    stageStates[s][D3DTSS_ADDRESSU] = stageStates[s][D3DTSS_ADDRESSV] = D3DTADDRESS_WRAP;
  }
}

HRESULT FakeDevice::GetDirect3D(IDirect3D8** out) {
  // The object handed out is a member of the device, so it is valid only as long as the device is.
  d3d.AddRef();
  *out = &d3d;
  return D3D_OK;
}

HRESULT FakeDevice::GetDeviceCaps(D3DCAPS8* out) {
  *out = caps;
  return D3D_OK;
}

HRESULT FakeDevice::GetDisplayMode(D3DDISPLAYMODE* mode) {
  *mode = D3DDISPLAYMODE{1024, 768, 60, displayFormat};
  return D3D_OK;
}

HRESULT FakeDevice::GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS* parameters) {
  *parameters = D3DDEVICE_CREATION_PARAMETERS{0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_SOFTWARE_VERTEXPROCESSING};
  return D3D_OK;
}

HRESULT FakeDevice::CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                  IDirect3DTexture8** texture) {
  if (!width || !height || !BytesPerTexel(format)) return D3DERR_INVALIDCALL;
  // The optional hook imitates a driver that changes the size of render targets. It runs before
  // levels are counted, so the mip chain fits the final size.
  if ((usage & D3DUSAGE_RENDERTARGET) && renderTargetSize) std::tie(width, height) = renderTargetSize(width, height);
  // Zero asks for the full chain down to 1x1: 256x64 counts 256, 128 and so on to 1, which is 9
  // levels.
  if (levels == 0)
    for (UINT size = std::max(width, height); size; size >>= 1) ++levels;
  ++texturesCreated;
  *texture = new MemoryTexture(width, height, levels, usage, format, pool);
  return D3D_OK;
}

// Level count, usage and pool are ignored; every cube gets a single level per face.
HRESULT FakeDevice::CreateCubeTexture(UINT edge, UINT, DWORD, D3DFORMAT format, D3DPOOL,
                                      IDirect3DCubeTexture8** cube) {
  if (!edge || !BytesPerTexel(format)) return D3DERR_INVALIDCALL;
  ++cubesCreated;
  *cube = new MemoryCubeTexture(edge, format);
  return D3D_OK;
}

// Copies the whole surface whatever rectangles and points are passed, which is why size and format
// have to match exactly. Setting refuseCopies makes every call fail, and copies counts successes
// only.
HRESULT FakeDevice::CopyRects(IDirect3DSurface8* source, const RECT*, UINT, IDirect3DSurface8* destination,
                              const POINT*) {
  D3DSURFACE_DESC from{}, to{};
  source->GetDesc(&from);
  destination->GetDesc(&to);
  if (refuseCopies || from.Format != to.Format || from.Width != to.Width || from.Height != to.Height)
    return D3DERR_INVALIDCALL;
  D3DLOCKED_RECT a{}, b{};
  source->LockRect(&a, nullptr, 0);
  destination->LockRect(&b, nullptr, 0);
  // Goes row by row because the two surfaces may have different pitches.
  for (UINT y = 0; y < from.Height; ++y)
    std::memcpy(static_cast<BYTE*>(b.pBits) + y * b.Pitch, static_cast<BYTE*>(a.pBits) + y * a.Pitch,
                from.Width * BytesPerTexel(from.Format));
  destination->UnlockRect();
  source->UnlockRect();
  ++copies;
  return D3D_OK;
}

}  // namespace d3dapp_test

namespace d3dapp_test {

FakeDevice::~FakeDevice() {
  // Gives back the references SetTexture took for textures still bound.
  for (IDirect3DBaseTexture8* texture : textures)
    if (texture) texture->Release();
}

HRESULT FakeDevice::CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE,
                                              IDirect3DSurface8** surface) {
  if (!width || !height || !depthFormats.count(format)) return D3DERR_INVALIDCALL;
  // The device keeps the surface until it is destroyed itself. The size of 4 is passed directly
  // because BytesPerTexel returns 0 for formats outside its list, depth formats among them.
  depthSurfaces.push_back(std::make_unique<MemorySurface>(width, height, format, 4));
  *surface = depthSurfaces.back().get();
  return D3D_OK;
}

HRESULT FakeDevice::SetRenderTarget(IDirect3DSurface8* target, IDirect3DSurface8* depth) {
  // Counts down forced failures: with 2, the next two calls fail and change nothing, and the third
  // succeeds.
  if (renderTargetFailures > 0) {
    --renderTargetFailures;
    return D3DERR_INVALIDCALL;
  }
  if (target) renderTarget = target;  // null keeps the current target
  // Unlike a null target, a null depth surface detaches the current one. Neither pointer is
  // referenced, so bound surfaces must outlive their use here.
  depthSurface = depth;
  return D3D_OK;
}

HRESULT FakeDevice::GetRenderTarget(IDirect3DSurface8** target) {
  renderTarget->AddRef();
  *target = renderTarget;
  return D3D_OK;
}

HRESULT FakeDevice::GetDepthStencilSurface(IDirect3DSurface8** depth) {
  if (!depthSurface) return D3DERR_NOTFOUND;
  depthSurface->AddRef();
  *depth = depthSurface;
  return D3D_OK;
}

HRESULT FakeDevice::SetViewport(const D3DVIEWPORT8* v) {
  viewport = *v;
  return D3D_OK;
}

HRESULT FakeDevice::GetViewport(D3DVIEWPORT8* v) {
  *v = viewport;
  return D3D_OK;
}

HRESULT FakeDevice::Clear(DWORD, const D3DRECT*, DWORD flags, D3DCOLOR, float, DWORD) {
  // Records only which buffers were asked for; no surface is touched.
  clears.push_back(flags);
  return D3D_OK;
}

HRESULT FakeDevice::SetRenderState(D3DRENDERSTATETYPE state, DWORD value) {
  if (UINT(state) >= 256) return D3DERR_INVALIDCALL;
  renderStates[state] = value;
  return D3D_OK;
}

HRESULT FakeDevice::SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) {
  if (stage >= 8 || UINT(type) >= 32) return D3DERR_INVALIDCALL;
  stageStates[stage][type] = value;
  return D3D_OK;
}

HRESULT FakeDevice::SetTexture(DWORD stage, IDirect3DBaseTexture8* texture) {
  if (stage >= 8) return D3DERR_INVALIDCALL;
  // The new reference is taken before the old one is dropped. If the same texture is bound again
  // and the stage holds its last reference, the other order would delete it first.
  if (texture) texture->AddRef();
  if (textures[stage]) textures[stage]->Release();
  textures[stage] = texture;
  return D3D_OK;
}

HRESULT FakeDevice::SetVertexShader(DWORD handle) {
  // For fixed-function drawing the handle is the vertex format code, and DrawPrimitiveUP records
  // it as such.
  vertexShader = handle;
  return D3D_OK;
}

HRESULT FakeDevice::SetPixelShader(DWORD handle) {
  pixelShader = handle;
  return D3D_OK;
}

HRESULT FakeDevice::DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT count, const void* data, UINT stride) {
  // Accepts just two separate triangles, the six vertices of a quad, and refuses other shapes.
  if (type != D3DPT_TRIANGLELIST || count != 2) return D3DERR_INVALIDCALL;
  Draw d{};
  d.target = renderTarget;
  d.depth = depthSurface;
  d.fvf = vertexShader;
  d.stride = stride;
  const float* f = static_cast<const float*>(data);
  // The vertices belong to the caller and may be gone after the call, so they are copied. A stride
  // of 28 bytes gives 6 * 28 / 4 = 42 floats.
  d.vertices.assign(f, f + 6 * stride / sizeof(float));
  d.textureFactor = renderStates[D3DRS_TEXTUREFACTOR];
  for (int s = 0; s < 8; ++s) {
    d.colorOp[s] = stageStates[s][D3DTSS_COLOROP];
    // No reference is added: the pointer tells which texture was bound but does not keep it alive.
    d.textures[s] = textures[s];
  }
  d.alphaBlend = renderStates[D3DRS_ALPHABLENDENABLE];
  d.sourceBlend = renderStates[D3DRS_SRCBLEND];
  d.destinationBlend = renderStates[D3DRS_DESTBLEND];
  draws.push_back(std::move(d));
  return D3D_OK;
}

HRESULT FakeDevice::SetLight(DWORD index, const D3DLIGHT8* light) {
  // Counted before the checks, so refused calls are included. A negative failingLight matches no
  // index and lets all eight lights work.
  ++setLightCalls;
  if (index >= 8 || int(index) == failingLight) return D3DERR_INVALIDCALL;
  lights[index] = *light;
  return D3D_OK;
}

HRESULT FakeDevice::LightEnable(DWORD index, BOOL enable) {
  ++lightEnableCalls;
  if (index >= 8 || int(index) == failingLight) return D3DERR_INVALIDCALL;
  // Switching a light on is independent of SetLight; the fake does not require the light to have
  // been described first.
  lightOn[index] = enable;
  return D3D_OK;
}

}  // namespace d3dapp_test
