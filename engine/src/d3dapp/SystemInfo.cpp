// The description of the machine in the log: date, processors, operating
// system, monitors, adapter, device capabilities and formats.
#include <sys/utsname.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "d3dapp/D3DApp.h"
#include "utils/CpuClock.h"
#include "utils/Log.h"

namespace {
// Builds the value and its text from one word, so the two cannot drift apart.
#define FORMAT_ENTRY(name) {name, #name}
// FormatName searches this table from the top; a format without an entry is logged as unknown.
const struct {
  D3DFORMAT format;
  const char* name;
} kFormatNames[] = {
    FORMAT_ENTRY(D3DFMT_UNKNOWN),      FORMAT_ENTRY(D3DFMT_R8G8B8),       FORMAT_ENTRY(D3DFMT_A8R8G8B8),
    FORMAT_ENTRY(D3DFMT_X8R8G8B8),     FORMAT_ENTRY(D3DFMT_R5G6B5),       FORMAT_ENTRY(D3DFMT_X1R5G5B5),
    FORMAT_ENTRY(D3DFMT_A1R5G5B5),     FORMAT_ENTRY(D3DFMT_A4R4G4B4),     FORMAT_ENTRY(D3DFMT_R3G3B2),
    FORMAT_ENTRY(D3DFMT_A8),           FORMAT_ENTRY(D3DFMT_A8R3G3B2),     FORMAT_ENTRY(D3DFMT_X4R4G4B4),
    FORMAT_ENTRY(D3DFMT_A8P8),         FORMAT_ENTRY(D3DFMT_P8),           FORMAT_ENTRY(D3DFMT_L8),
    FORMAT_ENTRY(D3DFMT_A8L8),         FORMAT_ENTRY(D3DFMT_A4L4),         FORMAT_ENTRY(D3DFMT_V8U8),
    FORMAT_ENTRY(D3DFMT_L6V5U5),       FORMAT_ENTRY(D3DFMT_X8L8V8U8),     FORMAT_ENTRY(D3DFMT_Q8W8V8U8),
    FORMAT_ENTRY(D3DFMT_V16U16),       FORMAT_ENTRY(D3DFMT_W11V11U10),    FORMAT_ENTRY(D3DFMT_D16_LOCKABLE),
    FORMAT_ENTRY(D3DFMT_D32),          FORMAT_ENTRY(D3DFMT_D15S1),        FORMAT_ENTRY(D3DFMT_D24S8),
    FORMAT_ENTRY(D3DFMT_D24X8),        FORMAT_ENTRY(D3DFMT_D24X4S4),      FORMAT_ENTRY(D3DFMT_D16),
    FORMAT_ENTRY(D3DFMT_VERTEXDATA),   FORMAT_ENTRY(D3DFMT_INDEX16),      FORMAT_ENTRY(D3DFMT_INDEX32),
    FORMAT_ENTRY(D3DFMT_DXT1),         FORMAT_ENTRY(D3DFMT_DXT2),         FORMAT_ENTRY(D3DFMT_DXT3),
    FORMAT_ENTRY(D3DFMT_DXT4),         FORMAT_ENTRY(D3DFMT_DXT5),         FORMAT_ENTRY(D3DFMT_YUY2),
    FORMAT_ENTRY(D3DFMT_UYVY),
};
#undef FORMAT_ENTRY

// Formats that LogTextureFormats asks the device about; their order here is their order in the
// log.
const D3DFORMAT kTextureFormats[] = {
    D3DFMT_R8G8B8,   D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5,    D3DFMT_X1R5G5B5,  D3DFMT_A1R5G5B5,
    D3DFMT_A4R4G4B4, D3DFMT_R3G3B2,   D3DFMT_A8,       D3DFMT_A8R3G3B2,  D3DFMT_X4R4G4B4,  D3DFMT_A8P8,
    D3DFMT_P8,       D3DFMT_L8,       D3DFMT_A8L8,     D3DFMT_A4L4,      D3DFMT_V8U8,      D3DFMT_L6V5U5,
    D3DFMT_X8L8V8U8, D3DFMT_Q8W8V8U8, D3DFMT_V16U16,   D3DFMT_W11V11U10, D3DFMT_UYVY,      D3DFMT_YUY2,
    D3DFMT_DXT1,     D3DFMT_DXT2,     D3DFMT_DXT3,     D3DFMT_DXT4,      D3DFMT_DXT5,
};
// The same for LogDepthStencilFormats, which asks about surfaces instead of textures.
const D3DFORMAT kDepthStencilFormats[] = {D3DFMT_D16_LOCKABLE, D3DFMT_D32,  D3DFMT_D15S1,  D3DFMT_D24S8,
                                          D3DFMT_D16,          D3DFMT_D24X8, D3DFMT_D24X4S4};

// A "KEY=value" line of os-release, without the quotes.
std::string OsReleaseValue(const char* key) {
  // The second path is read when the first file is absent or lacks the key.
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    std::ifstream file(path);
    std::string line;
    const std::string prefix = std::string(key) + "=";
    while (std::getline(file, line)) {
      // The match starts at the first column and includes the equals sign, so NAME does not match
      // a PRETTY_NAME line, nor a longer key that begins with NAME.
      if (line.compare(0, prefix.size(), prefix) != 0) continue;
      std::string value = line.substr(prefix.size());
      // Quotes go only as a matching pair. The size check keeps a value that is a single quote
      // character from counting as both ends.
      if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
      return value;
    }
  }
  return std::string();
}

// Takes the first "model name" line, so on a machine with several processors the first one speaks
// for all. The result is empty if there is no such line, as on many ARM kernels, and
// LogCpuFrequency then leaves the model out.
std::string CpuModel() {
  std::ifstream file("/proc/cpuinfo");
  std::string line;
  while (std::getline(file, line)) {
    if (line.compare(0, 10, "model name") != 0) continue;
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    // Skips the blanks after the colon: "model name : Example CPU" gives "Example CPU".
    const size_t start = line.find_first_not_of(" \t", colon + 1);
    return start == std::string::npos ? std::string() : line.substr(start);
  }
  return std::string();
}
}  // namespace

// Returns a string literal in either case, so the pointer stays valid and must not be freed.
const char* CD3DApplication::FormatName(D3DFORMAT format) {
  for (const auto& entry : kFormatNames)
    if (entry.format == format) return entry.name;
  return "UNKNOWN FORMAT";
}

// This system's counterpart of the Windows edition and build: the
// distribution's name and version, the kernel and the word size.
bool BuildWindowsVersionText(char* buffer, size_t size) {
  struct utsname system;
  // On failure the buffer is left unwritten; the caller must not read it after a false result.
  if (uname(&system) != 0) return false;
  // Falls back in steps, from the full name with its version to the short name and then to the
  // kernel's own name, so the text has a name even without os-release.
  std::string name = OsReleaseValue("PRETTY_NAME");
  if (name.empty()) name = OsReleaseValue("NAME");
  if (name.empty()) name = system.sysname;
  // A text longer than the buffer is cut and still counts as success. The word size is that of
  // this program, while the machine name comes from the kernel, so a 32-bit build on a 64-bit
  // kernel can show both.
  snprintf(buffer, size, "%s (%s %s), %s-bit, %s", name.c_str(), system.sysname, system.release,
           sizeof(void*) == 8 ? "64" : "32", system.machine);
  return true;
}

std::string GetWindowsVersionString() {
  char buffer[256];
  return BuildWindowsVersionText(buffer, sizeof(buffer)) ? std::string(buffer) : "Unsupported Windows version";
}

// Starts the measurement on its own thread, so that LogCpuFrequency later finds it done or waits
// just for the rest. A second call while a result is pending does nothing; replacing the future
// would block until the first measurement ended.
void CD3DApplication::StartCpuEstimate() {
  if (!m_CpuEstimate.valid()) m_CpuEstimate = std::async(std::launch::async, &EstimateCpuMHz);
}

void CD3DApplication::LogCpuFrequency() {
  // About 50 ms of busy waiting, started early on a thread of its own where
  // the application asked for it.
  const uint32_t estimate = m_CpuEstimate.valid() ? m_CpuEstimate.get() : EstimateCpuMHz();
  SYSTEMTIME now;
  GetLocalTime(&now);
  // The lone number between date and time is the day of the week, with Sunday as 0.
  g_Log.Printf("Local date/time: %02u.%02u.%02u %02u %02u:%02u:%02u\n", now.wDay, now.wMonth, now.wYear,
               now.wDayOfWeek, now.wHour, now.wMinute, now.wSecond);

  SYSTEM_INFO system;
  GetSystemInfo(&system);
  // The call fills one record per processor and fails if the buffer is too small for all of them.
  std::vector<PROCESSOR_POWER_INFORMATION> processors(system.dwNumberOfProcessors);
  const NTSTATUS status = CallNtPowerInformation(ProcessorInformation, nullptr, 0, processors.data(),
                                                 ULONG(processors.size() * sizeof(processors[0])));
  if (status == STATUS_SUCCESS) {
    for (size_t i = 0; i < processors.size(); ++i)
      g_Log.Printf("CPU %i frequency: current %u Mhz, maximum %u Mhz\n", int(i), processors[i].CurrentMhz,
                   processors[i].MaxMhz);
  } else {
    g_Log.Printf("CallNtPowerInformation call failed (error: %x).\n", unsigned(status));
    // The measured value stands in for the table that could not be read.
    g_Log.Printf("CPU ~ %i Mhz.\n", int(estimate));
  }
  const std::string model = CpuModel();
  if (!model.empty()) g_Log.Printf("CPU model: %s, about %u Mhz measured\n", model.c_str(), estimate);

  // Written as it is: the text is not a format.
  const std::string version = GetWindowsVersionString() + "\n";
  g_Log.Printf("%s", version.c_str());
}

// Fills m_Monitors with the display devices on the desktop and counts them in m_dwNumMonitors.
// Each call starts again from zero. The device index i and the record index differ as soon as one
// device is skipped.
void CD3DApplication::EnumerateMonitors() {
  m_dwNumMonitors = 0;
  DISPLAY_DEVICEA device;
  for (DWORD i = 0;; ++i) {
    memset(&device, 0, sizeof(device));
    // Windows requires the structure's size to be set before the call, so it is written again
    // after each clearing.
    device.cb = sizeof(device);
    if (!EnumDisplayDevicesA(nullptr, i, &device, 0)) break;
    // Mirroring drivers copy another display's drawing and have no screen of their own.
    if (device.StateFlags & DISPLAY_DEVICE_MIRRORING_DRIVER) continue;
    DISPLAY_DEVICEA monitorDevice;
    memset(&monitorDevice, 0, sizeof(monitorDevice));
    monitorDevice.cb = sizeof(monitorDevice);
    EnumDisplayDevicesA(device.DeviceName, 0, &monitorDevice, 0);

    // The index is within the array because the loop ends as soon as the count reaches
    // kMaxMonitors.
    D3DAppMonitorInfo& monitor = m_Monitors[m_dwNumMonitors];
    memset(&monitor, 0, sizeof(monitor));
    snprintf(monitor.strDeviceName, sizeof(monitor.strDeviceName), "%s", device.DeviceString);
    snprintf(monitor.strMonitorName, sizeof(monitor.strMonitorName), "%s", monitorDevice.DeviceString);
    monitor.nIndex = -1;
    // A device that is not on the desktop takes no record: the next one is
    // written over it.
    if (!(device.StateFlags & DISPLAY_DEVICE_ATTACHED_TO_DESKTOP)) continue;
    DEVMODEA mode;
    memset(&mode, 0, sizeof(mode));
    mode.dmSize = sizeof(mode);
    EnumDisplaySettingsA(device.DeviceName, ENUM_CURRENT_SETTINGS, &mode);
    RECT& r = monitor.rcMonitor;
    // The primary monitor defines the origin of the desktop; the others are placed relative to it
    // and can have negative coordinates.
    if (device.StateFlags & DISPLAY_DEVICE_PRIMARY_DEVICE) r.left = r.top = 0;
    else r.left = mode.dmPosition.x, r.top = mode.dmPosition.y;
    // Right and bottom lie just outside the monitor: left 1920 and width 1280 give right 3200.
    r.right = r.left + LONG(mode.dmPelsWidth);
    r.bottom = r.top + LONG(mode.dmPelsHeight);
    // With this flag the handle is null when no monitor meets the rectangle, rather than that of
    // some other monitor.
    monitor.hMonitor = MonitorFromRect(&r, MONITOR_DEFAULTTONULL);
    g_Log.Printf("Monitor %u found. l: %i r: %i t: %i b: %i\n", unsigned(m_dwNumMonitors), r.left, r.right, r.top,
                 r.bottom);
    // Only here does the record become permanent; the number logged above is its index, counted
    // from 0.
    if (++m_dwNumMonitors >= kMaxMonitors) break;
  }
}

void LogAdapterIdentifier(D3DADAPTER_IDENTIFIER8 identifier) {
  g_Log.Printf("Adapter description: %s\n", identifier.Description);
  // 1048576 bytes make one megabyte here; the division drops any remainder.
  g_Log.Printf("Free video memory: %uMB\n", unsigned(GetVideoMemorySize() / 1048576u));
  g_Log.Printf("Chipset VendorId: %u(%x)\n", identifier.VendorId, identifier.VendorId);
  g_Log.Printf("Chipset DeviceId: %u(%x)\n", identifier.DeviceId, identifier.DeviceId);
  g_Log.Printf("Chipset SubSysId: %u(%x)\n", identifier.SubSysId, identifier.SubSysId);
  g_Log.Printf("Chipset Revision: %u(%x)\n", identifier.Revision, identifier.Revision);
  g_Log.Printf("Driver description: %s\n", identifier.Driver);
  g_Log.Printf("Driver WHQLLevel: %u\n", identifier.WHQLLevel);
  // The driver version is four 16-bit numbers in two double words. High 0x0006000E and low
  // 0x000A1234 are logged as product 6, version 14.10 and build 4660.
  const DWORD high = DWORD(identifier.DriverVersion.u.HighPart), low = identifier.DriverVersion.u.LowPart;
  g_Log.Printf("Product ID: %u\n", unsigned(HIWORD(high)));
  g_Log.Printf("Version: %u.%u\n", unsigned(LOWORD(high)), unsigned(HIWORD(low)));
  g_Log.Printf("Build: %u\n", unsigned(LOWORD(low)));
}

// Writes the adapter's identity and the capabilities held in m_d3dCaps; it does not query the
// device, so m_d3dCaps and the first adapter record must be filled beforehand. Without a Direct3D
// object nothing is logged.
void CD3DApplication::LogCaps() {
  if (!m_pD3D) return;
  g_Log.Printf("\n");
  LogAdapterIdentifier(m_Adapters[0].d3dAdapterIdentifier);
  g_Log.Printf("\n");
  const D3DCAPS8& c = m_d3dCaps;
  // Each entry pairs a complete format with its value. The values are all DWORD to match %u, so
  // MaxPointSize, a float, is converted and loses its fraction: 64.5 is logged as 64.
  const struct {
    const char* format;
    DWORD value;
  } lines[] = {
      {"Caps = %u\n", c.Caps},
      {"Caps2 = %u\n", c.Caps2},
      {"Caps3 = %u\n", c.Caps3},
      {"CursorCaps = %u\n", c.CursorCaps},
      {"DevCaps = %u\n", c.DevCaps},
      {"PrimitiveMiscCaps = %u\n", c.PrimitiveMiscCaps},
      {"RasterCaps = %u\n", c.RasterCaps},
      {"ZCmpCaps = %u\n", c.ZCmpCaps},
      {"SrcBlendCaps = %u\n", c.SrcBlendCaps},
      {"DestBlendCaps = %u\n", c.DestBlendCaps},
      {"AlphaCmpCaps = %u\n", c.AlphaCmpCaps},
      {"ShadeCaps = %u\n", c.ShadeCaps},
      {"TextureCaps = %u\n", c.TextureCaps},
      {"TextureFilterCaps = %u\n", c.TextureFilterCaps},
      {"CubeTextureFilterCaps = %u\n", c.CubeTextureFilterCaps},
      {"VolumeTextureFilterCaps = %u\n", c.VolumeTextureFilterCaps},
      {"TextureAddressCaps = %u\n", c.TextureAddressCaps},
      {"VolumeTextureAddressCaps = %u\n", c.VolumeTextureAddressCaps},
      {"LineCaps = %u\n", c.LineCaps},
      {"MaxTextureWidth = %u\n", c.MaxTextureWidth},
      {"MaxTextureHeight = %u\n", c.MaxTextureHeight},
      {"MaxVolumeExtent = %u\n", c.MaxVolumeExtent},
      {"MaxTextureRepeat = %u\n", c.MaxTextureRepeat},
      {"MaxTextureAspectRatio = %u\n", c.MaxTextureAspectRatio},
      {"MaxAnisotropy = %u\n", c.MaxAnisotropy},
      {"StencilCaps = %u\n", c.StencilCaps},
      {"TextureOpCaps = %u\n", c.TextureOpCaps},
      {"FVFCaps = %u\n", c.FVFCaps},
      {"MaxTextureBlendStages = %u\n", c.MaxTextureBlendStages},
      {"MaxSimultaneousTextures = %u\n", c.MaxSimultaneousTextures},
      {"VertexProcessingCaps = %u\n", c.VertexProcessingCaps},
      {"MaxActiveLights = %u\n", c.MaxActiveLights},
      {"MaxUserClipPlanes = %u\n", c.MaxUserClipPlanes},
      {"MaxVertexBlendMatrices = %u\n", c.MaxVertexBlendMatrices},
      {"MaxVertexBlendMatrixIndex = %u\n", c.MaxVertexBlendMatrixIndex},
      {"MaxPointSize = %u\n", DWORD(c.MaxPointSize)},
      {"MaxPrimitiveCount = %u\n", c.MaxPrimitiveCount},
      {"MaxVertexIndex = %u\n", c.MaxVertexIndex},
      {"MaxStreams = %u\n", c.MaxStreams},
      {"MaxStreamStride = %u\n", c.MaxStreamStride},
  };
  for (const auto& line : lines) g_Log.Printf(line.format, line.value);
  // The major version is in bits 8 to 15 and the minor in bits 0 to 7; the mask drops the upper
  // word. 0xFFFE0101 is logged as 1.1.
  g_Log.Printf("VertexShaderVersion = %u.%u\n", (c.VertexShaderVersion >> 8) & 0xFFu, c.VertexShaderVersion & 0xFFu);
  g_Log.Printf("MaxVertexShaderConst = %u\n", c.MaxVertexShaderConst);
  g_Log.Printf("PixelShaderVersion = %u.%u\n", (c.PixelShaderVersion >> 8) & 0xFFu, c.PixelShaderVersion & 0xFFu);
  g_Log.Printf("MaxPixelShaderValue = %f\n", double(c.MaxPixelShaderValue));
  g_Log.Printf("\n");
}

// Logs the formats the first adapter's hardware device accepts for textures with the given usage,
// for instance as render targets, while the display is in adapterFormat. m_pD3D is used without a
// check, so it must exist, unlike in LogCaps.
void CD3DApplication::LogTextureFormats(DWORD usage, D3DFORMAT adapterFormat) {
  for (D3DFORMAT format : kTextureFormats)
    if (SUCCEEDED(m_pD3D->CheckDeviceFormat(0, D3DDEVTYPE_HAL, adapterFormat, usage, D3DRTYPE_TEXTURE, format)))
      g_Log.Printf("%s\n", FormatName(format));
}

// A format listed here can be created as a depth surface in this display mode; whether it works
// together with a particular render target format is a separate question that this check does not
// answer. It also needs m_pD3D to be set.
void CD3DApplication::LogDepthStencilFormats(D3DFORMAT adapterFormat) {
  for (D3DFORMAT format : kDepthStencilFormats)
    if (SUCCEEDED(m_pD3D->CheckDeviceFormat(0, D3DDEVTYPE_HAL, adapterFormat, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE,
                                            format)))
      g_Log.Printf("%s\n", FormatName(format));
}
