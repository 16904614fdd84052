#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "windows.h"

DWORD GetFileAttributesA(LPCSTR path) {
  struct stat st;
  if (!path || !*path || stat(path, &st) != 0) {
    SetLastError(errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : ERROR_FILE_NOT_FOUND);
    return INVALID_FILE_ATTRIBUTES;
  }
  if (S_ISDIR(st.st_mode)) return FILE_ATTRIBUTE_DIRECTORY;
  return access(path, W_OK) == 0 ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
}
