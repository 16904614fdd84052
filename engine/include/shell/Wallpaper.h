// The wallpaper mode's pieces that stand apart from the application: the
// start-up entry that would start the program as the desktop's wallpaper at
// login, and the start of the screensaver module's settings dialog from the
// tray menu. The mode itself is never entered (see ScreensaverApp.h).
//
// The start-up entry is an XDG autostart entry,
// "$XDG_CONFIG_HOME/autostart/KorvimaneAnimatedWallpaper.desktop" (else
// "~/.config/autostart/..."), whose Exec line is the start-up command; an
// emptied entry keeps an empty Exec line and is hidden, so the desktop starts
// nothing from it.
//
// Does not: find the module in a system folder (it is installed beside the
// engine), or tell the module's file system apart (any folder may hold the
// underscored name).
#pragma once

#include <string>

namespace shell {
// The program file's full path in double quotes, then " /w"; the characters
// an Exec line quotes (", `, $ and \) are escaped inside the quotes, and a
// '%' is doubled.
std::string GetAutostartCommand();
std::string AutostartEntryPath();
// The entry's command; false when there is no entry to read.
bool ReadAutostartEntry(std::string& command);
// The command of an entry's text (its first Exec line); false when it has
// none.
bool ParseAutostartEntry(const std::string& text, std::string& command);
// Written whole (temporary file, then rename); an empty command empties and
// hides the entry.
bool WriteAutostartEntry(const std::string& command);
// The entry counts as this program's when its command equals the program's
// own without regard to letter case.
bool AutostartMatches(const std::string& stored, const std::string& command);

// The module "Quillomer ZR 3D Screensaver.scr" in folder: its name with every
// blank made an underscore when such a file exists there, else its own name.
std::string SettingsModulePath(const std::string& folder);
// Starts the module's settings dialog ("/c") without waiting for it; folder
// empty: the engine's own folder. Logs the command line and how it went.
bool StartSettingsModule(const std::string& folder = std::string());
}  // namespace shell
