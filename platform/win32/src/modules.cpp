#include <algorithm>
#include <cstring>
#include <cctype>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "detail/power_internal.h"
#include "windows.h"

namespace {
struct Module : HINSTANCE__ {
  std::string name;
  bool (*available)() = nullptr;
  std::vector<win32::ModuleExport> exports;
  int loads = 0;
};

struct Modules {
  std::mutex mutex;
  std::map<std::string, std::unique_ptr<Module>> byName;
};

Modules& TheModules() {
  static Modules modules;
  return modules;
}

std::string Key(const char* name) {
  std::string key(name ? name : "");
  std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return key;
}

Module* Find(HMODULE handle) {
  Modules& modules = TheModules();
  for (auto& entry : modules.byName)
    if (entry.second.get() == handle) return entry.second.get();
  return nullptr;
}
}  // namespace

void win32::RegisterModule(const char* name, bool (*available)(), std::initializer_list<ModuleExport> exports) {
  Modules& modules = TheModules();
  std::lock_guard<std::mutex> lock(modules.mutex);
  auto module = std::make_unique<Module>();
  module->name = Key(name);
  module->available = available;
  module->exports.assign(exports.begin(), exports.end());
  modules.byName[module->name] = std::move(module);
}

HMODULE LoadLibraryA(LPCSTR name) {
  // The layer's own modules, named here so that the linker keeps them.
  static std::once_flag builtIn;
  std::call_once(builtIn, [] { win32::detail::RegisterPowerModules(); });
  Module* module = nullptr;
  {
    Modules& modules = TheModules();
    std::lock_guard<std::mutex> lock(modules.mutex);
    auto it = modules.byName.find(Key(name));
    if (it != modules.byName.end()) module = it->second.get();
  }
  // Asked outside the lock: the answer may take a round trip to a service.
  if (!module || (module->available && !module->available())) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(TheModules().mutex);
  ++module->loads;
  return module;
}

BOOL FreeLibrary(HMODULE handle) {
  std::lock_guard<std::mutex> lock(TheModules().mutex);
  Module* module = Find(handle);
  if (!module || module->loads == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  --module->loads;
  return TRUE;
}

FARPROC GetProcAddress(HMODULE handle, LPCSTR name) {
  std::lock_guard<std::mutex> lock(TheModules().mutex);
  Module* module = Find(handle);
  if (!module || !name) {
    SetLastError(module ? ERROR_PROC_NOT_FOUND : ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  for (const win32::ModuleExport& entry : module->exports)
    if (strcmp(entry.name, name) == 0) return entry.function;
  SetLastError(ERROR_PROC_NOT_FOUND);
  return nullptr;
}
