/*
 * Redirects drawing into a texture and back. Create picks a size and format the device accepts and
 * makes the texture, with a shared depth buffer if asked; Begin saves the caller's target and
 * viewport and switches to the texture, and End switches back. Each Begin needs its End before the
 * next Begin, because they share one set of saved fields. A failure while switching clears valid,
 * after which both refuse until Create succeeds again. InvalidateDeviceObjects and
 * ReleaseDepthBuffers belong before a device reset, RestoreDeviceObjects after it.
 */
#include "d3dapp/RenderToTexture.h"

#include <cmath>
#include <vector>

#include "Implementation/ErrorLine.h"
#include "d3dapp/D3DApp.h"
#include "d3dapp/RenderDevice.h"
#include "d3dx8.h"

namespace {

// Depth buffers shared by all records of one device: a record whose size and
// format match an entry uses it.
struct DepthBuffer {
  // Compared during lookup; the entry takes no reference to the device.
  IDirect3DDevice8* device;
  UINT width, height;
  D3DFORMAT format;
  // Holds the reference that creation returned, until ReleaseDepthBuffers gives it back.
  IDirect3DSurface8* surface;
};
std::vector<DepthBuffer>& DepthBufferCache() {
  static std::vector<DepthBuffer> cache;
  return cache;
}

template <class T>
void ReleaseAndClear(T*& object) {
  if (object) object->Release();
  object = nullptr;
}

// Whether the device makes render-target textures of the format while it
// draws into targets of targetFormat.
bool TakesRenderTargetTexture(IDirect3DDevice8* device, D3DFORMAT targetFormat, D3DFORMAT format) {
  // GetDirect3D adds a reference, so it has to be released before the answer is returned.
  IDirect3D8* d3d = nullptr;
  D3DDEVICE_CREATION_PARAMETERS created{};
  if (FAILED(device->GetCreationParameters(&created)) || FAILED(device->GetDirect3D(&d3d)) || !d3d) return false;
  const bool takes = SUCCEEDED(d3d->CheckDeviceFormat(created.AdapterOrdinal, created.DeviceType, targetFormat,
                                                      D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, format));
  d3d->Release();
  return takes;
}

void LogCreationFailure(HRESULT hr) {
  char text[1024] = "";
  D3DXGetErrorStringA(hr, text, sizeof(text));
  g_Log.Printf("error %x - ", unsigned(hr));
  g_Log.Printf(" %s\n", text);
}

}  // namespace

// Tests whether the base-2 logarithm is whole to within 1e-6: for 640 it is about 9.32, so the
// answer is false.
bool IsPowerOfTwo(uint32_t n) {
  const float e = std::log(float(n)) / std::log(2.0f);
  return e - std::floor(e) < 1e-6f;
}

// Rounds the exponent, not the number: 600 has exponent 9.23 and gives 512, 800 has 9.64 and gives
// 1024. The switch between the two lies near 724, not at 768.
uint32_t NearestPowerOfTwo(uint32_t n) {
  const float e = std::log(float(n)) / std::log(2.0f);
  const float f = std::floor(e);
  return uint32_t(std::pow(2.0f, e - f < 0.5f ? f : f + 1.0f));
}

RenderToTexture::~RenderToTexture() { Forget(); }

// Leaves the requested size, format and depth choice alone, since RestoreDeviceObjects creates the
// record again from them.
void RenderToTexture::Forget() {
  valid = false;
  ReleaseAndClear(savedRenderTarget);
  ReleaseAndClear(savedDepthSurface);
  ReleaseAndClear(texture);
  ReleaseAndClear(ownDepthSurface);
  ReleaseAndClear(device);
}

HRESULT RenderToTexture::Create(IDirect3DDevice8* newDevice, bool useDepthBuffer, UINT askedWidth,
                                UINT askedHeight, D3DFORMAT preferredFormat) {
  // A record created again gives back what its earlier creation took.
  Forget();
  requestedWidth = askedWidth;
  requestedHeight = askedHeight;
  D3DCAPS8 caps{};
  // If the capabilities cannot be read, the size is tried as asked and the real size read back
  // below decides.
  capabilitiesKnown = SUCCEEDED(newDevice->GetDeviceCaps(&caps));
  powerOfTwoRequired = capabilitiesKnown && (caps.TextureCaps & D3DPTEXTURECAPS_POW2);
  useDepth = useDepthBuffer;
  device = newDevice;
  // This reference lasts until Forget, even when Create fails further down.
  device->AddRef();

  // The current target supplies the default size and format. The depth surface taken here stays
  // held after Create, because End puts it back.
  HRESULT hr = device->GetViewport(&savedViewport);
  if (SUCCEEDED(hr)) hr = device->GetRenderTarget(&savedRenderTarget);
  if (SUCCEEDED(hr)) hr = device->GetDepthStencilSurface(&savedDepthSurface);
  if (SUCCEEDED(hr)) hr = savedRenderTarget->GetDesc(&renderTargetDesc);
  if (FAILED(hr)) {
    D3DAPP_LOG_ERROR_HERE();
    ReleaseAndClear(savedRenderTarget);
    ReleaseAndClear(savedDepthSurface);
    return hr;
  }

  // The preference is kept even when the device refuses it and the target's format is used, so a
  // restore tries it again.
  requestedFormat = preferredFormat;
  format = renderTargetDesc.Format;
  if (preferredFormat != D3DFMT_UNKNOWN && TakesRenderTargetTexture(device, renderTargetDesc.Format, preferredFormat))
    format = preferredFormat;
  // A zero side means the side of the current render target.
  width = askedWidth ? askedWidth : renderTargetDesc.Width;
  height = askedHeight ? askedHeight : renderTargetDesc.Height;
  const UINT pw = NearestPowerOfTwo(width), ph = NearestPowerOfTwo(height);
  // One unfit side is enough to replace both, though a side that fits keeps its value: 800 x 512
  // becomes 1024 x 512.
  if (capabilitiesKnown && powerOfTwoRequired && (!IsPowerOfTwo(width) || !IsPowerOfTwo(height))) {
    width = pw;
    height = ph;
  }

  CRenderDevice& renderDevice = *CRenderDevice::Instance();
  g_Log.Printf(" RenderToTexture: Creating render target %u x %u x %s... ", width, height, CD3DApplication::FormatName(format));
  hr = renderDevice.CreateRenderTargetTexture(width, height, format, &texture);
  if (FAILED(hr)) {
    LogCreationFailure(hr);
    D3DAPP_LOG_ERROR_HERE();
    texture = nullptr;
    ReleaseAndClear(savedRenderTarget);
    ReleaseAndClear(savedDepthSurface);
    return hr;
  }
  D3DSURFACE_DESC real{};
  texture->GetLevelDesc(0, &real);
  g_Log.Printf("real params %u x %u\n", real.Width, real.Height);

  // A size that is neither the one asked for nor its nearest power of two:
  // ask for the powers of two and take what comes.
  if ((width != real.Width && pw != real.Width) || (height != real.Height && ph != real.Height)) {
    // For 640 x 480 both pw and ph are 512. A real size of 512 x 512 is accepted, but 1024 x 512
    // matches neither 640 nor 512 in width and leads here.
    width = pw;
    height = ph;
    ReleaseAndClear(texture);
    g_Log.Printf(" RenderToTexture:  adjusting params to %u x %u x %s... ", pw, ph, CD3DApplication::FormatName(format));
    hr = renderDevice.CreateRenderTargetTexture(width, height, format, &texture);
    if (FAILED(hr)) {
      g_Log.Printf("error %x\n", unsigned(hr));
      D3DAPP_LOG_ERROR_HERE();
      texture = nullptr;
      ReleaseAndClear(savedRenderTarget);
      ReleaseAndClear(savedDepthSurface);
      return hr;
    }
    texture->GetLevelDesc(0, &real);
    g_Log.Printf("real params %u x %u\n", real.Width, real.Height);
  }
  // From here on the real size counts, so that the depth buffer and the viewport fit the texture.
  width = real.Width;
  height = real.Height;

  if (useDepth) {
    D3DSURFACE_DESC depthDesc{};
    savedDepthSurface->GetDesc(&depthDesc);
    hr = GetDepthBuffer(width, height, depthDesc.Format, &ownDepthSurface);
    // D16 is the depth format every device takes.
    if (FAILED(hr)) hr = GetDepthBuffer(width, height, D3DFMT_D16, &ownDepthSurface);
    if (FAILED(hr)) {
      D3DAPP_LOG_ERROR_HERE();
      ownDepthSurface = nullptr;
      ReleaseAndClear(savedRenderTarget);
      ReleaseAndClear(savedDepthSurface);
      ReleaseAndClear(texture);
      return hr;
    }
    // The record holds the shared buffer too, so that giving back the cache
    // (before a device reset) never leaves it a freed surface.
    ownDepthSurface->AddRef();
  }
  // Begin takes the caller's target afresh each time.
  ReleaseAndClear(savedRenderTarget);
  ownViewport = D3DVIEWPORT8{0, 0, width, height, 0.0f, 1.0f};
  valid = true;
  return S_OK;
}

// Hands out the cache's own pointer without adding a reference, on a hit as on a miss; a caller
// that keeps it must call AddRef.
HRESULT RenderToTexture::GetDepthBuffer(UINT w, UINT h, D3DFORMAT depthFormat, IDirect3DSurface8** surface) {
  g_Log.Printf(" RenderToTexture:  creating depth buffer %u x %u x %s... ", w, h, CD3DApplication::FormatName(depthFormat));
  for (const DepthBuffer& entry : DepthBufferCache())
    if (entry.device == device && entry.width == w && entry.height == h && entry.format == depthFormat) {
      g_Log.Printf("found in cache\n");
      *surface = entry.surface;
      return S_OK;
    }
  IDirect3DSurface8* created = nullptr;
  const HRESULT hr = device->CreateDepthStencilSurface(w, h, depthFormat, D3DMULTISAMPLE_NONE, &created);
  if (FAILED(hr)) {
    g_Log.Printf("error %x\n", unsigned(hr));
    return hr;
  }
  D3DSURFACE_DESC desc{};
  created->GetDesc(&desc);
  g_Log.Printf("real params %u x %u\n", desc.Width, desc.Height);
  // Filed under the size asked for, not the real one, so that the same request finds it again.
  DepthBufferCache().push_back(DepthBuffer{device, w, h, depthFormat, created});
  *surface = created;
  return S_OK;
}

void RenderToTexture::InvalidateDeviceObjects() {
  // Read before Forget, which clears valid.
  restoreWanted = valid;
  Forget();
}

HRESULT RenderToTexture::RestoreDeviceObjects(IDirect3DDevice8* newDevice) {
  if (!restoreWanted) return S_OK;
  // Cleared before Create, so a failed restore is not repeated by the next call.
  restoreWanted = false;
  return Create(newDevice, useDepth, requestedWidth, requestedHeight, requestedFormat);
}

void RenderToTexture::ReleaseDepthBuffers() {
  for (DepthBuffer& entry : DepthBufferCache()) entry.surface->Release();
  DepthBufferCache().clear();
}

HRESULT RenderToTexture::Begin(bool clear) {
  if (!valid) {
    D3DAPP_LOG_ERROR_HERE();
    return E_FAIL;
  }
  HRESULT hr = device->GetViewport(&savedViewport);
  if (SUCCEEDED(hr)) hr = device->GetRenderTarget(&savedRenderTarget);
  if (FAILED(hr)) {
    D3DAPP_LOG_ERROR_HERE();
    savedRenderTarget = nullptr;
    valid = false;
    return hr;
  }
  IDirect3DSurface8* level = nullptr;
  hr = texture->GetSurfaceLevel(0, &level);
  if (SUCCEEDED(hr)) {
    hr = device->SetRenderTarget(level, useDepth ? ownDepthSurface : nullptr);
    // The device keeps its own reference to the target, so this one can go whether or not the
    // switch succeeded.
    level->Release();
  }
  if (FAILED(hr)) {
    D3DAPP_LOG_ERROR_HERE();
    ReleaseAndClear(savedRenderTarget);
    valid = false;
    return hr;
  }
  hr = device->SetViewport(&ownViewport);
  if (FAILED(hr)) {
    // Target first, viewport second: setting a render target resets the viewport to the whole
    // target.
    device->SetRenderTarget(savedRenderTarget, savedDepthSurface);
    device->SetViewport(&savedViewport);
    ReleaseAndClear(savedRenderTarget);
    D3DAPP_LOG_ERROR_HERE();
    valid = false;
    return hr;
  }
  // Clear reaches no further than the viewport, so it follows SetViewport. Colour zero includes
  // alpha, which leaves undrawn pixels transparent.
  if (clear) device->Clear(0, nullptr, D3DCLEAR_TARGET | (useDepth ? D3DCLEAR_ZBUFFER : 0), 0x00000000u, 1.0f, 0);
  return S_OK;
}

HRESULT RenderToTexture::End() {
  if (!valid) return E_FAIL;
  HRESULT hr = device->SetRenderTarget(savedRenderTarget, savedDepthSurface);
  // Released even if the switch back failed, since the next Begin overwrites the pointer.
  ReleaseAndClear(savedRenderTarget);
  if (FAILED(hr)) {
    D3DAPP_LOG_ERROR_HERE();
    valid = false;
    return hr;
  }
  hr = device->SetViewport(&savedViewport);
  if (FAILED(hr)) {
    D3DAPP_LOG_ERROR_HERE();
    valid = false;
    return hr;
  }
  return S_OK;
}
