// The application's life cycle: construction, Create, the one-time scene
// set-up, Run, the clean-up of the device objects, and the settings.
#include "shell/ScreensaverApp.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "d3d8_platform.h"
#include "d3dapp/Benchmark.h"
#include "d3dapp/DesktopRenderer.h"
#include "d3dapp/FrameClock.h"
#include "d3dapp/RenderDevice.h"
#include "shell/ScreensaverAppTesting.h"
#include "shell/ShellSettings.h"
#include "sound/MusicPlayer.h"
#include "utils/CrashFilter.h"
#include "utils/FormatString.h"
#include "utils/LanguageTable.h"
#include "utils/Log.h"
#include "utils/WholeFile.h"

namespace {
// The program carries its version here rather than in a version resource.
constexpr const char* kFileVersion = "1.0";
// Follows the title in the window title.
constexpr const char* kWindowTitleNotice = " - any key ends it";

// For the display tests: each save of the toggled settings takes this many
// milliseconds longer (shell/ScreensaverAppTesting.h); 0 in every engine but
// the tests' own build.
std::atomic<int> g_TestSaveDelayMs{0};
int TestSaveDelayMs() { return g_TestSaveDelayMs.load(); }
// For the display tests: how long the first frame's draw behind the loading
// screen waits before it begins (0 in every engine but the tests' own build).
std::atomic<int> g_TestFirstFrameHoldMs{0};

// The number of displays on the desktop.
DWORD DisplayCount() {
  DWORD count = 0;
  DISPLAY_DEVICEA device;
  for (;; ++count) {
    device = DISPLAY_DEVICEA{};
    device.cb = sizeof(device);
    if (!EnumDisplayDevicesA(nullptr, count, &device, 0)) break;
  }
  return count;
}
}  // namespace

void shell_testing::SetSaveDelay(int milliseconds) { g_TestSaveDelayMs.store(std::max(0, milliseconds)); }
void shell_testing::SetFirstFrameHold(int milliseconds) { g_TestFirstFrameHoldMs.store(std::max(0, milliseconds)); }

CScreensaverApp::CScreensaverApp()
    : m_SceneTimer(GetGlobalTimer(), 1.0f, 0.0f), m_HelpTimer(GetGlobalTimer(), 1.0f, 0.0f) {
  m_strTitle = m_strName + " 3D Screensaver";
  m_dwCreationWidth = 1024;
  m_dwCreationHeight = 768;
  m_strFileVersion = kFileVersion;
}

CScreensaverApp::~CScreensaverApp() {
  // The texture maps and the sound loader must not reach a gone application.
  if (Map::GetTextureSizeModifier() == this) Map::SetTextureSizeModifier(nullptr);
  if (g_pSoundLoadingProgressHandler == this) SetSoundLoadingProgressHandler(nullptr);
  // Freed here too for an application that ends without the device's clean-up
  // (which frees them first and leaves nothing for this).
  DeleteSounds();
  delete m_pMainScene;
  m_pMainScene = nullptr;
  if (m_pLogo) m_pLogo->Release();
  delete m_pLanguageTable;
  if (m_hMutex) CloseHandle(m_hMutex);
}

std::string CScreensaverApp::SettingsKey() const { return "Software\\Korvimane\\" + m_strTitle; }

int CScreensaverApp::GetIntSetting(const char* name) const { return shell::ReadIntSetting(m_Settings, name); }

HRESULT CScreensaverApp::Create(HINSTANCE instance) {
  // The error-report start of a crashed run: the previous log, then no run.
  if (strstr(GetCommandLineA(), "/SHOWEXCEPTION")) {
    // The crashed run names its log after the switch; else the usual place.
    std::string path = win32::SystemDirectory() + "/" + m_strName + ".log";
    const std::vector<std::string> arguments = win32::SplitCommandLine(GetCommandLineA());
    for (size_t i = 1; i + 1 < arguments.size(); ++i)
      if (arguments[i] == "/SHOWEXCEPTION" && !arguments[i + 1].empty() && arguments[i + 1][0] == '/')
        path = arguments[i + 1];
    FILE* file = fopen(path.c_str(), "r");
    if (!file) return E_FAIL;
    std::string text;
    char line[1023];
    while (fgets(line, sizeof(line), file)) text += line;
    fclose(file);
    ShowErrorReport(text);
    return E_FAIL;
  }

  // One instance at a time: a second one ends here, before it touches the
  // log of the first.
  const std::string mutexName = m_strTitle + " mutex";
  m_hMutex = CreateMutexA(nullptr, FALSE, mutexName.c_str());
  if (GetLastError() == ERROR_ALREADY_EXISTS) return E_FAIL;

  StartCpuEstimate();

  // Benchmark runs repeat their random choices.
  srand(m_pBenchmark ? 0u : unsigned(time(nullptr)));

  m_WindowTitle = m_strTitle + kWindowTitleNotice;
  m_strWindowTitle = m_WindowTitle.c_str();

  // The log: the per-user state folder, or, in a benchmark run, the current
  // folder, where the runs append.
  FILE* log = nullptr;
  std::string logPath;
  if (m_pBenchmark) {
    logPath = m_strName + ".log";
    log = win32::OpenFileNoFollow(logPath, "ab");
  } else {
    const std::string folder = win32::SystemDirectory();
    logPath = folder + "/" + m_strName + ".log";
    if (!folder.empty()) log = win32::OpenFileNoFollow(logPath, "w+");
  }
  if (log) g_Log.AttachFile(log, logPath.c_str());
  g_Log.Printf("%s %s (%s %s)\n", m_strTitle.c_str(), m_strFileVersion.c_str(), __DATE__, __TIME__);
  const BYTE* hash = nullptr;
  DWORD hashSize = 0;
  if (win32::GetResourceBytes("BUILDHASH", RT_RCDATA, &hash, &hashSize))
    g_Log.Printf("Build Hash: %.*s\n", int(hashSize), reinterpret_cast<const char*>(hash));

  SetErrorMode(SEM_NOGPFAULTERRORBOX);
  SetUnhandledExceptionFilter(CrashExceptionFilter);
  g_CrashCallback = m_pfnCrashCallback;

  std::string external;
  if (SUCCEEDED(ReadRegistryString(HKEY_LOCAL_MACHINE, SettingsKey(), "LoadExternalControlFile", external, true)) &&
      external == "1" && m_Tuning.LoadFile("values.txt")) {
    m_bExternalTuningLoaded = true;
  } else {
    m_Tuning.LoadControlResource();
  }
  m_Tuning.SetChangeHandler(this);

  ReadSettings();
  m_dwAdapterIndex = DWORD(GetIntSetting("CurMonitor"));
  // A monitor that is gone since the setting was made: the primary one.
  if (m_dwAdapterIndex >= DisplayCount()) m_dwAdapterIndex = 0;
  m_bShowBlackScreens = GetIntSetting("ShowBlackScreens") != 0;

  if (m_HostWindow == kNoWindowId) {
    // Said where a person who started the engine looks, as no display is.
    const std::string text = "The host's window \"" + m_HostWindowText + "\" is no X window id; the engine ends";
    g_Log.Printf("%s\n", text.c_str());
    fprintf(stderr, "%s\n", text.c_str());
    return D3DAPPERR_NOHOSTWINDOW;
  }
  if (m_HostWindow) {
    m_hWnd = win32::AttachForeignWindow(m_HostWindow, nullptr);
    if (m_hWnd) {
      SetWindowLongPtrA(m_hWnd, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(&CD3DApplication::WndProc));
      g_Log.Printf("Running inside the host's window 0x%lx\n", m_HostWindow);
    } else if (GetLastError() == ERROR_INVALID_PIXEL_FORMAT) {
      // A window that only takes input (X draws nothing into one) is no
      // window to show in: the host was wrong, as with text that is no id.
      char text[160];
      snprintf(text, sizeof(text),
               "The host's window 0x%lx is InputOnly: nothing can be drawn into it; the engine ends", m_HostWindow);
      g_Log.Printf("%s\n", text);
      fprintf(stderr, "%s\n", text);
      return D3DAPPERR_NOHOSTWINDOW;
    } else if (GetLastError() == ERROR_INVALID_WINDOW_HANDLE) {
      // The host let its window go before the engine took it (a preview the
      // person clicked past), or named one that is no more: nothing is left
      // to show in, as when the window goes while the engine draws.
      g_Log.Printf("The host's window 0x%lx is gone before the engine could draw into it\n", m_HostWindow);
      return D3DAPPERR_HOSTWINDOWGONE;
    } else {
      g_Log.Printf("The host's window 0x%lx cannot be used; running full screen\n", m_HostWindow);
      m_HostWindow = 0;
    }
  }

  const HRESULT hr = CD3DApplication::Create(instance);
  return FAILED(hr) ? hr : S_OK;
}

HRESULT CScreensaverApp::InitSceneOnce() {
  ReadSettings();
  ApplyDesktopResolution();
  m_bShowCursorWhenFullscreen = FALSE;
  if (m_pBenchmark) ApplyBenchmarkOptions();

  if (m_dwAdapterIndex >= m_dwNumAdapters) m_dwAdapterIndex = 0;
  // Inside a host's window the picture takes that window's size.
  m_bWindowed = m_HostWindow ? TRUE : FALSE;
  D3DAdapterInfo& adapter = m_Adapters[m_dwAdapterIndex];
  D3DDeviceInfo& device = adapter.devices[adapter.dwCurrentDevice];
  const DWORD width = DWORD(GetIntSetting("ModeWidth")), height = DWORD(GetIntSetting("ModeHeight"));
  const D3DFORMAT format = D3DFORMAT(GetIntSetting("ModeFormat"));
  device.dwCurrentMode = FindModeIndex(m_Adapters, m_dwAdapterIndex, width, height, 0, format);
  const D3DModeInfo* found = &device.modes[device.dwCurrentMode];
  if (found->Width != width || found->Height != height || found->Format != format) {
    // A mode this display does not offer (the defaults are made for other
    // displays): the desktop's, not whichever mode happens to come first.
    const D3DDISPLAYMODE& desktop = adapter.d3ddmDesktop;
    g_Log.Printf("The display has no mode %ux%ux%s; using the desktop's\n", unsigned(width), unsigned(height),
                 FormatName(format));
    device.dwCurrentMode =
        FindModeIndex(m_Adapters, m_dwAdapterIndex, desktop.Width, desktop.Height, 0, desktop.Format);
  }
  const D3DModeInfo& mode = device.modes[device.dwCurrentMode];
  g_Log.Printf(GetIntSetting("UseDesktopRes") ? "Setting desktop resolution: %ux%ux%s\n"
                                              : "Setting video mode: %ux%ux%s\n",
               unsigned(mode.Width), unsigned(mode.Height), FormatName(mode.Format));
  g_Log.Printf("Supported texture formats for %s:\n", FormatName(mode.Format));
  LogTextureFormats(0, mode.Format);
  g_Log.Printf("Supported depth/stencil buffer formats for %s:\n", FormatName(mode.Format));
  LogDepthStencilFormats(mode.Format);
  g_Log.Printf("Supported render target texture formats for %s:\n", FormatName(mode.Format));
  LogTextureFormats(D3DUSAGE_RENDERTARGET, mode.Format);
  g_Log.Printf("\n");
  return S_OK;
}

int CScreensaverApp::Run() {
  const int result = CD3DApplication::Run();
  if (m_bWallpaperMode && m_bWallpaperRendering) {
    SaveAutostart();
    RemoveTrayIcon();
    if (m_pDesktopWallpaper) {
      m_pDesktopWallpaper->RestoreDesktopWallpaper();
      m_pDesktopWallpaper->DesktopRendererFree();
    }
  }
  SaveTuningValues();
  return result;
}

void CScreensaverApp::SaveTuningValues() {
  if (!m_bExternalTuningLoaded) return;
  std::lock_guard<std::mutex> lock(m_SaveLock);
  m_Tuning.SaveValues("values.txt");
}

void CScreensaverApp::WriteBackToggledSettings() {
  if (TestSaveDelayMs() > 0 && (m_bShowFPSChanged || m_bWidescreenChanged) && m_pd3dDevice) {
    // For the test of an end during this save: every frame given to the
    // presenting thread is shown while the X server still answers. The frame
    // handed on inside the save then waits for none: one still on its way
    // when the server goes would begin the end there, which waits for this
    // save, which would wait for that frame.
    DWORD pixel = 0;
    d3d8::ReadPresentedPixel(m_pd3dDevice, 0, 0, &pixel);
  }
  std::lock_guard<std::mutex> lock(m_SaveLock);
  WriteToggledSettings(true);
}

void CScreensaverApp::SaveAndStopSaving() {
  m_bEndBegun.store(true);
  // Never let go: the process ends next.
  m_SaveLock.lock();
  WriteToggledSettings(false);
  std::string error;
  if (m_bExternalTuningLoaded && !m_EditedTuningValues.empty() &&
      !WriteFileWhole("values.txt", m_EditedTuningValues, &error))
    g_Log.Printf("Error: cannot save tuning values to \"values.txt\": %s\n", error.c_str());
}

void CScreensaverApp::WriteToggledSettings(bool ownSave) {
  if (!m_bShowFPSChanged && !m_bWidescreenChanged) return;
  const int delay = TestSaveDelayMs();
  if (delay > 0) {
    g_Log.Printf("Saving the toggled settings, %d ms slower for a test\n", delay);
    if (ownSave) LetTheEndBeginDuringThisSave();
    Sleep(DWORD(delay));
  }
  if (m_bShowFPSChanged)
    WriteRegistryString(HKEY_LOCAL_MACHINE, SettingsKey(), "ShowFPS", FormatString("2: %u", m_bShowFPS ? 1u : 0u),
                        true);
  if (m_bWidescreenChanged)
    WriteRegistryString(HKEY_LOCAL_MACHINE, SettingsKey(), "WidescreenMode",
                        FormatString("2: %u", m_bWidescreenEmulation ? 1u : 0u), true);
  if (delay > 0) g_Log.Printf("The toggled settings are saved\n");
}

// The display test of the end without a display during a save (with a save
// delay set only, full screen): the engine stops itself inside its own save,
// the test kills the X server and lets the engine go on, and the last frame
// shown again sends the presenting thread to the server that is gone, so
// that the end begins there while this save is under way; full screen, this
// thread asks X nothing to hand a frame on.
// The save goes on once the end has begun (or after a minute), with the
// delay still ahead: an end that does not wait for it saves beside it and
// ends the process in its middle.
void CScreensaverApp::LetTheEndBeginDuringThisSave() {
  if (!m_pd3dDevice) return;
  g_Log.Printf("The engine stops for the test to end the X server\n");
  raise(SIGSTOP);
  m_pd3dDevice->Present(nullptr, nullptr, nullptr, nullptr);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!m_bEndBegun.load() && std::chrono::steady_clock::now() < deadline) Sleep(10);
}

// The display test of the window's end during the load's last step (with a
// hold set only): the step takes as long as the hold, so that the test
// destroys the window while it runs, however fast the machine draws.
void CScreensaverApp::HoldFirstFrameForTests() {
  const int hold = g_TestFirstFrameHoldMs.load();
  if (hold <= 0) return;
  g_Log.Printf("The first frame waits %d ms for a test\n", hold);
  Sleep(DWORD(hold));
}

HRESULT CScreensaverApp::InvalidateDeviceObjects() {
  m_TextLayer.ReleaseDeviceObjects();
  if (m_pLogo) {
    m_pLogo->Release();
    m_pLogo = nullptr;
  }
  return S_OK;
}

HRESULT CScreensaverApp::DeleteDeviceObjects() {
  if (m_pMusicPlayer) m_pMusicPlayer->Stop();

  CFrameRateMeter::Summary rates;
  if (m_FrameRate.Summarize(CFrameClock::Instance().AbsoluteTime(), rates)) {
    g_Log.Printf("\n");
    g_Log.Printf("Average FPS: %.1f (lowest: %.1f, highest: %.1f)\n", rates.average, rates.lowest, rates.highest);
    // What the average is made of, so that a reader can check it.
    g_Log.Printf("Frames drawn: %llu in %.2f s\n", static_cast<unsigned long long>(rates.frames), rates.seconds);
    g_Log.Printf("\n");
  }

  WriteBackToggledSettings();

  g_Log.Printf("Deleting resources...\n");
  DeleteSceneObjects();
  g_Log.Printf("Delete m_pMainScene\n");
  delete m_pMainScene;
  m_pMainScene = nullptr;
  g_Log.Printf("Delete sounds\n");
  DeleteSounds();
  g_Log.Printf("Releasing DirectSound\n");
  ReleaseDirectSound();
  g_Log.Printf("Deleting resources completed\n");
  if (m_pLogo) {
    m_pLogo->Release();
    m_pLogo = nullptr;
  }
  if (m_hMutex) {
    CloseHandle(m_hMutex);
    m_hMutex = nullptr;
  }
  return S_OK;
}

void CScreensaverApp::OnBenchmarkEnd() {
  // The frames shown after the first (which is rendered but not shown) over
  // the real time since it, as the frame times were reported.
  const double time = m_pPerformanceClock->GetPreciseTime();
  const DWORD shown = m_dwRenderedFrames > 0 ? m_dwRenderedFrames - 1 : 0;
  // The lowest and highest stay 0 when no second drew more than one frame.
  CFrameRateMeter::Summary rates;
  m_FrameRate.Summarize(CFrameClock::Instance().AbsoluteTime(), rates);
  brValue low, high, average;
  low.number = rates.lowest;
  high.number = rates.highest;
  // A run that ended before its clock moved has no average.
  average.number = time > 0.0 ? double(shown) / time : 0.0;
  brReportResult("LowFPS", BR_TYPE_FLOAT, &low);
  brReportResult("HiFPS", BR_TYPE_FLOAT, &high);
  brReportResult("AvgFPS", BR_TYPE_FLOAT, &average);
  g_Log.Printf("Benchmark: LowFPS %.1f, HiFPS %.1f, AvgFPS %.1f\n", low.number, high.number, average.number);
}

void CScreensaverApp::DeclareSettings() { shell::DeclareApplicationSettings(m_Settings); }

void CScreensaverApp::ReadSettings() {
  g_Log.Printf("Reading m_Settings\n");
  DeclareSettings();
  if (!m_Settings.Read(HKEY_LOCAL_MACHINE, SettingsKey())) g_Log.Printf("Warning: Can't load m_Settings!\n");
}

void CScreensaverApp::ApplyBenchmarkOptions() {
  shell::ApplyBenchmarkSettings(m_Settings, m_pBenchmark->GetOptionText("User/Resolution"),
                                m_pBenchmark->GetOptionBool("User/DisableSound"),
                                m_pBenchmark->GetOptionBool("User/DisableMusic"),
                                m_pBenchmark->GetOptionBool("User/HighQualityTextures"));
}

void CScreensaverApp::ApplyDesktopResolution() {
  if (!GetIntSetting("UseDesktopRes") || !m_pD3D) return;
  D3DDISPLAYMODE mode;
  if (FAILED(m_pD3D->GetAdapterDisplayMode(m_dwAdapterIndex, &mode))) return;
  shell::SetIntSetting(m_Settings, "ModeWidth", int(mode.Width));
  shell::SetIntSetting(m_Settings, "ModeHeight", int(mode.Height));
  shell::SetIntSetting(m_Settings, "ModeFormat", int(mode.Format));
}
