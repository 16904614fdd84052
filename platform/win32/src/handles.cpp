#include <map>
#include <mutex>

#include "windows.h"

namespace {
std::mutex g_mutex;
std::map<HANDLE, std::shared_ptr<win32::KernelObject>> g_handles;
// Handle values count up in steps of 4 as Windows' do; they are never
// dereferenced, and never null or INVALID_HANDLE_VALUE.
uintptr_t g_next = 0x1000;
}  // namespace

namespace win32 {
HANDLE AddHandle(std::shared_ptr<KernelObject> object) {
  std::lock_guard<std::mutex> lock(g_mutex);
  HANDLE handle = reinterpret_cast<HANDLE>(g_next);
  g_next += 4;
  g_handles[handle] = std::move(object);
  return handle;
}

std::shared_ptr<KernelObject> FindHandle(HANDLE handle) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = g_handles.find(handle);
  return it == g_handles.end() ? nullptr : it->second;
}
}  // namespace win32

BOOL CloseHandle(HANDLE handle) {
  std::shared_ptr<win32::KernelObject> object;  // released outside the lock
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = g_handles.find(handle);
  if (it == g_handles.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  object = std::move(it->second);
  g_handles.erase(it);
  return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  std::shared_ptr<win32::KernelObject> object = win32::FindHandle(handle);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  return object->Wait(milliseconds);
}
