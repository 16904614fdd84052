#include "EngineApplication.h"

#include <algorithm>

#include "settings/Product.h"
#include "settings/RegistryTree.h"
#include "utils/LanguageTable.h"
#include "utils/Log.h"
#include "utils/Timer.h"

namespace {
// The number of displays on the desktop.
DWORD DisplayCount() {
  DWORD count = 0;
  DISPLAY_DEVICEA device;
  for (;; ++count) {
    device = DISPLAY_DEVICEA{};
    device.cb = sizeof(device);
    if (!EnumDisplayDevicesA(nullptr, count, &device, 0)) break;
  }
  return count;
}
}  // namespace

CEngineApplication::CEngineApplication() {
  m_strWindowTitle = frontend::kProductTitle.c_str();
  m_dwCreationWidth = 1024;
  m_dwCreationHeight = 768;
}

CEngineApplication::~CEngineApplication() = default;

HRESULT CEngineApplication::Create(HINSTANCE instance) {
  // The monitor settings, with the settings dialog's defaults.
  CRegistryTree settings;
  settings.GetValue("CurMonitor") = CRegistryValue(0);
  settings.GetValue("ShowBlackScreens") = CRegistryValue(1);
  settings.GetValue("DisableOnMouseActivate") = CRegistryValue(1);
  settings.Read(HKEY_LOCAL_MACHINE, frontend::kSettingsKey);
  const CRegistryValue& monitor = settings.GetValue("CurMonitor");
  m_dwAdapterIndex = monitor.GetType() == CRegistryValue::kInt ? monitor.GetUInt() : 0;
  // A monitor that is gone since the setting was made: the primary one.
  if (m_dwAdapterIndex >= DisplayCount()) m_dwAdapterIndex = 0;
  m_bShowBlackScreens = settings.GetValue("ShowBlackScreens").GetInt() != 0;
  m_bCloseOnMouseMove = settings.GetValue("DisableOnMouseActivate").GetInt() == 0;

  if (m_HostWindow) {
    m_hWnd = win32::AttachForeignWindow(m_HostWindow, nullptr);
    if (m_hWnd) {
      SetWindowLongPtrA(m_hWnd, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(&CD3DApplication::WndProc));
      g_Log.Printf("Running inside the host's window 0x%lx\n", m_HostWindow);
    } else {
      g_Log.Printf("The host's window 0x%lx cannot be used; running full screen\n", m_HostWindow);
      m_HostWindow = 0;
    }
  }
  return CD3DApplication::Create(instance);
}

HRESULT CEngineApplication::InitSceneOnce() {
  if (m_dwAdapterIndex >= m_dwNumAdapters) m_dwAdapterIndex = 0;
  D3DAdapterInfo& adapter = m_Adapters[m_dwAdapterIndex];
  D3DDeviceInfo& device = adapter.devices[adapter.dwCurrentDevice];
  // Inside a host's window the picture takes that window's size; on its own
  // the engine covers the monitor in the desktop's mode.
  m_bWindowed = m_HostWindow ? TRUE : FALSE;
  const D3DDISPLAYMODE& desktop = adapter.d3ddmDesktop;
  device.dwCurrentMode = FindModeIndex(m_Adapters, m_dwAdapterIndex, desktop.Width, desktop.Height, 0, desktop.Format);
  const D3DModeInfo& mode = device.modes[device.dwCurrentMode];
  g_Log.Printf("Setting desktop resolution: %ux%ux%s\n", unsigned(mode.Width), unsigned(mode.Height),
               FormatName(mode.Format));
  g_Log.Printf("Supported texture formats for %s:\n", FormatName(mode.Format));
  LogTextureFormats(0, mode.Format);
  g_Log.Printf("Supported depth/stencil buffer formats for %s:\n", FormatName(mode.Format));
  LogDepthStencilFormats(mode.Format);
  g_Log.Printf("Supported render target texture formats for %s:\n", FormatName(mode.Format));
  LogTextureFormats(D3DUSAGE_RENDERTARGET, mode.Format);
  g_Log.Printf("\n");
  return S_OK;
}

HRESULT CEngineApplication::AdvanceScene() {
  m_fFadeLevel = std::min(1.0f, std::max(0.0f, m_pGlobalTimer->GetTime() / kFadeInSeconds));
  return S_OK;
}

HRESULT CEngineApplication::Render() {
  m_bFrameBegun = true;
  m_pd3dDevice->Clear(0, nullptr, D3DCLEAR_TARGET | (m_d3dpp.EnableAutoDepthStencil ? D3DCLEAR_ZBUFFER : 0),
                      kClearColour, 1.0f, 0);
  HRESULT hr = m_pd3dDevice->BeginScene();
  if (FAILED(hr)) return hr;
  return m_pd3dDevice->EndScene();
}

void CEngineApplication::Close() {
  m_bActive = FALSE;
  PostMessageA(m_hWnd, WM_CLOSE, 0, 0);
}

LRESULT CEngineApplication::HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_MOUSEMOVE:
      // Input during loading never ends the run.
      if (m_bFrameBegun && m_bCloseOnMouseMove) {
        const int x = GET_X_LPARAM(lParam), y = GET_Y_LPARAM(lParam);
        if (m_nFirstMouseX == -1) m_nFirstMouseX = x;
        if (m_nFirstMouseY == -1) m_nFirstMouseY = y;
        if (x != m_nFirstMouseX || y != m_nFirstMouseY) Close();
      }
      break;
    case WM_SETCURSOR:
      if (!m_bWindowed && !m_bShowCursorWhenFullscreen) SetCursor(nullptr);
      return TRUE;
    case WM_DESTROY: Close(); break;
    case WM_ACTIVATEAPP:
      if (!wParam) Close();
      break;
    case WM_KEYDOWN:
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
      // Print Screen belongs to the desktop's screenshot tool.
      if (m_bFrameBegun && !(message == WM_KEYDOWN && wParam == VK_SNAPSHOT)) Close();
      break;
    case WM_SYSCOMMAND:
      // Neither the window manager's close nor the system's screensaver
      // start ends or restarts a running screensaver.
      if ((wParam & 0xFFF0u) == SC_CLOSE || (wParam & 0xFFF0u) == SC_SCREENSAVE) return 0;
      break;
    default: break;
  }
  return CD3DApplication::HandleMessage(window, message, wParam, lParam);
}

std::string CEngineApplication::Translate(std::string text) {
  if (!m_bLanguageSelected) {
    m_bLanguageSelected = true;
    m_pLanguage = std::make_unique<CLanguageTable>("");
    // Stored as a typed text ("3: de") by the settings dialog.
    std::string language;
    ReadRegistryString(HKEY_LOCAL_MACHINE, frontend::kSettingsKey, "Language", language, true);
    const size_t colon = language.find(": ");
    if (colon != std::string::npos) language = language.substr(colon + 2);
    if (!language.empty()) m_pLanguage->SelectLanguage(language);
    m_pLanguage->SelectTextBlock("Screensaver");
  }
  return m_pLanguage->Translate(text);
}
