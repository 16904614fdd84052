// The application object over the recording Direct3D object (needs a
// display for its window): render states by adapter, texture sizes, the
// loading screen's redraws, and the F1 help's timing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "FakeDirect3D.h"
#include "TestApplication.h"
#include "d3dapp/RenderDevice.h"
#include "settings/RegistryTree.h"
#include "shell/FadingText.h"
#include "sound/MusicPlayer.h"
#include "test_support/Environment.h"
#include "shell/ScreensaverApp.h"
#include "shell/ShellSettings.h"
#include "utils/Timer.h"
#include "utils/LanguageTable.h"
#include "win32_testing/Locale.h"
#include "win32_testing/TempFolder.h"

using namespace testing_d3d;

namespace {
const std::string kKey = "Software\\Korvimane\\Shell Test 3D Screensaver";

class ShellApp : public CScreensaverApp {
 public:
  ShellApp(FakeDirect3D* d3d, unsigned steps, unsigned total) : m_Steps(steps), m_Total(total) {
    s_pD3D = d3d;
    m_pfnCreateDirect3D = [](UINT) -> IDirect3D8* {
      s_pD3D->AddRef();
      return s_pD3D;
    };
    m_strName = "Shell Test";
    m_strTitle = "Shell Test 3D Screensaver";
  }
  HRESULT LoadScene() override {
    m_nLoadingTotal = m_Total;
    for (unsigned i = 0; i < m_Steps; ++i) {
      const unsigned before = m_nLoadingFrames;
      OnLoadingProgress(int(i), int(m_Total));
      m_Redrawn.push_back(m_nLoadingFrames != before);
    }
    return S_OK;
  }
  void UpdateAndDrawScene() override {}
  void DeleteSceneObjects() override {}
  HRESULT AdvanceScene() override { return S_OK; }

  unsigned m_Steps, m_Total;
  std::vector<bool> m_Redrawn;
  static FakeDirect3D* s_pD3D;
};
FakeDirect3D* ShellApp::s_pD3D = nullptr;

class ScreensaverAppGLTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_RuntimeVariable.Set(m_Runtime.Path());
    m_StateVariable.Set(m_State.Path());
    Store({});
  }
  void Store(std::initializer_list<std::pair<const char*, int>> values) {
    CRegistryTree settings;
    settings.GetValue("DisableSound") = CRegistryValue(1);
    settings.GetValue("DisableMusic") = CRegistryValue(1);
    for (const auto& value : values) settings.GetValue(value.first) = CRegistryValue(value.second);
    ASSERT_TRUE(settings.Write(HKEY_LOCAL_MACHINE, kKey));
  }
  static void End(ShellApp& app) {
    app.ReleaseDirect3D();
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
  }
  win32_testing::TempRegistry m_Registry;
  win32_testing::TempFolder m_Runtime{"runtime"};
  test_support::ScopedVariable m_RuntimeVariable{"XDG_RUNTIME_DIR"};
  // The shell's log goes here, not into the user's state folder.
  win32_testing::TempFolder m_State{"state"};
  test_support::ScopedVariable m_StateVariable{"QUILLOMER_SYSTEM_DIR"};
};
}  // namespace

// The engine's language over a table of desktops, as the module chooses its
// own: the stored value when there is one, else the user's locale; its
// texts come out in that language (needs no display: nothing is created).
TEST(ScreensaverAppLanguageTest, StoredLanguageOrElseTheLocaleChoosesTheEnginesTexts) {
  const struct {
    const char *all, *messages, *lang;
    const char* stored;  // null: nothing stored
    const char* language;
  } cases[] = {
      {nullptr, nullptr, nullptr, nullptr, "en"},
      {nullptr, nullptr, "C.UTF-8", nullptr, "en"},
      {nullptr, nullptr, "de_DE.UTF-8", nullptr, "de"},
      {nullptr, nullptr, "fr_FR.UTF-8", nullptr, "fr"},
      {nullptr, "ru_RU.UTF-8", "de_DE.UTF-8", nullptr, "ru"},
      {"C", nullptr, "de_DE.UTF-8", nullptr, "en"},
      {nullptr, nullptr, "de_DE.UTF-8", "3: fr", "fr"},
      {nullptr, nullptr, "ru_RU.UTF-8", "3: en", "en"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("LC_ALL=") + (c.all ? c.all : "(unset)") + " LC_MESSAGES=" +
                 (c.messages ? c.messages : "(unset)") + " LANG=" + (c.lang ? c.lang : "(unset)") +
                 " stored=" + (c.stored ? c.stored : "(none)"));
    win32_testing::TempRegistry registry;
    win32_testing::ScopedLocale locale(c.all, c.messages, c.lang);
    if (c.stored) {
      ASSERT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, kKey, "Language", c.stored, true), S_OK);
    }
    FakeDirect3D d3d;
    ShellApp app(&d3d, 0, 0);
    EXPECT_EQ(app.GetLanguage(), c.language);
    CLanguageTable expected("");
    ASSERT_TRUE(expected.SelectLanguage(c.language));
    ASSERT_TRUE(expected.SelectTextBlock("Screensaver"));
    EXPECT_EQ(app.Translate("- Help"), expected.Translate("- Help"));
    EXPECT_EQ(app.Translate("- Help") == "- Help", std::string(c.language) == "en");
  }
}

TEST_F(ScreensaverAppGLTest, TextureFilteringByAdapterAndSetting) {
  const struct {
    const char* name;
    DWORD vendor, device;
    int disableAnisotropic;
    DWORD magnification, mip;
  } cases[] = {
      {"anisotropic where allowed", 0x10DE, 0x0140, 0, D3DTEXF_ANISOTROPIC, D3DTEXF_LINEAR},
      {"never on the listed maker 0x1002", 0x1002, 0x0140, 0, D3DTEXF_LINEAR, D3DTEXF_LINEAR},
      {"not when the setting says so", 0x10DE, 0x0140, 1, D3DTEXF_LINEAR, D3DTEXF_LINEAR},
      {"an older chip gets point mip filtering", 0x8086, 0x0028, 0, D3DTEXF_ANISOTROPIC, D3DTEXF_POINT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Store({{"DisableAnisotropicFiltering", c.disableAnisotropic}});
    FakeDirect3D d3d;
    FakeAdapter& adapter = d3d.m_Adapters[0];
    adapter.identifier.VendorId = c.vendor;
    adapter.identifier.DeviceId = c.device;
    adapter.caps.TextureCaps = D3DPTEXTURECAPS_MIPMAP;
    adapter.caps.TextureFilterCaps = D3DPTFILTERCAPS_MAGFANISOTROPIC | D3DPTFILTERCAPS_MAGFLINEAR |
                                     D3DPTFILTERCAPS_MINFANISOTROPIC | D3DPTFILTERCAPS_MINFLINEAR |
                                     D3DPTFILTERCAPS_MIPFLINEAR | D3DPTFILTERCAPS_MIPFPOINT;
    ShellApp app(&d3d, 0, 0);
    ASSERT_EQ(app.Create(GetModuleHandleA(nullptr)), S_OK);
    CRenderDevice* device = CRenderDevice::Instance();
    // Every stage a shader may sample, the metals' cube maps on 4 and 5 too.
    for (DWORD stage = 0; stage < CRenderDevice::kStageCount; ++stage) {
      SCOPED_TRACE(stage);
      EXPECT_EQ(device->GetTextureStageState(stage, D3DTSS_MAGFILTER), c.magnification);
      EXPECT_EQ(device->GetTextureStageState(stage, D3DTSS_MINFILTER), c.magnification);
      EXPECT_EQ(device->GetTextureStageState(stage, D3DTSS_MIPFILTER), c.mip);
    }
    EXPECT_EQ(device->GetRenderState(D3DRS_ALPHAFUNC), DWORD(D3DCMP_GREATER));
    EXPECT_EQ(g_TextureMipLevels, 5u);  // "MipMapNumber" of the built-in values
    End(app);
  }
}

TEST_F(ScreensaverAppGLTest, LowQualityTexturesAreHalved) {
  for (int quality : {0, 1}) {
    SCOPED_TRACE(quality);
    Store({{"HighQualityTextures", quality}});
    FakeDirect3D d3d;
    {
      ShellApp app(&d3d, 0, 0);
      ASSERT_EQ(app.Create(GetModuleHandleA(nullptr)), S_OK);
      EXPECT_EQ(Map::GetTextureSizeModifier(), static_cast<Map::CTextureSizeModifier*>(&app));
      const struct {
        uint32_t width, height;  // asked
        uint32_t halvedWidth, halvedHeight;
      } sizes[] = {
          {512, 512, 256, 256},
          {300, 75, 150, 37},
          // 0 lets the image file decide, so a side of 1 is not halved to it.
          {1, 64, 1, 32},
          {1, 1, 1, 1},
          {0, 0, 0, 0},
      };
      for (const auto& size : sizes) {
        SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
        uint32_t width = size.width, height = size.height;
        app.ModifyTextureSize("a.jpg", width, height);
        EXPECT_EQ(width, quality ? size.width : size.halvedWidth);
        EXPECT_EQ(height, quality ? size.height : size.halvedHeight);
      }
      End(app);
    }
    // A gone application is asked nothing more.
    EXPECT_EQ(Map::GetTextureSizeModifier(), nullptr);
    EXPECT_EQ(g_pSoundLoadingProgressHandler, nullptr);
  }
}

// The loading screen shows at 0 % before the scene's first step, redraws
// where the shown percentage changes, and holds its 100 % frame back until
// the device objects are restored and the first frame is prepared.
TEST_F(ScreensaverAppGLTest, TheLoadingScreenRedrawsWhenItsPercentageChanges) {
  const struct {
    const char* name;
    unsigned steps, total;
    unsigned frames;  // loading frames drawn
  } cases[] = {
      // 0 % first, then 2 % a step: every step draws.
      {"50 steps", 50, 50, 51},
      // 0 % first, then about every fourth step (single-precision
      // truncation moves a few, such as 212 of 400 giving 52 %).
      {"400 steps", 400, 400, 101},
      {"more steps than announced draw nothing more", 60, 50, 51},
      {"a total of 0: one frame at 0 %", 3, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDirect3D d3d;
    LogSince log;
    ShellApp app(&d3d, c.steps, c.total);
    ASSERT_EQ(app.Create(GetModuleHandleA(nullptr)), S_OK);
    EXPECT_EQ(app.m_nLoadingFrames, c.frames);
    // A frame exactly where the shown percentage changes, below 100 %: the
    // 100 % frame comes after the steps.
    unsigned last = 0;
    for (unsigned i = 0; i < c.steps; ++i) {
      const unsigned percentage = shell::LoadingPercentage(i + 1, c.total);
      EXPECT_EQ(app.m_Redrawn[i], percentage < 100 && percentage != last) << i;
      if (percentage < 100) last = percentage;
    }
    EXPECT_EQ(log.Has("The loading screen shows its last frame\n"), c.total > 0);
    // Each loading frame is presented.
    EXPECT_EQ(d3d.LastDevice()->Count("Present"), c.frames);
    // More steps than announced: said once at the end.
    EXPECT_EQ(log.Has("Loading index: "), c.steps != c.total);
    End(app);
  }
}

TEST_F(ScreensaverAppGLTest, TheHelpShowsDismissesAndShowsAgain) {
  FakeDirect3D d3d;
  ShellApp app(&d3d, 0, 0);
  ASSERT_EQ(app.Create(GetModuleHandleA(nullptr)), S_OK);
  // F1, W, F, M, P on the fake's 5:4 desktop, and a sixth line.
  app.AddKeyBinding(VK_F9, 0, WM_KEYDOWN, "F9", "- Start/stop video recording",
                    [](UINT) { return true; }, VK_F9);
  ASSERT_EQ(app.m_KeyBindings.size(), 6u);
  CTimer* clock = GetGlobalTimer();
  CFadingTextList* list = CFadingTextList::Instance();
  auto at = [&](float seconds) { clock->SetTime(seconds); };
  const float start = 1000.0f;
  at(start);
  app.ShowHelp();
  const size_t shown = list->Count();
  ASSERT_GE(shown, 12u);
  const float firstStart = list->GetStartTime(list->Count() - 12);
  // Still appearing: nothing happens.
  at(start + 0.8f);
  app.ShowHelp();
  EXPECT_FLOAT_EQ(list->GetStartTime(list->Count() - 12), firstStart);
  // Steady: the lines leave from the bottom up.
  at(start + 2.0f);
  app.ShowHelp();
  const float shifted = list->GetStartTime(list->Count() - 12);
  EXPECT_LT(shifted, firstStart);
  EXPECT_NEAR(firstStart - shifted, 5.5f + 0.6f + 0.25f - 0.25f - 2.0f, 1e-3f);
  // After 7 s from the build (the timer took the dismissal's shift too) it
  // shows again.
  at(start + 2.0f + 5.2f);
  app.ShowHelp();
  EXPECT_EQ(list->Count(), shown + 12);
  End(app);
}

namespace {
// Two meter marks 25 units apart, no camera.
class MeterScene : public CShellScene {
 public:
  bool GetMeterLength(float& length) override {
    length = 25.0f;
    return true;
  }
  bool GetListener(D3DVECTOR&, D3DVECTOR&, D3DVECTOR&) override { return false; }
  void SetCameraAspect(float) override {}
  void DrawObjectInformation() override {}
  void PickObjectAt(int, int) override {}
  bool OnCameraKey(UINT) override { return false; }
};

class SoundApp : public ShellApp {
 public:
  using ShellApp::ShellApp;
  HRESULT LoadScene() override {
    m_pMainScene = new MeterScene;
    return S_OK;
  }
};
}  // namespace

// The sound glue on OpenAL Soft's null output: which half starts the
// device, the distance factor from the meter marks, volumes and silence.
TEST_F(ScreensaverAppGLTest, SoundGlueALTest) {
  const struct {
    const char* name;
    int disableSound, disableMusic;
    bool ready, music, warned;
  } cases[] = {
      {"both on", 0, 0, true, true, false},
      {"sounds off: the music half starts the device", 1, 0, false, true, false},
      {"both off: no device, no warning", 1, 1, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CRegistryTree settings;
    settings.GetValue("DisableSound") = CRegistryValue(c.disableSound);
    settings.GetValue("DisableMusic") = CRegistryValue(c.disableMusic);
    settings.GetValue("SoundsVolumePercentage") = CRegistryValue(80);
    settings.GetValue("MusicVolumePercentage") = CRegistryValue(40);
    ASSERT_TRUE(settings.Write(HKEY_LOCAL_MACHINE, kKey));
    g_ListenerParams.flDistanceFactor = 1.0f;
    FakeDirect3D d3d;
    LogSince log;
    SoundApp app(&d3d, 0, 0);
    ASSERT_EQ(app.Create(GetModuleHandleA(nullptr)), S_OK);
    EXPECT_EQ(app.m_bDirectSoundReady, c.ready);
    EXPECT_EQ(app.m_bMusicEnabled, c.music);
    EXPECT_NE(app.m_pMusicPlayer, nullptr);
    EXPECT_EQ(GetDirectSound() != nullptr, c.ready || c.music);
    EXPECT_FALSE(log.Has("Warning: DirectSound init failed!"));
    // Meter marks 25 units apart: 1/25 metre per unit, set by the sound half.
    EXPECT_FLOAT_EQ(g_ListenerParams.flDistanceFactor, c.ready ? 0.04f : 1.0f);

    SoundObject* plain = app.LoadSound(nullptr, 201, false);
    SoundObject* spatial = app.LoadSound(nullptr, 202, true);
    ASSERT_EQ(app.m_Sounds.size(), 2u);
    EXPECT_EQ(plain->GetBuffer() != nullptr, c.ready);  // without the device: no buffer
    if (c.ready) {
      EXPECT_TRUE(spatial->Is3D());
      EXPECT_EQ(plain->GetVolume(), 80u);
      app.SetSoundsVolume(50, true);
      EXPECT_EQ(plain->GetVolume(), 80u);
      EXPECT_EQ(spatial->GetVolume(), 40u);
      // Silence, then back to the full setting (not to the level before).
      app.HandleMessage(app.m_hWnd, WM_USER, 1, 0);
      EXPECT_EQ(plain->GetVolume(), 0u);
      EXPECT_EQ(app.m_pMusicPlayer->m_nPlayerVolume, 0u);
      app.HandleMessage(app.m_hWnd, WM_USER, 0, 0);
      EXPECT_EQ(spatial->GetVolume(), 80u);
      EXPECT_EQ(app.m_pMusicPlayer->m_nPlayerVolume, 40u);
    }
    app.CleanupDevice();
    EXPECT_EQ(GetDirectSound(), nullptr);
    EXPECT_EQ(app.m_pMusicPlayer, nullptr);
    End(app);
  }
}

// An application that ends without the device's clean-up (a failed start)
// still lets its sounds and its music player go: none is left playing or
// registered, with the music's static-sound track among them.
TEST_F(ScreensaverAppGLTest, SoundsAndMusicGoWithTheApplicationALTest) {
  Store({{"DisableSound", 0}, {"DisableMusic", 0}});
  win32_testing::TempFolder folder("music");
  const std::string track = folder / "track.wav";
  {
    // 0.1 s of 8-bit mono silence at 22050 Hz.
    std::ofstream out(track, std::ios::binary);
    auto le = [&out](uint32_t value, int bytes) {
      for (int i = 0; i < bytes; ++i) out.put(char(value >> (8 * i)));
    };
    out << "RIFF";
    le(36 + 2205, 4);
    out << "WAVEfmt ";
    le(16, 4), le(1, 2), le(1, 2), le(22050, 4), le(22050, 4), le(1, 2), le(8, 2);
    out << "data";
    le(2205, 4);
    out << std::string(2205, char(0x80));
  }
  const size_t before = g_SoundObjects.size();
  {
    FakeDirect3D d3d;
    SoundApp app(&d3d, 0, 0);
    ASSERT_EQ(app.Create(GetModuleHandleA(nullptr)), S_OK);
    ASSERT_TRUE(app.m_bDirectSoundReady);
    ASSERT_NE(app.m_pMusicPlayer, nullptr);
    app.LoadSound(nullptr, 201, false)->PlayBuffer(true);
    ASSERT_TRUE(app.m_pMusicPlayer->AddTrack(track, 0, SoundObject::kWaveReader, 0, 100));
    app.m_pMusicPlayer->Play(true, false);
    EXPECT_EQ(g_SoundObjects.size(), before + 2);
    app.ReleaseDirect3D();
  }
  EXPECT_EQ(g_SoundObjects.size(), before);
  ReleaseDirectSound();
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
  }
}

// The wallpaper mode is dormant: no start-up path sets the frame's flag, so
// the tray icon, the desktop calls and the start-up entry are never reached.
TEST_F(ScreensaverAppGLTest, TheWallpaperModeIsNeverEntered) {
  win32_testing::TempFolder config("config");
  setenv("XDG_CONFIG_HOME", config.Path().c_str(), 1);
  FakeDirect3D d3d;
  {
    ShellApp app(&d3d, 0, 0);
    ASSERT_EQ(app.Create(GetModuleHandleA(nullptr)), S_OK);
    EXPECT_FALSE(app.m_bWallpaperMode);
    // The tray icon's callback is no message of the shell's own.
    app.HandleMessage(app.m_hWnd, CScreensaverApp::kTrayMessage, 0, WM_RBUTTONUP);
    EXPECT_EQ(app.m_TrayIcon.cbSize, 0u);
    EXPECT_FALSE(app.m_pDesktopWallpaper);
    EXPECT_FALSE(app.m_bAutostart);
    // Called anyway, the tray icon has no notification area to go to.
    EXPECT_FALSE(app.AddTrayIcon());
    EXPECT_EQ(app.m_TrayIcon.uCallbackMessage, 2024u);
    End(app);
  }
  EXPECT_FALSE(std::filesystem::exists(config / "autostart"));
  unsetenv("XDG_CONFIG_HOME");
}
