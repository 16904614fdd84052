#include "detail/dpms.h"

#include <X11/Xlib.h>
#include <X11/extensions/dpms.h>

#include <mutex>

#include "platform_log.h"
#include "win32/x11_errors.h"

namespace {

// The server's DPMS, over a connection of its own (the window layer's belongs
// to SDL2); null when there is no display or it has no DPMS. One thread at a
// time uses it, holding this lock: a trap on it then catches that thread's
// errors alone.
std::mutex g_ServerUse;
Display* Server() {
  static std::once_flag opened;
  static Display* display = nullptr;
  std::call_once(opened, [] {
    display = XOpenDisplay(nullptr);
    int event = 0, error = 0;
    if (display && (!DPMSQueryExtension(display, &event, &error) || !DPMSCapable(display))) {
      platform::LogOnce("dpms-missing", "Power: the X server offers no display power management\n");
      XCloseDisplay(display);
      display = nullptr;
    }
  });
  return display;
}

bool Enabled(Display* display) {
  CARD16 level = 0;
  BOOL enabled = False;
  return DPMSInfo(display, &level, &enabled) && enabled;
}
}  // namespace

int win32::detail::DpmsOffTimeout() {
  std::lock_guard<std::mutex> lock(g_ServerUse);
  Display* display = Server();
  if (!display || !Enabled(display)) return 0;
  CARD16 standby = 0, suspend = 0, off = 0;
  if (!DPMSGetTimeouts(display, &standby, &suspend, &off)) return 0;
  // Each of the three stages darkens today's monitors: the first one set is
  // when the display goes dark.
  int timeout = 0;
  for (CARD16 stage : {standby, suspend, off})
    if (stage && (!timeout || stage < timeout)) timeout = stage;
  return timeout;
}

bool win32::detail::DpmsForceLevel(int state) {
  std::lock_guard<std::mutex> lock(g_ServerUse);
  Display* display = Server();
  // The server refuses a forced level while DPMS is switched off.
  if (!display || !Enabled(display)) return false;
  const CARD16 level = state == -1 ? DPMSModeOn : (state == 1 ? DPMSModeStandby : DPMSModeOff);
  // The server may refuse it; that must not end the program (the normal
  // path's last handler, Xlib's, would).
  win32::XErrorTrap trap(display);
  DPMSForceLevel(display, level);
  return !trap.Failed();
}
