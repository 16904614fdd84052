#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "settings/Product.h"
#include "settings/RegistryTree.h"
#include "frontend/ScreensaverModule.h"
#include "test_support/Files.h"
#include "test_support/LogText.h"
#include "win32_testing/TempFolder.h"

namespace fs = std::filesystem;
using frontend::ParseScreensaverCommandLine;
using frontend::ScreensaverMode;

namespace {
const char* ModeName(ScreensaverMode mode) {
  switch (mode) {
    case ScreensaverMode::kSettings: return "settings";
    case ScreensaverMode::kPreview: return "preview";
    case ScreensaverMode::kRun: return "run";
    case ScreensaverMode::kNothing: return "nothing";
    case ScreensaverMode::kChangePassword: return "password";
  }
  return "?";
}

using test_support::ReadFile;

// Copies a program into place under a temporary name and renames it over
// the target: a child that an earlier run forked (GLib's bus autolaunch) may
// still be executing the old copy, and a running file cannot be opened for
// writing.
void InstallProgram(const std::string& from, const std::string& path) {
  const std::string temporary = path + ".new";
  fs::copy_file(from, temporary, fs::copy_options::overwrite_existing);
  fs::rename(temporary, path);
}

// Puts a copy of the stub engine into a folder under the engine's name.
std::string InstallStubEngine(const std::string& folder, mode_t mode = 0755) {
  const std::string path = folder + "/" + frontend::kEngineFileName;
  InstallProgram(QUILLOMER_STUB_ENGINE, path);
  chmod(path.c_str(), mode);
  return path;
}

// Puts a copy of the module program into a folder; the module looks for the
// engine beside itself, so a run of the built one would find the real engine.
std::string InstallModule(const std::string& folder) {
  fs::create_directories(folder);
  const std::string path = folder + "/" + frontend::kProductTitle + ".scr";
  InstallProgram(QUILLOMER_MODULE, path);
  return path;
}

void SetAppPath(const std::string& key, const char* name, const std::string& folder) {
  ASSERT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, key, name, folder, true), S_OK);
}

// A run of a copy of the module program (in the work folder's "module"
// folder unless given) in a folder of its own, with its own registry, system
// directory and report file, and the variables of environment on top (a null
// value unsets one); stderr is collected.
struct ModuleRun {
  int exitCode = -1;
  std::string errors;
};
using Environment = std::vector<std::pair<std::string, const char*>>;

ModuleRun RunModule(const std::vector<std::string>& switches, const std::string& registry,
                    const std::string& workFolder, const std::string& report, std::string module = "",
                    const Environment& environment = {}) {
  if (module.empty()) module = InstallModule(workFolder + "/module");
  const std::string errorsPath = workFolder + "/module-stderr.txt";
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(errorsPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, STDERR_FILENO);
    if (chdir(workFolder.c_str()) != 0) _exit(90);
    setenv("QUILLOMER_REGISTRY_DIR", registry.c_str(), 1);
    setenv("QUILLOMER_SYSTEM_DIR", (workFolder + "/system").c_str(), 1);
    setenv("QUILLOMER_NONINTERACTIVE", "1", 1);
    setenv("QUILLOMER_STUB_REPORT", report.c_str(), 1);
    for (const auto& variable : environment)
      if (variable.second)
        setenv(variable.first.c_str(), variable.second, 1);
      else
        unsetenv(variable.first.c_str());
    std::vector<char*> argv{const_cast<char*>(module.c_str())};
    for (const std::string& s : switches) argv.push_back(const_cast<char*>(s.c_str()));
    argv.push_back(nullptr);
    execv(module.c_str(), argv.data());
    _exit(91);
  }
  ModuleRun run;
  int status = 0;
  waitpid(pid, &status, 0);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.errors = ReadFile(errorsPath);
  return run;
}
}  // namespace

TEST(ScreensaverSwitchTest, CommandLinesChooseModeAndWindow) {
  const struct {
    const char* line;
    ScreensaverMode mode;
    LONG window;
  } cases[] = {
      {"", ScreensaverMode::kSettings, 0},
      {"\"/usr/bin/Quillomer ZR 3D Screensaver.scr\"", ScreensaverMode::kSettings, 0},
      {"\"/usr/bin/x.scr\" /c", ScreensaverMode::kSettings, 0},
      {"\"/usr/bin/x.scr\" /C:1234", ScreensaverMode::kSettings, 1234},
      {"\"/usr/bin/x.scr\" -c 1234", ScreensaverMode::kSettings, 1234},
      {"\"/usr/bin/x.scr\" /c1234", ScreensaverMode::kSettings, 1234},
      {"\"/usr/bin/x.scr\" /s", ScreensaverMode::kRun, 0},
      {"\"/usr/bin/x.scr\" /S", ScreensaverMode::kRun, 0},
      {"\"/usr/bin/x.scr\" -s", ScreensaverMode::kRun, 0},
      {"\"/usr/bin/x.scr\" /x", ScreensaverMode::kRun, 0},
      {"\"/usr/bin/x.scr\" /7", ScreensaverMode::kRun, 0},
      {"\"/usr/bin/x.scr\" /", ScreensaverMode::kRun, 0},
      {"\"/usr/bin/x.scr\" /T", ScreensaverMode::kNothing, 0},
      {"\"/usr/bin/x.scr\" /a", ScreensaverMode::kChangePassword, 0},
      {"\"/usr/bin/x.scr\" -A 55", ScreensaverMode::kChangePassword, 0},
      {"\"/usr/bin/x.scr\" /p 1234", ScreensaverMode::kPreview, 1234},
      {"\"/usr/bin/x.scr\" /P:1234", ScreensaverMode::kPreview, 1234},
      {"\"/usr/bin/x.scr\" /p1234", ScreensaverMode::kPreview, 1234},
      {"\"/usr/bin/x.scr\" /p", ScreensaverMode::kPreview, 0},
      {"\"/usr/bin/x.scr\" /p 0x3e00007", ScreensaverMode::kPreview, 0x3e00007},
      {"\"/usr/bin/x.scr\" /p 0X1aF", ScreensaverMode::kPreview, 0x1af},
      {"\"/usr/bin/x.scr\" /p 0x", ScreensaverMode::kPreview, 0},
      {"\"/usr/bin/x.scr\" /p 99999999999", ScreensaverMode::kPreview, 0x7FFFFFFF},
      {"\"/usr/bin/x.scr\" /p 0xFFFFFFFFF", ScreensaverMode::kPreview, 0x7FFFFFFF},
      {"\"/usr/bin/x.scr\"   junk /s", ScreensaverMode::kRun, 0},
      // An unquoted name is cut at its first blank: a mark in the rest of it
      // is taken as the switch.
      {"/opt/x-y/my saver.scr", ScreensaverMode::kSettings, 0},
      {"/opt/my dir/x-y/saver.scr", ScreensaverMode::kRun, 0},
      {"/opt/my x-c7/saver.scr", ScreensaverMode::kSettings, 7},
      {"\"unterminated /s", ScreensaverMode::kSettings, 0},
  };
  for (const auto& c : cases) {
    const frontend::ScreensaverCommand command = ParseScreensaverCommandLine(c.line);
    EXPECT_STREQ(ModeName(command.mode), ModeName(c.mode)) << c.line;
    EXPECT_EQ(command.window, c.window) << c.line;
  }
}

TEST(ScreensaverSwitchTest, RebuiltCommandLinesParseLikeTheArguments) {
  const struct {
    std::vector<std::string> arguments;
    ScreensaverMode mode;
    LONG window;
  } cases[] = {
      {{"/opt/a b/x-s/Quillomer ZR 3D Screensaver.scr"}, ScreensaverMode::kSettings, 0},
      {{"/opt/a b/x-s/Quillomer ZR 3D Screensaver.scr", "/p", "0x3e00007"}, ScreensaverMode::kPreview, 0x3e00007},
      {{"./saver.scr", "-s"}, ScreensaverMode::kRun, 0},
      {{"./saver.scr", "/c:42"}, ScreensaverMode::kSettings, 42},
  };
  for (const auto& c : cases) {
    const std::string line = win32::BuildCommandLine(c.arguments);
    const frontend::ScreensaverCommand command = ParseScreensaverCommandLine(line.c_str());
    EXPECT_STREQ(ModeName(command.mode), ModeName(c.mode)) << line;
    EXPECT_EQ(command.window, c.window) << line;
  }
}

TEST(ScreensaverEngineLookupTest, CandidatesInOrder) {
  win32_testing::TempRegistry registry;
  win32_testing::TempFolder root("lookup");
  const std::map<std::string, std::string> folders = {
      {"app", root / "app"},           {"empty", root / "empty"},   {"installed", root / "installed"},
      {"bundle", root / "bundle"},     {"system", root / "system"}, {"current", root / "current"},
  };
  for (const auto& f : folders) fs::create_directories(f.second);
  const std::string previous = fs::current_path();
  setenv("QUILLOMER_SYSTEM_DIR", folders.at("system").c_str(), 1);
  fs::current_path(folders.at("current"));

  const struct {
    const char* name;
    const char* appPath;    // folder key, or null for no value
    const char* installed;  // "_is1" key
    const char* bundle;     // " and Animated Wallpaper_is1" key
    std::vector<const char*> engines;
    const char* found;  // folder key, or null for none
    const char* workingFolder;
  } cases[] = {
      {"app path", "app", "installed", nullptr, {"app", "installed", "current"}, "app", "app"},
      {"app path without engine skips installers", "empty", "installed", "bundle", {"installed", "bundle"}, nullptr,
       "empty"},
      {"app path without engine, system directory", "empty", nullptr, nullptr, {"system", "current"}, "system",
       "empty"},
      {"installer", nullptr, "installed", "bundle", {"installed", "bundle"}, "installed", "installed"},
      {"bundle installer", nullptr, "installed", "bundle", {"bundle"}, "bundle", "installed"},
      {"current folder last", nullptr, nullptr, nullptr, {"current"}, "current", nullptr},
      {"nowhere", nullptr, nullptr, nullptr, {}, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    win32_testing::TempRegistry fresh;
    for (const auto& f : folders) fs::remove(f.second + "/" + frontend::kEngineFileName);
    for (const char* e : c.engines) InstallStubEngine(folders.at(e));
    if (c.appPath) SetAppPath(frontend::kSettingsKey, "AppPath", folders.at(c.appPath));
    if (c.installed) SetAppPath(frontend::kUninstallKey, "InstallLocation", folders.at(c.installed));
    if (c.bundle) SetAppPath(frontend::kBundleUninstallKey, "InstallLocation", folders.at(c.bundle));

    const std::string expected = c.found ? folders.at(c.found) + "/" + frontend::kEngineFileName : "";
    EXPECT_EQ(frontend::FindEngineExecutable(), expected) << c.name;
    EXPECT_EQ(frontend::EngineWorkingFolder(), c.workingFolder ? folders.at(c.workingFolder) : "") << c.name;
  }
  fs::current_path(previous);
  unsetenv("QUILLOMER_SYSTEM_DIR");
}

// The engine starts in its stored folder, whatever the folder's name holds,
// and the module waits for it. The name reaches the module's standard error
// escaped: one holding a terminal's control sequence (the C1 CSI among them)
// recoloured the terminal the module was started from, a bidi override
// turned the line around, and a CP1252 name left it no UTF-8.
TEST(ScreensaverModuleProgramTest, RunsTheEngineInItsFolderAndWaits) {
  const struct {
    const char* name;
    std::string folder;
    std::string shown;
  } cases[] = {
      {"plain", "install dir", "install dir"},
      {"control sequences, bidi override, CP1252", "inst \x1B[31m \xC2\x9B" "2J \xE2\x80\xAE Caf\xE9",
       "inst \\x1B[31m \\u009B2J \\u202E Caf\\xE9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    win32_testing::TempFolder root("module");
    const std::string registry = root / "registry";
    const std::string install = root / c.folder;
    const std::string shown = root / c.shown;
    const std::string work = root / "work";
    fs::create_directories(install);
    fs::create_directories(work);
    InstallStubEngine(install);
    setenv("QUILLOMER_REGISTRY_DIR", registry.c_str(), 1);
    SetAppPath(frontend::kSettingsKey, "AppPath", install);
    unsetenv("QUILLOMER_REGISTRY_DIR");

    int runs = 0;
    for (const char* runSwitch : {"/s", "-S"}) {
      const std::string report = root / ("report" + std::to_string(++runs));
      const ModuleRun run = RunModule({runSwitch}, registry, work, report);
      EXPECT_EQ(run.exitCode, 0) << run.errors;
      const std::string text = ReadFile(report);
      EXPECT_NE(text.find("started\n"), std::string::npos) << runSwitch << ": " << run.errors;
      EXPECT_NE(text.find("folder=" + install + "\n"), std::string::npos) << text;
      EXPECT_NE(text.find("arguments=0\n"), std::string::npos) << text;
      // The module returned only after the engine had ended.
      EXPECT_NE(text.find("ended\n"), std::string::npos) << text;
      EXPECT_NE(run.errors.find("Starting " + shown + "/" + frontend::kEngineFileName + " in " + shown + "\n"),
                std::string::npos)
          << run.errors;
      EXPECT_EQ(test_support::UnsafeLogText(run.errors), "");
    }
  }
}

// A desktop's idle hook starts the module from its own current folder, with
// no installation in the registry: the engine beside the module is found.
TEST(ScreensaverModuleProgramTest, FindsTheEngineBesideItselfFromAnyFolder) {
  win32_testing::TempFolder root("module");
  const std::string install = root / "installed programs";
  const std::string work = root / "work";
  fs::create_directories(work);
  const std::string module = InstallModule(install);
  InstallStubEngine(install);

  const std::string report = root / "report";
  const ModuleRun run = RunModule({"/s"}, root / "registry", work, report, module);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.errors.find("Can't find the main file!"), std::string::npos) << run.errors;
  const std::string text = ReadFile(report);
  EXPECT_NE(text.find("started\n"), std::string::npos) << run.errors;
  // No installation names a working folder: the engine runs in the module's.
  EXPECT_NE(text.find("folder=" + work + "\n"), std::string::npos) << text;
  EXPECT_NE(text.find("ended\n"), std::string::npos) << text;
}

// cmake --install puts both programs into one folder, from which the module
// starts the engine wherever it is started from.
TEST(ScreensaverInstallTest, BothProgramsLandInOneFolderAndTheModuleFindsTheEngine) {
  win32_testing::TempFolder root("install");
  const std::string prefix = root / "prefix";
  const std::string command = std::string("\"") + QUILLOMER_CMAKE + "\" --install \"" + QUILLOMER_BUILD_DIR +
                              "\" --prefix \"" + prefix + "\" > \"" + (root / "install.txt") + "\" 2>&1";
  ASSERT_EQ(system(command.c_str()), 0) << ReadFile(root / "install.txt");

  const std::string folder = prefix + "/" + QUILLOMER_INSTALL_DIR;
  const std::string module = folder + "/" + frontend::kProductTitle + ".scr";
  const std::string engine = folder + "/" + frontend::kEngineFileName;
  for (const std::string& program : {module, engine}) {
    struct stat info;
    ASSERT_EQ(stat(program.c_str(), &info), 0) << program << " is not installed:\n" << ReadFile(root / "install.txt");
    EXPECT_TRUE(info.st_mode & S_IXUSR) << program;
  }

  // The installed module finds the engine beside it; a stand-in takes the
  // engine's place so that nothing full-screen starts.
  InstallStubEngine(folder);
  const std::string work = root / "work";
  fs::create_directories(work);
  const ModuleRun run = RunModule({"/s"}, root / "registry", work, root / "report", module);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_NE(ReadFile(root / "report").find("ended\n"), std::string::npos) << run.errors;
}

TEST(ScreensaverModuleProgramTest, MissingOrBrokenEngineIsToldAndTheModuleEnds) {
  win32_testing::TempFolder root("module");
  const std::string registry = root / "registry";
  const std::string work = root / "work";
  const std::string install = root / "install";
  fs::create_directories(work);
  fs::create_directories(install);

  ModuleRun run = RunModule({"/s"}, registry, work, root / "report");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_NE(run.errors.find("Can't find the main file! Please reinstall screensaver."), std::string::npos)
      << run.errors;

  // A file that cannot be started: the second message.
  InstallStubEngine(install, 0644);
  setenv("QUILLOMER_REGISTRY_DIR", registry.c_str(), 1);
  SetAppPath(frontend::kSettingsKey, "AppPath", install);
  unsetenv("QUILLOMER_REGISTRY_DIR");
  run = RunModule({"/s"}, registry, work, root / "report");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_NE(run.errors.find("Can't start the screensaver! Please try to restart your computer."), std::string::npos)
      << run.errors;
  EXPECT_FALSE(fs::exists(root / "report"));
}

TEST(ScreensaverModuleProgramTest, OtherModesEndWithoutStartingTheEngine) {
  win32_testing::TempFolder root("module");
  const std::string work = root / "work";
  fs::create_directories(work);
  InstallStubEngine(work);  // the current folder would be found
  const struct {
    std::vector<std::string> switches;
    const char* said;
  } cases[] = {
      {{}, "Configuration\" is cancelled without showing it"},
      {{"/c:77"}, "Configuration\" is cancelled without showing it"},
      // A window to show the preview in is the preview's own test's, on a
      // display; without one the module has no display to open.
      {{"/p"}, "No window to show the preview in"},
      {{"/a"}, "no screensaver password"},
      {{"/t"}, ""},
  };
  for (const auto& c : cases) {
    const ModuleRun run = RunModule(c.switches, root / "registry", work, root / "report");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(run.errors.find(c.said), std::string::npos) << run.errors;
  }
  EXPECT_FALSE(fs::exists(root / "report"));
}

namespace {
// Whether an X server listens on display :number, by its socket file or its
// abstract socket.
bool DisplayListens(int number) {
  const std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
  if (fs::exists(socket)) return true;
  return ReadFile("/proc/net/unix").find("@" + socket + "\n") != std::string::npos;
}

// Every file of a folder with its bytes.
std::map<std::string, std::string> FolderContents(const std::string& folder) {
  std::map<std::string, std::string> contents;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) contents[entry.path().string()] = ReadFile(entry.path().string());
  return contents;
}
}  // namespace

// Where no display answers, each mode that shows something says which
// display it cannot open and ends with the exit code for it; to run the
// screensaver, the real engine says so and the module passes its code on.
TEST(ScreensaverModuleProgramTest, WithoutADisplayEachShowingModeSaysWhichAndFails) {
  ASSERT_FALSE(DisplayListens(987)) << "an X server listens on :987, which the test needs to be free";
  win32_testing::TempFolder root("module");
  const std::string registry = root / "registry", work = root / "work", runtime = root / "runtime";
  const std::string installed = root / "installed";
  for (const std::string& folder : {registry, work, work + "/system", runtime}) fs::create_directories(folder);
  const std::string module = InstallModule(installed);
  // The engine beside the module is the real one.
  fs::create_symlink(QUILLOMER_ENGINE, installed + "/" + frontend::kEngineFileName);
  setenv("QUILLOMER_REGISTRY_DIR", registry.c_str(), 1);
  {
    CRegistryTree settings;
    settings.GetValue("DisableMusic") = CRegistryValue(1);
    ASSERT_TRUE(settings.Write(HKEY_LOCAL_MACHINE, frontend::kSettingsKey));
  }
  unsetenv("QUILLOMER_REGISTRY_DIR");
  const std::map<std::string, std::string> stored = FolderContents(registry);

  const std::string named = "The display \":987\" named by DISPLAY cannot be opened";
  const std::string unnamed = "No display is named (DISPLAY is not set)";
  const struct {
    std::vector<std::string> switches;
    const char* display;  // null: DISPLAY is not set
    bool interactive;     // a run without a person shows no dialog, and needs no display for it
    std::string said;
  } cases[] = {
      {{"/s"}, ":987", false, named + "; the screensaver cannot be shown\n"},
      {{"/s"}, nullptr, true, unnamed + "; the screensaver cannot be shown\n"},
      {{"/c"}, ":987", true, named + "; the dialogs cannot be shown\n"},
      {{"/c:77"}, nullptr, true, unnamed + "; the dialogs cannot be shown\n"},
      {{"/p", "0x3e00007"}, ":987", false, named + "; the preview cannot be shown\n"},
      {{"/p", "0x3e00007"}, nullptr, true, unnamed + "; the preview cannot be shown\n"},
  };
  for (const auto& c : cases) {
    const std::string what = c.switches[0] + (c.display ? " on :987" : " without DISPLAY");
    SCOPED_TRACE(what);
    const Environment environment = {{"DISPLAY", c.display},
                                     {"WAYLAND_DISPLAY", nullptr},
                                     {"SDL_VIDEODRIVER", nullptr},
                                     {"XSCREENSAVER_WINDOW", nullptr},
                                     {"QUILLOMER_NONINTERACTIVE", c.interactive ? nullptr : "1"},
                                     {"XDG_RUNTIME_DIR", runtime.c_str()},
                                     {"ALSOFT_DRIVERS", "null"}};
    const ModuleRun run = RunModule(c.switches, registry, work, root / "report", module, environment);
    EXPECT_EQ(run.exitCode, frontend::kExitNoDisplay) << run.errors;
    EXPECT_NE(run.errors.find(c.said), std::string::npos) << run.errors;
    if (c.switches[0] == "/s") {
      EXPECT_NE(run.errors.find("the screensaver was not shown\n"), std::string::npos) << run.errors;
    }
    const std::string engineLog = ReadFile(work + "/system/Quillomer ZR.log");
    for (const char* claim : {"No hardware-accelerated", "MessageBox", "Exception Address"}) {
      EXPECT_EQ(run.errors.find(claim), std::string::npos) << claim << "\n" << run.errors;
      EXPECT_EQ(engineLog.find(claim), std::string::npos) << claim << "\n" << engineLog;
    }
    fs::remove(work + "/system/Quillomer ZR.log");
    EXPECT_EQ(FolderContents(registry), stored) << "the stored settings changed";
  }
}
