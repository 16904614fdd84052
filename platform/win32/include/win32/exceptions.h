// Unhandled-exception filter over fatal signals. SetUnhandledExceptionFilter
// installs handlers for SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT on an
// alternate signal stack; a fatal signal becomes an EXCEPTION_POINTERS with
// the faulting instruction's address and the registers under their x86 names
// (native width). When the filter returns, the signal's default action ends
// the process. A fault on another thread meanwhile waits for that end; a
// fault inside the filter takes the default action at once. A fault while
// the X server of the window layer's connection is gone is not given to the
// filter: it ends the process as the lost connection does (window.h).
// Does not: continue execution (EXCEPTION_CONTINUE_EXECUTION ends the process
//   too), nest filters, or catch C++ exceptions that are never thrown out of
//   main.
#pragma once

#include "win32/base.h"

#define EXCEPTION_EXECUTE_HANDLER 1
#define EXCEPTION_CONTINUE_SEARCH 0
#define EXCEPTION_CONTINUE_EXECUTION (-1)

#define EXCEPTION_ACCESS_VIOLATION 0xC0000005u
#define EXCEPTION_IN_PAGE_ERROR 0xC0000006u
#define EXCEPTION_ILLEGAL_INSTRUCTION 0xC000001Du
#define EXCEPTION_INT_DIVIDE_BY_ZERO 0xC0000094u
#define EXCEPTION_FLT_INVALID_OPERATION 0xC0000090u
#define EXCEPTION_NONCONTINUABLE_EXCEPTION 0xC0000025u
#define STATUS_FATAL_APP_EXIT 0x40000015u

#define SEM_FAILCRITICALERRORS 0x0001u
#define SEM_NOGPFAULTERRORBOX 0x0002u

typedef struct _EXCEPTION_RECORD {
  DWORD ExceptionCode;
  DWORD ExceptionFlags;
  struct _EXCEPTION_RECORD* ExceptionRecord;
  PVOID ExceptionAddress;
  DWORD NumberParameters;
  ULONG_PTR ExceptionInformation[15];
} EXCEPTION_RECORD, *PEXCEPTION_RECORD;

// The registers of the faulting thread under their x86 names; on x86_64 each
// holds the full 64-bit register (EAX is RAX, EIP is RIP, ...).
typedef struct _CONTEXT {
  ULONG_PTR Eax, Ebx, Ecx, Edx, Edi, Esi, Ebp, Eip, Esp;
  DWORD SegCs, SegDs;
  DWORD EFlags;
} CONTEXT, *PCONTEXT;

typedef struct _EXCEPTION_POINTERS {
  PEXCEPTION_RECORD ExceptionRecord;
  PCONTEXT ContextRecord;
} EXCEPTION_POINTERS, *PEXCEPTION_POINTERS, *LPEXCEPTION_POINTERS;

typedef LONG(WINAPI* LPTOP_LEVEL_EXCEPTION_FILTER)(EXCEPTION_POINTERS* info);

LPTOP_LEVEL_EXCEPTION_FILTER SetUnhandledExceptionFilter(LPTOP_LEVEL_EXCEPTION_FILTER filter);
UINT SetErrorMode(UINT mode);

HANDLE GetCurrentProcess();
// Reads memory of the current process, failing (instead of faulting) on
// unmapped addresses; *read gets the bytes copied before the first gap.
BOOL ReadProcessMemory(HANDLE process, LPCVOID address, LPVOID buffer, SIZE_T size, SIZE_T* read);
