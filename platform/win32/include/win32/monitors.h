// Monitors as SDL2's displays: monitor handles, their rectangles, the display
// devices behind them, and the monitor of a rectangle or a point. Display i
// is the monitor win32::MonitorOfDisplay(i); the first one is the primary.
//
// Display device names are "\\.\DISPLAY1", "\\.\DISPLAY2", ... in display
// order; EnumDisplayDevicesA lists one adapter per display (no device name
// given) and one monitor on each adapter (its device name given), both
// described by SDL2's display name.
// Does not: tell apart several monitors on one graphics card, report monitor
//   hardware ids or registry keys, or follow displays plugged in while a
//   program runs.
#pragma once

#include "win32/base.h"

#define CCHDEVICENAME 32

#define MONITORINFOF_PRIMARY 0x00000001u
#define MONITOR_DEFAULTTONULL 0x00000000u
#define MONITOR_DEFAULTTOPRIMARY 0x00000001u
#define MONITOR_DEFAULTTONEAREST 0x00000002u

// StateFlags of an adapter ...
#define DISPLAY_DEVICE_ATTACHED_TO_DESKTOP 0x00000001u
#define DISPLAY_DEVICE_PRIMARY_DEVICE 0x00000004u
#define DISPLAY_DEVICE_MIRRORING_DRIVER 0x00000008u
// ... and of a monitor.
#define DISPLAY_DEVICE_ACTIVE 0x00000001u
#define DISPLAY_DEVICE_ATTACHED 0x00000002u

typedef struct tagMONITORINFO {
  DWORD cbSize;
  RECT rcMonitor;
  RECT rcWork;
  DWORD dwFlags;
} MONITORINFO, *LPMONITORINFO;

// Derived, so that its address passes where a MONITORINFO is asked for.
typedef struct tagMONITORINFOEXA : public tagMONITORINFO {
  CHAR szDevice[CCHDEVICENAME];
} MONITORINFOEXA, *LPMONITORINFOEXA;
typedef MONITORINFOEXA MONITORINFOEX;

typedef struct _DISPLAY_DEVICEA {
  DWORD cb;
  CHAR DeviceName[32];
  CHAR DeviceString[128];
  DWORD StateFlags;
  CHAR DeviceID[128];
  CHAR DeviceKey[128];
} DISPLAY_DEVICEA, *PDISPLAY_DEVICEA, *LPDISPLAY_DEVICEA;
typedef DISPLAY_DEVICEA DISPLAY_DEVICE;

#define ENUM_CURRENT_SETTINGS ((DWORD)-1)
#define ENUM_REGISTRY_SETTINGS ((DWORD)-2)

#define DM_BITSPERPEL 0x00040000u
#define DM_PELSWIDTH 0x00080000u
#define DM_PELSHEIGHT 0x00100000u
#define DM_DISPLAYFREQUENCY 0x00400000u
#define DM_POSITION 0x00000020u

typedef struct _POINTL {
  LONG x;
  LONG y;
} POINTL;

// The display fields of a device mode (no printer fields).
typedef struct _devicemodeA {
  BYTE dmDeviceName[32];
  WORD dmSpecVersion;
  WORD dmDriverVersion;
  WORD dmSize;
  WORD dmDriverExtra;
  DWORD dmFields;
  POINTL dmPosition;
  DWORD dmDisplayOrientation;
  DWORD dmDisplayFixedOutput;
  DWORD dmBitsPerPel;
  DWORD dmPelsWidth;
  DWORD dmPelsHeight;
  DWORD dmDisplayFlags;
  DWORD dmDisplayFrequency;
} DEVMODEA, *PDEVMODEA, *LPDEVMODEA;
typedef DEVMODEA DEVMODE;

// Fills a MONITORINFO, or a MONITORINFOEXA when cbSize says so.
BOOL GetMonitorInfoA(HMONITOR monitor, LPMONITORINFO info);
BOOL EnumDisplayDevicesA(LPCSTR device, DWORD index, PDISPLAY_DEVICEA displayDevice, DWORD flags);
// A display device's modes (SDL2's list of the display's modes) or, with
// ENUM_CURRENT_SETTINGS or ENUM_REGISTRY_SETTINGS, its current mode with its
// position on the desktop. Device null means the primary display.
BOOL EnumDisplaySettingsA(LPCSTR device, DWORD mode, LPDEVMODEA devMode);
HMONITOR MonitorFromRect(LPCRECT rect, DWORD flags);
HMONITOR MonitorFromPoint(POINT point, DWORD flags);
#define GetMonitorInfo GetMonitorInfoA
#define EnumDisplayDevices EnumDisplayDevicesA
#define EnumDisplaySettings EnumDisplaySettingsA

namespace win32 {
// The monitor of SDL2 display index i (null when there is no such display).
HMONITOR MonitorOfDisplay(int displayIndex);
// The SDL2 display index of a monitor, -1 for a handle that names none.
int DisplayOfMonitor(HMONITOR monitor);
}  // namespace win32
