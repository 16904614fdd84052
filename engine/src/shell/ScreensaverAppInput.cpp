// Input: the message filter in front of the frame's, keys and mouse, the hot
// keys and the F1 help.
#include <exception>

#include "d3dapp/Screenshot.h"
#include "shell/FadingText.h"
#include "shell/ScreensaverApp.h"
#include "sound/MusicPlayer.h"
#include "utils/Log.h"

void CScreensaverApp::Close() {
  m_bActive = FALSE;
  PostMessageA(m_hWnd, WM_CLOSE, 0, 0);
}

LRESULT CScreensaverApp::HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (m_bWallpaperMode && m_bWallpaperRendering && OnTrayMessage(window, message, lParam) == 0) return 0;
  switch (message) {
    case WM_MOUSEMOVE:
      if (!m_bWallpaperMode) OnMouseMove(window, message, wParam, lParam);
      break;
    case WM_SETCURSOR:
      if (!m_bWallpaperMode && !m_bWindowed && !m_bShowCursorWhenFullscreen) SetCursor(nullptr);
      return TRUE;
    case WM_DESTROY: Close(); break;
    case WM_ACTIVATEAPP:
      if (!wParam && !m_bWallpaperMode) Close();
      break;
    case WM_KEYDOWN:
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
      if (!m_bWallpaperMode) OnKey(window, message, wParam, lParam);
      break;
    case WM_SYSCOMMAND:
      // Neither the window manager's close nor the system's screensaver
      // start ends or restarts a running screensaver.
      if ((wParam & 0xFFF0u) == SC_CLOSE || (wParam & 0xFFF0u) == SC_SCREENSAVE) return 0;
      break;
    case WM_USER: SetSilence(window, message, wParam, lParam); break;
    default: break;
  }
  return CD3DApplication::HandleMessage(window, message, wParam, lParam);
}

bool CScreensaverApp::OnKey(HWND, UINT message, WPARAM wParam, LPARAM lParam) {
  // Input while the loading screen shows (queued until the loop runs) neither
  // ends the run nor reaches the hot keys.
  if (!m_bFrameBegun) return true;
  const bool ctrl = ((GetKeyState(VK_LCONTROL) | GetKeyState(VK_RCONTROL)) & 0xF000) != 0;
  if (message == WM_LBUTTONDOWN && ctrl && m_pMainScene)
    m_pMainScene->PickObjectAt(int(LOWORD(lParam)), int(HIWORD(lParam)));
  if (!ctrl) {
    for (const KeyBinding& binding : m_KeyBindings)
      if (binding.key == wParam && binding.message == message && binding.action(binding.argument)) return true;
  }
  // Print Screen belongs to the desktop's screenshot tool.
  if (wParam == VK_SNAPSHOT && message == WM_KEYDOWN) return false;
  Close();
  return false;
}

bool CScreensaverApp::OnMouseMove(HWND, UINT, WPARAM, LPARAM) {
  if (!m_bFrameBegun) return true;
  if (GetIntSetting("DisableOnMouseActivate") != 0) return false;
  // Only a person moves the pointer on the screen. A move reported inside
  // the window may be none: the window moved or changed size under a still
  // pointer, or the program put the pointer somewhere itself (each such
  // placement is where it rests from then on).
  POINT placed;
  const unsigned placements = win32::CursorPlacements(&placed);
  if (placements != m_nPointerPlacements) {
    m_nPointerPlacements = placements;
    m_PointerRest = placed;
    m_bPointerRestKnown = true;
  }
  POINT at;
  if (!GetCursorPos(&at)) return false;
  if (!m_bPointerRestKnown) {
    m_PointerRest = at;
    m_bPointerRestKnown = true;
  }
  if (at.x != m_PointerRest.x || at.y != m_PointerRest.y) {
    if (m_bActive)
      g_Log.Printf("The pointer moved from %li, %li to %li, %li: the run ends\n", long(m_PointerRest.x),
                   long(m_PointerRest.y), long(at.x), long(at.y));
    Close();
  }
  return false;
}

void CScreensaverApp::TakePointerRest() {
  m_nPointerPlacements = win32::CursorPlacements(nullptr);
  m_bPointerRestKnown = GetCursorPos(&m_PointerRest) != FALSE;
}

void CScreensaverApp::AddKeyBinding(UINT key, UINT, UINT message, const std::string& keyName,
                                    const std::string& helpText, const boost::function<bool(UINT)>& action,
                                    UINT argument) {
  m_KeyBindings.push_back(KeyBinding{key, message, action, keyName, helpText, argument});
}

bool CScreensaverApp::OnHotKey(UINT key) {
  switch (key) {
    case 'F': {
      std::lock_guard<std::mutex> lock(m_SaveLock);
      m_bShowFPS = m_bShowFPS ? 0 : 1;
      m_bShowFPSChanged = true;
      return true;
    }
    case 'M':
      SoundObject::ToggleMuteAll();
      if (m_pMusicPlayer) m_pMusicPlayer->ToggleMute();
      return true;
    case 'P':
      try {
        Screenshot(m_pd3dDevice, nullptr, m_strName.c_str());
      } catch (const std::exception&) {
        // The writer logged why; the run goes on.
      }
      return true;
    case 'W':
      // The tuning editor owns the keyboard while it is on.
      if (m_bWideMonitor || TuningValue("EnableControl") > 0.0f) return false;
      {
        std::lock_guard<std::mutex> lock(m_SaveLock);
        m_bWidescreenEmulation = !m_bWidescreenEmulation;
        m_bWidescreenChanged = true;
      }
      m_fAspectRatio = m_bWidescreenEmulation ? 1.6f : GetMonitorAspectRatio();
      if (m_pMainScene) m_pMainScene->SetCameraAspect(m_fAspectRatio);
      return true;
    case VK_F1: ShowHelp(); return true;
    case VK_F9: return true;
    default: return false;
  }
}

void CScreensaverApp::ShowHelp() {
  CFadingTextList* list = CFadingTextList::Instance();
  const float t = m_HelpTimer.GetTime();
  if (!m_bHelpFirstCall && t <= 7.0f) {
    if (t <= list->m_fFadeInTime + m_fHelpDelay || t >= m_fHelpDuration + m_fHelpDelay - list->m_fFadeOutTime) return;
    // Dismiss: the lines leave from the bottom up, 0.15 s apart.
    const float s = m_fHelpDuration + m_fHelpDelay + list->m_fFadeInTime - list->m_fFadeOutTime - t;
    list->ShiftStartTimes(-s);
    m_HelpTimer.SetTime(t + s);
    return;
  }
  m_bHelpFirstCall = false;
  const float sx = m_fLayoutScaleX, sy = m_fLayoutScaleY, f = GetFontScale();
  const int keyX = int(37.0f * sx), helpX = int(20.0f * sx + float(keyX));
  float lineY = float(int(100.0f * sy));
  const int step = int(15.0f * sy + 2.0f * f);
  const float r = float(int(TuningValue("LogoColorR")) & 0xFF) / 255.0f;
  const float g = float(int(TuningValue("LogoColorG")) & 0xFF) / 255.0f;
  const float b = float(int(TuningValue("LogoColorB")) & 0xFF) / 255.0f;
  float delay = 0.0f, duration = 7.0f;
  for (const KeyBinding& binding : m_KeyBindings) {
    if (binding.keyName.empty() || binding.helpText.empty()) continue;
    list->Add(m_fTextScale, delay, duration, binding.keyName, float(keyX), lineY, r, g, b, 1.0f);
    list->Add(m_fTextScale, delay, duration, binding.helpText, float(helpX), lineY, r, g, b, 1.0f);
    lineY += float(step);
    delay += 0.1f;
    duration -= 0.25f;
  }
  m_fHelpDelay = delay;
  m_fHelpDuration = duration;
  m_HelpTimer.SetTime(0.0f);
}

int CScreensaverApp::GetHelpAlpha() { return CFadingTextList::Instance()->GetFirstAlpha(); }

bool CScreensaverApp::OnCameraKey(HWND, UINT message, WPARAM wParam, LPARAM) {
  if (message != WM_KEYDOWN || (wParam != VK_F1 && wParam != VK_F2)) return false;
  if (m_pMainScene) m_pMainScene->OnCameraKey(UINT(wParam));
  return true;
}

bool CScreensaverApp::OnTuningKey(HWND, UINT message, WPARAM wParam, LPARAM) {
  if (TuningValue("EnableControl") <= 0.0f) return false;
  if (message == WM_KEYDOWN) {
    if (wParam == VK_ESCAPE) Close();
    m_Tuning.OnKey(int(wParam));
    if (m_bExternalTuningLoaded) {
      std::string values = m_Tuning.ValuesText();
      std::lock_guard<std::mutex> lock(m_SaveLock);
      m_EditedTuningValues = std::move(values);
    }
  }
  return true;
}
