#include "platform_files.h"
#include "platform_files_testing.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

namespace platform {

RegularFile OpenRegularFile(const char* path) {
  RegularFile file;
  struct stat named {};
  if (stat(path, &named) == 0 && !S_ISREG(named.st_mode)) {
    file.notRegular = true;
    return file;
  }
  const int descriptor = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (descriptor < 0) {
    file.error = errno;
    return file;
  }
  struct stat opened {};
  if (fstat(descriptor, &opened) != 0 || !S_ISREG(opened.st_mode)) {
    close(descriptor);
    file.notRegular = true;
    return file;
  }
  fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
  file.descriptor = descriptor;
  return file;
}

}  // namespace platform

namespace platform_testing {
namespace {
std::atomic<void (*)(int64_t)> g_ReadHold{nullptr};
}
void SetReadHold(void (*hold)(int64_t offset)) { g_ReadHold = hold; }
void (*ReadHold())(int64_t offset) { return g_ReadHold.load(); }
}  // namespace platform_testing
