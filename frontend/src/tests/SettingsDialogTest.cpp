/*
 * Drives the settings dialog through the clicks, scrolls and picks a person would make, and checks
 * its controls, its settings tree and what reaches the registry. Tests first store raw values and
 * describe a fake card, then open the dialog, which works out defaults and fills its controls from
 * both. Changes stay in the dialog's own tree until OK writes it; Cancel and closing leave the
 * registry file as it was. The fixture records playlist, web address and error requests instead of
 * carrying them out. The last tests call the format check for translations and the conversion of
 * display tables into hardware facts directly, without a dialog.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "DialogTestSupport.h"
#include "settings/DisplayModes.h"
#include "settings/Product.h"
#include "frontend/SettingsDialog.h"
#include "test_support/Files.h"
#include "test_support/LogText.h"
#include "utils/LanguageTable.h"
#include "utils/Log.h"
#include "win32_testing/TempFolder.h"

using namespace frontend;
using dialog_testing::FakeHardware;
using dialog_testing::MakeAdapter;
using dialog_testing::MakeCard;

namespace {
// Ignores the read's result on purpose: a value that is not there leaves the preset "<missing>",
// which tests compare against. The text comes back raw, with the prefix that Store was given.
std::string StoredValue(const char* name) {
  std::string text = "<missing>";
  ReadRegistryString(HKEY_LOCAL_MACHINE, kSettingsKey, name, text, true);
  return text;
}

// Writes the text exactly as given, so the caller spells the prefix, as in "2: 1" or "3: de". A
// failed assertion here ends only this helper; the test that called it runs on, marked as failed.
void Store(const char* name, const std::string& text) {
  ASSERT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, kSettingsKey, name, text, true), S_OK);
}

using test_support::ReadFile;

// A settings dialog over a private registry, with its outside calls recorded.
class SettingsDialogTest : public ::testing::Test {
 protected:
  SettingsDialogTest() : m_Languages("", CLanguageTable::kModuleResource) {}

  // Builds a new dialog over the present registry, so values that shape its opening state must be
  // stored first. Each call destroys the dialog before it: a reference from an earlier Open must
  // not be used afterwards. The host is set before OnInitDialog, so that the recorders are in
  // place from the first step.
  CSettingsDlg& Open(FakeHardware hardware) {
    m_Hardware = std::move(hardware);
    m_pDialog = std::make_unique<CSettingsDlg>(m_Languages, m_Hardware);
    SettingsDialogHost host;
    host.editPlaylist = [this](const std::string& title) { playlistOpenedFor = title; };
    // Answers true, as if the address had been opened, so the dialog sees a success.
    host.openAddress = [this](const std::string& address) {
      openedAddresses.push_back(address);
      return true;
    };
    // Caption and text are joined into one entry, as in "Error!: Error writing ...", so one
    // comparison covers both.
    host.showError = [this](const std::string& text, const std::string& caption) { errors.push_back(caption + ": " + text); };
    m_pDialog->SetHost(host);
    m_pDialog->OnInitDialog();
    return *m_pDialog;
  }
  // Reads the dialog's own tree, not the registry, and so shows a change before OK. Needs a dialog
  // from Open; before that the pointer is null.
  int Setting(const char* name) { return m_pDialog->Settings().GetValue(name).GetInt(); }

  // Declared first, so it is built before the language table and the dialog and outlives both:
  // whatever they read or write falls into the private registry.
  win32_testing::TempRegistry m_Registry;
  CLanguageTable m_Languages;
  FakeHardware m_Hardware;
  // Declared after the language table and the hardware that its constructor receives, so it is
  // destroyed before them.
  std::unique_ptr<CSettingsDlg> m_pDialog;
  std::string playlistOpenedFor;
  std::vector<std::string> openedAddresses;
  std::vector<std::string> errors;
};

TEST_F(SettingsDialogTest, HardwareRuleGivesQualityDesktopUseAndMode) {
  // The rows sit on both sides of the rule's limits. For vendor 0x10DE, 512 MB gives quality 4,
  // 256 MB gives 3 and 128 MB gives 2; a 129 MB card still gets 3 and desktop use, so 128 is the
  // last size without them. Vendor 0x8086 gets 1 at 128 MB and 0 at 64 MB.
  const struct {
    const char* name;
    // The shader version is ten times the major number plus the minor one: 14 is 1.4 and 13 is
    // 1.3. The row with 13 falls to quality 0 and 800 x 600 in spite of its 512 MB.
    unsigned vendor, megabytes, shader;
    bool direct3d;
    // The format is Direct3D's number: 22 is the 32-bit X8R8G8B8, 23 the 16-bit R5G6B5. Only the 8
    // MB row and the row without Direct3D expect 23.
    int quality, useDesktop, width, height, format;
  } cases[] = {
      {"nvidia 512 MB", 0x10DE, 512, 20, true, 4, 1, 1024, 768, 22},
      {"nvidia 256 MB", 0x10DE, 256, 20, true, 3, 1, 1024, 768, 22},
      {"ati 129 MB", 0x1002, 129, 14, true, 3, 1, 1024, 768, 22},
      {"nvidia 128 MB", 0x10DE, 128, 20, true, 2, 0, 1024, 768, 22},
      {"ati 64 MB", 0x1002, 64, 30, true, 1, 0, 1024, 768, 22},
      {"nvidia shader 1.3", 0x10DE, 512, 13, true, 0, 0, 800, 600, 22},
      {"intel 128 MB", 0x8086, 128, 20, true, 1, 0, 800, 600, 22},
      {"intel 64 MB", 0x8086, 64, 20, true, 0, 0, 800, 600, 22},
      {"nvidia 8 MB", 0x10DE, 8, 20, true, 1, 0, 1024, 768, 23},
      {"no Direct3D, no memory", 0x10DE, 0, 20, false, 0, 0, 800, 600, 23},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHardware card = MakeCard(c.vendor, c.megabytes, c.shader);
    card.enumerates = c.direct3d;
    // No row presses OK, so nothing is stored and every row starts as a first run, although they
    // all share one registry.
    Open(card);
    EXPECT_EQ(Setting("GraphicsQuality"), c.quality);
    EXPECT_EQ(Setting("UseDesktopRes"), c.useDesktop);
    EXPECT_EQ(Setting("ModeWidth"), c.width);
    EXPECT_EQ(Setting("ModeHeight"), c.height);
    EXPECT_EQ(Setting("ModeFormat"), c.format);
    // The fixed defaults come with them.
    EXPECT_EQ(Setting("GammaControl"), 50);
    EXPECT_EQ(Setting("MusicVolumePercentage"), 50);
    EXPECT_EQ(Setting("SoundsVolumePercentage"), 100);
    // 4 is the data of the ratio list's Autodetect entry.
    EXPECT_EQ(Setting("MonitorAspectRatio"), 4);
    EXPECT_EQ(Setting("DisableOnMouseActivate"), 1);
    EXPECT_EQ(Setting("ShowBlackScreens"), 1);
  }
}

TEST_F(SettingsDialogTest, FirstRunShowsEveryControlFromTheDefaults) {
  CSettingsDlg& dialog = Open(MakeCard(0x10DE, 256));
  EXPECT_EQ(dialog.Caption(), "Quillomer ZR 3D Screensaver 1.0 Configuration");
  EXPECT_EQ(dialog.ShortenBy(), 45);
  // Desktop settings: the mode list is disabled and shows the desktop mode.
  EXPECT_TRUE(dialog.IsChecked(IDC_USE_DESKTOP));
  EXPECT_FALSE(dialog.Item(IDC_MODE_LIST).enabled);
  const Control& modes = dialog.Item(IDC_MODE_LIST);
  ASSERT_EQ(modes.items.size(), 8u);
  EXPECT_EQ(modes.items[0].text, "640 x 480 x 16");
  EXPECT_EQ(modes.items[1].text, "640 x 480 x 32");
  // The list shows the desktop's mode while the settings keep the mode from the hardware rule,
  // 1024 x 768 on this 256 MB card. That mode is what OK would store.
  EXPECT_EQ(modes.items[modes.selection].text, "1280 x 1024 x 32");
  EXPECT_EQ(modes.items[modes.selection].data, 7);

  EXPECT_FALSE(dialog.IsChecked(IDC_EXIT_ON_MOUSE)) << "DisableOnMouseActivate 1 shows unchecked";
  EXPECT_FALSE(dialog.IsChecked(IDC_SHOW_FPS));
  EXPECT_TRUE(dialog.IsChecked(IDC_ENABLE_SOUNDS));
  EXPECT_TRUE(dialog.IsChecked(IDC_ENABLE_MUSIC));
  EXPECT_FALSE(dialog.IsChecked(IDC_PLAY_MY_MUSIC));
  EXPECT_FALSE(dialog.Item(IDC_EDIT_PLAYLIST).enabled);
  EXPECT_TRUE(dialog.IsChecked(IDC_BLANK_SCREENS));
  // One monitor: nothing to choose.
  EXPECT_FALSE(dialog.Item(IDC_MONITOR_LIST).enabled);
  // Disabled but still checked: with a single monitor the setting is kept and only the choice is
  // taken away.
  EXPECT_FALSE(dialog.Item(IDC_BLANK_SCREENS).enabled);
  ASSERT_EQ(dialog.Item(IDC_MONITOR_LIST).items.size(), 1u);
  EXPECT_EQ(dialog.Item(IDC_MONITOR_LIST).items[0].text, "Monitor One");

  // The label shows 0.50 plus a hundredth for each trackbar step: position 50 gives 1.00, and the
  // ends 0 and 100 give 0.50 and 1.50.
  EXPECT_EQ(dialog.Item(IDC_GAMMA_LABEL).text, "Gamma control: 1.00");
  EXPECT_EQ(dialog.Item(IDC_SOUNDS_LABEL).text, "Sounds volume: 100%");
  EXPECT_EQ(dialog.Item(IDC_MUSIC_LABEL).text, "Music volume: 50%");
  EXPECT_EQ(dialog.Item(IDC_QUALITY_LABEL).text, "Graphics quality: High");
  EXPECT_EQ(dialog.Item(IDC_QUALITY).rangeMax, 4);
  // Positions 0 to 4 read Minimal, Low, Middle, High and Maximal, so the 3 of a 256 MB card shows
  // as High.
  EXPECT_EQ(dialog.Item(IDC_QUALITY).position, 3);
  EXPECT_EQ(dialog.Item(IDC_MUSIC_VOLUME).position, 50);

  const Control& ratios = dialog.Item(IDC_ASPECT_RATIO);
  ASSERT_EQ(ratios.items.size(), 5u);
  EXPECT_EQ(ratios.items[0].text, "5:4 (most LCDs 17-19\")");
  EXPECT_EQ(ratios.items[1].text, "4:3 (CRT, most LCDs 15, 20-21\")");
  EXPECT_EQ(ratios.items[4].text, "Autodetect");
  // The setting is matched with an entry's data, not with its text, so it holds in each language.
  EXPECT_EQ(ratios.items[ratios.selection].data, 4);
  // Nothing reaches the registry before OK.
  EXPECT_EQ(StoredValue("GraphicsQuality"), "<missing>");
}

TEST_F(SettingsDialogTest, MusicAndSoundChecksEnableTheirControls) {
  CSettingsDlg& dialog = Open(MakeCard(0x10DE, 256));
  // These follow the music check alone. The playlist button is left out because it needs two
  // checks at once, music and Play my music.
  const int musicControls[] = {IDC_MUSIC_VOLUME, IDC_MUSIC_LABEL, IDC_PLAY_MY_MUSIC};

  dialog.UserClick(IDC_PLAY_MY_MUSIC);
  EXPECT_EQ(Setting("UsePlaylist"), 1);
  EXPECT_TRUE(dialog.Item(IDC_EDIT_PLAYLIST).enabled);

  // The check box and its setting are opposites: taking the check mark away stores DisableMusic 1.
  // The sound box works the same way.
  dialog.UserClick(IDC_ENABLE_MUSIC);
  EXPECT_EQ(Setting("DisableMusic"), 1);
  for (int id : musicControls) EXPECT_FALSE(dialog.Item(id).enabled) << id;
  EXPECT_FALSE(dialog.Item(IDC_EDIT_PLAYLIST).enabled);

  dialog.UserClick(IDC_ENABLE_MUSIC);
  for (int id : musicControls) EXPECT_TRUE(dialog.Item(id).enabled) << id;
  EXPECT_TRUE(dialog.Item(IDC_EDIT_PLAYLIST).enabled) << "Play my music still carries its check mark";

  // With Play my music now off, the two music clicks switch music off and on again. Switching it
  // on must not enable the button by itself.
  dialog.UserClick(IDC_PLAY_MY_MUSIC);
  dialog.UserClick(IDC_ENABLE_MUSIC);
  dialog.UserClick(IDC_ENABLE_MUSIC);
  EXPECT_FALSE(dialog.Item(IDC_EDIT_PLAYLIST).enabled) << "without Play my music the button stays off";

  dialog.UserClick(IDC_ENABLE_SOUNDS);
  EXPECT_EQ(Setting("DisableSound"), 1);
  EXPECT_FALSE(dialog.Item(IDC_SOUNDS_VOLUME).enabled);
  EXPECT_FALSE(dialog.Item(IDC_SOUNDS_LABEL).enabled);
  // A disabled control takes no clicks.
  dialog.UserScroll(IDC_SOUNDS_VOLUME, 10);
  // Still the default of 100: the scroll to 10 was dropped because the trackbar is disabled.
  EXPECT_EQ(Setting("SoundsVolumePercentage"), 100);

  // The box starts unchecked with DisableOnMouseActivate 1, so this click checks it and the
  // setting becomes 0.
  dialog.UserClick(IDC_EXIT_ON_MOUSE);
  EXPECT_EQ(Setting("DisableOnMouseActivate"), 0);
  dialog.UserClick(IDC_SHOW_FPS);
  EXPECT_EQ(Setting("ShowFPS"), 1);

  // On this 256 MB card desktop use starts switched on, so one click turns it off and frees the
  // mode list.
  dialog.UserClick(IDC_USE_DESKTOP);
  EXPECT_EQ(Setting("UseDesktopRes"), 0);
  EXPECT_TRUE(dialog.Item(IDC_MODE_LIST).enabled);
}

TEST_F(SettingsDialogTest, StoredSettingsDisableTheirControlsAtStart) {
  // Stored before Open, because the dialog sets its controls' states while it initialises, without
  // any click.
  Store("DisableMusic", "2: 1");
  Store("DisableSound", "2: 1");
  Store("UsePlaylist", "2: 1");
  CSettingsDlg& dialog = Open(MakeCard(0x10DE, 256));
  for (int id : {IDC_MUSIC_VOLUME, IDC_MUSIC_LABEL, IDC_PLAY_MY_MUSIC, IDC_EDIT_PLAYLIST, IDC_SOUNDS_VOLUME,
                 IDC_SOUNDS_LABEL})
    EXPECT_FALSE(dialog.Item(id).enabled) << id;
  // The check mark stays although the control is disabled, so the playlist choice is still there
  // when music is switched on again.
  EXPECT_TRUE(dialog.IsChecked(IDC_PLAY_MY_MUSIC));
  EXPECT_FALSE(dialog.IsChecked(IDC_ENABLE_MUSIC));
}

TEST_F(SettingsDialogTest, WidescreenEmulationFollowsAspectRatioAndDesktop) {
  // The box is offered only for a screen that is not wide. Autodetect divides the desktop's width
  // by its height and counts 1.59 and above as wide: 1280 / 1024 is 1.25 and enables it, 1920 /
  // 1080 is about 1.78 and does not, and 1590 / 1000 sits exactly on the limit. A named ratio
  // decides alone: 5:4 enables the box even on a 1920 x 1080 desktop.
  const struct {
    const char* name;
    // The stored number names the ratio: 0 is 5:4, 1 is 4:3, 2 is 16:9, 3 is 16:10 and 4 is
    // Autodetect.
    const char* stored;
    unsigned desktopWidth, desktopHeight;
    bool enabled;
  } cases[] = {
      {"autodetect on 1920 x 1080", "2: 4", 1920, 1080, false},
      {"autodetect on 1280 x 1024", "2: 4", 1280, 1024, true},
      {"autodetect at exactly 1.59", "2: 4", 1590, 1000, false},
      {"5:4 on a wide desktop", "2: 0", 1920, 1080, true},
      {"4:3", "2: 1", 1920, 1080, true},
      {"16:9", "2: 2", 1280, 1024, false},
      {"16:10", "2: 3", 1280, 1024, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Store("MonitorAspectRatio", c.stored);
    CSettingsDlg& dialog = Open(MakeCard(0x10DE, 256, 20, c.desktopWidth, c.desktopHeight));
    EXPECT_EQ(dialog.Item(IDC_WIDESCREEN).enabled, c.enabled);
  }

  // Picking an item re-checks at once; the setting follows the confirmed pick.
  CSettingsDlg& dialog = Open(MakeCard(0x10DE, 256, 20, 1920, 1080));
  // Sets the selection by hand and sends only the change notice, as when moving through the open
  // list. UserSelect further down makes the complete pick, which also stores the setting.
  dialog.Item(IDC_ASPECT_RATIO).selection = 2;
  dialog.OnCommand(IDC_ASPECT_RATIO, kCbnSelChange);
  EXPECT_FALSE(dialog.Item(IDC_WIDESCREEN).enabled);
  // Rests on the last row of the table, which stored "2: 3": a row added after it changes the
  // number expected here.
  EXPECT_EQ(Setting("MonitorAspectRatio"), 3) << "the stored 16:10 of the last case, unchanged until confirmed";
  dialog.UserSelect(IDC_ASPECT_RATIO, 0);
  EXPECT_TRUE(dialog.Item(IDC_WIDESCREEN).enabled);
  EXPECT_EQ(Setting("MonitorAspectRatio"), 0);
  dialog.UserClick(IDC_WIDESCREEN);
  EXPECT_EQ(Setting("WidescreenMode"), 1);
}

TEST_F(SettingsDialogTest, TrackbarsStoreAndRelabel) {
  FakeHardware card = MakeCard(0x10DE, 256);
  CSettingsDlg& dialog = Open(card);
  const struct {
    int trackbar, position, label;
    const char* setting;
    const char* text;
  } cases[] = {
      {IDC_GAMMA, 0, IDC_GAMMA_LABEL, "GammaControl", "Gamma control: 0.50"},
      {IDC_GAMMA, 100, IDC_GAMMA_LABEL, "GammaControl", "Gamma control: 1.50"},
      {IDC_GAMMA, 250, IDC_GAMMA_LABEL, "GammaControl", "Gamma control: 1.50"},  // clamped to the range
      {IDC_SOUNDS_VOLUME, 7, IDC_SOUNDS_LABEL, "SoundsVolumePercentage", "Sounds volume: 7%"},
      {IDC_MUSIC_VOLUME, 0, IDC_MUSIC_LABEL, "MusicVolumePercentage", "Music volume: 0%"},
      {IDC_QUALITY, 0, IDC_QUALITY_LABEL, "GraphicsQuality", "Graphics quality: Minimal"},
      {IDC_QUALITY, 1, IDC_QUALITY_LABEL, "GraphicsQuality", "Graphics quality: Low"},
      {IDC_QUALITY, 2, IDC_QUALITY_LABEL, "GraphicsQuality", "Graphics quality: Middle"},
      {IDC_QUALITY, 4, IDC_QUALITY_LABEL, "GraphicsQuality", "Graphics quality: Maximal"},
  };
  // One dialog serves all rows, so each starts from what the row before left. Quality 3 is not
  // among them, as the trackbar already stands there at the start.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    dialog.UserScroll(c.trackbar, c.position);
    EXPECT_EQ(dialog.Item(c.label).text, c.text);
    // Compared with the trackbar's position, not the requested one: a scroll to 250 stops at 100,
    // and 100 must be stored.
    EXPECT_EQ(Setting(c.setting), dialog.Item(c.trackbar).position);
  }

  // Gamma is only offered when the card has full-screen gamma.
  card.facts.fullscreenGamma = false;
  // This Open destroys the first dialog, so from here on only noGamma may be used.
  CSettingsDlg& noGamma = Open(card);
  EXPECT_FALSE(noGamma.Item(IDC_GAMMA).enabled);
  EXPECT_FALSE(noGamma.Item(IDC_GAMMA_LABEL).enabled);
}

TEST_F(SettingsDialogTest, MonitorAndModeListsFollowTheChosenAdapter) {
  // With 128 MB the hardware rule leaves desktop use off, which keeps the mode list enabled for
  // the picks below.
  FakeHardware card = MakeCard(0x10DE, 128);
  card.facts.adapters.push_back(MakeAdapter(0x10DE, 1920, 1200, "Monitor Two"));
  // Two monitors make 0 and 1 the valid indexes, so 5 points past them.
  Store("CurMonitor", "2: 5");
  CSettingsDlg& dialog = Open(card);
  EXPECT_EQ(Setting("CurMonitor"), 0) << "an index past the monitors is reset";
  EXPECT_TRUE(dialog.Item(IDC_MONITOR_LIST).enabled);
  EXPECT_TRUE(dialog.Item(IDC_BLANK_SCREENS).enabled);
  ASSERT_EQ(dialog.Item(IDC_MONITOR_LIST).items.size(), 2u);
  EXPECT_EQ(dialog.Item(IDC_MONITOR_LIST).selection, 0);

  // 128 MB: the mode list is in use and shows the default 1024 x 768 x 32.
  const Control& modes = dialog.Item(IDC_MODE_LIST);
  EXPECT_TRUE(modes.enabled);
  EXPECT_EQ(modes.items[modes.selection].text, "1024 x 768 x 32");

  dialog.UserSelect(IDC_MONITOR_LIST, 1);
  EXPECT_EQ(Setting("CurMonitor"), 1);
  // The reference still names the same control, whose entries were replaced when the monitor was
  // picked.
  EXPECT_EQ(modes.items.back().text, "1920 x 1200 x 32");
  // The entry before the last is the same 1920 x 1200 size in 16 bits, so the pick must store
  // R5G6B5 and not just the size.
  dialog.UserSelect(IDC_MODE_LIST, int(modes.items.size()) - 2);
  EXPECT_EQ(Setting("ModeWidth"), 1920);
  EXPECT_EQ(Setting("ModeHeight"), 1200);
  EXPECT_EQ(Setting("ModeFormat"), kFormatR5G6B5);

  dialog.UserClick(IDC_BLANK_SCREENS);
  EXPECT_EQ(Setting("ShowBlackScreens"), 0);
}

TEST_F(SettingsDialogTest, ModeListShowsTheModeThatOkStores) {
  // A monitor that only has its own size, as a virtual display does.
  FakeHardware onlyDesktop = MakeCard(0x8086, 128);
  // Leaves out 800 x 600, the default for this card, so the dialog has to fall back to a mode that
  // is in the list.
  onlyDesktop.facts.adapters[0].modes = {{1280, 1024, kFormatR5G6B5}, {1280, 1024, kFormatX8R8G8B8}};
  // A mode that is not listed falls back to the desktop's size but keeps its own format: a stored
  // 640 x 480 in format 23 becomes 1280 x 1024 x 16. In the row with only a width and a height
  // stored, the format comes from the card's default, 22.
  const struct {
    const char* name;
    FakeHardware card;
    std::vector<std::pair<const char*, const char*>> stored;
    const char* shown;
    int width, height, format;
  } cases[] = {
      {"first start, the default 800 x 600 is missing", onlyDesktop, {}, "1280 x 1024 x 32", 1280, 1024,
       kFormatX8R8G8B8},
      {"a stored 16-bit mode that is missing", onlyDesktop,
       {{"ModeWidth", "2: 640"}, {"ModeHeight", "2: 480"}, {"ModeFormat", "2: 23"}}, "1280 x 1024 x 16", 1280, 1024,
       kFormatR5G6B5},
      {"a stored mode from another monitor", MakeCard(0x10DE, 128),
       {{"ModeWidth", "2: 1600"}, {"ModeHeight", "2: 900"}}, "1280 x 1024 x 32", 1280, 1024, kFormatX8R8G8B8},
      {"a listed mode stays", MakeCard(0x10DE, 128), {{"ModeWidth", "2: 640"}, {"ModeHeight", "2: 480"}},
       "640 x 480 x 32", 640, 480, kFormatX8R8G8B8},
  };
  for (const auto& c : cases) {
    // A registry of its own for each row: the mode that OK stores in one row would otherwise be
    // the stored mode of the next.
    win32_testing::TempRegistry registry;
    for (const auto& value : c.stored) Store(value.first, value.second);
    CSettingsDlg& dialog = Open(c.card);
    const Control& modes = dialog.Item(IDC_MODE_LIST);
    ASSERT_GE(modes.selection, 0) << c.name;
    EXPECT_EQ(modes.items[modes.selection].text, c.shown) << c.name;
    dialog.UserClick(kIdOk);
    // What OK writes must equal what the list showed, also when the person never touched the list.
    EXPECT_EQ(StoredValue("ModeWidth"), "2: " + std::to_string(c.width)) << c.name;
    EXPECT_EQ(StoredValue("ModeHeight"), "2: " + std::to_string(c.height)) << c.name;
    EXPECT_EQ(StoredValue("ModeFormat"), "2: " + std::to_string(c.format)) << c.name;
  }
}

TEST_F(SettingsDialogTest, WithoutDirect3DTheListsStayEmptyAndTheDialogWorks) {
  FakeHardware none = MakeCard(0x10DE, 0);
  none.enumerates = false;
  CSettingsDlg& dialog = Open(none);
  EXPECT_TRUE(dialog.Item(IDC_MONITOR_LIST).items.empty());
  EXPECT_TRUE(dialog.Item(IDC_MODE_LIST).items.empty());
  EXPECT_FALSE(dialog.Item(IDC_GAMMA).enabled);
  EXPECT_FALSE(dialog.Item(IDC_WIDESCREEN).enabled) << "autodetect cannot tell a desktop";
  dialog.UserSelect(IDC_MODE_LIST, 0);  // nothing to pick: ignored
  dialog.UserClick(kIdOk);
  EXPECT_TRUE(dialog.Ended());
  EXPECT_EQ(StoredValue("GraphicsQuality"), "2: 0");
  // Written here, whereas with a monitor present an untouched CurMonitor stays out of the registry
  // even after OK.
  EXPECT_EQ(StoredValue("CurMonitor"), "2: 0");
}

TEST_F(SettingsDialogTest, StoredValuesTheDialogCannotShowFallBack) {
  // Each value breaks its setting in another way. Quality 9 lies past the trackbar's end at 4,
  // ratio 7 matches no entry and gives the first one, a text stands where a number belongs and
  // leaves the box unchecked, and monitor -1 becomes 0. The volume is valid: 0x20 is read as
  // hexadecimal, 32.
  Store("GraphicsQuality", "2: 9");
  Store("MonitorAspectRatio", "2: 7");
  Store("ShowFPS", "3: yes");
  Store("CurMonitor", "2: -1");
  Store("SoundsVolumePercentage", "2: 0x20");
  CSettingsDlg& dialog = Open(MakeCard(0x10DE, 256));
  EXPECT_EQ(dialog.Item(IDC_QUALITY).position, 4);
  EXPECT_EQ(dialog.Item(IDC_QUALITY_LABEL).text, "Graphics quality: Maximal");
  EXPECT_EQ(dialog.Item(IDC_ASPECT_RATIO).selection, 0);
  EXPECT_FALSE(dialog.IsChecked(IDC_SHOW_FPS));
  EXPECT_EQ(Setting("CurMonitor"), 0);
  EXPECT_EQ(dialog.Item(IDC_SOUNDS_LABEL).text, "Sounds volume: 32%");
  // Values the person did not touch are written back as they were read.
  dialog.UserClick(kIdOk);
  // The trackbar shows 4, yet the tree still holds 9: showing a value within its range must not
  // change it.
  EXPECT_EQ(StoredValue("GraphicsQuality"), "2: 9");
}

TEST_F(SettingsDialogTest, OkWritesTheWholeTreeAndCancelNothing) {
  // Values and a subkey that this test never touches through a control. OK must carry them through
  // unchanged, since it writes the tree as a whole.
  Store("HighQualityTextures", "2: 1");
  Store("PlayList", "/music/a.ogg\n");
  ASSERT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, kSettingsKey + "\\Extra", "Depth", "2: 3", true), S_OK);
  const std::string registryFile = m_Registry.Path() + "/local-machine.registry";

  CSettingsDlg& cancelled = Open(MakeCard(0x10DE, 256));
  // Taken after Open, so the comparisons below cover only what the clicks and the ending do.
  const std::string before = ReadFile(registryFile);
  cancelled.UserClick(IDC_SHOW_FPS);
  cancelled.UserScroll(IDC_GAMMA, 80);
  cancelled.UserClick(kIdCancel);
  EXPECT_TRUE(cancelled.Ended());
  EXPECT_EQ(ReadFile(registryFile), before);

  CSettingsDlg& closed = Open(MakeCard(0x10DE, 256));
  closed.UserClick(IDC_SHOW_FPS);
  closed.UserClose();
  EXPECT_TRUE(closed.Ended());
  EXPECT_EQ(ReadFile(registryFile), before);

  // Opens over the unchanged registry, so the click takes ShowFPS from 0 to 1 again. Had a
  // discarded click been stored, this one would switch it back to 0.
  CSettingsDlg& dialog = Open(MakeCard(0x10DE, 256));
  dialog.UserClick(IDC_SHOW_FPS);
  dialog.UserScroll(IDC_GAMMA, 80);
  dialog.UserClick(kIdOk);
  EXPECT_TRUE(dialog.Ended());
  EXPECT_EQ(dialog.Result(), 0);
  const struct {
    const char* name;
    const char* text;
  } written[] = {
      {"ShowFPS", "2: 1"},          {"GammaControl", "2: 80"},      {"GraphicsQuality", "2: 3"},
      {"UseDesktopRes", "2: 1"},    {"ModeWidth", "2: 1024"},       {"ModeHeight", "2: 768"},
      {"ModeFormat", "2: 22"},      {"ShowBlackScreens", "2: 1"},   {"DisableOnMouseActivate", "2: 1"},
      {"MonitorAspectRatio", "2: 4"}, {"MusicVolumePercentage", "2: 50"}, {"HighQualityTextures", "2: 1"},
      {"PlayList", "/music/a.ogg\n"},
  };
  for (const auto& w : written) EXPECT_EQ(StoredValue(w.name), w.text) << w.name;
  EXPECT_EQ(StoredValue("CurMonitor"), "<missing>") << "an unset value is never written";
  std::string depth;
  // The text starts empty, so a subkey that was lost shows up as a mismatch below.
  ReadRegistryString(HKEY_LOCAL_MACHINE, kSettingsKey + "\\Extra", "Depth", depth, true);
  EXPECT_EQ(depth, "2: 3");
  EXPECT_TRUE(errors.empty());
}

TEST_F(SettingsDialogTest, FailedWriteShowsTheErrorBoxAndEnds) {
  // A registry folder that is a plain file: nothing can be written there.
  win32_testing::TempFolder folder("unwritable");
  const std::string blocker = folder / "file";
  std::ofstream(blocker) << "x";
  // A file where a folder is expected stops writing for every account, root included, which taking
  // away permissions would not.
  setenv("QUILLOMER_REGISTRY_DIR", blocker.c_str(), 1);
  CSettingsDlg& dialog = Open(MakeCard(0x10DE, 256));
  dialog.UserClick(kIdOk);
  // The dialog ends even though nothing was saved; the error box is the only sign of it.
  EXPECT_TRUE(dialog.Ended());
  ASSERT_EQ(errors.size(), 1u);
  // rfind from position 0 tests for a beginning: further text may follow the sentence.
  EXPECT_EQ(errors[0].rfind("Error!: Error writing to the system registry.", 0), 0u) << errors[0];
}

TEST_F(SettingsDialogTest, GermanTranslatesTemplateLabelsListsAndCaption) {
  Store("Language", "3: de");
  CSettingsDlg& dialog = Open(MakeCard(0x10DE, 256));
  const std::vector<Control>& controls = dialog.Controls();
  // The group box is looked for by kind and translated text, so finding it at all proves the
  // translation.
  const auto soundGroup = std::find_if(controls.begin(), controls.end(), [](const Control& c) {
    return c.kind == ControlKind::kGroupBox && c.text == "Klangoptionen";
  });
  EXPECT_NE(soundGroup, controls.end()) << "the \"Sound options\" group box";
  EXPECT_EQ(dialog.Item(kIdCancel).text, "Abbrechen");
  EXPECT_EQ(dialog.Item(IDC_MUSIC_LABEL).text, "Musiklautstärke: 50%");
  EXPECT_EQ(dialog.Item(IDC_ASPECT_RATIO).items[4].text, "Automatisch erkennen");
  EXPECT_EQ(dialog.Item(IDC_QUALITY_LABEL).text, "Grafikqualität: Hoch");
  EXPECT_EQ(dialog.Caption(), "Quillomer ZR 3D Screensaver 1.0 - Einstellungen");

  dialog.UserClick(IDC_VISIT);
  ASSERT_EQ(openedAddresses.size(), 1u);
  // The language chosen for the dialog also picks the German page of the site.
  EXPECT_EQ(openedAddresses[0], "https://www.korvimane.com/de/?source=quillomer_zr&url=settings_more");
}

TEST_F(SettingsDialogTest, RussianTextsArriveAsUtf8) {
  Store("Language", "3: ru");
  CSettingsDlg& dialog = Open(MakeCard(0x10DE, 256));
  EXPECT_EQ(dialog.Item(kIdCancel).text, "Отмена");
  // The level's name is translated by itself and then put into the label. Converting it to UTF-8 a
  // second time with the label would garble the Cyrillic letters.
  EXPECT_EQ(dialog.Item(IDC_QUALITY_LABEL).text, "Качество графики: Высокое") << "the level's name is converted once";
}

TEST_F(SettingsDialogTest, VisitOpensTheMakersPageFromTheSetting) {
  CSettingsDlg& dialog = Open(MakeCard(0x10DE, 256));
  dialog.UserClick(IDC_VISIT);
  // Stored while the dialog is open and used by the next click: the address is read at each visit,
  // not once at the start.
  Store("WebSite", "https://example.org/quillomer");
  dialog.UserClick(IDC_VISIT);
  Store("WebSite", "file:///etc/passwd");
  dialog.UserClick(IDC_VISIT);
  Store("WebSite", "--help");
  dialog.UserClick(IDC_VISIT);
  // One entry for each click, in order. The second gains a slash before its query; the file
  // address and the "--help" text, which a program might take for an option, are both replaced by
  // the default site.
  const std::vector<std::string> expected = {
      "https://www.korvimane.com/?source=quillomer_zr&url=settings_more",
      "https://example.org/quillomer/?source=quillomer_zr&url=settings_more",
      "https://www.korvimane.com/?source=quillomer_zr&url=settings_more",
      "https://www.korvimane.com/?source=quillomer_zr&url=settings_more",
  };
  EXPECT_EQ(openedAddresses, expected);

  // The playlist button is enabled only once this box is checked.
  dialog.UserClick(IDC_PLAY_MY_MUSIC);
  dialog.UserClick(IDC_EDIT_PLAYLIST);
  EXPECT_EQ(playlistOpenedFor, kProductTitle);
}

// The stored web site reaches the log escaped: a C1 CSI or a bidi override
// passes for part of a web address and went into the "Opening" line as it
// was, and a refused one holding ESC or CP1252 bytes into the refusal.
TEST_F(SettingsDialogTest, TheStoredWebSiteIsLoggedEscaped) {
  CSettingsDlg& dialog = Open(MakeCard(0x10DE, 256));
  // The log is shared by the whole process, so only the text added from here on is examined.
  const size_t logStart = g_Log.GetText().size();
  // The literal is split after \x9B because a hexadecimal escape takes in every hexadecimal digit
  // that follows, and the 2 would become part of it.
  Store("WebSite", "https://example.org/\xC2\x9B" "2J\xE2\x80\xAEgro");
  dialog.UserClick(IDC_VISIT);
  Store("WebSite", "\x1B[31mhttps://caf\xE9.example.org");
  dialog.UserClick(IDC_VISIT);
  const std::string log = g_Log.GetText().substr(logStart);
  EXPECT_NE(log.find("Opening https://example.org/\\u009B2J\\u202Egro/?source=quillomer_zr&url=settings_more\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("The web site \"\\x1B[31mhttps://caf\\xE9.example.org\" is not an http or https address; "
                     "https://www.korvimane.com/ is opened instead\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(test_support::UnsafeLogText(log), "");
}

TEST(TranslatedFormatTest, TranslationWithOtherConversionsFallsBackToEnglish) {
  win32_testing::TempFolder folder("languages");
  const std::string path = folder / "Languages.xml";
  // The first translation swaps the number's conversion for %s, the second only changes its width.
  // Only the first is a mismatch.
  std::ofstream(path) << "<Root><Languages><Language Tag=\"de\" Codepage=\"1252\"/></Languages>"
                         "<TextBlock Tag=\"Screensaver Settings Dialog\">"
                         "<Var Tag=\"Sounds volume: %.01i%%\"><String Lang=\"de\" Text=\"Lautst&#228;rke: %s\"/></Var>"
                         "<Var Tag=\"Music volume: %.01i%%\"><String Lang=\"de\" Text=\"Musik: %3i %%\"/></Var>"
                         "</TextBlock></Root>";
  CLanguageTable table(path);
  ASSERT_TRUE(table.SelectLanguage("de"));
  // Formatting 40 with %s would treat the number as a pointer to text, so the English text is
  // used.
  EXPECT_EQ(FormatTranslated(table, "Sounds volume: %.01i%%", 40), "Sounds volume: 40%");
  // %3i pads 40 to three places, which accounts for the second blank after the colon.
  EXPECT_EQ(FormatTranslated(table, "Music volume: %.01i%%", 40), "Musik:  40 %");
}
}  // namespace

namespace {
TEST(SettingsHardwareTest, DisplayTablesBecomeTheDialogsFacts) {
  auto tables = std::make_unique<DisplayAdapterTables>();
  tables->dwNumAdapters = 2;
  tables->dwNumMonitors = 2;
  for (DWORD a = 0; a < 2; ++a) {
    D3DAdapterInfo& adapter = tables->adapters[a];
    adapter.d3dAdapterIdentifier.VendorId = a == 0 ? 0x10DE : 0x8086;
    // The second adapter's desktop comes to 1920 - 640 = 1280 by 1080 - 56 = 1024, so a mix-up of
    // the two adapters would show.
    adapter.d3ddmDesktop = {1920 - 640 * a, 1080 - 56 * a, 60, D3DFMT_X8R8G8B8};
    adapter.dwNumDevices = 1;
    adapter.devices[0].dwNumModes = 2;
    adapter.devices[0].modes[0] = {640, 480, D3DFMT_R5G6B5, 0x40, D3DFMT_D16};
    adapter.devices[0].modes[1] = {640, 480, D3DFMT_X8R8G8B8, 0x40, D3DFMT_D24S8};
  }
  strcpy(tables->monitors[0].strMonitorName, "Left");
  // A name that fills its field has no terminator of its own.
  memset(tables->monitors[1].strMonitorName, 'R', sizeof(tables->monitors[1].strMonitorName));
  tables->bHaveFirstAdapterCaps = true;
  tables->firstAdapterCaps.PixelShaderVersion = D3DPS_VERSION(1, 4);
  tables->firstAdapterCaps.Caps2 = D3DCAPS2_FULLSCREENGAMMA;

  const HardwareFacts facts = FactsFromDisplayTables(*tables);
  ASSERT_EQ(facts.adapters.size(), 2u);
  EXPECT_EQ(facts.adapters[0].vendorId, 0x10DEu);
  EXPECT_EQ(facts.adapters[1].vendorId, 0x8086u);
  EXPECT_EQ(facts.adapters[1].desktop.width, 1280u);
  EXPECT_EQ(facts.adapters[1].desktop.height, 1024u);
  ASSERT_EQ(facts.adapters[0].modes.size(), 2u);
  EXPECT_EQ(facts.adapters[0].modes[0].format, kFormatR5G6B5);
  EXPECT_EQ(facts.adapters[0].monitorName, "Left");
  // The field holds 128 characters, and all of them must arrive without reading on past its end.
  EXPECT_EQ(facts.adapters[1].monitorName, std::string(128, 'R'));
  EXPECT_TRUE(facts.haveCaps);
  EXPECT_TRUE(facts.fullscreenGamma);
  // Version 1.4 becomes 1 * 10 + 4 = 14, the same scale that the hardware rule's rows use.
  EXPECT_EQ(facts.pixelShaderVersion, 14u);

  // A second conversion with only the capabilities changed shows that both facts follow the
  // tables: 2.0 gives 20, and without the flag there is no gamma.
  tables->firstAdapterCaps.PixelShaderVersion = D3DPS_VERSION(2, 0);
  tables->firstAdapterCaps.Caps2 = 0;
  const HardwareFacts second = FactsFromDisplayTables(*tables);
  EXPECT_EQ(second.pixelShaderVersion, 20u);
  EXPECT_FALSE(second.fullscreenGamma);
}
}  // namespace
