#include "BenchroveScript.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sstream>

#include "benchrove/Benchrove.h"

namespace {
bool ReadLong(const std::string& text, long& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  value = strtol(text.c_str(), &end, 10);
  return errno == 0 && *end == 0;
}

bool ReadInt(const std::string& text, int& value) {
  long wide;
  if (!ReadLong(text, wide) || wide < INT_MIN || wide > INT_MAX) return false;
  value = int(wide);
  return true;
}

int TypeCode(const std::string& name) {
  if (name == "String") return BR_TYPE_STRING;
  if (name == "Int") return BR_TYPE_INT;
  if (name == "Float") return BR_TYPE_FLOAT;
  if (name == "Enum") return BR_TYPE_ENUM;
  if (name == "Bool") return BR_TYPE_BOOL;
  return -1;
}
}  // namespace

BenchroveScript ParseBenchroveScript(const std::string& text) {
  BenchroveScript script;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream words(line);
    std::string word;
    if (!(words >> word) || word[0] == '#') continue;
    std::string rest;
    std::getline(words >> std::ws, rest);
    std::istringstream args(rest);
    std::string a, b;
    bool ok = true;
    if (word == "output") {
      script.output = rest;
      ok = !rest.empty();
    } else if (word == "version") {
      // A refused line leaves the values as they were.
      int major = 0, minor = 0;
      ok = bool(args >> a >> b) && ReadInt(a, major) && ReadInt(b, minor);
      if (ok) {
        script.major = major;
        script.minor = minor;
      }
    } else if (word == "table-size") {
      long size = 0;
      ok = bool(args >> a) && ReadLong(a, size) && size >= 0;
      if (ok) script.tableSize = size;
    } else if (word == "table" && rest == "none") {
      script.noTable = true;
    } else if (word == "no-next-command" && rest.empty()) {
      script.noNextCommand = true;
    } else if (word == "command") {
      BenchroveScript::Command command{0, std::string()};
      ok = bool(args >> a) && ReadInt(a, command.code);
      std::getline(args >> std::ws, command.benchmarkName);
      if (ok) script.commands.push_back(command);
    } else if (word == "value") {
      BenchroveScript::Value value;
      ok = bool(args >> value.name >> b) && (value.type = TypeCode(b)) >= 0;
      std::getline(args >> std::ws, value.text);
      if (ok) script.values.push_back(value);
    } else {
      ok = false;
    }
    if (!ok) script.errors.push_back("bad line: " + line);
  }
  return script;
}
