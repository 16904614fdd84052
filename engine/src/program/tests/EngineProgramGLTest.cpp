// The engine program (needs a display): its application over the fake
// Direct3D object in this process (fade-in, clearing, the input that ends
// it), and the built program itself, started as the module starts it and
// ended by a key a person would press.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <vector>
#include <sstream>
#include <string>

#include "EmptySceneApplication.h"
#include "EngineProcess.h"
#include "EngineQuillomer.h"
#include "ScriptedRun.h"
#include "ShotComparison.h"
#include "TestApplication.h"
#include "settings/Product.h"
#include "d3dapp/FrameClock.h"
#include "d3dapp/RenderDevice.h"
#include "d3d8_platform.h"
#include "d3dx8.h"
#include "settings/RegistryTree.h"
#include "test_support/Environment.h"
#include "test_support/Files.h"
#include "utils/Log.h"
#include "utils/Timer.h"
#include "win32_testing/TempFolder.h"
#include "win32_testing/Waits.h"

using namespace testing_d3d;

namespace {
class FakeBackedEngine : public CEmptySceneApplication {
 public:
  explicit FakeBackedEngine(FakeDirect3D* d3d) {
    s_pD3D = d3d;
    m_pfnCreateDirect3D = [](UINT) -> IDirect3D8* {
      s_pD3D->AddRef();
      return s_pD3D;
    };
  }
  static FakeDirect3D* s_pD3D;
};
FakeDirect3D* FakeBackedEngine::s_pD3D = nullptr;

// The real layer makes its Direct3D object only where it finds a display;
// without one these cases fail here, naming the cause, rather than deep
// inside the program.
::testing::AssertionResult TheLayerMakesADirect3DObject() {
  IDirect3D8* d3d = Direct3DCreate8(120);
  if (!d3d) {
    const char* display = getenv("DISPLAY");
    return ::testing::AssertionFailure() << "the Direct3D layer makes no Direct3D object: it finds no display at "
                                         << "DISPLAY=" << (display ? display : "(unset)");
  }
  d3d->Release();
  return ::testing::AssertionSuccess();
}

// A person's key that ends the run, pressed on the engine's window.
void PressQ(HWND window) { win32::InjectKey(window, 'Q', true); }

// No sound in these cases: they run where no sound device may be.
void StoreSilentSettings(std::initializer_list<std::pair<const char*, int>> more = {}) {
  CRegistryTree settings;
  settings.GetValue("DisableSound") = CRegistryValue(1);
  settings.GetValue("DisableMusic") = CRegistryValue(1);
  for (const auto& setting : more) settings.GetValue(setting.first) = CRegistryValue(setting.second);
  ASSERT_TRUE(settings.Write(HKEY_LOCAL_MACHINE, frontend::kSettingsKey));
}

void DrainMessages() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
  }
}

class EngineProgramGLTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_pPreviousPower = platform::SetPowerService(&m_Power);
    m_RuntimeVariable.Set(m_Runtime.Path());
  }
  void TearDown() override { platform::SetPowerService(m_pPreviousPower); }
  win32_testing::TempRegistry m_Registry;
  win32_testing::TempFolder m_Runtime{"runtime"};
  test_support::ScopedVariable m_RuntimeVariable{"XDG_RUNTIME_DIR"};
  RecordingPower m_Power;
  platform::PowerService* m_pPreviousPower = nullptr;
};
}  // namespace

TEST_F(EngineProgramGLTest, StartsShowsOneLoadingFrameRunsAndCleansUpInOrder) {
  StoreSilentSettings();
  FakeDirect3D d3d;
  LogSince log;
  {
    Scripted<FakeBackedEngine> engine(&d3d);
    ASSERT_EQ(engine.Create(GetModuleHandleA(nullptr)), S_OK);
    EXPECT_FALSE(engine.m_bWindowed);
    EXPECT_TRUE(log.Has("Reading m_Settings\n"));
    EXPECT_TRUE(log.Has("Supported depth/stencil buffer formats for D3DFMT_X8R8G8B8:\n"));
    // An empty scene announces no steps: one loading frame at 0 %.
    EXPECT_EQ(engine.m_nLoadingFrames, 1u);
    EXPECT_EQ(engine.m_KeyBindings.size(), 5u);  // F1, W, F, M, P on a 5:4 desktop
    // A key during loading does not end the run: the frames go on and fade
    // the picture in until the key after them.
    ASSERT_TRUE(win32::InjectKey(engine.m_hWnd, VK_SPACE, true));
    engine.m_Script.Then(
        "frames shown with the fade-in under way",
        [&] { return engine.m_dwRenderedFrames > 2 && engine.m_fFadeLevel > 0.0f; }, [&] { PressQ(engine.m_hWnd); });
    EXPECT_EQ(engine.Run(), 0);
    ASSERT_EQ(engine.m_Script.Failure(), "");
    FakeDevice* device = d3d.LastDevice();
    ASSERT_NE(device, nullptr);
    // Every frame but the first is presented, and so is the loading frame.
    EXPECT_EQ(device->Count("Present"), engine.m_dwRenderedFrames);
    size_t clears = 0;
    for (const Call& call : device->m_Calls)
      clears += call.name == "Clear" && call.c == CEmptySceneApplication::kClearColour;
    EXPECT_EQ(clears, engine.m_dwRenderedFrames);
    EXPECT_EQ(device->m_Refs, 0u);
    engine.ReleaseDirect3D();
  }
  const std::string text = log.Text();
  size_t at = 0;
  for (const char* line : {"Sound initialization...\n", "Sound initialization completed\n", "Deleting resources...\n",
                           "Delete m_pMainScene\n", "Delete sounds\n", "Releasing DirectSound\n",
                           "Deleting resources completed\n", "Release m_pd3dDevice\n", "FinalCleanup\n"}) {
    const size_t found = text.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << " in order\n" << text;
    at = found;
  }
  // No F key: "ShowFPS" stays unwritten.
  std::string stored;
  EXPECT_EQ(ReadRegistryString(HKEY_LOCAL_MACHINE, frontend::kSettingsKey, "ShowFPS", stored, true), E_FAIL);
}

namespace {
// The frame clock's counter in the test's hands, in microseconds; it starts
// far from zero, as a real counter does.
int64_t g_ClockMicroseconds = 0;
int64_t SteppedCounter() { return g_ClockMicroseconds; }

// Before each frame the clock moves on by an eighth of a second, and before
// one frame by four seconds more: the machine stood still. A key ends the
// run after a fixed number of frames.
class StalledClockEngine : public FakeBackedEngine {
 public:
  using FakeBackedEngine::FakeBackedEngine;
  static constexpr uint32_t kStalledFrame = 20, kKeyFrame = 60;
  static constexpr int64_t kFrame = 125000, kStall = 4000000;

  bool ShouldRenderFrame() override {
    g_ClockMicroseconds += kFrame + (m_dwRenderedFrames + 1 == kStalledFrame ? kStall : 0);
    return true;
  }
};

// Gives the frame clock its own counter back, however the test ends.
struct SteppedFrameClock {
  SteppedFrameClock() {
    g_ClockMicroseconds = 100000000;
    CFrameClock::Instance().SetCounterForTesting(&SteppedCounter, 1000000);
  }
  ~SteppedFrameClock() { CFrameClock::Instance().SetCounterForTesting(nullptr, 0); }
};
}  // namespace

// A run with a stall of four seconds: the log's average is every frame over
// the clock's time from the first frame to the end, the stall included, so
// it lies below the lowest one-second rate, which leaves the stall out. The
// log says what the average is made of.
TEST_F(EngineProgramGLTest, TheLoggedAverageIsTheFramesOverTheTimeAStallIncluded) {
  StoreSilentSettings();
  FakeDirect3D d3d;
  LogSince log;
  uint32_t frames = 0;
  {
    SteppedFrameClock clock;
    Scripted<StalledClockEngine> engine(&d3d);
    ASSERT_EQ(engine.Create(GetModuleHandleA(nullptr)), S_OK);
    engine.m_Script.Then(
        "the frame that the key follows", [&] { return engine.m_dwRenderedFrames >= StalledClockEngine::kKeyFrame; },
        [&] { PressQ(engine.m_hWnd); });
    EXPECT_EQ(engine.Run(), 0);
    ASSERT_EQ(engine.m_Script.Failure(), "");
    frames = engine.m_dwRenderedFrames;
    engine.ReleaseDirect3D();
    DrainMessages();
  }
  ASSERT_GE(frames, StalledClockEngine::kKeyFrame);
  // The first frame starts the time; each later one adds its step, and the
  // clock stands still from the last frame to the summary.
  const double seconds = (frames - 1) * 0.125 + 4.0;
  const std::string text = log.Text();
  char drawn[64];
  snprintf(drawn, sizeof drawn, "Frames drawn: %u in %.2f s\n", frames, seconds);
  EXPECT_NE(text.find(drawn), std::string::npos) << drawn << text;
  const size_t at = text.find("Average FPS: ");
  ASSERT_NE(at, std::string::npos) << text;
  double average = 0, lowest = 0, highest = 0;
  ASSERT_EQ(sscanf(text.c_str() + at, "Average FPS: %lf (lowest: %lf, highest: %lf)", &average, &lowest, &highest),
            3)
      << text;
  EXPECT_NEAR(average, frames / seconds, 0.05) << text;
  // Every second but the stalled one drew eight or nine frames.
  EXPECT_GE(lowest, 8.0) << text;
  EXPECT_LE(highest, 9.0) << text;
  EXPECT_LT(average, lowest) << text;
}

namespace {
// Steps of the input tables below that are no messages: a person moves the
// pointer on the screen to (wParam, lParam), through the X server's test
// extension as a mouse moves it, or the program puts it there itself.
constexpr UINT kPersonMovesPointer = WM_APP + 1, kProgramPlacesPointer = WM_APP + 2;
constexpr int kPointerSeconds = 120;  // xdotool moving the pointer (a hang past this)

bool PersonMovesPointer(int x, int y) {
  return system(("timeout " + std::to_string(kPointerSeconds) + " xdotool mousemove --sync " + std::to_string(x) + " " +
                 std::to_string(y) + " >/dev/null 2>&1")
                    .c_str()) == 0;
}
}  // namespace

// The engine's window is where its creation put the pointer, (512, 384) on
// the screen, when each case begins.
TEST_F(EngineProgramGLTest, InputThatEndsTheRunAndInputThatDoesNot) {
  // A message to the engine's window, or the pointer's move (kPersonMovesPointer, kProgramPlacesPointer).
  struct Input {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
  };
  const struct {
    const char* name;
    int disableMouse;
    bool recording;
    std::vector<Input> input;
    bool ends;
  } cases[] = {
      {"a person's move while disabled", 1, false, {{kPersonMovesPointer, 700, 500}, {WM_MOUSEMOVE, 0, MAKELPARAM(700, 500)}}, false},
      {"moves inside the window with the pointer still (the window moved or changed size)", 0, false, {{WM_MOUSEMOVE, 0, MAKELPARAM(10, 10)}, {WM_MOUSEMOVE, 0, MAKELPARAM(50, 10)}}, false},
      {"the program's own placement of the pointer", 0, false, {{WM_MOUSEMOVE, 0, MAKELPARAM(512, 384)}, {kProgramPlacesPointer, 300, 200}, {WM_MOUSEMOVE, 0, MAKELPARAM(300, 200)}}, false},
      {"a person's move", 0, false, {{kPersonMovesPointer, 700, 500}, {WM_MOUSEMOVE, 0, MAKELPARAM(700, 500)}}, true},
      {"a person's move after the program placed the pointer", 0, false, {{kProgramPlacesPointer, 300, 200}, {WM_MOUSEMOVE, 0, MAKELPARAM(300, 200)}, {kPersonMovesPointer, 301, 200}, {WM_MOUSEMOVE, 0, MAKELPARAM(301, 200)}}, true},
      {"Print Screen", 1, false, {{WM_KEYDOWN, VK_SNAPSHOT, 0}}, false},
      {"bound keys F1, F, M", 1, false, {{WM_KEYDOWN, VK_F1, 0}, {WM_KEYDOWN, 'F', 0}, {WM_KEYDOWN, 'M', 0}}, false},
      {"an unbound key", 1, false, {{WM_KEYDOWN, 'Q', 0}}, true},
      {"a mouse button", 1, false, {{WM_RBUTTONDOWN, 0, 0}}, true},
      {"F9 without the registry value", 1, false, {{WM_KEYDOWN, VK_F9, 0}}, true},
      {"F9 with it", 1, true, {{WM_KEYDOWN, VK_F9, 0}}, false},
      {"losing the activation", 1, false, {{WM_ACTIVATEAPP, FALSE, 0}}, true},
      {"the system's screensaver command", 1, false, {{WM_SYSCOMMAND, SC_SCREENSAVE, 0}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StoreSilentSettings({{"DisableOnMouseActivate", c.disableMouse}});
    WriteRegistryString(HKEY_LOCAL_MACHINE, "Software\\Korvimane", "EnableVideoRecording", c.recording ? "1" : "0",
                        true);
    FakeDirect3D d3d;
    FakeBackedEngine engine(&d3d);
    ASSERT_EQ(engine.Create(GetModuleHandleA(nullptr)), S_OK);
    POINT at{};
    ASSERT_TRUE(GetCursorPos(&at));
    ASSERT_EQ(at.x, 512);
    ASSERT_EQ(at.y, 384);
    // Before the first frame nothing ends the run.
    engine.HandleMessage(engine.m_hWnd, WM_KEYDOWN, 'Q', 0);
    EXPECT_TRUE(engine.m_bActive);
    // What the first frame does.
    engine.TakePointerRest();
    engine.m_bFrameBegun = true;
    for (const Input& msg : c.input) {
      if (msg.message == kPersonMovesPointer)
        ASSERT_TRUE(PersonMovesPointer(int(msg.wParam), int(msg.lParam)));
      else if (msg.message == kProgramPlacesPointer)
        ASSERT_TRUE(SetCursorPos(int(msg.wParam), int(msg.lParam)));
      else
        engine.HandleMessage(engine.m_hWnd, msg.message, msg.wParam, msg.lParam);
    }
    EXPECT_EQ(engine.m_bActive == FALSE, c.ends);
    engine.ReleaseDirect3D();
    DrainMessages();
  }
}

TEST_F(EngineProgramGLTest, HotKeysToggleAndTheToggledSettingsAreWrittenBack) {
  StoreSilentSettings({{"MonitorAspectRatio", 1}});
  FakeDirect3D d3d;
  {
    FakeBackedEngine engine(&d3d);
    ASSERT_EQ(engine.Create(GetModuleHandleA(nullptr)), S_OK);
    engine.m_bFrameBegun = true;
    ASSERT_EQ(engine.m_bShowFPS, 0);
    // F twice leaves the overlay as it was, but it counts as changed.
    engine.HandleMessage(engine.m_hWnd, WM_KEYDOWN, 'F', 0);
    EXPECT_EQ(engine.m_bShowFPS, 1);
    engine.HandleMessage(engine.m_hWnd, WM_KEYDOWN, 'F', 0);
    engine.HandleMessage(engine.m_hWnd, WM_KEYDOWN, 'F', 0);
    // W on a 4:3 monitor: the letterbox and a 16:10 aspect ratio.
    engine.HandleMessage(engine.m_hWnd, WM_KEYDOWN, 'W', 0);
    EXPECT_TRUE(engine.m_bWidescreenEmulation);
    EXPECT_FLOAT_EQ(engine.m_fAspectRatio, 1.6f);
    // With Ctrl held a bound key ends the run.
    EXPECT_TRUE(engine.m_bActive);
    platform::SetVirtualKeyState(VK_LCONTROL, true);
    engine.HandleMessage(engine.m_hWnd, WM_KEYDOWN, VK_F1, 0);
    platform::SetVirtualKeyState(VK_LCONTROL, false);
    EXPECT_FALSE(engine.m_bActive);
    engine.CleanupDevice();
    engine.ReleaseDirect3D();
    DrainMessages();
  }
  std::string fps, widescreen;
  EXPECT_EQ(ReadRegistryString(HKEY_LOCAL_MACHINE, frontend::kSettingsKey, "ShowFPS", fps, true), S_OK);
  EXPECT_EQ(fps, "2: 1");
  EXPECT_EQ(ReadRegistryString(HKEY_LOCAL_MACHINE, frontend::kSettingsKey, "WidescreenMode", widescreen, true), S_OK);
  EXPECT_EQ(widescreen, "2: 1");
}

namespace {
using test_support::ReadFile;

// The built-in tuning values (the control file an external one replaces)
// with the leaves named in `changed` given those values; "" when the file
// lacks one of them.
std::string BuiltInValuesWith(const std::vector<std::pair<std::string, std::string>>& changed) {
  std::istringstream in(ReadFile(std::string(QUILLOMER_SOURCE_DIR) + "/resources/tuning/controlfile.txt"));
  std::string values, line;
  size_t found = 0;
  while (std::getline(in, line)) {
    for (const auto& leaf : changed)
      if (line.compare(0, leaf.first.size() + 1, leaf.first + " ") == 0) {
        line = leaf.first + " " + leaf.second;
        ++found;
      }
    values += line + "\n";
  }
  return found == changed.size() ? values : "";
}

// The built program, started in `workFolder` (where it looks for an
// external "values.txt").
pid_t StartEngine(const std::string& stateFolder, const std::string& runtimeFolder, const std::string& pictures,
                  const std::string& workFolder) {
  const pid_t engine = fork();
  if (engine == 0) {
    // It ends with the test's process, should a time limit end that first.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (chdir(workFolder.c_str()) != 0) _exit(126);
    setenv("QUILLOMER_SYSTEM_DIR", stateFolder.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", runtimeFolder.c_str(), 1);
    setenv("XDG_PICTURES_DIR", pictures.c_str(), 1);
    execl(QUILLOMER_ENGINE, QUILLOMER_ENGINE, static_cast<char*>(nullptr));
    _exit(127);
  }
  return engine;
}

// A wait for the built engine gives up only once it stood still
// (engine_testing::kStillSeconds): an idle machine takes seconds for each
// step, a sanitizer build on a loaded one minutes to load the scene and long
// to start, to clean up and to check its leaks at the end.
constexpr int kKeySeconds = 120;  // xdotool pressing a key (a hang past this)

using engine_testing::WaitWhileItMoves;
using win32_testing::ExitCode;

// The child's exit code once it ended, -1 when it stood still before
// (`logPath` the log it writes to).
int WaitFor(pid_t child, const std::string& logPath) {
  int status = -1;
  WaitWhileItMoves(child, logPath, [&] { return (status = ExitCode(child)) >= 0; }, 50);
  return status;
}

// A child that is still running is ended by its PID.
void Kill(pid_t child) {
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
}

// The time of day in seconds of the stamp ("hh:mm:ss:mmmm - ") of the log
// line that holds `at`.
double LineStamp(const std::string& log, size_t at) {
  const size_t newline = log.rfind('\n', at);
  unsigned hours = 0, minutes = 0, seconds = 0, milliseconds = 0;
  EXPECT_EQ(sscanf(log.c_str() + (newline == std::string::npos ? 0 : newline + 1), "%u:%u:%u:%u - ", &hours, &minutes,
                   &seconds, &milliseconds),
            4)
      << log.substr(at, 40);
  return hours * 3600.0 + minutes * 60.0 + seconds + milliseconds / 1000.0;
}

// Seconds from the stamp of the line at `from` to that of the line at `to`
// (across midnight too).
double SecondsBetween(const std::string& log, size_t from, size_t to) {
  const double seconds = LineStamp(log, to) - LineStamp(log, from);
  return seconds < 0.0 ? seconds + 86400.0 : seconds;
}

bool Key(const char* name) {
  return system(("timeout " + std::to_string(kKeySeconds) + " xdotool key " + name + " >/dev/null 2>&1").c_str()) ==
         0;
}

// How many pixels near the logo colour (71, 211, 101 in the built-in tuning
// values) the top left of the display shows: the frame-rate line (below,
// after Xlib's header).
size_t LogoColouredPixelsOnScreen();
}  // namespace

// The program as the module starts it: no arguments, its own folder (with
// the built-in tuning values but one camera held, below). It draws frames;
// F shows the frame rate (seen in the engine's own screenshot of P), a
// second instance is refused, and a person's key ends it with the clean-up
// in the log and "ShowFPS" written back.
TEST(EngineProcessGLTest, RunsRefusesASecondInstanceAndEndsOnAKey) {
  ASSERT_TRUE(TheLayerMakesADirect3DObject());

  win32_testing::TempFolder state("engine-state"), runtime("engine-runtime"), pictures("engine-pictures"),
      work("engine-work");
  win32_testing::TempRegistry registry;
  {
    CRegistryTree settings;
    // Silent: the machine may have no sound device.
    settings.GetValue("DisableSound") = CRegistryValue(1);
    settings.GetValue("DisableMusic") = CRegistryValue(1);
    ASSERT_TRUE(settings.Write(HKEY_LOCAL_MACHINE, frontend::kSettingsKey));
  }
  // The camera selector fades the whole picture, the frame-rate line with
  // it, to black and back around every cut (over the last and first three
  // seconds of a ten-second shot): a P that a loaded machine delivers a few
  // seconds after the line was seen would catch a dimmed line. One camera
  // held keeps the picture at its full level from the fade-in's end on.
  ASSERT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, frontend::kSettingsKey, "LoadExternalControlFile", "1", true),
            S_OK);
  const std::string values = BuiltInValuesWith({{"CameraSelector.Enable", "0"}, {"CameraNo", "0"}});
  ASSERT_FALSE(values.empty()) << "the control file lacks the camera values";
  std::ofstream(work / "values.txt", std::ios::binary) << values;
  const std::string logPath = state / "Quillomer ZR.log";
  const pid_t engine = StartEngine(state.Path(), runtime.Path(), pictures.Path(), work.Path());
  ASSERT_GT(engine, 0);
  // Keys count once the scene's frames run (those pressed while the
  // loading screen shows are ignored), and the picture is at its full level
  // once the fade-in is over: the frame that ends it logs it, and with the
  // camera held nothing dims it again. Nothing more is logged until the run
  // ends.
  const char* const kFadeInOver = "The fade-in is over at ";
  int early = -1;  // the engine's exit code when it ended before that
  const bool fadedIn = WaitWhileItMoves(
                           engine, logPath,
                           [&] {
                             return ReadFile(logPath).find(kFadeInOver) != std::string::npos ||
                                    (early = ExitCode(engine)) >= 0;
                           },
                           100) &&
                       early < 0;
  if (!fadedIn) {
    if (early < 0) Kill(engine);
    FAIL() << (early < 0 ? "the engine stood still before its fade-in was over; it was killed"
                         : "the engine ended (exit code " + std::to_string(early) + ") before its fade-in was over")
           << "\n" << ReadFile(logPath);
  }

  // A second instance ends at once with the failed start's code and leaves
  // the first one's log alone.
  const size_t logSize = ReadFile(logPath).size();
  const pid_t second = StartEngine(state.Path(), runtime.Path(), pictures.Path(), work.Path());
  // (Seconds on a loaded machine for a sanitizer build, which takes long
  // only to start.)
  const int secondStatus = WaitFor(second, logPath);
  if (secondStatus < 0) Kill(second);
  EXPECT_EQ(secondStatus, 1);
  EXPECT_EQ(ReadFile(logPath).size(), logSize);

  // F shows the frame rate from the next frame on (seconds away on a loaded
  // machine), and P takes a screenshot of what is shown.
  const std::string shot = pictures / "Quillomer ZR Screenshot 01.bmp";
  EXPECT_TRUE(Key("f"));
  EXPECT_TRUE(WaitWhileItMoves(engine, logPath, [] { return LogoColouredPixelsOnScreen() > 10; }, 100))
      << "F shows no frame rate on the screen";
  EXPECT_TRUE(Key("p"));
  // The screenshot is written whole under another name and then renamed.
  EXPECT_TRUE(WaitWhileItMoves(engine, logPath, [&] { return access(shot.c_str(), R_OK) == 0; }, 20))
      << "P wrote no screenshot";
  // One key ends the run (its clean-up, and a sanitizer build's leak check
  // and return of its memory, take a while on a loaded machine).
  EXPECT_TRUE(Key("space"));
  const int status = WaitFor(engine, logPath);
  if (status < 0) {
    Kill(engine);
    FAIL() << "the engine stood still without ending after the key; it was killed\n"
           << ReadFile(logPath);
  }
  EXPECT_EQ(status, 0);

  const std::string log = ReadFile(logPath);
  size_t at = 0;
  for (const char* line : {"Quillomer ZR 3D Screensaver 1.0 (", "Reading m_Settings", "Using device: ",
                           "Sound initialization completed", "Average FPS: ", "Deleting resources...",
                           "Delete m_pMainScene", "Delete sounds", "Releasing DirectSound",
                           "Deleting resources completed", "Release m_pd3dDevice", "FinalCleanup", "The engine ends"}) {
    const size_t found = log.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << " in order\n" << log;
    at = found;
  }
  // The device ended at its release, before its window: nothing held it on
  // into the program's last clean-up.
  EXPECT_EQ(log.find("the device's window is gone"), std::string::npos) << log;
  // The average is the frames over the real time from the first frame (drawn
  // behind the loading screen, after the texture memory is logged, and before
  // the first one shown) to the end. The lowest and highest are the
  // one-second rates above one frame a second, both 0 when a run as slow as
  // a sanitizer build's on a loaded machine had none; the log gives tenths,
  // so a rate just above one reads 1.0. After a stall the average lies below
  // the lowest.
  const size_t summary = log.find("Average FPS: ");
  double average = 0, lowest = 0, highest = 0, seconds = 0;
  unsigned long long frames = 0;
  ASSERT_EQ(sscanf(log.c_str() + summary, "Average FPS: %lf (lowest: %lf, highest: %lf)\n", &average, &lowest,
                   &highest),
            3)
      << log;
  ASSERT_EQ(sscanf(log.c_str() + log.find('\n', summary) + 1, "%*s - Frames drawn: %llu in %lf s", &frames, &seconds),
            2)
      << log;
  ASSERT_GT(frames, 0u);
  ASSERT_GT(seconds, 0.0);
  // Tenths of the average, hundredths of the seconds.
  EXPECT_NEAR(average, frames / seconds, 0.051 + 0.005 * frames / (seconds * seconds)) << log;
  if (highest == 0.0) {
    EXPECT_EQ(lowest, 0.0) << log;
  } else {
    EXPECT_GE(lowest, 1.0) << log;
    EXPECT_LE(lowest, highest) << log;
  }
  const size_t shown = log.find("The first scene frame shows");
  const size_t memory = log.rfind("Available texture memory", shown);
  ASSERT_NE(shown, std::string::npos) << log;
  ASSERT_NE(memory, std::string::npos) << log;
  // Stamps in whole milliseconds, seconds in hundredths.
  EXPECT_GE(seconds, SecondsBetween(log, shown, summary) - 0.01) << log;
  EXPECT_LE(seconds, SecondsBetween(log, memory, summary) + 0.01) << log;
  std::string fps;
  EXPECT_EQ(ReadRegistryString(HKEY_LOCAL_MACHINE, frontend::kSettingsKey, "ShowFPS", fps, true), S_OK);
  EXPECT_EQ(fps, "2: 1");

  // The screenshot shows the frame-rate line in the logo colour at the
  // top left (71, 211, 101 in the built-in tuning values).
  D3DXIMAGE_INFO info{};
  ASSERT_EQ(D3DXGetImageInfoFromFileA(shot.c_str(), &info), S_OK) << shot;
  std::ifstream file(shot, std::ios::binary);
  std::vector<unsigned char> bmp((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  ASSERT_GT(bmp.size(), 54u);
  const unsigned width = info.Width, height = info.Height, row = (width * 3 + 3) & ~3u;
  size_t green = 0;
  // The text lies within the top 40 rows and the left 200 columns of a
  // 1024-wide layout; scaled text blends at its edges, so any pixel near
  // the colour counts.
  for (unsigned y = 0; y < 40 && y < height; ++y)
    for (unsigned x = 0; x < 200 && x < width; ++x) {
      const unsigned char* p = &bmp[54 + size_t(height - 1 - y) * row + x * 3];
      green += std::abs(int(p[2]) - 71) < 40 && std::abs(int(p[1]) - 211) < 40 && std::abs(int(p[0]) - 101) < 40;
    }
  EXPECT_GT(green, 10u) << "no frame-rate text in " << shot;
}

// What the program carries for the frame: the logo JPEG as data resource 104,
// the icon 100 in the sizes a window manager asks for, the language table
// and the tuning control file.
TEST(EngineResourcesTest, LogoIconAndTablesAreBuiltIn) {
  D3DXIMAGE_INFO info{};
  ASSERT_EQ(D3DXGetImageInfoFromResourceA(nullptr, MAKEINTRESOURCE(104), &info), S_OK);
  EXPECT_EQ(info.Width, 256u);
  EXPECT_EQ(info.Height, 64u);
  EXPECT_EQ(info.ImageFileFormat, D3DXIFF_JPG);

  HICON icon = LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCE(100));
  ASSERT_NE(icon, nullptr);
  ICONINFO iconInfo;
  ASSERT_TRUE(GetIconInfo(icon, &iconInfo));
  ASSERT_NE(iconInfo.hbmColor, nullptr);
  BITMAP colour;
  ASSERT_TRUE(GetObjectA(iconInfo.hbmColor, sizeof(colour), &colour));
  EXPECT_EQ(colour.bmWidth, 48);  // the largest image
  DeleteObject(iconInfo.hbmColor);
  DeleteObject(iconInfo.hbmMask);
  DestroyIcon(icon);

  const BYTE* data = nullptr;
  DWORD size = 0;
  EXPECT_TRUE(win32::GetResourceBytes(MAKEINTRESOURCE(111), RT_RCDATA, &data, &size));
  EXPECT_TRUE(win32::GetResourceBytes(MAKEINTRESOURCE(108), "CONTROLFILE", &data, &size));
}

namespace {
// The engine on the real Direct3D layer, with the fade held at a level of
// the test's choosing; its run's script reads the screen back and then
// presses a key.
class ProbedEngine : public CEmptySceneApplication {
 public:
  explicit ProbedEngine(float fade) : m_Fade(fade) {}
  // The loading frame as the screen shows it: pixels of the logo's light
  // blue inside its rectangle and outside it, and the progress bar's track.
  void RenderLoadingScreen(unsigned steps) override {
    CEmptySceneApplication::RenderLoadingScreen(steps);
    const D3DDISPLAYMODE& desktop = m_Adapters[m_dwAdapterIndex].d3ddmDesktop;
    if (m_d3dpp.BackBufferWidth != desktop.Width) return;
    const RECT logo = m_LogoRect;
    m_LogoBlueInside = CountBlue(logo);
    const RECT above{0, 0, LONG(desktop.Width), logo.top};
    m_LogoBlueOutside = CountBlue(above);
    // One row into the bar: it starts at 499 / 600 of the height, two rows high on 1024 rows.
    Probe(int(400.0f * float(desktop.Width) / 800.0f), int(499.0f * float(desktop.Height) / 600.0f) + 1);
    m_BarTrack = m_Centre;
    m_Centre = 0;
    m_bProbed = false;
  }
  size_t CountBlue(const RECT& area) {
    const D3DDISPLAYMODE& desktop = m_Adapters[m_dwAdapterIndex].d3ddmDesktop;
    IDirect3DSurface8* screen = nullptr;
    size_t count = 0;
    if (FAILED(m_pd3dDevice->CreateImageSurface(desktop.Width, desktop.Height, D3DFMT_A8R8G8B8, &screen))) return 0;
    D3DLOCKED_RECT locked;
    if (SUCCEEDED(m_pd3dDevice->GetFrontBuffer(screen)) && SUCCEEDED(screen->LockRect(&locked, nullptr, D3DLOCK_READONLY))) {
      for (LONG y = std::max<LONG>(0, area.top); y < area.bottom && y < LONG(desktop.Height); ++y)
        for (LONG x = std::max<LONG>(0, area.left); x < area.right && x < LONG(desktop.Width); ++x) {
          D3DCOLOR c;
          memcpy(&c, static_cast<const BYTE*>(locked.pBits) + size_t(y) * size_t(locked.Pitch) + size_t(x) * 4, 4);
          const int r = int((c >> 16) & 0xFF), b = int(c & 0xFF);
          count += b > 100 && b > r + 30;
        }
      screen->UnlockRect();
    }
    screen->Release();
    return count;
  }
  using CEmptySceneApplication::m_LogoRect;
  size_t m_LogoBlueInside = 0, m_LogoBlueOutside = 0;
  D3DCOLOR m_BarTrack = 0;
  HRESULT AdvanceScene() override {
    m_fFadeLevel = m_Fade;
    return S_OK;
  }
  // The pixel the screen shows now at (x, y), the screen's centre by default.
  void Probe(int x = -1, int y = -1) {
    const D3DDISPLAYMODE& desktop = m_Adapters[m_dwAdapterIndex].d3ddmDesktop;
    if (x < 0) x = int(desktop.Width / 2), y = int(desktop.Height / 2);
    IDirect3DSurface8* screen = nullptr;
    if (FAILED(m_pd3dDevice->CreateImageSurface(desktop.Width, desktop.Height, D3DFMT_A8R8G8B8, &screen))) return;
    D3DLOCKED_RECT locked;
    if (SUCCEEDED(m_pd3dDevice->GetFrontBuffer(screen)) && SUCCEEDED(screen->LockRect(&locked, nullptr, D3DLOCK_READONLY))) {
      const auto* row = static_cast<const BYTE*>(locked.pBits) + size_t(y) * size_t(locked.Pitch);
      memcpy(&m_Centre, row + size_t(x) * 4, sizeof(m_Centre));
      m_bProbed = true;
      screen->UnlockRect();
    }
    screen->Release();
  }
  // The logo from the program's resource, then from "logo.jpg" in the
  // working directory (a copy of the same picture).
  void LoadLogos() {
    CRenderDevice* renderDevice = CRenderDevice::Instance();
    m_ResourceLogo = renderDevice->CreateTextureFromResource(&m_ResourceLogoInfo);
    if (g_pLogoTexture) g_pLogoTexture->Release(), g_pLogoTexture = nullptr;
    const BYTE* data = nullptr;
    DWORD size = 0;
    win32_testing::TempFolder folder("logo");
    char previous[4096];
    if (!win32::GetResourceBytes(MAKEINTRESOURCE(104), RT_RCDATA, &data, &size) ||
        !GetCurrentDirectoryA(sizeof(previous), previous))
      return;
    if (FILE* file = fopen((folder / "logo.jpg").c_str(), "wb")) {
      fwrite(data, 1, size, file);
      fclose(file);
    }
    SetCurrentDirectoryA(folder.Path().c_str());
    m_FileLogo = renderDevice->CreateLogoTexture(&m_FileLogoInfo);
    SetCurrentDirectoryA(previous);
    if (g_pLogoTexture) g_pLogoTexture->Release(), g_pLogoTexture = nullptr;
  }
  const float m_Fade;
  D3DCOLOR m_Centre = 0;
  bool m_bProbed = false;
  HRESULT m_ResourceLogo = E_FAIL, m_FileLogo = E_FAIL;
  D3DXIMAGE_INFO m_ResourceLogoInfo{}, m_FileLogoInfo{};
};
}  // namespace

// Pixel probes of the real picture: the clear colour, darkened by the fade
// quad in proportion to the fade level.
TEST(EngineRenderGLTest, ScreenShowsTheClearColourUnderTheFade) {
  ASSERT_TRUE(TheLayerMakesADirect3DObject());
  win32_testing::TempRegistry registry;
  win32_testing::TempFolder runtime("runtime");
  test_support::ScopedVariable runtimeVariable("XDG_RUNTIME_DIR", runtime.Path());
  StoreSilentSettings();
  const struct {
    float fade;
    int red, green, blue;
  } cases[] = {{1.0f, 0x10, 0x2A, 0x44}, {0.5f, 0x08, 0x15, 0x22}, {0.0f, 0, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fade);
    Scripted<ProbedEngine> engine(c.fade);
    ASSERT_EQ(engine.Create(GetModuleHandleA(nullptr)), S_OK);
    engine.m_Script.Then("frames shown", [&] { return engine.m_dwRenderedFrames >= 3; },
                         [&] {
                           engine.Probe();
                           engine.LoadLogos();
                           PressQ(engine.m_hWnd);
                         });
    EXPECT_EQ(engine.Run(), 0);
    engine.ReleaseDirect3D();
    ASSERT_EQ(engine.m_Script.Failure(), "");
    ASSERT_TRUE(engine.m_bProbed);
    // The loading frame: the logo in its rectangle at the centre, nothing
    // of it above, and the grey track of the progress bar at 0 %.
    EXPECT_GT(engine.m_LogoBlueInside, 200u);
    EXPECT_EQ(engine.m_LogoBlueOutside, 0u);
    EXPECT_GT(engine.m_LogoRect.right - engine.m_LogoRect.left, 200);
    EXPECT_NEAR(int((engine.m_BarTrack >> 8) & 0xFF), 140, 3);
    EXPECT_NEAR(int(engine.m_BarTrack & 0xFF), 140, 3);
    // Blending in 8 bits rounds each channel by at most one step either way.
    EXPECT_NEAR(int((engine.m_Centre >> 16) & 0xFF), c.red, 2);
    EXPECT_NEAR(int((engine.m_Centre >> 8) & 0xFF), c.green, 2);
    EXPECT_NEAR(int(engine.m_Centre & 0xFF), c.blue, 2);
    // The logo loads from either place as a 256 x 64 JPEG.
    EXPECT_EQ(engine.m_ResourceLogo, S_OK);
    EXPECT_EQ(engine.m_ResourceLogoInfo.Width, 256u);
    EXPECT_EQ(engine.m_FileLogo, S_OK);
    EXPECT_EQ(engine.m_FileLogoInfo.Height, 64u);
    EXPECT_EQ(engine.m_FileLogoInfo.ImageFileFormat, D3DXIFF_JPG);
  }
}

// Last: Xlib's macros (None, Bool) would break the headers above.
#include "win32_testing/ScreenPixels.h"

namespace {
// The region the screenshot's test reads, on a display of this test's own
// that only the engine's window covers.
size_t LogoColouredPixelsOnScreen() { return win32_testing::PixelsNearColour(nullptr, 0, 0, 200, 40, 71, 211, 101, 40); }
}  // namespace

namespace {
Display* g_HostDisplay = nullptr;
::Window g_HostWindow = 0;

// Gives the host's window a new size, as a host does, and waits until the
// X server has taken it: the engine finds it from there.
void ResizeHost(unsigned width, unsigned height) {
  XResizeWindow(g_HostDisplay, g_HostWindow, width, height);
  XSync(g_HostDisplay, False);
}
}  // namespace

// Inside a host's window (as a screensaver host hands one over) the picture
// takes that window's size and follows it when it changes.
TEST(EngineRenderGLTest, HostWindowSizeIsTakenAndFollowed) {
  ASSERT_TRUE(TheLayerMakesADirect3DObject());
  win32_testing::TempRegistry registry;
  win32_testing::TempFolder runtime("runtime");
  test_support::ScopedVariable runtimeVariable("XDG_RUNTIME_DIR", runtime.Path());
  StoreSilentSettings();
  g_HostDisplay = XOpenDisplay(nullptr);
  ASSERT_NE(g_HostDisplay, nullptr);
  g_HostWindow = XCreateSimpleWindow(g_HostDisplay, DefaultRootWindow(g_HostDisplay), 0, 0, 320, 240, 0, 0, 0);
  XMapWindow(g_HostDisplay, g_HostWindow);
  XSync(g_HostDisplay, False);
  {
    Scripted<ProbedEngine> engine(1.0f);
    engine.m_HostWindow = g_HostWindow;
    ASSERT_EQ(engine.Create(GetModuleHandleA(nullptr)), S_OK);
    EXPECT_TRUE(engine.m_bWindowed);
    EXPECT_EQ(engine.m_d3dpp.BackBufferWidth, 320u);
    EXPECT_EQ(engine.m_d3dpp.BackBufferHeight, 240u);
    // The new size reaches the engine some frames after the resize; the
    // probe comes once three frames of that size were shown.
    DWORD framesAtNewSize = 0;
    engine.m_Script.Then("frames shown at the window's first size", [&] { return engine.m_dwRenderedFrames >= 3; },
                         [&] { ResizeHost(400, 300); });
    engine.m_Script.Then(
        "three frames shown at the window's new size, 400 x 300",
        [&] {
          if (framesAtNewSize == 0 && engine.m_d3dpp.BackBufferWidth == 400) framesAtNewSize = engine.m_dwRenderedFrames;
          return framesAtNewSize != 0 && engine.m_dwRenderedFrames >= framesAtNewSize + 3;
        },
        [&] {
          // Inside the grown part of the host's window.
          engine.Probe(360, 270);
          PressQ(engine.m_hWnd);
        });
    EXPECT_EQ(engine.Run(), 0);
    engine.ReleaseDirect3D();
    EXPECT_EQ(engine.m_Script.Failure(), "");
    EXPECT_EQ(engine.m_d3dpp.BackBufferWidth, 400u);
    EXPECT_FLOAT_EQ(engine.m_fLayoutScaleX, 400.0f / 1024.0f);
    ASSERT_TRUE(engine.m_bProbed);
    EXPECT_NEAR(int((engine.m_Centre >> 8) & 0xFF), 0x2A, 2);
    EXPECT_NEAR(int(engine.m_Centre & 0xFF), 0x44, 2);
  }
  XDestroyWindow(g_HostDisplay, g_HostWindow);
  XCloseDisplay(g_HostDisplay);
}

namespace {
// The product itself in the host's window, noting how many frames it has
// shown at each size the window took.
class ResizedProduct : public CEngineQuillomer {
 public:
  HRESULT Render() override {
    const HRESULT hr = CEngineQuillomer::Render();
    if (SUCCEEDED(hr)) ++m_FramesAtSize[m_d3dpp.BackBufferWidth];
    return hr;
  }
  std::map<UINT, int> m_FramesAtSize;
};
const UINT kHostSizes[][2] = {{320, 240}, {400, 300}, {256, 192}, {480, 360}};
}  // namespace

// The clock scene at the highest quality, with its shadows, water,
// refraction and caustic alive, inside a host's window that is resized
// again and again: each size resets the device, and the product goes on
// drawing at every size.
TEST(EngineSceneGLTest, TheProductSceneKeepsDrawingWhileTheHostWindowIsResized) {
  ASSERT_TRUE(TheLayerMakesADirect3DObject());
  win32_testing::TempRegistry registry;
  win32_testing::TempFolder runtime("runtime"), work("resize-work");
  test_support::ScopedVariable runtimeVariable("XDG_RUNTIME_DIR", runtime.Path());
  StoreSilentSettings({{"GraphicsQuality", 4}});
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof(previous)), nullptr);
  ASSERT_EQ(chdir(work.Path().c_str()), 0);
  g_HostDisplay = XOpenDisplay(nullptr);
  ASSERT_NE(g_HostDisplay, nullptr);
  g_HostWindow = XCreateSimpleWindow(g_HostDisplay, DefaultRootWindow(g_HostDisplay), 0, 0, kHostSizes[0][0],
                                     kHostSizes[0][1], 0, 0, 0);
  XMapWindow(g_HostDisplay, g_HostWindow);
  XSync(g_HostDisplay, False);
  const size_t mark = g_Log.GetText().size();
  {
    Scripted<ResizedProduct> product;
    product.m_HostWindow = g_HostWindow;
    ASSERT_EQ(product.Create(GetModuleHandleA(nullptr)), S_OK);
    ASSERT_TRUE(product.m_Shadows.IsCreated());
    ASSERT_TRUE(product.m_Caustic.IsCreated());
    ASSERT_TRUE(product.m_bWaterReady);
    // Once the product has shown a few frames at a size, the host's window
    // takes the next; after the last a key ends the run.
    for (size_t next = 1; next <= std::size(kHostSizes); ++next) {
      const UINT width = kHostSizes[next - 1][0], height = kHostSizes[next - 1][1];
      product.m_Script.Then(
          "three frames shown at " + std::to_string(width) + " x " + std::to_string(height),
          [&product, width] { return product.m_d3dpp.BackBufferWidth == width && product.m_FramesAtSize[width] >= 3; },
          [&product, next] {
            if (next < std::size(kHostSizes))
              ResizeHost(kHostSizes[next][0], kHostSizes[next][1]);
            else
              PressQ(product.m_hWnd);
          });
    }
    EXPECT_EQ(product.Run(), 0);
    product.ReleaseDirect3D();
    const std::string log = g_Log.GetText().substr(mark);
    EXPECT_EQ(product.m_Script.Failure(), "") << log;
    EXPECT_EQ(log.find("Reset of the device failed"), std::string::npos) << log;
    EXPECT_EQ(log.find("Could not reset"), std::string::npos) << log;
    for (const auto& size : kHostSizes)
      EXPECT_GE(product.m_FramesAtSize[size[0]], 3) << size[0] << " x " << size[1] << "\n" << log;
  }
  XDestroyWindow(g_HostDisplay, g_HostWindow);
  XCloseDisplay(g_HostDisplay);
  ASSERT_EQ(chdir(previous), 0);
}

namespace {
class SteppedProduct : public CEngineQuillomer {
 public:
  using CD3DApplication::StepFrame;
};
}  // namespace

// The loading screen shows before the scene's first entry loads, and its
// last frame only once the first frame (rendered and not shown) was drawn
// behind it: the next frame is shown, and draws with the GL programs the
// layer built before, none at its draws. The frames after it read nothing
// back from the GPU: each such read waits for the driver's threads.
TEST(EngineSceneGLTest, TheFirstSceneFramesBuildNoProgramOfTheirOwnAndReadNothingBack) {
  ASSERT_TRUE(TheLayerMakesADirect3DObject());
  win32_testing::TempRegistry registry;
  win32_testing::TempFolder runtime("runtime"), work("first-frame-work");
  test_support::ScopedVariable runtimeVariable("XDG_RUNTIME_DIR", runtime.Path());
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof(previous)), nullptr);
  ASSERT_EQ(chdir(work.Path().c_str()), 0);
  g_HostDisplay = XOpenDisplay(nullptr);
  ASSERT_NE(g_HostDisplay, nullptr);
  // A small host window: the programs do not depend on the picture's size.
  g_HostWindow = XCreateSimpleWindow(g_HostDisplay, DefaultRootWindow(g_HostDisplay), 0, 0, 320, 240, 0, 0, 0);
  XMapWindow(g_HostDisplay, g_HostWindow);
  XSync(g_HostDisplay, False);
  for (int quality : {4, 1}) {
    SCOPED_TRACE(quality);
    StoreSilentSettings({{"GraphicsQuality", quality}});
    const size_t mark = g_Log.GetText().size();
    SteppedProduct product;
    product.m_HostWindow = g_HostWindow;
    ASSERT_EQ(product.Create(GetModuleHandleA(nullptr)), S_OK);
    d3d8::DeviceStatistics loaded, shown;
    ASSERT_TRUE(d3d8::GetDeviceStatistics(product.m_pd3dDevice, &loaded));
    EXPECT_GT(loaded.programBuilds, 0u);
    EXPECT_EQ(product.m_dwRenderedFrames, 1u);
    for (int i = 0; i < 1000 && product.m_dwRenderedFrames < 2; ++i) {
      DrainMessages();
      ASSERT_EQ(product.StepFrame(), S_OK);
      Sleep(1);
    }
    ASSERT_EQ(product.m_dwRenderedFrames, 2u);
    ASSERT_TRUE(d3d8::GetDeviceStatistics(product.m_pd3dDevice, &shown));
    EXPECT_GT(shown.draws, loaded.draws + 20);
    EXPECT_EQ(shown.programBuilds, loaded.programBuilds);
    for (int frame = 0; frame < 3; ++frame) {
      DrainMessages();
      ASSERT_EQ(product.StepFrame(), S_OK);
    }
    d3d8::DeviceStatistics later;
    ASSERT_TRUE(d3d8::GetDeviceStatistics(product.m_pd3dDevice, &later));
    EXPECT_GT(later.draws, shown.draws);
    EXPECT_EQ(later.readBacks, shown.readBacks);
    // Nothing the frames draw reads the target it draws into (the water's
    // own material drawn into the refraction target did).
    EXPECT_EQ(later.feedbackDraws, 0u);
    product.CleanupDevice();
    product.ReleaseDirect3D();
    DrainMessages();

    const std::string log = g_Log.GetText().substr(mark);
    size_t at = 0;
    for (const char* line : {"The loading screen shows\n", "Loading scene...\n", "Init cameras\n",
                             "The loading screen shows its last frame\n", "The first scene frame shows\n"}) {
      const size_t found = log.find(line, at);
      ASSERT_NE(found, std::string::npos) << line << " in order\n" << log;
      at = found;
    }
  }
  XDestroyWindow(g_HostDisplay, g_HostWindow);
  XCloseDisplay(g_HostDisplay);
  ASSERT_EQ(chdir(previous), 0);
}

namespace {
using shot_comparison::Picture;

// The screenshot in blocks; false when there is none.
bool ReadBlocks(const std::string& path, Picture& blocks) {
  Picture pixels;
  if (!shot_comparison::ReadBmp24(path, pixels)) return false;
  blocks = shot_comparison::Blocks(pixels);
  return true;
}

// Runs the built program in its own folder with the clock set to a local
// time and the first camera held still, takes a screenshot with P as soon
// as the log says the fade-in is over, and ends the program with a key.
// Succeeds with the screenshot's path in `path`; otherwise says which step
// the program did not get to (one that does not end is killed by its PID).
// `log` receives the program's log either way, and `latestSceneSeconds`
// the latest scene time the picture can show: the fade-in's end as logged
// plus the time from reading that line to seeing the screenshot's file.
::testing::AssertionResult ScreenshotAt(const char* localTime, const char* profile,
                                        const win32_testing::TempFolder& state,
                                        const win32_testing::TempFolder& runtime,
                                        const win32_testing::TempFolder& pictures,
                                        const win32_testing::TempFolder& work, std::string& path, std::string& log,
                                        double* latestSceneSeconds = nullptr) {
  path.clear();
  const std::string logPath = state / "Quillomer ZR.log";
  const pid_t engine = fork();
  if (engine == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // as StartEngine's
    if (chdir(work.Path().c_str()) != 0) _exit(126);
    setenv("QUILLOMER_SYSTEM_DIR", state.Path().c_str(), 1);
    setenv("XDG_RUNTIME_DIR", runtime.Path().c_str(), 1);
    setenv("XDG_PICTURES_DIR", pictures.Path().c_str(), 1);
    setenv("QUILLOMER_LOCAL_TIME", localTime, 1);
    if (profile) setenv("QUILLOMER_D3D_CAPS", profile, 1);
    execl(QUILLOMER_ENGINE, QUILLOMER_ENGINE, static_cast<char*>(nullptr));
    _exit(127);
  }
  if (engine < 0) return ::testing::AssertionFailure() << "the engine could not be started";
  int status = -1;  // the engine's exit code once it ended
  auto ended = [&] { return status >= 0 || (status = ExitCode(engine)) >= 0; };
  auto failure = [&](const std::string& what) {
    if (!ended()) Kill(engine);
    log = ReadFile(logPath);
    return ::testing::AssertionFailure() << what << "\nIts log:\n" << log;
  };
  // The picture fades in over three seconds of scene time, after the
  // loading and the first scene frame (which take long on a loaded
  // machine); the frame that logs the end is drawn at the full level, and
  // so is every frame after it. A picture taken before would be darker.
  // Keys pressed before (while the loading screen shows) are ignored.
  const char* const kFadeInOver = "The fade-in is over at ";
  size_t fadeLine = std::string::npos;
  WaitWhileItMoves(
      engine, logPath,
      [&] { return (fadeLine = ReadFile(logPath).find(kFadeInOver)) != std::string::npos || ended(); }, 100);
  const auto lineSeen = std::chrono::steady_clock::now();
  if (fadeLine == std::string::npos)
    return failure(ended() ? "the engine ended (exit code " + std::to_string(status) + ") before its fade-in was over"
                           : "the engine stood still before its fade-in was over; it was killed");
  const double fadeInOver = atof(ReadFile(logPath).c_str() + fadeLine + strlen(kFadeInOver));
  const std::string shot = pictures / "Quillomer ZR Screenshot 01.bmp";
  const bool pressedP = Key("p");
  WaitWhileItMoves(engine, logPath, [&] { return access(shot.c_str(), R_OK) == 0 || ended(); }, 20);
  const bool shotWritten = access(shot.c_str(), R_OK) == 0;
  const double waitedForShot = std::chrono::duration<double>(std::chrono::steady_clock::now() - lineSeen).count();
  // Slack: the logged time's rounding, and the line and the file each
  // seen up to a poll late.
  if (latestSceneSeconds) *latestSceneSeconds = fadeInOver + waitedForShot + 0.3;
  // A person's key ends the run.
  const bool endedBeforeTheKey = ended();
  bool pressedSpace = false;
  if (!endedBeforeTheKey) {
    pressedSpace = Key("space");
    WaitWhileItMoves(engine, logPath, ended, 50);
  }
  if (shotWritten && !endedBeforeTheKey && status == 0) {
    log = ReadFile(logPath);
    path = shot;
    return ::testing::AssertionSuccess();
  }
  std::string what = shotWritten ? "the engine wrote its screenshot, but "
                                 : std::string("the engine wrote no screenshot after P") +
                                       (pressedP ? "" : " (xdotool failed to press it)") + ", and ";
  if (endedBeforeTheKey)
    what += "ended (exit code " + std::to_string(status) + ") before the key that ends it";
  else if (ended())
    what += "ended with exit code " + std::to_string(status) + " after the key";
  else
    what += std::string("stood still without ending after the key") +
            (pressedSpace ? "" : " (xdotool failed to press it)") + "; it was killed (PID " +
            std::to_string(engine) + ")";
  return failure(what);
}

// The built-in tuning values with the camera selector off and camera
// `number` (in name order: 0 looks at the dial) held, and what else moves
// with time held where the tuning lets it: the snail where it starts (its
// feelers' sway stopped), the water as its warm-up left it (drops and waves
// come from the engine's fixed random sequence, so that surface and its
// caustic light are the same in every run) and the grass at its rest angle.
// A picture is taken some seconds after the fade-in, more on a loaded
// machine; only the second hand still moves on (the set local time keeps
// the hour, minute, date and moon).
std::string HeldCameraValues(int number) {
  std::vector<std::pair<std::string, std::string>> held = {
      {"CameraSelector.Enable", "0"},
      {"CameraNo", std::to_string(number)},
      {"Snail.Speed", "0"},
      // 0 updates a second: no step after the warm-up (the file's range
      // starts at 1, so the line is written without it).
      {"Water.HighQuality.UpdatesPerSecond", "0"},
      {"Water.LowQuality.UpdatesPerSecond", "0"},
      {"Leaves.temp.freq", "0"}};
  for (const char* bone : {"us_lt01", "us_lt02", "us_lt03", "us_rt01", "us_rt02", "us_rt03", "us_rb01", "us_lb01",
                           "shell01"})
    held.emplace_back(std::string("RotationModifier.Snail_bone_") + bone + ".Frequency", "0");
  return BuiltInValuesWith(held);
}

// The frame rate the engine logged for its run ("" when it logged none).
std::string AverageFps(const std::string& log) {
  const size_t at = log.rfind("Average FPS: ");
  return at == std::string::npos ? "" : log.substr(at + 13, log.find('\n', at) - at - 13);
}
}  // namespace

// The program shows the clock scene from the built-in package at a set local
// time of 10:10:30, seen through the first camera held still: the hands of
// the screenshot lie where those of the reference picture lie
// (tests/fixtures/clock_10_10_30.bmp, a screenshot in 8 x 8 blocks, checked
// by eye: hour hand just past ten, minute hand on two, second hand near
// seven), and those of the same run at 04:40:00 do not.
TEST(EngineSceneGLTest, TheClockShowsTheSetLocalTime) {
  ASSERT_TRUE(TheLayerMakesADirect3DObject());

  win32_testing::TempRegistry registry;
  {
    CRegistryTree settings;
    settings.GetValue("DisableSound") = CRegistryValue(1);
    settings.GetValue("DisableMusic") = CRegistryValue(1);
    settings.GetValue("GraphicsQuality") = CRegistryValue(4);
    ASSERT_TRUE(settings.Write(HKEY_LOCAL_MACHINE, frontend::kSettingsKey));
  }
  // The built-in tuning values with the camera selector off and camera 0
  // (the first in name order, which looks at the dial) chosen.
  ASSERT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, frontend::kSettingsKey, "LoadExternalControlFile", "1", true),
            S_OK);
  const std::string values = HeldCameraValues(0);
  ASSERT_FALSE(values.empty()) << "the control file lacks a value the shots hold";

  using shot_comparison::IsHandBlue;
  using shot_comparison::WriteBmp24;
  auto take = [&](const char* time, Picture& shot, const char* profile = nullptr) {
    win32_testing::TempFolder state("scene-state"), runtime("scene-runtime"), pictures("scene-pictures"),
        work("scene-work");
    std::ofstream(work / "values.txt", std::ios::binary) << values;
    std::string path, log;
    ASSERT_TRUE(ScreenshotAt(time, profile, state, runtime, pictures, work, path, log));
    EXPECT_NE(log.find(std::string("The clock shows a set local time: ") + time), std::string::npos) << log;
    EXPECT_EQ(log.find("Failed to init clock"), std::string::npos) << log;
    ASSERT_TRUE(ReadBlocks(path, shot)) << path;
  };
  Picture at1010;
  take("2026-05-26 10:10:30", at1010);
  if (HasFatalFailure()) return;

  const std::string referencePath = std::string(QUILLOMER_PROGRAM_TEST_DATA) + "/clock_10_10_30.bmp";
  Picture reference;
  if (!shot_comparison::ReadBmp24(referencePath, reference)) {
    WriteBmp24("clock_10_10_30_actual.bmp", at1010);
    FAIL() << "no reference " << referencePath << "; this run's picture is clock_10_10_30_actual.bmp in the build folder";
  }
  ASSERT_EQ(reference.width, at1010.width);
  ASSERT_EQ(reference.height, at1010.height);
  // The hands' blocks of a picture against those of the reference: how many
  // blocks are blue in one and not in the other, and how many in the picture.
  auto compareWith = [&](const Picture& against, const Picture& shot, int& differing, int& blue) {
    differing = blue = 0;
    for (size_t i = 0; i < shot.pixels.size(); ++i) {
      differing += IsHandBlue(shot.pixels[i]) != IsHandBlue(against.pixels[i]);
      blue += IsHandBlue(shot.pixels[i]);
    }
  };
  auto compare = [&](const Picture& shot, int& differing, int& blue) { compareWith(reference, shot, differing, blue); };
  int referenceBlue = 0;
  for (uint32_t c : reference.pixels) referenceBlue += IsHandBlue(c);
  int differing = 0, blue = 0;
  compare(at1010, differing, blue);
  printf("10:10:30 against the reference: %d of %d hand blocks differ (%d in the picture)\n", differing,
         referenceBlue, blue);
  // The second hand moves on while the program runs: its old and new places
  // differ, two thin lines of some 30 blocks each, and the hands' edges
  // blend with a dial lit a little otherwise (57 seen after a change of the
  // lighting), and the moving water and its caustic light shift them a
  // little more (85 seen against the picture's own reference). The hour and
  // minute hands of another time differ in far more (334).
  const int kMaxDifferingBlocks = 130;
  const int kMinDifferingBlocksOfOtherHands = 180;
  if (differing > kMaxDifferingBlocks) WriteBmp24("clock_10_10_30_actual.bmp", at1010);
  // The reference's hands cover some 150 blocks under the water's
  // reflection of the sky (about 200 with a plainer surface).
  EXPECT_GT(referenceBlue, 100) << "the reference shows no hands";
  EXPECT_LE(differing, kMaxDifferingBlocks) << "see clock_10_10_30_actual.bmp in the build folder";
  EXPECT_GT(blue, referenceBlue / 2);

  // Other hands: the comparison sees them.
  Picture at0440;
  take("2026-05-26 04:40:00", at0440);
  if (HasFatalFailure()) return;
  compare(at0440, differing, blue);
  printf("04:40:00 against the reference: %d of %d hand blocks differ (%d in the picture)\n", differing,
         referenceBlue, blue);
  EXPECT_GT(differing, kMinDifferingBlocksOfOtherHands) << "the picture at 04:40 looks like 10:10";

  // A card without shaders ("dx7"): the water falls back to a plain view
  // through its surface, and the hands still show under it
  // (tests/fixtures/clock_10_10_30_dx7.bmp).
  Picture dx7;
  take("2026-05-26 10:10:30", dx7, "dx7");
  if (HasFatalFailure()) return;
  const std::string dx7Path = std::string(QUILLOMER_PROGRAM_TEST_DATA) + "/clock_10_10_30_dx7.bmp";
  Picture dx7Reference;
  if (!shot_comparison::ReadBmp24(dx7Path, dx7Reference) || dx7Reference.width != dx7.width ||
      dx7Reference.height != dx7.height) {
    WriteBmp24("clock_10_10_30_dx7_actual.bmp", dx7);
    FAIL() << "no reference " << dx7Path << "; this run's picture is clock_10_10_30_dx7_actual.bmp in the build folder";
  }
  int dx7ReferenceBlue = 0;
  for (uint32_t c : dx7Reference.pixels) dx7ReferenceBlue += IsHandBlue(c);
  compareWith(dx7Reference, dx7, differing, blue);
  printf("dx7 10:10:30 against its reference: %d of %d hand blocks differ (%d in the picture)\n", differing,
         dx7ReferenceBlue, blue);
  if (differing > kMaxDifferingBlocks) WriteBmp24("clock_10_10_30_dx7_actual.bmp", dx7);
  // The water's own colour, blended over the plain view, pales the blue
  // of the hands' edges: fewer blocks count as blue (73 seen).
  EXPECT_GT(dx7ReferenceBlue, 50) << "the dx7 reference shows no hands";
  EXPECT_LE(differing, kMaxDifferingBlocks) << "see clock_10_10_30_dx7_actual.bmp in the build folder";
  EXPECT_GT(blue, dx7ReferenceBlue / 2);
}

namespace shot_comparison {
// Test names and messages show the shot's name.
void PrintTo(const SceneShot& shot, std::ostream* out) { *out << shot.name; }
}  // namespace shot_comparison

namespace {
class EngineSceneShotGLTest : public ::testing::TestWithParam<shot_comparison::SceneShot> {};
}  // namespace

// The full scene at the lowest, a low and the highest quality, each from
// two or three camera shots held through "values.txt" at a set local time,
// against its reference picture (tests/fixtures/scene_<name>.bmp, the
// screenshot in 8 x 8 blocks, checked by eye): the dial close up, the whole
// pond from high above, and the snail on its stone. Everything that moves
// is held but the second hand, whose sweep is left out; the comparison and
// its limits are in ShotComparison.cpp, and ShotComparisonTest shows them
// failing each wrong picture. A close view of the dial also has its hands
// and moon disk probed for the set time. The full screenshot is kept in the
// build folder as scene_<name>_screenshot.bmp for people to look at.
//
// QUILLOMER_WRITE_REFERENCE=1 writes the pictures as new references (look
// at them before committing them).
TEST_P(EngineSceneShotGLTest, TheSceneLooksAsItsReferencePicture) {
  using namespace shot_comparison;
  const SceneShot& shot = GetParam();
  ASSERT_TRUE(TheLayerMakesADirect3DObject());

  win32_testing::TempRegistry registry;
  {
    CRegistryTree settings;
    settings.GetValue("DisableSound") = CRegistryValue(1);
    settings.GetValue("DisableMusic") = CRegistryValue(1);
    settings.GetValue("GraphicsQuality") = CRegistryValue(shot.quality);
    ASSERT_TRUE(settings.Write(HKEY_LOCAL_MACHINE, frontend::kSettingsKey));
  }
  ASSERT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, frontend::kSettingsKey, "LoadExternalControlFile", "1", true),
            S_OK);
  const std::string values = HeldCameraValues(shot.camera);
  ASSERT_FALSE(values.empty()) << "the control file lacks a value the shots hold";
  win32_testing::TempFolder state("shot-state"), runtime("shot-runtime"), pictures("shot-pictures"),
      work("shot-work");
  std::ofstream(work / "values.txt", std::ios::binary) << values;
  std::string path, log;
  double latest = 0;
  ASSERT_TRUE(ScreenshotAt(kShotTime, nullptr, state, runtime, pictures, work, path, log, &latest));
  EXPECT_NE(log.find(std::string("The clock shows a set local time: ") + kShotTime), std::string::npos) << log;
  Picture pixels;
  ASSERT_TRUE(ReadBmp24(path, pixels)) << path;
  // The dial's places were measured on pictures of this size.
  ASSERT_EQ(pixels.width, 1280u);
  ASSERT_EQ(pixels.height, 1024u);
  const std::string stem = std::string("scene_") + shot.name;
  WriteBmp24(stem + "_screenshot.bmp", pixels);
  printf("%s: quality %d, camera %d, taken by %.1f s of scene time, %s frames a second\n", shot.name, shot.quality,
         shot.camera, latest, AverageFps(log).c_str());
  // Later, the second hand could lie outside its mask.
  ASSERT_LE(latest, kLatestShotSeconds) << "the picture was taken too late after the fade-in\n" << log;

  const Picture blocks = Blocks(pixels);
  const shot_comparison::Mask mask = ShotMask(shot, blocks.width, blocks.height);
  const std::string referencePath = std::string(QUILLOMER_PROGRAM_TEST_DATA) + "/" + stem + ".bmp";
  if (const char* write = getenv("QUILLOMER_WRITE_REFERENCE"); write && std::string(write) == "1")
    WriteBmp24(referencePath, blocks);
  Picture reference;
  if (!ReadBmp24(referencePath, reference) || reference.width != blocks.width || reference.height != blocks.height) {
    WriteBmp24(stem + "_actual.bmp", blocks);
    FAIL() << "no reference " << referencePath << " of " << blocks.width << "x" << blocks.height
           << " blocks; this run's picture is " << stem << "_actual.bmp in the build folder";
  }
  const Figures figures = Compare(blocks, reference, &mask);
  printf("%s against its reference: %s\n", shot.name, Describe(figures).c_str());
  if (!Passes(figures, kHeldShotLimits)) {
    WriteBmp24(stem + "_actual.bmp", blocks);
    WriteBmp24(stem + "_difference.bmp", TileDifferences(blocks, reference, &mask));
  }
  EXPECT_TRUE(Passes(figures, kHeldShotLimits))
      << Describe(figures) << "; see " << stem << "_actual.bmp and _difference.bmp in the build folder; when the "
      << "change is meant, QUILLOMER_WRITE_REFERENCE=1 writes the new reference";

  if (shot.closeUp) {
    const ClockFigures clock = ProbeClock(blocks, *shot.dial, mask, kShotTime);
    printf("%s: %s\n", shot.name, Describe(clock).c_str());
    EXPECT_TRUE(ShowsTheTime(clock)) << Describe(clock) << "; see " << stem << "_screenshot.bmp";
  }
}

INSTANTIATE_TEST_SUITE_P(Shots, EngineSceneShotGLTest, ::testing::ValuesIn(shot_comparison::kSceneShots),
                         [](const ::testing::TestParamInfo<shot_comparison::SceneShot>& info) {
                           return std::string(info.param.name);
                         });

namespace {
// One of the generated scene's cameras as its record places it: where it
// stands, the point it looks at and its vertical field of view.
struct HeldCamera {
  float eye[3], target[3], fov;
};
const HeldCamera kDialCamera = {{0, -430, 700}, {0, -10, 22}, 0.75f};      // "Camera1_10a", number 0
const HeldCamera kGravelCamera = {{-900, -700, 440}, {-480, -200, 0}, 0.8f};  // "Camera2_10b", number 4

// For every pixel of a width x height shot through the camera, how far from
// (cx, cy) its line of sight meets the level plane at height z (-1 where it
// does not meet it). The water over the clock bends the view by a pixel or
// two, which the regions measured below leave margins for.
std::vector<float> DistanceOnPlane(const HeldCamera& camera, unsigned width, unsigned height, float z, float cx,
                                   float cy) {
  float f[3], x[3], y[3];
  float length = 0;
  for (int i = 0; i < 3; ++i) {
    f[i] = camera.target[i] - camera.eye[i];
    length += f[i] * f[i];
  }
  for (float& c : f) c /= std::sqrt(length);
  // Right is along the view crossed with up, the picture's up along right
  // crossed with the view, as the scene builds its cameras.
  x[0] = f[1];
  x[1] = -f[0];
  x[2] = 0;
  length = std::sqrt(x[0] * x[0] + x[1] * x[1]);
  for (float& c : x) c /= length;
  y[0] = x[1] * f[2] - x[2] * f[1];
  y[1] = x[2] * f[0] - x[0] * f[2];
  y[2] = x[0] * f[1] - x[1] * f[0];
  const float tanHalf = std::tan(camera.fov / 2), aspect = float(width) / float(height);
  std::vector<float> distance(size_t(width) * height, -1.0f);
  for (unsigned py = 0; py < height; ++py)
    for (unsigned px = 0; px < width; ++px) {
      const float sx = ((px + 0.5f) / width * 2 - 1) * tanHalf * aspect, sy = (1 - (py + 0.5f) / height * 2) * tanHalf;
      float d[3];
      for (int i = 0; i < 3; ++i) d[i] = f[i] + sx * x[i] + sy * y[i];
      if (d[2] >= 0) continue;
      const float t = (z - camera.eye[2]) / d[2];
      distance[size_t(py) * width + px] =
          std::hypot(camera.eye[0] + t * d[0] - cx, camera.eye[1] + t * d[1] - cy);
    }
  return distance;
}

float Luminance(uint32_t c) {
  return 0.299f * float(c >> 16 & 0xFF) + 0.587f * float(c >> 8 & 0xFF) + 0.114f * float(c & 0xFF);
}

// A screenshot of the built program at a graphics quality with camera
// `camera` held.
void HeldShot(int quality, int camera, shot_comparison::Picture& shot) {
  win32_testing::TempRegistry registry;
  {
    CRegistryTree settings;
    settings.GetValue("DisableSound") = CRegistryValue(1);
    settings.GetValue("DisableMusic") = CRegistryValue(1);
    settings.GetValue("GraphicsQuality") = CRegistryValue(quality);
    ASSERT_TRUE(settings.Write(HKEY_LOCAL_MACHINE, frontend::kSettingsKey));
  }
  ASSERT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, frontend::kSettingsKey, "LoadExternalControlFile", "1", true),
            S_OK);
  const std::string values = HeldCameraValues(camera);
  ASSERT_FALSE(values.empty()) << "the control file has no camera selector or camera number";
  win32_testing::TempFolder state("held-state"), runtime("held-runtime"), pictures("held-pictures"),
      work("held-work");
  std::ofstream(work / "values.txt", std::ios::binary) << values;
  std::string path, log;
  ASSERT_TRUE(ScreenshotAt(shot_comparison::kShotTime, nullptr, state, runtime, pictures, work, path, log));
  ASSERT_TRUE(shot_comparison::ReadBmp24(path, shot)) << path;
  // Kept in the build folder for people to look at.
  shot_comparison::WriteBmp24("held_q" + std::to_string(quality) + "_camera" + std::to_string(camera) + ".bmp",
                              shot);
}

// Fine detail: per pixel, how far its luminance lies from the mean of its
// 3 x 3 neighbourhood. Smooth shading and gradients give next to none;
// speckles, stair-stepped edges and aliasing give much.
std::vector<float> FineDetail(unsigned width, unsigned height, const std::vector<uint32_t>& pixels) {
  std::vector<float> luminance(pixels.size()), detail(pixels.size(), 0.0f);
  for (size_t i = 0; i < pixels.size(); ++i) luminance[i] = Luminance(pixels[i]);
  for (unsigned y = 1; y + 1 < height; ++y)
    for (unsigned x = 1; x + 1 < width; ++x) {
      float sum = 0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) sum += luminance[size_t(int(y) + dy) * width + size_t(int(x) + dx)];
      detail[size_t(y) * width + x] = std::fabs(luminance[size_t(y) * width + x] - sum / 9);
    }
  return detail;
}

// The mask grown by `steps` pixels (4-neighbourhood per step).
std::vector<bool> Grown(std::vector<bool> mask, unsigned width, unsigned height, int steps) {
  for (int step = 0; step < steps; ++step) {
    std::vector<bool> grown = mask;
    for (unsigned y = 0; y < height; ++y)
      for (unsigned x = 0; x < width; ++x) {
        const size_t i = size_t(y) * width + x;
        if (mask[i]) continue;
        grown[i] = (x > 0 && mask[i - 1]) || (x + 1 < width && mask[i + 1]) || (y > 0 && mask[i - width]) ||
                   (y + 1 < height && mask[i + width]);
      }
    mask.swap(grown);
  }
  return mask;
}

// The dial of a held dial shot in three regions, and the mean fine detail
// of each: the flat silver between the print, a ring 3 to 6 pixels round the
// print (the numerals, the quarter dots, the minute track), and the
// polished bezel round the dial.
struct DialDetail {
  double flat = 0, aroundPrint = 0, rim = 0;
  double printShare = 0;  // of the dial's measured rings: where the print was found
};
DialDetail MeasureDial(unsigned width, unsigned height, const std::vector<uint32_t>& pixels,
                       const std::vector<bool>& hands) {
  // In scene units from the dial's centre: the ring of the numerals between
  // the sub-dials and the minute track, the minute track, and the top of
  // the bezel, which stands 14 units above the dial.
  const std::vector<float> onDial = DistanceOnPlane(kDialCamera, width, height, 22, 0, 0);
  const std::vector<float> onBezel = DistanceOnPlane(kDialCamera, width, height, 36, 0, 0);
  std::vector<bool> face(pixels.size()), print(pixels.size());
  std::vector<float> faceLuminance;
  for (size_t i = 0; i < pixels.size(); ++i) {
    face[i] = (onDial[i] > 172 && onDial[i] < 238) || (onDial[i] > 241 && onDial[i] < 257);
    if (face[i]) faceLuminance.push_back(Luminance(pixels[i]));
  }
  DialDetail result;
  if (faceLuminance.empty()) return result;
  std::nth_element(faceLuminance.begin(), faceLuminance.begin() + faceLuminance.size() / 2, faceLuminance.end());
  const float median = faceLuminance[faceLuminance.size() / 2];
  size_t printed = 0;
  for (size_t i = 0; i < pixels.size(); ++i) {
    // The black enamel of the print, well below the silver round it.
    print[i] = face[i] && Luminance(pixels[i]) < median - 40;
    printed += print[i];
  }
  result.printShare = double(printed) / double(faceLuminance.size());
  const std::vector<bool> near = Grown(print, width, height, 2), around = Grown(print, width, height, 6),
                          clear = Grown(print, width, height, 7);
  const std::vector<float> detail = FineDetail(width, height, pixels);
  double sums[3] = {0, 0, 0};
  size_t counts[3] = {0, 0, 0};
  for (size_t i = 0; i < pixels.size(); ++i) {
    if (hands[i]) continue;
    const int region = face[i] && !clear[i]                    ? 0
                       : face[i] && around[i] && !near[i]       ? 1
                       : onBezel[i] > 272 && onBezel[i] < 296 ? 2
                                                               : -1;
    if (region < 0) continue;
    sums[region] += detail[i];
    ++counts[region];
  }
  result.flat = counts[0] ? sums[0] / double(counts[0]) : 0;
  result.aroundPrint = counts[1] ? sums[1] / double(counts[1]) : 0;
  result.rim = counts[2] ? sums[2] / double(counts[2]) : 0;
  return result;
}
}  // namespace

// The dial seen through the held dial camera is as clean at the highest
// quality as at the lowest, where the bump and environment maps and the
// caustic are off: the reflection on it smooth (the cube maps sampled with
// filtering and mip-maps, the caustic laid on it once and in fine steps),
// no speckled fringe round the print (lossless normal maps, the print flush
// with the silver and reflecting next to nothing) and no chalky speckles on
// the bezel (the light maps on the texture set they were made for, a
// polished bezel). Measured as fine detail in the flat silver, round the
// print and on the bezel, quality 4 against quality 0.
TEST(EngineSceneGLTest, TheDialIsAsCleanAtTheHighestQualityAsAtTheLowest) {
  IDirect3D8* d3d = Direct3DCreate8(120);
  ASSERT_NE(d3d, nullptr) << "the Direct3D layer makes no Direct3D object here";
  d3d->Release();
  shot_comparison::Picture q0, q4;
  HeldShot(0, 0, q0);
  if (HasFatalFailure()) return;
  HeldShot(4, 0, q4);
  if (HasFatalFailure()) return;
  ASSERT_EQ(q0.width, q4.width);
  ASSERT_EQ(q0.height, q4.height);
  const unsigned width = q0.width, height = q0.height;
  // The blued hands, and the second hand where it stood in either picture,
  // are left out of both.
  std::vector<bool> hands(q0.pixels.size());
  for (size_t i = 0; i < hands.size(); ++i)
    hands[i] = shot_comparison::IsHandBlue(q0.pixels[i]) || shot_comparison::IsHandBlue(q4.pixels[i]);
  hands = Grown(hands, width, height, 4);
  const DialDetail low = MeasureDial(width, height, q0.pixels, hands),
                   high = MeasureDial(width, height, q4.pixels, hands);
  printf("fine detail at quality 0 / 4: flat silver %.3f / %.3f, round the print %.3f / %.3f, bezel %.3f / %.3f "
         "(print found on %.1f %% / %.1f %% of the rings)\n",
         low.flat, high.flat, low.aroundPrint, high.aroundPrint, low.rim, high.rim, 100 * low.printShare,
         100 * high.printShare);
  // The rings hold the numerals and the minute track: some 12 % of them is
  // print. Far off that, the rings do not lie on the dial in this picture.
  EXPECT_GT(low.printShare, 0.05);
  EXPECT_LT(low.printShare, 0.25);
  // Quality 0 shows some 0.15 grey levels of fine detail in the flat
  // silver, 0.45 to 0.6 round the print and 0.85 on the bezel. Quality 4
  // draws the turned grounds' relief, the caustic's light and its light and
  // reflections per pixel: 1.22, 0.9 and 1.45 times those seen. The blocky
  // reflection, the speckled fringe and the chalky bezel made 9 to 10, 12
  // to 15 and 6.4 to 6.7 times; the caustic laid a second time through the
  // glass and in steps of two grey levels 1.8 to 1.9, the print's relief
  // 2.2 and the bezel's brushed streaks 2.3 times.
  const double kFloor = 0.1;  // below this, a picture is as smooth as a gradient
  EXPECT_LE(high.flat, 1.4 * std::max(low.flat, kFloor)) << "the flat silver at quality 4 is speckled or blocky";
  EXPECT_LE(high.aroundPrint, 1.2 * std::max(low.aroundPrint, kFloor)) << "the print at quality 4 has a fringe";
  EXPECT_LE(high.rim, 1.7 * std::max(low.rim, kFloor)) << "the bezel at quality 4 is speckled";
}

// The silver coin on the gravel, seen through the held camera that looks
// over it, shows the relief of its legend and the surroundings' reflection
// over dull fields at every quality: not a flat white disc, as the sum of
// its colour, reflection and highlights saturated to.
TEST(EngineSceneGLTest, TheCoinShowsItsReliefAndReflectionAtEveryQuality) {
  IDirect3D8* d3d = Direct3DCreate8(120);
  ASSERT_NE(d3d, nullptr) << "the Direct3D layer makes no Direct3D object here";
  d3d->Release();
  for (int quality : {0, 4}) {
    SCOPED_TRACE(quality);
    shot_comparison::Picture shot;
    HeldShot(quality, 4, shot);
    if (HasFatalFailure()) return;
    const unsigned width = shot.width, height = shot.height;
    const std::vector<uint32_t>& pixels = shot.pixels;
    // The coin lies at (-560, -330), 60 units across its face, which stands
    // some 6 units above the gravel: its fields and figures within 36 units
    // of the centre (inside the ring of beads), its raised rim beyond 52.
    const std::vector<float> onCoin = DistanceOnPlane(kGravelCamera, width, height, 6, -560, -330);
    std::vector<float> face, whole;
    for (size_t i = 0; i < pixels.size(); ++i) {
      if (onCoin[i] < 0 || onCoin[i] > 58) continue;
      whole.push_back(Luminance(pixels[i]));
      if (onCoin[i] < 36) face.push_back(whole.back());
    }
    ASSERT_GT(face.size(), 1000u) << "the coin is not in the picture";
    std::sort(face.begin(), face.end());
    std::sort(whole.begin(), whole.end());
    // White: the brightest the coin shows (its rubbed rim and figures, and
    // the water's glints over them). The face is white as far as it comes
    // within 12 grey levels of that.
    const float white = whole[whole.size() * 99 / 100];
    const double whiteShare =
        double(face.end() - std::lower_bound(face.begin(), face.end(), white - 12)) / double(face.size());
    const float p10 = face[face.size() / 10], median = face[face.size() / 2], p90 = face[face.size() * 9 / 10];
    printf("quality %d: the coin's face is white over %.1f %% of it, its median %.1f below its white %.1f, its "
           "middle 80 %% spans %.1f grey levels\n",
           quality, 100 * whiteShare, white - median, white, p90 - p10);
    // The flat white disc: 34 % of the face white at quality 0 and 30 % at
    // 4, its median 16 to 18 levels below white, as saturated as the rim
    // but for the tarnish and the water's glints. Now under 1 % white (the
    // figures' highlights) and the fields 31 to 61 levels below white (28
    // seen with the water moving), spanning 25 levels or more.
    EXPECT_LT(whiteShare, 0.15) << "the coin reads as a white disc";
    EXPECT_GT(white - median, 24.0f) << "the coin's fields are as white as its rim";
    EXPECT_GT(p90 - p10, 12.0f) << "the coin's face shows no relief or reflection";
  }
}
