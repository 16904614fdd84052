// Events: kernel objects that threads signal and wait on, with manual or
// automatic reset.
//
// Names are the process's own: OpenEventA finds an event that this process
// created under that name, never one of another program (Linux has no
// shared namespace of Windows objects), and fails with ERROR_FILE_NOT_FOUND
// otherwise, as for an event nobody created.
// Does not: share events between processes, inherit handles, or take
//   security descriptors (they are accepted and ignored).
#pragma once

#include "win32/base.h"
#include "win32/handles.h"

#define SYNCHRONIZE 0x00100000u
#define EVENT_MODIFY_STATE 0x0002u
#define EVENT_ALL_ACCESS 0x001F0003u

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCSTR name);
HANDLE OpenEventA(DWORD access, BOOL inheritHandle, LPCSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
#define CreateEvent CreateEventA
#define OpenEvent OpenEventA
