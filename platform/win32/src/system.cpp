#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform_log.h"
#include "windows.h"

namespace {
// Copies text into a caller's buffer the way the A functions do: the length
// without terminator on success, the needed size (with terminator) when the
// buffer is too small.
DWORD CopyOut(const std::string& text, LPSTR buffer, DWORD size) {
  if (!buffer || size <= text.size()) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return DWORD(text.size() + 1);
  }
  memcpy(buffer, text.c_str(), text.size() + 1);
  return DWORD(text.size());
}

bool MakeDirectories(const std::string& path) {
  std::string partial;
  size_t pos = 0;
  while (pos != std::string::npos) {
    pos = path.find('/', pos + 1);
    partial = path.substr(0, pos);
    if (partial.empty()) continue;
    if (mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

std::string ExecutablePath() {
  char buffer[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  if (n <= 0) return std::string();
  return std::string(buffer, size_t(n));
}
}  // namespace

namespace win32 {
std::string SystemDirectory() {
  std::string dir;
  if (const char* own = getenv("QUILLOMER_SYSTEM_DIR"); own && *own) {
    dir = own;
  } else if (const char* state = getenv("XDG_STATE_HOME"); state && *state == '/') {
    dir = std::string(state) + "/quillomer";
  } else if (const char* home = getenv("HOME"); home && *home) {
    dir = std::string(home) + "/.local/state/quillomer";
  } else {
    dir = "/tmp/quillomer-" + std::to_string(getuid());
  }
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  if (!MakeDirectories(dir)) platform::Log("Cannot create the state folder %s: %s\n", dir.c_str(), strerror(errno));
  return dir;
}

std::string ModuleDirectory() {
  std::string path = ExecutablePath();
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

bool NonInteractive() {
  const char* value = getenv("QUILLOMER_NONINTERACTIVE");
  return value && strcmp(value, "1") == 0;
}
}  // namespace win32

DWORD GetModuleFileNameA(HMODULE, LPSTR buffer, DWORD size) { return CopyOut(ExecutablePath(), buffer, size); }

UINT GetSystemDirectoryA(LPSTR buffer, UINT size) { return CopyOut(win32::SystemDirectory(), buffer, size); }

DWORD GetCurrentDirectoryA(DWORD size, LPSTR buffer) {
  char cwd[PATH_MAX];
  if (!getcwd(cwd, sizeof(cwd))) return 0;
  return CopyOut(cwd, buffer, size);
}

BOOL SetCurrentDirectoryA(LPCSTR path) { return path && chdir(path) == 0; }

// The running program is the only module there is.
HMODULE GetModuleHandleA(LPCSTR name) {
  static int self;
  return name ? nullptr : reinterpret_cast<HMODULE>(&self);
}

void OutputDebugStringA(LPCSTR text) {
  if (text) fputs(text, stderr);
}
