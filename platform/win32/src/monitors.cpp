#include <SDL2/SDL.h>

#include <cstdio>
#include <cstring>

#include "platform_log.h"
#include "windows.h"

namespace {
// Monitor handles are never dereferenced: a tag plus the display index.
constexpr uintptr_t kMonitorBase = 0x4D0000;

int DisplayCount() {
  if (!win32::StartVideo()) {
    platform::LogOnce("monitors-video", "Monitors: the video subsystem could not start: %s\n", SDL_GetError());
    return 0;
  }
  const int count = SDL_GetNumVideoDisplays();
  return count > 0 ? count : 0;
}

RECT RectOf(const SDL_Rect& r) { return RECT{r.x, r.y, r.x + r.w, r.y + r.h}; }

void CopyName(char* out, size_t size, const char* text) {
  snprintf(out, size, "%s", text ? text : "");
}

// "\\.\DISPLAY<n>" -> n - 1, else -1.
int DisplayOfDeviceName(LPCSTR name) {
  const char prefix[] = "\\\\.\\DISPLAY";
  if (!name || strncmp(name, prefix, sizeof(prefix) - 1) != 0) return -1;
  const char* digits = name + sizeof(prefix) - 1;
  char* end = nullptr;
  const long n = strtol(digits, &end, 10);
  if (end == digits || *end || n < 1) return -1;
  return int(n - 1);
}

HMONITOR Fallback(DWORD flags) {
  return flags == MONITOR_DEFAULTTONULL ? nullptr : win32::MonitorOfDisplay(0);
}

long long Overlap(const RECT& a, const RECT& b) {
  RECT r;
  return IntersectRect(&r, &a, &b) ? (long long)(r.right - r.left) * (r.bottom - r.top) : 0;
}

long long DistanceSquared(const RECT& r, POINT p) {
  const long long dx = p.x < r.left ? r.left - p.x : (p.x >= r.right ? p.x - r.right + 1 : 0);
  const long long dy = p.y < r.top ? r.top - p.y : (p.y >= r.bottom ? p.y - r.bottom + 1 : 0);
  return dx * dx + dy * dy;
}
}  // namespace

namespace win32 {
HMONITOR MonitorOfDisplay(int displayIndex) {
  if (displayIndex < 0 || displayIndex >= DisplayCount()) return nullptr;
  return reinterpret_cast<HMONITOR>(kMonitorBase + uintptr_t(displayIndex));
}

int DisplayOfMonitor(HMONITOR monitor) {
  const uintptr_t value = reinterpret_cast<uintptr_t>(monitor);
  if (value < kMonitorBase) return -1;
  const uintptr_t index = value - kMonitorBase;
  return index < uintptr_t(DisplayCount()) ? int(index) : -1;
}
}  // namespace win32

BOOL GetMonitorInfoA(HMONITOR monitor, LPMONITORINFO info) {
  const int display = win32::DisplayOfMonitor(monitor);
  if (display < 0 || !info || (info->cbSize != sizeof(MONITORINFO) && info->cbSize != sizeof(MONITORINFOEXA))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  SDL_Rect bounds, usable;
  if (SDL_GetDisplayBounds(display, &bounds) != 0) return FALSE;
  if (SDL_GetDisplayUsableBounds(display, &usable) != 0) usable = bounds;
  info->rcMonitor = RectOf(bounds);
  info->rcWork = RectOf(usable);
  info->dwFlags = display == 0 ? MONITORINFOF_PRIMARY : 0;
  if (info->cbSize == sizeof(MONITORINFOEXA)) {
    auto* extended = reinterpret_cast<LPMONITORINFOEXA>(info);
    snprintf(extended->szDevice, sizeof(extended->szDevice), "\\\\.\\DISPLAY%d", display + 1);
  }
  return TRUE;
}

BOOL EnumDisplayDevicesA(LPCSTR device, DWORD index, PDISPLAY_DEVICEA out, DWORD) {
  if (!out || out->cb < sizeof(DISPLAY_DEVICEA)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const int count = DisplayCount();
  int display;
  if (!device) {
    if (index >= DWORD(count)) return FALSE;
    display = int(index);
  } else {
    // The monitors of one adapter: one per display.
    display = DisplayOfDeviceName(device);
    if (display < 0 || display >= count || index != 0) return FALSE;
  }
  memset(reinterpret_cast<char*>(out) + sizeof(out->cb), 0, sizeof(DISPLAY_DEVICEA) - sizeof(out->cb));
  const char* name = SDL_GetDisplayName(display);
  if (!device) {
    snprintf(out->DeviceName, sizeof(out->DeviceName), "\\\\.\\DISPLAY%d", display + 1);
    out->StateFlags = DISPLAY_DEVICE_ATTACHED_TO_DESKTOP | (display == 0 ? DISPLAY_DEVICE_PRIMARY_DEVICE : 0);
  } else {
    snprintf(out->DeviceName, sizeof(out->DeviceName), "\\\\.\\DISPLAY%d\\Monitor0", display + 1);
    out->StateFlags = DISPLAY_DEVICE_ACTIVE | DISPLAY_DEVICE_ATTACHED;
  }
  CopyName(out->DeviceString, sizeof(out->DeviceString), name ? name : "Display");
  return TRUE;
}

HMONITOR MonitorFromRect(LPCRECT rect, DWORD flags) {
  if (!rect) return Fallback(flags);
  const int count = DisplayCount();
  int best = -1;
  long long bestArea = 0;
  for (int i = 0; i < count; ++i) {
    SDL_Rect bounds;
    if (SDL_GetDisplayBounds(i, &bounds) != 0) continue;
    const long long area = Overlap(RectOf(bounds), *rect);
    if (area > bestArea) best = i, bestArea = area;
  }
  if (best >= 0) return win32::MonitorOfDisplay(best);
  if (flags != MONITOR_DEFAULTTONEAREST) return Fallback(flags);
  const POINT centre{(rect->left + rect->right) / 2, (rect->top + rect->bottom) / 2};
  return MonitorFromPoint(centre, flags);
}

HMONITOR MonitorFromPoint(POINT point, DWORD flags) {
  const int count = DisplayCount();
  int nearest = -1;
  long long nearestDistance = 0;
  for (int i = 0; i < count; ++i) {
    SDL_Rect bounds;
    if (SDL_GetDisplayBounds(i, &bounds) != 0) continue;
    const long long distance = DistanceSquared(RectOf(bounds), point);
    if (distance == 0) return win32::MonitorOfDisplay(i);
    if (nearest < 0 || distance < nearestDistance) nearest = i, nearestDistance = distance;
  }
  if (flags == MONITOR_DEFAULTTONEAREST && nearest >= 0) return win32::MonitorOfDisplay(nearest);
  return Fallback(flags);
}

BOOL EnumDisplaySettingsA(LPCSTR device, DWORD mode, LPDEVMODEA out) {
  const int display = device ? DisplayOfDeviceName(device) : 0;
  if (!out || display < 0 || display >= DisplayCount()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  SDL_DisplayMode sdlMode;
  const bool current = mode == ENUM_CURRENT_SETTINGS || mode == ENUM_REGISTRY_SETTINGS;
  if (current ? SDL_GetCurrentDisplayMode(display, &sdlMode) != 0
              : (mode >= DWORD(SDL_GetNumDisplayModes(display)) || SDL_GetDisplayMode(display, int(mode), &sdlMode) != 0))
    return FALSE;
  const WORD size = out->dmSize;
  memset(out, 0, sizeof(DEVMODEA));
  out->dmSize = size ? size : WORD(sizeof(DEVMODEA));
  snprintf(reinterpret_cast<char*>(out->dmDeviceName), sizeof(out->dmDeviceName), "\\\\.\\DISPLAY%d", display + 1);
  out->dmFields = DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT | DM_DISPLAYFREQUENCY;
  out->dmBitsPerPel = SDL_BITSPERPIXEL(sdlMode.format) == 24 ? 32 : SDL_BITSPERPIXEL(sdlMode.format);
  out->dmPelsWidth = DWORD(sdlMode.w);
  out->dmPelsHeight = DWORD(sdlMode.h);
  out->dmDisplayFrequency = DWORD(sdlMode.refresh_rate);
  SDL_Rect bounds;
  if (current && SDL_GetDisplayBounds(display, &bounds) == 0) {
    out->dmFields |= DM_POSITION;
    out->dmPosition = POINTL{bounds.x, bounds.y};
  }
  return TRUE;
}
