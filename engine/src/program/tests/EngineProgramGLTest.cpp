// The engine program (needs a display): its application over the fake
// Direct3D object in this process (fade-in, clearing, the input that ends
// it), and the built program itself, started as the module starts it and
// ended by a key a person would press.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <string>

#include "EngineApplication.h"
#include "TestApplication.h"
#include "settings/Product.h"
#include "d3dapp/RenderDevice.h"
#include "d3dx8.h"
#include "settings/RegistryTree.h"
#include "utils/Timer.h"
#include "win32_testing/TempFolder.h"

using namespace testing_d3d;

namespace {
class FakeBackedEngine : public CEngineApplication {
 public:
  explicit FakeBackedEngine(FakeDirect3D* d3d) {
    s_pD3D = d3d;
    m_pfnCreateDirect3D = [](UINT) -> IDirect3D8* {
      s_pD3D->AddRef();
      return s_pD3D;
    };
  }
  using CEngineApplication::m_bFrameBegun;
  static FakeDirect3D* s_pD3D;
};
FakeDirect3D* FakeBackedEngine::s_pD3D = nullptr;

HWND g_KeyTarget = nullptr;
// Presses a key on the engine's window from inside its own message loop.
void CALLBACK PressKey(HWND, UINT, UINT_PTR id, DWORD) {
  KillTimer(nullptr, id);
  win32::InjectKey(g_KeyTarget, 'Q', true);
}

class EngineProgramGLTest : public ::testing::Test {
 protected:
  void SetUp() override { m_pPreviousPower = platform::SetPowerService(&m_Power); }
  void TearDown() override { platform::SetPowerService(m_pPreviousPower); }
  win32_testing::TempRegistry m_Registry;
  RecordingPower m_Power;
  platform::PowerService* m_pPreviousPower = nullptr;
};
}  // namespace

TEST_F(EngineProgramGLTest, FadesInAClearedFrameAndEndsOnAKey) {
  FakeDirect3D d3d;
  LogSince log;
  {
    FakeBackedEngine engine(&d3d);
    ASSERT_EQ(engine.Create(GetModuleHandleA(nullptr)), S_OK);
    EXPECT_FALSE(engine.m_bWindowed);
    EXPECT_TRUE(log.Has("Setting desktop resolution: 1280x1024xD3DFMT_X8R8G8B8\n"));
    EXPECT_TRUE(log.Has("Supported depth/stencil buffer formats for D3DFMT_X8R8G8B8:\n"));
    // A key during loading does not end the run.
    ASSERT_TRUE(win32::InjectKey(engine.m_hWnd, VK_SPACE, true));
    g_KeyTarget = engine.m_hWnd;
    ASSERT_NE(SetTimer(nullptr, 0, 300, PressKey), UINT_PTR(0));
    EXPECT_EQ(engine.Run(), 0);
    EXPECT_TRUE(engine.m_bFrameBegun);
    EXPECT_GT(engine.m_dwRenderedFrames, 1u);
    // Scene time ran for about the 300 ms: the fade has begun, not ended.
    EXPECT_GT(engine.m_fFadeLevel, 0.0f);
    EXPECT_LT(engine.m_fFadeLevel, 1.0f);
    FakeDevice* device = d3d.LastDevice();
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->Count("Present") + 1, engine.m_dwRenderedFrames);
    size_t clears = 0;
    for (const Call& call : device->m_Calls)
      clears += call.name == "Clear" && call.c == CEngineApplication::kClearColour;
    EXPECT_EQ(clears, engine.m_dwRenderedFrames);
    EXPECT_EQ(device->m_Refs, 0u);
    engine.ReleaseDirect3D();
  }
  EXPECT_TRUE(log.Has("Release m_pd3dDevice\n"));
  EXPECT_TRUE(log.Has("FinalCleanup\n"));
}

TEST_F(EngineProgramGLTest, MouseMovementEndsTheRunOnlyWhenTheSettingsSaySo) {
  for (int disabled : {1, 0}) {
    SCOPED_TRACE(disabled);
    CRegistryTree settings;
    settings.GetValue("DisableOnMouseActivate") = CRegistryValue(disabled);
    ASSERT_TRUE(settings.Write(HKEY_LOCAL_MACHINE, frontend::kSettingsKey));
    FakeDirect3D d3d;
    FakeBackedEngine engine(&d3d);
    ASSERT_EQ(engine.Create(GetModuleHandleA(nullptr)), S_OK);
    engine.m_bFrameBegun = true;
    engine.HandleMessage(engine.m_hWnd, WM_MOUSEMOVE, 0, MAKELPARAM(100, 100));
    engine.HandleMessage(engine.m_hWnd, WM_MOUSEMOVE, 0, MAKELPARAM(100, 100));
    EXPECT_TRUE(engine.m_bActive);
    engine.HandleMessage(engine.m_hWnd, WM_MOUSEMOVE, 0, MAKELPARAM(101, 100));
    EXPECT_EQ(engine.m_bActive, disabled ? TRUE : FALSE);
    // Print Screen never ends it; losing the activation always does.
    engine.m_bActive = TRUE;
    engine.HandleMessage(engine.m_hWnd, WM_KEYDOWN, VK_SNAPSHOT, 0);
    EXPECT_TRUE(engine.m_bActive);
    engine.HandleMessage(engine.m_hWnd, WM_ACTIVATEAPP, FALSE, 0);
    EXPECT_FALSE(engine.m_bActive);
    engine.ReleaseDirect3D();
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
  }
}

namespace {
std::string ReadFile(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}
}  // namespace

// The program as the module starts it: no arguments, its own folder. A
// person's key (through the X server, as xdotool types it) ends it.
TEST(EngineProcessGLTest, RendersAndEndsOnAKeyTypedOnTheDisplay) {
  IDirect3D8* d3d = Direct3DCreate8(120);
  if (!d3d) GTEST_SKIP() << "the Direct3D layer makes no Direct3D object here";
  d3d->Release();

  win32_testing::TempFolder state("engine-state");
  win32_testing::TempRegistry registry;
  const pid_t engine = fork();
  ASSERT_GE(engine, 0);
  if (engine == 0) {
    setenv("QUILLOMER_SYSTEM_DIR", state.Path().c_str(), 1);
    execl(QUILLOMER_ENGINE, QUILLOMER_ENGINE, static_cast<char*>(nullptr));
    _exit(127);
  }
  // Keys pressed while the scene loads are ignored: keep pressing until the
  // engine has ended, for at most a while.
  int status = 0;
  pid_t ended = 0;
  for (int attempt = 0; attempt < 100 && ended == 0; ++attempt) {
    Sleep(100);
    if (system("xdotool key space >/dev/null 2>&1") != 0) ADD_FAILURE() << "xdotool failed";
    ended = waitpid(engine, &status, WNOHANG);
  }
  if (ended == 0) {
    kill(engine, SIGKILL);
    waitpid(engine, &status, 0);
    FAIL() << "the engine did not end on the keys";
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::string log = ReadFile(state / (frontend::kProductTitle + ".log"));
  for (const char* line : {"Local date/time: ", "Monitor 0 found.", "Using device: HAL", "PM: MonitorPowerOffTimeOut: ",
                           "Release m_pd3dDevice", "FinalCleanup", "The engine ends"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

// What the program carries for the frame: the logo JPEG as data resource 104,
// the icon 100 in the sizes a window manager asks for, the language table
// and the tuning control file.
TEST(EngineResourcesTest, LogoIconAndTablesAreBuiltIn) {
  D3DXIMAGE_INFO info{};
  ASSERT_EQ(D3DXGetImageInfoFromResourceA(nullptr, MAKEINTRESOURCE(104), &info), S_OK);
  EXPECT_EQ(info.Width, 256u);
  EXPECT_EQ(info.Height, 64u);
  EXPECT_EQ(info.ImageFileFormat, D3DXIFF_JPG);

  HICON icon = LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCE(100));
  ASSERT_NE(icon, nullptr);
  ICONINFO iconInfo;
  ASSERT_TRUE(GetIconInfo(icon, &iconInfo));
  ASSERT_NE(iconInfo.hbmColor, nullptr);
  BITMAP colour;
  ASSERT_TRUE(GetObjectA(iconInfo.hbmColor, sizeof(colour), &colour));
  EXPECT_EQ(colour.bmWidth, 48);  // the largest image
  DeleteObject(iconInfo.hbmColor);
  DeleteObject(iconInfo.hbmMask);
  DestroyIcon(icon);

  const BYTE* data = nullptr;
  DWORD size = 0;
  EXPECT_TRUE(win32::GetResourceBytes(MAKEINTRESOURCE(111), RT_RCDATA, &data, &size));
  EXPECT_TRUE(win32::GetResourceBytes(MAKEINTRESOURCE(108), "CONTROLFILE", &data, &size));
}

namespace {
// The engine on the real Direct3D layer, with the fade held at a level of
// the test's choosing; a timer reads the screen back and then presses a key.
class ProbedEngine : public CEngineApplication {
 public:
  explicit ProbedEngine(float fade) : m_Fade(fade) {}
  HRESULT AdvanceScene() override {
    m_fFadeLevel = m_Fade;
    return S_OK;
  }
  // The pixel the screen shows now at (x, y), the screen's centre by default.
  void Probe(int x = -1, int y = -1) {
    const D3DDISPLAYMODE& desktop = m_Adapters[m_dwAdapterIndex].d3ddmDesktop;
    if (x < 0) x = int(desktop.Width / 2), y = int(desktop.Height / 2);
    IDirect3DSurface8* screen = nullptr;
    if (FAILED(m_pd3dDevice->CreateImageSurface(desktop.Width, desktop.Height, D3DFMT_A8R8G8B8, &screen))) return;
    D3DLOCKED_RECT locked;
    if (SUCCEEDED(m_pd3dDevice->GetFrontBuffer(screen)) && SUCCEEDED(screen->LockRect(&locked, nullptr, D3DLOCK_READONLY))) {
      const auto* row = static_cast<const BYTE*>(locked.pBits) + size_t(y) * size_t(locked.Pitch);
      memcpy(&m_Centre, row + size_t(x) * 4, sizeof(m_Centre));
      m_bProbed = true;
      screen->UnlockRect();
    }
    screen->Release();
  }
  // The logo from the program's resource, then from "logo.jpg" in the
  // working directory (a copy of the same picture).
  void LoadLogos() {
    CRenderDevice* renderDevice = CRenderDevice::Instance();
    m_ResourceLogo = renderDevice->CreateTextureFromResource(&m_ResourceLogoInfo);
    if (g_pLogoTexture) g_pLogoTexture->Release(), g_pLogoTexture = nullptr;
    const BYTE* data = nullptr;
    DWORD size = 0;
    win32_testing::TempFolder folder("logo");
    char previous[4096];
    if (!win32::GetResourceBytes(MAKEINTRESOURCE(104), RT_RCDATA, &data, &size) ||
        !GetCurrentDirectoryA(sizeof(previous), previous))
      return;
    if (FILE* file = fopen((folder / "logo.jpg").c_str(), "wb")) {
      fwrite(data, 1, size, file);
      fclose(file);
    }
    SetCurrentDirectoryA(folder.Path().c_str());
    m_FileLogo = renderDevice->CreateLogoTexture(&m_FileLogoInfo);
    SetCurrentDirectoryA(previous);
    if (g_pLogoTexture) g_pLogoTexture->Release(), g_pLogoTexture = nullptr;
  }
  const float m_Fade;
  D3DCOLOR m_Centre = 0;
  bool m_bProbed = false;
  HRESULT m_ResourceLogo = E_FAIL, m_FileLogo = E_FAIL;
  D3DXIMAGE_INFO m_ResourceLogoInfo{}, m_FileLogoInfo{};
};
ProbedEngine* g_ProbedEngine = nullptr;

// A loaded machine can take longer than the timer to show its first frames,
// and a key pressed before the first frame is ignored: wait for a few frames
// to have been presented, then probe.
bool WaitForFrames(TIMERPROC again) {
  if (g_ProbedEngine->m_dwRenderedFrames >= 3) return false;
  SetTimer(nullptr, 0, 50, again);
  return true;
}

void CALLBACK ProbeAndPressKey(HWND, UINT, UINT_PTR id, DWORD) {
  KillTimer(nullptr, id);
  if (WaitForFrames(ProbeAndPressKey)) return;
  g_ProbedEngine->Probe();
  g_ProbedEngine->LoadLogos();
  win32::InjectKey(g_ProbedEngine->m_hWnd, 'Q', true);
}
}  // namespace

// Pixel probes of the real picture: the clear colour, darkened by the fade
// quad in proportion to the fade level.
TEST(EngineRenderGLTest, ScreenShowsTheClearColourUnderTheFade) {
  IDirect3D8* d3d = Direct3DCreate8(120);
  if (!d3d) GTEST_SKIP() << "the Direct3D layer makes no Direct3D object here";
  d3d->Release();
  win32_testing::TempRegistry registry;
  const struct {
    float fade;
    int red, green, blue;
  } cases[] = {{1.0f, 0x10, 0x2A, 0x44}, {0.5f, 0x08, 0x15, 0x22}, {0.0f, 0, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fade);
    ProbedEngine engine(c.fade);
    g_ProbedEngine = &engine;
    ASSERT_EQ(engine.Create(GetModuleHandleA(nullptr)), S_OK);
    ASSERT_NE(SetTimer(nullptr, 0, 250, ProbeAndPressKey), UINT_PTR(0));
    EXPECT_EQ(engine.Run(), 0);
    engine.ReleaseDirect3D();
    ASSERT_TRUE(engine.m_bProbed);
    // Blending in 8 bits rounds each channel by at most one step either way.
    EXPECT_NEAR(int((engine.m_Centre >> 16) & 0xFF), c.red, 2);
    EXPECT_NEAR(int((engine.m_Centre >> 8) & 0xFF), c.green, 2);
    EXPECT_NEAR(int(engine.m_Centre & 0xFF), c.blue, 2);
    // The logo loads from either place as a 256 x 64 JPEG.
    EXPECT_EQ(engine.m_ResourceLogo, S_OK);
    EXPECT_EQ(engine.m_ResourceLogoInfo.Width, 256u);
    EXPECT_EQ(engine.m_FileLogo, S_OK);
    EXPECT_EQ(engine.m_FileLogoInfo.Height, 64u);
    EXPECT_EQ(engine.m_FileLogoInfo.ImageFileFormat, D3DXIFF_JPG);
  }
}

// Last: Xlib's macros (None, Bool) would break the headers above.
#include <X11/Xlib.h>

namespace {
Display* g_HostDisplay = nullptr;
::Window g_HostWindow = 0;
UINT g_BackBufferWidthAfterResize = 0;
DWORD g_FramesAtNewSize = 0;
int g_SizeChecks = 0;

void CALLBACK ResizeHost(HWND, UINT, UINT_PTR id, DWORD) {
  KillTimer(nullptr, id);
  XResizeWindow(g_HostDisplay, g_HostWindow, 400, 300);
  XSync(g_HostDisplay, False);
}

// The new size reaches the engine as a message some frames after the
// resize, and a slow build (the sanitizers) may not have shown a frame of
// that size yet: probe once three frames were shown at the new size, or
// after five seconds without it (the size checks then fail).
void CALLBACK NoteSizeAndPressKey(HWND, UINT, UINT_PTR id, DWORD) {
  KillTimer(nullptr, id);
  if (WaitForFrames(NoteSizeAndPressKey)) return;
  const DWORD frames = g_ProbedEngine->m_dwRenderedFrames;
  if (g_FramesAtNewSize == 0 && g_ProbedEngine->m_d3dpp.BackBufferWidth == 400) g_FramesAtNewSize = frames;
  if ((g_FramesAtNewSize == 0 || frames < g_FramesAtNewSize + 3) && ++g_SizeChecks < 100) {
    SetTimer(nullptr, 0, 50, NoteSizeAndPressKey);
    return;
  }
  g_BackBufferWidthAfterResize = g_ProbedEngine->m_d3dpp.BackBufferWidth;
  // Inside the grown part of the host's window.
  g_ProbedEngine->Probe(360, 270);
  win32::InjectKey(g_ProbedEngine->m_hWnd, 'Q', true);
}
}  // namespace

// Inside a host's window (as a screensaver host hands one over) the picture
// takes that window's size and follows it when it changes.
TEST(EngineRenderGLTest, HostWindowSizeIsTakenAndFollowed) {
  IDirect3D8* d3d = Direct3DCreate8(120);
  if (!d3d) GTEST_SKIP() << "the Direct3D layer makes no Direct3D object here";
  d3d->Release();
  win32_testing::TempRegistry registry;
  g_HostDisplay = XOpenDisplay(nullptr);
  ASSERT_NE(g_HostDisplay, nullptr);
  g_HostWindow = XCreateSimpleWindow(g_HostDisplay, DefaultRootWindow(g_HostDisplay), 0, 0, 320, 240, 0, 0, 0);
  XMapWindow(g_HostDisplay, g_HostWindow);
  XSync(g_HostDisplay, False);
  {
    ProbedEngine engine(1.0f);
    g_ProbedEngine = &engine;
    engine.m_HostWindow = g_HostWindow;
    ASSERT_EQ(engine.Create(GetModuleHandleA(nullptr)), S_OK);
    EXPECT_TRUE(engine.m_bWindowed);
    EXPECT_EQ(engine.m_d3dpp.BackBufferWidth, 320u);
    EXPECT_EQ(engine.m_d3dpp.BackBufferHeight, 240u);
    SetTimer(nullptr, 0, 150, ResizeHost);
    SetTimer(nullptr, 0, 500, NoteSizeAndPressKey);
    EXPECT_EQ(engine.Run(), 0);
    engine.ReleaseDirect3D();
    EXPECT_EQ(g_BackBufferWidthAfterResize, 400u);
    EXPECT_FLOAT_EQ(engine.m_fLayoutScaleX, 400.0f / 1024.0f);
    ASSERT_TRUE(engine.m_bProbed);
    EXPECT_NEAR(int((engine.m_Centre >> 8) & 0xFF), 0x2A, 2);
    EXPECT_NEAR(int(engine.m_Centre & 0xFF), 0x44, 2);
  }
  XDestroyWindow(g_HostDisplay, g_HostWindow);
  XCloseDisplay(g_HostDisplay);
}
