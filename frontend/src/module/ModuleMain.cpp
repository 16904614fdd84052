// Entry of "Quillomer ZR 3D Screensaver.scr".
#include <unistd.h>

#include <cstdio>

#include "frontend/ScreensaverModule.h"
#include "utils/Log.h"

// The command-line argument is ignored: the switch parser reads the whole
// line from GetCommandLineA, program name included.
int WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { return frontend::RunScreensaverModule(GetCommandLineA()); }

int main() {
  // First: a host that ends the screensaver as soon as it started it gets
  // the orderly end (each mode takes the request over) rather than the
  // default action.
  win32::CatchEndRequests();
  // The module keeps no log file; its log (which the platform layer's lines
  // join) goes to the standard error stream, through a copy that the log may
  // close at exit. It is shared with whoever started the module: never cut.
  const int copy = dup(STDERR_FILENO);
  if (FILE* stream = copy >= 0 ? fdopen(copy, "w") : nullptr) g_Log.AttachFile(stream, "stderr", false);
  return WinMain(GetModuleHandleA(nullptr), nullptr, GetCommandLineA(), SW_SHOWNORMAL);
}
