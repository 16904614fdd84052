// The settings dialog: loads the settings tree over defaults taken from the
// graphics hardware, shows every setting in a control, keeps the tree in step
// with each click, and writes the whole tree on OK (nothing on Cancel). It
// also lists monitors and video modes, opens the playlist dialog and the
// maker's web page.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "frontend/DialogModel.h"
#include "settings/RegistryTree.h"
#include "frontend/SettingsHardware.h"

class CLanguageTable;

namespace frontend {

// Control ids of the settings dialog.
enum SettingsControl : int {
  IDC_EDIT_PLAYLIST = 4,
  IDC_VISIT = 6,
  IDC_MODE_LIST = 1001,
  IDC_MONITOR_LIST = 1002,
  IDC_USE_DESKTOP = 1012,
  IDC_BLANK_SCREENS = 1013,
  IDC_VIDEO_GROUP = 1014,
  IDC_MONITOR_GROUP = 1015,
  IDC_SHOW_FPS = 1021,
  IDC_ENABLE_SOUNDS = 1022,
  IDC_EXIT_ON_MOUSE = 1023,
  IDC_WEB_TEXT = 1027,
  IDC_ENABLE_MUSIC = 1032,
  IDC_GAMMA_LABEL = 1042,
  IDC_GAMMA = 1043,
  IDC_MUSIC_VOLUME = 1044,
  IDC_MUSIC_LABEL = 1045,
  IDC_SOUNDS_LABEL = 1046,
  IDC_SOUNDS_VOLUME = 1047,
  IDC_ASPECT_RATIO = 1058,
  IDC_WIDESCREEN = 1059,
  IDC_PLAY_MY_MUSIC = 1069,
  IDC_QUALITY = 1070,
  IDC_QUALITY_LABEL = 1071,
};

extern const DialogTemplate kSettingsDialogTemplate;

// The maker's site, the built-in value of the plain registry value
// "WebSite"; the language pages are its "de/", "fr/" and "ru/" folders.
extern const char* const kDefaultWebSite;
// The page "Visit..." opens for a language tag, with the site from the
// registry (an address that is not http or https is logged and replaced by
// the built-in one).
std::string MakerPageAddress(const std::string& site, const std::string& language);

// What the dialog asks of its surroundings; each has a working default
// (message box, xdg-open, a log line), and the GTK view supplies its own.
struct SettingsDialogHost {
  // The playlist dialog, modal, for the product.
  std::function<void(const std::string& productTitle)> editPlaylist;
  // Opens an address in the desktop's browser; false when it cannot.
  std::function<bool(const std::string& address)> openAddress;
  // An error box owned by the dialog.
  std::function<void(const std::string& text, const std::string& caption)> showError;
};

// Starts xdg-open with the address as its one argument, without a shell; the
// opener is not waited for.
bool OpenAddressWithDesktop(const std::string& address);

class CSettingsDlg : public CDialogModel {
 public:
  CSettingsDlg(CLanguageTable& languages, ISettingsHardware& hardware);

  void SetHost(const SettingsDialogHost& host) { m_Host = host; }

  void OnInitDialog() override;
  void OnCommand(int id, int code) override;
  void OnHScroll(int id) override;

  CRegistryTree& Settings() { return m_Settings; }
  const HardwareFacts& Hardware() const { return m_Facts; }

  // The defaults before the stored values are read: fixed ones and the
  // hardware rule.
  void SetDefaults();

 private:
  int GetInt(const char* name) { return m_Settings.GetValue(name).GetInt(); }
  void SetInt(const char* name, int value) { m_Settings.GetValue(name) = CRegistryValue(value); }
  // Desktop width / height of the adapter, adapter 0 for an index outside
  // the table; 0 when there is none.
  double DesktopAspect(unsigned adapter) const;
  void UpdateWidescreenEnable(intptr_t aspectRatio);
  void UpdateMusicEnables();
  void LabelGamma();
  void LabelSounds();
  void LabelMusic();
  void LabelQuality();
  void FillMonitorList();
  void FillModeList();
  void Save();
  void VisitMakerPage();

  CLanguageTable& m_Languages;
  ISettingsHardware& m_Hardware;
  HardwareFacts m_Facts;
  CRegistryTree m_Settings;
  SettingsDialogHost m_Host;
};

}  // namespace frontend
