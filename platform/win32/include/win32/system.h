// Paths of the running program and the per-user system directory.
//
// GetSystemDirectoryA answers the per-user state folder
// ($QUILLOMER_SYSTEM_DIR, else $XDG_STATE_HOME/quillomer, else
// ~/.local/state/quillomer), created on first use: it is where the engine keeps
// its log, as the Windows program keeps it in the system directory.
//
// The home folder is $HOME, else the password database's entry. Only a user
// without either gets a folder under /tmp, and only one that this process
// made or that is already private to the user (see FallbackFolder): another
// user who creates the name first gains nothing.
#pragma once

#include <cstdio>
#include <string>

#include "win32/base.h"

DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size);
UINT GetSystemDirectoryA(LPSTR buffer, UINT size);
DWORD GetCurrentDirectoryA(DWORD size, LPSTR buffer);
BOOL SetCurrentDirectoryA(LPCSTR path);
HMODULE GetModuleHandleA(LPCSTR name);
void OutputDebugStringA(LPCSTR text);

namespace win32 {
// The system directory as a string, without a trailing slash.
std::string SystemDirectory();
// $HOME when it is an absolute path, else the home folder of the password
// database's entry for this user; empty when there is neither.
std::string HomeDirectory();
// Creates the folder with mode 0700, or accepts an existing one only when it
// is a real folder (not a symbolic link) owned by this user that no one else
// may use. False, with a log line, otherwise.
bool MakePrivateFolder(const std::string& path);
// The folder used in place of a home folder: the first of
// "/tmp/quillomer-<uid>", "/tmp/quillomer-<uid>-1" .. "-7" that
// MakePrivateFolder accepts, the same for every program of the user; empty
// when none is. Worked out once per process.
std::string FallbackFolder();
// The same below another base (tests).
std::string FallbackFolderAt(const std::string& base);
// fopen for writing ("w", "w+", "a", "ab", ...) that refuses to follow a
// symbolic link in the last part of the path and creates the file with mode
// 0600: a link placed where a log goes cannot redirect the writes.
FILE* OpenFileNoFollow(const std::string& path, const char* mode);
// The folder of the running executable, without a trailing slash.
std::string ModuleDirectory();
// True when QUILLOMER_NONINTERACTIVE=1: nothing may wait for a person.
bool NonInteractive();
}  // namespace win32

// The processors and memory pages: the online processor count and the page
// size from the C library, the architecture from the build.
#define PROCESSOR_ARCHITECTURE_INTEL 0
#define PROCESSOR_ARCHITECTURE_ARM 5
#define PROCESSOR_ARCHITECTURE_IA64 6
#define PROCESSOR_ARCHITECTURE_AMD64 9
#define PROCESSOR_ARCHITECTURE_ARM64 12
#define PROCESSOR_ARCHITECTURE_UNKNOWN 0xFFFF

typedef struct _SYSTEM_INFO {
  WORD wProcessorArchitecture;
  WORD wReserved;
  DWORD dwPageSize;
  LPVOID lpMinimumApplicationAddress;
  LPVOID lpMaximumApplicationAddress;
  DWORD_PTR dwActiveProcessorMask;
  DWORD dwNumberOfProcessors;
  DWORD dwProcessorType;
  DWORD dwAllocationGranularity;
  WORD wProcessorLevel;
  WORD wProcessorRevision;
} SYSTEM_INFO, *LPSYSTEM_INFO;

void GetSystemInfo(LPSYSTEM_INFO info);
// The same: a program here never runs under an emulation layer.
void GetNativeSystemInfo(LPSYSTEM_INFO info);
