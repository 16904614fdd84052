// The scene object: the base of everything that stands in a scene (geometry
// objects, cameras, lights). It holds the node's place in the hierarchy, its
// local and world transforms (row vectors: world = local x parent's world),
// a key-frame transform animation on its own clock, the modifiers applied to
// it before its children are updated, and the camera-facing (billboard) turn.
//
// The scene owns every object; an object owns neither its parent, nor its
// children, nor its modifiers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "d3dx8math.h"
#include "utils/Timer.h"

namespace FileStorage {
class CMemoryReader;
}
class Object;

// The per-frame operation attached to an object; its creator keeps it alive.
class ObjectModifier {
 public:
  virtual ~ObjectModifier() = default;
  virtual void Apply(Object* target) = 0;
  virtual const char* GetTypeName() const = 0;
};

// One transform key: time in seconds and the local matrix at that time.
struct TransformKey {
  float time;
  D3DXMATRIX matrix;
};

class Object {
 public:
  // Answers of GetType.
  enum Type : int32_t { kGeomObject = 0, kLight = 1, kCamera = 2, kPlainObject = 3 };

  explicit Object(const std::string& name);
  // From the object part of a package record: parent name, start and end
  // times, the keys. A name beginning with "bb3" makes a billboard that
  // follows the camera's up direction. A record without keys (or one that
  // ends inside them) keeps the identity as its local matrix.
  Object(const std::string& name, FileStorage::CMemoryReader& reader);
  // A copy under a new name, without children and modifiers.
  Object(const Object& source, const std::string& name);
  Object& operator=(const Object& source);
  virtual ~Object() = default;

  virtual int32_t GetType() const { return kPlainObject; }
  virtual bool IsGeometry() const { return false; }
  virtual bool IsTransparent() const { return false; }
  // Advances the key-frame animation, then world = local x parentWorld, then
  // the billboard turn.
  virtual void Update(const D3DXMATRIX& parentWorld);
  virtual void PreUpdate() {}
  virtual bool IsVisible() const { return true; }
  // Whoever writes the local matrix of a still-static object directly calls
  // this: the object and its descendants stop counting as static.
  virtual void OnTransformChanged();
  // The world matrices of this object and everything below it are stale.
  virtual void InvalidateTransform();

  // Hierarchy. AddChild does not detach the child from a former parent;
  // RemoveChild leaves the child's parent pointer as it was.
  void AddChild(Object* child);
  void RemoveChild(Object* child);
  // True when node is this object or lies below it in the children lists
  // (each object visited once, so a damaged tree still gives an answer).
  // Whoever re-parents asks it first: a parent below its child makes a cycle
  // that every recursive walk would follow for ever.
  bool HasInTree(const Object* node) const;
  std::string GetName() const { return m_Name; }
  std::string GetParentName() const { return m_ParentName; }
  // The visible flag of every geometry object below, through geometry
  // objects only.
  void SetVisibleRecursive(bool visible);
  // Geometry objects keep a visible flag (IsVisible answers it); the
  // hierarchy walk above sets it through this hook.
  virtual void SetVisible(bool) {}

  // Key-frame animation. Times of keys and spans in milliseconds.
  void AddKey(uint32_t timeMs, const D3DXMATRIX& m);
  void StartAnimation(uint32_t startMs, uint32_t endMs, float startOffsetMs, float speed, int32_t loops,
                      bool recursive, bool returnToStart);
  void StartAnimationBlended(uint32_t startMs, uint32_t endMs, float startOffsetMs, float speed,
                             float blendSeconds, int32_t loops, bool recursive, bool returnToStart);
  void SetFollowsParentAnimation(bool follow, bool recursive);
  // The speed of every descendant's timer, not of this object's own.
  void SetAnimationSpeedRecursive(float speed);
  bool IsAnimatingRecursive() const;

  void AddModifier(ObjectModifier* m) { m_Modifiers.push_back(m); }
  uint32_t GetModifierCount() const { return uint32_t(m_Modifiers.size()); }
  ObjectModifier* GetModifier(uint32_t index) const {
    return index < m_Modifiers.size() ? m_Modifiers[index] : nullptr;
  }

  // Modifiers of this object, then for every child: PreUpdate, Update(this
  // world), its own UpdateTree. The node it starts from is not updated.
  void UpdateTree();

  // Distances to the translation rows of the world and local matrices.
  float DistanceToWorldPosition(float x, float y, float z) const;
  float DistanceToLocalPosition(float x, float y, float z) const;

  void ClearBillboardAroundZ() { m_BillboardAroundZ = false; }

  // -1 below the plane, 1 above it, 0 on it.
  static int32_t ClassifyPointAgainstPlane(float a, float b, float c, float d, float x, float y, float z);

  Object* m_pParent;
  std::string m_ParentName;
  float m_AnimLength;
  float m_AnimStart;
  int32_t m_AnimLoops;  // -1: forever
  bool m_Playing;
  bool m_ReturnToStart;
  float m_LastTimerTime;
  CLocalTimer m_Timer;
  bool m_FollowParent;
  bool m_Blending;
  float m_BlendDuration;
  D3DXMATRIX m_BlendFrom;
  std::vector<TransformKey> m_Keys;
  uint32_t m_CurrentKey;
  bool m_HasChildren;
  std::vector<ObjectModifier*> m_Modifiers;
  uint32_t m_StartMs, m_EndMs;
  bool m_Billboard;
  bool m_BillboardAroundZ;
  bool m_BillboardToCameraUp;
  float m_FrameDuration;
  std::string m_Name;
  std::vector<Object*> m_Children;
  D3DXMATRIX m_Local;
  D3DXMATRIX m_World;
  // True until someone moves the object by writing its local matrix
  // (OnTransformChanged clears it).
  uint8_t m_StillStatic;
  // The world matrix matches the local one and the parent's; every Update
  // sets it, InvalidateTransform clears it.
  bool m_WorldCurrent;

 private:
  bool StartOwnAnimation(uint32_t startMs, uint32_t endMs, float startOffsetMs, float speed, int32_t loops,
                         bool returnToStart);
  void StepAnimation();
  void TurnTowardsCamera();
};
