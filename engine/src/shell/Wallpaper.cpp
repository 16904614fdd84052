/*
 * Keeps the desktop's start-up entry for this program and starts the settings module that lies
 * beside it. GetAutostartCommand builds the command from the running program's own path,
 * WriteAutostartEntry stores it in a .desktop file, ReadAutostartEntry takes it back through
 * ParseAutostartEntry, and AutostartMatches tells whether a stored command is the expected one.
 * Two layers of escaping are involved: the command carries its own quoting, and the file then
 * doubles each backslash, which the parser undoes. No state is kept here, so each call looks up
 * the environment and the disk afresh.
 */
#include "shell/Wallpaper.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform_utf8.h"
#include "utils/Log.h"
#include "utils/WholeFile.h"
#include "windows.h"

namespace {
const char kModuleName[] = "Quillomer ZR 3D Screensaver.scr";
const char kEntryName[] = "KorvimaneAnimatedWallpaper";
// STARTUPINFOA's flag for its show-window field (the process layer takes it
// and starts every program shown).
constexpr DWORD kUseShowWindow = 0x00000001u;

std::string ProgramPath() {
  std::vector<char> buffer(4096);
  for (;;) {
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return std::string();
    // readlink cuts a long path without an error and adds no terminator, so a result that fills
    // the buffer may be incomplete. Only a shorter one is taken; otherwise the buffer doubles
    // (4096, then 8192) and the link is read again.
    if (size_t(n) < buffer.size()) return std::string(buffer.data(), size_t(n));
    buffer.resize(buffer.size() * 2);
  }
}

std::string Lower(std::string text) {
  // The unsigned char parameter matters: tolower is undefined for the negative values that bytes
  // above 127 have where char is signed.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(tolower(c)); });
  return text;
}

bool Exists(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0;
}
}  // namespace

namespace shell {
std::string GetAutostartCommand() {
  std::string quoted;
  for (const char c : ProgramPath()) {
    // Inside the quotes of an Exec value these four characters need a backslash, and a percent
    // sign is doubled because a single one starts a field code. /opt/a$b/50% becomes
    // "/opt/a\$b/50%%" /w.
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
    if (c == '%') quoted += '%';
  }
  return "\"" + quoted + "\" /w";
}

std::string AutostartEntryPath() {
  std::string folder;
  // A relative XDG_CONFIG_HOME is passed over, as the base directory specification asks, and HOME
  // decides instead. With neither usable the path is empty, which readers and writers take as
  // failure.
  if (const char* config = getenv("XDG_CONFIG_HOME"); config && *config == '/') {
    folder = config;
  } else if (const char* home = getenv("HOME"); home && *home) {
    folder = std::string(home) + "/.config";
  } else {
    return std::string();
  }
  return folder + "/autostart/" + kEntryName + ".desktop";
}

// Takes the first line that begins with Exec= and looks no further, whatever group it stands in. A
// bare "Exec=" returns true with an empty command; false means that no such line was found.
bool ParseAutostartEntry(const std::string& text, std::string& command) {
  command.clear();
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    if (line.compare(0, 5, "Exec=") != 0) continue;
    // String values escape a backslash as two.
    for (size_t i = 5; i < line.size(); ++i) {
      if (line[i] == '\\' && i + 1 < line.size()) ++i;
      command += line[i];
    }
    return true;
  }
  return false;
}

bool ReadAutostartEntry(std::string& command) {
  const std::string path = AutostartEntryPath();
  std::ifstream file(path, std::ios::binary);
  if (path.empty() || !file) return false;
  std::stringstream text;
  text << file.rdbuf();
  // An entry without an Exec line starts nothing.
  ParseAutostartEntry(text.str(), command);
  return true;
}

bool WriteAutostartEntry(const std::string& command) {
  const std::string path = AutostartEntryPath();
  // A line break would end the Exec line early and turn the rest of the command into lines of
  // their own.
  if (path.empty() || command.find('\n') != std::string::npos) return false;
  const std::string folder = path.substr(0, path.rfind('/'));
  const std::string config = folder.substr(0, folder.rfind('/'));
  // mkdir makes one level at a time, so the parent goes first. The results are ignored because the
  // folders usually exist already.
  mkdir(config.c_str(), 0700);
  mkdir(folder.c_str(), 0700);
  std::string exec;
  for (const char c : command) {
    if (c == '\\') exec += '\\';
    exec += c;
  }
  std::string text = "[Desktop Entry]\nType=Application\nName=Quillomer ZR 3D Animated Wallpaper\nExec=" + exec + "\n";
  // An empty command switches the start-up off: Hidden=true makes the desktop treat the entry as
  // deleted.
  if (command.empty()) text += "Hidden=true\n";
  return WriteFileWhole(path, text);
}

bool AutostartMatches(const std::string& stored, const std::string& command) {
  return !stored.empty() && Lower(stored) == Lower(command);
}

std::string SettingsModulePath(const std::string& folder) {
  std::string underscored = kModuleName;
  std::replace(underscored.begin(), underscored.end(), ' ', '_');
  // The name with underscores wins when such a file exists. The name with blanks is returned
  // unchecked, so a missing module shows only when it is started.
  if (Exists(folder + "/" + underscored)) return folder + "/" + underscored;
  return folder + "/" + kModuleName;
}

bool StartSettingsModule(const std::string& folder) {
  std::string where = folder;
  if (where.empty()) {
    const std::string program = ProgramPath();
    where = program.substr(0, program.rfind('/'));
  }
  std::string commandLine = "\"" + SettingsModulePath(where) + "\" /c";
  g_Log.Printf("%s", platform::EscapedText(commandLine).c_str());
  STARTUPINFOA startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = kUseShowWindow;
  startup.wShowWindow = SW_SHOWNORMAL;
  PROCESS_INFORMATION process{};
  // The command line is passed as a writable buffer, since CreateProcessA may change it. With no
  // separate program name, the quotes keep a path with blanks together as the first token.
  if (!CreateProcessA(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    g_Log.Printf("failed (%u)\n", unsigned(GetLastError()));
    return false;
  }
  g_Log.Printf("succeeded\n");
  // Closing both handles only gives up this process's hold on them; the settings module runs on.
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  return true;
}
}  // namespace shell
