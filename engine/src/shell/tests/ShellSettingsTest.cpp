/*
 * Pins down how the shell turns stored settings and hardware facts into the numbers it runs with;
 * no window or device is created. The first four tests fill a CRegistryTree in steps and read the
 * result back through ReadIntSetting, so the order of the writes decides the outcome. The later
 * tests call plain functions on tables of inputs, with values on both sides of a limit where one
 * matters. Shared state is touched in two places: the registry, behind a TempRegistry, and the log
 * text in g_Log.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "settings/RegistryTree.h"
#include "shell/ShellSettings.h"
#include "utils/Log.h"
#include "win32_testing/TempFolder.h"

using namespace shell;

TEST(ShellSettingsTest, DeclaredDefaultsAndTypedReads) {
  CRegistryTree settings;
  // Set before the declaration, so the 0 expected below can only come from a value that was
  // replaced.
  settings.GetValue("ShowFPS") = CRegistryValue(1);
  DeclareApplicationSettings(settings);
  const struct {
    const char* name;
    int value;
  } defaults[] = {{"ShowBlackScreens", 1},       {"ShowFPS", 0},          {"GammaControl", 50},
                  {"DisableOnMouseActivate", 1}, {"SoundsVolumePercentage", 100},
                  {"MusicVolumePercentage", 100}, {"DisableSound", 0},     {"DisableMusic", 0},
                  {"MonitorAspectRatio", 4},     {"WidescreenMode", 0}};
  // Declaring replaces what was there.
  for (const auto& d : defaults) EXPECT_EQ(ReadIntSetting(settings, d.name), d.value) << d.name;

  // Only an int counts: a float or a string of the same number reads 0, and
  // so does a missing value.
  settings.GetValue("GammaControl") = CRegistryValue(70.0f);
  // Both the default and a converted "1" would read 1, so the 0 below rules out conversion as well
  // as a fallback to the default.
  settings.GetValue("ShowBlackScreens") = CRegistryValue("1");
  EXPECT_EQ(ReadIntSetting(settings, "GammaControl"), 0);
  EXPECT_EQ(ReadIntSetting(settings, "ShowBlackScreens"), 0);
  EXPECT_EQ(ReadIntSetting(settings, "CurMonitor"), 0);
  settings.GetValue("GammaControl") = CRegistryValue(70);
  EXPECT_EQ(ReadIntSetting(settings, "GammaControl"), 70);
}

TEST(ShellSettingsTest, ReadingTheRegistryOverTheDefaults) {
  win32_testing::TempRegistry registry;
  const std::string key = "Software\\Korvimane\\Test Screensaver";
  // The number before the colon is the value's type: 2 reads back as an int, 1 as a float.
  ASSERT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, key, "GammaControl", "2: 70", true), S_OK);
  ASSERT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, key, "MonitorAspectRatio", "1: 2.000000", true), S_OK);
  CRegistryTree settings;
  // Defaults go in first and the registry is read over them. The other way round, declaring would
  // put GammaControl back from 70 to 50.
  DeclareApplicationSettings(settings);
  ASSERT_TRUE(settings.Read(HKEY_LOCAL_MACHINE, key));
  EXPECT_EQ(ReadIntSetting(settings, "GammaControl"), 70);
  // The float has taken the place of the default 4, so the wrong type does not bring the default
  // back.
  EXPECT_EQ(ReadIntSetting(settings, "MonitorAspectRatio"), 0);  // stored as a float
  EXPECT_EQ(ReadIntSetting(settings, "ShowBlackScreens"), 1);     // the default stays
}

TEST(ShellSettingsTest, HardwareDefaults) {
  const struct {
    const char* name;
    HardwareFacts facts;
    int quality, desktop, width, height, format;
  } cases[] = {
      {"listed, ps 2.0, 512 MB", {0x10DE, 20, 512}, 4, 1, 1024, 768, 22},
      {"listed, ps 1.4, exactly 256 MB", {0x1002, 14, 256}, 3, 1, 1024, 768, 22},
      {"listed, 100 MB", {0x1002, 14, 100}, 2, 0, 1024, 768, 22},
      {"listed, exactly 64 MB", {0x10DE, 20, 64}, 1, 0, 1024, 768, 22},
      {"listed, ps 1.3", {0x10DE, 13, 512}, 0, 0, 800, 600, 22},
      {"other vendor, ps 1.4, 65 MB", {0x8086, 14, 65}, 1, 0, 800, 600, 22},
      {"other vendor, 64 MB", {0x8086, 20, 64}, 0, 0, 800, 600, 22},
      {"software renderer reporting no vendor", {0, 14, 1024}, 1, 0, 800, 600, 22},
      {"15 MB: 16-bit colour whatever the vendor", {0x10DE, 20, 15}, 1, 0, 1024, 768, 23},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CRegistryTree settings;
    DeclareApplicationSettings(settings);
    // Must follow the application's settings: both declare MusicVolumePercentage, and the later
    // call wins.
    DeclareHardwareSettings(settings, c.facts);
    EXPECT_EQ(ReadIntSetting(settings, "GraphicsQuality"), c.quality);
    EXPECT_EQ(ReadIntSetting(settings, "UseDesktopRes"), c.desktop);
    EXPECT_EQ(ReadIntSetting(settings, "ModeWidth"), c.width);
    EXPECT_EQ(ReadIntSetting(settings, "ModeHeight"), c.height);
    EXPECT_EQ(ReadIntSetting(settings, "ModeFormat"), c.format);
    // The product's music volume replaces the application's 100.
    EXPECT_EQ(ReadIntSetting(settings, "MusicVolumePercentage"), 50);
  }
}

TEST(ShellSettingsTest, BenchmarkOptionsOverrideTheMode) {
  CRegistryTree settings;
  SetIntSetting(settings, "ModeWidth", 640);
  SetIntSetting(settings, "ModeHeight", 480);
  ApplyBenchmarkSettings(settings, "1024x768", true, false, true);
  EXPECT_EQ(ReadIntSetting(settings, "ModeWidth"), 1024);
  EXPECT_EQ(ReadIntSetting(settings, "ModeHeight"), 768);
  // ModeFormat was not set above, so the 22 comes from the benchmark call itself.
  EXPECT_EQ(ReadIntSetting(settings, "ModeFormat"), 22);
  EXPECT_EQ(ReadIntSetting(settings, "DisableSound"), 1);
  EXPECT_EQ(ReadIntSetting(settings, "DisableMusic"), 0);
  EXPECT_EQ(ReadIntSetting(settings, "HighQualityTextures"), 1);
  // A text that does not parse keeps the mode and says so.
  const size_t before = g_Log.GetText().size();
  // The log may already hold text from earlier, so the search starts at the length taken before
  // this call.
  ApplyBenchmarkSettings(settings, "big", false, false, false);
  EXPECT_EQ(ReadIntSetting(settings, "ModeWidth"), 1024);
  EXPECT_NE(g_Log.GetText().find("ERROR: Can't get resolutions from option string \"big\"", before),
            std::string::npos);
}

TEST(ShellSettingsTest, AspectRatioWidescreenAndLetterbox) {
  const struct {
    const char* name;
    int code;
    unsigned desktopWidth, desktopHeight;
    float ratio;
  } ratios[] = {
      {"5:4", 0, 1920, 1080, 1.25f},     {"4:3", 1, 0, 0, 4.0f / 3.0f},    {"16:9", 2, 0, 0, 16.0f / 9.0f},
      {"16:10", 3, 0, 0, 1.6f},          {"desktop", 4, 1280, 1024, 1.25f}, {"desktop too wide", 4, 3840, 1080, 4.0f / 3.0f},
      {"desktop of no height", 4, 1280, 0, 4.0f / 3.0f}, {"unknown code keeps", 9, 0, 0, 1.7f},
  };
  // Code 4 divides the desktop's sides: 1280 / 1024 = 1.25 is taken, while 3840 / 1080 = 3.56 and
  // a height of 0 fall back to 4:3. The last argument is the ratio an unknown code leaves in
  // place.
  for (const auto& r : ratios) EXPECT_FLOAT_EQ(MonitorAspectRatio(r.code, r.desktopWidth, r.desktopHeight, 1.7f), r.ratio) << r.name;

  const struct {
    int mode, code;
    unsigned width, height;
    bool on;
  } emulation[] = {{1, 4, 1280, 1024, true}, {1, 4, 1920, 1200, false}, {1, 0, 1920, 1200, true},
                   {1, 1, 0, 0, true},       {1, 2, 1280, 1024, false}, {1, 3, 1280, 1024, false},
                   {0, 1, 1280, 1024, false}};
  // Only code 4 looks at the desktop: 1280 x 1024 wants emulation, 1920 x 1200 does not. Codes 0
  // and 1 want it even on a wide desktop, codes 2 and 3 not even on a narrow one, and mode 0 turns
  // it off.
  for (const auto& e : emulation)
    EXPECT_EQ(WantsWidescreenEmulation(e.mode, e.code, e.width, e.height), e.on) << e.mode << " " << e.code;

  const struct {
    DWORD width, height;
    float monitor;
    DWORD letterboxHeight, y;
  } boxes[] = {{1280, 1024, 1.25f, 800, 112}, {1024, 768, 4.0f / 3.0f, 640, 64}, {1280, 800, 1.6f, 800, 0}};
  // The picture is 16:10 as seen on the monitor, so the height shrinks by monitor / 1.6: 1024 *
  // 1.25 / 1.6 = 800, and the remaining 224 lines split into 112 above and 112 below.
  for (const auto& b : boxes) {
    const D3DVIEWPORT8 full{0, 0, b.width, b.height, 0.0f, 1.0f};
    const D3DVIEWPORT8 box = LetterboxViewport(full, b.monitor);
    EXPECT_EQ(box.Height, b.letterboxHeight) << b.width;
    EXPECT_EQ(box.Y, b.y) << b.width;
    EXPECT_EQ(box.Width, b.width);
    EXPECT_EQ(box.X, 0u);
  }
}

TEST(ShellSettingsTest, GammaFontScaleAndLoadingPercentage) {
  // 50 is the neutral setting. Above it the power curve is chosen, below it the linear scale, so
  // the two ends check both branches.
  const GammaChoice unchanged = ChooseGamma(50), bright = ChooseGamma(100), dark = ChooseGamma(0);
  EXPECT_FALSE(unchanged.apply);
  EXPECT_TRUE(bright.apply);
  EXPECT_FLOAT_EQ(bright.g, 1.5f);
  EXPECT_EQ(bright.curve, &GammaPowerCurve);
  EXPECT_FLOAT_EQ(dark.g, 0.5f);
  EXPECT_EQ(dark.curve, &GammaLinearScale);

  const struct {
    unsigned width;
    float scale;
  } scales[] = {{640, 1.5f}, {641, 1.35f}, {800, 1.35f}, {1024, 1.2f}, {1280, 1.1f}, {1600, 1.0f}};
  // A width limit belongs to its own step: 640 still gets 1.5, and 641 is the first to get 1.35.
  for (const auto& s : scales) EXPECT_FLOAT_EQ(FontScale(s.width, kFontScales), s.scale) << s.width;

  const struct {
    unsigned step, total, percentage;
  } loading[] = {{1, 50, 2}, {25, 50, 50}, {1, 400, 0}, {4, 400, 1}, {400, 400, 100}, {401, 400, 100},
                 {500, 400, 125}, {0, 0, 0}, {3, 0, 0}};
  // Fractions are cut off, so 1 of 400 (0.25 %) gives 0 and 401 of 400 gives 100. The result is
  // not capped, as 500 of 400 shows, and a total of 0 gives 0 instead of a division by zero.
  for (const auto& l : loading)
    EXPECT_EQ(LoadingPercentage(l.step, l.total), l.percentage) << l.step << " of " << l.total;
}

TEST(ShellSettingsTest, TranslatedFormats) {
  const struct {
    const char* translated;
    bool same;
  } formats[] = {{"Laden... %.1i%%", true},   {"%.1i%% geladen", true},      {"Laden... %s%%", false},
                 {"Laden... %.1i %i%%", false}, {"Laden... 100%%", false},   {"Laden... %.1i%", false},
                 {"Laden... %n", false}};
  // The words and the place of the number may change, but the conversions must match in kind and
  // count, because printf with a mismatched argument is undefined. A lone % at the end is refused
  // too.
  for (const auto& f : formats) EXPECT_EQ(SameConversions(f.translated, "Loading... %.1i%%"), f.same) << f.translated;
}

// Kind 0 needs the extension wholly in lower or upper case and a name before it; mixed case, a
// bare ".wav" and a null name all give 1.
TEST(ShellSettingsTest, SoundReaderByFileName) {
  const struct {
    const char* name;
    int kind;
  } cases[] = {{"tick.wav", 0}, {"TICK.WAV", 0}, {"tick.Wav", 1}, {"tick.ogg", 1}, {".wav", 1}, {"a.wa", 1},
               {nullptr, 1}};
  // Streaming a null char pointer is undefined, so the failure message puts a word in its place.
  for (const auto& c : cases) EXPECT_EQ(SoundReaderKind(c.name), c.kind) << (c.name ? c.name : "none");
}
