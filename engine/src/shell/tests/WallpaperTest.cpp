// The wallpaper mode's start-up entry and settings start: the entry's exact
// form, its case-blind match and its emptying, and the module that is
// started for the settings.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>

#include "shell/Wallpaper.h"
#include "test_support/Files.h"
#include "win32_testing/TempFolder.h"
#include "win32_testing/Waits.h"

namespace {
using test_support::ReadFile;

class WallpaperTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("XDG_CONFIG_HOME", m_Config.Path().c_str(), 1); }
  void TearDown() override { unsetenv("XDG_CONFIG_HOME"); }
  win32_testing::TempFolder m_Config{"config"};
};
}  // namespace

TEST_F(WallpaperTest, TheStartUpEntryIsWrittenMatchedWithoutCaseAndEmptied) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string command = shell::GetAutostartCommand();
  EXPECT_EQ(command, "\"" + self + "\" /w");
  const std::string entry = m_Config / "autostart/KorvimaneAnimatedWallpaper.desktop";
  EXPECT_EQ(shell::AutostartEntryPath(), entry);

  std::string stored = "unread";
  EXPECT_FALSE(shell::ReadAutostartEntry(stored));
  ASSERT_TRUE(shell::WriteAutostartEntry(command));
  EXPECT_EQ(ReadFile(entry),
            "[Desktop Entry]\nType=Application\nName=Quillomer ZR 3D Animated Wallpaper\nExec=" + command + "\n");
  ASSERT_TRUE(shell::ReadAutostartEntry(stored));
  EXPECT_EQ(stored, command);

  std::string upper = command;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return char(toupper(c)); });
  EXPECT_TRUE(shell::AutostartMatches(upper, command));
  EXPECT_FALSE(shell::AutostartMatches("\"/elsewhere/engine\" /w", command));

  // Switched off: the entry stays, emptied and hidden, and no longer matches.
  ASSERT_TRUE(shell::WriteAutostartEntry(""));
  EXPECT_NE(ReadFile(entry).find("\nExec=\nHidden=true\n"), std::string::npos) << ReadFile(entry);
  ASSERT_TRUE(shell::ReadAutostartEntry(stored));
  EXPECT_EQ(stored, "");
  EXPECT_FALSE(shell::AutostartMatches(stored, command));
  EXPECT_FALSE(std::filesystem::exists(entry + ".tmp"));

  // A backslash in a command is kept through the entry's own escaping.
  ASSERT_TRUE(shell::WriteAutostartEntry("\"/opt/a\\\\b\" /w"));
  EXPECT_NE(ReadFile(entry).find("Exec=\"/opt/a\\\\\\\\b\" /w\n"), std::string::npos) << ReadFile(entry);
  ASSERT_TRUE(shell::ReadAutostartEntry(stored));
  EXPECT_EQ(stored, "\"/opt/a\\\\b\" /w");
}

TEST_F(WallpaperTest, TheSettingsStartRunsTheModuleBesideTheEngine) {
  win32_testing::TempFolder folder("module");
  const std::string plain = folder / "Quillomer ZR 3D Screensaver.scr";
  const std::string underscored = folder / "Quillomer_ZR_3D_Screensaver.scr";
  const std::string seen = folder / "seen.txt";
  std::ofstream(plain) << "#!/bin/sh\necho \"plain $*\" > '" << seen << "'\n";
  chmod(plain.c_str(), 0755);
  EXPECT_EQ(shell::SettingsModulePath(folder.Path()), plain);

  ASSERT_TRUE(shell::StartSettingsModule(folder.Path()));
  // The started shell writes its line at once, seconds later on a loaded
  // machine: a minute without it is a hang.
  win32_testing::WaitUntil([&] { return !ReadFile(seen).empty(); }, 60, 20);
  EXPECT_EQ(ReadFile(seen), "plain /c\n");

  // The underscored name is preferred where it exists.
  std::ofstream(underscored) << "#!/bin/sh\n";
  EXPECT_EQ(shell::SettingsModulePath(folder.Path()), underscored);
  // A module that is not there is a failed start.
  win32_testing::TempFolder empty("empty");
  EXPECT_FALSE(shell::StartSettingsModule(empty.Path()));
}
