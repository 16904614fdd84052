#include <SDL2/SDL.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "platform_log.h"
#include "windows.h"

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
// where a request to end can find it and end it.

// Shared with that child (one page, mapped once): its id once it runs, and
// the request to end, which either side may see first.
struct BoxWatch {
  std::atomic<pid_t> child;
  std::atomic<int> endSignal;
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
  if (!g_pWatch) return;
  g_pWatch->child.store(getpid());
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
      g_pWatch = new (page) BoxWatch{{0}, {0}};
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

// Shows the box through SDL2; the button pressed, 0 when the box could not
// be shown or a request to end closed it (*endSignal then says which, and
// *early whether it came before the box was shown).
int ShowWithSdl(const SDL_MessageBoxData& box, int* endSignal, bool* early) {
  static std::mutex oneBoxAtATime;
  std::lock_guard<std::mutex> lock(oneBoxAtATime);
  PrepareBoxWatch();
  if (g_pWatch) {
    g_pWatch->child.store(0);
    g_pWatch->endSignal.store(0);
  }
  g_ShowingThread = pthread_self();
  g_ShowingProcess = getpid();
  g_bShowing.store(true);
  TakeEndRequests();
  // A request that came before the handler above was in place.
  *endSignal = win32::EndRequestSignal();
  *early = *endSignal != 0;
  int pressed = 0;
  if (!*endSignal && SDL_ShowMessageBox(&box, &pressed) != 0) pressed = 0;
  if (g_pWatch) g_pWatch->child.store(0);
  GiveEndRequestsBack();
  g_bShowing.store(false);
  if (!*endSignal && g_pWatch) *endSignal = g_pWatch->endSignal.load();
  return *endSignal ? 0 : pressed;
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
    int endSignal = 0;
    bool early = false;
    const int pressed = ShowWithSdl(box, &endSignal, &early);
    if (pressed > 0) return pressed;
    if (endSignal) {
      const Button& answer = buttons[CloseIndex(buttons, defaultIndex)];
      platform::Log("MessageBox \"%s\": %s [%s by signal %d, as by its close box: answered %s]\n", caption, text,
                    early ? "not shown, the program being asked to end" : "closed", endSignal, answer.label);
      return answer.id;
    }
    platform::Log("MessageBox could not be shown (%s); taking its default\n", SDL_GetError());
  }
  platform::Log("MessageBox \"%s\": %s [answered %s]\n", caption, text, buttons[defaultIndex].label);
  return buttons[defaultIndex].id;
}
