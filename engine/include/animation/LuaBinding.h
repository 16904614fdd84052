// The conventions every script class of the engine follows, and the host that
// publishes the classes in a Lua 5.1 state.
//
// A class is a name ("lua_Object", "Unit", ...) and a table of method rows.
// The name is at once the script global that makes an instance (a table of
// the methods that can be called: Unit() makes a unit, and a script adds its
// own functions to it with function Unit:Think() ... end) and the name of the
// instances' metatable in the registry. An instance is a full userdata
// holding one pointer to the engine object. A method runs with the instance
// already removed from the stack, reads its arguments last first, popping
// each, and answers the number of results it pushed.
//
// Lua raises errors with longjmp, which must never pass a C++ frame that
// holds an object with a destructor. So:
//  - methods never call a Lua function that can raise, except lua_pcall and
//    allocations: globals are read and written raw (no metamethods), the
//    host's allocator never fails (it ends the process instead), and the
//    metatables scripts could reach are protected;
//  - a script type error a method must raise (a userdata of the wrong class)
//    is noted with RequestTypeError and raised by the dispatcher once the
//    method has returned and its objects are gone; a C++ exception is caught
//    there and raised as a script error in the same way.
//
// Does not: open os, io, package or debug, nor dofile and loadfile (scripts
// reach no files or programs), nor newproxy (no script finaliser runs inside
// a method), nor the collectgarbage options that stop the collector; bound how long a script runs or how much it
// allocates; delete an engine object when its script instance is collected
// (instances made by scripts and never taken over by a scene wrapper or the
// unit manager are deleted with the host).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <lua.h>
}

#include "d3dx8math.h"

class CTimer;
class CUnitSurface;
class Scene;
class UnitManager;
class lua_Proxy;
namespace TuningControl {
class CControl;
}

template <class T>
struct MethodTableRow {
  const char* name;  // the table ends with a row whose name is null
  int (T::*method)(lua_State*);
};

// Argument readers: each looks at index -1 only; on success it pops the value
// and answers true, otherwise it leaves the stack as it was.
bool PopStringArgument(lua_State* state, std::string* out);  // a string or a number
bool PopNumberArgument(lua_State* state, float* out);        // a number or a numeric string
bool PopBooleanArgument(lua_State* state, bool* out);        // a boolean only
// A number argument that stands for a frame, index or count.
int32_t TruncateToInt(float value);

// Depth checks; a difference is logged and left as it is.
void CheckStack(lua_State* state, const char* function, int expected);
void CheckStackOld(lua_State* state, const char* firstLine, int expected);

// A new table {x, y, z} with the metatable the global "Vector" holds (none
// when that global is nil).
void PushVector(lua_State* state, const D3DXVECTOR3& v);

// Globals read and written raw: no script metamethod runs.
void PushGlobal(lua_State* state, const std::string& name);
void SetGlobalFromTop(lua_State* state, const std::string& name);  // pops the value
// Pushes the global and sets its metatable to nil (the instance no longer
// reaches its class), then pops it.
void DetachGlobalMetatable(lua_State* state, const std::string& name);

// Takes an engine object that is being deleted away from the script
// instance made for it, wherever that instance is held: its pointer becomes
// null and its metatable nil.
void ForgetInstance(lua_State* state, void* object);

// Pushes the script instance made for the engine object, or nil when it has
// none (the globals that hold instances are the scripts' to overwrite).
void PushInstance(lua_State* state, void* object);

// The engine pointer of the instance at index when it is a userdata of the
// class; null otherwise (nothing is raised). *isInstance tells a valid
// instance holding null apart from a value of another kind.
void* TestInstance(lua_State* state, int index, const char* className, bool* isInstance = nullptr);
// Notes the type error luaL_checkudata would raise for the value at index;
// the dispatcher raises it once the method has returned.
void RequestTypeError(lua_State* state, int index, const char* className);
bool HasPendingScriptError();

// Makes an instance of the class through the constructor registered with it
// (never through the class global, which scripts may replace) and leaves it
// on the stack: its engine object. On failure (logged) nothing is pushed and
// the answer is null.
void* NewInstance(lua_State* state, const char* className);

// Calls the value below the top nargs with lua_pcall; on failure logs
// "LUA: %s\n" with the error text. The results (or the error) stay.
int ProtectedCall(lua_State* state, int nargs, int nresults);

namespace LuaClassDetail {
struct ClassInfo {
  const char* className;
  void* (*create)(lua_State*);
  void (*destroy)(void*);
};
void RegisterClass(lua_State* state, const ClassInfo* info, const char* const* names, lua_CFunction dispatch,
                   const void* const* rows);
int FinishCall(lua_State* state, int results, const char* className, const char* method);
void BeginCall();
void NoteException(const char* what);
void* CheckSelf(lua_State* state, const char* className, const char* method);
}  // namespace LuaClassDetail

// Publishes class T (its constructor global, registry metatable and method
// rows). T is made with create(state) and deleted with delete when the host
// closes, unless someone took it over (LuaScriptHost::Adopt).
template <class T>
class LuaClass {
 public:
  static void Register(lua_State* state, const char* className, const MethodTableRow<T>* rows,
                       T* (*create)(lua_State*)) {
    static LuaClassDetail::ClassInfo info;
    s_Create = create;
    info = {className, &CreateErased, &Destroy};
    std::vector<const char*> names;
    std::vector<const void*> rowPointers;
    for (const MethodTableRow<T>* row = rows; row->name; ++row) {
      names.push_back(row->name);
      rowPointers.push_back(row);
    }
    names.push_back(nullptr);
    LuaClassDetail::RegisterClass(state, &info, names.data(), &Dispatch, rowPointers.data());
  }

 private:
  static void Destroy(void* object) { delete static_cast<T*>(object); }
  // Must not throw: it runs inside Lua's C frames.
  static void* CreateErased(lua_State* state) {
    try {
      return static_cast<void*>(s_Create(state));
    } catch (...) {
      return nullptr;
    }
  }
  static inline T* (*s_Create)(lua_State*) = nullptr;

  // Upvalues: the row and the class name. No C++ object with a destructor
  // lives in this frame while Lua can raise.
  static int Dispatch(lua_State* state) {
    const auto* row = static_cast<const MethodTableRow<T>*>(lua_touserdata(state, lua_upvalueindex(1)));
    const char* className = lua_tostring(state, lua_upvalueindex(2));
    T* object = static_cast<T*>(LuaClassDetail::CheckSelf(state, className, row->name));
    lua_remove(state, 1);
    LuaClassDetail::BeginCall();
    const int results = Call(object, row->method, state);
    return LuaClassDetail::FinishCall(state, results, className, row->name);
  }

  static int Call(T* object, int (T::*method)(lua_State*), lua_State* state) noexcept {
    try {
      return (object->*method)(state);
    } catch (const std::exception& e) {
      LuaClassDetail::NoteException(e.what());
    } catch (...) {
      LuaClassDetail::NoteException("unknown exception");
    }
    return 0;
  }
};

// Publishes every script class of the engine in the state: "lua_Proxy",
// "lua_Scene", "lua_Object", "lua_GeomObject", "UnitManager" and "Unit".
void RegisterScriptClasses(lua_State* state);

// The registration host: a Lua state with the base (with coroutines), table,
// math and string libraries, every script class published, a lua_Proxy in
// the global "Proxy" and a UnitManager in the global "Units" over the given
// scene, tuning control and walkable surface (each may be null). The host
// is no part of the running program; tests and tools drive scripts with it.
class LuaScriptHost {
 public:
  // timeSource: the clock of the proxy and the units (the global timer when
  // null).
  LuaScriptHost(Scene* scene, TuningControl::CControl* control, CUnitSurface* surface,
                CTimer* timeSource = nullptr);
  ~LuaScriptHost();
  LuaScriptHost(const LuaScriptHost&) = delete;
  LuaScriptHost& operator=(const LuaScriptHost&) = delete;

  // Loads and runs a chunk under lua_pcall; a failure is logged "LUA: %s\n"
  // and its text stored in *error.
  bool Run(const std::string& code, const std::string& chunkName, std::string* error = nullptr);
  // Resumes each unit's coroutine once (coroutine.resume under lua_pcall);
  // answers how many were still alive after their step. A coroutine that
  // raises is logged "LUA: %s\n" and counts as finished.
  int ResumeUnits();

  lua_State* GetState() const { return m_pState; }
  lua_Proxy* GetProxy() const { return m_pProxy; }
  UnitManager* GetUnitManager() const { return m_pUnits; }
  CTimer* GetTimeSource() const { return m_pTimeSource; }

  // The host of a state (or of one of its coroutines).
  static LuaScriptHost* FromState(lua_State* state);
  // Records an engine object a constructor made; Adopt takes it off the
  // host's list when its new owner will delete it, and answers false when
  // the object was not on the list (already owned: the caller must not take
  // it). A state without a host owns nothing: true.
  void NoteCreated(void* object, void (*destroy)(void*));
  static bool Adopt(lua_State* state, void* object);

 private:
  lua_State* m_pState = nullptr;
  CTimer* m_pTimeSource;
  lua_Proxy* m_pProxy = nullptr;
  UnitManager* m_pUnits = nullptr;
  std::map<void*, void (*)(void*)> m_Unowned;
};
