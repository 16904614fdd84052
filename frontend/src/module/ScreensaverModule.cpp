#include "frontend/ScreensaverModule.h"

#include <signal.h>

#include <atomic>
#include <cctype>
#include <climits>
#include <vector>

#include "frontend/DialogTranslation.h"
#include "frontend/ModuleDialogs.h"
#include "platform_utf8.h"
#include "settings/Product.h"
#include "settings/RegistryTree.h"
#include "utils/Log.h"

namespace frontend {
namespace {
// Messages of the engine launch: no dialog selected a language on these
// paths, so they stay English.
std::string Translate(const char* text) { return g_ModuleLanguageTable.Translate(text); }

// The decimal (or "0x" hexadecimal) number at text, clamped as the C
// library's conversion to a 32-bit long clamps.
LONG ReadWindowNumber(const char* text) {
  unsigned long long value = 0;
  const bool hex = text[0] == '0' && (text[1] == 'x' || text[1] == 'X') && isxdigit(static_cast<unsigned char>(text[2]));
  const char* p = hex ? text + 2 : text;
  const unsigned base = hex ? 16 : 10;
  for (; base == 16 ? isxdigit(static_cast<unsigned char>(*p)) : isdigit(static_cast<unsigned char>(*p)); ++p) {
    const unsigned digit = isdigit(static_cast<unsigned char>(*p)) ? unsigned(*p - '0') : unsigned(tolower(*p) - 'a' + 10);
    value = value * base + digit;
    if (value > LONG(INT_MAX)) return INT_MAX;
  }
  return LONG(value);
}

std::string ReadSetting(const std::string& key, const char* name, bool use64BitView) {
  std::string text;
  ReadRegistryString(HKEY_LOCAL_MACHINE, key, name, text, use64BitView);
  return text;
}

// While the engine runs, a request to end the module (a screensaver host's
// SIGTERM, a terminal's SIGINT or SIGHUP) is passed on to the engine, which
// ends in its own orderly way; the module waits for it as ever. The signals
// wait until the engine's process id is known, so that none is lost in
// between.
class CPassEndRequestsOn {
 public:
  CPassEndRequestsOn() {
    sigset_t requests;
    sigemptyset(&requests);
    for (int signal : kSignals) sigaddset(&requests, signal);
    sigprocmask(SIG_BLOCK, &requests, &m_MaskBefore);
    struct sigaction pass {};
    pass.sa_handler = Pass;
    sigemptyset(&pass.sa_mask);
    pass.sa_flags = SA_RESTART;
    for (size_t i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &pass, &m_Before[i]);
  }
  ~CPassEndRequestsOn() {
    s_Engine.store(0);
    // A request that came while no engine could be started meets the
    // handling from before.
    for (size_t i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &m_Before[i], nullptr);
    sigprocmask(SIG_SETMASK, &m_MaskBefore, nullptr);
  }
  CPassEndRequestsOn(const CPassEndRequestsOn&) = delete;
  CPassEndRequestsOn& operator=(const CPassEndRequestsOn&) = delete;

  void EngineStarted(pid_t engine) {
    s_Engine.store(engine);
    sigprocmask(SIG_SETMASK, &m_MaskBefore, nullptr);
  }
  // The last signal passed on, or 0.
  static int Passed() { return s_Passed.load(); }

 private:
  static constexpr size_t kSignalCount = 3;
  static constexpr int kSignals[kSignalCount] = {SIGTERM, SIGINT, SIGHUP};
  static void Pass(int signal) {
    const pid_t engine = s_Engine.load();
    if (engine <= 0) return;
    kill(engine, signal);
    s_Passed.store(signal);
  }
  static inline std::atomic<pid_t> s_Engine{0};
  static inline std::atomic<int> s_Passed{0};
  sigset_t m_MaskBefore;
  struct sigaction m_Before[kSignalCount];
};

void ChangeScreensaverPassword() {
  // The system's own screen locker keeps the password; a screensaver has
  // none to change here, as when the password library is missing.
  g_Log.Printf("This system has no screensaver password to change\n");
}
}  // namespace

ScreensaverCommand ParseScreensaverCommandLine(const char* commandLine) {
  ScreensaverCommand command;
  const char* p = commandLine ? commandLine : "";
  if (*p == '"') {
    ++p;
    while (*p && *p != '"') ++p;
    if (*p) ++p;
  } else {
    while (*p && *p != ' ') ++p;
    if (*p) ++p;
  }
  while (*p && *p != '/' && *p != '-') ++p;
  if (!*p) return command;  // no switch: settings without owner

  switch (tolower(static_cast<unsigned char>(p[1]))) {
    case 'a': command.mode = ScreensaverMode::kChangePassword; return command;
    case 't': command.mode = ScreensaverMode::kNothing; return command;
    case 'c': command.mode = ScreensaverMode::kSettings; break;
    case 'p': command.mode = ScreensaverMode::kPreview; break;
    default: command.mode = ScreensaverMode::kRun; return command;
  }
  p += 2;
  while (*p && !isdigit(static_cast<unsigned char>(*p))) ++p;
  if (*p) command.window = ReadWindowNumber(p);
  return command;
}

std::string FindEngineExecutable() {
  const std::string suffix = "/" + kEngineFileName;
  std::vector<std::string> candidates;
  const std::string appPath = ReadSetting(kSettingsKey, "AppPath", true);
  if (!appPath.empty()) {
    candidates.push_back(appPath + suffix);
  } else {
    const std::string installed = ReadSetting(kUninstallKey, "InstallLocation", true);
    if (!installed.empty()) candidates.push_back(installed + suffix);
    const std::string bundle = ReadSetting(kBundleUninstallKey, "InstallLocation", false);
    if (!bundle.empty()) candidates.push_back(bundle + suffix);
  }
  char folder[2048];
  const UINT systemLength = GetSystemDirectoryA(folder, sizeof(folder));
  if (systemLength > 0 && systemLength < sizeof(folder)) candidates.push_back(folder + suffix);
  // The module's own folder: both programs are installed side by side, and a
  // desktop's idle hook starts the module from any current folder.
  const std::string own = win32::ModuleDirectory();
  if (!own.empty()) candidates.push_back(own + suffix);
  const DWORD currentLength = GetCurrentDirectoryA(sizeof(folder), folder);
  if (currentLength > 0 && currentLength < sizeof(folder)) candidates.push_back(folder + suffix);

  for (const std::string& candidate : candidates)
    if (GetFileAttributesA(candidate.c_str()) != INVALID_FILE_ATTRIBUTES) return candidate;
  return std::string();
}

std::string EngineWorkingFolder() {
  std::string folder = ReadSetting(kSettingsKey, "AppPath", true);
  if (folder.empty()) folder = ReadSetting(kUninstallKey, "InstallLocation", true);
  return folder;
}

int RunEngine() {
  const std::string path = FindEngineExecutable();
  if (path.empty() || GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
    MessageBoxA(nullptr, Translate("Can't find the main file! Please reinstall screensaver.").c_str(),
                Translate("Error!").c_str(), MB_ICONERROR);
    return 0;
  }
  const std::string folder = EngineWorkingFolder();
  g_Log.Printf("Starting %s in %s\n", platform::EscapedText(path).c_str(),
               folder.empty() ? "the current folder" : platform::EscapedText(folder).c_str());

  // The engine gets no arguments: its path alone, as an argument vector.
  // Should the module die without a word (a host's SIGKILL), the engine is
  // sent SIGTERM, which it takes as a request to end.
  PROCESS_INFORMATION process{};
  DWORD engineExit = 0;
  bool started = false;
  {
    CPassEndRequestsOn passOn;
    // One that came before is not passed on: no engine is started for it.
    if (const int signal = win32::EndRequestSignal()) {
      g_Log.Printf("Signal %d came before the engine was started; it is not started\n", signal);
      return 0;
    }
    // The engine takes requests to end from the start of its main; one
    // passed on while it still loads its libraries waits for that.
    started = win32::SpawnProcess(path, {path}, folder.empty() ? nullptr : folder.c_str(), nullptr, &process, SIGTERM,
                                  true);
    if (started) {
      passOn.EngineStarted(pid_t(process.dwProcessId));
      WaitForSingleObject(process.hProcess, INFINITE);
      GetExitCodeProcess(process.hProcess, &engineExit);
      CloseHandle(process.hThread);
      CloseHandle(process.hProcess);
      if (const int signal = CPassEndRequestsOn::Passed())
        g_Log.Printf("Signal %d was passed on to the engine, which ended with exit code %u\n", signal,
                     unsigned(engineExit));
    }
  }
  if (!started) {
    MessageBoxA(nullptr, Translate("Can't start the screensaver! Please try to restart your computer.").c_str(),
                Translate("Error!").c_str(), MB_ICONERROR);
    return 0;
  }
  // The engine has said which display it could not open, on the same
  // stream; its other endings are its own business.
  if (engineExit != DWORD(kExitNoDisplay)) return 0;
  g_Log.Printf("The engine found no display (exit code %d); the screensaver was not shown\n", kExitNoDisplay);
  return kExitNoDisplay;
}

namespace {
int RunMode(const ScreensaverCommand& command) {
  const HWND window = reinterpret_cast<HWND>(static_cast<uintptr_t>(command.window));
  switch (command.mode) {
    case ScreensaverMode::kSettings: return ShowSettingsDialog(window) ? 0 : kExitNoDisplay;
    case ScreensaverMode::kPreview: return ShowPreview(window) ? 0 : kExitNoDisplay;
    case ScreensaverMode::kChangePassword: ChangeScreensaverPassword(); return 0;
    case ScreensaverMode::kNothing: return 0;
    case ScreensaverMode::kRun: return RunEngine();
  }
  return 0;
}
}  // namespace

int RunScreensaverModule(const char* commandLine) {
  const int exitCode = RunMode(ParseScreensaverCommandLine(commandLine));
  // Requests that the window layer took (win32::CatchEndRequests); those
  // passed on to the engine or taken by the dialogs are told where they are.
  if (const int signal = win32::EndRequestSignal()) g_Log.Printf("Signal %d: the module ends\n", signal);
  return exitCode;
}

}  // namespace frontend
