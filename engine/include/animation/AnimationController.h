// Named animations of scene objects: started, stopped, re-timed and queried
// by name. An animation is the key-frame transform animation of an Object
// (optionally with its follower children), the morph animation of a geometry
// object's meshes, or the key-frame animation of the bones that deform a
// skinned geometry object through its skinning modifier, which the controller
// attaches to that object on first use and detaches when it is destroyed.
//
// The controller plays nothing itself: it turns frame numbers into the
// millisecond times of the objects' own animation machinery and passes the
// request on.
//
// Geometry objects, their scene and the skinning modifier are reached through
// AnimationGeometry, the part of the scene the controller needs beyond
// Object. Without one, mesh animations do not start and skeletal ones are
// not added (each logs a line).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class Object;
class ObjectModifier;
struct lua_State;

enum AnimationKind {
  ANIMATION_OBJECT = 1,
  ANIMATION_MESH = 2,
  ANIMATION_SKELETAL = 3,
};

struct AnimationRecord {
  std::string name;  // looked up byte for byte; the first of equal names wins
  Object* target = nullptr;  // not owned; a geometry object for a mesh animation
  int32_t startFrame = 0;
  int32_t endFrame = 0;
  float speed = 1.0f;
  int32_t kind = ANIMATION_OBJECT;
};

// What the controller needs of a scene and its geometry objects.
class AnimationGeometry {
 public:
  virtual ~AnimationGeometry() = default;
  virtual Object* FindObject(const std::string& name) = 0;
  // The object of that name when it is a geometry object, else null.
  virtual Object* FindGeomObject(const std::string& name) = 0;
  // A new, enabled skinning modifier that binds a skinned mesh's bones to
  // this scene's objects by name.
  virtual std::shared_ptr<ObjectModifier> CreateSkinningModifier() = 0;
  virtual void EnableSkinningModifier(ObjectModifier* modifier) = 0;
  // Switches the view-frustum test of each of the object's meshes.
  virtual void SetFrustumTests(Object* geomObject, bool on) = 0;
  virtual void StartMeshAnimation(Object* geomObject, uint32_t startMs, uint32_t endMs, uint32_t offsetMs,
                                  float speed, int32_t loops, bool returnToStart) = 0;
  virtual bool IsMeshAnimationPlaying(Object* geomObject) = 0;
  virtual void SetMeshAnimationSpeed(Object* geomObject, float speed) = 0;
};

class AnimationController {
 public:
  explicit AnimationController(AnimationGeometry* geometry = nullptr);
  // Detaches the skinning modifier from its object: destroy the controller
  // before the scene that holds that object.
  ~AnimationController();
  AnimationController(const AnimationController&) = delete;
  AnimationController& operator=(const AnimationController&) = delete;

  void AddAnimation(const std::string& name, Object* target, int32_t startFrame, int32_t endFrame);
  void AddMeshAnimation(const std::string& name, Object* target, int32_t startFrame, int32_t endFrame);
  // On first success attaches the skinning modifier to the geometry object
  // geomObjectName (made visible, identity local transform, no frustum
  // tests), then adds a record that plays the object objectName.
  void AddSkeletalAnimation(const std::string& geomObjectName, const std::string& name, int32_t startFrame,
                            int32_t endFrame, AnimationGeometry* scene, const std::string& objectName);

  // False when no record has the name. True also when the object refuses to
  // play (fewer than two keys, equal times).
  bool Start(const std::string& name, int32_t loops, bool withChildren, bool returnToStart);
  // As Start, blended from the current transform; mesh animations refuse.
  bool StartBlended(const std::string& name, int32_t loops, float blendTime, bool withChildren,
                    bool returnToStart);
  // Freezes the target's transform timer and those of everything below it.
  void Stop(const std::string& name);
  void SetAnimationSpeed(const std::string& name, float speed);
  // Seconds at the record's speed; 0 for an unknown name.
  float GetAnimationLength(const std::string& name);
  bool IsAnimationStarted(const std::string& name);
  AnimationRecord* FindAnimation(const std::string& name);
  float GetRecordLength(const AnimationRecord* record) const;
  bool IsRecordPlaying(const AnimationRecord* record) const;
  void EnableSkeletalModifier();

  // Script readers: read their arguments last first from the stack (popping
  // each) and make the call; each logs its own message and answers false on
  // a bad argument. Defined with the script bindings.
  bool ScriptAddAnimation(Object* target, lua_State* state);  // name, start, end
  bool ScriptStart(lua_State* state);                         // name, loops, with children, return to start
  bool ScriptStop(lua_State* state);                          // name, a boolean not used
  int ScriptGetAnimationLength(lua_State* state);             // name; always one result

  // The scene behind geometry objects, for a controller made before it.
  void SetGeometry(AnimationGeometry* geometry) { m_pGeometry = geometry; }
  ObjectModifier* GetSkeletalModifier() const { return m_pSkeletalModifier.get(); }

  Object* GetTarget() const { return m_pTarget; }
  bool IsModifierAttached() const { return m_bModifierAttached; }
  AnimationRecord* GetCurrent() const { return m_pCurrent; }
  size_t GetRecordCount() const { return m_Records.size(); }

 private:
  void Append(const std::string& name, Object* target, int32_t startFrame, int32_t endFrame, int32_t kind);
  // The record's frames as the target's milliseconds.
  void FrameTimes(const AnimationRecord& record, uint32_t* startMs, uint32_t* endMs) const;

  Object* m_pTarget;  // the skinned geometry object carrying the modifier
  bool m_bModifierAttached;
  AnimationRecord* m_pCurrent;
  std::vector<std::unique_ptr<AnimationRecord>> m_Records;
  std::shared_ptr<ObjectModifier> m_pSkeletalModifier;
  AnimationGeometry* m_pGeometry;
};
