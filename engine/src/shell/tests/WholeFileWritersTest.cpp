// The files the engine saves (tuning values, camera views, the benchmark's
// options and registration, the wallpaper's start-up entry) are written
// whole through a temporary file of their own beside the target: a link
// planted under a name one could guess ("<target>.tmp") is neither followed
// nor moved over the target, and nothing is left beside it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "benchrove/BenchroveController.h"
#include "scene/ControlledCamera.h"
#include "shell/BenchroveRegistration.h"
#include "shell/Wallpaper.h"
#include "test_support/Files.h"
#include "utils/TuningControl.h"
#include "win32_testing/TempFolder.h"

namespace {
using test_support::ReadFile;

// Runs body with the current folder set to folder.
bool InFolder(const std::string& folder, const std::function<bool()>& body) {
  char previous[4096];
  if (!getcwd(previous, sizeof(previous)) || chdir(folder.c_str()) != 0) return false;
  const bool result = body();
  return chdir(previous) == 0 && result;
}

TEST(WholeFileWritersTest, EachWriterIgnoresALinkBesideItsTargetAndLeavesNothingBehind) {
  win32_testing::TempFolder folder("writers");
  const std::string registrationFolder = folder / "Benchrove/RegisteredApps/KORVIMANE/Quillomer 3D Screensaver";
  const struct {
    const char* name;
    std::string target;
    std::function<bool()> write;
  } cases[] = {
      {"tuning values", folder / "values.txt",
       [&] {
         TuningControl::CControl tuning;
         tuning.GetLeaf("Water.Enable", 1.0f);
         return tuning.SaveValues(folder / "values.txt");
       }},
      {"camera views", folder / CControlledCamera::kStatesFileName,
       [&] {
         return InFolder(folder.Path(), [] {
           CControlledCamera camera;
           return camera.SaveStates();
         });
       }},
      {"benchmark options", folder / "options.txt",
       [&] {
         CBenchroveController controller;
         controller.m_OptionsPath = folder / "options.txt";
         controller.DeclareOptions();
         return controller.SaveOptionsFile();
       }},
      {"benchmark registration", registrationFolder + "/1.0.0",
       [&] {
         setenv("BENCHROVE_DIR", folder.Path().c_str(), 1);
         const int registered =
             brRegisterApplication(1, EngineBenchroveIdentity(), EngineRegistrationValues("/opt/engine", 0));
         unsetenv("BENCHROVE_DIR");
         return registered == 1;
       }},
      {"wallpaper start-up entry", folder / "autostart/KorvimaneAnimatedWallpaper.desktop",
       [&] {
         setenv("XDG_CONFIG_HOME", folder.Path().c_str(), 1);
         const bool written = shell::WriteAutostartEntry("\"/opt/engine\" /w");
         unsetenv("XDG_CONFIG_HOME");
         return written;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    namespace fs = std::filesystem;
    const fs::path target(c.target);
    fs::create_directories(target.parent_path());
    const std::string victim = folder / "victim";
    std::ofstream(victim) << "untouched";
    fs::create_symlink(victim, c.target + ".tmp");

    EXPECT_TRUE(c.write());
    EXPECT_EQ(ReadFile(victim), "untouched");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target))) << "the target is a file of its own";
    EXPECT_FALSE(ReadFile(c.target).empty());
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(c.target + ".tmp"))) << "the planted link stays where it was";
    // Nothing of this writer beside its target but the planted link.
    const std::string planted = target.filename().string() + ".tmp";
    for (const auto& entry : fs::directory_iterator(target.parent_path())) {
      const std::string name = entry.path().filename().string();
      EXPECT_TRUE(name.compare(0, planted.size(), planted) != 0 || name == planted) << "left behind: " << name;
    }
    fs::remove(c.target + ".tmp");
  }
}
}  // namespace
