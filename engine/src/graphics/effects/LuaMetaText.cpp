#include "graphics/effects/LuaMetaText.h"

#include <algorithm>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <exception>

#include <boost/regex.hpp>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "platform_utf8.h"
#include "utils/Log.h"
#include "utils/Storage.h"

// Host functions raise Lua errors with lua_error, which jumps over their C++
// frames: each one raises only where no C++ object of its own is alive, and
// converts its arguments (which may allocate, and so fail) before making any.

LuaRunContext& GetLuaRunContext() {
  static LuaRunContext context;
  return context;
}

// ---------------------------------------------------------------------------
// LuaEnvironment

namespace {

// os.setlocale for effect text: answers what the locale is, sets nothing
// (nil, as for a locale the system lacks), so the reader's number parsing on
// this and other threads stays as it was.
int QueryLocale(lua_State* state) {
  if (lua_isnoneornil(state, 1)) {
    lua_pushstring(state, std::setlocale(LC_ALL, nullptr));
    return 1;
  }
  lua_pushnil(state);
  return 1;
}

// Of os, what effect text may use.
const char* const kOsKept[] = {"clock", "date", "difftime", "time"};

int OpenLibraries(lua_State* state) {
  const struct {
    const char* name;
    lua_CFunction open;
  } libraries[] = {{"", luaopen_base}, {LUA_TABLIBNAME, luaopen_table}, {LUA_MATHLIBNAME, luaopen_math},
                   {LUA_STRLIBNAME, luaopen_string}, {LUA_OSLIBNAME, luaopen_os}};
  for (const auto& library : libraries) {
    lua_pushcfunction(state, library.open);
    lua_pushstring(state, library.name);
    lua_call(state, 1, 0);
  }
  // Effect text reads no files, and loads no chunk but its own source
  // text: Lua 5.1 runs precompiled chunks unchecked, and load and loadstring
  // take them as readily as text.
  for (const char* name : {"dofile", "loadfile", "loadstring", "load"}) {
    lua_pushnil(state);
    lua_setglobal(state, name);
  }
  // A fresh os table with the harmless functions only.
  lua_getglobal(state, LUA_OSLIBNAME);
  lua_newtable(state);
  for (const char* name : kOsKept) {
    lua_getfield(state, -2, name);
    lua_setfield(state, -2, name);
  }
  lua_pushcfunction(state, QueryLocale);
  lua_setfield(state, -2, "setlocale");
  lua_setglobal(state, LUA_OSLIBNAME);
  lua_pop(state, 1);
  return 0;
}

struct TableName {
  const char* name;
};

int DefineTable(lua_State* state) {
  const char* name = static_cast<const TableName*>(lua_touserdata(state, 1))->name;
  lua_newtable(state);
  lua_setglobal(state, name);
  lua_pushcfunction(state, LuaVariableIndex);
  lua_setglobal(state, "__variable_index");
  lua_getglobal(state, name);
  lua_newtable(state);
  lua_getglobal(state, "__variable_index");
  lua_setfield(state, -2, "__index");
  lua_setmetatable(state, -2);
  lua_pop(state, 1);
  return 0;
}

struct Registration {
  const char* name;
  lua_CFunction function;
};

int RegisterOne(lua_State* state) {
  const auto* r = static_cast<const Registration*>(lua_touserdata(state, 1));
  lua_pushcfunction(state, r->function);
  lua_setglobal(state, r->name);
  return 0;
}

// Runs an allocating set-up step under protection; a failure (out of the
// state's memory) is logged.
void Protected(lua_State* state, lua_CFunction step, void* data) {
  if (!state) return;
  if (lua_cpcall(state, step, data) != 0) {
    g_Log.Printf("Error: the Lua interpreter could not be set up\n");
    g_Log.Printf("\t%s\n", lua_isstring(state, -1) ? lua_tostring(state, -1) : "(no message)");
    lua_pop(state, 1);
  }
}

}  // namespace

LuaEnvironment::LuaEnvironment() { Open(); }

LuaEnvironment::~LuaEnvironment() {
  if (m_pState) lua_close(m_pState);
}

void* LuaEnvironment::Allocate(void* self, void* block, size_t oldSize, size_t newSize) {
  auto* environment = static_cast<LuaEnvironment*>(self);
  if (newSize == 0) {
    environment->m_MemoryInUse -= oldSize;
    std::free(block);
    return nullptr;
  }
  // Lua raises its memory error when a growth is refused.
  if (newSize > oldSize && environment->m_MemoryInUse + (newSize - oldSize) > kMemoryLimit) return nullptr;
  void* grown = std::realloc(block, newSize);
  if (grown) environment->m_MemoryInUse = environment->m_MemoryInUse - oldSize + newSize;
  return grown;
}

void LuaEnvironment::CountHook(lua_State* state, lua_Debug*) {
  LuaRunContext& context = GetLuaRunContext();
  context.instructionsLeft -= 1000;
  if (context.instructionsLeft <= 0) luaL_error(state, "the chunk runs too long");
}

void LuaEnvironment::Open() {
  m_MemoryInUse = 0;
  m_pState = lua_newstate(Allocate, this);
  if (!m_pState) {
    g_Log.Printf("Error: the Lua interpreter could not be made\n");
    return;
  }
  lua_sethook(m_pState, CountHook, LUA_MASKCOUNT, 1000);
  Protected(m_pState, OpenLibraries, nullptr);
  DefineVariableTable();
  for (const auto& function : m_Functions) {
    Registration r{function.second.c_str(), function.first};
    Protected(m_pState, RegisterOne, &r);
  }
}

void LuaEnvironment::DefineVariableTable() {
  if (m_VariableTableName.empty()) return;
  TableName name{m_VariableTableName.c_str()};
  Protected(m_pState, DefineTable, &name);
}

void LuaEnvironment::SetVariableTableName(const std::string& name) {
  m_VariableTableName = name;
  DefineVariableTable();
}

void LuaEnvironment::RegisterFunction(const std::string& name, lua_CFunction function) {
  m_Functions.emplace_back(function, name);
  Registration r{m_Functions.back().second.c_str(), function};
  Protected(m_pState, RegisterOne, &r);
}

void LuaEnvironment::Reset() {
  if (m_pState) lua_close(m_pState);
  m_pState = nullptr;
  Open();
}

bool LuaEnvironment::Run(const char* code, size_t size, const char* chunkName, std::string* error) {
  if (!m_pState) {
    if (error) *error = "no Lua interpreter";
    return false;
  }
  // A chunk's budget covers the files it requires.
  if (m_RunDepth++ == 0) GetLuaRunContext().instructionsLeft = kInstructionBudget;
  const int top = lua_gettop(m_pState);
  int status = luaL_loadbuffer(m_pState, code, size, chunkName ? chunkName : code);
  if (status == 0) status = lua_pcall(m_pState, 0, LUA_MULTRET, 0);
  if (status != 0 && error) *error = lua_isstring(m_pState, -1) ? lua_tostring(m_pState, -1) : "(no message)";
  lua_settop(m_pState, top);
  --m_RunDepth;
  return status == 0;
}

// ---------------------------------------------------------------------------
// Host functions

int LuaPrint(lua_State* state) {
  LuaRunContext& context = GetLuaRunContext();
  const int count = lua_gettop(state);
  for (int i = 1; i <= count; ++i) {
    if (!lua_isstring(state, i)) return luaL_error(state, "incorrect argument");
    size_t length = 0;
    const char* text = lua_tolstring(state, i, &length);
    if (length > LuaEnvironment::kMemoryLimit - std::min(context.printedBytes, LuaEnvironment::kMemoryLimit))
      return luaL_error(state, "the printed text passes the limit of %d MiB", int(LuaEnvironment::kMemoryLimit >> 20));
    // No C++ exception may cross the interpreter's C frames.
    bool appended = true;
    try {
      context.printBuffer.append(text, length);
    } catch (...) {
      appended = false;
    }
    if (!appended) return luaL_error(state, "no memory for the printed text");
    context.printedBytes += length;
  }
  return 0;
}

int LuaPrintToLog(lua_State* state) {
  LuaRunContext& context = GetLuaRunContext();
  const int count = lua_gettop(state);
  for (int i = 1; i <= count; ++i) {
    if (!lua_isstring(state, i)) return luaL_error(state, "incorrect argument");
    const char* text = lua_tostring(state, i);
    g_Log.Printf("%s(%i) ", context.sourceName.c_str(), int(context.blockIndex));
    g_Log.Printf("- %s \n", text);
  }
  return 0;
}

namespace {

// Runs every stored file that one search pattern gives for name, each at most
// once per update. Raises nothing: file failures are logged.
void RequireFiles(const char* argument, size_t length) {
  LuaRunContext& context = GetLuaRunContext();
  if (!context.storage || !context.environment) return;
  const std::string name(argument, length);
  for (const std::string& pattern : context.searchPatterns) {
    std::string fileName;
    for (char c : pattern) {
      if (c == '?')
        fileName += name;
      else
        fileName += c;
    }
    if (!context.loadedFiles.insert(fileName).second) continue;
    std::vector<std::string> listed;
    try {
      context.storage->ListFiles(fileName.c_str(), &listed);
    } catch (const std::exception& error) {
      // The name is taken as a regular expression; one too complex to match.
      g_Log.Printf("Error LoadLuaLibraries: the file pattern \"%s\" cannot be matched (%s)\n", fileName.c_str(),
                   error.what());
      continue;
    }
    for (const std::string& listedName : listed) {
      Storage::IStorageFile* file = context.storage->OpenFile(listedName.c_str());
      if (!file) continue;
      std::vector<char> text(size_t(file->GetSize()) + 1, 0);
      file->Read(text.data(), file->GetSize());
      context.storage->CloseFile(file);
      std::string error;
      const std::string chunkName = "=" + listedName;
      if (!context.environment->Run(text.data(), std::strlen(text.data()), chunkName.c_str(), &error)) {
        g_Log.Printf("Error LoadLuaLibraries in file '%s' = %i \n", platform::EscapedText(listedName).c_str(), 1);
        g_Log.Printf("\t%s\n", error.c_str());
      }
    }
  }
}

}  // namespace

int LuaRequire(lua_State* state) {
  const int count = lua_gettop(state);
  for (int i = 1; i <= count; ++i) {
    if (!lua_isstring(state, i)) return luaL_error(state, "incorrect argument");
    size_t length = 0;
    const char* argument = lua_tolstring(state, i, &length);
    bool failed = false;
    try {
      RequireFiles(argument, length);
    } catch (...) {
      failed = true;  // out of memory in the host's own work
    }
    if (failed) return luaL_error(state, "require failed");
  }
  return 0;
}

int LuaVariableIndex(lua_State* state) {
  LuaRunContext& context = GetLuaRunContext();
  size_t length = 0;
  const char* key = lua_tolstring(state, -1, &length);
  if (!key) return 1;  // the key itself
  lua_Number value = 0;
  bool failed = false;
  try {
    const std::string name(key, length);
    const auto found = context.variables ? context.variables->find(name) : MetaVariables::const_iterator();
    if (context.variables && found != context.variables->end())
      value = found->second ? *found->second : 0;
    else
      context.missingNames.insert(name);
  } catch (...) {
    failed = true;
  }
  if (failed) return luaL_error(state, "out of memory");
  lua_pushnumber(state, value);
  return 1;
}

// ---------------------------------------------------------------------------
// CLuaMetaText

std::string ConvertLineEnds(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  return out;
}

void CLuaMetaText::SetSource(const std::string& text) {
  sourceText = text;
  updated = false;
  Split();
}

void CLuaMetaText::Split() {
  pieces.clear();
  blocks.clear();
  order.clear();
  // The delimiters are taken literally; "." also matches line ends.
  const boost::regex expression("(\\Q" + openDelimiter + "\\E)(.*?)(\\Q" + closeDelimiter + "\\E)",
                                boost::regex::perl | boost::regex::mod_s);
  auto from = sourceText.cbegin();
  boost::smatch match;
  while (boost::regex_search(from, sourceText.cend(), match, expression)) {
    if (match[0].first != from) {
      pieces.emplace_back(from, match[0].first);
      order.push_back({false, int32_t(pieces.size() - 1)});
    }
    blocks.emplace_back(match.str(2), std::string());
    order.push_back({true, int32_t(blocks.size() - 1)});
    from = match[0].second;
  }
  if (from != sourceText.cend()) {
    pieces.emplace_back(from, sourceText.cend());
    order.push_back({false, int32_t(pieces.size() - 1)});
  }
}

const std::set<std::string>& CLuaMetaText::Update(const MetaVariables& variables) {
  LuaRunContext& context = GetLuaRunContext();
  if (!blocks.empty() && environment) environment->Reset();
  context.loadedFiles.clear();
  context.variables = &variables;
  context.missingNames.clear();
  context.environment = environment;
  context.printedBytes = 0;

  for (size_t i = 0; i < blocks.size(); ++i) {
    context.blockIndex = int32_t(i);
    context.printBuffer.clear();
    const std::string& code = blocks[i].first;
    std::string error = "no Lua interpreter";
    // The code is cut at a zero byte, as a zero-terminated chunk would be.
    if (!environment || !environment->Run(code.c_str(), std::strlen(code.c_str()), nullptr, &error)) {
      g_Log.Printf("Error CLuaMetaText::Update in block '%s' = %i \n", code.c_str(), 1);
      g_Log.Printf("\t%s\n", error.c_str());
    }
    blocks[i].second = ConvertLineEnds(context.printBuffer);
  }
  context.printBuffer.clear();
  context.variables = nullptr;
  context.environment = nullptr;

  expandedText.clear();
  for (const Piece& piece : order) expandedText += piece.isBlock ? blocks[piece.index].second : pieces[piece.index];
  updated = true;
  return context.missingNames;
}
