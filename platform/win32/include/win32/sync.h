// Critical sections (re-entrant for the owning thread, as on Windows) and
// interlocked counters.
#pragma once

#include "win32/base.h"

typedef struct _CRITICAL_SECTION {
  // Opaque storage for a recursive pthread mutex.
  alignas(16) unsigned char storage[64];
  int initialized;
} CRITICAL_SECTION, *LPCRITICAL_SECTION;

void InitializeCriticalSection(LPCRITICAL_SECTION section);
void DeleteCriticalSection(LPCRITICAL_SECTION section);
void EnterCriticalSection(LPCRITICAL_SECTION section);
void LeaveCriticalSection(LPCRITICAL_SECTION section);
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section);

LONG InterlockedIncrement(LONG volatile* value);
LONG InterlockedDecrement(LONG volatile* value);
LONG InterlockedExchange(LONG volatile* target, LONG value);

DWORD GetCurrentThreadId();
DWORD GetCurrentProcessId();
