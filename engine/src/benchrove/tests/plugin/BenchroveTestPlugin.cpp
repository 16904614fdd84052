// A benchmark plug-in for the tests: its options text is the path of a
// script (BenchroveScript.h) that says what it answers; it appends every
// call it gets, with what it was handed, to the script's output file.
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "BenchroveScript.h"
#include "benchrove/Benchrove.h"

namespace {
BenchroveScript g_Script;
size_t g_NextCommand = 0;
size_t g_NextValue = 0;
brOptionValueRecord g_Value;
// A table with room to spare, so that a size word larger than the table
// still names readable bytes.
struct {
  brFunctionTable table;
  char spare[256];
} g_Table;

void Write(const char* format, ...) {
  FILE* file = g_Script.output.empty() ? nullptr : fopen(g_Script.output.c_str(), "ab");
  if (!file) return;
  va_list args;
  va_start(args, format);
  vfprintf(file, format, args);
  va_end(args);
  fputc('\n', file);
  fclose(file);
}

const char* TypeName(int32_t type) {
  static const char* const names[] = {"Invalid", "String", "Int", "Float", "Enum", "Bool"};
  return type >= 0 && type <= 5 ? names[type] : "Unknown";
}

std::string ValueText(int32_t type, const void* pointer) {
  if (!pointer) return "(null)";
  const brValue& value = *static_cast<const brValue*>(pointer);
  char text[64];
  switch (type) {
    case BR_TYPE_STRING:
    case BR_TYPE_ENUM: return value.text ? value.text : "(null)";
    case BR_TYPE_INT: snprintf(text, sizeof(text), "%d", value.integer); return text;
    case BR_TYPE_FLOAT: snprintf(text, sizeof(text), "%.6g", value.number); return text;
    case BR_TYPE_BOOL: return value.boolean ? "True" : "False";
    default: snprintf(text, sizeof(text), "%llx", (unsigned long long)value.bits); return text;
  }
}

int NextCommand(brCommandRecord* command) {
  if (!command || command->size != sizeof(brCommandRecord)) {
    Write("command record of the wrong size");
    return 0;
  }
  if (g_NextCommand >= g_Script.commands.size()) {
    Write("command 0");
    return 0;
  }
  const BenchroveScript::Command& next = g_Script.commands[g_NextCommand++];
  command->benchmarkName = next.benchmarkName.c_str();
  Write("command %d", next.code);
  return next.code;
}

brOptionValueRecord* NextOptionValue() {
  if (g_NextValue >= g_Script.values.size()) {
    Write("no more values");
    return nullptr;
  }
  const BenchroveScript::Value& next = g_Script.values[g_NextValue++];
  memset(&g_Value, 0, sizeof(g_Value));
  g_Value.size = sizeof(g_Value);
  g_Value.type = next.type;
  g_Value.name = next.name.c_str();
  switch (next.type) {
    case BR_TYPE_STRING:
    case BR_TYPE_ENUM: g_Value.value.text = next.text.c_str(); break;
    case BR_TYPE_INT: g_Value.value.integer = atoi(next.text.c_str()); break;
    case BR_TYPE_FLOAT: g_Value.value.number = atof(next.text.c_str()); break;
    case BR_TYPE_BOOL: g_Value.value.boolean = next.text == "True"; break;
  }
  Write("value %s", next.name.c_str());
  return &g_Value;
}

void DeclareOption(brOptionRecord* option) {
  if (option->size != sizeof(brOptionRecord) || option->dependency.size != sizeof(brOptionDependency) ||
      option->reserved != -1) {
    Write("option record not initialised");
    return;
  }
  std::string line = std::string("declare ") + option->name + " " + TypeName(option->type) + " " +
                     ValueText(option->type, &option->value);
  if (option->dependency.parent)
    line += std::string(" if ") + option->dependency.parent + " " + std::to_string(option->dependency.condition) +
            " " + TypeName(option->dependency.comparisonType) + " " +
            ValueText(option->dependency.comparisonType, &option->dependency.comparison);
  Write("%s", line.c_str());
}

void ReportOptionValue(const char* name, int32_t type, const void* value) {
  Write("report %s %s %s", name, TypeName(type), ValueText(type, value).c_str());
}

void DeclareBenchmark(const char* name) { Write("benchmark %s", name); }

void ReportResult(const char* name, int32_t type, const void* value) {
  Write("result %s %s %s", name, TypeName(type), ValueText(type, value).c_str());
}

// Each frame's time is written with the plug-in's own clock's seconds since
// the run began beside it, so that a test can tell real times from made-up
// ones.
std::chrono::steady_clock::time_point g_RunBegan;
void BeginRun() {
  g_RunBegan = std::chrono::steady_clock::now();
  Write("begin");
}
void FrameTime(double seconds) {
  Write("frame %.3f %.3f", seconds,
        std::chrono::duration<double>(std::chrono::steady_clock::now() - g_RunBegan).count());
}
void EndRun() { Write("end"); }
}  // namespace

extern "C" __attribute__((visibility("default"))) const brFunctionTable* brPluginInit(const char* options,
                                                                                      brPluginVersion* version,
                                                                                      brClientVersion client) {
  std::ifstream file(options ? options : "");
  std::stringstream text;
  text << file.rdbuf();
  g_Script = ParseBenchroveScript(text.str());
  g_NextCommand = g_NextValue = 0;
  Write("init %s client %d.%d.%d.%d", options ? options : "(null)", client.major, client.minor, client.revision,
        client.build);
  for (const std::string& error : g_Script.errors) Write("%s", error.c_str());
  version->major = g_Script.major;
  version->minor = g_Script.minor;
  if (g_Script.noTable) return nullptr;
  memset(&g_Table, 0, sizeof(g_Table));
  brFunctionTable& table = g_Table.table;
  table.size = g_Script.tableSize < 0 ? sizeof(brFunctionTable) : uint32_t(g_Script.tableSize);
  table.nextCommand = g_Script.noNextCommand ? nullptr : NextCommand;
  table.nextOptionValue = NextOptionValue;
  table.declareOption = DeclareOption;
  table.reportOptionValue = ReportOptionValue;
  table.declareBenchmark = DeclareBenchmark;
  table.reportResult = ReportResult;
  table.beginRun = BeginRun;
  table.frameTime = FrameTime;
  table.endRun = EndRun;
  // Entries past the size word are not the client's: fill them anyway, so a
  // client that copied them would be seen calling them.
  return &table;
}
