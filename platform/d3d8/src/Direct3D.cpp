/*
 * Answers an application's questions about adapters, display modes, formats and caps, and creates
 * devices. The answers come from the display list and the capability profile handed to the object,
 * not from the driver; the driver's own report supplies the adapter's name and ids. That report is
 * shared by the whole process and guarded by a mutex, and the first one recorded stays.
 * Direct3DCreate8 is the way in: it gathers the displays and builds the object.
 */
#include "Implementation/Direct3D.h"

#include <cctype>
#include <cstring>
#include <mutex>

#include "Implementation/Device.h"
#include "Implementation/Formats.h"
#include "d3d8_platform.h"
#include "platform_log.h"

namespace d3d8 {
namespace {
// `known` turns true once, together with `report`, and neither changes after that. The mutex
// guards both.
struct DriverFacts {
  std::mutex mutex;
  bool known = false;
  DriverReport report;
};

// A local static is built on the first call, so the facts do not depend on the order in which
// globals are initialised.
DriverFacts& Driver() {
  static DriverFacts facts;
  return facts;
}

// Formats a display may run in: 32-bit, and the 16-bit ones our frames can be
// drawn in and shown.
bool DisplayFormat(D3DFORMAT format) {
  return format == D3DFMT_X8R8G8B8 || format == D3DFMT_R5G6B5 || format == D3DFMT_X1R5G5B5;
}

// Lists the display's modes once for each format, 32-bit first: a display with 10 modes gives 20
// entries, and entry 10 is the first R5G6B5 one. The loop variable is a copy, so the display's own
// list keeps its formats.
std::vector<D3DDISPLAYMODE> AdapterModes(const DisplayInfo& display) {
  std::vector<D3DDISPLAYMODE> modes;
  for (D3DFORMAT format : {D3DFMT_X8R8G8B8, D3DFMT_R5G6B5})
    for (D3DDISPLAYMODE mode : display.modes) {
      mode.Format = format;
      modes.push_back(mode);
    }
  return modes;
}
}  // namespace

void Direct3D::RecordDriver(const DriverReport& report) {
  DriverFacts& d = Driver();
  std::lock_guard<std::mutex> lock(d.mutex);
  // Later reports are ignored, so the adapter's identity cannot change while the program runs.
  if (d.known) return;
  d.known = true;
  d.report = report;
  // The shift turns bytes into megabytes: 268435456 is logged as 256.
  platform::Log("Direct3D: OpenGL %s, %s (%s), video memory %llu MB\n", report.version.c_str(),
                report.renderer.c_str(), report.vendor.c_str(), (unsigned long long)(report.videoMemory >> 20));
}

// Until a driver has been recorded this is the value a fresh DriverReport holds.
uint64_t Direct3D::DriverVideoMemory() {
  DriverFacts& d = Driver();
  std::lock_guard<std::mutex> lock(d.mutex);
  return d.report.videoMemory;
}

void AdapterIds(const DriverReport& report, DWORD& vendorId, DWORD& deviceId) {
  // Mesa answers ~0 for drivers without a PCI device (software rasterisers).
  if (report.idsGiven && report.pciVendor != 0xFFFFFFFFu && report.pciVendor != 0) {
    vendorId = report.pciVendor;
    // The vendor is known at this point, so a device id of ~0 is reported as 0 and the vendor
    // kept.
    deviceId = report.pciDevice == 0xFFFFFFFFu ? 0 : report.pciDevice;
    return;
  }
  // Without it, the makers' names in the driver's strings.
  std::string name = report.vendor + " " + report.renderer;
  // The cast matters: tolower is undefined for negative values, which a plain char can hold for
  // bytes past 127.
  for (char& c : name) c = char(tolower(uint8_t(c)));
  static const struct {
    const char* word;
    DWORD vendor;
  } kMakers[] = {{"nvidia", 0x10DE}, {"radeon", 0x1002},    {"advanced micro devices", 0x1002},
                 {"amd", 0x1002},    {"intel", 0x8086},     {"vmware", 0x15AD},
                 {"mali", 0x13B5},   {"adreno", 0x5143}};
  vendorId = deviceId = 0;
  // The first word found decides, so the order of the table counts. A match by name gives the
  // vendor alone and the device id stays 0; with no match both are 0.
  for (const auto& maker : kMakers)
    if (name.find(maker.word) != std::string::npos) {
      vendorId = maker.vendor;
      return;
    }
}

Direct3D::Direct3D(std::vector<DisplayInfo> displays, const CapabilityProfile& profile)
    : displays_(std::move(displays)), profile_(profile) {}

HRESULT Direct3D::QueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  if (riid == IID_IDirect3D8 || riid == IID_IUnknown) {
    // The reference is counted before the pointer is handed out, and the caller owes a Release for
    // it.
    AddRef();
    *object = static_cast<IDirect3D8*>(this);
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG Direct3D::Release() {
  // The count is kept in a local because refs_ is gone once the object has been deleted.
  const ULONG n = --refs_;
  if (n == 0) delete this;
  return n;
}

HRESULT Direct3D::RegisterSoftwareDevice(void*) {
  platform::LogOnce("RegisterSoftwareDevice", "Direct3D: software devices are not supported\n");
  return D3DERR_NOTAVAILABLE;
}

HRESULT Direct3D::GetAdapterIdentifier(UINT adapter, DWORD flags, D3DADAPTER_IDENTIFIER8* id) {
  if (!id || adapter >= displays_.size()) return D3DERR_INVALIDCALL;
  memset(id, 0, sizeof(*id));
  DriverFacts& d = Driver();
  // The probe runs before the lock is taken: RecordDriver locks the same mutex, which is not
  // recursive, so reaching it with the lock held would hang.
  if (!d.known) ProbeDriver();
  std::lock_guard<std::mutex> lock(d.mutex);
  // If the probe recorded nothing, the profile's name stands in for the renderer.
  const std::string description =
      d.known ? d.report.renderer : std::string("OpenGL (") + profile_.name + " profile)";
  snprintf(id->Driver, sizeof(id->Driver), "%s", d.known ? ("OpenGL " + d.report.version).c_str() : "OpenGL");
  AdapterIds(d.report, id->VendorId, id->DeviceId);
  // A profile that stands for a card of its own says which.
  if (profile_.vendorId) {
    id->VendorId = profile_.vendorId;
    id->DeviceId = profile_.deviceId;
  }
  snprintf(id->Description, sizeof(id->Description), "%s", description.c_str());
  // A stable identity from the driver's name: the same machine reports the
  // same adapter each run.
  uint32_t hash = 2166136261u;
  // FNV-1a over the description. The adapter number goes into the GUID's second field, so two
  // displays on one card still get different identifiers.
  for (char c : description) hash = (hash ^ uint8_t(c)) * 16777619u;
  id->DeviceIdentifier = GUID{hash, uint16_t(adapter), 0x4433, {0x38, 0x44, 0x4f, 0x47, 0x4c, 0x00, 0x00, 0x01}};
  id->DriverVersion.QuadPart = 0;
  id->WHQLLevel = (flags & D3DENUM_NO_WHQL_LEVEL) ? 0 : 1;
  return D3D_OK;
}

UINT Direct3D::GetAdapterModeCount(UINT adapter) {
  if (adapter >= displays_.size()) return 0;
  // Counts the same list that EnumAdapterModes indexes, so the valid mode numbers run from 0 to
  // this count less one.
  return UINT(AdapterModes(displays_[adapter]).size());
}

HRESULT Direct3D::EnumAdapterModes(UINT adapter, UINT mode, D3DDISPLAYMODE* displayMode) {
  if (!displayMode || adapter >= displays_.size()) return D3DERR_INVALIDCALL;
  const std::vector<D3DDISPLAYMODE> modes = AdapterModes(displays_[adapter]);
  if (mode >= modes.size()) return D3DERR_INVALIDCALL;
  *displayMode = modes[mode];
  return D3D_OK;
}

HRESULT Direct3D::GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* displayMode) {
  if (!displayMode || adapter >= displays_.size()) return D3DERR_INVALIDCALL;
  *displayMode = displays_[adapter].desktop;
  return D3D_OK;
}

HRESULT Direct3D::CheckDeviceType(UINT adapter, D3DDEVTYPE type, D3DFORMAT displayFormat, D3DFORMAT backBufferFormat,
                                  BOOL windowed) {
  if (adapter >= displays_.size()) return D3DERR_INVALIDCALL;
  if (type != D3DDEVTYPE_HAL) return D3DERR_NOTAVAILABLE;
  if (!DisplayFormat(displayFormat)) return D3DERR_NOTAVAILABLE;
  // A windowed device shares the desktop and cannot change its format, so the display format asked
  // about must be the current one.
  if (windowed && displayFormat != displays_[adapter].desktop.Format) return D3DERR_NOTAVAILABLE;
  const FormatInfo* info = LookupFormat(backBufferFormat);
  if (!info || !info->renderTarget) return D3DERR_NOTAVAILABLE;
  // A back buffer matches its display format, or adds alpha to it.
  const bool match = backBufferFormat == displayFormat ||
                     (displayFormat == D3DFMT_X8R8G8B8 && backBufferFormat == D3DFMT_A8R8G8B8) ||
                     (displayFormat == D3DFMT_X1R5G5B5 && backBufferFormat == D3DFMT_A1R5G5B5);
  // So X8R8G8B8 goes with itself or A8R8G8B8, while R5G6B5, which has no partner with alpha, goes
  // just with itself.
  return match ? D3D_OK : D3DERR_NOTAVAILABLE;
}

HRESULT Direct3D::CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, DWORD usage,
                                    D3DRESOURCETYPE resourceType, D3DFORMAT format) {
  if (adapter >= displays_.size()) return D3DERR_INVALIDCALL;
  if (type != D3DDEVTYPE_HAL || !DisplayFormat(adapterFormat)) return D3DERR_NOTAVAILABLE;
  // The profile decides, not the driver, so the answer is the same on different machines with the
  // same profile.
  return ProfileSupportsFormat(profile_, format, usage, resourceType) ? D3D_OK : D3DERR_NOTAVAILABLE;
}

HRESULT Direct3D::CheckDeviceMultiSampleType(UINT adapter, D3DDEVTYPE type, D3DFORMAT, BOOL,
                                             D3DMULTISAMPLE_TYPE multiSample) {
  if (adapter >= displays_.size()) return D3DERR_INVALIDCALL;
  // Only the type without multisampling is accepted, whatever the format and windowed arguments
  // say.
  return type == D3DDEVTYPE_HAL && multiSample == D3DMULTISAMPLE_NONE ? D3D_OK : D3DERR_NOTAVAILABLE;
}

HRESULT Direct3D::CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat,
                                         D3DFORMAT renderTargetFormat, D3DFORMAT depthStencilFormat) {
  if (adapter >= displays_.size()) return D3DERR_INVALIDCALL;
  if (type != D3DDEVTYPE_HAL || !DisplayFormat(adapterFormat)) return D3DERR_NOTAVAILABLE;
  // The colour format just has to be one that can be rendered to; it is not compared with the
  // depth format.
  const FormatInfo* target = LookupFormat(renderTargetFormat);
  if (!target || !target->renderTarget) return D3DERR_NOTAVAILABLE;
  // Our depth buffers go with any colour buffer.
  return ProfileSupportsFormat(profile_, depthStencilFormat, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE)
             ? D3D_OK
             : D3DERR_NOTAVAILABLE;
}

HRESULT Direct3D::GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS8* caps) {
  if (!caps || adapter >= displays_.size()) return D3DERR_INVALIDCALL;
  if (type != D3DDEVTYPE_HAL) return D3DERR_NOTAVAILABLE;
  *caps = profile_.caps;
  // The profile is shared by all adapters, so the fields that depend on the call are filled in
  // after the copy.
  caps->DeviceType = D3DDEVTYPE_HAL;
  caps->AdapterOrdinal = adapter;
  return D3D_OK;
}

HMONITOR Direct3D::GetAdapterMonitor(UINT adapter) {
  if (adapter >= displays_.size()) return nullptr;
  return MonitorOfAdapter(adapter);
}

HRESULT Direct3D::CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focusWindow, DWORD behaviorFlags,
                               D3DPRESENT_PARAMETERS* parameters, IDirect3DDevice8** device) {
  // A failed creation leaves *device as it was.
  if (!device || !parameters || adapter >= displays_.size()) return D3DERR_INVALIDCALL;
  if (type != D3DDEVTYPE_HAL) {
    platform::LogOnce("CreateDevice.type", "Direct3D: only the hardware device type exists\n");
    return D3DERR_NOTAVAILABLE;
  }
  const DWORD processing = behaviorFlags & (D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_HARDWARE_VERTEXPROCESSING |
                                            D3DCREATE_MIXED_VERTEXPROCESSING);
  // Comparing the masked bits with each single flag demands exactly one of the three: none set
  // fails, and so do two together.
  if (processing != D3DCREATE_SOFTWARE_VERTEXPROCESSING && processing != D3DCREATE_HARDWARE_VERTEXPROCESSING &&
      processing != D3DCREATE_MIXED_VERTEXPROCESSING)
    return D3DERR_INVALIDCALL;
  // Mixed processing needs hardware transform as much as pure hardware does; a profile without it
  // can create software devices alone.
  if (processing != D3DCREATE_SOFTWARE_VERTEXPROCESSING && !(profile_.caps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT))
    return D3DERR_INVALIDCALL;
  // The result goes into a local first, so the caller's pointer is written just on success.
  Device* created = nullptr;
  const HRESULT hr = Device::Create(this, adapter, focusWindow, behaviorFlags, parameters, &created);
  if (FAILED(hr)) return hr;
  *device = created;
  return D3D_OK;
}

}  // namespace d3d8

IDirect3D8* WINAPI Direct3DCreate8(UINT sdkVersion) {
  // 120 is accepted next to the version the header defines; another number gives a null pointer,
  // as does a machine without displays.
  if (sdkVersion != 120 && sdkVersion != D3D_SDK_VERSION) {
    platform::Log("Direct3DCreate8: SDK version %u is not Direct3D 8's\n", sdkVersion);
    return nullptr;
  }
  std::vector<d3d8::DisplayInfo> displays = d3d8::EnumerateDisplays();
  if (displays.empty()) {
    platform::Log("Direct3DCreate8: no display\n");
    return nullptr;
  }
  // The caller owns the object and ends it through Release, which deletes it when the count
  // reaches 0.
  return new d3d8::Direct3D(std::move(displays), d3d8::SelectedCapabilityProfile());
}
