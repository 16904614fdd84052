// Entry of "Quillomer ZR 3D Screensaver.scr".
#include <unistd.h>

#include <cstdio>

#include "frontend/ScreensaverModule.h"
#include "platform_log.h"
#include "utils/Log.h"

namespace {
void ForwardToLog(const char* text) { g_Log.Printf("%s", text); }
}  // namespace

// The command-line argument is ignored: the switch parser reads the whole
// line from GetCommandLineA, program name included.
int WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { return frontend::RunScreensaverModule(GetCommandLineA()); }

int main() {
  // The module keeps no log file; its log goes to the standard error stream
  // (a copy of it, which the log may close at exit), and the platform
  // layer's lines join it.
  const int copy = dup(STDERR_FILENO);
  if (FILE* stream = copy >= 0 ? fdopen(copy, "w") : nullptr) g_Log.AttachFile(stream, "stderr");
  platform::SetLogSink(ForwardToLog);
  return WinMain(GetModuleHandleA(nullptr), nullptr, GetCommandLineA(), 1);
}
