// An application over the frame for tests: the fake Direct3D object, a
// settable millisecond clock, no sleeping, no process exit, a bound of its
// own on a run; its hooks record their calls and answer what the test sets.
// Also a recording power service and a frame clock the test drives.
#pragma once

#include <string>
#include <vector>

#include "FakeDirect3D.h"
#include "d3dapp/D3DApp.h"
#include "d3dapp/FrameClock.h"
#include "utils/Log.h"
#include "windows.h"

namespace testing_d3d {

// Time the tests set by hand: the frame clock's counter (microseconds) and
// the millisecond clock of the suspend countdown.
struct ManualTime {
  static int64_t s_Microseconds;
  static DWORD s_Milliseconds;
  static int64_t Counter() { return s_Microseconds; }
  static DWORD Milliseconds() { return s_Milliseconds; }
  // The frame clock reads this time from now on, starting over. It starts
  // away from 0: a stop mark of 0 would read as "running".
  static void Install() {
    s_Microseconds = 1000000;
    s_Milliseconds = 1000;
    CFrameClock::Instance().SetCounterForTesting(&Counter, 1000000);
  }
  static void Uninstall() { CFrameClock::Instance().SetCounterForTesting(nullptr, 0); }
  static void Advance(double seconds) {
    s_Microseconds += int64_t(seconds * 1e6);
    s_Milliseconds += DWORD(seconds * 1000.0);
  }
};

class RecordingPower : public platform::PowerService {
 public:
  int DisplayPowerOffTimeout() override { return m_DisplayTimeout; }
  bool SetDisplayPower(int state) override {
    m_DisplayRequests.push_back(state);
    return true;
  }
  bool HasSuspendService() override { return m_HasSuspend; }
  unsigned IdleSleepTimeout() override { return m_IdleTimeout; }
  bool Suspend() override {
    ++m_SuspendRequests;
    return false;  // never a real sleep; the fake refuses
  }

  int m_DisplayTimeout = 0;
  unsigned m_IdleTimeout = 0;
  bool m_HasSuspend = false;
  std::vector<int> m_DisplayRequests;
  int m_SuspendRequests = 0;
};

class TestApplication : public CD3DApplication {
 public:
  explicit TestApplication(FakeDirect3D* d3d) {
    s_pD3D = d3d;
    m_pfnCreateDirect3D = [](UINT) -> IDirect3D8* {
      if (s_pD3D) s_pD3D->AddRef();
      return s_pD3D;
    };
    m_pfnExitProcess = [](UINT code) { s_ExitCode = int(code); };
    m_pfnMilliseconds = &ManualTime::Milliseconds;
    // The loop sleeps in a pass that draws nothing: the pass counts instead,
    // for the application made last (one runs at a time).
    s_pRunning = this;
    m_pfnSleep = [](DWORD) {
      if (s_pRunning) s_pRunning->Pass();
    };
    s_ExitCode = -1;
  }
  ~TestApplication() {
    if (s_pRunning == this) s_pRunning = nullptr;
  }

  HRESULT InitSceneOnce() override { return Hook("InitSceneOnce", m_InitSceneResult); }
  HRESULT BeforeCreateDevice() override { return Hook("BeforeCreateDevice"); }
  HRESULT InitDeviceObjects() override { return Hook("InitDeviceObjects", m_InitDeviceObjectsResult); }
  HRESULT RestoreDeviceObjects() override { return Hook("RestoreDeviceObjects"); }
  HRESULT AdvanceScene() override { return Hook("AdvanceScene", m_AdvanceResult); }
  HRESULT Render() override { return Hook("Render", m_RenderResult); }
  HRESULT InvalidateDeviceObjects() override { return Hook("InvalidateDeviceObjects"); }
  HRESULT DeleteDeviceObjects() override { return Hook("DeleteDeviceObjects"); }
  HRESULT FinalCleanup() override { return Hook("FinalCleanup"); }
  // A pass of the loop that may draw moves the clock on.
  bool ShouldRenderFrame() override {
    if (!Pass()) return false;
    ManualTime::Advance(m_ClockStepPerFrame);
    return true;
  }
  void OnBenchmarkEnd() override { Hook("OnBenchmarkEnd"); }
  LRESULT HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override {
    m_Messages.push_back(MSG{window, message, wParam, lParam, 0, {0, 0}});
    return CD3DApplication::HandleMessage(window, message, wParam, lParam);
  }

  // A run has a bound of its own in passes of its loop, those that draw
  // and those that wait (it never sleeps), past which it has gone wrong:
  // what should have ended it did not. It is then ended as a failed frame
  // ends it, and RanOut() says so. The runs here end within a few frames.
  static constexpr unsigned kRunPasses = 1000;
  bool RanOut() const { return m_Passes > kRunPasses; }

  size_t HookCount(const std::string& name) const {
    size_t count = 0;
    for (const std::string& hook : m_Hooks) count += hook == name;
    return count;
  }
  size_t MessageCount(UINT message, WPARAM wParam) const {
    size_t count = 0;
    for (const MSG& msg : m_Messages) count += msg.message == message && msg.wParam == wParam;
    return count;
  }

  using CD3DApplication::ApplyDeviceCursor;
  using CD3DApplication::DrawFadeQuad;
  using CD3DApplication::EnumerateAdapters;
  using CD3DApplication::InitializeDevice;
  using CD3DApplication::MonitorPowerOffStep;
  using CD3DApplication::StepFrame;
  using CD3DApplication::SystemSuspendStep;

  std::vector<std::string> m_Hooks;
  std::vector<MSG> m_Messages;
  HRESULT m_InitSceneResult = S_OK;
  HRESULT m_InitDeviceObjectsResult = S_OK;
  HRESULT m_AdvanceResult = S_OK;
  HRESULT m_RenderResult = S_OK;
  double m_ClockStepPerFrame = 0.0;
  static FakeDirect3D* s_pD3D;
  static int s_ExitCode;

 private:
  // Counts a pass; false once the run is past its bound.
  bool Pass() {
    if (++m_Passes <= kRunPasses) return true;
    if (m_Passes == kRunPasses + 1) {
      m_bActive = FALSE;
      PostMessageA(m_hWnd, WM_CLOSE, 0, 0);
    }
    return false;
  }

  unsigned m_Passes = 0;
  static TestApplication* s_pRunning;
  HRESULT Hook(const char* name, HRESULT result = S_OK) {
    m_Hooks.push_back(name);
    return result;
  }
};

// The log written since the object was made.
class LogSince {
 public:
  LogSince() : m_Start(g_Log.GetText().size()) {}
  std::string Text() const { return g_Log.GetText().substr(m_Start); }
  bool Has(const std::string& line) const { return Text().find(line) != std::string::npos; }

 private:
  size_t m_Start;
};

}  // namespace testing_d3d
