// The frame without windows: the adapter table, device creation and its
// fall-back, the frame step (first frame, lost device, fade quad), the power
// countdowns on a clock the test drives, the error texts, the device cursor
// and the system-information log.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "TestApplication.h"
#include "d3dapp/MouseInput.h"
#include "d3dapp/RenderDevice.h"
#include "d3dapp/TexMap.h"
#include "d3dapp/TextLayer.h"
#include "utils/LanguageTable.h"
#include "utils/Timer.h"

using namespace testing_d3d;

namespace {
class D3DAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ManualTime::Install();
    m_pPreviousPower = platform::SetPowerService(&m_Power);
  }
  void TearDown() override {
    platform::SetPowerService(m_pPreviousPower);
    ManualTime::Uninstall();
  }

  // The application with a device made as Create would: table, client size,
  // device. Full screen in the desktop mode unless windowed.
  std::unique_ptr<TestApplication> AppWithDevice(bool windowed = false) {
    auto app = std::make_unique<TestApplication>(&m_D3D);
    app->m_pD3D = &m_D3D;
    m_D3D.AddRef();
    EXPECT_EQ(app->EnumerateAdapters(), S_OK);
    app->m_bWindowed = windowed ? TRUE : FALSE;
    SetRect(&app->m_rcWindowClient, 0, 0, 800, 600);
    app->m_hWndFocus = nullptr;
    EXPECT_EQ(app->InitializeDevice(), S_OK);
    app->m_bReady = TRUE;
    return app;
  }

  FakeDirect3D m_D3D;
  RecordingPower m_Power;
  platform::PowerService* m_pPreviousPower = nullptr;
};
}  // namespace

// ---- Adapter table ---------------------------------------------------------------------------------------------------

TEST_F(D3DAppTest, AdapterTableKeepsDistinctModesOfAtLeast640x480InModeOrder) {
  TestApplication app(&m_D3D);
  app.m_pD3D = &m_D3D;
  ASSERT_EQ(app.EnumerateAdapters(), S_OK);
  ASSERT_EQ(app.m_dwNumAdapters, 1u);
  const D3DDeviceInfo& device = app.m_Adapters[0].devices[0];
  // 320 x 240 is dropped; the two 640 x 480 X8R8G8B8 modes (60 and 75 Hz)
  // make one record; 16-bit comes before 32-bit of the same size.
  ASSERT_EQ(device.dwNumModes, 4u);
  EXPECT_EQ(device.modes[0].Format, D3DFMT_R5G6B5);
  EXPECT_EQ(device.modes[1].Width, 640u);
  EXPECT_EQ(device.modes[1].Format, D3DFMT_X8R8G8B8);
  EXPECT_EQ(device.modes[3].Width, 1280u);
  EXPECT_EQ(device.modes[0].dwBehavior, DWORD(D3DCREATE_HARDWARE_VERTEXPROCESSING));
  // The deepest depth format the adapter offers.
  EXPECT_EQ(device.modes[0].DepthStencilFormat, D3DFMT_D24S8);
  // The desktop mode is adapter 0's current mode; windowed is possible.
  EXPECT_EQ(device.dwCurrentMode, 3u);
  EXPECT_TRUE(device.bCanDoWindowed);
  EXPECT_TRUE(app.m_bWindowed);
}

TEST_F(D3DAppTest, AdapterTableCases) {
  const struct {
    const char* name;
    std::function<void(FakeDirect3D&)> setUp;
    DWORD adapters;
    DWORD modes;  // of the first record
    DWORD behavior;
    DWORD currentMode;
  } cases[] = {
      {"an adapter of small modes only takes no record", [](FakeDirect3D& d3d) {
         d3d.m_Adapters.insert(d3d.m_Adapters.begin(), FakeDirect3D::StandardAdapter());
         d3d.m_Adapters[0].modes = {{320, 240, 60, D3DFMT_X8R8G8B8}, {512, 384, 60, D3DFMT_X8R8G8B8}};
         d3d.m_Adapters[1].identifier.DeviceId = 0x2222;
       }, 1, 4, D3DCREATE_HARDWARE_VERTEXPROCESSING, 3},
      {"no depth format leaves no mode", [](FakeDirect3D& d3d) { d3d.m_Adapters[0].depthFormats.clear(); }, 0, 0, 0,
       0},
      {"hardware T&L without vertex shaders is software vertex processing",
       [](FakeDirect3D& d3d) { d3d.m_Adapters[0].caps.VertexShaderVersion = 0xFFFE0000; }, 1, 4,
       D3DCREATE_SOFTWARE_VERTEXPROCESSING, 3},
      {"a desktop mode not in the table makes the first record current",
       [](FakeDirect3D& d3d) { d3d.m_Adapters[0].desktop = {1600, 1200, 60, D3DFMT_X8R8G8B8}; }, 1, 4,
       D3DCREATE_HARDWARE_VERTEXPROCESSING, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDirect3D d3d;
    c.setUp(d3d);
    TestApplication app(&d3d);
    app.m_pD3D = &d3d;
    const HRESULT hr = app.EnumerateAdapters();
    EXPECT_EQ(hr, c.adapters ? S_OK : HRESULT(D3DAPPERR_NOCOMPATIBLEDEVICES));
    EXPECT_EQ(app.m_dwNumAdapters, c.adapters);
    if (!c.adapters) continue;
    const D3DDeviceInfo& device = app.m_Adapters[0].devices[0];
    EXPECT_EQ(device.dwNumModes, c.modes);
    EXPECT_EQ(device.modes[0].dwBehavior, c.behavior);
    EXPECT_EQ(device.dwCurrentMode, c.currentMode);
    if (d3d.m_Adapters.size() > 1) {
      EXPECT_EQ(app.m_Adapters[0].d3dAdapterIdentifier.DeviceId, 0x2222u);
    }
  }
}

TEST_F(D3DAppTest, NoUsableAdapterShowsTheMessageAndEndsTheProcess) {
  m_D3D.m_Adapters[0].depthFormats.clear();
  LogSince log;
  TestApplication app(&m_D3D);
  EXPECT_EQ(app.Create(GetModuleHandleA(nullptr)), HRESULT(D3DAPPERR_NOHARDWAREDEVICE));
  EXPECT_EQ(TestApplication::s_ExitCode, 0);
  EXPECT_TRUE(log.Has("No hardware-accelerated Direct3D devices"));
  EXPECT_TRUE(log.Has("Device 0:"));
  EXPECT_EQ(app.m_pD3D, nullptr);
  EXPECT_EQ(m_D3D.m_Refs, 1u);
}

// ---- Device creation -------------------------------------------------------------------------------------------------

TEST_F(D3DAppTest, FullScreenDeviceTakesTheModeAndPresentsImmediately) {
  LogSince log;
  auto app = AppWithDevice();
  ASSERT_EQ(m_D3D.m_CreateParameters.size(), 1u);
  const D3DPRESENT_PARAMETERS& p = m_D3D.m_CreateParameters[0];
  EXPECT_EQ(p.BackBufferWidth, 1280u);
  EXPECT_EQ(p.BackBufferHeight, 1024u);
  EXPECT_FALSE(p.Windowed);
  EXPECT_EQ(p.SwapEffect, D3DSWAPEFFECT_DISCARD);
  EXPECT_EQ(p.FullScreen_PresentationInterval, D3DPRESENT_INTERVAL_IMMEDIATE);
  EXPECT_EQ(p.AutoDepthStencilFormat, D3DFMT_D24S8);
  EXPECT_EQ(app->m_fLayoutScaleX, 1.25f);
  EXPECT_EQ(app->m_d3dsdBackBuffer.Width, 1280u);
  EXPECT_TRUE(app->m_bActive);
  EXPECT_EQ(CRenderDevice::Instance()->GetDevice(), m_D3D.LastDevice());
  EXPECT_TRUE(log.Has("Using device: HAL (hw vp): Fake adapter\n"));
  EXPECT_TRUE(log.Has("Available texture memory: 64.00 MB\n"));
  // Scene time stands at 0, paused, until the first frame.
  EXPECT_EQ(app->m_pGlobalTimer->GetTime(), 0.0f);
  EXPECT_EQ((std::vector<std::string>{"BeforeCreateDevice", "InitDeviceObjects", "RestoreDeviceObjects"}),
            app->m_Hooks);
}

TEST_F(D3DAppTest, TheDeviceComesWithTheMouseAcquiredForTheControlledCamera) {
  ReleaseMouseInput();
  auto app = AppWithDevice();
  IDirectInputDevice8* mouse = GetMouseInputDevice();
  ASSERT_NE(mouse, nullptr);
  DIMOUSESTATE state;
  EXPECT_EQ(mouse->GetDeviceState(sizeof(state), &state), DI_OK);  // acquired in the standard format
  ReleaseMouseInput();
}

TEST_F(D3DAppTest, FailedCreationFallsBackTo640x480Sixteen) {
  m_D3D.m_CreateResults = {E_FAIL};
  auto app = AppWithDevice();
  ASSERT_EQ(m_D3D.m_CreateParameters.size(), 2u);
  const D3DPRESENT_PARAMETERS& p = m_D3D.m_CreateParameters[1];
  EXPECT_EQ(p.BackBufferWidth, 640u);
  EXPECT_EQ(p.BackBufferFormat, D3DFMT_R5G6B5);
  EXPECT_EQ(p.SwapEffect, D3DSWAPEFFECT_COPY);
  EXPECT_EQ(app->m_fLayoutScaleX, 0.625f);
  EXPECT_EQ(app->m_fLayoutScaleY, 0.625f);
  EXPECT_EQ(app->m_Adapters[0].devices[0].dwCurrentMode, 0u);  // the 640 x 480 R5G6B5 record
}

TEST_F(D3DAppTest, CreationThatFailsTwiceIsLoggedAndReturned) {
  m_D3D.m_CreateResults = {D3DERR_OUTOFVIDEOMEMORY, D3DERR_OUTOFVIDEOMEMORY};
  TestApplication app(&m_D3D);
  app.m_pD3D = &m_D3D;
  ASSERT_EQ(app.EnumerateAdapters(), S_OK);
  LogSince log;
  EXPECT_EQ(app.InitializeDevice(), D3DERR_OUTOFVIDEOMEMORY);
  EXPECT_TRUE(log.Has("Can't CreateDevice: D3DERR_OUTOFVIDEOMEMORY!\n")) << log.Text();
  EXPECT_EQ(app.m_pd3dDevice, nullptr);
  EXPECT_FALSE(app.m_bActive);
  EXPECT_EQ(app.HookCount("InitDeviceObjects"), 0u);
}

TEST_F(D3DAppTest, FailingDeviceObjectsReleaseTheDevice) {
  TestApplication app(&m_D3D);
  app.m_pD3D = &m_D3D;
  ASSERT_EQ(app.EnumerateAdapters(), S_OK);
  app.m_InitDeviceObjectsResult = E_FAIL;
  LogSince log;
  EXPECT_EQ(app.InitializeDevice(), E_FAIL);
  EXPECT_TRUE(log.Has("Error: InitDeviceObjects FAILED!\n"));
  EXPECT_EQ(app.HookCount("InvalidateDeviceObjects"), 1u);
  EXPECT_EQ(app.HookCount("DeleteDeviceObjects"), 1u);
  EXPECT_EQ(app.HookCount("RestoreDeviceObjects"), 0u);
  EXPECT_EQ(m_D3D.LastDevice()->m_Refs, 0u);
  EXPECT_FALSE(app.m_bActive);
}

TEST_F(D3DAppTest, AReleasedDeviceIsReachedByNothingAfterwards) {
  auto app = AppWithDevice();
  FakeDevice* device = m_D3D.LastDevice();
  device->m_MakeBuffers = true;
  CRenderDevice* renderDevice = CRenderDevice::Instance();
  ASSERT_EQ(renderDevice->GetDevice(), device);
  // The overlay's buffers, and a buffer whose maker never lets go of it.
  DrawRect(0, 0, 10, 10, 1.0f, 1.0f, 1.0f, 1.0f);
  IDirect3DVertexBuffer8* stream = nullptr;
  ASSERT_EQ(renderDevice->CreateVertexBuffer(64, 0, D3DFVF_XYZ, D3DPOOL_MANAGED, &stream), S_OK);
  ASSERT_EQ(device->m_VertexBuffers.size(), 2u);

  app->CleanupDevice();
  EXPECT_EQ(device->m_Refs, 0u);
  EXPECT_EQ(renderDevice->GetDevice(), nullptr);
  EXPECT_EQ(renderDevice->GetBufferBytes(), 0u);
  // The overlay's two buffers were gone before the device.
  ASSERT_EQ(device->m_Lifetime.size(), 3u);
  EXPECT_EQ(device->m_Lifetime.back(), "device released");
  EXPECT_EQ(std::count(device->m_Lifetime.begin(), device->m_Lifetime.end(), "buffer released"), 2);
  EXPECT_EQ(device->m_VertexBuffers[1]->m_Refs, 1u);  // the maker's own reference

  // Text, rectangles, states and textures afterwards reach nothing.
  device->ClearCalls();
  DrawRect(0, 0, 10, 10, 1.0f, 1.0f, 1.0f, 1.0f);
  const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  CTextRenderer::Instance()->AddText(10, 10, "late", white, 1.0f);
  CTextRenderer::Instance()->Render();
  CTextRenderer::Instance()->Clear();
  renderDevice->SetRenderState(D3DRS_ZENABLE, FALSE);
  IDirect3DTexture8* texture = nullptr;
  EXPECT_TRUE(FAILED(renderDevice->CreateRenderTargetTexture(64, 64, D3DFMT_X8R8G8B8, &texture)));
  EXPECT_EQ(ChooseOpaqueFormat(renderDevice->GetDevice()), D3DFMT_UNKNOWN);
  EXPECT_TRUE(device->m_Calls.empty()) << device->m_Calls.front().name;
  stream->Release();
}

// ---- Frame step ------------------------------------------------------------------------------------------------------

TEST_F(D3DAppTest, FirstFrameIsRenderedButNotPresented) {
  auto app = AppWithDevice();
  FakeDevice* device = m_D3D.LastDevice();
  device->ClearCalls();
  ManualTime::Advance(0.02);
  ASSERT_EQ(app->StepFrame(), S_OK);
  EXPECT_EQ(app->HookCount("AdvanceScene"), 1u);
  EXPECT_EQ(app->HookCount("Render"), 1u);
  EXPECT_EQ(app->m_dwRenderedFrames, 1u);
  EXPECT_EQ(device->Count("Present"), 0u);
  // Scene time runs from here.
  auto* realTimer = dynamic_cast<CGlobalRealTimer<CQueryPerformanceTimer>*>(app->m_pGlobalTimer);
  ASSERT_NE(realTimer, nullptr);
  EXPECT_FALSE(realTimer->IsPaused());

  ManualTime::Advance(0.02);
  ASSERT_EQ(app->StepFrame(), S_OK);
  EXPECT_EQ(app->m_dwRenderedFrames, 2u);
  EXPECT_EQ(device->Count("Present"), 1u);
}

TEST_F(D3DAppTest, LostDeviceSkipsTheFrameWithoutDrawing) {
  for (HRESULT lost : {D3DERR_DEVICELOST, D3DERR_DEVICENOTRESET}) {
    auto app = AppWithDevice();
    FakeDevice* device = m_D3D.LastDevice();
    device->ClearCalls();
    device->m_CooperativeLevel = lost;
    ManualTime::Advance(0.02);
    EXPECT_EQ(app->StepFrame(), S_OK);
    EXPECT_EQ(app->HookCount("AdvanceScene"), 0u);
    EXPECT_EQ(app->HookCount("Render"), 0u);
    EXPECT_EQ(app->m_dwRenderedFrames, 0u);
    EXPECT_EQ(device->Count("Present"), 0u);
    EXPECT_EQ(device->Count("Reset"), 0u);  // never reset
    // Any other failure fails the frame.
    device->m_CooperativeLevel = D3DERR_DRIVERINTERNALERROR;
    EXPECT_EQ(app->StepFrame(), D3DERR_DRIVERINTERNALERROR);
  }
}

TEST_F(D3DAppTest, FrameWithoutElapsedTimeIsSkippedAndFailingHooksFailTheFrame) {
  auto app = AppWithDevice();
  // No time passed since the clock last read.
  CFrameClock::Instance().ElapsedTime();
  EXPECT_EQ(app->StepFrame(), S_OK);
  EXPECT_EQ(app->HookCount("AdvanceScene"), 0u);
  EXPECT_EQ(app->m_dwRenderedFrames, 0u);

  app->m_RenderResult = E_FAIL;
  ManualTime::Advance(0.02);
  EXPECT_EQ(app->StepFrame(), E_FAIL);
  EXPECT_EQ(app->m_dwRenderedFrames, 0u);
}

TEST_F(D3DAppTest, FadeQuadDarkensByOpacityAndPutsStatesBack) {
  auto app = AppWithDevice();
  FakeDevice* device = m_D3D.LastDevice();
  CRenderDevice* cache = CRenderDevice::Instance();
  device->ClearCalls();
  app->DrawFadeQuad(device, 1280.0f, 1024.0f, 0.0f);
  EXPECT_TRUE(device->m_Calls.empty());

  app->DrawFadeQuad(device, 1280.0f, 1024.0f, 0.5f);
  ASSERT_EQ(device->Count("DrawIndexedPrimitiveUP"), 1u);
  ASSERT_EQ(device->m_LastVertices.size(), 80u);
  D3DCOLOR colour;
  memcpy(&colour, device->m_LastVertices.data() + 16, sizeof(colour));
  EXPECT_EQ(colour, 0x7F000000u);  // 0.5 x 255 truncated, black
  float x;
  memcpy(&x, device->m_LastVertices.data() + 20, sizeof(x));
  EXPECT_EQ(x, 1280.0f);
  EXPECT_EQ((std::vector<uint16_t>{0, 1, 2, 0, 2, 3}), device->m_LastIndices);
  EXPECT_EQ(device->m_Viewport.Width, 1280u);
  EXPECT_EQ(device->m_VertexShader, DWORD(D3DFVF_XYZRHW | D3DFVF_DIFFUSE));
  // The states are the new device's again.
  EXPECT_EQ(cache->GetRenderState(D3DRS_ALPHABLENDENABLE), DWORD(FALSE));
  EXPECT_EQ(cache->GetRenderState(D3DRS_ZENABLE), 1u);
  EXPECT_EQ(cache->GetTextureStageState(0, D3DTSS_COLOROP), DWORD(D3DTOP_MODULATE));
  EXPECT_EQ(cache->GetOpenFrameCount(), 0u);
}

// ---- Power -----------------------------------------------------------------------------------------------------------

TEST_F(D3DAppTest, SuspendCountdownAsksTheServiceAndEndsTheEngine) {
  m_Power.m_HasSuspend = true;
  auto app = AppWithDevice();
  app->m_nIdleTimeout = 2;
  app->m_fSuspendCountdown = 2.0f;
  LogSince log;
  app->SystemSuspendStep();  // starts counting
  ManualTime::Advance(1.5);
  app->SystemSuspendStep();
  EXPECT_EQ(m_Power.m_SuspendRequests, 0);
  EXPECT_NEAR(app->m_fSuspendCountdown, 0.5f, 1e-3f);
  ManualTime::Advance(1.0);
  app->SystemSuspendStep();
  EXPECT_FALSE(app->m_bActive);
  EXPECT_TRUE(log.Has("PM: executing SetSuspendState\n"));
  // The fake refuses both requests: the countdown is off for the run.
  EXPECT_EQ(m_Power.m_SuspendRequests, 2);
  EXPECT_TRUE(log.Has("PM: SetSuspendState call failed! Error code: 50\n"));
  EXPECT_TRUE(log.Has("PM: SetSystemPowerState call failed! Error code: 50\n"));
  EXPECT_EQ(app->m_nIdleTimeout, 0);
}

TEST_F(D3DAppTest, SuspendCountdownWithoutAServiceSwitchesItselfOff) {
  auto app = AppWithDevice();
  app->m_nIdleTimeout = 1;
  app->m_fSuspendCountdown = 1.0f;
  LogSince log;
  app->SystemSuspendStep();
  ManualTime::Advance(2.0);
  app->SystemSuspendStep();
  EXPECT_TRUE(log.Has("PM: powrprof.dll not found!\n"));
  EXPECT_EQ(app->m_nIdleTimeout, 0);
  EXPECT_TRUE(app->m_bActive);  // the engine goes on
  EXPECT_EQ(m_Power.m_SuspendRequests, 0);
}

TEST_F(D3DAppTest, InputRestartsTheCountdownsButAStillMouseDoesNot) {
  auto app = AppWithDevice();
  app->m_nMonitorPowerOffTimeout = 60;
  app->m_nIdleTimeout = 600;
  app->m_fMonitorOffCountdown = 5.0f;
  app->m_fSuspendCountdown = 5.0f;
  app->HandleMessage(nullptr, WM_MOUSEMOVE, 0, MAKELPARAM(10, 20));  // the first sets the position
  EXPECT_EQ(app->m_fMonitorOffCountdown, 5.0f);
  app->HandleMessage(nullptr, WM_MOUSEMOVE, 0, MAKELPARAM(10, 20));
  EXPECT_EQ(app->m_fMonitorOffCountdown, 5.0f);
  // The device cursor follows only a real move: the warp that places it
  // reports a move to the same place, which must not warp again.
  FakeDevice* device = m_D3D.LastDevice();
  const size_t warps = device->Count("SetCursorPosition");
  app->HandleMessage(nullptr, WM_MOUSEMOVE, 0, MAKELPARAM(11, 20));
  EXPECT_EQ(app->m_fMonitorOffCountdown, 60.0f);
  EXPECT_EQ(app->m_fSuspendCountdown, 600.0f);
  EXPECT_EQ(device->Count("SetCursorPosition"), warps + 1);
  app->HandleMessage(nullptr, WM_MOUSEMOVE, 0, MAKELPARAM(11, 20));
  EXPECT_EQ(device->Count("SetCursorPosition"), warps + 1);
  app->m_fMonitorOffCountdown = 1.0f;
  app->HandleMessage(nullptr, WM_RBUTTONDOWN, 0, 0);
  EXPECT_EQ(app->m_fMonitorOffCountdown, 60.0f);
  // Any sender's monitor power command brings the countdown down at once.
  app->HandleMessage(nullptr, WM_SYSCOMMAND, SC_MONITORPOWER, 2);
  EXPECT_EQ(app->m_fMonitorOffCountdown, -1.0f);
}

TEST_F(D3DAppTest, FullScreenWindowKeepsItsPlaceAndHidesTheCursor) {
  auto app = AppWithDevice();
  EXPECT_EQ(app->HandleMessage(nullptr, WM_NCHITTEST, 0, 0), LRESULT(HTCLIENT));
  EXPECT_EQ(app->HandleMessage(nullptr, WM_SYSCOMMAND, SC_MOVE, 0), 1);
  EXPECT_EQ(app->HandleMessage(nullptr, WM_SETCURSOR, 0, 0), TRUE);
  EXPECT_EQ(app->HandleMessage(nullptr, WM_POWERBROADCAST, PBT_APMQUERYSUSPEND, 0), TRUE);
  app->m_bWindowed = TRUE;
  EXPECT_EQ(app->HandleMessage(nullptr, WM_SYSCOMMAND, SC_MOVE, 0), 0);
}

// ---- Error messages --------------------------------------------------------------------------------------------------

namespace {
// Translates as the application shell does: the built-in language table,
// block "Screensaver".
class GermanApplication : public TestApplication {
 public:
  explicit GermanApplication(FakeDirect3D* d3d) : TestApplication(d3d), m_Table("") {
    m_Table.SelectLanguage("de");
    m_Table.SelectTextBlock("Screensaver");
  }
  std::string Translate(std::string text) override { return m_Table.Translate(text); }
  CLanguageTable m_Table;
};
}  // namespace

TEST_F(D3DAppTest, ErrorTextsAreTranslatedWhereTheyShouldBe) {
  GermanApplication app(&m_D3D);
  const std::string exit = "\n\nDer Bildschirmschoner wird jetzt beendet.";
  const struct {
    HRESULT code;
    std::string text;
  } cases[] = {
      {E_OUTOFMEMORY, "Nicht gen\xFCgend Arbeitsspeicher."},
      {D3DERR_OUTOFVIDEOMEMORY, "Nicht gen\xFCgend Grafikspeicher f\xFCr den gew\xE4hlten Modus."},
      {HRESULT(D3DAPPERR_NOHARDWAREDEVICE),
       "Es wurden keine Direct3D-Ger\xE4te mit Hardwarebeschleunigung gefunden.\nWeitere Informationen: "
       "https://www.korvimane.com/help/"},
      {HRESULT(D3DAPPERR_NOCOMPATIBLEDEVICES),
       "Es wurden keine kompatiblen Direct3D-Ger\xE4te gefunden.\nWeitere Informationen: "
       "https://www.korvimane.com/help/"},
      {HRESULT(D3DAPPERR_NODIRECT3D),
       "Could not initialize Direct3D. You may\nwant to check that the latest version of\nDirectX is correctly "
       "installed on your\nsystem"},
      {HRESULT(D3DAPPERR_RESIZEFAILED), "Could not reset the Direct3D device."},
      // 0x82000002 has no message of its own.
      {HRESULT(D3DAPPERR_NOWINDOW), "Generic application error. Enable\ndebug output for detailed information."},
      {E_INVALIDARG, "Generic application error. Enable\ndebug output for detailed information."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(app.ErrorMessageText(c.code), c.text + exit);
  }
}

TEST_F(D3DAppTest, ErrorMessageWithoutAWindowPostsNothing) {
  TestApplication app(&m_D3D);
  app.m_bActive = TRUE;
  EXPECT_EQ(app.ShowErrorMessage(E_OUTOFMEMORY), E_OUTOFMEMORY);
  EXPECT_TRUE(app.m_bActive);  // no window: nothing to close
  EXPECT_EQ(app.ErrorMessageText(E_OUTOFMEMORY), "Not enough memory.\n\nThis screensaver will now exit.");
}

// ---- Device cursor ---------------------------------------------------------------------------------------------------

TEST_F(D3DAppTest, MonochromeCursorBecomesAnOpaqueWhereTheAndMaskIsClear) {
  auto app = AppWithDevice();
  FakeDevice* device = m_D3D.LastDevice();
  // 32 x 32: AND mask clear (opaque) in the top-left 8 x 8 block; XOR set
  // (white) on its first row.
  std::vector<BYTE> andPlane(4 * 32, 0xFF), xorPlane(4 * 32, 0x00);
  for (int y = 0; y < 8; ++y) andPlane[size_t(y * 4)] = 0x00;
  xorPlane[0] = 0xFF;
  HCURSOR cursor = CreateCursor(nullptr, 2, 3, 32, 32, andPlane.data(), xorPlane.data());
  ASSERT_NE(cursor, nullptr);
  ASSERT_EQ(app->ApplyDeviceCursor(cursor, device), S_OK);
  ASSERT_EQ(device->m_ImageSurfaces.size(), 1u);
  const FakeSurface& surface = *device->m_ImageSurfaces[0];
  EXPECT_EQ(surface.m_Width, 32u);
  EXPECT_EQ(surface.m_Height, 32u);  // half the 64-row mask
  EXPECT_EQ(surface.m_Format, D3DFMT_A8R8G8B8);
  EXPECT_EQ(surface.m_Refs, 0u);  // the frame let go of it
  EXPECT_EQ(device->m_CursorHotSpot.x, 2);
  EXPECT_EQ(device->m_CursorHotSpot.y, 3);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      const uint32_t pixel = surface.m_Pixels[size_t(y * 32 + x)];
      if (x < 8 && y < 8) {
        EXPECT_EQ(pixel, y == 0 ? 0xFFFFFFFFu : 0xFF000000u) << x << ", " << y;
      } else {
        EXPECT_EQ(pixel, 0u) << x << ", " << y;
      }
    }
  DestroyCursor(cursor);
}

// ---- System information ----------------------------------------------------------------------------------------------

TEST_F(D3DAppTest, FormatNamesAndCapabilityLines) {
  EXPECT_STREQ(CD3DApplication::FormatName(D3DFMT_X8R8G8B8), "D3DFMT_X8R8G8B8");
  EXPECT_STREQ(CD3DApplication::FormatName(D3DFMT_DXT5), "D3DFMT_DXT5");
  EXPECT_STREQ(CD3DApplication::FormatName(D3DFORMAT(34)), "UNKNOWN FORMAT");  // G16R16

  TestApplication app(&m_D3D);
  app.m_pD3D = &m_D3D;
  ASSERT_EQ(app.EnumerateAdapters(), S_OK);
  app.m_d3dCaps = app.m_Adapters[0].devices[0].d3dCaps;
  LogSince log;
  app.LogCaps();
  EXPECT_TRUE(log.Has("Adapter description: Fake adapter\n"));
  EXPECT_TRUE(log.Has("Chipset VendorId: 4318(10de)\n"));
  EXPECT_TRUE(log.Has("Caps2 = 524288\n"));
  EXPECT_TRUE(log.Has("PixelShaderVersion = 1.4\n"));
  EXPECT_TRUE(log.Has("VertexShaderVersion = 1.1\n"));

  LogSince formats;
  app.LogTextureFormats(0, D3DFMT_X8R8G8B8);
  EXPECT_EQ(formats.Text().find("D3DFMT_R5G6B5"), std::string::npos);
  EXPECT_TRUE(formats.Has("D3DFMT_A8R8G8B8\n"));
  EXPECT_TRUE(formats.Has("D3DFMT_DXT1\n"));
  LogSince depth;
  app.LogDepthStencilFormats(D3DFMT_X8R8G8B8);
  EXPECT_TRUE(depth.Has("D3DFMT_D24S8\n"));
  EXPECT_TRUE(depth.Has("D3DFMT_D16\n"));
  EXPECT_FALSE(depth.Has("D3DFMT_D32\n"));
}

TEST_F(D3DAppTest, SystemLinesNameTheDateProcessorsAndSystem) {
  TestApplication app(&m_D3D);
  LogSince log;
  app.LogCpuFrequency();
  EXPECT_TRUE(log.Has("Local date/time: "));
  EXPECT_TRUE(log.Has("CPU 0 frequency: current ") || log.Has("CallNtPowerInformation call failed"));
  EXPECT_TRUE(log.Has(GetWindowsVersionString() + "\n"));
  EXPECT_NE(GetWindowsVersionString(), "Unsupported Windows version");
}

// ---- Frame clock -----------------------------------------------------------------------------------------------------

TEST_F(D3DAppTest, FrameClockLeavesOutTheStoppedSpans) {
  CFrameClock& clock = CFrameClock::Instance();
  clock.Start();
  EXPECT_EQ(clock.ApplicationTime(), 0.0f);
  ManualTime::Advance(2.0);
  EXPECT_FLOAT_EQ(clock.ElapsedTime(), 2.0f);
  clock.Stop();
  ManualTime::Advance(5.0);
  clock.Stop();  // a second stop keeps the first moment
  EXPECT_FLOAT_EQ(clock.ApplicationTime(), 2.0f);
  EXPECT_EQ(clock.ElapsedTime(), 0.0f);
  clock.Start();
  ManualTime::Advance(1.0);
  EXPECT_FLOAT_EQ(clock.ApplicationTime(), 3.0f);
  EXPECT_FLOAT_EQ(clock.ElapsedTime(), 1.0f);
  EXPECT_FLOAT_EQ(clock.AbsoluteTime(), 9.0f);
}

// The counter starts at boot: a day later, a frame of 1/60 s still reads as
// one, in the application time, the absolute time and the elapsed time.
TEST_F(D3DAppTest, FrameClockKeepsFrameStepsADayAfterBoot) {
  CFrameClock& clock = CFrameClock::Instance();
  ManualTime::Advance(86400.0);
  clock.Start();
  ManualTime::Advance(86400.0);
  const double application = clock.ApplicationTime();
  const double absolute = clock.AbsoluteTime();
  clock.ElapsedTime();
  ManualTime::Advance(1.0 / 60.0);
  EXPECT_NEAR(clock.ApplicationTime() - application, 1.0 / 60.0, 1e-5);
  EXPECT_NEAR(clock.AbsoluteTime() - absolute, 1.0 / 60.0, 1e-5);
  EXPECT_NEAR(clock.ElapsedTime(), 1.0 / 60.0, 1e-5);
}
