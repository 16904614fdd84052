// The frame with real windows (needs a display) over the fake Direct3D
// object: Create, the message loop and its endings, and the monitor
// power-off path with its messages.
#include <gtest/gtest.h>

#include "TestApplication.h"
#include "d3dapp/Benchmark.h"
#include "utils/Timer.h"

using namespace testing_d3d;

namespace {
class D3DAppGLTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ManualTime::Install();
    m_Power.m_DisplayTimeout = 5;
    m_pPreviousPower = platform::SetPowerService(&m_Power);
  }
  void TearDown() override {
    platform::SetPowerService(m_pPreviousPower);
    ManualTime::Uninstall();
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
  }

  // Dispatches what is waiting (and what SDL2 delivers meanwhile).
  static void Pump() {
    MSG msg;
    for (int pass = 0; pass < 5; ++pass) {
      while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE) && msg.message != WM_QUIT) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
      }
      Sleep(2);
    }
  }

  FakeDirect3D m_D3D;
  RecordingPower m_Power;
  platform::PowerService* m_pPreviousPower = nullptr;
};
}  // namespace

TEST_F(D3DAppGLTest, CreateOpensTheWindowAndTheDeviceAndLogsTheMachine) {
  LogSince log;
  {
    TestApplication app(&m_D3D);
    app.m_dwCreationWidth = 320;
    app.m_dwCreationHeight = 200;
    ASSERT_EQ(app.Create(GetModuleHandleA(nullptr)), S_OK);
    ASSERT_NE(app.m_hWnd, nullptr);
    char className[64] = {};
    EXPECT_EQ(GetWindowTextA(app.m_hWnd, className, sizeof(className)), 16);
    EXPECT_STREQ(className, "D3D8 Application");
    RECT client;
    GetClientRect(app.m_hWnd, &client);
    EXPECT_EQ(client.right, 320);
    ASSERT_NE(app.m_pd3dDevice, nullptr);
    // Windowed: the back buffer is the client area, in the desktop's format.
    EXPECT_EQ(m_D3D.m_CreateParameters[0].BackBufferWidth, 320u);
    EXPECT_EQ(m_D3D.m_CreateParameters[0].BackBufferFormat, D3DFMT_X8R8G8B8);
    EXPECT_TRUE(app.m_bReady);
    EXPECT_TRUE(app.m_bActive);
    EXPECT_EQ(app.m_nMonitorPowerOffTimeout, 5);
    EXPECT_EQ(app.m_Hooks.front(), "InitSceneOnce");
    app.ReleaseDirect3D();
    EXPECT_FALSE(IsWindow(app.m_hWnd));
  }
  EXPECT_TRUE(log.Has("Local date/time: "));
  EXPECT_TRUE(log.Has("Monitor 0 found. l: 0 r: "));
  EXPECT_TRUE(log.Has("Adapter description: Fake adapter\n"));
  EXPECT_TRUE(log.Has("Using device: HAL (hw vp): Fake adapter\n"));
  EXPECT_TRUE(log.Has("PM: MonitorPowerOffTimeOut: 5\n"));
  // No manager program, no power service: neither is reported as found.
  EXPECT_FALSE(log.Has("PM: Found"));
  EXPECT_TRUE(log.Has("PM: powrprof.dll not found!\n"));
  EXPECT_EQ(m_D3D.m_Refs, 1u);
  EXPECT_EQ(m_D3D.LastDevice()->m_Refs, 0u);
}

TEST_F(D3DAppGLTest, AFailedFrameClosesTheWindowThroughTheNormalPath) {
  TestApplication app(&m_D3D);
  ASSERT_EQ(app.Create(GetModuleHandleA(nullptr)), S_OK);
  app.m_RenderResult = E_FAIL;
  ManualTime::Advance(0.02);
  LogSince log;
  EXPECT_EQ(app.Run(), 0);
  ASSERT_FALSE(app.RanOut()) << "the run was ended after " << app.kRunPasses
                             << " passes of its loop waiting for the failed frame to end it";
  EXPECT_EQ(app.HookCount("Render"), 1u);
  EXPECT_EQ(app.HookCount("InvalidateDeviceObjects"), 1u);
  EXPECT_EQ(app.HookCount("DeleteDeviceObjects"), 1u);
  EXPECT_EQ(app.HookCount("FinalCleanup"), 1u);
  EXPECT_TRUE(log.Has("Release m_pd3dDevice\n"));
  EXPECT_TRUE(log.Has("FinalCleanup\n"));
  EXPECT_FALSE(IsWindow(app.m_hWnd));
  EXPECT_EQ(app.m_pd3dDevice, nullptr);
  EXPECT_EQ(m_D3D.LastDevice()->m_Refs, 0u);
  EXPECT_EQ(m_D3D.m_Refs, 1u);
  app.ReleaseDirect3D();
}

TEST_F(D3DAppGLTest, BenchmarkRunEndsAtItsFrameLimit) {
  CBenchroveController* controller = BenchroveHost::Instance();
  controller->m_bRunActive = true;
  controller->m_FrameLimit = 3;
  {
    TestApplication app(&m_D3D);
    EXPECT_EQ(g_TimerMode, 1);  // fixed steps of scene time
    ASSERT_EQ(app.Create(GetModuleHandleA(nullptr)), S_OK);
    // A frame needs clock time to pass; the test's clock moves before each.
    app.m_ClockStepPerFrame = 0.01;
    EXPECT_EQ(app.Run(), 0);
    EXPECT_FALSE(app.RanOut()) << "the run was ended after " << app.kRunPasses
                               << " passes of its loop waiting for its frame limit to end it";
    // The first of the three was not presented.
    EXPECT_EQ(app.m_dwRenderedFrames, 3u);
    EXPECT_EQ(m_D3D.LastDevice() ? m_D3D.LastDevice()->Count("Present") : 0u, 2u);
    EXPECT_EQ(app.HookCount("OnBenchmarkEnd"), 1u);
    app.ReleaseDirect3D();
  }
  controller->m_bRunActive = false;
  controller->m_FrameLimit = 3000;
  g_TimerMode = 0;
}

TEST_F(D3DAppGLTest, MonitorGoesOffAfterItsTimeoutAndInputBringsItBack) {
  TestApplication app(&m_D3D);
  ASSERT_EQ(app.Create(GetModuleHandleA(nullptr)), S_OK);
  app.MonitorPowerOffStep();  // the countdown starts
  ManualTime::Advance(3.0);
  app.MonitorPowerOffStep();
  EXPECT_NEAR(app.m_fMonitorOffCountdown, 2.0f, 1e-3f);
  EXPECT_FALSE(app.m_bMonitorOff);

  LogSince log;
  FakeDevice* device = m_D3D.LastDevice();
  device->ClearCalls();
  ManualTime::Advance(2.5);
  app.MonitorPowerOffStep();
  EXPECT_TRUE(app.m_bMonitorOff);
  EXPECT_FALSE(app.m_bActive);
  EXPECT_TRUE(log.Has("PM: sending SC_MONITORPOWER\n"));
  // A black picture, then the shell hears of it, then the broadcast reached
  // the window (and, by default, the display).
  EXPECT_EQ(device->Count("Clear"), 1u);
  EXPECT_EQ(device->Count("Present"), 1u);
  EXPECT_EQ(app.MessageCount(WM_USER, 1), 1u);
  EXPECT_EQ(app.MessageCount(WM_SYSCOMMAND, SC_MONITORPOWER), 1u);
  EXPECT_TRUE(log.Has("SC_MONITORPOWER received.\n"));
  EXPECT_EQ(m_Power.m_DisplayRequests, std::vector<int>{1});
  // Scene time and the frame clock stand still meanwhile.
  const double stoppedAt = CFrameClock::Instance().ApplicationTime();
  ManualTime::Advance(10.0);
  EXPECT_EQ(CFrameClock::Instance().ApplicationTime(), stoppedAt);

  ASSERT_TRUE(win32::InjectKey(app.m_hWnd, VK_SPACE, true));
  Pump();
  EXPECT_TRUE(log.Has("PM: monitor power on\n"));
  EXPECT_FALSE(app.m_bMonitorOff);
  EXPECT_TRUE(app.m_bActive);
  EXPECT_EQ(app.MessageCount(WM_USER, 0), 1u);
  EXPECT_EQ(app.m_fMonitorOffCountdown, 5.0f);
  win32::InjectKey(app.m_hWnd, VK_SPACE, false);
  Pump();
  app.ReleaseDirect3D();
}

TEST_F(D3DAppGLTest, ManagerProgramDecidesWhenItsEventsExist) {
  // Made in this process under the manager's names, the events are what the
  // frame opens.
  HANDLE stop = CreateEventA(nullptr, FALSE, FALSE, "Korvimane screensaver manager event stop timer");
  HANDLE start = CreateEventA(nullptr, FALSE, FALSE, "Korvimane screensaver manager event start timer");
  HANDLE restart = CreateEventA(nullptr, FALSE, FALSE, "Korvimane screensaver manager event restart timer");
  HANDLE powerOff = CreateEventA(nullptr, FALSE, FALSE, "Korvimane screensaver manager event monitor power off");
  LogSince log;
  {
    TestApplication app(&m_D3D);
    ASSERT_EQ(app.Create(GetModuleHandleA(nullptr)), S_OK);
    EXPECT_TRUE(log.Has("PM: Found m_hMonitorPowerTimerStopEvent\n"));
    EXPECT_TRUE(log.Has("PM: Found m_hMonitorPowerOffEvent\n"));
    app.MonitorPowerOffStep();
    ManualTime::Advance(60.0);  // far past the system's time-out
    app.MonitorPowerOffStep();
    EXPECT_EQ(app.m_fMonitorOffCountdown, 1.0f);  // held while the manager is silent
    EXPECT_FALSE(app.m_bMonitorOff);
    app.HandleMessage(app.m_hWnd, WM_KEYDOWN, 'A', 0);
    EXPECT_EQ(WaitForSingleObject(restart, 0), DWORD(WAIT_OBJECT_0));

    SetEvent(powerOff);
    app.MonitorPowerOffStep();
    EXPECT_TRUE(log.Has("PM: m_hMonitorPowerOffEvent is signaling\n"));
    EXPECT_TRUE(app.m_bMonitorOff);
    EXPECT_EQ(WaitForSingleObject(stop, 0), DWORD(WAIT_OBJECT_0));
    app.HandleMessage(app.m_hWnd, WM_LBUTTONDOWN, 0, 0);
    EXPECT_EQ(WaitForSingleObject(start, 0), DWORD(WAIT_OBJECT_0));
    app.ReleaseDirect3D();
  }
  for (HANDLE event : {stop, start, restart, powerOff}) CloseHandle(event);
}

TEST_F(D3DAppGLTest, NoTimeoutNeverTurnsTheMonitorOff) {
  m_Power.m_DisplayTimeout = 0;
  TestApplication app(&m_D3D);
  ASSERT_EQ(app.Create(GetModuleHandleA(nullptr)), S_OK);
  app.MonitorPowerOffStep();
  ManualTime::Advance(1000.0);
  app.MonitorPowerOffStep();
  EXPECT_FALSE(app.m_bMonitorOff);
  EXPECT_TRUE(m_Power.m_DisplayRequests.empty());
  app.ReleaseDirect3D();
}
