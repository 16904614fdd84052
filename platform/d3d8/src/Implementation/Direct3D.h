// The Direct3D object: adapters (one per display), their modes, identifiers
// and monitors, capability and format checks, and device creation.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "Implementation/Caps.h"
#include "Implementation/PresentationWindow.h"
#include "d3d8.h"

namespace d3d8 {

// What a GL driver tells about itself.
struct DriverReport {
  std::string vendor, renderer, version;
  uint64_t videoMemory = 0;
  bool idsGiven = false;  // the PCI identity below came from the driver
  uint32_t pciVendor = 0, pciDevice = 0;
};

// The adapter's PCI vendor and device identifiers: the driver's own when it
// gives them, else the vendor its name shows (device 0), else 0 and 0.
void AdapterIds(const DriverReport& report, DWORD& vendorId, DWORD& deviceId);

class Direct3D final : public IDirect3D8 {
 public:
  Direct3D(std::vector<DisplayInfo> displays, const CapabilityProfile& profile);

  STDMETHOD(QueryInterface)(REFIID riid, void** object) override;
  STDMETHOD_(ULONG, AddRef)() override { return ++refs_; }
  STDMETHOD_(ULONG, Release)() override;
  STDMETHOD(RegisterSoftwareDevice)(void* initialize) override;
  STDMETHOD_(UINT, GetAdapterCount)() override { return UINT(displays_.size()); }
  STDMETHOD(GetAdapterIdentifier)(UINT adapter, DWORD flags, D3DADAPTER_IDENTIFIER8* identifier) override;
  STDMETHOD_(UINT, GetAdapterModeCount)(UINT adapter) override;
  STDMETHOD(EnumAdapterModes)(UINT adapter, UINT mode, D3DDISPLAYMODE* displayMode) override;
  STDMETHOD(GetAdapterDisplayMode)(UINT adapter, D3DDISPLAYMODE* displayMode) override;
  STDMETHOD(CheckDeviceType)(UINT adapter, D3DDEVTYPE type, D3DFORMAT displayFormat, D3DFORMAT backBufferFormat,
                             BOOL windowed) override;
  STDMETHOD(CheckDeviceFormat)(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, DWORD usage,
                               D3DRESOURCETYPE resourceType, D3DFORMAT format) override;
  STDMETHOD(CheckDeviceMultiSampleType)(UINT adapter, D3DDEVTYPE type, D3DFORMAT format, BOOL windowed,
                                        D3DMULTISAMPLE_TYPE multiSample) override;
  STDMETHOD(CheckDepthStencilMatch)(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat,
                                    D3DFORMAT renderTargetFormat, D3DFORMAT depthStencilFormat) override;
  STDMETHOD(GetDeviceCaps)(UINT adapter, D3DDEVTYPE type, D3DCAPS8* caps) override;
  STDMETHOD_(HMONITOR, GetAdapterMonitor)(UINT adapter) override;
  STDMETHOD(CreateDevice)(UINT adapter, D3DDEVTYPE type, HWND focusWindow, DWORD behaviorFlags,
                          D3DPRESENT_PARAMETERS* parameters, IDirect3DDevice8** device) override;

  const CapabilityProfile& Profile() const { return profile_; }
  const DisplayInfo* Display(UINT adapter) const {
    return adapter < displays_.size() ? &displays_[adapter] : nullptr;
  }
  // What the GL driver told about itself (filled by the first device).
  static void RecordDriver(const DriverReport& report);
  static uint64_t DriverVideoMemory();

 private:
  ~Direct3D() = default;
  std::atomic<ULONG> refs_{1};
  std::vector<DisplayInfo> displays_;
  const CapabilityProfile& profile_;
};

}  // namespace d3d8
