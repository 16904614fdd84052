/*
 * Builds a table of the display adapters Direct3D 8 reports, with the modes each can run on a
 * hardware device, and looks modes up in it. For each adapter the distinct modes are collected and
 * sorted, then joined with the formats that passed the device, behaviour and depth buffer checks;
 * a mode whose format failed is dropped. An adapter left with modes gets an adapter record and a
 * monitor record at the same index. The video memory size is asked of DirectDraw, apart from the
 * table.
 */
#include "settings/DisplayModes.h"

#include "ddraw.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
// Direct3D 8.0's version: what the settings dialog asks for.
constexpr UINT kSdkVersion = 120;

// The check results for one display format. behavior and depthStencil count only when usable is
// true: behavior may already be set when the depth buffer search fails.
struct CollectedFormat {
  D3DFORMAT format;
  bool usable;
  DWORD behavior;
  D3DFORMAT depthStencil;
};

// The first behaviour the hook accepts: hardware, then mixed vertex
// processing when the device transforms and lights, else software.
bool ConfirmBehavior(const D3DCAPS8& caps, D3DFORMAT format, const ConfirmDeviceHook& confirm, DWORD& behavior) {
  if (caps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT) {
    for (DWORD candidate : {DWORD(D3DCREATE_HARDWARE_VERTEXPROCESSING), DWORD(D3DCREATE_MIXED_VERTEXPROCESSING)}) {
      // An empty hook accepts everything, so hardware processing is then taken at once.
      if (!confirm || confirm(caps, candidate, format)) {
        behavior = candidate;
        return true;
      }
    }
  }
  if (!confirm || confirm(caps, D3DCREATE_SOFTWARE_VERTEXPROCESSING, format)) {
    behavior = D3DCREATE_SOFTWARE_VERTEXPROCESSING;
    return true;
  }
  return false;
}

// Copies at most size - 1 bytes and ends the text.
void CopyText(char* out, size_t size, const char* text) {
  // size must be at least 1, as size - 1 is unsigned. A 32 byte buffer takes up to 31 characters,
  // and a null text gives an empty one.
  const size_t length = text ? strnlen(text, size - 1) : 0;
  if (length) memmove(out, text, length);
  out[length] = 0;
}

void FillMonitor(IDirect3D8* d3d, UINT ordinal, const D3DADAPTER_IDENTIFIER8& identifier, D3DMonitorInfo& monitor) {
  memset(&monitor, 0, sizeof(monitor));
  monitor.hMonitor = d3d->GetAdapterMonitor(ordinal);
  CopyText(monitor.strAdapterDescription, sizeof(monitor.strAdapterDescription), identifier.Description);
  MONITORINFOEXA info;
  memset(&info, 0, sizeof(info));
  // The size tells GetMonitorInfoA that this is the extended structure, the one with szDevice.
  info.cbSize = sizeof(info);
  // On failure the name stays empty and the rectangle zero from the memset; the adapter
  // description is already in place.
  if (!GetMonitorInfoA(monitor.hMonitor, &info)) return;
  CopyText(monitor.strMonitorName, sizeof(monitor.strMonitorName), info.szDevice);
  monitor.rcMonitor = info.rcMonitor;
  // The display device's own description names the monitor better than its
  // device name, when an active one answers.
  DISPLAY_DEVICEA device;
  for (DWORD index = 0;; ++index) {
    memset(&device, 0, sizeof(device));
    device.cb = sizeof(device);
    // The call fails past the last device, which ends the loop; the device name copied above then
    // stays.
    if (!EnumDisplayDevicesA(info.szDevice, index, &device, 0)) break;
    if (device.StateFlags & DISPLAY_DEVICE_ACTIVE) {
      CopyText(monitor.strMonitorName, sizeof(monitor.strMonitorName), device.DeviceString);
      break;
    }
  }
}
}  // namespace

HRESULT EnumerateDisplayAdapters(IDirect3D8* d3d, DisplayAdapterTables& tables, const ConfirmDeviceHook& confirm) {
  // Cleared before the null check, so that a failed call also leaves zero counts.
  memset(&tables, 0, sizeof(tables));
  if (!d3d) return E_FAIL;
  tables.bHaveFirstAdapterCaps = SUCCEEDED(d3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, &tables.firstAdapterCaps));

  const UINT adapterCount = d3d->GetAdapterCount();
  // The limit counts the records kept, not the ordinals: skipped adapters do not use it up.
  for (UINT ordinal = 0; ordinal < adapterCount && tables.dwNumAdapters < kMaxMonitors; ++ordinal) {
    D3DAdapterInfo& adapter = tables.adapters[tables.dwNumAdapters];
    // The slot may still hold what a skipped adapter left in it.
    memset(&adapter, 0, sizeof(adapter));
    d3d->GetAdapterIdentifier(ordinal, D3DENUM_NO_WHQL_LEVEL, &adapter.d3dAdapterIdentifier);
    d3d->GetAdapterDisplayMode(ordinal, &adapter.d3ddmDesktop);

    // Distinct sizes and formats of 640 x 480 and more; refresh rates are not kept.
    D3DDISPLAYMODE modes[kMaxCollectedModes];
    UINT modeCount = 0;
    CollectedFormat formats[kMaxCollectedFormats];
    UINT formatCount = 0;
    // The desktop format goes first even if no listed mode uses it: the windowed check below
    // relies on formats[0].
    formats[formatCount++] = CollectedFormat{adapter.d3ddmDesktop.Format, false, 0, D3DFMT_UNKNOWN};
    const UINT available = d3d->GetAdapterModeCount(ordinal);
    for (UINT index = 0; index < available && modeCount < kMaxCollectedModes; ++index) {
      D3DDISPLAYMODE mode;
      if (FAILED(d3d->EnumAdapterModes(ordinal, index, &mode))) continue;
      if (mode.Width < 640 || mode.Height < 480) continue;
      bool known = false;
      // The refresh rate is not compared: 800 x 600 at 60 and at 75 Hz in one format become one
      // entry.
      for (UINT m = 0; m < modeCount && !known; ++m)
        known = modes[m].Width == mode.Width && modes[m].Height == mode.Height && modes[m].Format == mode.Format;
      if (known) continue;
      mode.RefreshRate = 0;
      modes[modeCount++] = mode;
      bool knownFormat = false;
      for (UINT f = 0; f < formatCount && !knownFormat; ++f) knownFormat = formats[f].format == mode.Format;
      // A format that finds no room here matches nothing in the join below, so its modes are
      // dropped.
      if (!knownFormat && formatCount < kMaxCollectedFormats)
        formats[formatCount++] = CollectedFormat{mode.Format, false, 0, D3DFMT_UNKNOWN};
    }
    qsort(modes, modeCount, sizeof(D3DDISPLAYMODE), CompareDisplayModes);

    D3DDeviceInfo& device = adapter.devices[0];
    device.DeviceType = D3DDEVTYPE_HAL;
    d3d->GetDeviceCaps(ordinal, D3DDEVTYPE_HAL, &device.d3dCaps);
    device.strDesc = "HAL";

    for (UINT f = 0; f < formatCount; ++f) {
      CollectedFormat& format = formats[f];
      if (FAILED(d3d->CheckDeviceType(ordinal, D3DDEVTYPE_HAL, format.format, format.format, FALSE))) continue;
      if (!ConfirmBehavior(device.d3dCaps, format.format, confirm, format.behavior)) continue;
      // Set last, so usable means that all three checks passed.
      format.usable = FindDepthStencilFormat(d3d, ordinal, D3DDEVTYPE_HAL, format.format, &format.depthStencil);
    }
    for (UINT m = 0; m < modeCount; ++m) {
      // The formats are distinct, so a mode is added at most once, and the outer loop over modes
      // keeps the sorted order.
      for (UINT f = 0; f < formatCount && device.dwNumModes < kMaxModes; ++f) {
        if (!formats[f].usable || formats[f].format != modes[m].Format) continue;
        device.modes[device.dwNumModes++] =
            D3DModeInfo{modes[m].Width, modes[m].Height, modes[m].Format, formats[f].behavior, formats[f].depthStencil};
      }
    }
    // A windowed device shares the desktop's format, so only formats[0] decides.
    if (formats[0].usable && (device.d3dCaps.Caps2 & D3DCAPS2_CANRENDERWINDOWED)) {
      device.bCanDoWindowed = TRUE;
      device.bWindowed = TRUE;
    }
    // An adapter without a mode takes no record: the next one is written
    // over it, so record indexes can differ from the ordinals.
    if (device.dwNumModes == 0) continue;
    adapter.dwNumDevices = 1;
    // Both counters rise together, which keeps the monitor and adapter indexes equal.
    FillMonitor(d3d, ordinal, adapter.d3dAdapterIdentifier, tables.monitors[tables.dwNumMonitors++]);
    ++tables.dwNumAdapters;
  }
  return tables.dwNumAdapters > 0 ? S_OK : E_FAIL;
}

HRESULT EnumerateDisplayAdapters(DisplayAdapterTables& tables, const ConfirmDeviceHook& confirm) {
  IDirect3D8* d3d = Direct3DCreate8(kSdkVersion);
  if (!d3d) {
    // The other overload, which clears the tables, is not reached on this path.
    memset(&tables, 0, sizeof(tables));
    return E_FAIL;
  }
  const HRESULT result = EnumerateDisplayAdapters(d3d, tables, confirm);
  d3d->Release();
  return result;
}

// The first candidate that passes both checks wins, so the list order is the preference: with
// D24S8 and D32 offered, D24S8 is taken. On failure the output is left as it was.
bool FindDepthStencilFormat(IDirect3D8* d3d, UINT adapter, D3DDEVTYPE deviceType, D3DFORMAT adapterFormat,
                            D3DFORMAT* depthStencilFormat) {
  for (D3DFORMAT candidate : {D3DFMT_D16, D3DFMT_D24X8, D3DFMT_D24S8, D3DFMT_D24X4S4, D3DFMT_D32}) {
    if (FAILED(d3d->CheckDeviceFormat(adapter, deviceType, adapterFormat, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE,
                                      candidate)))
      continue;
    // A depth format can exist on the device and still not work with this render target format.
    if (FAILED(d3d->CheckDepthStencilMatch(adapter, deviceType, adapterFormat, adapterFormat, candidate))) continue;
    *depthStencilFormat = candidate;
    return true;
  }
  return false;
}

// The unnamed DWORD takes no part in the search. A result of 0 means either the first mode or no
// match, so a caller cannot tell them apart. The index counts within the device that holds the
// mode.
DWORD FindModeIndex(const D3DAdapterInfo* adapters, UINT adapter, DWORD width, DWORD height, DWORD,
                    D3DFORMAT format) {
  // The index comes from a stored setting: one beyond the table finds nothing.
  if (!adapters || adapter >= kMaxAdapters) return 0;
  const D3DAdapterInfo& info = adapters[adapter];
  for (DWORD d = 0; d < info.dwNumDevices && d < kMaxDevices; ++d) {
    const D3DDeviceInfo& device = info.devices[d];
    for (DWORD m = 0; m < device.dwNumModes && m < kMaxModes; ++m) {
      const D3DModeInfo& mode = device.modes[m];
      if (mode.Width == width && mode.Height == height && mode.Format == format) return m;
    }
  }
  return 0;
}

int CompareDisplayModes(const void* a, const void* b) {
  const D3DDISPLAYMODE& x = *static_cast<const D3DDISPLAYMODE*>(a);
  const D3DDISPLAYMODE& y = *static_cast<const D3DDISPLAYMODE*>(b);
  // Compared rather than subtracted: the difference of two unsigned widths can turn negative as an
  // int.
  if (x.Width != y.Width) return x.Width < y.Width ? -1 : 1;
  if (x.Height != y.Height) return x.Height < y.Height ? -1 : 1;
  // Higher format codes first: the 16-bit formats (23, 24) before 32-bit (21, 22).
  if (x.Format != y.Format) return int(x.Format) > int(y.Format) ? -1 : 1;
  return 0;
}

// Total video memory in bytes, or 0 when DirectDraw cannot be created or does not answer.
DWORD GetVideoMemorySize() {
  IDirectDraw7* directDraw = nullptr;
  if (FAILED(DirectDrawCreateEx(nullptr, reinterpret_cast<void**>(&directDraw), IID_IDirectDraw7, nullptr)) ||
      !directDraw)
    return 0;
  DDSCAPS2 caps;
  memset(&caps, 0, sizeof(caps));
  caps.dwCaps = DDSCAPS_VIDEOMEMORY;
  DWORD total = 0;
  const HRESULT result = directDraw->GetAvailableVidMem(&caps, &total, nullptr);
  directDraw->Release();
  return SUCCEEDED(result) ? total : 0;
}
