/*
 * Gives Lua scripts their entry into the engine: a proxy that hands out the scene, the time and
 * tuning values. The scene wrapper in turn finds objects by name and hands out wrappers for them,
 * keeping a list so that a repeated request gets the same handle. Tuning values can be bound to
 * Lua globals and can start a coroutine when updated. The proxy deletes the scene wrapper and its
 * object wrappers through the Lua state it was created with, so that state must still be open when
 * the proxy is destroyed.
 */
#include "animation/LuaProxy.h"

#include <algorithm>
#include <new>

extern "C" {
#include <lauxlib.h>
}

#include "animation/LuaObject.h"
#include "scene/GeomObject.h"
#include "scene/Scene.h"
#include "utils/Log.h"
#include "utils/TuningControl.h"

// ---------------------------------------------------------------------------
// LuaCtrlValue

void LuaCtrlValue::Update(lua_State* state) {
  // The depth to return to: the error paths cut the stack back to it, which also removes the error
  // value.
  const int top = lua_gettop(state);
  if (!control) {
    g_Log.Printf("Error at function LuaCtrlValue::Update TunningControl is not set.\n");
    return;
  }
  TuningControl::CLeaf* leaf = control->GetLeaf(controlPath);
  const float value = leaf->GetValues().front().Get();  // GetValues clears the not-yet-used mark
  lua_pushnumber(state, value);
  SetGlobalFromTop(state, variableName);
  if (startCoroutine) {
    // Leaves coroutine.create on the stack as the function to call: the table is pushed, the key
    // is replaced by its value, and the table is then removed from beneath it. If the global is
    // nil, the nil stays and the protected call fails.
    PushGlobal(state, "coroutine");
    if (lua_istable(state, -1)) {
      lua_pushstring(state, "create");
      lua_rawget(state, -2);
      lua_remove(state, -2);
    }
    PushGlobal(state, functionName);
    if (ProtectedCall(state, 1, 1) != 0) {
      lua_settop(state, top);
      return;
    }
    // The new thread is stored in a global so that it can be pushed again for resume and is not
    // garbage collected. A function \"Fade\" uses \"Fade_coroutine\", and the next update
    // overwrites it with a new thread.
    const std::string coroutineName = functionName + "_coroutine";
    SetGlobalFromTop(state, coroutineName);
    PushGlobal(state, "coroutine");
    if (lua_istable(state, -1)) {
      lua_pushstring(state, "resume");
      lua_rawget(state, -2);
      lua_remove(state, -2);
    }
    PushGlobal(state, coroutineName);
    lua_pushnumber(state, value);
    // Two arguments, the thread and the value; the value reaches the function as its first
    // parameter. The one result kept is resume's status, which is popped below.
    if (ProtectedCall(state, 2, 1) != 0) {
      lua_settop(state, top);
      return;
    }
    lua_pop(state, 1);
  }
  CheckStack(state, "LuaCtrlValue::Update", top);
}

// ---------------------------------------------------------------------------
// lua_Scene

const MethodTableRow<lua_Scene> lua_Scene::kMethods[] = {
    {"GetObject", &lua_Scene::GetObject},
    {"GetGeomObject", &lua_Scene::GetGeomObject},
    {nullptr, nullptr},
};

lua_Scene* lua_Scene::Create(lua_State*) { return new (std::nothrow) lua_Scene(); }

int lua_Scene::GetObject(lua_State* state) { return Wrap(state, false); }

int lua_Scene::GetGeomObject(lua_State* state) { return Wrap(state, true); }

// Shared body of GetObject and GetGeomObject. It first looks for an existing wrapper of that name
// and creates, adopts and records a new one if none fits. Failures give the script nil.
int lua_Scene::Wrap(lua_State* state, bool geometry) {
  const char* method = geometry ? "GetGeomObject" : "GetObject";
  if (!lua_isstring(state, -1)) {
    g_Log.Printf("Error in function Scene:%s bad parameters\n", method);
    lua_pushnil(state);
    return 1;
  }
  std::string name;
  PopStringArgument(state, &name);
  for (lua_Object* wrapper : m_Wrappers) {
    Object* object = wrapper->GetObject();
    if (!object || object->GetName() != name) continue;
    // A plain request accepts either kind of wrapper, but a geometry request needs a geometry
    // wrapper. A plain one of the same name brings the warning below, and the search goes on.
    if (!geometry || wrapper->GetKind() == lua_Object::kGeomObjectKind) {
      // The cast to void* gives the start of the complete object, the same address whatever base
      // pointer is held. DeleteLuaObject uses the same form to forget the instance.
      PushInstance(state, dynamic_cast<void*>(wrapper));
      return 1;
    }
    g_Log.Printf("Warning. There is object and GeomObject in scene with name \"%s\"\n", name.c_str());
  }
  Object* object = nullptr;
  if (m_pScene) object = geometry ? m_pScene->FindGeomObject(name) : m_pScene->FindObject(name);
  if (!object) {
    g_Log.Printf("Error in function Scene:%s() no object with name \"%s\"\n", method, name.c_str());
    lua_pushnil(state);
    return 1;
  }
  const char* className = geometry ? "lua_GeomObject" : "lua_Object";
  void* instance = NewInstance(state, className);
  // A void* must be cast back to the exact class that was created before it is converted to the
  // base, so the choice here has to match className.
  lua_Object* wrapper = geometry ? static_cast<lua_GeomObject*>(instance) : static_cast<lua_Object*>(instance);
  if (!wrapper) {
    lua_pushnil(state);
    return 1;
  }
  // Only a wrapper nobody owns yet: the scene wrapper deletes each of its
  // wrappers once.
  if (std::find(m_Wrappers.begin(), m_Wrappers.end(), wrapper) != m_Wrappers.end() ||
      !LuaScriptHost::Adopt(state, instance)) {
    g_Log.Printf("Error in function Scene:%s the new handle of \"%s\" is owned already\n", method, name.c_str());
    lua_pop(state, 1);
    lua_pushnil(state);
    return 1;
  }
  // This takes the new instance off the stack, so it is pushed again at the end as the result.
  SetGlobalFromTop(state, name);
  wrapper->SetObject(object);
  wrapper->SetScene(m_pScene);
  // Recorded after adoption has succeeded, so the list holds just the wrappers this scene has to
  // delete.
  m_Wrappers.push_back(wrapper);
  PushInstance(state, instance);
  return 1;
}

void lua_Scene::DeleteLuaObject(lua_State* state, lua_Object* wrapper) {
  if (!wrapper) return;
  const int top = lua_gettop(state);
  // The name is copied first because it is needed after the wrapper is gone. The instance is
  // likewise forgotten before the delete, while the pointer can still be cast.
  const std::string name = wrapper->GetObject() ? wrapper->GetObject()->GetName() : std::string();
  ForgetInstance(state, dynamic_cast<void*>(wrapper));
  delete wrapper;
  DetachGlobalMetatable(state, name);
  CheckStack(state, "lua_Scene::DeleteLuaObject", top);
}

void lua_Scene::DeleteLuaObjects(lua_State* state) {
  for (lua_Object* wrapper : m_Wrappers) {
    const int kind = wrapper->GetKind();
    if (kind == lua_Object::kObjectKind || kind == lua_Object::kGeomObjectKind) DeleteLuaObject(state, wrapper);
  }
  // DeleteLuaObject leaves the list alone, so the stale pointers are dropped here in one go after
  // the loop.
  m_Wrappers.clear();
}

// ---------------------------------------------------------------------------
// lua_Proxy

const MethodTableRow<lua_Proxy> lua_Proxy::kMethods[] = {
    {"GetScene", &lua_Proxy::GetScene},
    {"RegisterInCtrl", &lua_Proxy::RegisterInCtrl},
    {"GetTime", &lua_Proxy::GetTime},
    {"GetElapsedTime", &lua_Proxy::GetElapsedTime},
    {"GetCtrlValue", &lua_Proxy::GetCtrlValue},
    {nullptr, nullptr},
};

// Without a host for this state, the constructor receives null and falls back to the global timer.
lua_Proxy* lua_Proxy::Create(lua_State* state) {
  LuaScriptHost* host = LuaScriptHost::FromState(state);
  return new (std::nothrow) lua_Proxy(state, host ? host->GetTimeSource() : nullptr);
}

lua_Proxy::lua_Proxy(lua_State* state, CTimer* timeSource)
    : m_pScene(nullptr),
      m_SceneGlobalName("MainScene"),
      m_bSceneMade(false),
      m_pControl(nullptr),
      m_pSceneWrapper(nullptr),
      m_pState(state),
      m_Timer(timeSource ? timeSource : GetGlobalTimer(), 1.0f, 0.0f) {
  // Starts the script clock at 0, so GetTime counts from the creation of the proxy.
  m_Timer.SetTime(0.0f);
}

lua_Proxy::~lua_Proxy() {
  DeleteScene();
  for (LuaCtrlValue* value : m_Values) delete value;
  m_Values.clear();
  g_Log.Printf("Lua proxy deleted.\n");
}

// Object wrappers go first, because the scene wrapper holds the list of them. Clearing the pointer
// makes a second call return at once.
void lua_Proxy::DeleteScene() {
  if (!m_pSceneWrapper) return;
  const int top = lua_gettop(m_pState);
  m_pSceneWrapper->DeleteLuaObjects(m_pState);
  ForgetInstance(m_pState, m_pSceneWrapper);
  delete m_pSceneWrapper;
  m_pSceneWrapper = nullptr;
  DetachGlobalMetatable(m_pState, "MainScene");
  CheckStack(m_pState, "lua_Proxy::DeleteScene", top);
}

int lua_Proxy::GetScene(lua_State* state) {
  if (m_bSceneMade) {
    PushInstance(state, m_pSceneWrapper);
    return 1;
  }
  auto* wrapper = static_cast<lua_Scene*>(NewInstance(state, "lua_Scene"));
  if (!wrapper) {
    lua_pushnil(state);
    return 1;
  }
  if (!LuaScriptHost::Adopt(state, wrapper)) {
    g_Log.Printf("Error in function lua_Proxy::GetScene the new scene wrapper is owned already\n");
    lua_pop(state, 1);
    lua_pushnil(state);
    return 1;
  }
  // One copy is used up by setting the global; the other stays as the result.
  lua_pushvalue(state, -1);
  SetGlobalFromTop(state, m_SceneGlobalName);
  wrapper->SetScene(m_pScene);
  m_pSceneWrapper = wrapper;
  // Set at the very end, so a call that failed earlier can be tried again.
  m_bSceneMade = true;
  return 1;
}

// Binds a tuning value to a Lua global. The script order is variable name, control path, coroutine
// flag, function name; the function name must be given even when the flag is false.
int lua_Proxy::RegisterInCtrl(lua_State* state) {
  const int expected = lua_gettop(state) - 4;
  std::string variableName, controlPath, functionName;
  bool startCoroutine = false;
  if (!PopStringArgument(state, &functionName)) {
    g_Log.Printf("Error: Bad parameter(4) at function lua_Proxy::RegisterInCtrl expected string\n");
    return 0;
  }
  if (!PopBooleanArgument(state, &startCoroutine)) {
    g_Log.Printf("Error: Bad parameter(3) at function lua_Proxy::RegisterInCtrl expected boolean\n");
    return 0;
  }
  if (!PopStringArgument(state, &controlPath)) {
    g_Log.Printf("Error: Bad parameter(2) at function lua_Proxy::RegisterInCtrl expected string\n");
    return 0;
  }
  if (!PopStringArgument(state, &variableName)) {
    g_Log.Printf("Error: Bad parameter(1) at function lua_Proxy::RegisterInCtrl expected string\n");
    return 0;
  }
  // The path is placed under a common branch: \"speed\" becomes \"LuaVariables.speed\". The proxy
  // keeps the binding and deletes it in its destructor.
  auto* value = new LuaCtrlValue{variableName, "LuaVariables." + controlPath, functionName, startCoroutine,
                                 m_pControl};
  m_Values.push_back(value);
  // Updating at once means the global is set, and the coroutine started if asked for, before the
  // script continues.
  value->Update(state);
  CheckStack(state, "lua_Proxy::RegisterInCtrl", expected);
  return 0;
}

int lua_Proxy::GetTime(lua_State* state) {
  const int expected = lua_gettop(state) + 1;
  lua_pushnumber(state, m_Timer.GetTime());
  CheckStack(state, "lua_Proxy::GetTime", expected);
  return 1;
}

int lua_Proxy::GetElapsedTime(lua_State* state) {
  const int expected = lua_gettop(state) + 1;
  lua_pushnumber(state, m_Timer.GetDelta());
  CheckStack(state, "lua_Proxy::GetElapsedTime", expected);
  return 1;
}

// Reads a tuning value once, without binding it. The path is used as given, so a script must write
// the \"LuaVariables.\" prefix itself to reach a value bound by RegisterInCtrl.
int lua_Proxy::GetCtrlValue(lua_State* state) {
  const int top = lua_gettop(state);
  if (!lua_isstring(state, -1)) {
    g_Log.Printf("Error: Bad parameter(1) at function lua_Proxy::GetCtrlValue expected string\n");
    lua_pushnil(state);
    return 1;
  }
  std::string path;
  PopStringArgument(state, &path);
  if (!m_pControl) {
    g_Log.Printf("Error at function lua_Proxy::GetCtrlValue TunningControl is not set.\n");
    lua_pushnil(state);
    return 1;
  }
  TuningControl::CLeaf* leaf = m_pControl->GetLeaf(path);
  lua_pushnumber(state, leaf->GetValues().front().Get());
  // The popped path and the pushed number cancel out, so the depth must equal the one on entry.
  CheckStack(state, "lua_Proxy::GetCtrlValue", top);
  return 1;
}
