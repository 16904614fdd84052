// Entry of "Quillomer ZR 3D Screensaver.exe".
#include <cstdio>
#include <cstdlib>
#include <string>

#include "EngineApplication.h"
#include "EngineCrash.h"
#include "settings/Product.h"
#include "platform_log.h"
#include "utils/CrashFilter.h"
#include "utils/Log.h"

namespace {
void ForwardToLog(const char* text) { g_Log.Printf("%s", text); }

// The log file in the per-user state folder, written from the start; a
// symbolic link in its place is not followed.
void OpenLogFile() {
  const std::string folder = win32::SystemDirectory();
  const std::string path = folder + "/" + frontend::kProductTitle + ".log";
  if (FILE* file = folder.empty() ? nullptr : win32::OpenFileNoFollow(path, "w+")) g_Log.AttachFile(file, path.c_str());
  g_Log.Printf("%s (%s %s)\n", frontend::kProductTitle.c_str(), __DATE__, __TIME__);
}

// A screensaver host's window to draw into: the window id that hosts such as
// xscreensaver hand their screensavers in XSCREENSAVER_WINDOW (decimal or
// 0x hexadecimal).
unsigned long HostWindow() {
  const char* text = getenv("XSCREENSAVER_WINDOW");
  if (!text || !*text) return 0;
  char* end = nullptr;
  const unsigned long id = strtoul(text, &end, 0);
  return end && *end == 0 ? id : 0;
}
}  // namespace

int main() {
  OpenLogFile();
  platform::SetLogSink(ForwardToLog);
  SetErrorMode(SEM_NOGPFAULTERRORBOX);
  SetUnhandledExceptionFilter(CrashExceptionFilter);
  g_CrashCallback = EndEngineAfterFailure;

  CEngineApplication application;
  application.m_HostWindow = HostWindow();
  int exitCode = 0;
  if (SUCCEEDED(application.Create(GetModuleHandleA(nullptr)))) exitCode = application.Run();
  application.ReleaseDirect3D();
  g_Log.Printf("The engine ends\n");
  return exitCode;
}
