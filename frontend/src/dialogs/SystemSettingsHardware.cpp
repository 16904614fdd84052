/*
 * Gives the settings dialog its hardware facts from the Direct3D 8 display tables. Enumerate fills
 * the tables, which stay with the object, and flattens them into simple lists for the dialog. Mode
 * lookups search the same tables, so they need an earlier Enumerate; the desktop mode is asked of
 * Direct3D anew at each call.
 */
#include <cstring>
#include <memory>

#include "settings/DisplayModes.h"
#include "frontend/SettingsHardware.h"

namespace frontend {
namespace {
// The settings dialog's view of the display-mode tables. The tables are big
// (every mode of every device), so they live on the heap.
class CDisplayTablesHardware : public ISettingsHardware {
 public:
  CDisplayTablesHardware() : m_pTables(std::make_unique<DisplayAdapterTables>()) {}

  bool Enumerate(HardwareFacts& facts) override {
    // The dialog confirms every behaviour it is asked about.
    const ConfirmDeviceHook acceptAll = [](const D3DCAPS8&, DWORD, D3DFORMAT) { return true; };
    // On failure the caller's facts are left untouched.
    if (FAILED(EnumerateDisplayAdapters(*m_pTables, acceptAll))) return false;
    facts = FactsFromDisplayTables(*m_pTables);
    return true;
  }

  bool GetDesktopMode(unsigned adapter, HardwareMode& mode) override {
    IDirect3D8* d3d = Direct3DCreate8(120);
    if (!d3d) return false;
    D3DDISPLAYMODE desktop{};
    const HRESULT result = d3d->GetAdapterDisplayMode(adapter, &desktop);
    // Released before the result is looked at, so that both outcomes let the interface go.
    d3d->Release();
    if (FAILED(result)) return false;
    mode = {desktop.Width, desktop.Height, int(desktop.Format)};
    return true;
  }

  unsigned FindModeIndex(unsigned adapter, unsigned width, unsigned height, int format) override {
    return ::FindModeIndex(m_pTables->adapters, adapter, width, height, 0, D3DFORMAT(format));
  }

  uint64_t GetVideoMemorySize() override { return ::GetVideoMemorySize(); }

 private:
  std::unique_ptr<DisplayAdapterTables> m_pTables;
};
}  // namespace

HardwareFacts FactsFromDisplayTables(const DisplayAdapterTables& tables) {
  HardwareFacts facts;
  // The counts are also held to the arrays' sizes here and below.
  for (DWORD a = 0; a < tables.dwNumAdapters && a < kMaxAdapters; ++a) {
    const D3DAdapterInfo& info = tables.adapters[a];
    HardwareAdapter adapter;
    adapter.vendorId = info.d3dAdapterIdentifier.VendorId;
    adapter.desktop = {info.d3ddmDesktop.Width, info.d3ddmDesktop.Height, int(info.d3ddmDesktop.Format)};
    // Only the first device's modes are taken, in table order. An adapter without a device keeps
    // an empty list, and the dialog then leaves it out of the monitor list.
    if (info.dwNumDevices > 0) {
      const D3DDeviceInfo& device = info.devices[0];
      for (DWORD m = 0; m < device.dwNumModes && m < kMaxModes; ++m)
        adapter.modes.push_back({device.modes[m].Width, device.modes[m].Height, int(device.modes[m].Format)});
    }
    if (a < tables.dwNumMonitors && a < kMaxMonitors) {
      const char* name = tables.monitors[a].strMonitorName;
      // The length is bounded by the array, so a name that fills it without a terminator is not
      // read past its end.
      adapter.monitorName.assign(name, strnlen(name, sizeof(tables.monitors[a].strMonitorName)));
    }
    facts.adapters.push_back(adapter);
  }
  facts.haveCaps = tables.bHaveFirstAdapterCaps;
  // Without caps, gamma and shader version keep their initial values. Pixel shader 1.4 has 0x0104
  // in its low bytes and becomes 1 * 10 + 4 = 14.
  if (facts.haveCaps) {
    const D3DCAPS8& caps = tables.firstAdapterCaps;
    facts.fullscreenGamma = (caps.Caps2 & D3DCAPS2_FULLSCREENGAMMA) != 0;
    // D3DPS_VERSION packs the major number above the minor one.
    facts.pixelShaderVersion = ((caps.PixelShaderVersion >> 8) & 0xFF) * 10 + (caps.PixelShaderVersion & 0xFF);
  }
  return facts;
}

std::unique_ptr<ISettingsHardware> CreateSystemSettingsHardware() {
  return std::make_unique<CDisplayTablesHardware>();
}
}  // namespace frontend
