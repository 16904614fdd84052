/*
 * Holds the logic of the settings dialog on a widget-free model. On opening, the texts are
 * translated, the hardware is listed, defaults are laid down and stored settings are read over
 * them; the controls are then filled from the result. From there on each click, selection or
 * slider move is copied at once into the settings in memory, and labels and enabled states are
 * worked out again from those. Only OK writes the settings to the registry. Monitor and mode
 * entries carry indexes into the hardware facts as their item data, so the lists and the facts
 * must stay in step.
 */
#include "frontend/SettingsDialog.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>

#include "frontend/DialogTranslation.h"
#include "platform_utf8.h"
#include "settings/Product.h"
#include "utils/LanguageTable.h"
#include "utils/Log.h"
#include "windows.h"

namespace frontend {
namespace {
// Each row gives id, kind, English text, x, y, width, height and flags, with the rectangle in
// dialog units. The view pairs widgets with controls by their position in this table. Rows with
// kIdStatic share one id, so code that must reach a control needs an id of its own there. The
// numbers in the gamma, volume and quality texts are placeholders that the Label methods replace.
const ControlTemplate kSettingsControls[] = {
    {IDC_VIDEO_GROUP, ControlKind::kGroupBox, "Video mode selection", 7, 7, 119, 39, 0},
    {IDC_USE_DESKTOP, ControlKind::kCheckBox, "Use desktop settings", 10, 16, 114, 10, 0},
    {IDC_MODE_LIST, ControlKind::kDropDownList, "", 10, 28, 114, 100, 0},
    {IDC_MONITOR_GROUP, ControlKind::kGroupBox, "Monitor selection", 129, 7, 162, 39, 0},
    {IDC_BLANK_SCREENS, ControlKind::kCheckBox, "Show a blank screen on all monitors", 132, 16, 154, 10, 0},
    {IDC_MONITOR_LIST, ControlKind::kDropDownList, "", 132, 28, 156, 60, 0},
    {kIdOk, ControlKind::kDefPushButton, "OK", 296, 11, 53, 14, 0},
    {kIdCancel, ControlKind::kPushButton, "Cancel", 296, 30, 53, 14, 0},
    {kIdStatic, ControlKind::kGroupBox, "Options", 7, 45, 342, 54, 0},
    {IDC_EXIT_ON_MOUSE, ControlKind::kCheckBox, "Exit on mouse move", 10, 56, 108, 10, 0},
    {IDC_SHOW_FPS, ControlKind::kCheckBox, "Show FPS", 10, 70, 60, 10, 0},
    {IDC_GAMMA_LABEL, ControlKind::kStatic, "Gamma control: 1.0", 125, 57, 87, 9, 0},
    {IDC_GAMMA, ControlKind::kTrackbar, "Slider3", 216, 56, 131, 12, 0},
    {IDC_WIDESCREEN, ControlKind::kCheckBox, "Widescreen emulation", 125, 70, 104, 8, 0},
    {kIdStatic, ControlKind::kStatic, "Monitor aspect ratio:", 125, 84, 88, 8, 0},
    {IDC_ASPECT_RATIO, ControlKind::kDropDownList, "", 220, 82, 123, 30, 0},
    {kIdStatic, ControlKind::kGroupBox, "Video options", 7, 99, 341, 30, 0},
    {IDC_QUALITY_LABEL, ControlKind::kStatic, "Graphics quality: Medium", 10, 113, 110, 10, 0},
    {IDC_QUALITY, ControlKind::kTrackbar, "", 121, 105, 226, 22, kAutoTicksTop},
    {kIdStatic, ControlKind::kGroupBox, "Sound options", 7, 131, 342, 55, 0},
    {IDC_ENABLE_SOUNDS, ControlKind::kCheckBox, "Enable sounds", 10, 142, 85, 10, 0},
    {IDC_SOUNDS_LABEL, ControlKind::kStatic, "Sounds volume: 100%", 125, 143, 90, 8, 0},
    {IDC_SOUNDS_VOLUME, ControlKind::kTrackbar, "", 216, 142, 131, 12, 0},
    {IDC_ENABLE_MUSIC, ControlKind::kCheckBox, "Enable music", 10, 156, 87, 9, 0},
    {IDC_MUSIC_LABEL, ControlKind::kStatic, "Music volume: 100%", 125, 157, 90, 8, 0},
    {IDC_MUSIC_VOLUME, ControlKind::kTrackbar, "", 216, 156, 131, 12, 0},
    {IDC_PLAY_MY_MUSIC, ControlKind::kCheckBox, "Play my music", 10, 171, 102, 10, 0},
    {IDC_EDIT_PLAYLIST, ControlKind::kPushButton, "Edit Playlist...", 125, 169, 116, 14, kStaticEdge},
    {kIdStatic, ControlKind::kGroupBox, "Products", 7, 187, 342, 22, 0},
    {IDC_WEB_TEXT, ControlKind::kStatic, "Please take a look at our web site for more great 3D screensavers", 12, 197, 240,
     10, 0},
    {IDC_VISIT, ControlKind::kPushButton, "Visit...", 268, 193, 77, 14, kStaticEdge},
};

const char* const kProductVersion = "1.0";
// The window loses the template's bottom band below the "Products" group.
constexpr int kShortenByPixels = 45;
// Desktops at least this wide for their height are widescreen already.
constexpr double kWidescreenAspect = 1.59;

// Vendors whose cards the fuller defaults were tuned on.
constexpr unsigned kVendorNvidia = 0x10DE;
constexpr unsigned kVendorAti = 0x1002;

// Indexed by the quality trackbar's position, so the count must match the range 0 to 4 set in
// OnInitDialog.
const char* const kQualityNames[] = {"Minimal", "Low", "Middle", "High", "Maximal"};

// Counts the stored bits, unused ones included: X8R8G8B8 gives 32 and X1R5G5B5 gives 16. Any other
// format gives 0, so two unknown formats compare as equally deep in NearestMode.
int BitsPerPixel(int format) {
  switch (format) {
    case kFormatA8R8G8B8:
    case kFormatX8R8G8B8: return 32;
    case kFormatR5G6B5:
    case kFormatX1R5G5B5: return 16;
    default: return 0;
  }
}

// The mode closest to the wanted one: the same bit depth first, then the
// smallest difference in size; the first in table order among equals.
unsigned NearestMode(const std::vector<HardwareMode>& modes, const HardwareMode& wanted) {
  // An empty list also returns 0, which is then no valid index; the caller must check for that
  // first.
  unsigned best = 0;
  long bestCost = -1;
  for (unsigned i = 0; i < modes.size(); ++i) {
    // The sizes are unsigned, so they are widened before subtracting to keep a smaller mode from
    // wrapping round. For a wanted 1024 x 768, 1280 x 720 costs 256 + 48 = 304 and 800 x 600 costs
    // 224 + 168 = 392, so the first wins.
    long cost = std::labs(long(modes[i].width) - long(wanted.width)) + std::labs(long(modes[i].height) - long(wanted.height));
    // Two 32-bit differences add up to less than 1L << 33, so no gap in size can outweigh a
    // different depth. The shift needs a 64-bit long.
    if (BitsPerPixel(modes[i].format) != BitsPerPixel(wanted.format)) cost += 1L << 40;
    // A negative bestCost means that nothing has been looked at yet. The strict comparison keeps
    // the earlier mode on a tie.
    if (bestCost < 0 || cost < bestCost) {
      best = i;
      bestCost = cost;
    }
  }
  return best;
}

// Accepts http and https in either letter case, then looks at every byte of the string, so that a
// zero byte, which ends the scheme comparison early, is still found and refused.
bool IsWebAddress(const std::string& address) {
  if (strncasecmp(address.c_str(), "https://", 8) != 0 && strncasecmp(address.c_str(), "http://", 7) != 0) return false;
  // As unsigned char, UTF-8 bytes from 0x80 up pass; with a signed char they would be negative and
  // be refused as control characters.
  for (unsigned char c : address)
    if (c <= ' ' || c == 0x7F) return false;
  return true;
}
}  // namespace

// The size is in dialog units. OnInitDialog sets the caption, which carries the product's name and
// version.
const DialogTemplate kSettingsDialogTemplate = {
    2003, "", 356, 240, kSettingsControls, sizeof(kSettingsControls) / sizeof(kSettingsControls[0]), false};

// MakerPageAddress falls back to this without checking it again, so it must itself pass
// IsWebAddress.
const char* const kDefaultWebSite = "https://www.korvimane.com/";

// Joins the site, a language folder and the query. A site ending in "/x" with language "de" gives
// "/x/de/" followed by the query.
std::string MakerPageAddress(const std::string& site, const std::string& language) {
  std::string base = site;
  if (!IsWebAddress(base)) {
    g_Log.Printf("The web site \"%s\" is not an http or https address; %s is opened instead\n",
                 platform::EscapedText(site).c_str(), kDefaultWebSite);
    base = kDefaultWebSite;
  }
  // The base is never empty here: it either passed the scheme check or is the default, so back()
  // is valid.
  if (base.back() != '/') base += '/';
  // Only these three languages get a folder; any other one opens the site's own start page.
  if (language == "de" || language == "fr" || language == "ru") base += language + "/";
  return base + "?source=quillomer_zr&url=settings_more";
}

// True means only that xdg-open was started, not that a page came up.
bool OpenAddressWithDesktop(const std::string& address) {
  PROCESS_INFORMATION process{};
  // The address is one argument of its own: no shell ever reads it.
  if (!win32::SpawnProcess("xdg-open", {"xdg-open", address}, nullptr, nullptr, &process)) {
    g_Log.Printf("Could not start xdg-open for %s\n", platform::EscapedText(address).c_str());
    return false;
  }
  // The opener usually hands the address on and ends; it is not waited for.
  CloseHandle(process.hThread);
  // After a successful spawn both handles are this function's to close; closing them does not end
  // the opener.
  CloseHandle(process.hProcess);
  return true;
}

// The m_Host callbacks are the model's way to the outside. They get defaults here because
// OnCommand, Save and VisitMakerPage call them without testing whether they are set.
CSettingsDlg::CSettingsDlg(CLanguageTable& languages, ISettingsHardware& hardware)
    : CDialogModel(kSettingsDialogTemplate), m_Languages(languages), m_Hardware(hardware) {
  m_Host.editPlaylist = [](const std::string&) { g_Log.Printf("This build has no playlist dialog to open\n"); };
  m_Host.openAddress = OpenAddressWithDesktop;
  m_Host.showError = [](const std::string& text, const std::string& caption) {
    MessageBoxA(nullptr, text.c_str(), caption.c_str(), MB_ICONERROR);
  };
}

// Needs m_Facts filled beforehand, since quality and mode depend on the hardware. It overwrites
// whatever the settings hold, so it must run before the stored ones are read. UsePlaylist and
// CurMonitor get no default here.
void CSettingsDlg::SetDefaults() {
  SetInt("ShowBlackScreens", 1);
  SetInt("ShowFPS", 0);
  // The middle of the slider, which LabelGamma shows as 1.00.
  SetInt("GammaControl", 50);
  // The setting is the reverse of the "Exit on mouse move" box: 1 leaves the box unchecked.
  SetInt("DisableOnMouseActivate", 1);
  SetInt("SoundsVolumePercentage", 100);
  SetInt("DisableSound", 0);
  SetInt("DisableMusic", 0);
  // The position of "Autodetect" in the aspect ratio list.
  SetInt("MonitorAspectRatio", 4);
  SetInt("WidescreenMode", 0);

  // Only the first adapter counts. With none the vendor is 0, which matches neither known one.
  const unsigned vendor = m_Facts.adapters.empty() ? 0 : m_Facts.adapters[0].vendorId;
  // The version is major times ten plus minor, so the 14 tested below is pixel shader 1.4.
  const unsigned shader = m_Facts.haveCaps ? m_Facts.pixelShaderVersion : 0;
  const uint64_t megabytes = m_Hardware.GetVideoMemorySize() >> 20;
  const bool knownVendor = vendor == kVendorNvidia || vendor == kVendorAti;
  int quality = 0;
  bool useDesktop = false;
  bool bigMode = false;
  if (knownVendor && shader >= 14) {
    // The limits are exclusive: exactly 256 MB gives level 3 and 257 gives 4, while exactly 128 MB
    // gives level 2 and leaves the desktop mode off.
    quality = megabytes > 256 ? 4 : megabytes > 128 ? 3 : megabytes > 64 ? 2 : 1;
    useDesktop = megabytes > 128;
    bigMode = true;
  } else if (shader >= 14 && megabytes > 64) {
    // Cards of other vendors go no higher than this level and keep the 800 x 600 mode. Whatever
    // meets neither test stays at level 0.
    quality = 1;
  }
  SetInt("GraphicsQuality", quality);
  SetInt("UseDesktopRes", useDesktop ? 1 : 0);
  // Only a wish: FillModeList swaps it for the nearest mode if the chosen monitor does not have
  // it.
  SetInt("ModeWidth", bigMode ? 1024 : 800);
  SetInt("ModeHeight", bigMode ? 768 : 600);
  SetInt("ModeFormat", megabytes < 16 ? kFormatR5G6B5 : kFormatX8R8G8B8);

  SetInt("MusicVolumePercentage", 50);
  SetInt("SoundsVolumePercentage", 100);
}

// The order matters. The facts come before the defaults and the defaults before the stored
// settings; each trackbar gets its range before its position; and the monitor list comes before
// the mode list, because it may correct the CurMonitor that the mode list reads.
void CSettingsDlg::OnInitDialog() {
  SelectSettingsDialogLanguage(m_Languages);
  TranslateTexts(m_Languages);

  m_Facts = HardwareFacts();
  if (!m_Hardware.Enumerate(m_Facts)) {
    g_Log.Printf("No display adapter could be listed; the monitor and mode lists stay empty\n");
    // A failed listing may have filled in a part; starting again from empty facts lets everything
    // below see plainly that there is no adapter.
    m_Facts = HardwareFacts();
  }

  SetDefaults();
  if (!m_Settings.Read(HKEY_LOCAL_MACHINE, kSettingsKey)) g_Log.Printf("No stored settings; the defaults are shown\n");

  SetCheck(IDC_SHOW_FPS, GetInt("ShowFPS") != 0);
  SetCheck(IDC_EXIT_ON_MOUSE, GetInt("DisableOnMouseActivate") == 0);

  // Gamma can be set only if the caps were read and report fullscreen gamma. The stored value is
  // still shown on the disabled slider.
  const bool gamma = m_Facts.haveCaps && m_Facts.fullscreenGamma;
  Enable(IDC_GAMMA, gamma);
  Enable(IDC_GAMMA_LABEL, gamma);
  SetRange(IDC_GAMMA, 0, 100);
  SetPosition(IDC_GAMMA, GetInt("GammaControl"));
  LabelGamma();

  SetCheck(IDC_WIDESCREEN, GetInt("WidescreenMode") != 0);
  UpdateWidescreenEnable(GetInt("MonitorAspectRatio"));

  ClearItems(IDC_ASPECT_RATIO);
  // The position in this array is the number stored as MonitorAspectRatio, and
  // UpdateWidescreenEnable tests those numbers, so entries must not be reordered.
  const char* const ratios[] = {"5:4 (most LCDs 17-19\")", "4:3 (CRT, most LCDs 15, 20-21\")",
                                "16:9 (widescreen LCDs)", "16:10 (most widescreen LCDs)", "Autodetect"};
  for (int i = 0; i < 5; ++i) AddItem(IDC_ASPECT_RATIO, TranslateText(m_Languages, ratios[i]), i);
  const int ratio = GetInt("MonitorAspectRatio");
  Item(IDC_ASPECT_RATIO).selection = ratio >= 0 && ratio < 5 ? ratio : 0;

  const bool sounds = GetInt("DisableSound") == 0;
  SetCheck(IDC_ENABLE_SOUNDS, sounds);
  SetRange(IDC_SOUNDS_VOLUME, 0, 100);
  SetPosition(IDC_SOUNDS_VOLUME, GetInt("SoundsVolumePercentage"));
  LabelSounds();
  Enable(IDC_SOUNDS_VOLUME, sounds);
  Enable(IDC_SOUNDS_LABEL, sounds);

  SetCheck(IDC_ENABLE_MUSIC, GetInt("DisableMusic") == 0);
  SetCheck(IDC_PLAY_MY_MUSIC, GetInt("UsePlaylist") != 0);
  SetRange(IDC_MUSIC_VOLUME, 0, 100);
  SetPosition(IDC_MUSIC_VOLUME, GetInt("MusicVolumePercentage"));
  LabelMusic();
  UpdateMusicEnables();

  SetRange(IDC_QUALITY, 0, 4);
  SetPosition(IDC_QUALITY, GetInt("GraphicsQuality"));
  LabelQuality();

  FillMonitorList();
  FillModeList();

  SetCaption(FormatTranslated(m_Languages, "%s %s Configuration", kProductTitle.c_str(), kProductVersion));
  // With a 13-pixel font the 240 units of height make 390 pixels; taking off 45 leaves 345, just
  // below the "Products" group, which ends at 339.
  m_ShortenBy = kShortenByPixels;
}

// Width divided by height, with 0.0 meaning unknown: no adapter, or a desktop of zero height.
double CSettingsDlg::DesktopAspect(unsigned adapter) const {
  if (m_Facts.adapters.empty()) return 0.0;
  // An index past the end falls back to the first adapter. OnInitDialog gets here before
  // FillMonitorList has reset a stale CurMonitor to 0, and both then mean the same monitor.
  const HardwareMode& desktop = m_Facts.adapters[adapter < m_Facts.adapters.size() ? adapter : 0].desktop;
  return desktop.height ? double(desktop.width) / double(desktop.height) : 0.0;
}

// Emulation makes sense only on a narrow screen: 5:4 (0) and 4:3 (1) enable the box, 16:9 and
// 16:10 disable it. Only the enabled state changes; the check mark and the setting stay.
void CSettingsDlg::UpdateWidescreenEnable(intptr_t aspectRatio) {
  bool enable = aspectRatio == 0 || aspectRatio == 1;
  // With no adapter the desktop cannot be told, so autodetect finds nothing
  // to emulate.
  if (aspectRatio == 4) {
    // A 1280 x 1024 desktop gives 1.25 and enables the box; 1680 x 1050 gives 1.6 and does not.
    // The limit lies just under 16:10.
    const double aspect = DesktopAspect(m_Settings.GetValue("CurMonitor").GetUInt());
    enable = aspect > 0.0 && aspect < kWidescreenAspect;
  }
  Enable(IDC_WIDESCREEN, enable);
}

// Reads the settings, not the check boxes, so a handler must store the new value before calling
// this. Editing the playlist needs both music and "Play my music" switched on.
void CSettingsDlg::UpdateMusicEnables() {
  const bool music = GetInt("DisableMusic") == 0;
  Enable(IDC_MUSIC_VOLUME, music);
  Enable(IDC_MUSIC_LABEL, music);
  Enable(IDC_PLAY_MY_MUSIC, music);
  Enable(IDC_EDIT_PLAYLIST, music && GetInt("UsePlaylist") != 0);
}

// Maps the slider's 0 to 100 onto 0.50 to 1.50; a position of 75 reads 1.25.
void CSettingsDlg::LabelGamma() {
  SetText(IDC_GAMMA_LABEL, FormatTranslated(m_Languages, "Gamma control: %.2f", GetInt("GammaControl") / 100.0 + 0.5));
}

void CSettingsDlg::LabelSounds() {
  SetText(IDC_SOUNDS_LABEL, FormatTranslated(m_Languages, "Sounds volume: %.01i%%", GetInt("SoundsVolumePercentage")));
}

void CSettingsDlg::LabelMusic() {
  SetText(IDC_MUSIC_LABEL, FormatTranslated(m_Languages, "Music volume: %.01i%%", GetInt("MusicVolumePercentage")));
}

// Reads the trackbar rather than the setting, so range and position must be set first: the
// position is used as an index without a further check.
void CSettingsDlg::LabelQuality() {
  // A stored level outside the trackbar's range is named as the trackbar
  // shows it.
  const int level = Item(IDC_QUALITY).position;
  // The level's name goes into the format in the language's code page, as
  // the format itself: the whole label is converted once.
  SetText(IDC_QUALITY_LABEL, FormatTranslated(m_Languages, "Graphics quality: %s",
                                              m_Languages.Translate(kQualityNames[level]).c_str()));
}

void CSettingsDlg::FillMonitorList() {
  ClearItems(IDC_MONITOR_LIST);
  SetCheck(IDC_BLANK_SCREENS, GetInt("ShowBlackScreens") != 0);
  const size_t monitors = m_Facts.adapters.size();
  // With a single monitor there is nothing to choose and no other screen to blank.
  Enable(IDC_BLANK_SCREENS, monitors > 1);
  Enable(IDC_MONITOR_LIST, monitors > 1);
  // The stored monitor may no longer be connected. With no monitors at all this also gives 0,
  // which FillModeList then finds out of range.
  if (m_Settings.GetValue("CurMonitor").GetUInt() >= monitors) SetInt("CurMonitor", 0);
  const unsigned current = m_Settings.GetValue("CurMonitor").GetUInt();
  for (unsigned i = 0; i < monitors; ++i) {
    // Adapters without modes get no entry, so rows and adapter indexes can differ: if adapter 1 of
    // three has none, row 1 stands for adapter 2. That is why the index travels as item data.
    if (m_Facts.adapters[i].modes.empty()) continue;
    const int item = AddItem(IDC_MONITOR_LIST, m_Facts.adapters[i].monitorName, i);
    if (i == current) Item(IDC_MONITOR_LIST).selection = item;
  }
}

// Rebuilds the list for CurMonitor, on opening and after each change of monitor. It can also
// change the stored mode, when the monitor does not offer it.
void CSettingsDlg::FillModeList() {
  ClearItems(IDC_MODE_LIST);
  const unsigned adapter = m_Settings.GetValue("CurMonitor").GetUInt();
  const bool useDesktop = GetInt("UseDesktopRes") != 0;
  HardwareMode wanted;
  if (!useDesktop) {
    wanted.width = GetInt("ModeWidth");
    wanted.height = GetInt("ModeHeight");
    wanted.format = GetInt("ModeFormat");
  } else if (!m_Hardware.GetDesktopMode(adapter, wanted)) {
    // If the desktop mode cannot be read, an empty mode is looked for instead, so nothing left
    // half-filled is used.
    wanted = HardwareMode();
  }
  unsigned wantedIndex = m_Hardware.FindModeIndex(adapter, wanted.width, wanted.height, wanted.format);

  SetCheck(IDC_USE_DESKTOP, useDesktop);
  Enable(IDC_MODE_LIST, !useDesktop);
  // The check box and enabled state above are set even without an adapter; only the list stays
  // empty.
  if (adapter >= m_Facts.adapters.size()) return;
  const std::vector<HardwareMode>& modes = m_Facts.adapters[adapter].modes;
  // The index found is not taken as proof of a match. Its range is checked first, which guards the
  // accesses, and then size and format are compared.
  const bool listed = wantedIndex < modes.size() && modes[wantedIndex].width == wanted.width &&
                      modes[wantedIndex].height == wanted.height && modes[wantedIndex].format == wanted.format;
  if (!listed && !useDesktop && !modes.empty()) {
    // The stored (or default) mode is not one this monitor has. The list
    // shows the nearest one it has, and the settings take that mode too, so
    // that OK stores what the person sees.
    wantedIndex = NearestMode(modes, wanted);
    g_Log.Printf("The mode %u x %u (format %d) is not available; %u x %u (format %d) is chosen instead\n",
                 wanted.width, wanted.height, wanted.format, modes[wantedIndex].width, modes[wantedIndex].height,
                 modes[wantedIndex].format);
    SetInt("ModeWidth", int(modes[wantedIndex].width));
    SetInt("ModeHeight", int(modes[wantedIndex].height));
    SetInt("ModeFormat", modes[wantedIndex].format);
  }
  for (unsigned i = 0; i < modes.size(); ++i) {
    char text[96];
    snprintf(text, sizeof(text), "%ld x %ld x %ld", long(modes[i].width), long(modes[i].height),
             long(BitsPerPixel(modes[i].format)));
    const int item = AddItem(IDC_MODE_LIST, text, i);
    // The first entry is selected provisionally and gives way once the wanted one is added, so a
    // list with entries always has a selection.
    if (i == wantedIndex || Item(IDC_MODE_LIST).selection < 0) Item(IDC_MODE_LIST).selection = item;
  }
}

// Handlers change the settings in memory, then bring dependent controls into line. A drop-down
// reports twice: kCbnSelEndOk stores the choice, while kCbnSelChange only updates the widescreen
// box.
void CSettingsDlg::OnCommand(int id, int code) {
  if (code == kBnClicked) {
    switch (id) {
      case kIdOk:
        // Saving comes before ending. If the write fails, Save reports it and the dialog still
        // ends.
        Save();
        EndDialog(0);
        return;
      // Nothing has reached the registry yet, so leaving without Save drops every change.
      case kIdCancel: EndDialog(0); return;
      case IDC_USE_DESKTOP:
        SetInt("UseDesktopRes", IsChecked(IDC_USE_DESKTOP));
        SetCheck(IDC_USE_DESKTOP, GetInt("UseDesktopRes") != 0);
        Enable(IDC_MODE_LIST, GetInt("UseDesktopRes") == 0);
        return;
      case IDC_BLANK_SCREENS: SetInt("ShowBlackScreens", IsChecked(IDC_BLANK_SCREENS)); return;
      case IDC_SHOW_FPS: SetInt("ShowFPS", IsChecked(IDC_SHOW_FPS)); return;
      case IDC_ENABLE_SOUNDS: {
        SetInt("DisableSound", !IsChecked(IDC_ENABLE_SOUNDS));
        const bool sounds = GetInt("DisableSound") == 0;
        Enable(IDC_SOUNDS_VOLUME, sounds);
        Enable(IDC_SOUNDS_LABEL, sounds);
        return;
      }
      case IDC_EXIT_ON_MOUSE: SetInt("DisableOnMouseActivate", !IsChecked(IDC_EXIT_ON_MOUSE)); return;
      case IDC_ENABLE_MUSIC:
        SetInt("DisableMusic", !IsChecked(IDC_ENABLE_MUSIC));
        UpdateMusicEnables();
        return;
      case IDC_WIDESCREEN: SetInt("WidescreenMode", IsChecked(IDC_WIDESCREEN)); return;
      case IDC_PLAY_MY_MUSIC:
        SetInt("UsePlaylist", IsChecked(IDC_PLAY_MY_MUSIC));
        // The music test of UpdateMusicEnables is not needed: this box is itself disabled while
        // music is off.
        Enable(IDC_EDIT_PLAYLIST, GetInt("UsePlaylist") != 0);
        return;
      case IDC_EDIT_PLAYLIST: m_Host.editPlaylist(kProductTitle); return;
      case IDC_VISIT: VisitMakerPage(); return;
      default: return;
    }
  }
  if (code == kCbnSelEndOk) {
    switch (id) {
      case IDC_MODE_LIST: {
        const unsigned adapter = m_Settings.GetValue("CurMonitor").GetUInt();
        const intptr_t index = SelectedData(IDC_MODE_LIST);
        // The item data indexes the modes of the adapter the list was filled for, so any change of
        // CurMonitor has to be followed by FillModeList.
        if (adapter >= m_Facts.adapters.size() || index < 0 ||
            size_t(index) >= m_Facts.adapters[adapter].modes.size())
          return;
        const HardwareMode& mode = m_Facts.adapters[adapter].modes[index];
        SetInt("ModeWidth", int(mode.width));
        SetInt("ModeHeight", int(mode.height));
        SetInt("ModeFormat", mode.format);
        return;
      }
      case IDC_MONITOR_LIST:
        // The item data is the adapter's index, not the row. Refilling the modes may then replace
        // the chosen mode with the new monitor's nearest one.
        SetInt("CurMonitor", int(SelectedData(IDC_MONITOR_LIST, 0)));
        FillModeList();
        return;
      case IDC_ASPECT_RATIO: SetInt("MonitorAspectRatio", int(SelectedData(IDC_ASPECT_RATIO, 4))); return;
      default: return;
    }
  }
  // The new choice is passed in directly, because the setting is stored only under the other
  // notification. The 4 is "Autodetect", used if nothing is selected.
  if (code == kCbnSelChange && id == IDC_ASPECT_RATIO) UpdateWidescreenEnable(SelectedData(IDC_ASPECT_RATIO, 4));
}

// The control already holds its new position here. The setting is stored before the label is made,
// because the gamma and volume labels read the setting.
void CSettingsDlg::OnHScroll(int id) {
  const int position = Item(id).position;
  switch (id) {
    case IDC_SOUNDS_VOLUME:
      SetInt("SoundsVolumePercentage", position);
      LabelSounds();
      return;
    case IDC_MUSIC_VOLUME:
      SetInt("MusicVolumePercentage", position);
      LabelMusic();
      return;
    case IDC_GAMMA:
      SetInt("GammaControl", position);
      LabelGamma();
      return;
    case IDC_QUALITY:
      SetInt("GraphicsQuality", position);
      LabelQuality();
      return;
    default: return;
  }
}

// Writing under HKEY_LOCAL_MACHINE usually takes administrative rights, hence the wording of the
// error.
void CSettingsDlg::Save() {
  if (m_Settings.Write(HKEY_LOCAL_MACHINE, kSettingsKey)) {
    g_Log.Printf("The settings are stored\n");
    return;
  }
  g_Log.Printf("The settings could not be written to the registry\n");
  m_Host.showError(TranslateText(m_Languages,
                                 "Error writing to the system registry. Please NOTE: You need to have sufficient "
                                 "administrative rights to run this program successfully."),
                   TranslateText(m_Languages, "Error!"));
}

void CSettingsDlg::VisitMakerPage() {
  // The default stands unless the registry supplies a site; MakerPageAddress checks what was read.
  std::string site = kDefaultWebSite;
  ReadRegistryString(HKEY_LOCAL_MACHINE, kSettingsKey, "WebSite", site, true);
  const std::string address = MakerPageAddress(site, m_Languages.GetLanguage());
  g_Log.Printf("Opening %s\n", platform::EscapedText(address).c_str());
  m_Host.openAddress(address);
}

}  // namespace frontend
