// The benchmark plug-in client: loads the plug-in named by the init string,
// checks its version and table, and forwards each call to the table's entry.
// Plain process-wide state: one plug-in per process, driven from the main
// thread only.
#include "benchrove/Benchrove.h"
#include "platform_utf8.h"

#include <dlfcn.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {
struct ClientState {
  int initialised = 0;
  void* module = nullptr;
  brPluginInitFunction pluginInit = nullptr;
  char* path = nullptr;
  char* options = nullptr;
  brFunctionTable table{};
  brClientVersion clientVersion{};
  brPluginVersion pluginVersion{};
};
ClientState g_Client;

// The plug-in path holds at most this many UTF-16 units, terminator included.
constexpr size_t kMaxPathUnits = 2048;

void Error(const char* text) { fprintf(stderr, "ERROR: %s\n", text); }

// A call without a client says so once, not on every frame of a run whose
// plug-in is missing; each start opens a new stretch that may say it again.
bool g_NotInitialisedSaid = false;

bool NotInitialised() {
  if (g_Client.initialised) return false;
  if (!g_NotInitialisedSaid) Error("BR not initialized.");
  g_NotInitialisedSaid = true;
  return true;
}

// How many UTF-16 units the UTF-8 text takes with its terminator; 0 when it
// is not UTF-8 (overlong forms, surrogates and values past U+10FFFF count as
// not UTF-8).
size_t Utf16Units(const char* text) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  size_t units = 1;
  while (*p) {
    unsigned c = *p;
    int more;
    unsigned code, least;
    if (c < 0x80) {
      more = 0, code = c, least = 0;
    } else if ((c & 0xE0) == 0xC0) {
      more = 1, code = c & 0x1F, least = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      more = 2, code = c & 0x0F, least = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      more = 3, code = c & 0x07, least = 0x10000;
    } else {
      return 0;
    }
    ++p;
    for (int i = 0; i < more; ++i, ++p) {
      if ((*p & 0xC0) != 0x80) return 0;
      code = (code << 6) | (*p & 0x3F);
    }
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    units += code >= 0x10000 ? 2 : 1;
  }
  return units;
}

bool LoadPlugin(const char* path) {
  const size_t units = Utf16Units(path);
  if (units == 0) {
    fprintf(stderr, "Benchrove MultiByteToWideChar returned error: ERROR_NO_UNICODE_TRANSLATION\n");
    return false;
  }
  if (units > kMaxPathUnits) {
    fprintf(stderr, "Benchrove MultiByteToWideChar returned error: ERROR_INSUFFICIENT_BUFFER\n");
    return false;
  }
  // An empty path would name the program itself to dlopen.
  g_Client.module = *path ? dlopen(path, RTLD_NOW | RTLD_LOCAL) : nullptr;
  if (!g_Client.module) {
    fprintf(stderr, "Benchrove Failed loading: '%s'\n", platform::EscapedText(path).c_str());
    return false;
  }
  g_Client.pluginInit = reinterpret_cast<brPluginInitFunction>(dlsym(g_Client.module, "brPluginInit"));
  if (!g_Client.pluginInit) {
    Error("Plugin does not have the correct entry point.");
    return false;
  }
  return true;
}
}  // namespace

extern "C" {

void brShutdown(void) {
  free(g_Client.path);
  free(g_Client.options);
  g_Client.path = g_Client.options = nullptr;
  g_Client.initialised = 0;
  g_Client.pluginInit = nullptr;
  memset(&g_Client.table, 0, sizeof(g_Client.table));
  if (g_Client.module) dlclose(g_Client.module);
  g_Client.module = nullptr;
}

int brInit(const char* initString, brClientVersion* version) {
  g_NotInitialisedSaid = false;
  if (g_Client.initialised) {
    Error("brInit() called more than once.");
    brShutdown();
    return 0;
  }
  if (!initString) initString = "";
  const size_t length = strlen(initString);
  g_Client.path = static_cast<char*>(calloc(length + 1, 1));
  g_Client.options = static_cast<char*>(calloc(length + 1, 1));
  if (!g_Client.path || !g_Client.options) {
    brShutdown();
    return 0;
  }
  std::string text(initString);
  for (size_t at = text.find("%20"); at != std::string::npos; at = text.find("%20", at + 1)) text.replace(at, 3, " ");
  const size_t semicolon = text.find(';');
  const std::string path = text.substr(0, semicolon);
  const std::string options = semicolon == std::string::npos ? std::string() : text.substr(semicolon + 1);
  memcpy(g_Client.path, path.c_str(), path.size() + 1);
  memcpy(g_Client.options, options.c_str(), options.size() + 1);

  g_Client.pluginInit = nullptr;
  memset(&g_Client.table, 0, sizeof(g_Client.table));
  if (!LoadPlugin(g_Client.path)) {
    Error("Couldn't load the plugin.");
    brShutdown();
    return 0;
  }

  g_Client.clientVersion = brClientVersion{1, 0, 0, 1};
  g_Client.pluginVersion = brPluginVersion{0, 0};
  const brFunctionTable* table = g_Client.pluginInit(g_Client.options, &g_Client.pluginVersion, g_Client.clientVersion);
  const brPluginVersion& plugin = g_Client.pluginVersion;
  if (!(plugin.major > 0 || (plugin.major == 0 && plugin.minor >= 6))) {
    char text[1024];
    snprintf(text, sizeof(text), "Minimum required version is %d.%d.  Plugin version is %d.%d.", 0, 6, plugin.major,
             plugin.minor);
    Error(text);
    brShutdown();
    return 0;
  }
  // A size word that stops short of the next-command entry would leave the
  // copied table without the one entry that is called unchecked.
  const size_t needed = offsetof(brFunctionTable, nextCommand) + sizeof(table->nextCommand);
  if (!table || table->size < needed || !table->nextCommand) {
    Error("Plugin is misconfigured.");
    brShutdown();
    return 0;
  }
  memcpy(&g_Client.table, table, table->size < sizeof(brFunctionTable) ? table->size : sizeof(brFunctionTable));
  // The copy's size word says what the client holds, not what was offered.
  if (g_Client.table.size > sizeof(brFunctionTable)) g_Client.table.size = sizeof(brFunctionTable);
  g_Client.initialised = 1;
  if (version) *version = g_Client.clientVersion;
  return 1;
}

int brNextCommand(brCommandRecord* command) {
  if (NotInitialised()) return 0;
  const int code = g_Client.table.nextCommand(command);
  if (code == BR_COMMAND_EXIT) brShutdown();
  if (command) command->code = code;
  return code;
}

brOptionValueRecord* brNextOptionValue(void) {
  if (NotInitialised() || !g_Client.table.nextOptionValue) return nullptr;
  return g_Client.table.nextOptionValue();
}

void brDeclareOption(brOptionRecord* option) {
  if (!NotInitialised() && g_Client.table.declareOption) g_Client.table.declareOption(option);
}

void brReportOptionValue(const char* name, int32_t type, const void* value) {
  if (!NotInitialised() && g_Client.table.reportOptionValue) g_Client.table.reportOptionValue(name, type, value);
}

void brDeclareBenchmark(const char* name) {
  if (!NotInitialised() && g_Client.table.declareBenchmark) g_Client.table.declareBenchmark(name);
}

void brReportResult(const char* name, int32_t type, const void* value) {
  if (!NotInitialised() && g_Client.table.reportResult) g_Client.table.reportResult(name, type, value);
}

void brBeginRun(void) {
  if (!NotInitialised() && g_Client.table.beginRun) g_Client.table.beginRun();
}

void brFrameTime(double seconds) {
  if (!NotInitialised() && g_Client.table.frameTime) g_Client.table.frameTime(seconds);
}

void brEndRun(void) {
  if (!NotInitialised() && g_Client.table.endRun) g_Client.table.endRun();
}

void brInitOptionRecord(brOptionRecord* option) {
  memset(option, 0, sizeof(*option));
  option->size = sizeof(brOptionRecord);
  option->reserved = -1;
  option->dependency.size = sizeof(brOptionDependency);
}

void brInitCommandRecord(brCommandRecord* command) {
  memset(command, 0, sizeof(*command));
  command->size = sizeof(brCommandRecord);
}

}  // extern "C"
