#include <SDL2/SDL.h>
#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "detail/display_hold.h"
#include "detail/window_internal.h"
#include "detail/x11_errors.h"
#include "detail/x11_window.h"
#include "platform_log.h"
#include "platform_utf8.h"
#include "windows.h"

namespace {
struct WindowClass {
  WNDPROC proc = nullptr;
  UINT style = 0;
  HINSTANCE instance = nullptr;
  HICON icon = nullptr;
  HCURSOR cursor = nullptr;
  HBRUSH background = nullptr;
  ATOM atom = 0;
};

// A window handle points at one of these; the handle type's one member is
// the first base, so the pointer converts both ways.
struct Window : HWND__ {
  SDL_Window* sdl = nullptr;
  bool foreign = false;
  // The X window's id; gone once its owner (for one of ours, another
  // program) destroyed it.
  unsigned long nativeId = 0;
  std::atomic<bool> gone{false};  // read by a device's presenting thread
  bool closed = false;            // its WM_CLOSE, once it was found gone
  // One of ours that another program destroyed at its birth, before SDL2
  // read its place, size and state, which SDL2 then holds from memory X
  // never wrote: its rectangle is the one it was made with, and SDL2 is
  // asked nothing about it any more but to let go of it.
  bool bornGone = false;
  RECT made = {0, 0, 0, 0};
  // A foreign window's visual, its screen and the size last reported for it.
  unsigned long visualId = 0;
  int depth = 0;
  int screen = 0;
  int reportedWidth = 0;
  int reportedHeight = 0;
  uint64_t serial = 0;  // creation order
  std::string className;
  WNDPROC proc = nullptr;
  DWORD style = 0;
  DWORD exStyle = 0;
  LONG_PTR userData = 0;
  std::string title;
};

struct Registry {
  std::mutex mutex;
  std::map<std::string, WindowClass> classes;
  // Compared as handles, so that a handle the registry never made is looked
  // up without being cast to a window first.
  std::map<Window*, bool, std::less<>> windows;
  struct DestroyHook {
    HWND window;
    win32::WindowDestroyHook hook;
    void* context;
  };
  std::vector<DestroyHook> destroyHooks;
  ATOM nextAtom = 0xC000;  // where Windows starts numbering registered classes
  uint64_t nextSerial = 1;
};

Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

std::string ClassKey(LPCSTR name) {
  // A class given as an atom (a small integer in the pointer) is not text.
  if (reinterpret_cast<uintptr_t>(name) < 0x10000) return "#" + std::to_string(reinterpret_cast<uintptr_t>(name));
  std::string key(name);
  std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return key;
}

bool EnsureVideo() {
  if (!win32::StartVideo()) {
    platform::Log("Windows: the video subsystem could not start: %s\n", SDL_GetError());
    return false;
  }
  return true;
}

Window* Lookup(HWND handle) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  const auto found = registry.windows.find(handle);
  return found != registry.windows.end() ? found->first : nullptr;
}

ATOM Register(const std::string& key, const WindowClass& cls) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  if (registry.classes.count(key)) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  WindowClass stored = cls;
  stored.atom = registry.nextAtom++;
  registry.classes[key] = stored;
  return stored.atom;
}
// SDL2's flags of the window: shown or not as the program asked, for one
// whose state SDL2 never read.
Uint32 FlagsOf(const Window* window) {
  if (window->bornGone) return (window->style & WS_VISIBLE) ? SDL_WINDOW_SHOWN : SDL_WINDOW_HIDDEN;
  return SDL_GetWindowFlags(window->sdl);
}

void Geometry(Window* window, int* x, int* y, int* width, int* height) {
  if (window->bornGone) {
    *x = window->made.left, *y = window->made.top;
    *width = window->made.right - window->made.left, *height = window->made.bottom - window->made.top;
    return;
  }
  if (window->foreign && win32::detail::ForeignWindowGeometry(window->sdl, window->nativeId, x, y, width, height))
    return;
  SDL_GetWindowPosition(window->sdl, x, y);
  SDL_GetWindowSize(window->sdl, width, height);
}
}  // namespace

namespace {
int KeepMapped(dl_phdr_info* info, size_t, void*) {
  if (info->dlpi_name && info->dlpi_name[0]) dlopen(info->dlpi_name, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
  return 0;
}

void StopVideo() {
  // The process is ending, so nothing is gained by unloading the libraries
  // SDL opened (the GL driver): they stay mapped, and buffers that only the
  // driver's own data still point at are not taken for leaks.
  dl_iterate_phdr(KeepMapped, nullptr);
  win32::detail::WhileVideoStartsOrStops([] { SDL_Quit(); });
}

// How the video's start went. A display that did not answer is not asked
// again while DISPLAY stays the same: a remote one may take long to answer.
struct VideoStart {
  std::mutex mutex;
  bool shutdownRegistered = false;
  bool noDisplay = false;
  std::string failedDisplay;  // DISPLAY's value then
};
VideoStart& TheVideoStart() {
  static VideoStart start;
  return start;
}

std::string DisplayVariable() {
  const char* name = getenv("DISPLAY");
  return name ? name : "";
}

// The drivers SDL_VIDEODRIVER names (SDL takes a list split by commas), in
// lower case; empty when it names none.
std::string ChosenDrivers() {
  const char* chosen = getenv("SDL_VIDEODRIVER");
  std::string drivers = chosen ? chosen : "";
  std::transform(drivers.begin(), drivers.end(), drivers.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return drivers;
}
bool Chosen(const std::string& driver) {
  return ("," + ChosenDrivers() + ",").find("," + driver + ",") != std::string::npos;
}
// Without a choice SDL tries X first.
bool TriesX11() { return ChosenDrivers().empty() || Chosen("x11"); }

// The drivers SDL2 falls back to when no display answers.
bool ShowsNothing(const char* driver) {
  return driver && (strcmp(driver, "offscreen") == 0 || strcmp(driver, "dummy") == 0);
}
}  // namespace

namespace win32 {
std::string NoDisplayText() {
  const std::string name = DisplayVariable();
  if (name.empty()) return "No display is named (DISPLAY is not set)";
  return "The display \"" + platform::EscapedText(name) + "\" named by DISPLAY cannot be opened";
}

bool StartVideo() {
  VideoStart& start = TheVideoStart();
  std::lock_guard<std::mutex> lock(start.mutex);
  if (SDL_WasInit(SDL_INIT_VIDEO)) return true;
  const std::string display = DisplayVariable();
  if (start.noDisplay && start.failedDisplay == display) {
    SDL_SetError("%s", NoDisplayText().c_str());
    return false;
  }
  start.noDisplay = false;
  bool started = false;
  // Before SDL starts, which would catch SIGINT and SIGTERM for itself.
  win32::CatchEndRequests();
  // Before SDL opens its connections too: the server may end while the video
  // starts, and Xlib's own handling of a lost connection calls exit().
  if (TriesX11()) win32::detail::WatchXServer();
  win32::detail::WhileVideoStartsOrStops([&] { started = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0; });
  // SDL2's connections hold the display from now on, or there is none.
  win32::detail::LetGoOfDisplayHold();
  // Without a display SDL falls back to a driver whose pictures nobody sees.
  const char* driver = started ? SDL_GetCurrentVideoDriver() : nullptr;
  const bool unseen = ShowsNothing(driver) && !Chosen(driver);
  if (started && !unseen) {
    win32::detail::WatchWindowEvents();
    // Exit handlers run in reverse order of registration: SDL goes after the
    // objects made since, which may still hold its windows.
    if (!start.shutdownRegistered) start.shutdownRegistered = std::atexit(StopVideo) == 0;
    return true;
  }
  if (unseen) win32::detail::WhileVideoStartsOrStops([] { SDL_QuitSubSystem(SDL_INIT_VIDEO); });
  // A driver other than X that was asked for keeps SDL's own reason.
  if (!TriesX11()) return false;
  start.noDisplay = true;
  start.failedDisplay = display;
  SDL_SetError("%s", NoDisplayText().c_str());
  return false;
}

bool NoDisplay() {
  if (StartVideo()) return false;
  VideoStart& start = TheVideoStart();
  std::lock_guard<std::mutex> lock(start.mutex);
  return start.noDisplay;
}
}  // namespace win32

void win32::SetDisplayLostHandler(DisplayLostHandler handler) { win32::detail::OnDisplayLost(handler); }

ATOM RegisterClassA(const WNDCLASSA* c) {
  if (!c || !c->lpszClassName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return Register(ClassKey(c->lpszClassName),
                  {c->lpfnWndProc, c->style, c->hInstance, c->hIcon, c->hCursor, c->hbrBackground, 0});
}

ATOM RegisterClassExA(const WNDCLASSEXA* c) {
  if (!c || !c->lpszClassName || c->cbSize != sizeof(WNDCLASSEXA)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return Register(ClassKey(c->lpszClassName),
                  {c->lpfnWndProc, c->style, c->hInstance, c->hIcon, c->hCursor, c->hbrBackground, 0});
}

BOOL UnregisterClassA(LPCSTR className, HINSTANCE) {
  if (!className) return FALSE;
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  const std::string key = ClassKey(className);
  for (const auto& entry : registry.windows)
    if (entry.first->className == key) {
      SetLastError(ERROR_CLASS_HAS_WINDOWS);
      return FALSE;
    }
  if (!registry.classes.erase(key)) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  return TRUE;
}

BOOL GetClassInfoA(HINSTANCE, LPCSTR className, LPWNDCLASSA out) {
  if (!className || !out) return FALSE;
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  auto it = registry.classes.find(ClassKey(className));
  if (it == registry.classes.end()) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  *out = WNDCLASSA{};
  out->style = it->second.style;
  out->lpfnWndProc = it->second.proc;
  out->hInstance = it->second.instance;
  out->hIcon = it->second.icon;
  out->hCursor = it->second.cursor;
  out->hbrBackground = it->second.background;
  out->lpszClassName = className;
  return TRUE;
}

HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU, HINSTANCE, LPVOID) {
  if (!className) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  WindowClass cls;
  const std::string key = ClassKey(className);
  {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    auto it = registry.classes.find(key);
    if (it == registry.classes.end()) {
      platform::Log("CreateWindowEx: window class \"%s\" is not registered\n", key.c_str());
      SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
      return nullptr;
    }
    cls = it->second;
  }
  if (parent) platform::LogOnce("CreateWindowEx.parent", "CreateWindowEx: parent windows are ignored\n");
  if (!EnsureVideo()) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  if (width == CW_USEDEFAULT || width <= 0) width = 640;
  if (height == CW_USEDEFAULT || height <= 0) height = 480;
  if (x == CW_USEDEFAULT) x = int(SDL_WINDOWPOS_CENTERED), y = int(SDL_WINDOWPOS_CENTERED);

  // Shown only once it is known to exist (below).
  Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN;
  if ((style & WS_POPUP) || !(style & WS_CAPTION)) flags |= SDL_WINDOW_BORDERLESS;
  if (style & WS_THICKFRAME) flags |= SDL_WINDOW_RESIZABLE;
  if (exStyle & WS_EX_TOPMOST) flags |= SDL_WINDOW_ALWAYS_ON_TOP;
  if (exStyle & WS_EX_TOOLWINDOW) flags |= SDL_WINDOW_SKIP_TASKBAR;
  SDL_Window* sdl = SDL_CreateWindow(windowName ? windowName : "", x, y, width, height, flags);
  // A video driver without OpenGL (the dummy one of headless tests) still
  // gets its windows.
  if (!sdl) sdl = SDL_CreateWindow(windowName ? windowName : "", x, y, width, height, flags & ~SDL_WINDOW_OPENGL);
  if (!sdl) {
    platform::Log("CreateWindowEx: the window could not be created: %s\n", SDL_GetError());
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto* window = new Window;
  window->sdl = sdl;
  // Another program may destroy it (X lets any client do that): it is
  // watched for, and its requests' errors then go nowhere.
  window->nativeId = win32::detail::TakeConnectionOf(sdl);
  win32::detail::WatchOwnWindow(window->nativeId);
  // Even at its birth: one that exists now existed when SDL2 read it. One
  // that does not is closed by the window poll, as when it goes later.
  window->bornGone = !win32::detail::NativeWindowExists(sdl);
  const bool centred = x == int(SDL_WINDOWPOS_CENTERED);
  window->made = RECT{centred ? 0 : x, centred ? 0 : y, (centred ? 0 : x) + width, (centred ? 0 : y) + height};
  if (window->bornGone)
    win32::detail::NoteOwnWindowDestroyed(window->nativeId);
  else if (style & WS_VISIBLE)
    win32::detail::ChangeMapping(sdl, win32::detail::MappingChange::kShow, [sdl] { SDL_ShowWindow(sdl); });
  window->className = key;
  window->proc = cls.proc;
  window->style = style;
  window->exStyle = exStyle;
  window->title = windowName ? windowName : "";
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  window->serial = registry.nextSerial++;
  registry.windows[window] = true;
  return window;
}

HWND win32::AttachForeignWindow(unsigned long nativeWindowId, LPCSTR className) {
  if (!EnsureVideo()) return nullptr;
  // Its owner may destroy it at any time, even while SDL2 takes it on: what
  // X answers to the requests SDL2 and the GL driver make on it then ends
  // nothing. Whether it is gone is asked below and by the window poll.
  win32::detail::ToleratePassingWindow(nativeWindowId);
  // The foreign window is made able to carry our OpenGL context.
  SDL_SetHint(SDL_HINT_VIDEO_FOREIGN_WINDOW_OPENGL, "1");
  SDL_Window* sdl = SDL_CreateWindowFrom(reinterpret_cast<const void*>(uintptr_t(nativeWindowId)));
  if (!sdl) {
    platform::Log("Windows: foreign window 0x%lx cannot be used: %s\n", nativeWindowId, SDL_GetError());
    return nullptr;
  }
  win32::detail::TakeConnectionOf(sdl);
  // SDL2 keeps the window's size and state as it read them, without looking
  // whether X answered. A window once destroyed never comes back: one that
  // exists now existed when SDL2 asked, so what it read is the window's.
  int x = 0, y = 0, width = 0, height = 0;
  bool gone = false;
  win32::detail::NativeLook look;
  if (!win32::detail::ForeignWindowGeometry(sdl, nativeWindowId, &x, &y, &width, &height, &gone, &look) && gone) {
    SDL_DestroyWindow(sdl);
    platform::Log("Windows: the window 0x%lx of another program is gone; it is not taken over\n", nativeWindowId);
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  // X takes no pixels for a window that only receives input.
  if (look.inputOnly) {
    SDL_DestroyWindow(sdl);
    platform::Log("Windows: the window 0x%lx of another program is InputOnly, which nothing can be drawn into; "
                  "it is not taken over\n",
                  nativeWindowId);
    SetLastError(ERROR_INVALID_PIXEL_FORMAT);
    return nullptr;
  }
  auto* window = new Window;
  window->sdl = sdl;
  window->foreign = true;
  if (className) {
    window->className = ClassKey(className);
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    auto it = registry.classes.find(window->className);
    if (it != registry.classes.end()) window->proc = it->second.proc;
  }
  window->style = WS_CHILD | WS_VISIBLE;
  window->nativeId = nativeWindowId;
  window->visualId = look.visualId;
  window->depth = look.depth;
  window->screen = look.screen;
  window->reportedWidth = width;
  window->reportedHeight = height;
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  window->serial = registry.nextSerial++;
  registry.windows[window] = true;
  return window;
}

BOOL DestroyWindow(HWND handle) {
  Window* window = Lookup(handle);
  if (!window) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // The procedure sees WM_DESTROY while the window still exists, as on
  // Windows; it may destroy the window itself from there.
  if (window->proc) window->proc(handle, WM_DESTROY, 0, 0);
  if (Lookup(handle) != window) return TRUE;
  win32::detail::ForgetWindowMessages(handle);
  std::vector<Registry::DestroyHook> hooks;
  {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    registry.windows.erase(window);
    for (auto it = registry.destroyHooks.begin(); it != registry.destroyHooks.end();) {
      if (it->window == handle) {
        hooks.push_back(*it);
        it = registry.destroyHooks.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const auto& h : hooks) h.hook(h.context);
  // What X says about requests made on it until now goes nowhere.
  if (!window->foreign) win32::detail::LetGoOwnWindow(window->nativeId);
  // SDL leaves a foreign window itself alone when it lets go of it.
  win32::DestroySdlWindow(window->sdl);
  delete window;
  return TRUE;
}

bool win32::KeepNewSdlWindow(SDL_Window* sdl) {
  if (!sdl || win32::detail::NativeWindowExists(sdl)) return sdl != nullptr;
  // X may also have refused to make it (a visual of another screen).
  platform::Log("Windows: a window of ours was gone as soon as it was made; it is let go\n");
  win32::DestroySdlWindow(sdl);
  return false;
}

void win32::DestroySdlWindow(SDL_Window* sdl) {
  win32::detail::ChangeMapping(sdl, win32::detail::MappingChange::kDestroy, [sdl] { SDL_DestroyWindow(sdl); });
}

BOOL IsWindow(HWND handle) { return Lookup(handle) != nullptr; }

BOOL IsWindowVisible(HWND handle) {
  Window* window = Lookup(handle);
  return window && (FlagsOf(window) & SDL_WINDOW_SHOWN) != 0;
}

BOOL IsIconic(HWND handle) {
  Window* window = Lookup(handle);
  return window && (FlagsOf(window) & SDL_WINDOW_MINIMIZED) != 0;
}

BOOL ShowWindow(HWND handle, int command) {
  Window* window = Lookup(handle);
  if (!window) return FALSE;
  const BOOL wasVisible = (FlagsOf(window) & SDL_WINDOW_SHOWN) != 0;
  if (command == SW_HIDE)
    window->style &= ~WS_VISIBLE;
  else
    window->style |= WS_VISIBLE;
  // Nothing shows on a window that is gone; SDL2 would wait for it.
  if (win32::IsNativeWindowGone(handle)) return wasVisible;
  using win32::detail::MappingChange;
  SDL_Window* sdl = window->sdl;
  auto show = [sdl](void (*then)(SDL_Window*)) {
    if (win32::detail::ChangeMapping(sdl, MappingChange::kShow, [sdl] { SDL_ShowWindow(sdl); }) && then) then(sdl);
  };
  switch (command) {
    case SW_HIDE: win32::detail::ChangeMapping(sdl, MappingChange::kHide, [sdl] { SDL_HideWindow(sdl); }); break;
    case SW_MINIMIZE:
    case SW_SHOWMINIMIZED:
    case SW_SHOWMINNOACTIVE: show(SDL_MinimizeWindow); break;
    case SW_MAXIMIZE: show(SDL_MaximizeWindow); break;
    // SDL2 restores a window by showing it again.
    case SW_RESTORE:
      show([](SDL_Window* shown) {
        win32::detail::ChangeMapping(shown, MappingChange::kShow, [shown] { SDL_RestoreWindow(shown); });
      });
      break;
    default: show(nullptr); break;
  }
  return wasVisible;
}

BOOL UpdateWindow(HWND handle) { return Lookup(handle) != nullptr; }

BOOL GetClientRect(HWND handle, LPRECT rect) {
  Window* window = Lookup(handle);
  if (!window || !rect) return FALSE;
  int x = 0, y = 0, w = 0, h = 0;
  Geometry(window, &x, &y, &w, &h);
  *rect = RECT{0, 0, w, h};
  return TRUE;
}

BOOL GetWindowRect(HWND handle, LPRECT rect) {
  Window* window = Lookup(handle);
  if (!window || !rect) return FALSE;
  int x = 0, y = 0, w = 0, h = 0;
  Geometry(window, &x, &y, &w, &h);
  *rect = RECT{x, y, x + w, y + h};
  return TRUE;
}

BOOL ClientToScreen(HWND handle, LPPOINT point) {
  Window* window = Lookup(handle);
  if (!window || !point) return FALSE;
  int x = 0, y = 0, w = 0, h = 0;
  Geometry(window, &x, &y, &w, &h);
  point->x += x;
  point->y += y;
  return TRUE;
}

BOOL ScreenToClient(HWND handle, LPPOINT point) {
  Window* window = Lookup(handle);
  if (!window || !point) return FALSE;
  int x = 0, y = 0, w = 0, h = 0;
  Geometry(window, &x, &y, &w, &h);
  point->x -= x;
  point->y -= y;
  return TRUE;
}

BOOL AdjustWindowRect(LPRECT rect, DWORD, BOOL) { return rect != nullptr; }
BOOL AdjustWindowRectEx(LPRECT rect, DWORD, BOOL, DWORD) { return rect != nullptr; }

BOOL SetWindowPos(HWND handle, HWND insertAfter, int x, int y, int width, int height, UINT flags) {
  Window* window = Lookup(handle);
  if (!window) return FALSE;
  // Nothing shows on a window that is gone: only its style follows.
  if (win32::IsNativeWindowGone(handle)) flags |= SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER;
  if (!(flags & SWP_NOMOVE)) SDL_SetWindowPosition(window->sdl, x, y);
  if (!(flags & SWP_NOSIZE) && width > 0 && height > 0) SDL_SetWindowSize(window->sdl, width, height);
  if (!(flags & SWP_NOZORDER)) {
    if (insertAfter == HWND_TOPMOST) SDL_SetWindowAlwaysOnTop(window->sdl, SDL_TRUE);
    if (insertAfter == HWND_NOTOPMOST) SDL_SetWindowAlwaysOnTop(window->sdl, SDL_FALSE);
    if (insertAfter == HWND_TOP || insertAfter == HWND_TOPMOST) SDL_RaiseWindow(window->sdl);
  }
  if (flags & SWP_SHOWWINDOW) ShowWindow(handle, SW_SHOW);
  if (flags & SWP_HIDEWINDOW) ShowWindow(handle, SW_HIDE);
  return TRUE;
}

BOOL MoveWindow(HWND handle, int x, int y, int width, int height, BOOL) {
  return SetWindowPos(handle, nullptr, x, y, width, height, SWP_NOZORDER);
}

LONG_PTR GetWindowLongPtrA(HWND handle, int index) {
  Window* window = Lookup(handle);
  if (!window) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  switch (index) {
    case GWL_STYLE: return LONG_PTR(window->style);
    case GWL_EXSTYLE: return LONG_PTR(window->exStyle);
    case GWL_USERDATA: return window->userData;
    case GWL_WNDPROC: return reinterpret_cast<LONG_PTR>(window->proc);
    default:
      platform::LogOnce("GetWindowLong.index", "GetWindowLong: index %d is not supported\n", index);
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
  }
}

LONG_PTR SetWindowLongPtrA(HWND handle, int index, LONG_PTR value) {
  Window* window = Lookup(handle);
  if (!window) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  const LONG_PTR previous = GetWindowLongPtrA(handle, index);
  switch (index) {
    case GWL_STYLE:
      window->style = DWORD(value);
      // SDL2 waits, for as long as it takes, until a shown window it gave
      // or took its frame is mapped again, which one that is gone never is.
      if (!win32::IsNativeWindowGone(handle) && win32::detail::NativeWindowExists(window->sdl))
        SDL_SetWindowBordered(window->sdl, (window->style & WS_POPUP) ? SDL_FALSE : SDL_TRUE);
      break;
    case GWL_EXSTYLE:
      window->exStyle = DWORD(value);
      SDL_SetWindowAlwaysOnTop(window->sdl, (window->exStyle & WS_EX_TOPMOST) ? SDL_TRUE : SDL_FALSE);
      break;
    case GWL_USERDATA: window->userData = value; break;
    case GWL_WNDPROC: window->proc = reinterpret_cast<WNDPROC>(value); break;
    default: return 0;
  }
  return previous;
}

LONG GetWindowLongA(HWND handle, int index) { return LONG(GetWindowLongPtrA(handle, index)); }
LONG SetWindowLongA(HWND handle, int index, LONG value) { return LONG(SetWindowLongPtrA(handle, index, value)); }

BOOL SetWindowTextA(HWND handle, LPCSTR text) {
  Window* window = Lookup(handle);
  if (!window) return FALSE;
  window->title = text ? text : "";
  SDL_SetWindowTitle(window->sdl, window->title.c_str());
  return TRUE;
}

int GetWindowTextA(HWND handle, LPSTR text, int maxCount) {
  Window* window = Lookup(handle);
  if (!window || !text || maxCount <= 0) return 0;
  const int n = std::min<int>(maxCount - 1, int(window->title.size()));
  memcpy(text, window->title.data(), size_t(n));
  text[n] = 0;
  return n;
}

SDL_Window* win32::SdlWindowOf(HWND handle) {
  Window* window = Lookup(handle);
  return window ? window->sdl : nullptr;
}

HWND win32::WindowFromSdlId(uint32_t sdlWindowId) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  for (const auto& entry : registry.windows)
    if (SDL_GetWindowID(entry.first->sdl) == sdlWindowId) return entry.first;
  return nullptr;
}

void win32::AddWindowDestroyHook(HWND window, WindowDestroyHook hook, void* context) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  for (const auto& h : registry.destroyHooks)
    if (h.window == window && h.hook == hook && h.context == context) return;
  registry.destroyHooks.push_back({window, hook, context});
}

void win32::RemoveWindowDestroyHook(HWND window, WindowDestroyHook hook, void* context) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  auto& hooks = registry.destroyHooks;
  hooks.erase(std::remove_if(hooks.begin(), hooks.end(),
                             [&](const Registry::DestroyHook& h) {
                               return h.window == window && h.hook == hook && h.context == context;
                             }),
              hooks.end());
}

WNDPROC win32::WindowProcOf(HWND handle) {
  Window* window = Lookup(handle);
  return window ? window->proc : nullptr;
}

std::vector<HWND> win32::detail::AllWindows() {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  std::vector<Window*> windows;
  for (const auto& entry : registry.windows) windows.push_back(entry.first);
  std::sort(windows.begin(), windows.end(), [](Window* a, Window* b) { return a->serial < b->serial; });
  return std::vector<HWND>(windows.begin(), windows.end());
}

namespace {
WindowClass ClassOf(HWND handle) {
  Window* window = Lookup(handle);
  if (!window) return WindowClass{};
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  auto it = registry.classes.find(window->className);
  return it == registry.classes.end() ? WindowClass{} : it->second;
}
}  // namespace

HCURSOR win32::detail::ClassCursorOf(HWND handle) { return ClassOf(handle).cursor; }
HICON win32::detail::ClassIconOf(HWND handle) { return ClassOf(handle).icon; }

bool win32::IsNativeWindowGone(HWND handle) {
  // Asked from other threads too: the window is read while it is listed.
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  const auto found = registry.windows.find(handle);
  if (found == registry.windows.end()) return false;
  const Window* window = found->first;
  // One of ours is known gone as soon as X refused a request about it, on
  // whichever thread, before the window poll closes it.
  return window->gone || (!window->foreign && win32::detail::OwnWindowDestroyedElsewhere(window->nativeId));
}

bool win32::ForeignWindowVisual(HWND handle, unsigned long* visualId, int* depth, int* screen) {
  Window* window = Lookup(handle);
  if (!window || !window->foreign || !window->visualId) return false;
  *visualId = window->visualId;
  *depth = window->depth;
  *screen = window->screen;
  return true;
}

bool win32::detail::IsForeignWindow(HWND handle) {
  Window* window = Lookup(handle);
  return window && window->foreign;
}

bool win32::FindNativeWindowGone(HWND handle) {
  Window* window = Lookup(handle);
  if (!window) return false;
  if (IsNativeWindowGone(handle)) return true;
  int x = 0, y = 0, w = 0, h = 0;
  bool gone = false;
  win32::detail::ForeignWindowGeometry(window->sdl, window->nativeId, &x, &y, &w, &h, &gone);
  if (!gone) return false;
  if (window->foreign)
    window->gone = true;
  else
    win32::detail::NoteOwnWindowDestroyed(window->nativeId);
  return true;
}

win32::detail::WindowPoll win32::detail::PollWindow(HWND handle, int* width, int* height) {
  Window* window = Lookup(handle);
  if (!window || window->closed) return WindowPoll::kSameSize;
  if (!window->foreign) {
    // Ours tell their size by their events; another program may destroy
    // them all the same. Nothing shows there any more: the program ends or
    // goes on as when the window is closed.
    if (win32::detail::OwnWindowInQuestion(window->nativeId))
      win32::detail::AnswerOwnWindowQuestion(window->nativeId, !win32::detail::NativeWindowExists(window->sdl));
    if (!win32::detail::OwnWindowDestroyedElsewhere(window->nativeId)) return WindowPoll::kSameSize;
    window->gone = true;
    window->closed = true;
    platform::Log("Windows: the window 0x%lx was destroyed by another program; the window is closed\n",
                  window->nativeId);
    return WindowPoll::kGone;
  }
  int x = 0, y = 0, w = 0, h = 0;
  bool gone = window->gone;
  // A window found gone by another caller is closed here all the same.
  if (gone || !win32::detail::ForeignWindowGeometry(window->sdl, window->nativeId, &x, &y, &w, &h, &gone)) {
    if (!gone) return WindowPoll::kSameSize;
    window->gone = true;
    window->closed = true;
    platform::Log("Windows: the window 0x%lx of another program is gone; the window is closed\n", window->nativeId);
    return WindowPoll::kGone;
  }
  *width = w;
  *height = h;
  if (w == window->reportedWidth && h == window->reportedHeight) return WindowPoll::kSameSize;
  window->reportedWidth = w;
  window->reportedHeight = h;
  return WindowPoll::kResized;
}
