// Window messages, the monitor power-off and suspend countdowns, closing.
#include <cstring>

#include "d3dapp/D3DApp.h"
#include "d3dapp/FrameClock.h"
#include "utils/Log.h"
#include "utils/Timer.h"

namespace {
// The monitor-power setting of power-setting notifications.
constexpr GUID kMonitorPowerOn = {0x02731015, 0x4510, 0x4526, {0x99, 0xE6, 0xE5, 0xA1, 0x7E, 0xBD, 0x1A, 0xEA}};

struct PowerBroadcastSetting {
  GUID PowerSetting;
  DWORD DataLength;
  UCHAR Data[1];
};
}  // namespace

void CD3DApplication::OnUserInput() {
  m_fSuspendCountdown = float(m_nIdleTimeout);
  m_fMonitorOffCountdown = float(m_nMonitorPowerOffTimeout);
  if (m_bMonitorOff) {
    g_Log.Printf("PM: monitor power on\n");
    m_bActive = TRUE;
    m_bMonitorOff = FALSE;
    SendMessageA(m_hWnd, WM_USER, 0, 0);
    CFrameClock::Instance().Start();
    m_pGlobalTimer->Resume();
    if (m_hMonitorPowerTimerStartEvent) SetEvent(m_hMonitorPowerTimerStartEvent);
  } else if (m_hMonitorPowerTimerRestartEvent) {
    SetEvent(m_hMonitorPowerTimerRestartEvent);
  }
}

void CD3DApplication::MonitorPowerOffStep() {
  if (m_nMonitorPowerOffTimeout == 0) return;
  CFrameClock& clock = CFrameClock::Instance();
  if (!m_bMonitorStepStarted) {
    m_bMonitorStepStarted = true;
    m_fMonitorStepLastTime = clock.ApplicationTime();
  }
  const double now = clock.ApplicationTime();
  if (m_hMonitorPowerOffEvent) {
    // With the manager program present, it alone decides: the countdown is
    // held until it signals.
    const DWORD result = WaitForSingleObject(m_hMonitorPowerOffEvent, 0);
    if (result == WAIT_OBJECT_0) {
      m_fMonitorOffCountdown = -1.0f;
      g_Log.Printf("PM: m_hMonitorPowerOffEvent is signaling\n");
    } else if (result == WAIT_TIMEOUT) {
      m_fMonitorOffCountdown = 1.0f;
    }
  } else {
    m_fMonitorOffCountdown -= float(now - m_fMonitorStepLastTime);
  }
  m_fMonitorStepLastTime = now;

  if (m_bMonitorOff || m_fMonitorOffCountdown >= 0.0f) return;
  g_Log.Printf("PM: sending SC_MONITORPOWER\n");
  m_bMonitorOff = TRUE;
  // The last picture before the monitor goes dark is black.
  if (m_pd3dDevice) {
    m_pd3dDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0x00000000, 1.0f, 0);
    m_pd3dDevice->Present(nullptr, nullptr, nullptr, nullptr);
  }
  SendMessageA(m_hWnd, WM_USER, 1, 0);
  clock.Stop();
  m_pGlobalTimer->Pause();
  SendMessageA(HWND_BROADCAST, WM_SYSCOMMAND, SC_MONITORPOWER, 1);
  m_bActive = FALSE;
  if (m_hMonitorPowerTimerStopEvent) SetEvent(m_hMonitorPowerTimerStopEvent);
}

void CD3DApplication::SystemSuspendStep() {
  if (m_nIdleTimeout == 0) return;
  if (m_bMonitorOff) m_pfnSleep(500);
  if (!m_bSuspendStepStarted) {
    m_bSuspendStepStarted = true;
    m_dwSuspendStepLastTick = m_pfnMilliseconds();
  }
  m_fSuspendCountdown -= float(DWORD(m_pfnMilliseconds() - m_dwSuspendStepLastTick)) * 0.001f;
  m_dwSuspendStepLastTick = m_pfnMilliseconds();
  if (m_fSuspendCountdown >= 0.0f) return;

  HMODULE library = LoadLibraryA("powrprof.dll");
  if (!library) {
    g_Log.Printf("PM: powrprof.dll not found!\n");
    m_nIdleTimeout = 0;
    return;
  }
  auto setSuspendState = reinterpret_cast<PFN_SetSuspendState>(GetProcAddress(library, "SetSuspendState"));
  if (!setSuspendState) {
    g_Log.Printf("PM: SetSuspendState not found!\n");
    m_nIdleTimeout = 0;
    FreeLibrary(library);
    return;
  }
  // The engine ends whatever the outcome.
  m_bActive = FALSE;
  PostMessageA(m_hWnd, WM_CLOSE, 0, 0);
  g_Log.Printf("PM: executing SetSuspendState\n");
  if (!setSuspendState(FALSE, FALSE, FALSE)) {
    g_Log.Printf("PM: SetSuspendState call failed! Error code: %u\n", GetLastError());
    if (!SetSystemPowerState(FALSE, FALSE)) {
      g_Log.Printf("PM: SetSystemPowerState call failed! Error code: %u\n", GetLastError());
      m_nIdleTimeout = 0;
    }
  }
  FreeLibrary(library);
}

LRESULT CD3DApplication::HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_SETCURSOR:
      if (m_bActive && m_bReady && !m_bWindowed) {
        if (!m_bWallpaperMode && !m_bShowCursorWhenFullscreen) SetCursor(nullptr);
        return TRUE;
      }
      break;

    case WM_NCHITTEST:
      // A full-screen window can be neither dragged nor sized.
      if (!m_bWindowed) return HTCLIENT;
      break;

    case WM_SYSCOMMAND:
      switch (wParam & 0xFFF0u) {
        case SC_KEYMENU:
        case SC_SIZE:
        case SC_MOVE:
          if (!m_bWindowed) return 1;
          break;
        case SC_MONITORPOWER:
          g_Log.Printf("SC_MONITORPOWER received.\n");
          m_fMonitorOffCountdown = -1.0f;
          break;
        default: break;
      }
      break;

    case WM_KEYDOWN:
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN: OnUserInput(); break;

    case WM_MOUSEMOVE: {
      const SHORT x = SHORT(LOWORD(lParam)), y = SHORT(HIWORD(lParam));
      if (!m_bMouseSeen) {
        m_bMouseSeen = true;
        m_nLastMouseX = x;
        m_nLastMouseY = y;
      }
      const bool moved = x != m_nLastMouseX || y != m_nLastMouseY;
      if (moved) {
        m_nLastMouseX = x;
        m_nLastMouseY = y;
        OnUserInput();
      }
      // Only a real move places the device cursor: the warp itself reports
      // a move to where the pointer already is, and answering that with
      // another warp never ends.
      if (moved && m_bActive && m_bReady && m_pd3dDevice) {
        POINT cursor;
        if (GetCursorPos(&cursor)) {
          ScreenToClient(m_hWnd, &cursor);
          m_pd3dDevice->SetCursorPosition(cursor.x, cursor.y, 0);
        }
      }
      break;
    }

    case WM_SIZE:
      // A host's window that changed size takes the picture with it.
      if (window == m_hWnd && wParam != SIZE_MINIMIZED) FollowWindowSize(LOWORD(lParam), HIWORD(lParam));
      break;

    case WM_POWERBROADCAST:
      if (wParam == PBT_APMQUERYSUSPEND || wParam == PBT_APMRESUMESUSPEND) return TRUE;
      if (wParam == PBT_POWERSETTINGCHANGE && lParam) {
        const auto* setting = reinterpret_cast<const PowerBroadcastSetting*>(lParam);
        if (memcmp(&setting->PowerSetting, &kMonitorPowerOn, sizeof(GUID)) == 0 && setting->DataLength >= 4) {
          DWORD state;
          memcpy(&state, setting->Data, sizeof(state));
          if (state == 0) {
            g_Log.Printf("PBT_POWERSETTINGCHANGE received: Monitor Off\n");
            m_bMonitorOn = false;
          } else if (state == 1) {
            g_Log.Printf("PBT_POWERSETTINGCHANGE received: Monitor On\n");
            m_bMonitorOn = true;
          }
        }
      }
      break;

    case WM_CLOSE:
      // The black windows share the class; closing one of them is no reason
      // to end the engine.
      if (window != m_hWnd) break;
      CleanupDevice();
      SystemParametersInfoA(SPI_SETSCREENSAVERRUNNING, FALSE, nullptr, 0);
      DestroyWindow(window);
      PostQuitMessage(0);
      return 0;

    default: break;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}
