// The one file here that talks to X and GLX.
//
// The renderer is asked in a child process. The question comes as a program
// starts, before it has its display, and a server that ends meanwhile makes
// Mesa's GLX read answers that never came (a fault inside the driver) or
// Xlib end the process through its own handler of a lost connection: in a
// child, either costs the answer alone, and the program then finds no
// display as it would have a moment later. The program loads no GL driver for
// the question either, so none is unloaded under the leak checker (Mesa
// unloads a driver with the last display that loaded it, and what it keeps in
// its globals was then reported at exit as a leak of ours).
#include <GL/glx.h>
#include <GL/glxext.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>

#include "Implementation/video_memory.h"
#include "ddraw_testing.h"
#include "platform_log.h"
#include "win32/display_hold.h"

namespace ddraw {
namespace {
void (*g_QuestionHold)(int connection) = nullptr;
void (*g_AnsweredHold)() = nullptr;

// How the child's question ended, as it writes it to the program.
enum Outcome : int32_t {
  kReported = 1,
  kNotReported,     // the renderer does not report its video memory
  kNoDisplay,       // no X server answered
  kConnectionLost,  // the server went while it was asked
  kFaulted,         // a fault inside the driver (signal in `megabytes`)
};
struct Answer {
  int32_t outcome;
  uint32_t megabytes;
};

// A question answers within a second, within seconds for a sanitizer build
// on a loaded machine; one that has not answered by then waits on a server
// that takes requests but answers none, and the program goes on without it.
constexpr std::chrono::milliseconds kAnswerLimit = std::chrono::seconds(30);
std::chrono::milliseconds g_TestAnswerLimit{0};
std::chrono::milliseconds AnswerLimit() { return g_TestAnswerLimit.count() > 0 ? g_TestAnswerLimit : kAnswerLimit; }

// ---- The child ------------------------------------------------------------------------------------------------------

// Every end of the child is _exit: exit() would run the program's exit
// handlers, and the program's own handlers of signals and of X would act for
// the program.
int g_AnswerPipe = -1;

[[noreturn]] void Tell(Outcome outcome, uint32_t megabytes) {
  const Answer answer{outcome, megabytes};
  ssize_t written;
  do written = write(g_AnswerPipe, &answer, sizeof(answer));
  while (written < 0 && errno == EINTR);
  _exit(0);
}

void OnFault(int signal) { Tell(kFaulted, uint32_t(signal)); }
int OnConnectionLost(Display*) { Tell(kConnectionLost, 0); }
// A refused request leaves the renderer's answer unreported.
int OnXError(Display*, XErrorEvent*) { return 0; }

[[noreturn]] void AskInThisChild(pid_t program, int answerPipe) {
  g_AnswerPipe = answerPipe;
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The program may have ended before the request: then no signal comes.
  if (getppid() != program) _exit(0);
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal) sigaction(signal, &action, nullptr);
  // A write to a server that is gone fails as a lost connection.
  action.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &action, nullptr);
  action.sa_handler = OnFault;
  for (int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) sigaction(signal, &action, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  XSetIOErrorHandler(OnConnectionLost);
  XSetErrorHandler(OnXError);

  Display* display = XOpenDisplay(nullptr);
  if (!display) Tell(kNoDisplay, 0);
  if (g_QuestionHold) g_QuestionHold(ConnectionNumber(display));
  const char* extensions = glXQueryExtensionsString(display, DefaultScreen(display));
  auto query = reinterpret_cast<PFNGLXQUERYRENDERERINTEGERMESAPROC>(
      glXGetProcAddress(reinterpret_cast<const GLubyte*>("glXQueryRendererIntegerMESA")));
  unsigned int megabytes = 0;
  const bool reported = extensions && strstr(extensions, "GLX_MESA_query_renderer") && query &&
                        query(display, DefaultScreen(display), 0, GLX_RENDERER_VIDEO_MEMORY_MESA, &megabytes) &&
                        megabytes > 0;
  if (g_AnsweredHold) g_AnsweredHold();
  Tell(reported ? kReported : kNotReported, reported ? megabytes : 0);
}

// ---- The program ----------------------------------------------------------------------------------------------------

enum class Heard { kAnswer, kNothing, kNothingInTime };

// The child's answer, or that it ended without one, or gave none in time.
Heard ReadAnswer(int answerPipe, Answer* answer) {
  const auto until = std::chrono::steady_clock::now() + AnswerLimit();
  size_t got = 0;
  while (got < sizeof(*answer)) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
    if (left <= 0) return Heard::kNothingInTime;
    pollfd ready{answerPipe, POLLIN, 0};
    const int polled = poll(&ready, 1, int(left));
    if (polled < 0 && errno == EINTR) continue;
    if (polled == 0) return Heard::kNothingInTime;
    if (polled < 0) return Heard::kNothing;
    const ssize_t read = ::read(answerPipe, reinterpret_cast<char*>(answer) + got, sizeof(*answer) - got);
    if (read < 0 && errno == EINTR) continue;
    if (read <= 0) return Heard::kNothing;
    got += size_t(read);
  }
  return Heard::kAnswer;
}

uint64_t AskMesa() {
  // The question's connection may be the only one the program has to the
  // server yet, and the server resets as it leaves: the display is held
  // until the program's video has its own connections.
  if (win32::HoldDisplayUntilVideoStarts(AnswerLimit()) == win32::DisplayHold::kNoAnswer) {
    platform::Log("DirectDraw: the video memory question had no answer within %.1f s; it is not known\n",
                  AnswerLimit().count() / 1000.0);
    return 0;
  }
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) {
    platform::Log("DirectDraw: the video memory cannot be asked (%s)\n", strerror(errno));
    return 0;
  }
  const pid_t program = getpid();
  const pid_t child = fork();
  if (child == 0) {
    close(ends[0]);
    AskInThisChild(program, ends[1]);
  }
  close(ends[1]);
  if (child < 0) {
    platform::Log("DirectDraw: the video memory cannot be asked (%s)\n", strerror(errno));
    close(ends[0]);
    return 0;
  }
  Answer answer{};
  const Heard heard = ReadAnswer(ends[0], &answer);
  close(ends[0]);
  if (heard == Heard::kNothingInTime) kill(child, SIGKILL);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (heard == Heard::kNothingInTime) {
    platform::Log("DirectDraw: the video memory question had no answer within %.1f s; it is not known\n",
                  AnswerLimit().count() / 1000.0);
    return 0;
  }
  if (heard == Heard::kNothing) {
    if (WIFSIGNALED(status))
      platform::Log("DirectDraw: the video memory question ended without an answer (%s)\n",
                    strsignal(WTERMSIG(status)));
    else
      platform::Log("DirectDraw: the video memory question ended without an answer (exit code %d)\n",
                    WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return 0;
  }
  switch (answer.outcome) {
    case kReported: return uint64_t(answer.megabytes) << 20;
    case kNotReported: platform::Log("DirectDraw: the renderer does not report its video memory\n"); break;
    case kNoDisplay: platform::Log("DirectDraw: no X display to ask for the video memory\n"); break;
    case kConnectionLost:
      platform::Log("DirectDraw: the X server went away while it was asked for the video memory\n");
      break;
    case kFaulted:
      platform::Log("DirectDraw: the GL driver failed while it was asked for the video memory (%s)\n",
                    strsignal(int(answer.megabytes)));
      break;
  }
  return 0;
}
}  // namespace

uint64_t VideoMemoryBytes() {
  static std::once_flag once;
  static uint64_t bytes = 0;
  std::call_once(once, [] { bytes = AskMesa(); });
  return bytes;
}
}  // namespace ddraw

void ddraw_testing::SetQuestionHold(void (*hold)(int connection)) { ddraw::g_QuestionHold = hold; }
void ddraw_testing::SetAnsweredHold(void (*hold)()) { ddraw::g_AnsweredHold = hold; }
void ddraw_testing::SetAnswerLimit(std::chrono::milliseconds limit) { ddraw::g_TestAnswerLimit = limit; }
