// Sections: the queue | SDL2 events as messages | requests to end | the public
// calls | default handling | scripted input.
#include <SDL2/SDL.h>
#include <semaphore.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "detail/power_internal.h"
#include "detail/window_internal.h"
#include "detail/x11_window.h"
#include "platform_log.h"
#include "windows.h"

namespace {
// ---- The queue -----------------------------------------------------------------------------------------------------

struct Timer {
  HWND window;
  UINT_PTR id;
  UINT interval;
  TIMERPROC callback;
  DWORD due;
};

struct Queue {
  std::mutex mutex;
  std::condition_variable posted;
  std::deque<MSG> messages;
  bool quit = false;
  int quitCode = 0;
  std::vector<Timer> timers;
  UINT_PTR nextThreadTimerId = 1;
  // Application activation: WM_ACTIVATEAPP is sent when the focus enters
  // the process's windows or leaves all of them, not when it moves between
  // them.
  bool appActive = false;
  HWND focus = nullptr;  // our window that has the keyboard focus
  bool deactivationPending = false;
  DWORD focusLostAt = 0;
  DWORD lastForeignPoll = 0;
};

Queue& TheQueue() {
  static Queue queue;
  return queue;
}

// Focus moving from one of our windows to another arrives as a loss and a
// gain, which X may deliver in separate reads: a loss counts for the
// application only when no gain followed within this time.
constexpr DWORD kDeactivationGraceMs = 150;
// Foreign windows send no events: their size is asked for at most this often
// (whether another program destroyed one of ours is known without asking).
constexpr DWORD kForeignPollMs = 100;

MSG MakeMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  MSG msg{};
  msg.hwnd = window;
  msg.message = message;
  msg.wParam = wParam;
  msg.lParam = lParam;
  msg.time = GetTickCount();
  return msg;
}

void Post(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  Queue& queue = TheQueue();
  {
    std::lock_guard<std::mutex> lock(queue.mutex);
    queue.messages.push_back(MakeMessage(window, message, wParam, lParam));
  }
  queue.posted.notify_all();
}

bool Matches(const MSG& msg, HWND window, UINT minimum, UINT maximum) {
  if (window == reinterpret_cast<HWND>(-1)) {
    if (msg.hwnd) return false;
  } else if (window && msg.hwnd != window) {
    return false;
  }
  if (minimum == 0 && maximum == 0) return true;
  return msg.message >= minimum && msg.message <= maximum;
}

// ---- SDL2 events as messages ---------------------------------------------------------------------------------------

bool VideoRunning() { return SDL_WasInit(SDL_INIT_VIDEO) != 0; }

int VirtualKeyOf(SDL_Keycode key) {
  if (key >= SDLK_a && key <= SDLK_z) return 'A' + (key - SDLK_a);
  if (key >= SDLK_0 && key <= SDLK_9) return '0' + (key - SDLK_0);
  if (key >= SDLK_F1 && key <= SDLK_F12) return VK_F1 + (key - SDLK_F1);
  if (key >= SDLK_KP_1 && key <= SDLK_KP_9) return VK_NUMPAD1 + (key - SDLK_KP_1);
  static const struct {
    SDL_Keycode key;
    int virtualKey;
  } kKeys[] = {
      {SDLK_BACKSPACE, VK_BACK},     {SDLK_TAB, VK_TAB},          {SDLK_RETURN, VK_RETURN},
      {SDLK_KP_ENTER, VK_RETURN},    {SDLK_PAUSE, VK_PAUSE},      {SDLK_CAPSLOCK, VK_CAPITAL},
      {SDLK_ESCAPE, VK_ESCAPE},      {SDLK_SPACE, VK_SPACE},      {SDLK_PAGEUP, VK_PRIOR},
      {SDLK_PAGEDOWN, VK_NEXT},      {SDLK_END, VK_END},          {SDLK_HOME, VK_HOME},
      {SDLK_LEFT, VK_LEFT},          {SDLK_UP, VK_UP},            {SDLK_RIGHT, VK_RIGHT},
      {SDLK_DOWN, VK_DOWN},          {SDLK_PRINTSCREEN, VK_SNAPSHOT}, {SDLK_INSERT, VK_INSERT},
      {SDLK_DELETE, VK_DELETE},      {SDLK_KP_0, VK_NUMPAD0},     {SDLK_KP_MULTIPLY, VK_MULTIPLY},
      {SDLK_KP_PLUS, VK_ADD},        {SDLK_KP_MINUS, VK_SUBTRACT}, {SDLK_KP_PERIOD, VK_DECIMAL},
      {SDLK_KP_DIVIDE, VK_DIVIDE},   {SDLK_NUMLOCKCLEAR, VK_NUMLOCK}, {SDLK_SCROLLLOCK, VK_SCROLL},
      {SDLK_LSHIFT, VK_LSHIFT},      {SDLK_RSHIFT, VK_RSHIFT},    {SDLK_LCTRL, VK_LCONTROL},
      {SDLK_RCTRL, VK_RCONTROL},     {SDLK_LALT, VK_LMENU},       {SDLK_RALT, VK_RMENU},
      {SDLK_SEMICOLON, VK_OEM_1},    {SDLK_EQUALS, VK_OEM_PLUS},  {SDLK_COMMA, VK_OEM_COMMA},
      {SDLK_MINUS, VK_OEM_MINUS},    {SDLK_PERIOD, VK_OEM_PERIOD}, {SDLK_SLASH, VK_OEM_2},
      {SDLK_BACKQUOTE, VK_OEM_3},
  };
  for (const auto& entry : kKeys)
    if (entry.key == key) return entry.virtualKey;
  return 0;
}

// Windows reports the side-less code in the message and keeps both in the
// key state.
int MessageKeyOf(int virtualKey) {
  switch (virtualKey) {
    case VK_LSHIFT:
    case VK_RSHIFT: return VK_SHIFT;
    case VK_LCONTROL:
    case VK_RCONTROL: return VK_CONTROL;
    case VK_LMENU:
    case VK_RMENU: return VK_MENU;
    default: return virtualKey;
  }
}

WPARAM MouseKeyFlags(Uint32 buttons) {
  WPARAM flags = 0;
  if (buttons & SDL_BUTTON_LMASK) flags |= MK_LBUTTON;
  if (buttons & SDL_BUTTON_RMASK) flags |= MK_RBUTTON;
  if (buttons & SDL_BUTTON_MMASK) flags |= MK_MBUTTON;
  const SDL_Keymod modifiers = SDL_GetModState();
  if (modifiers & KMOD_SHIFT) flags |= MK_SHIFT;
  if (modifiers & KMOD_CTRL) flags |= MK_CONTROL;
  return flags;
}

void SendToAll(UINT message, WPARAM wParam, LPARAM lParam) {
  for (HWND window : win32::detail::AllWindows()) SendMessageA(window, message, wParam, lParam);
}

void OnKey(HWND window, const SDL_KeyboardEvent& key) {
  // The lock keys' states ride on every key event (a press of Caps Lock
  // carries its new state).
  platform::SetVirtualKeyToggle(VK_CAPITAL, (key.keysym.mod & KMOD_CAPS) != 0);
  platform::SetVirtualKeyToggle(VK_NUMLOCK, (key.keysym.mod & KMOD_NUM) != 0);
  const int virtualKey = VirtualKeyOf(key.keysym.sym);
  if (!virtualKey) return;
  const bool down = key.type == SDL_KEYDOWN;
  const bool wasDown = (GetKeyState(virtualKey) & 0x8000) != 0;
  platform::SetVirtualKeyState(virtualKey, down);
  // Alt makes a key a system key, and F10 is one on its own.
  const bool system = (key.keysym.mod & KMOD_ALT) || virtualKey == VK_F10 || virtualKey == VK_LMENU ||
                      virtualKey == VK_RMENU;
  const UINT message = down ? (system ? WM_SYSKEYDOWN : WM_KEYDOWN) : (system ? WM_SYSKEYUP : WM_KEYUP);
  // Repeat count 1; bit 29: Alt held; bit 30: the key was down before;
  // bit 31: the key is being released.
  LPARAM lParam = 1;
  if (key.keysym.mod & KMOD_ALT) lParam |= LPARAM(1) << 29;
  if (wasDown || !down) lParam |= LPARAM(1) << 30;
  if (!down) lParam |= LPARAM(1u) << 31;
  Post(window, message, WPARAM(MessageKeyOf(virtualKey)), LPARAM(DWORD(lParam)));
}

void OnFocus(HWND window, bool gained) {
  Queue& queue = TheQueue();
  if (gained) {
    queue.focus = window;
    queue.deactivationPending = false;
    if (!queue.appActive) {
      queue.appActive = true;
      SendToAll(WM_ACTIVATEAPP, TRUE, 0);
    }
    SendMessageA(window, WM_ACTIVATE, WA_ACTIVE, 0);
    SendMessageA(window, WM_SETFOCUS, 0, 0);
    return;
  }
  if (queue.focus == window) queue.focus = nullptr;
  // The releases of keys held now never arrive.
  platform::ResetVirtualKeyStates();
  SendMessageA(window, WM_KILLFOCUS, 0, 0);
  SendMessageA(window, WM_ACTIVATE, WA_INACTIVE, 0);
  if (queue.appActive) {
    queue.deactivationPending = true;
    queue.focusLostAt = GetTickCount();
  }
}

void OnWindowEvent(HWND window, const SDL_WindowEvent& event) {
  switch (event.event) {
    case SDL_WINDOWEVENT_FOCUS_GAINED: OnFocus(window, true); break;
    case SDL_WINDOWEVENT_FOCUS_LOST: OnFocus(window, false); break;
    // Closing from the window manager is the system menu's close command, as
    // on Windows; its default handling sends WM_CLOSE.
    case SDL_WINDOWEVENT_CLOSE: Post(window, WM_SYSCOMMAND, SC_CLOSE, 0); break;
    case SDL_WINDOWEVENT_SIZE_CHANGED:
      Post(window, WM_SIZE, SIZE_RESTORED, MAKELPARAM(event.data1, event.data2));
      break;
    case SDL_WINDOWEVENT_MINIMIZED: Post(window, WM_SIZE, SIZE_MINIMIZED, 0); break;
    case SDL_WINDOWEVENT_MOVED: Post(window, WM_MOVE, 0, MAKELPARAM(event.data1, event.data2)); break;
    default: break;
  }
}

void Translate(const SDL_Event& event) {
  switch (event.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
      if (HWND window = win32::WindowFromSdlId(event.key.windowID)) OnKey(window, event.key);
      break;
    case SDL_MOUSEMOTION:
      if (HWND window = win32::WindowFromSdlId(event.motion.windowID)) {
        // The cursor is chosen before the move is seen, as on Windows.
        SendMessageA(window, WM_SETCURSOR, WPARAM(window), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
        Post(window, WM_MOUSEMOVE, MouseKeyFlags(event.motion.state), MAKELPARAM(event.motion.x, event.motion.y));
      }
      break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      if (HWND window = win32::WindowFromSdlId(event.button.windowID)) {
        const bool down = event.type == SDL_MOUSEBUTTONDOWN;
        UINT message = 0;
        int virtualKey = 0;
        switch (event.button.button) {
          case SDL_BUTTON_LEFT: message = down ? WM_LBUTTONDOWN : WM_LBUTTONUP, virtualKey = VK_LBUTTON; break;
          case SDL_BUTTON_RIGHT: message = down ? WM_RBUTTONDOWN : WM_RBUTTONUP, virtualKey = VK_RBUTTON; break;
          case SDL_BUTTON_MIDDLE: message = down ? WM_MBUTTONDOWN : WM_MBUTTONUP, virtualKey = VK_MBUTTON; break;
          default: return;
        }
        platform::SetVirtualKeyState(virtualKey, down);
        Post(window, message, MouseKeyFlags(SDL_GetMouseState(nullptr, nullptr)),
             MAKELPARAM(event.button.x, event.button.y));
      }
      break;
    case SDL_MOUSEWHEEL:
      if (HWND window = win32::WindowFromSdlId(event.wheel.windowID)) {
        int x = 0, y = 0;
        SDL_GetGlobalMouseState(&x, &y);
        const WPARAM wParam = MAKEWPARAM(MouseKeyFlags(SDL_GetMouseState(nullptr, nullptr)),
                                         WORD(short(event.wheel.y * WHEEL_DELTA)));
        Post(window, WM_MOUSEWHEEL, wParam, MAKELPARAM(x, y));
      }
      break;
    case SDL_WINDOWEVENT:
      if (HWND window = win32::WindowFromSdlId(event.window.windowID)) OnWindowEvent(window, event.window);
      break;
    // Every window is asked to close, so the program ends through its own
    // clean-up. SDL2 makes it of SIGINT and SIGTERM only where it caught
    // them before the requests below took them over.
    case SDL_QUIT:
      for (HWND window : win32::detail::AllWindows()) Post(window, WM_CLOSE, 0, 0);
      break;
    // X's own events: a window of ours destroyed by another program (the
    // window poll closes it).
    case SDL_SYSWMEVENT: win32::detail::NoteWindowEvent(event); break;
    default: break;
  }
}

void PollWindows() {
  Queue& queue = TheQueue();
  const DWORD now = GetTickCount();
  if (now - queue.lastForeignPoll < kForeignPollMs) return;
  queue.lastForeignPoll = now;
  for (HWND window : win32::detail::AllWindows()) {
    int width = 0, height = 0;
    switch (win32::detail::PollWindow(window, &width, &height)) {
      case win32::detail::WindowPoll::kResized:
        Post(window, WM_SIZE, SIZE_RESTORED, MAKELPARAM(width, height));
        break;
      // Nothing shows any more: the program ends or goes on as when the
      // window is closed.
      case win32::detail::WindowPoll::kGone: Post(window, WM_CLOSE, 0, 0); break;
      case win32::detail::WindowPoll::kSameSize: break;
    }
  }
}

// ---- Requests to end -----------------------------------------------------------------------------------------------

// SIGINT, SIGTERM and SIGHUP: the handler only counts them, the pump turns
// them into the close of every window. The last signal's number is for the
// log.
std::atomic<unsigned> g_EndRequests{0};
std::atomic<int> g_EndSignal{0};
// Those the pump has closed every window for.
std::atomic<unsigned> g_EndRequestsTaken{0};
// Posted for each request once a handler of untaken ones waits for them
// (sem_post is one of the calls a signal handler may make).
sem_t g_EndRequestPosted;
std::atomic<bool> g_EndRequestsWatched{false};

void OnEndRequest(int signal) {
  g_EndSignal.store(signal);
  g_EndRequests.fetch_add(1);
  if (g_EndRequestsWatched.load()) sem_post(&g_EndRequestPosted);
}

}  // namespace

int win32::EndRequestSignal() { return g_EndRequests.load() ? g_EndSignal.load() : 0; }

void win32::SetUntakenEndRequestHandler(void (*handler)(int signal), int seconds) {
  static std::once_flag once;
  std::call_once(once, [&] {
    if (sem_init(&g_EndRequestPosted, 0, 0) != 0) {
      platform::Log("Windows: requests to end that go untaken cannot be watched\n");
      return;
    }
    g_EndRequestsWatched.store(true);
    // One that came before.
    if (g_EndRequests.load()) sem_post(&g_EndRequestPosted);
    std::thread([handler, seconds] {
      for (;;) {
        // A signal caught meanwhile cuts the wait short.
        while (sem_wait(&g_EndRequestPosted) != 0) continue;
        const unsigned request = g_EndRequests.load();
        const DWORD since = GetTickCount();
        while (g_EndRequestsTaken.load() < request && GetTickCount() - since < DWORD(seconds) * 1000) Sleep(50);
        if (g_EndRequestsTaken.load() >= request) continue;
        platform::Log("Signal %d: the request to end was not taken within %d s\n", g_EndSignal.load(), seconds);
        handler(g_EndSignal.load());
      }
    }).detach();
  });
}

namespace {
void CloseOnEndRequests() {
  const unsigned requests = g_EndRequests.load();
  if (requests == g_EndRequestsTaken.load()) return;
  const std::vector<HWND> windows = win32::detail::AllWindows();
  // One that came before the first window waits for it: it would close
  // nothing now, and the program would run on.
  if (windows.empty()) return;
  g_EndRequestsTaken.store(requests);
  platform::Log("Signal %d: every window is closed, so that the program ends in its own way\n", g_EndSignal.load());
  for (HWND window : windows) Post(window, WM_CLOSE, 0, 0);
}

void CompleteDeactivation() {
  Queue& queue = TheQueue();
  if (!queue.deactivationPending || GetTickCount() - queue.focusLostAt < kDeactivationGraceMs) return;
  queue.deactivationPending = false;
  if (queue.focus) return;
  queue.appActive = false;
  SendToAll(WM_ACTIVATEAPP, FALSE, 0);
}

// Turns what SDL2 has into messages. Runs on the thread that reads the queue,
// which is the thread that created the windows, as SDL2 requires.
void Pump() {
  if (!VideoRunning()) return;
  // Only signals end the program through SDL_QUIT: a window closed by the
  // window manager is that window's close command.
  static const bool hinted = SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
  (void)hinted;
  SDL_Event event;
  while (SDL_PollEvent(&event)) Translate(event);
  CloseOnEndRequests();
  CompleteDeactivation();
  PollWindows();
}

// A due timer's WM_TIMER, which Windows makes only when nothing else waits.
bool TakeDueTimer(MSG* out, HWND window, UINT minimum, UINT maximum, bool remove) {
  Queue& queue = TheQueue();
  std::lock_guard<std::mutex> lock(queue.mutex);
  const DWORD now = GetTickCount();
  for (Timer& timer : queue.timers) {
    if (int32_t(now - timer.due) < 0) continue;
    MSG msg = MakeMessage(timer.window, WM_TIMER, timer.id, reinterpret_cast<LPARAM>(timer.callback));
    if (!Matches(msg, window, minimum, maximum)) continue;
    *out = msg;
    if (remove) timer.due = now + timer.interval;
    return true;
  }
  return false;
}

bool Take(MSG* out, HWND window, UINT minimum, UINT maximum, bool remove) {
  Pump();
  Queue& queue = TheQueue();
  {
    std::lock_guard<std::mutex> lock(queue.mutex);
    for (auto it = queue.messages.begin(); it != queue.messages.end(); ++it) {
      if (!Matches(*it, window, minimum, maximum)) continue;
      *out = *it;
      if (remove) queue.messages.erase(it);
      return true;
    }
    // WM_QUIT passes any window filter, as on Windows.
    if (queue.quit && ((minimum == 0 && maximum == 0) || (WM_QUIT >= minimum && WM_QUIT <= maximum))) {
      *out = MakeMessage(nullptr, WM_QUIT, WPARAM(queue.quitCode), 0);
      if (remove) queue.quit = false;
      return true;
    }
  }
  return TakeDueTimer(out, window, minimum, maximum, remove);
}

// Sleeps until something may have arrived: an SDL2 event, a posted message
// (other threads notify), or at most a short while, so due timers and
// foreign-window polls are not late by more than that.
void WaitForInput() {
  constexpr int kMaxWaitMs = 10;
  if (VideoRunning()) {
    if (SDL_WaitEventTimeout(nullptr, kMaxWaitMs)) return;
    return;
  }
  Queue& queue = TheQueue();
  std::unique_lock<std::mutex> lock(queue.mutex);
  if (!queue.messages.empty() || queue.quit) return;
  queue.posted.wait_for(lock, std::chrono::milliseconds(kMaxWaitMs));
}
}  // namespace

// ---- The public calls ----------------------------------------------------------------------------------------------

BOOL PeekMessageA(LPMSG message, HWND window, UINT minimum, UINT maximum, UINT removal) {
  MSG taken;
  if (!Take(&taken, window, minimum, maximum, (removal & PM_REMOVE) != 0)) return FALSE;
  if (message) *message = taken;
  return TRUE;
}

BOOL GetMessageA(LPMSG message, HWND window, UINT minimum, UINT maximum) {
  if (!message || (window && window != reinterpret_cast<HWND>(-1) && !IsWindow(window))) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return -1;
  }
  while (!Take(message, window, minimum, maximum, true)) WaitForInput();
  return message->message == WM_QUIT ? FALSE : TRUE;
}

BOOL WaitMessage() {
  MSG ignored;
  while (!Take(&ignored, nullptr, 0, 0, false)) WaitForInput();
  return TRUE;
}

BOOL TranslateMessage(const MSG* message) {
  if (!message || (message->message != WM_KEYDOWN && message->message != WM_SYSKEYDOWN)) return FALSE;
  const int key = int(message->wParam);
  const bool shift = (GetKeyState(VK_SHIFT) & 0x8000) != 0;
  // The characters of a US layout: other layouts' characters are not made.
  int character = 0;
  if (key >= 'A' && key <= 'Z') character = shift ? key : key - 'A' + 'a';
  else if (key >= '0' && key <= '9' && !shift) character = key;
  else if (key == VK_SPACE || key == VK_RETURN || key == VK_BACK || key == VK_ESCAPE || key == VK_TAB) character = key;
  else if (key >= VK_NUMPAD0 && key <= VK_NUMPAD9) character = '0' + (key - VK_NUMPAD0);
  if (!character) return FALSE;
  Post(message->hwnd, message->message == WM_SYSKEYDOWN ? WM_SYSCHAR : WM_CHAR, WPARAM(character), message->lParam);
  return TRUE;
}

LRESULT DispatchMessageA(const MSG* message) {
  if (!message) return 0;
  if (message->message == WM_TIMER && message->lParam) {
    reinterpret_cast<TIMERPROC>(message->lParam)(message->hwnd, WM_TIMER, message->wParam, GetTickCount());
    return 0;
  }
  if (!message->hwnd) return 0;
  WNDPROC proc = win32::WindowProcOf(message->hwnd);
  return proc ? proc(message->hwnd, message->message, message->wParam, message->lParam) : 0;
}

BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (window == HWND_BROADCAST) {
    for (HWND each : win32::detail::AllWindows()) Post(each, message, wParam, lParam);
    return TRUE;
  }
  if (window && !IsWindow(window)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  Post(window, message, wParam, lParam);
  return TRUE;
}

LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (window == HWND_BROADCAST) {
    SendToAll(message, wParam, lParam);
    return TRUE;
  }
  WNDPROC proc = win32::WindowProcOf(window);
  if (!proc) {
    if (!IsWindow(window)) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return IsWindow(window) ? DefWindowProcA(window, message, wParam, lParam) : 0;
  }
  return proc(window, message, wParam, lParam);
}

void PostQuitMessage(int exitCode) {
  Queue& queue = TheQueue();
  {
    std::lock_guard<std::mutex> lock(queue.mutex);
    queue.quit = true;
    queue.quitCode = exitCode;
  }
  queue.posted.notify_all();
}

UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT milliseconds, TIMERPROC callback) {
  if (window && !IsWindow(window)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  // As on Windows, intervals below 10 ms run at 10 ms.
  milliseconds = std::max<UINT>(milliseconds, 10);
  Queue& queue = TheQueue();
  std::lock_guard<std::mutex> lock(queue.mutex);
  if (!window) id = queue.nextThreadTimerId++;
  const DWORD due = GetTickCount() + milliseconds;
  for (Timer& timer : queue.timers)
    if (timer.window == window && timer.id == id) {
      timer = Timer{window, id, milliseconds, callback, due};
      return window ? 1 : id;
    }
  queue.timers.push_back(Timer{window, id, milliseconds, callback, due});
  return window ? 1 : id;
}

BOOL KillTimer(HWND window, UINT_PTR id) {
  Queue& queue = TheQueue();
  std::lock_guard<std::mutex> lock(queue.mutex);
  auto it = std::find_if(queue.timers.begin(), queue.timers.end(),
                         [&](const Timer& timer) { return timer.window == window && timer.id == id; });
  if (it == queue.timers.end()) return FALSE;
  queue.timers.erase(it);
  return TRUE;
}

BOOL CloseWindow(HWND window) {
  if (!IsWindow(window)) return FALSE;
  ShowWindow(window, SW_MINIMIZE);
  return TRUE;
}

HWND GetForegroundWindow() {
  if (!VideoRunning()) return nullptr;
  SDL_Window* focus = SDL_GetKeyboardFocus();
  return focus ? win32::WindowFromSdlId(SDL_GetWindowID(focus)) : nullptr;
}

BOOL SetForegroundWindow(HWND window) {
  SDL_Window* sdl = win32::SdlWindowOf(window);
  if (!sdl) return FALSE;
  SDL_RaiseWindow(sdl);
  return TRUE;
}

void win32::detail::ForgetWindowMessages(HWND window) {
  Queue& queue = TheQueue();
  std::lock_guard<std::mutex> lock(queue.mutex);
  queue.messages.erase(std::remove_if(queue.messages.begin(), queue.messages.end(),
                                      [&](const MSG& msg) { return msg.hwnd == window; }),
                       queue.messages.end());
  queue.timers.erase(std::remove_if(queue.timers.begin(), queue.timers.end(),
                                    [&](const Timer& timer) { return timer.window == window; }),
                     queue.timers.end());
}

void win32::CatchEndRequests() {
  static std::once_flag once;
  std::call_once(once, [] {
    // SDL2 would take SIGINT and SIGTERM alone, and leave SIGHUP (a closed
    // terminal or session) to kill the program without its clean-up.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    struct sigaction request {};
    request.sa_handler = OnEndRequest;
    sigemptyset(&request.sa_mask);
    request.sa_flags = SA_RESTART;
    sigset_t taken;
    sigemptyset(&taken);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
      // A signal the program handles itself (GTK's dialogs watch them) or
      // was started ignoring (SIGHUP under nohup) is left alone.
      struct sigaction before {};
      if (sigaction(signal, nullptr, &before) != 0 || (before.sa_flags & SA_SIGINFO) || before.sa_handler != SIG_DFL)
        continue;
      if (sigaction(signal, &request, nullptr) == 0) sigaddset(&taken, signal);
    }
    // A program started with them held (win32::SpawnProcess) takes them
    // from here on, one that came meanwhile at once.
    pthread_sigmask(SIG_UNBLOCK, &taken, nullptr);
  });
}

// ---- Default handling ----------------------------------------------------------------------------------------------

LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CLOSE: DestroyWindow(window); return 0;
    case WM_SYSCOMMAND:
      switch (wParam & 0xFFF0u) {
        case SC_CLOSE: SendMessageA(window, WM_CLOSE, 0, 0); return 0;
        case SC_MINIMIZE: ShowWindow(window, SW_MINIMIZE); return 0;
        case SC_MAXIMIZE: ShowWindow(window, SW_MAXIMIZE); return 0;
        case SC_RESTORE: ShowWindow(window, SW_RESTORE); return 0;
        case SC_MONITORPOWER: win32::detail::SetMonitorPower(int(lParam)); return 0;
        default: return 0;
      }
    case WM_SETCURSOR:
      // The class cursor inside the client area; a class without one leaves
      // the cursor as it is.
      if (LOWORD(lParam) == HTCLIENT) {
        if (HCURSOR cursor = win32::detail::ClassCursorOf(window)) SetCursor(cursor);
      }
      return FALSE;
    case WM_SETICON: return LRESULT(win32::detail::SetWindowIcon(window, reinterpret_cast<HICON>(lParam)));
    case WM_NCHITTEST: return HTCLIENT;
    case WM_POWERBROADCAST: return TRUE;
    default: return 0;
  }
}

// ---- Scripted input ------------------------------------------------------------------------------------------------

namespace {
bool PushEvent(SDL_Event& event) {
  event.common.timestamp = SDL_GetTicks();
  return SDL_PushEvent(&event) == 1;
}

Uint32 SdlIdOf(HWND window) {
  SDL_Window* sdl = win32::SdlWindowOf(window);
  return sdl ? SDL_GetWindowID(sdl) : 0;
}

SDL_Keycode KeycodeOf(int virtualKey) {
  if (virtualKey >= 'A' && virtualKey <= 'Z') return SDLK_a + (virtualKey - 'A');
  if (virtualKey >= '0' && virtualKey <= '9') return SDLK_0 + (virtualKey - '0');
  for (SDL_Keycode key : {SDLK_BACKSPACE, SDLK_TAB, SDLK_RETURN, SDLK_PAUSE, SDLK_ESCAPE, SDLK_SPACE, SDLK_PAGEUP,
                          SDLK_PAGEDOWN, SDLK_END, SDLK_HOME, SDLK_LEFT, SDLK_UP, SDLK_RIGHT, SDLK_DOWN,
                          SDLK_PRINTSCREEN, SDLK_INSERT, SDLK_DELETE, SDLK_LSHIFT, SDLK_RSHIFT, SDLK_LCTRL,
                          SDLK_RCTRL, SDLK_LALT, SDLK_RALT, SDLK_F1, SDLK_F2, SDLK_F3, SDLK_F4, SDLK_F5, SDLK_F6,
                          SDLK_F7, SDLK_F8, SDLK_F9, SDLK_F10, SDLK_F11, SDLK_F12})
    if (VirtualKeyOf(key) == virtualKey) return key;
  return SDLK_UNKNOWN;
}
}  // namespace

bool win32::InjectKey(HWND window, int virtualKey, bool down) {
  const SDL_Keycode key = KeycodeOf(virtualKey);
  const Uint32 id = SdlIdOf(window);
  if (key == SDLK_UNKNOWN || !id) return false;
  SDL_Event event{};
  event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  event.key.windowID = id;
  event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
  event.key.keysym.sym = key;
  event.key.keysym.scancode = SDL_GetScancodeFromKey(key);
  return PushEvent(event);
}

bool win32::InjectMouseMove(HWND window, int x, int y) {
  const Uint32 id = SdlIdOf(window);
  if (!id) return false;
  SDL_Event event{};
  event.type = SDL_MOUSEMOTION;
  event.motion.windowID = id;
  event.motion.x = x;
  event.motion.y = y;
  return PushEvent(event);
}

bool win32::InjectMouseButton(HWND window, int button, bool down, int x, int y) {
  const Uint32 id = SdlIdOf(window);
  Uint8 sdlButton = 0;
  switch (button) {
    case VK_LBUTTON: sdlButton = SDL_BUTTON_LEFT; break;
    case VK_RBUTTON: sdlButton = SDL_BUTTON_RIGHT; break;
    case VK_MBUTTON: sdlButton = SDL_BUTTON_MIDDLE; break;
    default: return false;
  }
  if (!id) return false;
  SDL_Event event{};
  event.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
  event.button.windowID = id;
  event.button.button = sdlButton;
  event.button.state = down ? SDL_PRESSED : SDL_RELEASED;
  event.button.clicks = 1;
  event.button.x = x;
  event.button.y = y;
  return PushEvent(event);
}

namespace {
bool InjectWindowEvent(HWND window, Uint8 kind) {
  const Uint32 id = SdlIdOf(window);
  if (!id) return false;
  SDL_Event event{};
  event.type = SDL_WINDOWEVENT;
  event.window.windowID = id;
  event.window.event = kind;
  return PushEvent(event);
}
}  // namespace

bool win32::InjectFocus(HWND window, bool gained) {
  return InjectWindowEvent(window, gained ? SDL_WINDOWEVENT_FOCUS_GAINED : SDL_WINDOWEVENT_FOCUS_LOST);
}

bool win32::InjectWindowClose(HWND window) { return InjectWindowEvent(window, SDL_WINDOWEVENT_CLOSE); }
