// The engine program while a read of its music file blocks (a network folder
// that stalls), on an X server of the test's own: a key still ends it within
// seconds, with the window gone, the hot key's setting kept and the usual
// exit code. The test build of the program holds the reads for ten minutes,
// far longer than any wait here.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "EngineProcess.h"
#include "SoundFixtures.h"
#include "settings/Product.h"
#include "settings/RegistryTree.h"
#include "win32_testing/TempFolder.h"
#include "win32_testing/Waits.h"
#include "win32_testing/XServer.h"

namespace {
using engine_testing::ReadFile;
using win32_testing::ExitCode;
// A wait for the engine gives up only once it stood still
// (engine_testing::kStillSeconds): an idle machine takes a second or two for
// each step, a sanitizer build on a loaded one minutes to load the scene and
// long to give back its memory at the end.
constexpr int kKeySeconds = 10;  // xdotool pressing a key

struct HeldRead {
  const char* name;
  const char* file;  // its ending picks the player: Ogg, or DirectShow
  double seconds;
  // Where the held reads start, as parts of the file: its first byte (the
  // open's first read), or a stretch past what the open reads (the start,
  // and an Ogg file's last 64 KB) that only the playing reads reach.
  double from, to;
};

void PrintTo(const HeldRead& c, std::ostream* out) { *out << c.name; }

class EngineMusicGLTest : public ::testing::TestWithParam<HeldRead> {};
}  // namespace

TEST_P(EngineMusicGLTest, AKeyEndsTheEngineWhileAReadOfItsMusicIsHeld) {
  const HeldRead& c = GetParam();
  win32_testing::TempFolder state("music-state"), runtime("music-runtime"), music("music-files");
  win32_testing::TempRegistry registry;
  const std::string path = music / c.file;
  // Ogg holds noise, for bytes enough that its open, which reads the last 64
  // KB too, leaves a stretch that only the playing reads reach.
  const std::vector<uint8_t> bytes =
      std::string(c.file).find(".ogg") != std::string::npos
          ? sound_fixtures::OggBytes(sound_fixtures::Noise(c.seconds, 2, 44100), 2, 44100)
          : sound_fixtures::WaveBytes(sound_fixtures::Tone(c.seconds, 440, 2, 44100), 2, 44100);
  ASSERT_TRUE(sound_fixtures::WriteBytes(path, bytes));
  const auto at = [&](double part) { return std::to_string(size_t(part * double(bytes.size()))); };
  const std::string reads = c.from == 0.0 ? "0-1" : at(c.from) + "-" + at(c.to);
  {
    CRegistryTree settings;
    settings.GetValue("DisableSound") = CRegistryValue(1);
    settings.GetValue("DisableMusic") = CRegistryValue(0);
    settings.GetValue("UsePlaylist") = CRegistryValue(1);
    ASSERT_TRUE(settings.Write(HKEY_LOCAL_MACHINE, frontend::kSettingsKey));
    ASSERT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, frontend::kSettingsKey, "PlayList", path + "\n", true), S_OK);
  }
  win32_testing::PrivateXServer server;
  ASSERT_FALSE(server.Name().empty()) << "no X server of the test's own";
  const std::string logPath = state / "Quillomer ZR.log", outputPath = state / "output.txt";
  const pid_t engine = engine_testing::StartEngine(
      {QUILLOMER_HELD_READS_ENGINE, server.Name(), "", state.Path(), runtime.Path(), outputPath,
       {{"QUILLOMER_TEST_HOLD_READS", reads}}});
  ASSERT_GT(engine, 0);
  engine_testing::EngineWatch watch{engine, logPath, outputPath};
  ASSERT_TRUE(watch.Logged("The first scene frame shows", 50))
      << watch.Failure("the engine did not start drawing");
  ASSERT_TRUE(watch.Logged("A read of a music file is held for a test", 50))
      << watch.Failure("no read of " + path + " in " + reads + " was held");

  // F toggles the frame rate, which must be kept; it shows from the next
  // frame on, seconds away for a sanitizer build on a loaded machine.
  EXPECT_TRUE(engine_testing::PressKeys(server.Name(), "f", kKeySeconds));
  ASSERT_TRUE(engine_testing::WaitWhileItMoves(engine, logPath, [&] { return engine_testing::FrameRatePixels(server.Name()) > 10; }, 100))
      << watch.Failure("F shows no frame rate on the screen");

  // Escape ends the run; the read stays held for minutes more.
  const auto pressed = std::chrono::steady_clock::now();
  EXPECT_TRUE(engine_testing::PressKeys(server.Name(), "Escape", kKeySeconds));
  const bool ended = watch.Logged("The engine ends\n");
  const double endLogged = std::chrono::duration<double>(std::chrono::steady_clock::now() - pressed).count();
  // After the line only exit handlers run, and the system takes back the
  // memory, which takes seconds for a sanitizer build on a loaded machine.
  if (ended) watch.Exited();
  const double exited = std::chrono::duration<double>(std::chrono::steady_clock::now() - pressed).count();
  ASSERT_TRUE(ended) << watch.Failure("the engine stood still without logging its end after the key");
  ASSERT_GE(watch.status, 0) << watch.Failure("the engine logged its end, then stood still without ending");
  const std::string log = ReadFile(logPath), output = ReadFile(outputPath);
  EXPECT_EQ(watch.status, 0) << log << output;
  // The whole clean-up ran, the window's and the device's included.
  size_t from = 0;
  for (const char* line : {"Delete sounds", "Releasing DirectSound", "Deleting resources completed",
                           "Release m_pd3dDevice", "FinalCleanup", "The engine ends\n"}) {
    const size_t found = log.find(line, from);
    ASSERT_NE(found, std::string::npos) << line << " in order\n" << log << output;
    from = found;
  }
  EXPECT_EQ(engine_testing::FrameRatePixels(server.Name()), 0u) << "the engine's window is still on the screen";
  std::string stored;
  EXPECT_EQ(ReadRegistryString(HKEY_LOCAL_MACHINE, frontend::kSettingsKey, "ShowFPS", stored, true), S_OK);
  EXPECT_EQ(stored, "2: 1") << "the toggled frame rate was not kept";
  printf("%s: end logged %.2f s after the key, exit code %d after %.2f s\n", c.name, endLogged, watch.status, exited);
}

INSTANTIATE_TEST_SUITE_P(
    Reads, EngineMusicGLTest,
    ::testing::Values(HeldRead{"DirectShowWhileOpening", "tune.wav", 10.0, 0.0, 0.0},
                      HeldRead{"DirectShowWhilePlaying", "tune.wav", 10.0, 0.3, 0.5},
                      HeldRead{"OggWhileOpening", "tune.ogg", 20.0, 0.0, 0.0},
                      HeldRead{"OggWhilePlaying", "tune.ogg", 20.0, 0.25, 0.4}),
    [](const ::testing::TestParamInfo<HeldRead>& info) { return std::string(info.param.name); });
