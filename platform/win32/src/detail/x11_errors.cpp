// The process's one handler of X errors, the traps of callers that expect
// errors, and the end when the connection to the X server is lost (found by
// Xlib, or by a fault of code that read an answer the lost server never gave).
//
// Xlib calls the error handler on whichever thread reads the error, while
// several threads talk to X: the window thread and the presenting thread
// (frame swaps through the GL driver, which asks for the window's size and
// shares memory with the server) share SDL2's connection; the display power
// (dpms.cpp), the desktop picture and the layers' questions that expect
// errors (WithOwnXConnection) each have a connection of their own. So the
// handler is never swapped: a caller that expects errors sets a trap on a
// connection only it uses meanwhile, and the handler gives each error to the
// trap of the thread that reads it when the error answers a request made
// under that trap.
//
// Every other error is decided here, and none ends the process: the handler
// Xlib starts with calls exit() from inside Xlib (whose exit handlers then
// wait for ever on threads inside Xlib or the GL driver), and the one SDL2's
// video puts in asks the server for its screen modes from inside the handler,
// which never answers there, before it hands on to that one.
#include "win32/x11_errors.h"

#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <dlfcn.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "detail/x11_errors.h"
#include "platform_log.h"
#include "platform_utf8.h"
#include "platform_video_testing.h"

namespace {
using ErrorHandler = int (*)(Display*, XErrorEvent*);

// ---- Windows whose requests may fail --------------------------------------------------------------------------------

// Windows of other programs drawn into. Their ids stay listed after they are
// let go: errors about requests made before arrive later.
constexpr unsigned kPassingWindowSlots = 16;
std::atomic<unsigned long> g_PassingWindows[kPassingWindowSlots];
std::atomic<unsigned> g_NextPassingSlot{0};

bool IsPassingWindow(unsigned long id) {
  if (id == 0) return false;
  for (const auto& slot : g_PassingWindows)
    if (slot.load(std::memory_order_relaxed) == id) return true;
  return false;
}

bool AnyPassingWindow() { return g_NextPassingSlot.load(std::memory_order_relaxed) > 0; }

// The layer's own windows: live ones, and those destroyed since, by another
// program (found here or by its DestroyNotify) or by the program itself.
// Errors about requests made on a window before it went arrive later; a slot
// is used again only once its window was let go (the program had many more
// windows than slots meanwhile). An extension's error that names a live one
// leaves it in question until the window poll asked the server.
enum OwnWindowState : int { kFree, kLive, kInQuestion, kDestroyedElsewhere, kLetGo };
constexpr unsigned kOwnWindowSlots = 32;
struct OwnWindowSlot {
  std::atomic<unsigned long> id{0};
  std::atomic<int> state{kFree};
};
OwnWindowSlot g_OwnWindows[kOwnWindowSlots];
std::atomic<unsigned> g_NextOwnSlot{0};
std::atomic<bool> g_AnyOwnWindowGoneOrLetGo{false};

OwnWindowSlot* FindOwnWindow(unsigned long id) {
  if (id == 0) return nullptr;
  for (auto& slot : g_OwnWindows)
    if (slot.id.load(std::memory_order_acquire) == id && slot.state.load() != kFree) return &slot;
  return nullptr;
}

// A live window of ours that X says no longer exists was destroyed by
// another program; true when the id names one of ours, whatever its state.
bool NoteOwnWindowGone(unsigned long id) {
  OwnWindowSlot* slot = FindOwnWindow(id);
  if (!slot) return false;
  for (int was : {kLive, kInQuestion})
    if (slot->state.compare_exchange_strong(was, kDestroyedElsewhere)) g_AnyOwnWindowGoneOrLetGo.store(true);
  return true;
}

// ---- Connections and handlers ---------------------------------------------------------------------------------------

// The connections of the window layer and of SDL2's video: their errors are
// decided here alone, whatever handler a library left in place for the
// process before the layer started.
constexpr unsigned kConnectionSlots = 8;
std::atomic<Display*> g_Connections[kConnectionSlots];
// Whether the slot's connection is one windows of the layer's are on, which
// the GL driver draws through; the others are idle but for a question now
// and then.
std::atomic<bool> g_Drawing[kConnectionSlots];
bool IsLayersConnection(Display* display) {
  for (const auto& slot : g_Connections)
    if (slot.load(std::memory_order_acquire) == display) return true;
  return false;
}

// Set once the process's handler is in.
std::atomic<bool> g_Installed{false};
// The handler a library put in for the whole process before the layer's
// (GTK's, whose own traps on its own connection work through it); never
// Xlib's default. Errors of connections that are not the layer's go there.
std::atomic<ErrorHandler> g_Resident{nullptr};
// The handler SDL2's video put in when it started: kept to be given back
// when the video stops, never called.
std::atomic<ErrorHandler> g_VideoHandler{nullptr};
std::atomic<void (*)()> g_DisplayLostHandler{nullptr};

// This thread's traps, the innermost first.
thread_local win32::XErrorTrap* t_Traps = nullptr;
// The handler a library put in on this thread (XSetErrorHandler below), and
// whether it runs now: a library's handler that hands on to the one it
// replaced, which it was told is the process's, must not come back to itself.
thread_local ErrorHandler t_LibraryHandler = nullptr;
thread_local bool t_InLibraryHandler = false;
// While SDL2's video starts or stops on this thread: the handler it puts in
// is its own, and the one it puts back is what it was given.
thread_local bool t_VideoStartsOrStops = false;
std::atomic<void (*)()> g_VideoStartHold{nullptr};

ErrorHandler XlibSetErrorHandler(ErrorHandler handler) {
  using Function = ErrorHandler (*)(ErrorHandler);
  static const auto xlib = reinterpret_cast<Function>(dlsym(RTLD_NEXT, "XSetErrorHandler"));
  return xlib ? xlib(handler) : nullptr;
}

// Xlib's own handler, which prints the error and calls exit(). Xlib hands it
// out as the one in place when none was set, and libraries put it back.
ErrorHandler XlibDefaultHandler() {
  static const auto xlib = reinterpret_cast<ErrorHandler>(dlsym(RTLD_DEFAULT, "_XDefaultError"));
  return xlib;
}
bool IsNoHandler(ErrorHandler handler) { return !handler || handler == XlibDefaultHandler(); }

// ---- The program's decision -----------------------------------------------------------------------------------------

const char* ErrorName(int code) {
  static const char* const kNames[] = {"Success",        "BadRequest", "BadValue",  "BadWindow", "BadPixmap",
                                       "BadAtom",        "BadCursor",  "BadFont",   "BadMatch",  "BadDrawable",
                                       "BadAccess",      "BadAlloc",   "BadColor",  "BadGC",     "BadIDChoice",
                                       "BadName",        "BadLength",  "BadImplementation"};
  return code >= 0 && code < int(sizeof(kNames) / sizeof(kNames[0])) ? kNames[code] : "an extension's error";
}

// Each kind of refusal (error and request) is logged the first time; a
// request repeated every frame would fill the log otherwise.
bool FirstOfItsKind(const XErrorEvent& error) {
  constexpr unsigned kKinds = 64;
  static std::atomic<unsigned> kinds[kKinds];
  const unsigned kind = 1u + (unsigned(error.error_code) << 16 | unsigned(error.request_code) << 8 | error.minor_code);
  for (auto& slot : kinds) {
    unsigned seen = slot.load();
    while (seen == 0)
      if (slot.compare_exchange_weak(seen, kind)) return true;
    if (seen == kind) return false;
  }
  return false;  // so many kinds that the first ones tell enough
}

// Whether the error's resource is the window the request was about (the GL
// driver's requests on a window fail with its extensions' errors).
bool NamesAWindow(const XErrorEvent& error) {
  return error.error_code == BadWindow || error.error_code == BadDrawable || error.error_code >= FirstExtensionError;
}
// Whether it says that no such window exists. An extension's error may name
// any value its request carried, or refuse a window that exists.
bool SaysNoSuchWindow(const XErrorEvent& error) {
  return error.error_code == BadWindow || error.error_code == BadDrawable;
}

// A refusal nobody waits for. The request failed and that is all: the
// callers that must know whether a window exists ask on a connection of
// their own, and a window of ours that another program destroyed is closed
// by the window poll.
int Decide(XErrorEvent* error) {
  const bool namesAWindow = NamesAWindow(*error);
  // A request about a destroyed window of another program fails (the
  // presenting thread's swap into it, mostly); the window poll closes it.
  if (namesAWindow && IsPassingWindow(error->resourceid)) return 0;
  // So do requests about a window of ours another program destroyed, or
  // that the program destroyed itself while another thread still used it.
  if (namesAWindow && FindOwnWindow(error->resourceid)) return 0;
  // The GL driver makes graphics contexts for a window it draws into and
  // frees them when it lets go of the window: those it asked for once the
  // window was gone were never made. Freeing what does not exist changes
  // nothing, and nobody waits for the answer.
  if (error->error_code == BadGC && error->request_code == X_FreeGC &&
      (AnyPassingWindow() || g_AnyOwnWindowGoneOrLetGo))
    return 0;
  if (FirstOfItsKind(*error))
    platform::Log("Windows: X refused request %d.%d about 0x%lx (%s, error %d); nothing waits for its answer\n",
                  error->request_code, error->minor_code, error->resourceid, ErrorName(error->error_code),
                  error->error_code);
  return 0;
}

// Runs on whichever thread reads the error.
int OnXError(Display* display, XErrorEvent* error) {
  if (win32::XErrorTrap::Take(display, error->serial, error->error_code)) return 0;
  // Whatever hears of it next, a window of ours that is gone is known now;
  // one an extension's error names is asked about.
  if (SaysNoSuchWindow(*error))
    NoteOwnWindowGone(error->resourceid);
  else if (NamesAWindow(*error))
    if (OwnWindowSlot* slot = FindOwnWindow(error->resourceid)) {
      int live = kLive;
      slot->state.compare_exchange_strong(live, kInQuestion);
    }
  if (ErrorHandler library = t_LibraryHandler; library && !t_InLibraryHandler) {
    t_InLibraryHandler = true;
    const int result = library(display, error);
    t_InLibraryHandler = false;
    return result;
  }
  if (!IsLayersConnection(display))
    if (const ErrorHandler resident = g_Resident.load()) return resident(display, error);
  return Decide(error);
}

void InstallOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Xlib's default is in place unless a library put one in before.
    const ErrorHandler before = XlibSetErrorHandler(OnXError);
    if (!IsNoHandler(before) && before != OnXError) g_Resident.store(before);
    g_Installed.store(true, std::memory_order_release);
  });
}

// ---- Whether the display itself is gone --------------------------------------------------------------------------

// Where the display the layer's connections go to takes new clients: its
// local socket (by path and in the abstract namespace, as Xlib tries them)
// or its TCP address. Worked out when the first connection is claimed, for
// a fault's handler, which may only make system calls.
constexpr int kDisplayAddresses = 2;
struct DisplayAddress {
  sockaddr_storage address;
  socklen_t length = 0;
};
DisplayAddress g_DisplayAddresses[kDisplayAddresses];
std::atomic<int> g_DisplayAddressCount{0};

void NoteDisplayAddress(const char* name) {
  static std::once_flag once;
  std::call_once(once, [name] {
    const std::string text = name ? name : "";
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon + 1 >= text.size() || !isdigit(static_cast<unsigned char>(text[colon + 1])))
      return;
    const int number = atoi(text.c_str() + colon + 1);
    std::string host = text.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    int count = 0;
    if (host.empty() || host == "unix") {
      for (const bool abstract : {true, false}) {
        auto* local = reinterpret_cast<sockaddr_un*>(&g_DisplayAddresses[count].address);
        local->sun_family = AF_UNIX;
        const int written = snprintf(local->sun_path + (abstract ? 1 : 0), sizeof(local->sun_path) - 1,
                                     "/tmp/.X11-unix/X%d", number);
        // An abstract name is its bytes after the leading zero; a path ends
        // with its zero.
        g_DisplayAddresses[count].length = socklen_t(offsetof(sockaddr_un, sun_path) + size_t(written) + 1);
        ++count;
      }
    } else if (text[colon - 1] != ':') {  // "host::N" is DECnet's
      addrinfo hints{};
      hints.ai_socktype = SOCK_STREAM;
      addrinfo* found = nullptr;
      if (getaddrinfo(host.c_str(), std::to_string(6000 + number).c_str(), &hints, &found) == 0 && found &&
          found->ai_addrlen <= sizeof(sockaddr_storage)) {
        memcpy(&g_DisplayAddresses[0].address, found->ai_addr, found->ai_addrlen);
        g_DisplayAddresses[0].length = found->ai_addrlen;
        count = 1;
      }
      if (found) freeaddrinfo(found);
    }
    g_DisplayAddressCount.store(count, std::memory_order_release);
  });
}

enum class DisplayAnswer { kAnswers, kRefuses, kNothing };

// One try at the address as a new client: the opening of a connection setup
// (byte order, protocol 11.0, no authorization) gets an answer from a server
// that runs, even one that refuses such a client. Only system calls.
DisplayAnswer AskAt(const DisplayAddress& at, int waitMs) {
  const int probe = socket(at.address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (probe < 0) return DisplayAnswer::kNothing;
  DisplayAnswer answer = DisplayAnswer::kNothing;
  int connected = connect(probe, reinterpret_cast<const sockaddr*>(&at.address), at.length);
  if (connected != 0 && errno == EINPROGRESS) {
    pollfd writable{probe, POLLOUT, 0};
    int error = 0;
    socklen_t size = sizeof(error);
    if (poll(&writable, 1, waitMs) == 1 && getsockopt(probe, SOL_SOCKET, SO_ERROR, &error, &size) == 0) {
      connected = error == 0 ? 0 : -1;
      errno = error;
    }
  }
  if (connected != 0) {
    if (errno == ECONNREFUSED || errno == ENOENT) answer = DisplayAnswer::kRefuses;
  } else {
    static const unsigned char kSetup[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    pollfd readable{probe, POLLIN, 0};
    unsigned char first = 0;
    if (send(probe, kSetup, sizeof(kSetup), MSG_NOSIGNAL) == ssize_t(sizeof(kSetup)) &&
        poll(&readable, 1, waitMs) == 1 && recv(probe, &first, 1, 0) == 1)
      answer = DisplayAnswer::kAnswers;
  }
  close(probe);
  return answer;
}

// The display answers when any of its addresses answers, and refuses when
// every one refuses; nothing else tells. Takes about `waitMs` when nothing
// tells.
DisplayAnswer AskTheDisplay(int waitMs) {
  const int count = g_DisplayAddressCount.load(std::memory_order_acquire);
  int refused = 0;
  for (int at = 0; at < count; ++at) {
    const DisplayAnswer answer = AskAt(g_DisplayAddresses[at], waitMs);
    if (answer == DisplayAnswer::kAnswers) return answer;
    if (answer == DisplayAnswer::kRefuses) ++refused;
  }
  if (count > 0 && refused == count) return DisplayAnswer::kRefuses;
  poll(nullptr, 0, waitMs);
  return DisplayAnswer::kNothing;
}

bool HungUp(Display* display) {
  pollfd hangUp{ConnectionNumber(display), POLLRDHUP, 0};
  return poll(&hangUp, 1, 0) > 0 && (hangUp.revents & (POLLRDHUP | POLLHUP | POLLERR));
}
int HungUpConnections() {
  int count = 0;
  for (const auto& slot : g_Connections)
    if (Display* display = slot.load(std::memory_order_acquire); display && HungUp(display)) ++count;
  return count;
}
int LiveConnections() {
  int count = 0;
  for (const auto& slot : g_Connections)
    if (Display* display = slot.load(std::memory_order_acquire); display && !HungUp(display)) ++count;
  return count;
}
Display* FirstHungUpConnection() {
  for (const auto& slot : g_Connections)
    if (Display* display = slot.load(std::memory_order_acquire); display && HungUp(display)) return display;
  return nullptr;
}
Display* HungUpDrawingConnection() {
  for (unsigned slot = 0; slot < kConnectionSlots; ++slot)
    if (Display* display = g_Connections[slot].load(std::memory_order_acquire);
        display && g_Drawing[slot].load() && HungUp(display))
      return display;
  return nullptr;
}

// The server ended or the connection broke. Xlib's own handling calls exit(),
// whose exit handlers (SDL2's, the GL driver's) wait for ever on threads that
// are inside Xlib or the driver; nothing of the display can be used or
// released any more. So the program's handler keeps what it must and ends
// the process here; this handler never returns to Xlib.
int OnXConnectionLost(Display* display) {
  // The window thread and the presenting thread may both find the connection
  // gone: the first one ends the process. Any other stays here until then,
  // since returning would let Xlib call exit(). It holds no lock the end
  // needs (the program's handler saves settings and logs, which no thread
  // does from inside Xlib), so the end never waits for it.
  static std::atomic_flag ending = ATOMIC_FLAG_INIT;
  if (ending.test_and_set())
    for (;;) pause();
  platform::Log("Windows: the display connection is lost (%s)\n",
                display ? platform::EscapedText(DisplayString(display)).c_str() : "?");
  if (void (*handler)() = g_DisplayLostHandler.load()) handler();
  _exit(1);
}
}  // namespace

// Libraries put their own handler in for a moment around a request they
// expect to fail and put the one before back (SDL2 when it makes a GL context
// current, which the presenting thread does; the GL driver when it shares
// memory with the server, on the presenting thread's swaps). Process-wide,
// that takes other threads' errors meanwhile, and two such moments on two
// threads that overlap leave in place for good a handler that drops every
// error. Once the process's handler is in, such a handler holds for the
// calling thread alone; the programs export this definition
// (CMakeLists.txt), so that the libraries bind to it.
extern "C" ErrorHandler XSetErrorHandler(ErrorHandler handler) {
  if (!g_Installed.load(std::memory_order_acquire)) return XlibSetErrorHandler(handler);
  // SDL2's video puts its handler in when it starts, telling it the one
  // before, and puts that back when it stops.
  if (t_VideoStartsOrStops) {
    const bool givenBack = IsNoHandler(handler) || handler == g_Resident.load() || handler == OnXError;
    if (!givenBack)
      if (void (*hold)() = g_VideoStartHold.load()) hold();
    const ErrorHandler video = g_VideoHandler.exchange(givenBack ? nullptr : handler);
    if (video) return video;
    const ErrorHandler resident = g_Resident.load();
    return resident ? resident : XlibDefaultHandler();
  }
  const ErrorHandler before = t_LibraryHandler ? t_LibraryHandler : OnXError;
  // Putting the process's handler back, or Xlib's default, which a library
  // got back from a call before the process's handler was in, leaves this
  // thread's errors to the process's handler.
  const bool none = handler == OnXError || IsNoHandler(handler) || handler == g_VideoHandler.load();
  t_LibraryHandler = none ? nullptr : handler;
  return before;
}

// SDL2's video opens its connections as it starts (the programs export these
// definitions too): they are the layer's from then on, before a window of its
// shows one to the layer, so that a fault on one whose server is gone is
// known for the loss (EndIfAConnectionIsLost), until they are closed.
extern "C" Display* XOpenDisplay(const char* name) {
  using Function = Display* (*)(const char*);
  static const auto xlib = reinterpret_cast<Function>(dlsym(RTLD_NEXT, "XOpenDisplay"));
  Display* display = xlib ? xlib(name) : nullptr;
  if (display && t_VideoStartsOrStops) win32::detail::ClaimXConnection(display);
  return display;
}

extern "C" int XCloseDisplay(Display* display) {
  using Function = int (*)(Display*);
  static const auto xlib = reinterpret_cast<Function>(dlsym(RTLD_NEXT, "XCloseDisplay"));
  // Before Xlib frees it: a fault's handler reads the connections' sockets.
  for (unsigned slot = 0; slot < kConnectionSlots; ++slot) {
    Display* closed = display;
    if (g_Connections[slot].compare_exchange_strong(closed, nullptr)) g_Drawing[slot].store(false);
  }
  return xlib ? xlib(display) : 0;
}

win32::XErrorTrap::XErrorTrap(Display* display) : m_pDisplay(display) {
  // A trap works before the window layer starts too (display power).
  InstallOnce();
  m_FirstSerial = XNextRequest(display);
  m_pOuter = t_Traps;
  t_Traps = this;
}

win32::XErrorTrap::~XErrorTrap() {
  Failed();
  t_Traps = m_pOuter;
}

bool win32::XErrorTrap::Failed() {
  // A request with a reply has its answer when it returns; one without is
  // answered by the next round trip.
  if (XNextRequest(m_pDisplay) - 1 > XLastKnownRequestProcessed(m_pDisplay)) XSync(m_pDisplay, False);
  return m_Errors > 0;
}

bool win32::XErrorTrap::Take(Display* display, unsigned long serial, int errorCode) {
  // While a trap lives only its thread uses its connection: an error of a
  // request since it began is its own.
  for (XErrorTrap* trap = t_Traps; trap; trap = trap->m_pOuter) {
    if (trap->m_pDisplay != display || serial < trap->m_FirstSerial) continue;
    if (trap->m_Errors++ == 0) trap->m_FirstErrorCode = errorCode;
    return true;
  }
  return false;
}

bool win32::WithOwnXConnection(Display* server,
                               const std::function<void(Display* own, XErrorTrap& trap)>& requests) {
  static std::recursive_mutex mutex;
  static Display* own = nullptr;
  static bool opened = false;
  std::lock_guard<std::recursive_mutex> lock(mutex);
  if (!opened) {
    opened = true;
    own = XOpenDisplay(DisplayString(server));
    if (!own)
      platform::Log("Windows: no connection of our own to the X server %s\n",
                    platform::EscapedText(DisplayString(server)).c_str());
    if (own) win32::detail::ClaimXConnection(own);
  }
  if (!own) return false;
  XErrorTrap trap(own);
  requests(own, trap);
  return true;
}

void win32::detail::WhileVideoStartsOrStops(const std::function<void()>& run) {
  InstallOnce();
  t_VideoStartsOrStops = true;
  run();
  t_VideoStartsOrStops = false;
}

void win32::detail::ClaimXConnection(Display* display) {
  InstallOnce();
  if (!display || IsLayersConnection(display)) return;
  NoteDisplayAddress(DisplayString(display));
  static std::mutex mutex;
  std::lock_guard<std::mutex> lock(mutex);
  for (auto& slot : g_Connections) {
    Display* expected = nullptr;
    if (slot.compare_exchange_strong(expected, display)) return;
  }
  platform::LogOnce("ClaimXConnection", "Windows: more X connections than the layer keeps apart\n");
}

void win32::detail::NoteDrawingConnection(Display* display) {
  ClaimXConnection(display);
  for (unsigned slot = 0; slot < kConnectionSlots; ++slot)
    if (display && g_Connections[slot].load(std::memory_order_acquire) == display) g_Drawing[slot].store(true);
}

void win32::detail::OnDisplayLost(void (*handler)()) { g_DisplayLostHandler.store(handler); }

void win32::detail::EndIfAConnectionIsLost() {
  // Only system calls: this runs inside a fault's handler. The server hangs
  // up every connection when it ends, and one when another client kills
  // that one (XKillClient). The GL driver faults on the connection it draws
  // through when that one is hung up, whatever became of the server: the
  // program ends as when Xlib finds it lost. An idle one hung up causes no
  // fault: the fault is the display's loss only when the server is gone.
  // An ending server closes its clients one after another, then its
  // sockets; so while a connection is hung up and others are not, the
  // display is asked as a new client would ask it, until it answers (it
  // runs: the fault is a fault), refuses, or every connection is hung up
  // (it is gone). One that does neither (a server stopped as it ends) is
  // waited for while its connections still hang up one by one, and a
  // little longer.
  constexpr int kStillRounds = 100;  // of kRoundMs each
  constexpr int kRoundMs = 50;
  int hungUp = HungUpConnections(), live = LiveConnections(), still = 0;
  if (hungUp == 0) return;
  if (Display* drawing = HungUpDrawingConnection()) OnXConnectionLost(drawing);
  while (still < kStillRounds) {
    if (live == 0) OnXConnectionLost(FirstHungUpConnection());
    const DisplayAnswer answer = AskTheDisplay(kRoundMs);
    if (answer == DisplayAnswer::kAnswers) return;
    if (answer == DisplayAnswer::kRefuses) OnXConnectionLost(FirstHungUpConnection());
    const int nowHungUp = HungUpConnections();
    still = nowHungUp > hungUp ? 0 : still + 1;
    hungUp = nowHungUp;
    live = LiveConnections();
  }
}

void platform_testing::SetVideoStartHold(void (*hold)()) { g_VideoStartHold.store(hold); }

void win32::detail::ToleratePassingWindow(unsigned long nativeId) {
  if (IsPassingWindow(nativeId)) return;
  g_PassingWindows[g_NextPassingSlot.fetch_add(1) % kPassingWindowSlots].store(nativeId);
}

void win32::detail::WatchOwnWindow(unsigned long nativeId) {
  if (!nativeId || FindOwnWindow(nativeId)) return;
  static std::mutex mutex;
  std::lock_guard<std::mutex> lock(mutex);
  // The next slot that is free or whose window was let go; a window still
  // live, or gone without the program having let go of it, keeps its slot.
  for (unsigned tried = 0; tried < kOwnWindowSlots; ++tried) {
    OwnWindowSlot& slot = g_OwnWindows[g_NextOwnSlot.fetch_add(1) % kOwnWindowSlots];
    const int state = slot.state.load();
    if (state != kFree && state != kLetGo) continue;
    slot.state.store(kFree);
    slot.id.store(nativeId, std::memory_order_release);
    slot.state.store(kLive);
    return;
  }
  platform::LogOnce("WatchOwnWindow", "Windows: more live windows than the layer watches\n");
}

void win32::detail::LetGoOwnWindow(unsigned long nativeId) {
  if (OwnWindowSlot* slot = FindOwnWindow(nativeId)) {
    slot->state.store(kLetGo);
    g_AnyOwnWindowGoneOrLetGo.store(true);
  }
}

void win32::detail::NoteOwnWindowDestroyed(unsigned long nativeId) { NoteOwnWindowGone(nativeId); }

bool win32::detail::OwnWindowInQuestion(unsigned long nativeId) {
  const OwnWindowSlot* slot = FindOwnWindow(nativeId);
  return slot && slot->state.load() == kInQuestion;
}

void win32::detail::AnswerOwnWindowQuestion(unsigned long nativeId, bool gone) {
  if (gone) {
    NoteOwnWindowGone(nativeId);
    return;
  }
  if (OwnWindowSlot* slot = FindOwnWindow(nativeId)) {
    int questioned = kInQuestion;
    slot->state.compare_exchange_strong(questioned, kLive);
  }
}

bool win32::detail::OwnWindowDestroyedElsewhere(unsigned long nativeId) {
  const OwnWindowSlot* slot = FindOwnWindow(nativeId);
  return slot && slot->state.load() == kDestroyedElsewhere;
}

void win32::detail::WatchXServer() {
  InstallOnce();
  XSetIOErrorHandler(OnXConnectionLost);
}
