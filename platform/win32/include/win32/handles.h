// Kernel handles: WaitForSingleObject and CloseHandle over objects that other
// groups register (processes here; threads and events may join by deriving
// from win32::KernelObject). A handle keeps its object alive until closed.
// Does not: wait on several objects at once, duplicate handles, or name
//   objects across processes.
#pragma once

#include <memory>

#include "win32/base.h"

// Accepted where Windows takes it; nothing here reads it.
typedef struct _SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *PSECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

#define WAIT_OBJECT_0 0x00000000u
#define WAIT_ABANDONED 0x00000080u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu

BOOL CloseHandle(HANDLE handle);
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);

namespace win32 {
class KernelObject {
 public:
  virtual ~KernelObject() = default;
  // WAIT_OBJECT_0 once signalled, WAIT_TIMEOUT after the time, or WAIT_FAILED.
  virtual DWORD Wait(DWORD milliseconds) = 0;
};

// A new handle for the object; the object lives while any handle does.
HANDLE AddHandle(std::shared_ptr<KernelObject> object);
// The object behind a handle, or null for one that is closed or unknown.
std::shared_ptr<KernelObject> FindHandle(HANDLE handle);
}  // namespace win32
