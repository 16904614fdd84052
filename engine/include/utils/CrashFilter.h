// Post-mortem of an unhandled fault: the fault address, a dump of 400 stack
// words and the registers go to the main log, then the crash callback runs
// (the application restarts itself in error-report mode from there).
#pragma once

#include "windows.h"

// Set by the application; called after the post-mortem and after fatal
// start-up errors. Null until then.
extern void (*g_CrashCallback)();

// Installed with SetUnhandledExceptionFilter. Always returns
// EXCEPTION_EXECUTE_HANDLER when the callback returns.
LONG WINAPI CrashExceptionFilter(EXCEPTION_POINTERS* info);
