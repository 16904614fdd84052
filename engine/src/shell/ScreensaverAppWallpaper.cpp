// The wallpaper mode: the application as the desktop's animated wallpaper,
// started and stopped from a tray menu. Nothing sets the frame's wallpaper
// flag, so none of this runs. The desktop calls and the start-up entry have
// their X11 and XDG counterparts; the notification-area icon, its balloon and
// its menu have none here, and log once and fail.
#include "d3dapp/DesktopRenderer.h"
#include "platform_log.h"
#include "shell/ScreensaverApp.h"
#include "shell/Wallpaper.h"
#include "utils/Log.h"

namespace {
// The settings-change broadcast (a new wallpaper or style).
constexpr UINT kSettingChange = 0x001Au;

void NoNotificationArea(const char* what) {
  platform::LogOnce(what, "The wallpaper mode's %s needs a notification area, which this system does not offer\n",
                    what);
}
}  // namespace

bool CScreensaverApp::AddTrayIcon() {
  m_TrayIcon = TrayIconData();
  m_TrayIcon.cbSize = 508;  // the record's size in its long form
  m_TrayIcon.hWnd = m_hWnd;
  m_TrayIcon.uID = 15;
  m_TrayIcon.uFlags = 0x1u | 0x2u | 0x4u;  // message, icon, tip
  m_TrayIcon.uCallbackMessage = kTrayMessage;
  m_TrayIcon.szTip = m_strWallpaperTitle.substr(0, 127);
  NoNotificationArea("tray icon");
  // No taskbar announces that it was made again.
  m_uTaskbarCreatedMsg = 0;
  return false;
}

void CScreensaverApp::RemoveTrayIcon() { NoNotificationArea("tray icon"); }

void CScreensaverApp::RestoreTrayIcon() { NoNotificationArea("tray icon"); }

void CScreensaverApp::ShowTrayBalloon(const std::string& text, float seconds) {
  NoNotificationArea("balloon");
  g_Log.Printf("%s\n", Translate(text).c_str());
}

int CScreensaverApp::OnTrayMessage(HWND window, UINT message, LPARAM lParam) {
  if (message == kSettingChange) {
    if (m_bActive && IsWallpaperReplaced()) {
      m_bActive = FALSE;
      m_pDesktopWallpaper->RestoreDesktopWallpaper();
      ShowTrayBalloon("Wallpaper has been stopped.", 3.0f);
    }
    return 0;
  }
  if (message == kTrayMessage) {
    if (lParam == WM_RBUTTONUP) NoNotificationArea("tray menu");
    return 0;
  }
  if (m_uTaskbarCreatedMsg && message == m_uTaskbarCreatedMsg) {
    RestoreTrayIcon();
    return -1;
  }
  return -1;
}

void CScreensaverApp::StartWallpaper() {
  m_bActive = TRUE;
  if (!m_pDesktopWallpaper) m_pDesktopWallpaper = std::make_shared<RenderToDesktop>();
  m_pDesktopWallpaper->SetStretchedWallpaper();
  m_pDesktopWallpaper->SetBackgroundKeyColor();
}

void CScreensaverApp::StopWallpaper() {
  m_bActive = FALSE;
  if (m_pDesktopWallpaper) m_pDesktopWallpaper->RestoreDesktopWallpaper();
}

bool CScreensaverApp::IsWallpaperReplaced() {
  return m_pDesktopWallpaper &&
         (m_pDesktopWallpaper->WallpaperPathDiffers() || m_pDesktopWallpaper->WallpaperStyleIsNotStretch());
}

void CScreensaverApp::LoadAutostart() {
  std::string stored;
  if (shell::ReadAutostartEntry(stored) && shell::AutostartMatches(stored, shell::GetAutostartCommand()))
    m_bAutostart = true;
}

void CScreensaverApp::SaveAutostart() {
  if (!m_bAutostartChanged) return;
  shell::WriteAutostartEntry(m_bAutostart ? shell::GetAutostartCommand() : std::string());
}
