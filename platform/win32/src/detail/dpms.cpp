#include "detail/dpms.h"

#include <X11/Xlib.h>
#include <X11/extensions/dpms.h>

#include <mutex>

#include "platform_log.h"

namespace {
// A DPMS request the server refuses arrives as an X error; it must not end
// the program (Xlib's default handler would).
bool g_RequestFailed = false;
int NoteError(Display*, XErrorEvent*) {
  g_RequestFailed = true;
  return 0;
}

// The server's DPMS, over a connection of its own (the window layer's belongs
// to SDL2); null when there is no display or it has no DPMS.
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
  Display* display = Server();
  // The server refuses a forced level while DPMS is switched off.
  if (!display || !Enabled(display)) return false;
  const CARD16 level = state == -1 ? DPMSModeOn : (state == 1 ? DPMSModeStandby : DPMSModeOff);
  g_RequestFailed = false;
  int (*previous)(Display*, XErrorEvent*) = XSetErrorHandler(NoteError);
  DPMSForceLevel(display, level);
  XSync(display, False);
  XSetErrorHandler(previous);
  return !g_RequestFailed;
}
