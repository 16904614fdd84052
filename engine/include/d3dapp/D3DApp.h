// The engine's application frame: the one object per process that owns the
// engine window "Direct3D Window" (and black windows over the other
// monitors), the Direct3D object and device, the adapter and monitor tables,
// the message loop with its frame step, the screensaver's power handling
// (monitor power-off and system suspend countdowns) and the error message
// box. The application derives from it and fills in the hooks.
//
// Does not: run as an animated desktop wallpaper (the wallpaper flag exists,
//   but nothing sets it and its presenters are not part of this program),
//   ask for a screensaver password on close (the session's locker owns
//   that), or acquire a DirectInput mouse.
#pragma once

#include <cstdint>
#include <future>
#include <string>

#include "d3d8.h"
#include "d3dapp/FrameRate.h"
#include "settings/DisplayModes.h"

class CTimer;
class CQueryPerformanceTimer;
class CBenchroveController;

// The frame's own failure codes.
#define D3DAPPERR_NODIRECT3D 0x82000001
#define D3DAPPERR_NOWINDOW 0x82000002
#define D3DAPPERR_NOCOMPATIBLEDEVICES 0x82000003
#define D3DAPPERR_NOWINDOWABLEDEVICES 0x82000004
#define D3DAPPERR_NOHARDWAREDEVICE 0x82000005
#define D3DAPPERR_HALNOTCOMPATIBLE 0x82000006
#define D3DAPPERR_NOWINDOWEDHAL 0x82000007
#define D3DAPPERR_NODESKTOPHAL 0x82000008
#define D3DAPPERR_NOHALTHISMODE 0x82000009
#define D3DAPPERR_NONZEROREFCOUNT 0x8200000A
#define D3DAPPERR_MEDIANOTFOUND 0x8200000B
#define D3DAPPERR_RESIZEFAILED 0x8200000C
// No display answers (DISPLAY names one that cannot be opened, or none).
#define D3DAPPERR_NODISPLAY 0x8200000D
// The host's window to run inside is gone before the engine could take it
// (its owner destroyed it), or the host named no X window at all.
#define D3DAPPERR_HOSTWINDOWGONE 0x8200000E
#define D3DAPPERR_NOHOSTWINDOW 0x8200000F

// One monitor attached to the desktop.
struct D3DAppMonitorInfo {
  char strDeviceName[128];   // the display device's description
  char strMonitorName[128];  // the monitor's
  HMONITOR hMonitor;         // null when no monitor covers the rectangle
  RECT rcMonitor;            // desktop rectangle; the primary one's starts at 0, 0
  int nIndex;                // -1
  HWND hWnd;                 // the window the frame made on it
};

class CD3DApplication {
 public:
  static constexpr UINT kMaxAdapters = ::kMaxAdapters;
  static constexpr UINT kMaxMonitors = ::kMaxMonitors;

  CD3DApplication();

  // ---- The hooks, in slot order ----
  virtual HRESULT BeforeCreateDevice() { return S_OK; }
  virtual HRESULT AcceptDevice(D3DCAPS8* caps, DWORD behavior, D3DFORMAT format) { return S_OK; }
  virtual HRESULT InitSceneOnce() { return S_OK; }
  virtual HRESULT InitDeviceObjects() { return S_OK; }
  virtual HRESULT RestoreDeviceObjects() { return S_OK; }
  // Once the device objects are restored at the start, before the loop: the
  // place to have the driver build what the first frame will draw.
  virtual void PrepareFirstFrame() {}
  virtual HRESULT AdvanceScene() { return S_OK; }
  virtual HRESULT Render() { return S_OK; }
  virtual HRESULT InvalidateDeviceObjects() { return S_OK; }
  virtual HRESULT DeleteDeviceObjects() { return S_OK; }
  virtual HRESULT FinalCleanup() { return S_OK; }
  // The frame-rate cap: true when more than 1 / maximum frame rate passed.
  virtual bool ShouldRenderFrame();
  virtual void SpareHook() {}
  virtual HRESULT Create(HINSTANCE instance);
  // The message loop; returns the WM_QUIT exit code.
  virtual int Run();
  virtual LRESULT HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  virtual void Pause(BOOL pause) {}
  virtual ~CD3DApplication();
  virtual std::string Translate(std::string text) { return text; }
  virtual void OnBenchmarkEnd() {}

  // Tear-down when the window closes.
  void CleanupDevice();
  // Tear-down after Run (or a failed Create): releases without hooks.
  void ReleaseDirect3D();
  // The message box for a failure code; closes the window when there is one.
  HRESULT ShowErrorMessage(HRESULT code);
  // The text ShowErrorMessage shows for a code (translated where it is).
  std::string ErrorMessageText(HRESULT code);

  // ---- System information for the log ----
  static const char* FormatName(D3DFORMAT format);
  void LogCpuFrequency();
  // Starts the processor's frequency estimate (50 ms of busy waiting) on a
  // thread of its own, for LogCpuFrequency to take, so that it holds up no
  // part of the start.
  void StartCpuEstimate();
  void EnumerateMonitors();
  void LogCaps();
  void LogTextureFormats(DWORD usage, D3DFORMAT adapterFormat);
  void LogDepthStencilFormats(D3DFORMAT adapterFormat);

  // The window procedure of "Direct3D Window": every message goes to the
  // current application object.
  static LRESULT CALLBACK WndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  static CD3DApplication* Current();

  // ---- Fields the application reads and writes ----
  bool m_bWallpaperMode = false;
  bool m_bWallpaperRendering = true;

  uint32_t m_dwRenderedFrames = 0;
  float m_fMaxFrameRate = 100000.0f;
  CTimer* m_pGlobalTimer = nullptr;
  CQueryPerformanceTimer* m_pPerformanceClock = nullptr;

  D3DAdapterInfo m_Adapters[kMaxAdapters];
  DWORD m_dwNumAdapters = 0;
  BOOL m_bActive = FALSE;
  BOOL m_bReady = FALSE;
  BOOL m_bWindowed = TRUE;
  D3DAppMonitorInfo m_Monitors[kMaxMonitors];
  DWORD m_dwNumMonitors = 0;
  // The adapter ordinal and, at once, the monitor-table index to run on.
  DWORD m_dwAdapterIndex = 0;
  BOOL m_bShowBlackScreens = FALSE;
  BOOL m_bAdvanceScene = TRUE;
  BOOL m_bSingleStep = FALSE;

  // Power: seconds, and the countdowns in seconds.
  int m_nMonitorPowerOffTimeout = 0;
  float m_fMonitorOffCountdown = 0.0f;
  BOOL m_bMonitorOff = FALSE;
  HANDLE m_hMonitorPowerTimerStopEvent = nullptr;
  HANDLE m_hMonitorPowerTimerStartEvent = nullptr;
  HANDLE m_hMonitorPowerTimerRestartEvent = nullptr;
  HANDLE m_hMonitorPowerOffEvent = nullptr;
  bool m_bMonitorOn = true;
  int m_nIdleTimeout = 0;
  float m_fSuspendCountdown = 0.0f;

  CBenchroveController* m_pBenchmark = nullptr;

  D3DPRESENT_PARAMETERS m_d3dpp{};
  HWND m_hWnd = nullptr;
  HWND m_hWndFocus = nullptr;
  IDirect3D8* m_pD3D = nullptr;
  IDirect3DDevice8* m_pd3dDevice = nullptr;
  D3DCAPS8 m_d3dCaps{};
  D3DSURFACE_DESC m_d3dsdBackBuffer{};
  DWORD m_dwCreateFlags = 0;
  DWORD m_dwWindowStyle = 0;
  RECT m_rcWindowBounds{};
  RECT m_rcWindowClient{};
  float m_fFPS = 0.0f;
  // Every drawn frame in real time (the frame clock's seconds), whatever
  // step the scene's clock takes; m_fFPS is its current rate.
  CFrameRateMeter m_FrameRate;
  char m_strDeviceStats[90] = {};
  float m_fLayoutScaleX = 1.0f;
  float m_fLayoutScaleY = 1.0f;
  DWORD m_dwCreationWidth = 400;
  DWORD m_dwCreationHeight = 300;
  const char* m_strWindowTitle = "D3D8 Application";
  BOOL m_bUseDepthBuffer = TRUE;
  DWORD m_dwMinDepthBits = 16;
  DWORD m_dwMinStencilBits = 0;
  BOOL m_bShowCursorWhenFullscreen = FALSE;
  BOOL m_bHardwareVertexProcessingNeedsShaders = TRUE;
  float m_fFadeLevel = 1.0f;

 protected:
  // ---- Steps of the frame, run by Create and Run ----
  HRESULT EnumerateAdapters();
  bool FindDepthStencilFormat(UINT adapter, D3DDEVTYPE deviceType, D3DFORMAT backBufferFormat,
                              D3DFORMAT* depthStencilFormat);
  HRESULT InitializeDevice();
  HRESULT StepFrame();
  // A frame's scene step, picture and fade, counted; not presented.
  HRESULT DrawFrame();
  // After the first frame, which is rendered but not shown: the scene's
  // time (and a benchmark's run) starts.
  void StartSceneTime();
  bool FirstFrameDone() const { return m_bFirstFrameDone; }
  void DrawFadeQuad(IDirect3DDevice8* device, float width, float height, float opacity);
  // Counting down to the monitor's power-off, and to the system's suspend;
  // the loop runs them on idle passes.
  void MonitorPowerOffStep();
  void SystemSuspendStep();
  // A key, a button or a mouse move: both countdowns start over.
  void OnUserInput();
  HRESULT ApplyDeviceCursor(HCURSOR cursor, IDirect3DDevice8* device);
  // A windowed device follows the window's client size (a host's window
  // that changes size).
  void FollowWindowSize(int width, int height);
  // Resets the device with the present parameters: the application's and
  // every other default-pool object is released first and made again after.
  HRESULT ResetDevice();
  // "Error in <source>, line <n>" and the crash callback: a failure that has
  // no message of its own.
  void FailHere(unsigned line);

  // Where the frame's outside dependencies come from; tests replace them.
  IDirect3D8* (*m_pfnCreateDirect3D)(UINT sdkVersion);
  void (*m_pfnExitProcess)(UINT exitCode);
  DWORD (*m_pfnMilliseconds)();
  void (*m_pfnSleep)(DWORD milliseconds);

 private:
  void LogPowerPolicies();
  // Releases the device after everything made on it, and unbinds the render
  // device from it.
  void ReleaseDevice();

  // What the frame step and the message handling remember between calls
  // (one application object runs per process, so these are per object).
  bool m_bFirstFrameDone = false;
  bool m_bFirstFrameShown = false;
  std::future<uint32_t> m_CpuEstimate;
  bool m_bShouldRenderStarted = false;
  double m_fLastRenderedTime = 0.0;
  bool m_bMonitorStepStarted = false;
  double m_fMonitorStepLastTime = 0.0;
  bool m_bSuspendStepStarted = false;
  DWORD m_dwSuspendStepLastTick = 0;
  bool m_bMouseSeen = false;
  SHORT m_nLastMouseX = 0;
  SHORT m_nLastMouseY = 0;
};

// The module instance Create was given.
extern HINSTANCE g_hD3DAppInstance;

// System information: the operating system's name, release and kernel (the
// name keeps its Windows origin; callers ask it by that name), and one
// adapter's identity.
bool BuildWindowsVersionText(char* buffer, size_t size);
std::string GetWindowsVersionString();
void LogAdapterIdentifier(D3DADAPTER_IDENTIFIER8 identifier);
