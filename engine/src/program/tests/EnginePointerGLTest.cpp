// The engine program with "Exit on mouse move" on, on X servers of the
// test's own larger than the window the engine makes first (1024 x 768),
// which it places the pointer in: with nobody touching the pointer it keeps
// drawing; a person's move of the pointer ends it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "EngineProcess.h"
#include "settings/Product.h"
#include "settings/RegistryTree.h"
#include "win32_testing/TempFolder.h"
#include "win32_testing/Waits.h"
#include "win32_testing/XServer.h"

// Last: Xlib's macros (None, Bool) would break the headers above.
#include "win32_testing/ScreenPixels.h"

namespace {
using engine_testing::ReadFile;
using win32_testing::ExitCode;
using win32_testing::WaitUntil;

// A wait for the engine gives up only once it stood still
// (engine_testing::kStillSeconds): an idle machine loads the scene in
// seconds, a sanitizer build on a loaded one takes long for it and to give
// back its memory at the end.
constexpr int kQuietSeconds = 20;  // nobody touches the pointer
constexpr int kMoveSeconds = 120;  // xdotool moving the pointer (a hang past this)

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
}  // namespace

TEST(EnginePointerGLTest, WithExitOnMouseMoveItDrawsUntilAPersonMovesThePointer) {
  // The pointer starts at the screen's centre, inside the first 1024 x 768
  // window on both sizes. On a wider screen (2560 x 1080) that window first
  // sees the pointer where the engine put it, and an engine that took its own
  // placement for a person's would pass.
  const struct {
    const char* screen;
    int width, height;
  } cases[] = {{"1280x1024x24", 1280, 1024}, {"1920x1080x24", 1920, 1080}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.screen);
    win32_testing::TempFolder state("pointer-state"), runtime("pointer-runtime");
    win32_testing::TempRegistry registry;
    {
      CRegistryTree settings;
      // Silent: the machine may have no sound device.
      settings.GetValue("DisableSound") = CRegistryValue(1);
      settings.GetValue("DisableMusic") = CRegistryValue(1);
      // "Exit on mouse move".
      settings.GetValue("DisableOnMouseActivate") = CRegistryValue(0);
      ASSERT_TRUE(settings.Write(HKEY_LOCAL_MACHINE, frontend::kSettingsKey));
    }
    win32_testing::PrivateXServer server(c.screen);
    ASSERT_FALSE(server.Name().empty()) << "no X server of the test's own";
    const std::string logPath = state / "Quillomer ZR.log", outputPath = state / "output.txt";
    const pid_t engine = engine_testing::StartEngine(
        {QUILLOMER_ENGINE, server.Name(), "", state.Path(), runtime.Path(), outputPath, {}});
    ASSERT_GT(engine, 0);
    engine_testing::EngineWatch watch{engine, logPath, outputPath};
    auto ended = [&] { return watch.Ended(); };

    watch.Logged("The first scene frame shows", 100);
    ASSERT_FALSE(ended()) << watch.Failure(
        "the engine ended with nobody touching the pointer, before its first scene frame "
        "showed");
    ASSERT_NE(ReadFile(logPath).find("The first scene frame shows"), std::string::npos)
        << watch.Failure("the engine stood still before it started drawing");

    // Nobody touches the pointer: the engine runs on, and the picture
    // changes as it draws.
    const uint64_t before = win32_testing::PixelDigest(server.Name().c_str(), 0, 0, c.width, c.height);
    const auto quiet = std::chrono::steady_clock::now();
    WaitUntil(ended, kQuietSeconds, 100);
    const double quietSeconds = SecondsSince(quiet);
    ASSERT_FALSE(ended()) << watch.Failure("the engine ended " + std::to_string(quietSeconds) +
                                           " s after its first frame with nobody touching the pointer");
    // A loaded machine may have drawn no frame in that time: the picture
    // changes by the next frame.
    uint64_t after = before;
    engine_testing::WaitWhileItMoves(
        engine, logPath,
        [&] { return (after = win32_testing::PixelDigest(server.Name().c_str(), 0, 0, c.width, c.height)) != before; },
        100);
    EXPECT_NE(before, 0u);
    EXPECT_NE(before, after) << "the picture stood still while the engine ran";

    // A person moves the pointer, away from where the engine put it.
    const int x = c.width - 37, y = c.height - 29;
    const auto moved = std::chrono::steady_clock::now();
    EXPECT_EQ(system(("DISPLAY=" + server.Name() + " timeout " + std::to_string(kMoveSeconds) +
                      " xdotool mousemove --sync " + std::to_string(x) + " " + std::to_string(y) + " >/dev/null 2>&1")
                         .c_str()),
              0);
    watch.Exited();
    const double endSeconds = SecondsSince(moved);
    ASSERT_TRUE(ended()) << watch.Failure("the engine stood still without ending after the pointer moved");
    const std::string log = ReadFile(logPath), output = ReadFile(outputPath);
    EXPECT_EQ(watch.status, 0) << log << output;
    const std::string why = "to " + std::to_string(x) + ", " + std::to_string(y) + ": the run ends\n";
    const size_t end = log.find(why);
    ASSERT_NE(end, std::string::npos) << "no line ending in \"" << why << "\"\n" << log;
    EXPECT_NE(log.find("The engine ends\n", end), std::string::npos) << log;
    // The frames ran from the first one through the quiet time to the end.
    const size_t drawn = log.find("Frames drawn: ");
    ASSERT_NE(drawn, std::string::npos) << log;
    unsigned long long frames = 0;
    double seconds = 0;
    ASSERT_EQ(sscanf(log.c_str() + drawn, "Frames drawn: %llu in %lf s", &frames, &seconds), 2) << log;
    EXPECT_GE(seconds, double(kQuietSeconds)) << log;
    EXPECT_GT(frames, 2u) << log;
    const size_t line = log.rfind('\n', end);
    printf("%s: quiet for %.1f s; %s; exit code %d %.2f s after the move; frames drawn: %llu in %.2f s\n", c.screen,
           quietSeconds, log.substr(line + 1, log.find('\n', end) - line - 1).c_str(), watch.status, endSeconds, frames,
           seconds);
  }
}
