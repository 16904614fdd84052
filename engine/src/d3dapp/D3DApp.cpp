// The frame object: construction, Create with the window and power set-up,
// and the two tear-downs.
#include "d3dapp/D3DApp.h"

#include <cstdio>
#include <cstring>

#include "d3dapp/Benchmark.h"
#include "d3dapp/DeviceObjects.h"
#include "d3dapp/FrameClock.h"
#include "d3dapp/RenderDevice.h"
#include "d3dapp/TextLayer.h"
#include "utils/CrashFilter.h"
#include "utils/Log.h"
#include "utils/Timer.h"

HINSTANCE g_hD3DAppInstance = nullptr;

namespace {
CD3DApplication* g_pCurrentApp = nullptr;

// Events of an outside screensaver-manager program, opened if it made them.
const char* const kStopTimerEvent = "Korvimane screensaver manager event stop timer";
const char* const kStartTimerEvent = "Korvimane screensaver manager event start timer";
const char* const kRestartTimerEvent = "Korvimane screensaver manager event restart timer";
const char* const kMonitorPowerOffEvent = "Korvimane screensaver manager event monitor power off";

constexpr const char* kWindowClass = "Direct3D Window";
// Direct3D 8.0's SDK version.
constexpr UINT kSdkVersion = 120;

IDirect3D8* CreateDirect3D(UINT sdkVersion) { return Direct3DCreate8(sdkVersion); }
void ExitTheProcess(UINT exitCode) { ExitProcess(exitCode); }
}  // namespace

CD3DApplication* CD3DApplication::Current() { return g_pCurrentApp; }

LRESULT CALLBACK CD3DApplication::WndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (!g_pCurrentApp) return DefWindowProcA(window, message, wParam, lParam);
  return g_pCurrentApp->HandleMessage(window, message, wParam, lParam);
}

CD3DApplication::CD3DApplication()
    : m_pfnCreateDirect3D(&CreateDirect3D),
      m_pfnExitProcess(&ExitTheProcess),
      m_pfnMilliseconds(&timeGetTime),
      m_pfnSleep(&Sleep) {
  g_pCurrentApp = this;
  // A benchmark run steps scene time by a fixed amount per frame; the mode
  // must be chosen before the global timer is made.
  CBenchroveController* controller = BenchroveHost::Instance();
  if (controller->m_bRunActive) g_TimerMode = 1;
  memset(m_Monitors, 0, sizeof(m_Monitors));
  memset(m_Adapters, 0, sizeof(m_Adapters));
  m_pGlobalTimer = GetGlobalTimer();
  m_pPerformanceClock = new CQueryPerformanceTimer;
  m_hMonitorPowerTimerStopEvent = OpenEventA(EVENT_MODIFY_STATE, FALSE, kStopTimerEvent);
  m_hMonitorPowerTimerStartEvent = OpenEventA(EVENT_MODIFY_STATE, FALSE, kStartTimerEvent);
  m_hMonitorPowerTimerRestartEvent = OpenEventA(EVENT_MODIFY_STATE, FALSE, kRestartTimerEvent);
  m_hMonitorPowerOffEvent = OpenEventA(SYNCHRONIZE, FALSE, kMonitorPowerOffEvent);
  m_pBenchmark = controller->m_bRunActive ? controller : nullptr;
}

CD3DApplication::~CD3DApplication() {
  for (HANDLE event : {m_hMonitorPowerTimerStopEvent, m_hMonitorPowerTimerStartEvent,
                       m_hMonitorPowerTimerRestartEvent, m_hMonitorPowerOffEvent})
    if (event) CloseHandle(event);
  delete m_pPerformanceClock;
  if (g_pCurrentApp == this) g_pCurrentApp = nullptr;
}

void CD3DApplication::FailHere(unsigned line) {
  g_Log.Printf("Error in %s, line %u\n", __FILE__, line);
  if (g_CrashCallback) g_CrashCallback();
}

HRESULT CD3DApplication::Create(HINSTANCE instance) {
  g_hD3DAppInstance = instance;
  LogCpuFrequency();
  EnumerateMonitors();

  m_pD3D = m_pfnCreateDirect3D(kSdkVersion);
  if (!m_pD3D) {
    if (win32::NoDisplay()) {
      // Said where a person who started the engine looks, and in no message
      // box, which needs a display as well.
      const std::string text = win32::NoDisplayText() + "; the screensaver cannot be shown";
      g_Log.Printf("%s\n", text.c_str());
      fprintf(stderr, "%s\n", text.c_str());
      return D3DAPPERR_NODISPLAY;
    }
    ShowErrorMessage(D3DAPPERR_NODIRECT3D);
    return E_FAIL;
  }

  if (FAILED(EnumerateAdapters())) {
    g_Log.Printf("\nNo hardware-accelerated Direct3D devices");
    for (UINT ordinal = 0; ordinal < m_pD3D->GetAdapterCount(); ++ordinal) {
      D3DADAPTER_IDENTIFIER8 identifier;
      memset(&identifier, 0, sizeof(identifier));
      m_pD3D->GetAdapterIdentifier(ordinal, D3DENUM_NO_WHQL_LEVEL, &identifier);
      g_Log.Printf("\n");
      g_Log.Printf("\nDevice %u:", ordinal);
      g_Log.Printf("\n");
      LogAdapterIdentifier(identifier);
    }
    m_pD3D->Release();
    m_pD3D = nullptr;
    ShowErrorMessage(D3DAPPERR_NOHARDWAREDEVICE);
    m_pfnExitProcess(0);
    return D3DAPPERR_NOHARDWAREDEVICE;  // only when the exit was replaced
  }

  m_d3dCaps = m_Adapters[0].devices[0].d3dCaps;
  LogCaps();

  if (!m_hWnd) {
    WNDCLASSA windowClass;
    memset(&windowClass, 0, sizeof(windowClass));
    windowClass.lpfnWndProc = &CD3DApplication::WndProc;
    windowClass.hInstance = instance;
    windowClass.hIcon = LoadIconA(instance, MAKEINTRESOURCE(100));
    windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    windowClass.lpszClassName = kWindowClass;
    // A second frame in one process finds the class registered already.
    RegisterClassA(&windowClass);

    m_dwWindowStyle = m_bWallpaperMode ? WS_POPUP : (WS_POPUP | WS_VISIBLE);
    RECT outer;
    SetRect(&outer, 0, 0, int(m_dwCreationWidth), int(m_dwCreationHeight));
    AdjustWindowRect(&outer, m_dwWindowStyle, TRUE);
    const int outerWidth = outer.right - outer.left, outerHeight = outer.bottom - outer.top;
    for (DWORD i = 0; i < m_dwNumMonitors; ++i) {
      D3DAppMonitorInfo& monitor = m_Monitors[i];
      if (!monitor.hMonitor || i != m_dwAdapterIndex) continue;
      RECT bounds = monitor.rcMonitor;
      if (i == 0) SetRect(&bounds, bounds.left, bounds.top, bounds.left + outerWidth, bounds.top + outerHeight);
      HWND window = CreateWindowExA(m_bWindowed ? 0 : WS_EX_TOPMOST, kWindowClass, m_strWindowTitle, m_dwWindowStyle,
                                    bounds.left, bounds.top, bounds.right - bounds.left, bounds.bottom - bounds.top,
                                    nullptr, nullptr, instance, nullptr);
      monitor.hWnd = window;
      m_hWnd = window;
      WNDCLASSA registered;
      if (window && GetClassInfoA(instance, kWindowClass, &registered))
        SendMessageA(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(registered.hIcon));
      SetCursorPos((bounds.left + bounds.right) / 2, (bounds.top + bounds.bottom) / 2);
    }
  }

  if (!m_hWndFocus) m_hWndFocus = m_hWnd;
  m_dwWindowStyle = DWORD(GetWindowLongA(m_hWnd, GWL_STYLE));
  GetWindowRect(m_hWnd, &m_rcWindowBounds);
  GetClientRect(m_hWnd, &m_rcWindowClient);

  HRESULT hr = InitSceneOnce();
  if (FAILED(hr)) {
    m_pD3D->Release();
    m_pD3D = nullptr;
    FailHere(__LINE__);
    // The Direct3D object is gone: nothing can follow.
    return hr;
  }

  hr = InitializeDevice();
  if (FAILED(hr) && hr != D3DERR_DEVICELOST) {
    // The desktop's display mode comes back before anything is shown.
    m_d3dpp.Windowed = TRUE;
    if (m_pd3dDevice) m_pd3dDevice->Reset(&m_d3dpp);
    CloseWindow(m_hWnd);
    if (hr == D3DERR_OUTOFVIDEOMEMORY || hr == E_OUTOFMEMORY) ShowErrorMessage(hr);
    else FailHere(__LINE__);
  }

  // Power: the screensaver runs now; the system's time-outs are counted
  // down by the loop.
  SystemParametersInfoA(SPI_SETSCREENSAVERRUNNING, TRUE, nullptr, 0);
  int timeout = 0;
  SystemParametersInfoA(SPI_GETPOWEROFFTIMEOUT, 0, &timeout, 0);
  m_nMonitorPowerOffTimeout = timeout;
  m_fMonitorOffCountdown = float(timeout);
  g_Log.Printf("PM: MonitorPowerOffTimeOut: %i\n", m_nMonitorPowerOffTimeout);
  if (m_hMonitorPowerTimerStopEvent) g_Log.Printf("PM: Found m_hMonitorPowerTimerStopEvent\n");
  if (m_hMonitorPowerTimerStartEvent) g_Log.Printf("PM: Found m_hMonitorPowerTimerStartEvent\n");
  if (m_hMonitorPowerTimerRestartEvent) g_Log.Printf("PM: Found m_hMonitorPowerTimerRestartEvent\n");
  if (m_hMonitorPowerOffEvent) g_Log.Printf("PM: Found m_hMonitorPowerOffEvent\n");
  LogPowerPolicies();

  // No screensaver password is asked here: only the 9x family of Windows
  // left that to the screensaver, and the session's locker owns it here.

  CFrameClock::Instance().Start();
  m_bReady = TRUE;
  return S_OK;
}

void CD3DApplication::LogPowerPolicies() {
  HMODULE library = LoadLibraryA("powrprof.dll");
  if (!library) {
    g_Log.Printf("PM: powrprof.dll not found!\n");
    return;
  }
  GLOBAL_POWER_POLICY global;
  POWER_POLICY policy;
  memset(&global, 0, sizeof(global));
  memset(&policy, 0, sizeof(policy));
  if (auto getPolicies =
          reinterpret_cast<PFN_GetCurrentPowerPolicies>(GetProcAddress(library, "GetCurrentPowerPolicies")))
    getPolicies(&global, &policy);
  FreeLibrary(library);
  const USER_POWER_POLICY& user = policy.user;
  g_Log.Printf("PM: IdleAc.Action: %u\n", unsigned(user.IdleAc.Action));
  g_Log.Printf("PM: IdleDc.Action: %u\n", unsigned(user.IdleDc.Action));
  g_Log.Printf("PM: IdleAc.Flags: %u\n", user.IdleAc.Flags);
  g_Log.Printf("PM: IdleDc.Flags: %u\n", user.IdleDc.Flags);
  g_Log.Printf("PM: IdleAc.EventCode: %u\n", user.IdleAc.EventCode);
  g_Log.Printf("PM: IdleDc.EventCode: %u\n", user.IdleDc.EventCode);
  g_Log.Printf("PM: IdleTimeoutAc: %u\n", user.IdleTimeoutAc);
  g_Log.Printf("PM: IdleTimeoutDc: %u\n", user.IdleTimeoutDc);
  g_Log.Printf("PM: VideoTimeoutAc: %u\n", user.VideoTimeoutAc);
  g_Log.Printf("PM: VideoTimeoutDc: %u\n", user.VideoTimeoutDc);
  // The mains value counts whatever the power source.
  m_nIdleTimeout = int(user.IdleTimeoutAc);
  m_fSuspendCountdown = float(m_nIdleTimeout);
}

void CD3DApplication::CleanupDevice() {
  m_bActive = FALSE;
  m_bReady = FALSE;
  if (m_pd3dDevice) {
    InvalidateDeviceObjects();
    DeleteDeviceObjects();
    ShowWindow(m_hWnd, SW_HIDE);
    UpdateWindow(m_hWnd);
    g_Log.Printf("Release m_pd3dDevice\n");
    ReleaseDevice();
    g_Log.Printf("Release m_pD3D\n");
    if (m_pD3D) m_pD3D->Release();
    m_pD3D = nullptr;
  }
  g_Log.Printf("FinalCleanup\n");
  FinalCleanup();
}

void CD3DApplication::ReleaseDevice() {
  // The objects made on the device go first: they would keep it alive past
  // the end of its window. The render device lets go of it too, so that no
  // later text, rectangle or texture call reaches a freed device.
  InvalidateAllDeviceObjects();
  CRenderDevice* renderDevice = CRenderDevice::Instance();
  if (renderDevice->GetDevice() == m_pd3dDevice) renderDevice->ReleaseDevice();
  m_pd3dDevice->Release();
  m_pd3dDevice = nullptr;
}

void CD3DApplication::ReleaseDirect3D() {
  ShowWindow(m_hWnd, SW_HIDE);
  UpdateWindow(m_hWnd);
  if (m_pd3dDevice) {
    g_Log.Printf("Release m_pd3dDevice\n");
    ReleaseDevice();
  }
  if (m_pD3D) {
    g_Log.Printf("Release m_pD3D\n");
    m_pD3D->Release();
    m_pD3D = nullptr;
  }
  DestroyWindow(m_hWnd);
}
