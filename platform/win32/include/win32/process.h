// Processes: GetCommandLineA, CreateProcessA, the exit code.
//
// GetCommandLineA rebuilds the Windows-style command line from this process's
// arguments: the program name in double quotes, then each argument quoted by
// the C runtime's rules, so that a parser written for Windows sees what it
// would see there. CreateProcessA splits its command line by the same rules
// into an argument vector and starts the program with posix_spawn: no shell
// ever sees the command line.
// SpawnProcess may also have the child signalled when its parent ends, and
// start it with its requests to end held until its main takes them.
// Does not: start suspended processes (CREATE_SUSPENDED is refused), give a
//   real thread handle (hThread waits for the process like hProcess), apply
//   the start-up record (windows do not take its placement), or search the
//   Windows folders for a bare program name (PATH is searched instead).
#pragma once

#include <string>
#include <vector>

#include "win32/base.h"
#include "win32/handles.h"

#define STILL_ACTIVE 259u
#define ERROR_BAD_EXE_FORMAT 193L
#define CREATE_SUSPENDED 0x00000004u
#define CREATE_NEW_CONSOLE 0x00000010u
#define CREATE_NO_WINDOW 0x08000000u
#define DETACHED_PROCESS 0x00000008u
#define NORMAL_PRIORITY_CLASS 0x00000020u

typedef struct _STARTUPINFOA {
  DWORD cb;
  LPSTR lpReserved;
  LPSTR lpDesktop;
  LPSTR lpTitle;
  DWORD dwX, dwY, dwXSize, dwYSize, dwXCountChars, dwYCountChars, dwFillAttribute, dwFlags;
  WORD wShowWindow;
  WORD cbReserved2;
  LPBYTE lpReserved2;
  HANDLE hStdInput, hStdOutput, hStdError;
} STARTUPINFOA, *LPSTARTUPINFOA;

typedef struct _PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;
  DWORD dwProcessId;
  DWORD dwThreadId;
} PROCESS_INFORMATION, *PPROCESS_INFORMATION, *LPPROCESS_INFORMATION;

LPSTR GetCommandLineA();
// environment: null for this process's, else "NAME=value\0...\0\0".
BOOL CreateProcessA(LPCSTR applicationName, LPSTR commandLine, LPSECURITY_ATTRIBUTES processAttributes,
                    LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles, DWORD creationFlags,
                    LPVOID environment, LPCSTR currentDirectory, LPSTARTUPINFOA startupInfo,
                    LPPROCESS_INFORMATION processInformation);
// STILL_ACTIVE while running; the exit status, or 128 + the signal number
// for a process that a signal ended (as shells report it).
BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode);
// Ends the program with the code (the C library's exit: open streams are
// flushed).
[[noreturn]] void ExitProcess(UINT exitCode);

namespace win32 {
// The C runtime's quoting of one argument, and the line of a whole vector
// (the program name always quoted).
std::string QuoteArgument(const std::string& argument);
std::string BuildCommandLine(const std::vector<std::string>& arguments);
// The C runtime's split of a command line into arguments.
std::vector<std::string> SplitCommandLine(const std::string& commandLine);
// Starts program (searched on PATH when it has no '/') with the argument
// vector (arguments[0] being its name), in folder unless that is null, with
// the environment (null: this process's); fills the handles. Failures set
// the last error and log one line.
// parentDeathSignal, unless 0, is sent to the child when the calling thread
// ends (the kernel watches the thread that started it, not the process: call
// from the main thread for a child that is to end with the process), however
// it ends, a kill included. A child whose parent is gone before it could ask
// for the signal does not start its program. The signal is lost when the
// program it starts is set-user-ID or has file capabilities.
// holdEndRequests: the child starts with SIGINT, SIGTERM and SIGHUP blocked,
// for a program that takes them itself from the start of its main
// (win32::CatchEndRequests lets them in): one that comes before, passed on
// or the parent-death signal, then waits for it instead of ending it by the
// default action while it loads. Else the child starts with none blocked.
BOOL SpawnProcess(const std::string& program, const std::vector<std::string>& arguments, const char* folder,
                  char* const* environment, LPPROCESS_INFORMATION processInformation, int parentDeathSignal = 0,
                  bool holdEndRequests = false);
}  // namespace win32
