// The engine program driven by the scripted test plug-in: "-benchrove
// <plug-in>;<script>" declares, reports and receives the options, then runs
// one benchmark of 1000 frames on the display and reports its results;
// "-install" registers the program itself.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "settings/Product.h"
#include "settings/RegistryTree.h"
#include "test_support/Files.h"
#include "win32_testing/TempFolder.h"

namespace {
using test_support::ReadFile;

std::vector<std::string> ReadLines(const std::string& path) {
  std::ifstream file(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  return lines;
}

// The sizes of the files together (those missing count 0).
uintmax_t SizeOf(const std::vector<std::string>& paths) {
  uintmax_t total = 0;
  for (const std::string& path : paths) {
    std::error_code error;
    const uintmax_t size = std::filesystem::file_size(path, error);
    if (!error) total += size;
  }
  return total;
}

// Runs the engine with its arguments in folder; its exit code, or -1 when
// it had to be stopped: after the seconds, or, with files to watch, once none
// of them has grown for that long (a run that hangs; a slow one goes on) or
// after `atMost` seconds in all. With a screen size ("640x480x24") it runs
// on a private X server of that size of its own.
int RunEngine(const std::vector<std::string>& arguments, const std::string& folder,
              const win32_testing::TempFolder& state, int seconds, const char* screen = nullptr,
              const std::vector<std::string>& watched = {}, int atMost = 0) {
  const std::string wrapper = std::string(QUILLOMER_SOURCE_DIR) + "/scripts/with-xvfb";
  std::vector<char*> argv;
  if (screen) argv.push_back(const_cast<char*>(wrapper.c_str()));
  argv.push_back(const_cast<char*>(QUILLOMER_ENGINE));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  const pid_t engine = fork();
  if (engine == 0) {
    // Its own process group, so that a stop reaches the server too.
    setpgid(0, 0);
    if (chdir(folder.c_str()) != 0) _exit(126);
    if (screen) setenv("QUILLOMER_XVFB_SCREEN", screen, 1);
    setenv("QUILLOMER_SYSTEM_DIR", state.Path().c_str(), 1);
    setenv("XDG_RUNTIME_DIR", state.Path().c_str(), 1);
    setenv("XDG_STATE_HOME", state.Path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", state.Path().c_str(), 1);
    execv(argv[0], argv.data());
    _exit(127);
  }
  using Clock = std::chrono::steady_clock;
  int status = 0;
  uintmax_t size = SizeOf(watched);
  const auto started = Clock::now();
  auto grown = started;
  for (;;) {
    if (waitpid(engine, &status, WNOHANG) == engine) return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    const auto now = Clock::now();
    if (now - grown >= std::chrono::seconds(seconds) || (atMost > 0 && now - started >= std::chrono::seconds(atMost)))
      break;
    usleep(50000);
    if (!watched.empty() && SizeOf(watched) != size) {
      size = SizeOf(watched);
      grown = Clock::now();
    }
  }
  kill(-engine, SIGKILL);
  waitpid(engine, nullptr, 0);
  return -1;
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

std::vector<std::string> Starting(const std::vector<std::string>& lines, const std::string& prefix) {
  std::vector<std::string> found;
  for (const std::string& line : lines)
    if (line.compare(0, prefix.size(), prefix) == 0) found.push_back(line);
  return found;
}
}  // namespace

TEST(BenchroveProgramGLTest, ThePlugInDrivesTwoBenchmarkRunsOfAThousandFramesEach) {
  win32_testing::TempFolder work("benchrove-run"), state("benchrove-state");
  win32_testing::TempRegistry registry;
  const std::string output = work / "plugin.txt";
  const std::string script = work / "script.txt";
  // Silent, since the machine may have no sound device; without the
  // caustic, the bump maps and (through the tuning values in the folder the
  // program runs in) the water, so that two thousand frames of the software
  // renderer stay short.
  std::ofstream(script) << "output " << output << "\n"
                        << "command 2\ncommand 3\ncommand 4\ncommand 5\ncommand 6 benchmark\ncommand 6 again\n"
                        << "value User/DisableSound Bool True\nvalue User/DisableMusic Bool True\n"
                        << "value User/Resolution Enum 1024x768\nvalue EnableCaustic Bool False\n"
                        << "value DisableBump Bool True\n";
  ASSERT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, frontend::kSettingsKey, "LoadExternalControlFile", "1", true),
            S_OK);
  std::string values = ReadFile(std::string(QUILLOMER_SOURCE_DIR) + "/resources/tuning/controlfile.txt");
  const std::string water = "Water.Enable 1.000000";
  const size_t at = values.find(water);
  ASSERT_NE(at, std::string::npos);
  values.replace(at, water.size(), "Water.Enable 0.000000");
  std::ofstream(work / "values.txt", std::ios::binary) << values;
  // Two thousand frames of the software renderer, on the smallest screen
  // the program takes: about 0.1 s of processor time a frame, so minutes on
  // a loaded machine. The plug-in writes a line a frame and the program logs
  // while it loads: a run that writes neither for a minute and a half hangs,
  // and one that takes a quarter of an hour (the suite's limit lies above
  // it) is stopped too.
  const int kStalledSeconds = 90, kRunSeconds = 900;
  const int status = RunEngine({"-benchrove", std::string(QUILLOMER_BENCHROVE_PLUGIN) + ";" + script}, work.Path(),
                               state, kStalledSeconds, "640x480x24", {output, work / "Quillomer ZR.log"}, kRunSeconds);
  const std::vector<std::string> seen = ReadLines(output);
  std::string told;
  for (const std::string& line : seen)
    if (line.compare(0, 6, "frame ") != 0) told += line + "\n";
  ASSERT_EQ(status, 0) << (status < 0 ? "stopped: nothing written for " + std::to_string(kStalledSeconds) +
                                            " s, or still running after " + std::to_string(kRunSeconds) + " s\n"
                                      : std::string())
                       << told << ReadFile(work / "Quillomer ZR.log");

  // The options: the product's first, then the engine's; reported by name;
  // the two values taken and kept in the folder the program ran in.
  EXPECT_EQ(Starting(seen, "declare "),
            (std::vector<std::string>{"declare EnableCaustic Bool False", "declare DisableBump Bool False",
                                      "declare DisableEnvBump Bool False if DisableBump 1 Bool False",
                                      "declare User/Resolution Enum 800x600", "declare User/Resolution Enum 1024x768",
                                      "declare User/Resolution Enum 1280x1024", "declare User/DisableSound Bool False",
                                      "declare User/DisableMusic Bool False",
                                      "declare User/HighQualityTextures Bool False"}));
  EXPECT_EQ(Starting(seen, "report "),
            (std::vector<std::string>{"report DisableBump Bool False", "report DisableEnvBump Bool False",
                                      "report EnableCaustic Bool True", "report User/DisableMusic Bool False",
                                      "report User/DisableSound Bool False", "report User/HighQualityTextures Bool True",
                                      "report User/Resolution Enum 1280x1024"}));
  EXPECT_EQ(ReadFile(work / "options.txt"),
            "DisableBump;Bool;True\nDisableEnvBump;Bool;False\nEnableCaustic;Bool;False\n"
            "User/DisableMusic;Bool;True\nUser/DisableSound;Bool;True\nUser/HighQualityTextures;Bool;True\n"
            "User/Resolution;Enum;1024x768\n");
  EXPECT_EQ(Starting(seen, "benchmark "), std::vector<std::string>{"benchmark benchmark"});

  // Each run: begin, a time after each of the 999 frames shown after the
  // first, the three results, end. Each run is a fresh application whose
  // clock starts again. The times are real, which the plug-in's own clock
  // since the run began (beside each time) tells by order alone, however
  // long a busy machine leaves between two readings: the engine reads a
  // frame's time after the plug-in read its clock for the frame before, and
  // before the plug-in reads it for this one, and the plug-in's clock starts
  // after the engine's, within the first frame's time. The scene's clock of
  // a benchmark run (0.01 s a frame) would fall behind the plug-in's.
  std::vector<std::vector<std::string>> runs;
  bool inRun = false;
  for (const std::string& line : seen) {
    if (line.compare(0, 8, "command ") == 0) {
      inRun = line == "command 6";
      if (inRun) runs.emplace_back();
    } else if (inRun) {
      runs.back().push_back(line);
    }
  }
  ASSERT_EQ(runs.size(), 2u) << told << ReadFile(work / "Quillomer ZR.log");
  const char* names[] = {"result LowFPS Float ", "result HiFPS Float ", "result AvgFPS Float "};
  for (const std::vector<std::string>& run : runs) {
    ASSERT_EQ(run.size(), 1u + 999u + 3u + 1u) << told;
    EXPECT_EQ(run.front(), "begin");
    EXPECT_EQ(run.back(), "end");
    // Both clocks are written to the millisecond.
    const double kRounding = 0.001;
    double previous = 0.0, pluginTime = 0.0, firstTime = 0.0;
    for (size_t i = 1; i <= 999; ++i) {
      ASSERT_EQ(run[i].compare(0, 6, "frame "), 0) << run[i];
      char* end = nullptr;
      const double time = strtod(run[i].c_str() + 6, &end);
      if (i == 1) firstTime = time;
      EXPECT_GT(time, previous) << run[i];
      EXPECT_GE(time, pluginTime - kRounding) << run[i] << ": before the plug-in's reading for the frame before";
      pluginTime = strtod(end, nullptr);
      EXPECT_LE(time, pluginTime + firstTime + kRounding) << run[i] << ": after the plug-in's reading for it";
      previous = time;
    }
    EXPECT_GT(pluginTime, 0.0);
    for (size_t i = 0; i < 3; ++i) {
      const std::string& result = run[1000 + i];
      ASSERT_EQ(result.compare(0, strlen(names[i]), names[i]), 0) << result;
      EXPECT_TRUE(std::isfinite(atof(result.c_str() + strlen(names[i])))) << result;
    }
    // The average is the frames shown over their real time.
    const double average = atof(run[1002].c_str() + strlen(names[2]));
    EXPECT_NEAR(average, 999.0 / previous, 0.05 * average + 0.5) << run[1002];
  }
  EXPECT_EQ(seen.back(), "command 0");

  // A benchmark run logs into the folder it runs in. The resolution the
  // plug-in chose was asked of the display (which has only its desktop's).
  const std::string log = ReadFile(work / "Quillomer ZR.log");
  const size_t first = log.find("Benchmark: LowFPS");
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_NE(log.find("Benchmark: LowFPS", first + 1), std::string::npos) << "the second run appends";
  // Each line once: the second run's file is not given the first run's
  // lines again.
  EXPECT_EQ(Count(log, " - The engine ends\n"), 2u) << log;
  EXPECT_EQ(Count(log, " - Benchmark: LowFPS "), 2u) << log;
  // The second run's device draws with shaders made for it, not with the
  // first device's handles. (Without bump maps the scene draws none of the
  // shaders read with the effect files; the effect tests hold the rest.)
  EXPECT_EQ(log.find("unknown handle"), std::string::npos) << log;
  EXPECT_NE(log.find("The display has no mode 1024x768x"), std::string::npos) << log;
  // The run never became a wallpaper: no start-up entry was touched.
  EXPECT_FALSE(std::filesystem::exists(state / "autostart"));
}

TEST(BenchroveProgramGLTest, InstallRegistersTheProgramByItsRealPathAndUninstallRemovesIt) {
  win32_testing::TempFolder work("benchrove-install"), state("benchrove-state");
  setenv("BENCHROVE_DIR", (work / "framework").c_str(), 1);
  ASSERT_EQ(RunEngine({"-install"}, work.Path(), state, 30), 0);
  const std::string file = work / "framework/Benchrove/RegisteredApps/KORVIMANE/Quillomer 3D Screensaver/1.0.0";
  const std::string program = std::filesystem::canonical(QUILLOMER_ENGINE).string();
  const std::string text = ReadFile(file);
  EXPECT_EQ(text.compare(0, 11, "BRREG 1.0\n\n"), 0) << text;
  EXPECT_NE(text.find("\nENTRY_EXE         : " + program + "\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nINSTALL_ROOT_PATH : " + program.substr(0, program.rfind('/') + 1) + "\n"),
            std::string::npos)
      << text;

  ASSERT_EQ(RunEngine({"-uninstall"}, work.Path(), state, 30), 0);
  EXPECT_FALSE(std::filesystem::exists(file));
  unsetenv("BENCHROVE_DIR");
}
