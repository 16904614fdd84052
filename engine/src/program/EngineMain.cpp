// Entry of "Quillomer ZR 3D Screensaver.exe": the command line picks the
// mode; an ordinary run builds the application, creates and runs it. The
// exit code is 1 when the start failed (a second instance, no device), 3
// (kExitNoDisplay) when no display could be opened, 4 (kExitNoHostWindow)
// when XSCREENSAVER_WINDOW is no X window id at all or names a window nothing
// can be drawn into (an InputOnly one), 0 when the X server
// went away during the run or the host's window was gone before the engine
// could draw into it (X keeps no record of its ids: an id of no window is
// taken for one that is gone), else what the run answered.
#include <errno.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>

#include "EngineCrash.h"
#include "EngineQuillomer.h"
#include "d3dapp/Benchmark.h"
#include "platform_log.h"
#include "platform_utf8.h"
#include "product/Quillomer.h"
#include "product/TimeSource.h"
#include "settings/Product.h"
#include "shell/CommandLine.h"
#include "utils/Log.h"

#ifdef QUILLOMER_FAULT_AFTER_START
#include "CrashTestSupport.h"
namespace {
void ProvokeFaultForTests() {
  g_Log.Printf("Provoking a fault for the crash tests\n");
  crash_testing::StartBusyThread();
  if (crash_testing::kAddressSanitizer)
    crash_testing::FaultOnProtectedPage();
  else
    crash_testing::FaultInsideMalloc();
}
}  // namespace
#endif

#ifdef QUILLOMER_HOLD_MUSIC_READS
#include <chrono>
#include <thread>

#include "platform_files_testing.h"
namespace {
// The music tests' build: every read of a music file that starts in the byte
// range QUILLOMER_TEST_HOLD_READS="<from>-<to>[:<seconds>]" (to not
// included) is held, as on a network folder that stalls, for the seconds
// given, or ten minutes, far longer than any wait of the tests. The first one
// held is logged without the log's lock: the held thread may be the last one
// left at the end.
long long g_HoldFrom = 0, g_HoldTo = 0;
double g_HoldSeconds = 600.0;
std::atomic<bool> g_HoldLogged{false};
void HoldRead(int64_t offset) {
  if (offset < g_HoldFrom || offset >= g_HoldTo) return;
  if (!g_HoldLogged.exchange(true)) g_Log.WriteFromSignalHandler("A read of a music file is held for a test\n");
  std::this_thread::sleep_for(std::chrono::duration<double>(g_HoldSeconds));
}
void HoldMusicReadsForTests() {
  const char* range = getenv("QUILLOMER_TEST_HOLD_READS");
  if (range && sscanf(range, "%lld-%lld:%lf", &g_HoldFrom, &g_HoldTo, &g_HoldSeconds) >= 2)
    platform_testing::SetReadHold(HoldRead);
}
}  // namespace
#endif

#ifdef QUILLOMER_SLOW_SAVES
#include <algorithm>

#include "shell/ScreensaverAppTesting.h"
namespace {
// The display tests' build: each save of the toggled settings takes
// QUILLOMER_TEST_SAVE_DELAY_MS="<milliseconds>" longer, and the engine stops
// itself inside its own; the first frame's draw behind the loading screen
// waits QUILLOMER_TEST_FIRST_FRAME_HOLD_MS="<milliseconds>" first
// (shell/ScreensaverAppTesting.h).
void SlowSavesForTests() {
  if (const char* delay = getenv("QUILLOMER_TEST_SAVE_DELAY_MS")) shell_testing::SetSaveDelay(std::max(0, atoi(delay)));
  if (const char* hold = getenv("QUILLOMER_TEST_FIRST_FRAME_HOLD_MS"))
    shell_testing::SetFirstFrameHold(std::max(0, atoi(hold)));
}
}  // namespace
#endif

#ifdef QUILLOMER_HOLD_VIDEO_MEMORY
#include <poll.h>
#include <signal.h>

#include <cstring>

#include <chrono>

#include "ddraw_testing.h"
namespace {
// The display tests' build that holds the video-memory question: with
// QUILLOMER_TEST_HOLD_VIDEO_MEMORY set, the question waits on its open
// connection until the X server hangs it up (ten minutes at most, far longer
// than any wait of the tests), then asks the renderer on it. The line is
// written without the log's lock: the question is asked in a child process,
// where a lock another thread held when it was made stays held.
void HoldUntilTheServerGoes(int connection) {
  g_Log.WriteFromSignalHandler("The video memory question is held for a test\n");
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(10);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
    if (left <= 0) return;
    // Only a hang-up counts: the server sends nothing else unasked.
    pollfd hangUp{connection, POLLRDHUP, 0};
    if (poll(&hangUp, 1, int(left)) > 0) return;
  }
}
// With QUILLOMER_TEST_HOLD_VIDEO_MEMORY="answered", the question waits once
// it has its answer, its connection still open, until SIGUSR1 reaches its
// process (ten minutes at most): the line names the process.
void HoldUntilSignalled() {
  sigset_t wake;
  sigemptyset(&wake);
  sigaddset(&wake, SIGUSR1);
  sigprocmask(SIG_BLOCK, &wake, nullptr);
  char line[96] = "The video memory question has its answer and is held for a test (process ";
  size_t at = strlen(line);
  char digits[16];
  size_t count = 0;
  for (unsigned long pid = static_cast<unsigned long>(getpid()); pid > 0 || count == 0; pid /= 10)
    digits[count++] = char('0' + pid % 10);
  while (count > 0) line[at++] = digits[--count];
  line[at++] = ')';
  line[at++] = '\n';
  line[at] = 0;
  g_Log.WriteFromSignalHandler(line);
  const timespec limit{600, 0};
  sigtimedwait(&wake, nullptr, &limit);
}
void HoldVideoMemoryQuestionForTests() {
  const char* hold = getenv("QUILLOMER_TEST_HOLD_VIDEO_MEMORY");
  if (!hold) return;
  if (strcmp(hold, "answered") == 0)
    ddraw_testing::SetAnsweredHold(HoldUntilSignalled);
  else
    ddraw_testing::SetQuestionHold(HoldUntilTheServerGoes);
}
}  // namespace
#endif

namespace {
void ForwardToLog(const char* text) { g_Log.Printf("%s", text); }

// The application while it exists, for the end without a display, which
// runs on whichever thread finds the X server gone (the presenting thread as
// often as the main thread). It is let go under this lock, which the end
// takes and keeps.
std::atomic<CEngineQuillomer*> g_pApplication{nullptr};
std::mutex g_ApplicationLock;

// The X server ended or its connection broke (the window layer has logged
// it, and calls this once): nothing can be drawn or released through it any
// more, and threads may wait inside the driver for ever. What the user
// changed is saved, as the clean-up saves it (after a save the main thread
// has under way), and the engine ends as an ordinary run ends, without the
// drawing's clean-up. No thread holds either lock while it talks to X, so
// this never waits for a thread that found the server gone too and stays
// inside X.
void EndWithoutDisplay() {
  g_ApplicationLock.lock();
  if (CEngineQuillomer* application = g_pApplication.load()) application->SaveAndStopSaving();
  g_Log.Printf("The engine ends without its display\n");
  _exit(0);
}

// The host's window went, or a signal asked the engine to end, while the
// scene loads (the loading screen found it and logged it). Nothing needs to
// show any more; what the user changed is kept, as at the end without a
// display, and the engine ends at once rather than after the load, without
// the drawing's clean-up: the presenting thread may be inside the GL driver,
// which exit handlers would tear down under it.
void EndAtOnce() {
  g_ApplicationLock.lock();
  if (CEngineQuillomer* application = g_pApplication.load()) application->SaveAndStopSaving();
  g_Log.Printf("The engine ends\n");
  _exit(0);
}

// A request to end that the message loop did not take within this time
// (the window layer has logged it): the thread that reads the messages
// waits for something that never comes. Longer than the engine ever goes
// without the loop while it runs; its loading takes requests itself.
constexpr int kUntakenEndSeconds = 30;
// The engine ends as while the scene loads, with what the user changed.
void EndUntaken(int) { EndAtOnce(); }

// A screensaver host's window to draw into: the window id that hosts such as
// xscreensaver hand their screensavers in XSCREENSAVER_WINDOW (decimal or
// 0x hexadecimal); 0 when it is unset or empty, kNoWindowId when its text
// is no X window id (X's ids are never 0 and have their top three bits clear).
unsigned long HostWindow() {
  const char* text = getenv("XSCREENSAVER_WINDOW");
  if (!text || !*text) return 0;
  char* end = nullptr;
  errno = 0;
  const unsigned long id = strtoul(text, &end, 0);
  const bool named = isdigit(static_cast<unsigned char>(text[0])) && errno == 0 && end && *end == 0 && id != 0 &&
                     id <= 0x1FFFFFFFul;
  return named ? id : CScreensaverApp::kNoWindowId;
}

// A local time that stands still, for screenshots and tests of the clock:
// QUILLOMER_LOCAL_TIME="YYYY-MM-DD HH:MM:SS", read once at the start.
bool FixedLocalTime(SYSTEMTIME& time) {
  const char* text = getenv("QUILLOMER_LOCAL_TIME");
  if (!text || !*text) return false;
  if (!ParseLocalTime(text, time)) {
    fprintf(stderr, "QUILLOMER_LOCAL_TIME \"%s\" is no date and time YYYY-MM-DD HH:MM:SS; the system's time is used\n",
            platform::EscapedText(text).c_str());
    return false;
  }
  return true;
}

int RunApplication(CBenchroveController* controller, CTimeSource* time) {
  CEngineQuillomer application;
  g_pApplication.store(&application);
  struct Forget {
    ~Forget() {
      std::lock_guard<std::mutex> lock(g_ApplicationLock);
      g_pApplication.store(nullptr);
    }
  } forget;
  application.SetTimeSource(time);
  application.m_HostWindow = HostWindow();
  if (const char* text = getenv("XSCREENSAVER_WINDOW")) application.m_HostWindowText = text;
  // The crash path gets what it needs now: inside a fault's handler it may
  // only make system calls.
  PrepareCrashRelaunch(application.SettingsKey());
  application.m_pfnCrashCallback = RelaunchForErrorReport;
  application.m_pfnEndAtOnce = EndAtOnce;
  int result = 1;
  bool started = false, hostWindowGone = false;
  auto createAndRun = [&] {
    const HRESULT created = application.Create(GetModuleHandleA(nullptr));
    started = SUCCEEDED(created);
    if (created == HRESULT(D3DAPPERR_NODISPLAY)) result = frontend::kExitNoDisplay;
    if (created == HRESULT(D3DAPPERR_NOHOSTWINDOW)) result = frontend::kExitNoHostWindow;
    // Nothing failed: the host took its window back.
    hostWindowGone = created == HRESULT(D3DAPPERR_HOSTWINDOWGONE);
    if (hostWindowGone) result = 0;
#ifdef QUILLOMER_FAULT_AFTER_START
    // The crash tests' build: a fault inside malloc while another thread
    // logs, once the engine runs.
    if (started) ProvokeFaultForTests();
#endif
    if (started) result = application.Run();
    application.ReleaseDirect3D();
  };
  if (!controller->m_bRunActive) {
    createAndRun();
  } else {
    // A benchmark run that fails goes on to the plug-in's next command.
    try {
      createAndRun();
    } catch (...) {
      g_Log.Printf("ERROR: UNHANDLED EXCEPTION!");
      return 1;
    }
  }
  if (started || hostWindowGone) g_Log.Printf("The engine ends\n");
  return result;
}
}  // namespace

int main() {
  // First: a host that ends the screensaver as soon as it started it gets
  // the orderly end (the request waits for the first window, or ends the
  // loading) rather than the default action.
  win32::CatchEndRequests();
  win32::SetUntakenEndRequestHandler(EndUntaken, kUntakenEndSeconds);
  platform::SetLogSink(ForwardToLog);
#ifdef QUILLOMER_HOLD_MUSIC_READS
  HoldMusicReadsForTests();
#endif
#ifdef QUILLOMER_SLOW_SAVES
  SlowSavesForTests();
#endif
#ifdef QUILLOMER_HOLD_VIDEO_MEMORY
  HoldVideoMemoryQuestionForTests();
#endif
  win32::SetDisplayLostHandler(EndWithoutDisplay);
  CBenchroveController* controller = CBenchroveController::Instance();
  CQuillomer::AppendBenchroveOptions(controller);
  SYSTEMTIME fixed{};
  const bool timeFixed = FixedLocalTime(fixed);
  CFixedTimeSource fixedTime(fixed);
  const CommandLineArgs arguments(GetCommandLineA());
  return DispatchCommandLine(arguments, controller, BenchmarkAutomation(),
                             [&] { return RunApplication(controller, timeFixed ? &fixedTime : nullptr); });
}
