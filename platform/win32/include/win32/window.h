// Windows as SDL2 windows: window classes, creation and destruction, styles,
// window and client rectangles, showing and moving. Every window can carry an
// OpenGL context (the Direct3D 8 layer renders into it). A window may also wrap
// a foreign X window given by its id (the preview inside a host's window).
//
// Rectangles are in desktop pixels. Our windows have no non-client area of
// their own (the window manager draws any frame outside them), so the window
// rectangle and the client rectangle cover the same pixels and
// AdjustWindowRect leaves a rectangle unchanged.
// Does not: deliver messages (no message queue, no WM_CREATE at creation; the
//   window procedure is stored for the message layer), support child windows
//   inside our own windows, menus, or window classes beyond their procedure,
//   style and name.
#pragma once

#include <string>

#include "win32/base.h"

typedef LRESULT(CALLBACK* WNDPROC)(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

typedef struct tagWNDCLASSA {
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCSTR lpszMenuName;
  LPCSTR lpszClassName;
} WNDCLASSA, *PWNDCLASSA, *LPWNDCLASSA;
typedef WNDCLASSA WNDCLASS;

typedef struct tagWNDCLASSEXA {
  UINT cbSize;
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCSTR lpszMenuName;
  LPCSTR lpszClassName;
  HICON hIconSm;
} WNDCLASSEXA, *PWNDCLASSEXA, *LPWNDCLASSEXA;
typedef WNDCLASSEXA WNDCLASSEX;

// Window styles.
#define WS_OVERLAPPED 0x00000000u
#define WS_POPUP 0x80000000u
#define WS_CHILD 0x40000000u
#define WS_MINIMIZE 0x20000000u
#define WS_VISIBLE 0x10000000u
#define WS_DISABLED 0x08000000u
#define WS_CLIPSIBLINGS 0x04000000u
#define WS_CLIPCHILDREN 0x02000000u
#define WS_MAXIMIZE 0x01000000u
#define WS_CAPTION 0x00C00000u
#define WS_BORDER 0x00800000u
#define WS_DLGFRAME 0x00400000u
#define WS_VSCROLL 0x00200000u
#define WS_HSCROLL 0x00100000u
#define WS_SYSMENU 0x00080000u
#define WS_THICKFRAME 0x00040000u
#define WS_MINIMIZEBOX 0x00020000u
#define WS_MAXIMIZEBOX 0x00010000u
#define WS_OVERLAPPEDWINDOW \
  (WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX)
#define WS_POPUPWINDOW (WS_POPUP | WS_BORDER | WS_SYSMENU)

#define WS_EX_TOPMOST 0x00000008u
#define WS_EX_TOOLWINDOW 0x00000080u
#define WS_EX_APPWINDOW 0x00040000u

#define CW_USEDEFAULT ((int)0x80000000)

// ShowWindow commands.
#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_NORMAL 1
#define SW_SHOWMINIMIZED 2
#define SW_SHOWMAXIMIZED 3
#define SW_MAXIMIZE 3
#define SW_SHOWNOACTIVATE 4
#define SW_SHOW 5
#define SW_MINIMIZE 6
#define SW_SHOWMINNOACTIVE 7
#define SW_SHOWNA 8
#define SW_RESTORE 9
#define SW_SHOWDEFAULT 10

// SetWindowPos flags and insert-after values.
#define SWP_NOSIZE 0x0001u
#define SWP_NOMOVE 0x0002u
#define SWP_NOZORDER 0x0004u
#define SWP_NOACTIVATE 0x0010u
#define SWP_SHOWWINDOW 0x0040u
#define SWP_HIDEWINDOW 0x0080u
#define HWND_TOP ((HWND)0)
#define HWND_BOTTOM ((HWND)1)
#define HWND_TOPMOST ((HWND)-1)
#define HWND_NOTOPMOST ((HWND)-2)

// GetWindowLong indexes.
#define GWL_WNDPROC (-4)
#define GWL_STYLE (-16)
#define GWL_EXSTYLE (-20)
#define GWL_USERDATA (-21)

ATOM RegisterClassA(const WNDCLASSA* windowClass);
ATOM RegisterClassExA(const WNDCLASSEXA* windowClass);
BOOL UnregisterClassA(LPCSTR className, HINSTANCE instance);
BOOL GetClassInfoA(HINSTANCE instance, LPCSTR className, LPWNDCLASSA windowClass);

// Creates a hidden or shown SDL2 window with the class's procedure. A
// position of CW_USEDEFAULT centres the window on the first display.
HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID parameter);
#define CreateWindowA(className, windowName, style, x, y, width, height, parent, menu, instance, parameter) \
  CreateWindowExA(0, className, windowName, style, x, y, width, height, parent, menu, instance, parameter)
#define RegisterClass RegisterClassA
#define RegisterClassEx RegisterClassExA
#define UnregisterClass UnregisterClassA
#define CreateWindowEx CreateWindowExA
#define CreateWindow CreateWindowA

BOOL DestroyWindow(HWND window);
BOOL IsWindow(HWND window);
BOOL IsWindowVisible(HWND window);
BOOL IsIconic(HWND window);
BOOL ShowWindow(HWND window, int command);
BOOL UpdateWindow(HWND window);
BOOL GetWindowRect(HWND window, LPRECT rect);
BOOL GetClientRect(HWND window, LPRECT rect);
BOOL ClientToScreen(HWND window, LPPOINT point);
BOOL ScreenToClient(HWND window, LPPOINT point);
BOOL AdjustWindowRect(LPRECT rect, DWORD style, BOOL menu);
BOOL AdjustWindowRectEx(LPRECT rect, DWORD style, BOOL menu, DWORD exStyle);
BOOL SetWindowPos(HWND window, HWND insertAfter, int x, int y, int width, int height, UINT flags);
BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint);
LONG GetWindowLongA(HWND window, int index);
LONG SetWindowLongA(HWND window, int index, LONG value);
LONG_PTR GetWindowLongPtrA(HWND window, int index);
LONG_PTR SetWindowLongPtrA(HWND window, int index, LONG_PTR value);
BOOL SetWindowTextA(HWND window, LPCSTR text);
int GetWindowTextA(HWND window, LPSTR text, int maxCount);
#define GetWindowLong GetWindowLongA
#define SetWindowLong SetWindowLongA
#define GetWindowLongPtr GetWindowLongPtrA
#define SetWindowLongPtr SetWindowLongPtrA
#define SetWindowText SetWindowTextA
#define GetWindowText GetWindowTextA

// The default handling of a message: nothing, result 0, except that WM_CLOSE
// (0x0010) destroys the window as Windows does.
LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
#define DefWindowProc DefWindowProcA

struct SDL_Window;
namespace win32 {
// The SDL2 window behind a window; null for a handle that names no window.
SDL_Window* SdlWindowOf(HWND window);
// The window of an SDL2 window id, null when none of ours has that id.
HWND WindowFromSdlId(uint32_t sdlWindowId);
// Functions called with a window's context just before the window goes from
// the screen (after its WM_DESTROY), for work that must be done with the
// native window first, such as a frame still being shown on another thread.
// The same hook and context are added once.
using WindowDestroyHook = void (*)(void* context);
void AddWindowDestroyHook(HWND window, WindowDestroyHook hook, void* context);
void RemoveWindowDestroyHook(HWND window, WindowDestroyHook hook, void* context);
// The stored window procedure (the message layer calls it).
WNDPROC WindowProcOf(HWND window);
// Wraps a foreign X window (given by its id) as a window that an OpenGL
// context can render into. Null when no such window exists, also when its
// owner destroys it while it is taken over: GetLastError() then gives
// ERROR_INVALID_WINDOW_HANDLE (with a log line); null too for an InputOnly
// window, which nothing can be drawn into: ERROR_INVALID_PIXEL_FORMAT (with a
// log line). When its owner destroys the X window later, the window is sent
// WM_CLOSE (once, with a log line), and what X reports about requests on it
// meanwhile does not end the process.
//
// A window the layer made itself may be destroyed by another program as
// well (X lets any client do that), even at its birth: it is sent WM_CLOSE
// in the same way, and showing, hiding or destroying it never waits for it.
HWND AttachForeignWindow(unsigned long nativeWindowId, LPCSTR className);
// True once the window's X window was found destroyed: a foreign one by its
// owner, one of ours by another program.
bool IsNativeWindowGone(HWND window);
// Asks the X server now (one round trip) whether the window's X window is
// gone, a foreign one or one of ours; once it is, IsNativeWindowGone says so
// too and the window gets its WM_CLOSE as above. For a program that polls no
// messages for a while (a scene that loads). False for a handle that names
// no window.
bool FindNativeWindowGone(HWND window);
// A foreign window's X visual, depth and screen (of the display's screens:
// a host on a display of several may hand over a window on any of them), as
// they were when it was taken over (a window keeps them for life); false for
// other windows.
bool ForeignWindowVisual(HWND window, unsigned long* visualId, int* depth, int* screen);
// For SDL2 windows a layer makes itself (hidden ones its OpenGL contexts are
// made on), which another program may destroy as well, even at their birth,
// before SDL2 read what X made, and X may refuse to make one (SDL2 does not
// look): SDL2 then holds the window's size, state and visual from memory X
// never wrote. Whether a window SDL_CreateWindow just made exists; one that
// does not is destroyed (as below) and false, with a log line. Only a window
// that existed once made may be given to SDL2.
bool KeepNewSdlWindow(SDL_Window* window);
// SDL_DestroyWindow, which never waits for a window that is gone.
void DestroySdlWindow(SDL_Window* window);
// Called once, on whichever thread finds the connection to the X server lost
// (the server ended or was killed), or faults inside the GL driver or Xlib
// while it is (they read answers that never came; a program's filter of
// faults is not called then), while other threads may be waiting inside
// the X library or the GL driver for ever: nothing of the display can be used
// or released any more, and the process cannot end through exit(), whose exit
// handlers would wait for those threads. The handler keeps what must be kept
// and ends the process with _exit; when none is set, or it returns, the
// process ends with exit code 1. Other threads that find the connection lost
// stay inside the X library until then: the handler must wait for no lock
// that a thread holds while it talks to X.
using DisplayLostHandler = void (*)();
void SetDisplayLostHandler(DisplayLostHandler handler);
// Starts SDL2's video subsystem once for the process; false (with the
// reason in SDL_GetError) when no display answers. Everything of SDL is shut
// down when the process exits, so its display connection, message-bus link
// and their buffers are given back rather than left to the leak checker.
// SDL2 falls back to a driver that shows nothing (offscreen) when no display
// answers; unless SDL_VIDEODRIVER asked for such a driver, that counts as no
// display, and a failure is not tried again while DISPLAY stays the same.
bool StartVideo();
// True when the video could not start because the display DISPLAY names
// cannot be opened, or DISPLAY names none.
bool NoDisplay();
// What a user is told then, naming DISPLAY's value: "The display ":5" named
// by DISPLAY cannot be opened", or that DISPLAY is not set.
std::string NoDisplayText();
}  // namespace win32
