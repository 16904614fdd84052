// Names both programs share: the product title and the registry keys formed
// from it.
#pragma once

#include <string>

namespace frontend {
inline const std::string kProductTitle = "Quillomer ZR 3D Screensaver";
// The engine program's file name; the module looks for it in a list of folders.
inline const std::string kEngineFileName = kProductTitle + ".exe";
// The settings key under HKEY_LOCAL_MACHINE.
inline const std::string kSettingsKey = "Software\\Korvimane\\" + kProductTitle;
// The installers' keys under HKEY_LOCAL_MACHINE, each holding "InstallLocation".
inline const std::string kUninstallKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + kProductTitle + "_is1";
inline const std::string kBundleUninstallKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + kProductTitle + " and Animated Wallpaper_is1";
// Either program's exit code when no display can be opened to show what it
// was asked to; the module passes the engine's on.
constexpr int kExitNoDisplay = 3;
// The engine's exit code when the host's XSCREENSAVER_WINDOW is no X window
// id at all (not a number, 0, or beyond X's 29 bits), or names a window that
// nothing can be drawn into (InputOnly): the host's mistake.
constexpr int kExitNoHostWindow = 4;
}  // namespace frontend
