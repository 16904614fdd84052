// Modules loaded by name: LoadLibraryA and GetProcAddress over the modules the
// platform layer itself provides. A program asks for a system library by its
// Windows name ("powrprof.dll") and gets it when the layer offers that
// library's calls on this machine (power management when a power service
// answers), else null with ERROR_MOD_NOT_FOUND, as for a missing library.
// Does not: load shared objects from files, run module entry points, or
//   resolve exports by ordinal.
#pragma once

#include <initializer_list>
#include <string>

#include "win32/base.h"
#include "win32/errors.h"

typedef void (*FARPROC)();

HMODULE LoadLibraryA(LPCSTR name);
BOOL FreeLibrary(HMODULE module);
// Null with ERROR_PROC_NOT_FOUND for a name the module does not export.
FARPROC GetProcAddress(HMODULE module, LPCSTR name);
#define LoadLibrary LoadLibraryA

namespace win32 {
struct ModuleExport {
  const char* name;
  FARPROC function;
};
// Offers a module under its Windows name (matched without regard to case).
// available is asked at every LoadLibraryA; null means always available.
void RegisterModule(const char* name, bool (*available)(), std::initializer_list<ModuleExport> exports);
}  // namespace win32
