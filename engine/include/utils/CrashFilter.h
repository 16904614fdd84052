// Post-mortem of an unhandled fault: the fault address, a dump of 400 stack
// words and the registers go to the main log, then the crash callback runs
// (the application restarts itself in error-report mode from there).
// The filter runs inside the fault's signal handler, so it writes through
// CLog::WriteFromSignalHandler only: the fault may have struck inside malloc,
// stdio or a log call while other threads run on.
#pragma once

#include "windows.h"

// Set by the application; called after the post-mortem and after fatal
// start-up errors. Null until then. It runs inside the signal handler too:
// it must be async-signal-safe (CLog::WriteFromSignalHandler, no heap, no
// stdio, no locks; it ends the process with _exit, never exit).
extern void (*g_CrashCallback)();

// Installed with SetUnhandledExceptionFilter. Always returns
// EXCEPTION_EXECUTE_HANDLER when the callback returns.
LONG WINAPI CrashExceptionFilter(EXCEPTION_POINTERS* info);
