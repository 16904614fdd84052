#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform_log.h"
#include "platform_utf8.h"
#include "windows.h"

namespace {
class LockFileMutex : public win32::KernelObject {
 public:
  explicit LockFileMutex(int descriptor) : m_Descriptor(descriptor) {}
  ~LockFileMutex() override {
    // Closing the last descriptor of the open file drops the flock.
    if (m_Descriptor >= 0) close(m_Descriptor);
  }
  DWORD Wait(DWORD) override { return WAIT_OBJECT_0; }

 private:
  int m_Descriptor;
};
}  // namespace

namespace win32 {
std::string RuntimeDirectory() {
  const char* runtime = getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime == '/') return runtime;
  return SystemDirectory();
}
}  // namespace win32

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL, LPCSTR name) {
  if (!name || !*name) {
    SetLastError(ERROR_SUCCESS);
    return win32::AddHandle(std::make_shared<LockFileMutex>(-1));
  }
  if (std::string(name).find('/') != std::string::npos) {
    SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  const std::string folder = win32::RuntimeDirectory();
  if (folder.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return nullptr;
  }
  const std::string path = folder + "/" + name + ".lock";
  // O_NOFOLLOW: a link put where the lock goes cannot make us create or
  // truncate another file; the file is never written, only locked.
  const int descriptor = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (descriptor < 0) {
    platform::Log("CreateMutexA: cannot open the lock file %s: %s\n", platform::EscapedText(path).c_str(),
                  strerror(errno));
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  int result;
  while ((result = flock(descriptor, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (result != 0) {
    close(descriptor);
    const HANDLE handle = win32::AddHandle(std::make_shared<LockFileMutex>(-1));
    SetLastError(ERROR_ALREADY_EXISTS);
    return handle;
  }
  const HANDLE handle = win32::AddHandle(std::make_shared<LockFileMutex>(descriptor));
  SetLastError(ERROR_SUCCESS);
  return handle;
}
