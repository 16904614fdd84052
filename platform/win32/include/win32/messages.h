// Window messages: one message queue per process, fed by PostMessage and by
// SDL2's events, which arrive as the Windows messages a window procedure
// expects (keys with virtual-key codes, mouse moves and buttons, activation,
// close, size and move), and drained by PeekMessage/GetMessage.
//
// Does: posted and sent messages, WM_QUIT, DispatchMessage to the window's
//   procedure, TranslateMessage (WM_CHAR for the keys that type a character
//   on a US layout), window timers (WM_TIMER when nothing else waits),
//   HWND_BROADCAST to every window of the process, activation of the
//   application as a whole (WM_ACTIVATEAPP only when the focus leaves or
//   enters the process's windows, not when it moves between them), the key
//   state table of GetKeyState, the size of a foreign window followed by
//   polling (it sends no events of its own), SIGINT, SIGTERM and SIGHUP as
//   WM_CLOSE to every window from CatchEndRequests (at the start of main)
//   or else the start of the video on (at the next pump of the queue; one
//   that came before the first window waits for it; a signal the program
//   handles itself or was started ignoring is left alone), and the program's
//   own end for one the pump does not take in time.
// Does not: keep a queue per thread (every thread posts into the one queue,
//   which the window thread drains), deliver WM_PAINT, WM_NCHITTEST or any
//   non-client message by itself, double clicks, or key scan codes (bits
//   16..23 of a key message's LPARAM are 0).
#pragma once

#include "win32/base.h"
#include "win32/window.h"

#define WM_NULL 0x0000u
#define WM_CREATE 0x0001u
#define WM_DESTROY 0x0002u
#define WM_MOVE 0x0003u
#define WM_SIZE 0x0005u
#define WM_ACTIVATE 0x0006u
#define WM_SETFOCUS 0x0007u
#define WM_KILLFOCUS 0x0008u
#define WM_PAINT 0x000Fu
#define WM_CLOSE 0x0010u
#define WM_QUIT 0x0012u
#define WM_ERASEBKGND 0x0014u
#define WM_SHOWWINDOW 0x0018u
#define WM_ACTIVATEAPP 0x001Cu
#define WM_SETCURSOR 0x0020u
#define WM_SETICON 0x0080u
#define WM_NCHITTEST 0x0084u
#define WM_KEYFIRST 0x0100u
#define WM_KEYDOWN 0x0100u
#define WM_KEYUP 0x0101u
#define WM_CHAR 0x0102u
#define WM_SYSKEYDOWN 0x0104u
#define WM_SYSKEYUP 0x0105u
#define WM_SYSCHAR 0x0106u
#define WM_KEYLAST 0x0109u
#define WM_COMMAND 0x0111u
#define WM_SYSCOMMAND 0x0112u
#define WM_TIMER 0x0113u
#define WM_MOUSEFIRST 0x0200u
#define WM_MOUSEMOVE 0x0200u
#define WM_LBUTTONDOWN 0x0201u
#define WM_LBUTTONUP 0x0202u
#define WM_LBUTTONDBLCLK 0x0203u
#define WM_RBUTTONDOWN 0x0204u
#define WM_RBUTTONUP 0x0205u
#define WM_RBUTTONDBLCLK 0x0206u
#define WM_MBUTTONDOWN 0x0207u
#define WM_MBUTTONUP 0x0208u
#define WM_MBUTTONDBLCLK 0x0209u
#define WM_MOUSEWHEEL 0x020Au
#define WM_MOUSELAST 0x020Au
#define WM_POWERBROADCAST 0x0218u
#define WM_USER 0x0400u
#define WM_APP 0x8000u

// WM_SYSCOMMAND commands (the low four bits are the system's own).
#define SC_SIZE 0xF000u
#define SC_MOVE 0xF010u
#define SC_MINIMIZE 0xF020u
#define SC_MAXIMIZE 0xF030u
#define SC_CLOSE 0xF060u
#define SC_KEYMENU 0xF100u
#define SC_RESTORE 0xF120u
#define SC_SCREENSAVE 0xF140u
#define SC_MONITORPOWER 0xF170u

// WM_POWERBROADCAST events.
#define PBT_APMQUERYSUSPEND 0x0000u
#define PBT_APMSUSPEND 0x0004u
#define PBT_APMRESUMESUSPEND 0x0007u
#define PBT_APMRESUMEAUTOMATIC 0x0012u
#define PBT_POWERSETTINGCHANGE 0x8013u

#define HTCLIENT 1

#define WA_INACTIVE 0
#define WA_ACTIVE 1
#define WA_CLICKACTIVE 2

#define SIZE_RESTORED 0
#define SIZE_MINIMIZED 1
#define SIZE_MAXIMIZED 2

#define MK_LBUTTON 0x0001u
#define MK_RBUTTON 0x0002u
#define MK_SHIFT 0x0004u
#define MK_CONTROL 0x0008u
#define MK_MBUTTON 0x0010u

#define ICON_SMALL 0
#define ICON_BIG 1

#define PM_NOREMOVE 0x0000u
#define PM_REMOVE 0x0001u

#define HWND_BROADCAST ((HWND)0xffff)

#define GET_X_LPARAM(lp) ((int)(short)LOWORD(lp))
#define GET_Y_LPARAM(lp) ((int)(short)HIWORD(lp))
#define GET_WHEEL_DELTA_WPARAM(wp) ((short)HIWORD(wp))
#define WHEEL_DELTA 120

typedef struct tagMSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
} MSG, *PMSG, *LPMSG;

typedef void(CALLBACK* TIMERPROC)(HWND window, UINT message, UINT_PTR id, DWORD time);

// The filter: window null takes every message, (HWND)-1 only the messages
// posted without a window; minimum and maximum 0 take every number.
BOOL PeekMessageA(LPMSG message, HWND window, UINT minimum, UINT maximum, UINT removal);
// Waits for a message: 0 for WM_QUIT, -1 for a bad filter, else nonzero.
BOOL GetMessageA(LPMSG message, HWND window, UINT minimum, UINT maximum);
BOOL TranslateMessage(const MSG* message);
LRESULT DispatchMessageA(const MSG* message);
BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Calls the procedure at once (on the calling thread); HWND_BROADCAST calls
// every window's and answers TRUE.
LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int exitCode);
BOOL WaitMessage();
UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT milliseconds, TIMERPROC callback);
BOOL KillTimer(HWND window, UINT_PTR id);
// Minimises the window (it stays a window).
BOOL CloseWindow(HWND window);
HWND GetForegroundWindow();
BOOL SetForegroundWindow(HWND window);
#define PeekMessage PeekMessageA
#define GetMessage GetMessageA
#define DispatchMessage DispatchMessageA
#define PostMessage PostMessageA
#define SendMessage SendMessageA

namespace win32 {
// Takes SIGINT, SIGTERM and SIGHUP as requests to end from now on: each is
// counted (EndRequestSignal), closes every window at the next pump, and a
// message box shown then (MessageBoxA). A program calls it first thing in
// main, so that a request in its first moments does not kill it by the
// default action; the video's start calls it otherwise. Once only.
void CatchEndRequests();

// The signal of the last request to end (SIGINT, SIGTERM, SIGHUP) that the
// window layer caught; 0 while none came. A program busy outside its message
// loop (loading) asks it to end sooner than the next pump would.
int EndRequestSignal();

// The program's own end for a request to end that the message pump has not
// taken (closed every window for) within the seconds given: its thread
// waits inside X or elsewhere for something that never comes, and the
// request would go unheard. Called on a thread of its own with the request's
// signal; it keeps what must be kept and ends the process (it should not
// return). Requests the program takes itself (EndRequestSignal) count as
// taken only when it ends. Once; none is set until then.
void SetUntakenEndRequestHandler(void (*handler)(int signal), int seconds);

// Scripted input for tests: each builds the SDL2 event a person's action
// makes on the window and pushes it into SDL's queue, so it reaches the
// window procedure through the same translation as real input.
bool InjectKey(HWND window, int virtualKey, bool down);
bool InjectMouseMove(HWND window, int x, int y);
// button: VK_LBUTTON, VK_RBUTTON or VK_MBUTTON.
bool InjectMouseButton(HWND window, int button, bool down, int x, int y);
bool InjectFocus(HWND window, bool gained);
bool InjectWindowClose(HWND window);
}  // namespace win32
