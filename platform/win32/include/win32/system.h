// Paths of the running program and the per-user system directory.
//
// GetSystemDirectoryA answers the per-user state folder
// ($QUILLOMER_SYSTEM_DIR, else $XDG_STATE_HOME/quillomer, else
// ~/.local/state/quillomer), created on first use: it is where the engine keeps
// its log, as the Windows program keeps it in the system directory.
#pragma once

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
// The folder of the running executable, without a trailing slash.
std::string ModuleDirectory();
// True when QUILLOMER_NONINTERACTIVE=1: nothing may wait for a person.
bool NonInteractive();
}  // namespace win32
