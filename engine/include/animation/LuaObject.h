// Script handles of scene objects. A script gets one from the scene wrapper
// (MainScene:GetObject(name), MainScene:GetGeomObject(name)) and moves,
// re-parents, clones, animates and inspects the object through it; each
// handle owns the animation controller of the animations it defines.
#pragma once

#include <cstdint>
#include <memory>

#include "animation/LuaBinding.h"

class AnimationController;
class Object;
class Scene;
class SceneAnimationGeometry;

class lua_Object {
 public:
  enum Kind : int32_t { kObjectKind = 1, kGeomObjectKind = 2 };

  lua_Object();
  virtual ~lua_Object();
  lua_Object(const lua_Object&) = delete;
  lua_Object& operator=(const lua_Object&) = delete;

  // Queues the object's name (when it is in view) and a box around it on the
  // overlay, while debug output is on.
  virtual void DrawDebugInfo();

  int GetPosition(lua_State* state);
  int SetPosition(lua_State* state);
  int AddAnimation(lua_State* state);
  int StartAnimation(lua_State* state);
  int StopAnimation(lua_State* state);
  int Link(lua_State* state);
  int Unlink(lua_State* state);
  int Clone(lua_State* state);
  int GetName(lua_State* state);
  int IsAnimationStarted(lua_State* state);
  int StartUnblockedAnimation(lua_State* state);
  int OutputDebugInfo(lua_State* state);
  int SetBoundingBoxSize(lua_State* state);
  int SetStartAnimationFromParent(lua_State* state);
  int GetDistanceToUnit(lua_State* state);

  int32_t GetKind() const { return m_Kind; }
  Object* GetObject() const { return m_pObject; }
  void SetObject(Object* object) { m_pObject = object; }
  Scene* GetScene() const { return m_pScene; }
  void SetScene(Scene* scene);
  AnimationController* GetAnimations() const { return m_pAnimations; }
  bool GetDebugOutput() const { return m_bDebugOutput; }
  float GetBoxSize() const { return m_BoxSize; }

  static const MethodTableRow<lua_Object> kMethods[];
  static lua_Object* Create(lua_State* state);

 protected:
  explicit lua_Object(int32_t kind);
  // A handle made by a script itself holds no object: its methods log, drop
  // their arguments and answer neutral values.
  bool RequireObject(lua_State* state, const char* method, int neutralResults);
  void LogObjectName() const;
  int Reparent(lua_State* state, bool toRoot);

  bool m_bDebugOutput;
  float m_BoxSize;
  Object* m_pObject;
  Scene* m_pScene;
  AnimationController* m_pAnimations;
  int32_t m_Kind;
  std::unique_ptr<SceneAnimationGeometry> m_pGeometry;  // the controller's view of m_pScene
};

class lua_GeomObject : public lua_Object {
 public:
  lua_GeomObject();
  ~lua_GeomObject() override;

  int CloneGeometry(lua_State* state);  // the class's "Clone": new name, parent name
  int IsVisible(lua_State* state);
  int SetVisible(lua_State* state);
  int AddMeshAnimation(lua_State* state);
  int AddSkeletalAnimation(lua_State* state);
  int SetMaterial(lua_State* state);

  static const MethodTableRow<lua_GeomObject> kMethods[];
  static lua_GeomObject* Create(lua_State* state);

 private:
  void LogGeomName() const;
};
