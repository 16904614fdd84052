// The template text of a meta effect: an effect file whose text holds blocks
// of Lua code between "<lua>" and "</lua>". The text is split into literal
// pieces and blocks; an update runs every block in a fresh interpreter and
// replaces it by what it printed, with its line ends made CR LF.
//
// Blocks read the material's integer meta variables as fields of the global
// table Variable (a field the material lacks reads 0 and is reported), load
// the built-in shader builders with require, and write text with print.
//
// The interpreter (LuaEnvironment) opens base (less dofile, loadfile, load
// and loadstring), table, math and string, and of os only clock, date, time,
// difftime and a setlocale that answers queries and changes nothing: effect
// files can come from outside the program, so their Lua runs no programs,
// touches no files or environment, loads no precompiled code and leaves the
// process locale alone. Every chunk runs under lua_pcall; a chunk that runs
// too long or allocates too much fails like one that raises an error.
//
// Does not: open the io, package or debug libraries; run two updates at once
// (the run context below is process-wide).
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

struct lua_State;
typedef int (*lua_CFunction)(lua_State*);

namespace Storage {
class IStorage;
}

// The material's meta variables by name; a null pointer reads 0.
using MetaVariables = std::map<std::string, int32_t*>;

// The interpreter in which meta effects are expanded, made anew by Reset.
class LuaEnvironment {
 public:
  LuaEnvironment();
  ~LuaEnvironment();
  LuaEnvironment(const LuaEnvironment&) = delete;
  LuaEnvironment& operator=(const LuaEnvironment&) = delete;

  // Stores the name and defines the table in the current state.
  void SetVariableTableName(const std::string& name);
  // Appends the function and sets the global name to it in the current state;
  // Reset registers it again.
  void RegisterFunction(const std::string& name, lua_CFunction function);
  // Closes the state and makes a fresh one: libraries, the variable table,
  // the registered functions.
  void Reset();

  // Loads code as a chunk named chunkName (a block's code when null) and calls
  // it under lua_pcall. On failure the Lua error text is stored in *error.
  bool Run(const char* code, size_t size, const char* chunkName, std::string* error);

  lua_State* GetState() const { return m_pState; }

  // Bounds of one chunk's run (a block, with the files it requires): virtual
  // machine instructions, and bytes held by the whole state.
  static constexpr long kInstructionBudget = 50'000'000;
  static constexpr size_t kMemoryLimit = 64u << 20;

 private:
  void Open();
  void DefineVariableTable();
  static void* Allocate(void* self, void* block, size_t oldSize, size_t newSize);
  static void CountHook(lua_State* state, struct lua_Debug* debug);

  lua_State* m_pState = nullptr;
  std::vector<std::pair<lua_CFunction, std::string>> m_Functions;
  std::string m_VariableTableName;
  size_t m_MemoryInUse = 0;
  int m_RunDepth = 0;  // Run inside Run: a block's require
};

// What an update shares with the host functions, which are plain Lua C
// functions and reach nothing else.
struct LuaRunContext {
  std::string printBuffer;  // what the running block printed
  // What every block of the update printed so far: held to the state's
  // memory limit, since it is memory the state's allocator never sees.
  size_t printedBytes = 0;
  int32_t blockIndex = -1;  // of the running block
  std::string sourceName;   // shown by PrintToLog; the material sets it
  const MetaVariables* variables = nullptr;
  std::set<std::string> missingNames;          // fields read that variables lacks
  std::set<std::string> loadedFiles;           // file names require tried in this update
  std::vector<std::string> searchPatterns;     // "?" stands for require's argument
  Storage::IStorage* storage = nullptr;        // where require looks
  long instructionsLeft = 0;                   // of the running block
  LuaEnvironment* environment = nullptr;       // of the update in progress
};
LuaRunContext& GetLuaRunContext();

// The host functions.
int LuaPrint(lua_State* state);
int LuaRequire(lua_State* state);
int LuaPrintToLog(lua_State* state);
int LuaVariableIndex(lua_State* state);

class CLuaMetaText {
 public:
  struct Piece {
    bool isBlock;
    int32_t index;  // into pieces or blocks
  };

  // Sets the raw text and splits it; updated becomes false.
  void SetSource(const std::string& text);
  // Rebuilds pieces, blocks and order from the source. A "<lua>" without a
  // later "</lua>" stays literal text.
  void Split();
  bool HasBlocks() const { return !blocks.empty(); }

  // Runs every block in a fresh state of environment with these variables
  // and rebuilds expandedText. Returns the names of Variable's fields that
  // the blocks read but variables lacks (valid until the next update). A
  // failed block is logged, with the Lua error text on a second line, and
  // keeps what it printed before failing.
  const std::set<std::string>& Update(const MetaVariables& variables);

  bool updated = false;
  LuaEnvironment* environment = nullptr;  // not owned
  std::string openDelimiter = "<lua>";
  std::string closeDelimiter = "</lua>";
  std::string sourceText;
  std::string expandedText;
  std::vector<std::string> pieces;
  std::vector<std::pair<std::string, std::string>> blocks;  // (code, output)
  std::vector<Piece> order;
};

// Every LF not preceded by CR gets a CR before it.
std::string ConvertLineEnds(const std::string& text);
