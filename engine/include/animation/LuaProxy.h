// The host services a script reaches: lua_Proxy (its clock, tuning values,
// the scene) and lua_Scene (the scene's objects by name, wrapped as
// lua_Object or lua_GeomObject instances that live in globals named after
// the objects).
#pragma once

#include <string>
#include <vector>

#include "animation/LuaBinding.h"
#include "utils/Timer.h"

class Scene;
class lua_Object;
namespace TuningControl {
class CControl;
}

// A tuning value published to a script: the leaf "LuaVariables." + path,
// copied into a global and optionally handed to a coroutine of a script
// function.
struct LuaCtrlValue {
  std::string variableName;
  std::string controlPath;
  std::string functionName;
  bool startCoroutine = false;
  TuningControl::CControl* control = nullptr;

  void Update(lua_State* state);
};

class lua_Scene {
 public:
  lua_Scene() = default;
  // Frees the list's storage only: the wrappers go with DeleteLuaObjects.
  ~lua_Scene() = default;
  lua_Scene(const lua_Scene&) = delete;
  lua_Scene& operator=(const lua_Scene&) = delete;

  int GetObject(lua_State* state);
  int GetGeomObject(lua_State* state);

  void DeleteLuaObject(lua_State* state, lua_Object* wrapper);
  void DeleteLuaObjects(lua_State* state);

  void SetScene(Scene* scene) { m_pScene = scene; }
  Scene* GetScene() const { return m_pScene; }
  const std::vector<lua_Object*>& GetWrappers() const { return m_Wrappers; }

  static const MethodTableRow<lua_Scene> kMethods[];
  static lua_Scene* Create(lua_State* state);

 private:
  int Wrap(lua_State* state, bool geometry);

  Scene* m_pScene = nullptr;
  std::vector<lua_Object*> m_Wrappers;
};

class lua_Proxy {
 public:
  // timeSource: the clock the proxy's local timer runs on (the global timer
  // when null).
  explicit lua_Proxy(lua_State* state, CTimer* timeSource = nullptr);
  ~lua_Proxy();
  lua_Proxy(const lua_Proxy&) = delete;
  lua_Proxy& operator=(const lua_Proxy&) = delete;

  int GetScene(lua_State* state);
  int RegisterInCtrl(lua_State* state);
  int GetTime(lua_State* state);
  int GetElapsedTime(lua_State* state);
  int GetCtrlValue(lua_State* state);

  void DeleteScene();
  void SetScene(Scene* scene) { m_pScene = scene; }
  void SetControl(TuningControl::CControl* control) { m_pControl = control; }
  lua_Scene* GetSceneWrapper() const { return m_pSceneWrapper; }
  const std::vector<LuaCtrlValue*>& GetValues() const { return m_Values; }

  static const MethodTableRow<lua_Proxy> kMethods[];
  static lua_Proxy* Create(lua_State* state);

 private:
  Scene* m_pScene;
  std::string m_SceneGlobalName;
  bool m_bSceneMade;
  std::vector<LuaCtrlValue*> m_Values;
  TuningControl::CControl* m_pControl;
  lua_Scene* m_pSceneWrapper;
  lua_State* m_pState;
  CLocalTimer m_Timer;
};
