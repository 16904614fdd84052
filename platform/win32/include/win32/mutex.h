// Named mutexes, as the engine uses them: one program instance at a time.
//
// CreateMutexA with a name takes a lock file "<name>.lock" in the user's
// runtime folder ($XDG_RUNTIME_DIR, else the per-user state folder of
// GetSystemDirectoryA), opened close-on-exec and held with flock for as long
// as the handle lives. When another process already holds it, the handle
// still comes back and GetLastError answers ERROR_ALREADY_EXISTS, as for a
// mutex that someone else created first. The system drops the lock when the
// holder ends, however it ends, so a crashed instance never blocks the next.
// Without a name the mutex is the process's own.
// Does not: wait on, own or release a mutex (WaitForSingleObject answers at
//   once; the lock is the name's existence), or take a name holding '/'
//   (refused with ERROR_INVALID_NAME).
#pragma once

#include "win32/base.h"
#include "win32/handles.h"

#define ERROR_INVALID_NAME 123L

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCSTR name);
#define CreateMutex CreateMutexA

namespace win32 {
// The folder of the lock files: $XDG_RUNTIME_DIR when it is an absolute path,
// else SystemDirectory().
std::string RuntimeDirectory();
}  // namespace win32
