#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform_log.h"
#include "platform_utf8.h"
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
  } else if (const std::string home = HomeDirectory(); !home.empty()) {
    dir = home + "/.local/state/quillomer";
  } else {
    // Made private by FallbackFolder; empty when there is none.
    return FallbackFolder();
  }
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  if (!MakeDirectories(dir))
    platform::Log("Cannot create the state folder %s: %s\n", platform::EscapedText(dir).c_str(), strerror(errno));
  return dir;
}

std::string HomeDirectory() {
  if (const char* home = getenv("HOME"); home && *home == '/') return home;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? size_t(size) : 16384);
  for (;;) {
    struct passwd entry;
    struct passwd* found = nullptr;
    const int error = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
    if (error == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (error == 0 && found && found->pw_dir && found->pw_dir[0] == '/') return found->pw_dir;
    return std::string();
  }
}

bool MakePrivateFolder(const std::string& path) {
  const std::string shown = platform::EscapedText(path);
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    platform::Log("Cannot create the folder %s: %s\n", shown.c_str(), strerror(errno));
    return false;
  }
  // Checked through a descriptor that did not follow a link, so that the
  // folder checked is the folder used.
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    platform::Log("The folder %s is not used: %s\n", shown.c_str(),
                  errno == ELOOP || errno == ENOTDIR ? "it is a symbolic link or not a folder" : strerror(errno));
    return false;
  }
  struct stat st;
  bool ok = fstat(fd, &st) == 0;
  if (ok && st.st_uid != geteuid()) {
    platform::Log("The folder %s is not used: another user owns it\n", shown.c_str());
    ok = false;
  } else if (ok && (st.st_mode & 077) != 0) {
    platform::Log("The folder %s is not used: other users may enter it\n", shown.c_str());
    ok = false;
  }
  close(fd);
  return ok;
}

std::string FallbackFolderAt(const std::string& base) {
  // The usual name, then a few numbered ones. Every program of the user walks
  // the same list and stops at the same folder, so the module and the engine
  // share it and a run leaves nothing new behind; a name another user holds
  // is passed over, as are all of them when every one is taken.
  constexpr int kNames = 8;
  for (int n = 0; n < kNames; ++n) {
    const std::string folder = n == 0 ? base : base + "-" + std::to_string(n);
    if (!MakePrivateFolder(folder)) continue;
    if (n > 0)
      platform::Log("Using the folder %s in place of %s\n", platform::EscapedText(folder).c_str(),
                    platform::EscapedText(base).c_str());
    return folder;
  }
  platform::Log("No private folder could be had at %s or the %d names beside it\n", platform::EscapedText(base).c_str(),
                kNames - 1);
  return std::string();
}

std::string FallbackFolder() {
  static std::once_flag once;
  static std::string folder;
  std::call_once(once, [] { folder = FallbackFolderAt("/tmp/quillomer-" + std::to_string(getuid())); });
  return folder;
}

FILE* OpenFileNoFollow(const std::string& path, const char* mode) {
  if (!mode || (mode[0] != 'w' && mode[0] != 'a')) {
    errno = EINVAL;
    return nullptr;
  }
  const bool update = strchr(mode, '+') != nullptr;
  int flags = (update ? O_RDWR : O_WRONLY) | O_CREAT | O_NOFOLLOW | O_CLOEXEC;
  flags |= mode[0] == 'w' ? O_TRUNC : O_APPEND;
  const int fd = open(path.c_str(), flags, 0600);
  if (fd < 0) return nullptr;
  FILE* file = fdopen(fd, mode);
  if (!file) close(fd);
  return file;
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
