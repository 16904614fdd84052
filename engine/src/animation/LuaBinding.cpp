/*
 * Binds engine classes to Lua and runs the interpreter that hosts them. RegisterClass gives a
 * class its method table, metatable and constructor; an instance is a userdata whose block holds
 * one pointer to the engine object, and a weak registry table leads from the object back to the
 * instance. Errors met inside a method are noted in g_Pending and raised later by FinishCall.
 * LuaScriptHost opens the libraries, registers the classes, makes two global instances, runs
 * chunks and resumes the units' coroutines. Objects that nobody adopted stay on its list, and it
 * destroys them before it closes the state.
 */
#include "animation/LuaBinding.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <lauxlib.h>
#include <lualib.h>
}

#include "animation/LuaObject.h"
#include "animation/LuaProxy.h"
#include "animation/Unit.h"
#include "animation/UnitManager.h"
#include "utils/Log.h"
#include "utils/Timer.h"

namespace {
// The equal values do no harm, since three separate objects have three different addresses. They
// must stay separate objects for the keys to differ.
const char kHostKey = 0;          // its address keys the host in the registry
const char kInstancesKey = 0;     // ... the weak table engine object -> instance
const char kConstructorsKey = 0;  // ... and the table class name -> constructor
}  // namespace

// ---------------------------------------------------------------------------
// Argument readers

bool PopStringArgument(lua_State* state, std::string* out) {
  // Numbers pass too, as Lua converts them to text. On a mismatch nothing is popped, so the caller
  // can still report the value; the other two readers do the same.
  if (!lua_isstring(state, -1)) return false;
  const char* text = lua_tostring(state, -1);
  *out = text ? text : "";
  // Popped only after the copy: once off the stack, the string may be collected and its text
  // freed.
  lua_pop(state, 1);
  return true;
}

// A string that reads as a number, such as "12", is accepted as well.
bool PopNumberArgument(lua_State* state, float* out) {
  if (!lua_isnumber(state, -1)) return false;
  *out = float(lua_tonumber(state, -1));
  lua_pop(state, 1);
  return true;
}

bool PopBooleanArgument(lua_State* state, bool* out) {
  // Strict, unlike Lua's own truth test: nil or a number is a mismatch, not false or true.
  if (lua_type(state, -1) != LUA_TBOOLEAN) return false;
  *out = lua_toboolean(state, -1) != 0;
  lua_pop(state, 1);
  return true;
}

// Drops the fraction (2.9 gives 2, -2.9 gives -2), clamps what is out of range and turns
// not-a-number into 0.
int32_t TruncateToInt(float value) {
  // Out of range (or not a number) would be undefined for the conversion.
  if (!(value > -2147483648.0f)) return value != value ? 0 : INT32_MIN;
  // As a float this limit is 2147483648, so each value that gets past it fits an int32_t.
  if (value >= 2147483647.0f) return INT32_MAX;
  return int32_t(value);
}

// Only reports a wrong stack height; the stack itself is left as it is.
void CheckStack(lua_State* state, const char* function, int expected) {
  const int top = lua_gettop(state);
  if (top == expected) return;
  g_Log.Printf("Error: Stack size error at function \"%s\".\n", function);
  g_Log.Printf("       Correct stack size: %d, current size: %d.\n", expected, top);
}

void CheckStackOld(lua_State* state, const char* firstLine, int expected) {
  const int top = lua_gettop(state);
  if (top == expected) return;
  // Printed through "%s", so a percent sign in the caller's line is not taken for a format.
  g_Log.Printf("%s", firstLine);
  g_Log.Printf("       Stack size before %d after %d\n", expected, top);
}

// Raw access keeps a metatable that a script set on the globals from running code or raising an
// error here. Exactly one value is pushed, nil when the name is not set.
void PushGlobal(lua_State* state, const std::string& name) {
  lua_pushlstring(state, name.data(), name.size());
  lua_rawget(state, LUA_GLOBALSINDEX);
}

void SetGlobalFromTop(lua_State* state, const std::string& name) {
  lua_pushlstring(state, name.data(), name.size());
  // Slides the name under the value, the order lua_rawset expects; the call then pops both.
  lua_insert(state, -2);
  lua_rawset(state, LUA_GLOBALSINDEX);
}

void DetachGlobalMetatable(lua_State* state, const std::string& name) {
  PushGlobal(state, name);
  // Only userdata: a table's metatable is the script's own business.
  if (lua_type(state, -1) == LUA_TUSERDATA) {
    // The metatable belongs to the userdata and not to the name, so other references to the same
    // instance lose their methods too.
    lua_pushnil(state);
    lua_setmetatable(state, -2);
  }
  lua_pop(state, 1);
}

// Cuts an instance off from its engine object: the pointer in its block becomes null, its
// metatable goes and its entry is removed. A script that still holds the userdata then fails the
// class check in CheckSelf. The stack ends as it began.
void ForgetInstance(lua_State* state, void* object) {
  if (!state || !object) return;
  lua_pushlightuserdata(state, const_cast<char*>(&kInstancesKey));
  lua_rawget(state, LUA_REGISTRYINDEX);
  if (lua_istable(state, -1)) {
    lua_pushlightuserdata(state, object);
    lua_rawget(state, -2);
    if (lua_type(state, -1) == LUA_TUSERDATA) {
      *static_cast<void**>(lua_touserdata(state, -1)) = nullptr;
      lua_pushnil(state);
      lua_setmetatable(state, -2);
    }
    // Drops the looked-up value, whatever its type, so that the table is on top again.
    lua_pop(state, 1);
    // Without this removal, a later object at the same address could be taken for the old
    // instance.
    lua_pushlightuserdata(state, object);
    lua_pushnil(state);
    lua_rawset(state, -3);
  }
  lua_pop(state, 1);
}

// Pushes exactly one value: the instance, or nil when the object is null, unknown or its instance
// has been collected.
void PushInstance(lua_State* state, void* object) {
  lua_pushlightuserdata(state, const_cast<char*>(&kInstancesKey));
  lua_rawget(state, LUA_REGISTRYINDEX);
  if (!lua_istable(state, -1) || !object) {
    lua_pop(state, 1);
    lua_pushnil(state);
    return;
  }
  lua_pushlightuserdata(state, object);
  lua_rawget(state, -2);
  lua_remove(state, -2);
}

void PushVector(lua_State* state, const D3DXVECTOR3& v) {
  lua_createtable(state, 3, 0);
  const float components[3] = {v.x, v.y, v.z};
  for (int i = 0; i < 3; ++i) {
    lua_pushnumber(state, double(components[i]));
    lua_rawseti(state, -2, i + 1);
  }
  PushGlobal(state, "Vector");
  // Nil is let through because lua_setmetatable accepts it and leaves the new table without a
  // metatable.
  if (lua_istable(state, -1) || lua_isnil(state, -1))
    lua_setmetatable(state, -2);
  else
    lua_pop(state, 1);  // only a table can be a metatable
}

// Never raises an error for a wrong value. A null result with *isInstance true means the class is
// right but the block holds no object. The index may be relative, since it is last used before
// anything is pushed for good.
void* TestInstance(lua_State* state, int index, const char* className, bool* isInstance) {
  if (isInstance) *isInstance = false;
  void* block = lua_touserdata(state, index);
  // For a light userdata lua_touserdata returns the stored pointer itself, not a block with a
  // pointer in it, so reading through it would be wrong.
  if (!block || lua_islightuserdata(state, index)) return nullptr;
  if (!lua_getmetatable(state, index)) return nullptr;
  lua_getfield(state, LUA_REGISTRYINDEX, className);  // the registry has no metamethods
  // The class is told by the identity of its metatable, not by a name a script could copy.
  const bool same = lua_rawequal(state, -1, -2) != 0;
  lua_pop(state, 2);
  if (!same) return nullptr;
  if (isInstance) *isInstance = true;
  return *static_cast<void**>(block);
}

namespace {
// Pushes the registry's table class name -> constructor, made on first use.
void PushConstructors(lua_State* state) {
  lua_pushlightuserdata(state, const_cast<char*>(&kConstructorsKey));
  lua_rawget(state, LUA_REGISTRYINDEX);
  if (lua_istable(state, -1)) return;
  lua_pop(state, 1);
  lua_newtable(state);
  lua_pushlightuserdata(state, const_cast<char*>(&kConstructorsKey));
  lua_pushvalue(state, -2);
  lua_rawset(state, LUA_REGISTRYINDEX);
}
}  // namespace

// On success the new instance stays on top of the stack and its engine object is returned; on
// failure the stack is as before and the result is null.
void* NewInstance(lua_State* state, const char* className) {
  PushConstructors(state);
  lua_pushstring(state, className);
  lua_rawget(state, -2);
  lua_remove(state, -2);
  if (!lua_isfunction(state, -1)) {
    lua_pop(state, 1);
    g_Log.Printf("Error: no script class \"%s\" is registered\n", className);
    return nullptr;
  }
  // Construct reports a failed creation by raising an error, so the call has to be protected.
  if (ProtectedCall(state, 0, 1) != 0) {
    lua_pop(state, 1);
    return nullptr;
  }
  void* object = TestInstance(state, -1, className);
  if (!object) lua_pop(state, 1);
  return object;
}

// On failure the function and its arguments are gone and the error value stays on top; the caller
// must pop it.
int ProtectedCall(lua_State* state, int nargs, int nresults) {
  const int status = lua_pcall(state, nargs, nresults, 0);
  if (status != 0) {
    const char* text = lua_isstring(state, -1) ? lua_tostring(state, -1) : "(error object is not a string)";
    g_Log.Printf("LUA: %s\n", text);
  }
  return status;
}

// ---------------------------------------------------------------------------
// Dispatch and the pending error

namespace {

// Plain data only: it outlives the method whose error it carries.
struct PendingError {
  bool set;
  // Selects which fields count: argument, className and got when true, text when false.
  bool typeError;
  int argument;
  char className[64];
  char got[32];
  char text[512];
};
// Shared by all states, so it holds one error at a time, from the moment it is noted until
// FinishCall raises it.
PendingError g_Pending;


}  // namespace

void RequestTypeError(lua_State* state, int index, const char* className) {
  // The first error wins; later ones are often only its consequences.
  if (g_Pending.set) return;
  // Turns a relative index into an absolute one, which stays right when the stack changes: with
  // three values, -1 becomes 3 and -3 becomes 1.
  const int absolute = index < 0 ? lua_gettop(state) + index + 1 : index;
  g_Pending.set = true;
  g_Pending.typeError = true;
  g_Pending.argument = absolute;
  std::snprintf(g_Pending.className, sizeof g_Pending.className, "%s", className);
  std::snprintf(g_Pending.got, sizeof g_Pending.got, "%s", luaL_typename(state, index));
}

bool HasPendingScriptError() { return g_Pending.set; }

namespace LuaClassDetail {

// Drops an error noted outside a method, so that the next call is not blamed for it.
void BeginCall() { g_Pending.set = false; }

// Replaces a type error noted before, unlike RequestTypeError, which keeps the first. Text beyond
// 511 characters is cut.
void NoteException(const char* what) {
  g_Pending.set = true;
  g_Pending.typeError = false;
  std::snprintf(g_Pending.text, sizeof g_Pending.text, "%s", what ? what : "");
}

// Raises its errors at once instead of noting them. A Lua error may leave by a long jump, so the
// caller should hold no C++ objects with destructors at this point.
void* CheckSelf(lua_State* state, const char* className, const char* method) {
  void* object = *static_cast<void**>(luaL_checkudata(state, 1, className));
  if (!object) luaL_argerror(state, 1, "the instance holds no object");
  (void)method;
  return object;
}

int FinishCall(lua_State* state, int results, const char* className, const char* method) {
  if (!g_Pending.set) return results;
  // Cleared before raising, because luaL_error does not return.
  g_Pending.set = false;
  if (g_Pending.typeError)
    return luaL_error(state, "bad argument #%d to '%s' (%s expected, got %s)", g_Pending.argument, method,
                      g_Pending.className, g_Pending.got);
  return luaL_error(state, "%s:%s failed: %s", className, method, g_Pending.text);
}

namespace {

// The class's constructor, the __call of its method table. Upvalue: the
// class description.
int Construct(lua_State* state) {
  const auto* info = static_cast<const ClassInfo*>(lua_touserdata(state, lua_upvalueindex(1)));
  // The block starts as null and gets its object only after create succeeded, so an instance whose
  // creation failed is refused by CheckSelf.
  void** block = static_cast<void**>(lua_newuserdata(state, sizeof(void*)));
  *block = nullptr;
  luaL_getmetatable(state, info->className);
  lua_setmetatable(state, -2);
  void* object = info->create(state);  // no exception leaves it (see the classes' Create)
  if (!object) return luaL_error(state, "%s could not be made", info->className);
  *block = object;
  // Enters the instance under its object's address, where PushInstance and ForgetInstance look for
  // it.
  lua_pushlightuserdata(state, const_cast<char*>(&kInstancesKey));
  lua_rawget(state, LUA_REGISTRYINDEX);
  if (lua_istable(state, -1)) {
    lua_pushlightuserdata(state, object);
    lua_pushvalue(state, -3);
    lua_rawset(state, -3);
  }
  lua_pop(state, 1);
  // Until Adopt is called for the object, the host counts as its keeper and destroys it at
  // shutdown.
  if (LuaScriptHost* host = LuaScriptHost::FromState(state)) host->NoteCreated(object, info->destroy);
  return 1;
}

// The table index must be absolute, since the two pushes would shift a relative one.
void RawSetString(lua_State* state, int table, const char* key, const char* value) {
  lua_pushstring(state, key);
  lua_pushstring(state, value);
  lua_rawset(state, table);
}

}  // namespace

// Builds two layers: instances find methods through their metatable's __index, and the method
// table, stored as the global of the class name, can itself be called to construct. names ends
// with a null and runs parallel to rows. Lua keeps only the addresses of info and the rows, so
// both must outlive the state.
void RegisterClass(lua_State* state, const ClassInfo* info, const char* const* names, lua_CFunction dispatch,
                   const void* const* rows) {
  lua_newtable(state);
  const int methods = lua_gettop(state);
  luaL_newmetatable(state, info->className);
  const int meta = lua_gettop(state);
  lua_pushstring(state, "__index");
  lua_pushvalue(state, methods);
  lua_rawset(state, meta);
  // Scripts may not replace or reach the metatables the engine relies on.
  RawSetString(state, meta, "__metatable", info->className);

  lua_newtable(state);
  lua_pushstring(state, "__call");
  lua_pushlightuserdata(state, const_cast<ClassInfo*>(info));
  lua_pushcclosure(state, Construct, 1);
  // The engine makes its instances through this copy of the constructor:
  // the class global is the scripts' to replace.
  PushConstructors(state);
  lua_pushstring(state, info->className);
  // The stack here is metatable, "__call", closure, constructors, name, so -3 is the closure. The
  // original stays in place for the rawset into the metatable further down.
  lua_pushvalue(state, -3);
  lua_rawset(state, -3);
  lua_pop(state, 1);
  lua_rawset(state, -3);
  RawSetString(state, lua_gettop(state), "__metatable", info->className);
  lua_setmetatable(state, methods);

  // One dispatch function serves all methods; its upvalues, first the row and then the class name,
  // tell it which one was called.
  for (size_t i = 0; names[i]; ++i) {
    lua_pushstring(state, names[i]);
    lua_pushlightuserdata(state, const_cast<void*>(rows[i]));
    lua_pushstring(state, info->className);
    lua_pushcclosure(state, dispatch, 2);
    lua_rawset(state, methods);
  }
  lua_pushvalue(state, methods);
  SetGlobalFromTop(state, info->className);
  lua_settop(state, methods - 1);
}

}  // namespace LuaClassDetail

// ---------------------------------------------------------------------------
// The host

namespace {

// A failed allocation would raise a Lua error from wherever the host or a
// method allocates, possibly across C++ frames: the process ends instead.
void* Allocate(void*, void* block, size_t, size_t newSize) {
  // Size 0 is how Lua asks for a block to be freed. A null block with a size is a fresh
  // allocation, which realloc handles as malloc does.
  if (newSize == 0) {
    std::free(block);
    return nullptr;
  }
  void* grown = std::realloc(block, newSize);
  if (!grown) {
    std::fputs("Lua script host: out of memory\n", stderr);
    std::abort();
  }
  return grown;
}

// collectgarbage without the options that stop or slow the collector: a
// script could then grow until the host's allocator ends the process.
// Upvalue: the base library's collectgarbage.
int CollectGarbage(lua_State* state) {
  const char* option = luaL_optstring(state, 1, "collect");
  static const char* const kAllowed[] = {"collect", "count", "step"};
  bool allowed = false;
  for (const char* name : kAllowed) allowed = allowed || std::strcmp(option, name) == 0;
  if (!allowed) return luaL_error(state, "collectgarbage(\"%s\") is not open to scripts", option);
  // Puts the original function under the arguments: for ("step", 10) the stack grows from 2 to 3
  // and the call takes 2 arguments. Afterwards only results remain, so the new top is their count.
  lua_pushvalue(state, lua_upvalueindex(1));
  lua_insert(state, 1);
  lua_call(state, lua_gettop(state) - 1, LUA_MULTRET);
  return lua_gettop(state);
}

// Runs inside lua_cpcall, so an error here comes back as a status. Its only argument is the host,
// as a light userdata.
int OpenLibraries(lua_State* state) {
  const struct {
    const char* name;
    lua_CFunction open;
  } libraries[] = {{"", luaopen_base},
                   {LUA_TABLIBNAME, luaopen_table},
                   {LUA_MATHLIBNAME, luaopen_math},
                   {LUA_STRLIBNAME, luaopen_string}};
  for (const auto& library : libraries) {
    lua_pushcfunction(state, library.open);
    lua_pushstring(state, library.name);
    lua_call(state, 1, 0);
  }
  // Scripts read no files. Nor do they get newproxy: its userdata take a
  // script's __gc, which the collector may run inside any method, and an
  // error raised there would cross the method's C++ frames.
  for (const char* name : {"dofile", "loadfile", "newproxy"}) {
    lua_pushnil(state);
    lua_setfield(state, LUA_GLOBALSINDEX, name);
  }
  // Must follow the opening of the base library. The wrapper keeps the original as its upvalue and
  // takes over its global name.
  lua_getfield(state, LUA_GLOBALSINDEX, "collectgarbage");
  lua_pushcclosure(state, CollectGarbage, 1);
  lua_setfield(state, LUA_GLOBALSINDEX, "collectgarbage");
  lua_pushlightuserdata(state, const_cast<char*>(&kHostKey));
  lua_pushlightuserdata(state, lua_touserdata(state, 1));
  lua_rawset(state, LUA_REGISTRYINDEX);
  lua_pushlightuserdata(state, const_cast<char*>(&kInstancesKey));
  lua_newtable(state);
  lua_newtable(state);
  // Weak values: the table does not keep an instance alive, and a collected one drops out of it.
  lua_pushstring(state, "v");
  lua_setfield(state, -2, "__mode");
  lua_setmetatable(state, -2);
  lua_rawset(state, LUA_REGISTRYINDEX);
  return 0;
}


// A new instance of the class stored as the global name; its engine object
// (null when it could not be made).
void* MakeInstance(lua_State* state, const char* className, const char* globalName) {
  // When creation fails, a global already stored under that name is left untouched.
  void* object = NewInstance(state, className);
  if (object) SetGlobalFromTop(state, globalName);
  return object;
}

}  // namespace

LuaScriptHost::LuaScriptHost(Scene* scene, TuningControl::CControl* control, CUnitSurface* surface,
                             CTimer* timeSource)
    : m_pTimeSource(timeSource ? timeSource : GetGlobalTimer()) {
  m_pState = lua_newstate(Allocate, nullptr);
  if (!m_pState) {
    g_Log.Printf("Error: the Lua script host could not make its interpreter\n");
    return;
  }
  // Comes before the classes are registered and used, because it stores the host and the instances
  // table that Construct looks up.
  if (lua_cpcall(m_pState, OpenLibraries, this) != 0) {
    g_Log.Printf("LUA: %s\n", lua_tostring(m_pState, -1));
    lua_pop(m_pState, 1);
  }
  // NewInstance finds constructors by class name, so this has to precede both MakeInstance calls.
  RegisterScriptClasses(m_pState);

  m_pProxy = static_cast<lua_Proxy*>(MakeInstance(m_pState, "lua_Proxy", "Proxy"));
  // Takes the proxy off the unowned list; otherwise the destructor would free it twice, once by
  // name and once from the list. The unit manager is adopted for the same reason.
  Adopt(m_pState, m_pProxy);
  if (m_pProxy) {
    m_pProxy->SetScene(scene);
    m_pProxy->SetControl(control);
  }
  m_pUnits = static_cast<UnitManager*>(MakeInstance(m_pState, "UnitManager", "Units"));
  Adopt(m_pState, m_pUnits);
  if (m_pUnits) m_pUnits->Setup(scene, surface, m_pState);
}

LuaScriptHost::~LuaScriptHost() {
  if (!m_pState) return;
  // The state closes last, because the unit manager was given it in Setup. The metatables built
  // here have no __gc, so lua_close frees the userdata blocks but not the engine objects.
  delete m_pUnits;
  delete m_pProxy;
  for (auto& unowned : m_Unowned) unowned.second(unowned.first);
  m_Unowned.clear();
  lua_close(m_pState);
}

// Gives null when no host was stored. Coroutines share the registry, so their states find the same
// host.
LuaScriptHost* LuaScriptHost::FromState(lua_State* state) {
  lua_pushlightuserdata(state, const_cast<char*>(&kHostKey));
  lua_rawget(state, LUA_REGISTRYINDEX);
  auto* host = static_cast<LuaScriptHost*>(lua_touserdata(state, -1));
  lua_pop(state, 1);
  return host;
}

void LuaScriptHost::NoteCreated(void* object, void (*destroy)(void*)) {
  // Construct calls this from inside Lua, so an exception must not leave it.
  try {
    m_Unowned[object] = destroy;
  } catch (...) {
    // Not tracked: the object is then only lost, never freed twice.
  }
}

// True only for the first claim on a tracked object: a second finds nothing to erase and gets
// false, so two owners cannot both take it. Without a host nothing is tracked and a non-null
// object is always granted.
bool LuaScriptHost::Adopt(lua_State* state, void* object) {
  if (!object) return false;
  LuaScriptHost* host = FromState(state);
  return !host || host->m_Unowned.erase(object) == 1;
}

bool LuaScriptHost::Run(const std::string& code, const std::string& chunkName, std::string* error) {
  if (!m_pState) return false;
  const int top = lua_gettop(m_pState);
  int status = luaL_loadbuffer(m_pState, code.data(), code.size(), chunkName.c_str());
  if (status != 0) {
    // Only a load error is logged here; ProtectedCall logs the run-time ones itself.
    g_Log.Printf("LUA: %s\n", lua_tostring(m_pState, -1));
  } else {
    status = ProtectedCall(m_pState, 0, 0);
  }
  // The message is still on the stack, so it is copied before the stack is cut back to its old
  // height.
  if (status != 0 && error) *error = lua_isstring(m_pState, -1) ? lua_tostring(m_pState, -1) : "";
  lua_settop(m_pState, top);
  return status == 0;
}

// Gives each unit's coroutine one turn and returns how many yielded again. A unit named "Guard"
// has its coroutine in the global "Guard_coroutine" and is passed to it as the global "Guard".
int LuaScriptHost::ResumeUnits() {
  if (!m_pState || !m_pUnits) return 0;
  int alive = 0;
  const int top = lua_gettop(m_pState);
  // The count is read anew on each turn, as a resumed coroutine may change the list.
  for (size_t i = 0; i < m_pUnits->GetUnitCount(); ++i) {
    CUnit* unit = m_pUnits->GetUnitAt(int(i));
    PushGlobal(m_pState, unit->GetName() + "_coroutine");
    lua_State* thread = lua_tothread(m_pState, -1);
    lua_settop(m_pState, top);
    // A finished coroutine (status 0, nothing on its stack) and one that
    // failed (an error status) are left alone.
    if (!thread) continue;
    const int status = lua_status(thread);
    // A coroutine not yet started also has status 0, but its function still lies on its stack, so
    // it passes this test.
    if (status != LUA_YIELD && (status != 0 || lua_gettop(thread) == 0)) continue;
    PushGlobal(m_pState, "coroutine");
    if (!lua_istable(m_pState, -1)) {
      lua_settop(m_pState, top);
      // Without the coroutine table no other unit could be resumed either.
      break;
    }
    lua_pushstring(m_pState, "resume");
    lua_rawget(m_pState, -2);
    PushGlobal(m_pState, unit->GetName() + "_coroutine");
    PushGlobal(m_pState, unit->GetName());
    // An error inside the coroutine does not fail this call: resume returns false and the message,
    // which is why the flag at -2 is tested next. The call itself fails when, for instance, resume
    // is not a function.
    if (ProtectedCall(m_pState, 2, 2) == 0) {
      if (!lua_toboolean(m_pState, -2))
        g_Log.Printf("LUA: %s\n", lua_isstring(m_pState, -1) ? lua_tostring(m_pState, -1) : "(no message)");
      else if (lua_status(thread) == LUA_YIELD)
        ++alive;
    }
    lua_settop(m_pState, top);
  }
  return alive;
}
