#include "d3dapp/DeviceObjects.h"

#include <algorithm>
#include <vector>

#include "d3dapp/RenderDevice.h"
#include "d3dapp/RenderToTexture.h"
#include "d3dapp/TextLayer.h"

namespace {
// Only the window thread registers owners and resets the device: no lock.
std::vector<CDeviceObjectOwner*>& Owners() {
  static std::vector<CDeviceObjectOwner*> owners;
  return owners;
}
}  // namespace

CDeviceObjectOwner::CDeviceObjectOwner() { Owners().push_back(this); }

CDeviceObjectOwner::CDeviceObjectOwner(const CDeviceObjectOwner&) { Owners().push_back(this); }

CDeviceObjectOwner::~CDeviceObjectOwner() {
  std::vector<CDeviceObjectOwner*>& owners = Owners();
  owners.erase(std::remove(owners.begin(), owners.end(), this), owners.end());
}

size_t GetDeviceObjectOwnerCount() { return Owners().size(); }

void InvalidateAllDeviceObjects() {
  // A copy: an owner may let go of another while it releases.
  const std::vector<CDeviceObjectOwner*> owners = Owners();
  for (CDeviceObjectOwner* owner : owners) owner->InvalidateDeviceObjects();
  ReleaseOverlayDeviceObjects();
  RenderToTexture::ReleaseDepthBuffers();
  CRenderDevice* renderDevice = CRenderDevice::Instance();
  renderDevice->InvalidateLogoTexture();
  renderDevice->ReleaseBuffers(true);
}

HRESULT RestoreAllDeviceObjects(IDirect3DDevice8* device) {
  HRESULT first = CRenderDevice::Instance()->RestoreLogoTexture();
  const std::vector<CDeviceObjectOwner*> owners = Owners();
  for (CDeviceObjectOwner* owner : owners) {
    const HRESULT hr = owner->RestoreDeviceObjects(device);
    if (FAILED(hr) && SUCCEEDED(first)) first = hr;
  }
  // The overlay makes its buffers and font texture again when it next draws.
  return first;
}
