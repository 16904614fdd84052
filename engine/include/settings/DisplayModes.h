// Monitors and display modes: the adapter table (adapters, their hardware
// device and its full-screen modes with the back-buffer format, vertex
// processing and depth-stencil format to use), the monitor table, and the
// mode functions both programs use: the mode order, the mode lookup and the
// video-memory size.
#pragma once

#include <functional>

#include "d3d8.h"

// Sizes of the tables; the stored layouts assume them.
constexpr UINT kMaxAdapters = 10;
constexpr UINT kMaxMonitors = 9;
constexpr UINT kMaxDevices = 5;
constexpr UINT kMaxModes = 150;
// Limits while collecting one adapter's modes and formats.
constexpr UINT kMaxCollectedModes = 100;
constexpr UINT kMaxCollectedFormats = 20;

struct D3DModeInfo {
  DWORD Width;
  DWORD Height;
  D3DFORMAT Format;
  DWORD dwBehavior;  // D3DCREATE_*_VERTEXPROCESSING
  D3DFORMAT DepthStencilFormat;
};

struct D3DDeviceInfo {
  D3DDEVTYPE DeviceType;
  D3DCAPS8 d3dCaps;
  const char* strDesc;
  BOOL bCanDoWindowed;
  DWORD dwNumModes;
  D3DModeInfo modes[kMaxModes];
  DWORD dwCurrentMode;
  BOOL bWindowed;
  D3DMULTISAMPLE_TYPE MultiSampleType;
};

struct D3DAdapterInfo {
  D3DADAPTER_IDENTIFIER8 d3dAdapterIdentifier;
  D3DDISPLAYMODE d3ddmDesktop;
  DWORD dwNumDevices;
  D3DDeviceInfo devices[kMaxDevices];
  DWORD dwCurrentDevice;
};

struct D3DMonitorInfo {
  char strAdapterDescription[128];
  char strMonitorName[128];
  HMONITOR hMonitor;
  RECT rcMonitor;
};

// What the settings dialog lists: monitor i belongs to adapter record i.
struct DisplayAdapterTables {
  D3DAdapterInfo adapters[kMaxAdapters];
  DWORD dwNumAdapters;
  D3DMonitorInfo monitors[kMaxMonitors];
  DWORD dwNumMonitors;
  // The first adapter's hardware device (gamma, pixel shader version).
  D3DCAPS8 firstAdapterCaps;
  bool bHaveFirstAdapterCaps;
};

// Asked for each candidate behaviour of a format; true accepts it.
using ConfirmDeviceHook = std::function<bool(const D3DCAPS8& caps, DWORD behavior, D3DFORMAT format)>;

// Fills the tables from the Direct3D object: adapters that offer at least one
// mode of 640 x 480 or more in a usable format, at most 9 of them. S_OK, or
// E_FAIL when none was kept. The tables are cleared first.
HRESULT EnumerateDisplayAdapters(IDirect3D8* d3d, DisplayAdapterTables& tables, const ConfirmDeviceHook& confirm);
// The same over a Direct3D object of its own; E_FAIL when none can be made.
HRESULT EnumerateDisplayAdapters(DisplayAdapterTables& tables, const ConfirmDeviceHook& confirm);

// The first of D16, D24X8, D24S8, D24X4S4, D32 that the adapter offers as a
// depth buffer matching its format.
bool FindDepthStencilFormat(IDirect3D8* d3d, UINT adapter, D3DDEVTYPE deviceType, D3DFORMAT adapterFormat,
                            D3DFORMAT* depthStencilFormat);

// The index, within its device, of the first mode of the adapter's devices
// with that size and format; the refresh rate is not compared. 0 when none
// matches, the same as for the first mode.
DWORD FindModeIndex(const D3DAdapterInfo* adapters, UINT adapter, DWORD width, DWORD height, DWORD refreshRate,
                    D3DFORMAT format);

// qsort order of D3DDISPLAYMODE records: width, then height ascending, then
// format descending (16-bit formats before 32-bit ones of the same size).
int CompareDisplayModes(const void* a, const void* b);

// The total video memory in bytes (DirectDraw's report, 0xFFFFFFFF for 4 GB
// and more), 0 when it cannot be told.
DWORD GetVideoMemorySize();
