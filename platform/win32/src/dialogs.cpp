#include <SDL2/SDL.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform_log.h"
#include "win32/window.h"
#include "windows.h"

// Last: Xlib's macros (None, Bool) would break the headers above.
#include <X11/Xlib.h>
#include <xcb/xcb.h>

namespace {
struct Button {
  int id;
  const char* label;
};

std::vector<Button> ButtonsOf(UINT type) {
  switch (type & 0x0F) {
    case MB_OKCANCEL: return {{IDOK, "OK"}, {IDCANCEL, "Cancel"}};
    case MB_ABORTRETRYIGNORE: return {{IDABORT, "Abort"}, {IDRETRY, "Retry"}, {IDIGNORE, "Ignore"}};
    case MB_YESNOCANCEL: return {{IDYES, "Yes"}, {IDNO, "No"}, {IDCANCEL, "Cancel"}};
    case MB_YESNO: return {{IDYES, "Yes"}, {IDNO, "No"}};
    case MB_RETRYCANCEL: return {{IDRETRY, "Retry"}, {IDCANCEL, "Cancel"}};
    default: return {{IDOK, "OK"}};
  }
}

size_t DefaultIndex(UINT type, size_t count) {
  size_t index = (type >> 8) & 0x0F;
  return index < count ? index : 0;
}

// What the close box answers: Cancel where there is one, the only button of
// a box with one; a box without either has no close box, and the default
// button stands for it.
size_t CloseIndex(const std::vector<Button>& buttons, size_t defaultIndex) {
  for (size_t i = 0; i < buttons.size(); ++i)
    if (buttons[i].id == IDCANCEL) return i;
  return defaultIndex;
}

// ---- The box's process ----------------------------------------------------------------------------------------------
// SDL2 shows a box from a child it forks and waits for. That child learns,
// as it starts (a fork handler), to die with this process (the parent-death
// signal, which the process layer gives the engine too), and leaves its id
// where a request to end can find it and end it. When that box fails, SDL2
// forks again to try another way (zenity); the first child is the box's.
// SDL2 keeps to itself how the box's process ended, and its error text is
// then that of its other try: the box's process notes the X error that ends
// it, and this process hears of its end (SIGCHLD), so that the log can say
// what became of the box.

// What ended the box's process from inside.
enum BoxNote : int {
  kNoNote,
  kXError,           // X refused one of its requests (xError, xRequest)
  kXConnectionLost,  // its connection to the X server closed
};

// Shared with the box's processes (one page, mapped once): the box's, the
// latest one, the request to end, which either side may see first, and the
// box's process's note on its own end (notedBy names the process that wrote
// it).
struct BoxWatch {
  std::atomic<pid_t> box;
  std::atomic<pid_t> child;
  std::atomic<int> endSignal;
  std::atomic<pid_t> notedBy;
  std::atomic<int> note;
  std::atomic<int> xError;
  std::atomic<int> xRequest;
};
static_assert(std::atomic<pid_t>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "the box's watch is read in a signal handler and in another process");

BoxWatch* g_pWatch = nullptr;  // null when no page could be had
// While a box shows: the thread showing it (only that thread's fork is the
// box's) and this process's id.
std::atomic<bool> g_bShowing{false};
pthread_t g_ShowingThread;
pid_t g_ShowingProcess = 0;

constexpr int kEndSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr size_t kEndSignalCount = sizeof(kEndSignals) / sizeof(kEndSignals[0]);
// The handling of each request from before the box; whether the box took it.
struct sigaction g_Before[kEndSignalCount];
bool g_bTaken[kEndSignalCount];

// How the box's process ended, from SIGCHLD, which comes whoever reaps it:
// CLD_EXITED, CLD_KILLED or CLD_DUMPED (0 until it ended), and its exit
// code or signal.
std::atomic<int> g_BoxEndedHow{0};
std::atomic<int> g_BoxEndStatus{0};
struct sigaction g_ChildEndBefore;
bool g_bChildEndTaken = false;

// Whether another program ended the box (its window or connection, or a
// signal): nobody chose a button.
bool BoxEndedByAnother() {
  if (!g_pWatch || g_pWatch->box.load() == 0) return false;
  const int how = g_BoxEndedHow.load();
  return g_pWatch->notedBy.load() == g_pWatch->box.load() || how == CLD_KILLED || how == CLD_DUMPED;
}

// In the box's process, in place of Xlib's handlers, which print the error
// to the standard error stream and call exit() (whose exit handlers are
// this program's, not the box's). Its window destroyed by another program,
// the box's next drawing fails; either way the box cannot go on.
int EndBoxOnXError(Display*, XErrorEvent* error) {
  if (g_pWatch) {
    g_pWatch->xError.store(error->error_code);
    g_pWatch->xRequest.store(error->request_code);
    g_pWatch->note.store(kXError);
    g_pWatch->notedBy.store(getpid());
  }
  _exit(1);
}

int EndBoxOnLostConnection(Display*) {
  if (g_pWatch) {
    g_pWatch->note.store(kXConnectionLost);
    g_pWatch->notedBy.store(getpid());
  }
  _exit(1);
}

// In the child of every fork of the process, before fork returns there:
// only what is safe after a fork.
void OnForkChild() {
  if (!g_bShowing.load() || !pthread_equal(pthread_self(), g_ShowingThread)) return;
  // A request sent to the whole process group (a terminal's Ctrl+C) ends
  // the box itself too, not the handlers it inherited.
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  for (int signal : kEndSignals) sigaction(signal, &byDefault, nullptr);
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The program may have died before the request: then no signal comes.
  if (getppid() != g_ShowingProcess) _exit(1);
  // The program's own handlers would act for the program here (the window
  // layer's ends it when its display is lost).
  XSetErrorHandler(EndBoxOnXError);
  XSetIOErrorHandler(EndBoxOnLostConnection);
  if (!g_pWatch) return;
  pid_t none = 0;
  g_pWatch->box.compare_exchange_strong(none, getpid());
  g_pWatch->child.store(getpid());
  // A box another program ended is not shown again another way.
  if (BoxEndedByAnother()) _exit(1);
  // Each side stores, then looks: a request that came in between is seen by
  // the handler (which ends this child) or here.
  if (g_pWatch->endSignal.load()) _exit(1);
}

void PrepareBoxWatch() {
  static std::once_flag once;
  std::call_once(once, [] {
    void* page = mmap(nullptr, sizeof(BoxWatch), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED)
      platform::Log("MessageBox: no shared page (%s); a request to end leaves a box on the screen\n", strerror(errno));
    else
      g_pWatch = new (page) BoxWatch{{0}, {0}, {0}, {0}, {kNoNote}, {0}, {0}};
    pthread_atfork(nullptr, nullptr, OnForkChild);
  });
}

// A request to end while the box shows: the box's process is ended (SDL2's
// wait for it then returns), and the handler from before gets it as ever.
void CloseBoxOnEndRequest(int signal, siginfo_t* info, void* context) {
  const int savedErrno = errno;
  if (g_pWatch) {
    g_pWatch->endSignal.store(signal);
    const pid_t child = g_pWatch->child.load();
    if (child > 0) kill(child, SIGKILL);
  }
  errno = savedErrno;
  for (size_t i = 0; i < kEndSignalCount; ++i) {
    if (kEndSignals[i] != signal) continue;
    const struct sigaction& before = g_Before[i];
    if (before.sa_flags & SA_SIGINFO)
      before.sa_sigaction(signal, info, context);
    else if (before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN)
      before.sa_handler(signal);
  }
}

// Takes over the requests that the program handles. One it leaves to the
// default action ends the program, and the box with it; one it ignores
// stays ignored.
void TakeEndRequests() {
  struct sigaction close {};
  close.sa_sigaction = CloseBoxOnEndRequest;
  sigemptyset(&close.sa_mask);
  close.sa_flags = SA_SIGINFO | SA_RESTART;
  for (size_t i = 0; i < kEndSignalCount; ++i) {
    g_bTaken[i] = false;
    if (sigaction(kEndSignals[i], nullptr, &g_Before[i]) != 0) continue;
    const bool handled = (g_Before[i].sa_flags & SA_SIGINFO) ||
                         (g_Before[i].sa_handler != SIG_DFL && g_Before[i].sa_handler != SIG_IGN);
    if (handled) g_bTaken[i] = sigaction(kEndSignals[i], &close, nullptr) == 0;
  }
}

void GiveEndRequestsBack() {
  for (size_t i = 0; i < kEndSignalCount; ++i)
    if (g_bTaken[i]) sigaction(kEndSignals[i], &g_Before[i], nullptr);
}

void NoteChildEnd(int signal, siginfo_t* info, void* context) {
  const int savedErrno = errno;
  if (g_pWatch && info && info->si_pid == g_pWatch->box.load() &&
      (info->si_code == CLD_EXITED || info->si_code == CLD_KILLED || info->si_code == CLD_DUMPED)) {
    g_BoxEndStatus.store(info->si_status);
    g_BoxEndedHow.store(info->si_code);
  }
  errno = savedErrno;
  const struct sigaction& before = g_ChildEndBefore;
  if (before.sa_flags & SA_SIGINFO)
    before.sa_sigaction(signal, info, context);
  else if (before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN)
    before.sa_handler(signal);
}

// A program that ignores SIGCHLD has its children reaped for it; a handler
// would change that, so none is put in then.
void TakeChildEnds() {
  g_BoxEndedHow.store(0);
  g_bChildEndTaken = false;
  if (sigaction(SIGCHLD, nullptr, &g_ChildEndBefore) != 0) return;
  if (!(g_ChildEndBefore.sa_flags & SA_SIGINFO) && g_ChildEndBefore.sa_handler == SIG_IGN) return;
  struct sigaction note {};
  note.sa_sigaction = NoteChildEnd;
  sigemptyset(&note.sa_mask);
  note.sa_flags = SA_SIGINFO | SA_RESTART | (g_ChildEndBefore.sa_flags & SA_NOCLDSTOP);
  g_bChildEndTaken = sigaction(SIGCHLD, &note, nullptr) == 0;
}

void GiveChildEndsBack() {
  if (g_bChildEndTaken) sigaction(SIGCHLD, &g_ChildEndBefore, nullptr);
}

struct BoxOutcome {
  bool shown = false;   // SDL2 showed the box and it was answered or closed
  int pressed = 0;      // the button's id; -1 for the close box
  int endSignal = 0;    // a request to end closed the box (or kept it from showing)
  bool early = false;   // the request came before the box was shown
  bool ended = false;   // another program ended the box: nobody chose a button
  std::string failure;  // what became of a box SDL2 could not show, in the log's words
};

// Whether the display DISPLAY names can be opened. Asked through XCB, whose
// connection calls no handler of Xlib's, whatever becomes of the server.
bool DisplayOpens() {
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  const bool opened = xcb_connection_has_error(connection) == 0;
  xcb_disconnect(connection);
  return opened;
}

// What became of a box SDL2 could not show, from what its process noted and
// how it ended; SDL2's own text only when the box had no process.
void ExplainFailure(BoxOutcome& outcome) {
  const pid_t box = g_pWatch ? g_pWatch->box.load() : 0;
  outcome.ended = BoxEndedByAnother();
  char text[200];
  if (box > 0 && g_pWatch->notedBy.load() == box) {
    const int error = g_pWatch->xError.load();
    if (g_pWatch->note.load() == kXConnectionLost) {
      outcome.failure = "the message box's connection to the X server was closed (another program killed it as a "
                        "client, or the server ended)";
    } else if (error == BadWindow || error == BadDrawable) {
      outcome.failure = "the message box's window was destroyed by another program";
    } else {
      snprintf(text, sizeof(text), "the X server refused a request of the message box (error %d, request %d)",
               error, g_pWatch->xRequest.load());
      outcome.failure = text;
    }
    return;
  }
  const int how = g_BoxEndedHow.load(), status = g_BoxEndStatus.load();
  if (box > 0 && (how == CLD_KILLED || how == CLD_DUMPED)) {
    snprintf(text, sizeof(text), "the message box's process was killed by signal %d (%s)", status, strsignal(status));
    outcome.failure = text;
  } else if (box > 0 && how == CLD_EXITED && status == 0) {
    // SDL2's process showed nothing and said why only to itself: it found no
    // display, or none of the X core fonts it draws with.
    if (DisplayOpens()) {
      outcome.failure = "the message box's process could not make it; SDL2 draws it with the X core fonts";
    } else {
      std::string why = win32::NoDisplayText();
      why[0] = char(tolower(static_cast<unsigned char>(why[0])));
      outcome.failure = "there is no display to show it on: " + why;
    }
  } else if (box > 0 && how == CLD_EXITED) {
    snprintf(text, sizeof(text), "the message box's process ended with exit code %d", status);
    outcome.failure = text;
  } else if (box > 0) {
    outcome.failure = "the message box's process ended; how, the system did not tell";
  } else {
    const char* sdl = SDL_GetError();
    outcome.failure = std::string("SDL2: ") + (sdl && *sdl ? sdl : "no way to show a message box");
  }
}

// Shows the box through SDL2: whether it was answered (with a button, or
// closed by its close box), closed by a request to end, or failed, and why.
BoxOutcome ShowWithSdl(const SDL_MessageBoxData& box) {
  static std::mutex oneBoxAtATime;
  std::lock_guard<std::mutex> lock(oneBoxAtATime);
  PrepareBoxWatch();
  if (g_pWatch) {
    g_pWatch->box.store(0);
    g_pWatch->child.store(0);
    g_pWatch->endSignal.store(0);
    g_pWatch->notedBy.store(0);
  }
  g_ShowingThread = pthread_self();
  g_ShowingProcess = getpid();
  g_bShowing.store(true);
  TakeEndRequests();
  TakeChildEnds();
  // SIGCHLD goes to the thread that forked the child unless that thread
  // blocks it: heard here, it is noted before SDL2's wait for the child
  // returns, and before SDL2 forks its other try.
  sigset_t childEnds, maskBefore;
  sigemptyset(&childEnds);
  sigaddset(&childEnds, SIGCHLD);
  pthread_sigmask(SIG_UNBLOCK, &childEnds, &maskBefore);
  BoxOutcome outcome;
  // A request that came before the handler above was in place.
  outcome.endSignal = win32::EndRequestSignal();
  outcome.early = outcome.endSignal != 0;
  if (!outcome.endSignal) {
    SDL_ClearError();
    outcome.shown = SDL_ShowMessageBox(&box, &outcome.pressed) == 0;
    // SDL2 takes its other try, which is not made, as a box closed.
    if (!outcome.shown || BoxEndedByAnother()) ExplainFailure(outcome);
  }
  pthread_sigmask(SIG_SETMASK, &maskBefore, nullptr);
  if (g_pWatch) g_pWatch->child.store(0);
  GiveChildEndsBack();
  GiveEndRequestsBack();
  g_bShowing.store(false);
  if (!outcome.endSignal && g_pWatch) outcome.endSignal = g_pWatch->endSignal.load();
  return outcome;
}
}  // namespace

int MessageBoxA(HWND, LPCSTR text, LPCSTR caption, UINT type) {
  const std::vector<Button> buttons = ButtonsOf(type);
  const size_t defaultIndex = DefaultIndex(type, buttons.size());
  if (!text) text = "";
  if (!caption) caption = "Error";

  if (!win32::NonInteractive()) {
    std::vector<SDL_MessageBoxButtonData> data;
    for (size_t i = 0; i < buttons.size(); ++i) {
      Uint32 flags = 0;
      if (i == defaultIndex) flags |= SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT;
      if (buttons[i].id == IDCANCEL || (buttons.size() == 1)) flags |= SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT;
      data.push_back({flags, buttons[i].id, buttons[i].label});
    }
    Uint32 kind = SDL_MESSAGEBOX_INFORMATION;
    if ((type & 0xF0) == MB_ICONERROR) kind = SDL_MESSAGEBOX_ERROR;
    if ((type & 0xF0) == MB_ICONWARNING) kind = SDL_MESSAGEBOX_WARNING;
    SDL_MessageBoxData box{kind, nullptr, caption, text, int(data.size()), data.data(), nullptr};
    const BoxOutcome outcome = ShowWithSdl(box);
    const Button& closed = buttons[CloseIndex(buttons, defaultIndex)];
    if (outcome.endSignal) {
      platform::Log("MessageBox \"%s\": %s [%s by signal %d, as by its close box: answered %s]\n", caption, text,
                    outcome.early ? "not shown, the program being asked to end" : "closed", outcome.endSignal,
                    closed.label);
      return closed.id;
    }
    if (outcome.ended) {
      platform::Log("MessageBox \"%s\": %s [%s; as by its close box: answered %s]\n", caption, text,
                    outcome.failure.c_str(), closed.label);
      return closed.id;
    }
    if (outcome.shown && outcome.pressed > 0) return outcome.pressed;
    if (outcome.shown) {
      platform::Log("MessageBox \"%s\": %s [closed by its close box: answered %s]\n", caption, text, closed.label);
      return closed.id;
    }
    platform::Log("MessageBox could not be shown (%s); taking its default\n", outcome.failure.c_str());
  }
  platform::Log("MessageBox \"%s\": %s [answered %s]\n", caption, text, buttons[defaultIndex].label);
  return buttons[defaultIndex].id;
}
