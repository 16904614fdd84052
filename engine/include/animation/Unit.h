// A scripted mover: a model in the scene (a root dummy Object with a geometry
// object below it) that walks over the walkable surface along a CPath, turns
// its model towards where it goes, keeps its height on the surface, avoids
// other units and plays named animations. A unit is driven from Lua: its
// coroutine calls the methods below once per resume, and every movement
// method advances the unit by one frame of its own clock.
//
// Up is +z; headings are yaws about +z in radians; an unset vector or angle
// holds FLT_MAX in every component.
#pragma once

#include <cfloat>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "animation/LuaBinding.h"
#include "animation/Path.h"
#include "d3dx8math.h"
#include "utils/Timer.h"

class AnimationController;
class GeomObject;
class Object;
class Scene;
class SceneAnimationGeometry;
class UnitManager;
class CUnitSurface;
struct AnimationRecord;
struct SurfaceNode;

struct AnimationRequest {
  std::string name;
  int32_t loops = 0;
  float blendTime = 0.0f;
  bool withChildren = false;
  bool returnToStart = false;
};

enum UnitState : int32_t { UNIT_FOLLOWING = 1, UNIT_DETOURING = 2, UNIT_AVOIDING = 3 };
enum AccelerationType : int32_t { ACCELERATION_AUTOMATIC = 1, ACCELERATION_MANUAL = 2 };

// The ramp of a speed (or a turning rate): up over the first distance, down
// over the last.
struct SpeedRamp {
  float maximum, minimum, up, down;
};
float RampSpeed(const SpeedRamp& ramp, float position, float length);

class CUnit {
 public:
  static constexpr float kUnset = FLT_MAX;
  static bool IsUnset(const D3DXVECTOR3& v) { return v.x == kUnset && v.y == kUnset && v.z == kUnset; }
  static D3DXVECTOR3 Unset() { return D3DXVECTOR3(kUnset, kUnset, kUnset); }

  // timeSource: the clock the unit's local timer runs on (the global timer
  // when null).
  explicit CUnit(CTimer* timeSource = nullptr);
  ~CUnit();
  CUnit(const CUnit&) = delete;
  CUnit& operator=(const CUnit&) = delete;

  static const MethodTableRow<CUnit> kMethods[];
  static CUnit* Create(lua_State* state);

  // --- set-up (UnitManager)
  void AttachRootDummy(Object* rootDummy);
  void AttachGeomObject(GeomObject* geomObject);
  void SetName(const std::string& name) { m_Name = name; }
  void SetScene(Scene* scene);
  // Also the path's surface and the height change speed.
  void SetSurface(CUnitSurface* surface);
  void SetManager(UnitManager* manager) { m_pManager = manager; }
  // The coroutine of the unit's script function, in the global name +
  // "_coroutine".
  void CreateCoroutine(lua_State* state, const std::string& functionName);
  static void CopySettings(const CUnit& source, CUnit& target);

  // --- one frame of the shared mechanics
  void UpdateSpeed();
  float TurnTowards(float target);
  float TurnTowardsRamped(float target);
  float ApproachHeight(float previous, float surface);
  void ApplyTransform(float startHeight);
  void AdvanceOnPath();
  bool StepTurnToPosition(const D3DXVECTOR3& point);
  bool StepTurnToPathDirection(const D3DXVECTOR3& point);
  void TurnAtOnce(const D3DXVECTOR3& point);
  void RotateDirectionLeft();
  void RotateDirectionRight();
  void UpdateBoundingCorners();

  // --- the step machines and the collision rules
  void StepFollowPath(const D3DXVECTOR3& target);
  void StepMoveTo(const D3DXVECTOR3& target);
  void StepFollowRoundPath(const D3DXVECTOR3& centre, const D3DXVECTOR3& end);
  bool CollectCollisions();
  void ResolveCollision(float step);
  bool BuildDetour(CUnit* other, float advance, int side);
  CUnit* FindAvoidCandidate();
  bool IsHeadOn(const CUnit* other) const;
  int ChooseSide(const CUnit* other);
  bool PushAside(CUnit* other);
  bool TryPushTo(CUnit* unit, D3DXVECTOR3 candidate);
  bool PushesAside(const CUnit* other) const;

  // --- placement and paths (the Lua methods' work)
  bool PlaceRandomly(const D3DXVECTOR3& centre, float radius);
  void PlaceOnPath(float distance);
  bool BuildIntermediatePath(const std::string& pathName, float length, float* outDistance);
  void AddSpeedDependentAnimation(const std::string& name, float speed);

  // --- plain accessors
  const std::string& GetName() const { return m_Name; }
  D3DXVECTOR3 GetPosition() const { return m_Position; }
  D3DXVECTOR3 GetDirection() const { return m_Direction; }
  float GetRadius() const { return m_Radius; }
  int32_t GetPriority() const { return m_Priority; }
  void SetPriority(int32_t priority) { m_Priority = priority; }
  AnimationController* GetAnimations() const { return m_pAnimations; }
  Object* GetRootDummy() const { return m_pRootDummy; }
  GeomObject* GetGeomObject() const { return m_pGeomObject; }
  CPath& GetPath() { return m_Path; }
  float HeadingOf(const D3DXVECTOR3& direction) const;

  // --- the Lua methods (the unit itself removed from the stack)
  int SetPosition(lua_State* state);
  int ForceSetPosition(lua_State* state);
  int SetRandomPosition(lua_State* state);
  int GetPosition(lua_State* state);
  int GetDirection(lua_State* state);
  int GetName(lua_State* state);
  int AddSkeletalAnimation(lua_State* state);
  int AddMeshAnimation(lua_State* state);
  int StartUnblockedAnimation(lua_State* state);
  int StartUnblockedAnimationBlending(lua_State* state);
  int GetAnimationLength(lua_State* state);
  int StopAnimation(lua_State* state);
  int IsAnimationStarted(lua_State* state);
  int FollowPath(lua_State* state);
  int FollowRoundPath(lua_State* state);
  int FollowRoundPathPos(lua_State* state);
  int MoveTo(lua_State* state);
  int Move(lua_State* state);
  int OnPosition(lua_State* state);
  int TurnToObject(lua_State* state);
  int c_TurnToUnit(lua_State* state);
  int TurnToPosition(lua_State* state);
  int TurnToPositionAtOnce(lua_State* state);
  int TurnToPathDirection(lua_State* state);
  int GetDistanceToUnit(lua_State* state);
  int Link(lua_State* state);
  int Unlink(lua_State* state);
  int SetSpeed(lua_State* state);
  int GetSpeed(lua_State* state);
  int SetRotationSpeed(lua_State* state);
  int GetRotationSpeed(lua_State* state);
  int SetZPosChangeSpeed(lua_State* state);
  int GetRadius(lua_State* state);
  int SetRadius(lua_State* state);
  int SetGetPositionFromSurface(lua_State* state);
  int SetAllowPriorityWhileResolving(lua_State* state);
  int SetAnimationSpeed(lua_State* state);
  int OutputDebugInfo(lua_State* state);
  int AllowAvoidingCollisions(lua_State* state);
  int SetVisible(lua_State* state);
  int SetMaxSpeed(lua_State* state);
  int SetMinSpeed(lua_State* state);
  int SetAccelerationDist(lua_State* state);
  int SetDecelerationDist(lua_State* state);
  int SetUseAcceleration(lua_State* state);
  int SetAccelerationType(lua_State* state);
  int SetDestSpeed(lua_State* state);
  int SetMaxRotSpeed(lua_State* state);
  int SetMinRotSpeed(lua_State* state);
  int SetRotAccelerationDist(lua_State* state);
  int SetRotDecelerationDist(lua_State* state);
  int SetUseRotAcceleration(lua_State* state);
  int IsValidSurfacePosition(lua_State* state);
  int PushLowerPriorityFromPath(lua_State* state);
  int SetUsageFrustumCulling(lua_State* state);
  int SetBoundingBoxScale(lua_State* state);
  int GetRandomSurfacePosition(lua_State* state);
  int GetRandomSurfacePositionEx(lua_State* state);
  int GetPathLength(lua_State* state);
  int GetPositionOnPath(lua_State* state);
  int SetPositionOnPath(lua_State* state);
  int SetCustomPath(lua_State* state);
  int SetPathLoop(lua_State* state);
  int BuildIntermediatePathMethod(lua_State* state);  // the Lua method BuildIntermediatePath
  int AddSpeedDependentAnimationMethod(lua_State* state);
  int GetNearestUnit(lua_State* state);
  int IsInFOV(lua_State* state);
  int SetFOV(lua_State* state);
  int GetGeomObjectName(lua_State* state);
  int GetRootDummyName(lua_State* state);
  int SetVariable(lua_State* state);
  int GetVariable(lua_State* state);
  int SetCollisionExternalAnimation(lua_State* state);
  int EnableCollisionExtarnalAnimation(lua_State* state);

  // --- fields (in the order the unit keeps them)
  bool m_bScriptBound = false;
  std::string m_Name;
  Object* m_pRootDummy = nullptr;
  GeomObject* m_pGeomObject = nullptr;
  Scene* m_pScene = nullptr;
  AnimationController* m_pAnimations;
  UnitManager* m_pManager = nullptr;
  CUnitSurface* m_pSurface = nullptr;
  float m_Radius = 1.0f;
  CPath m_Path;
  float m_Speed = 1.0f;
  float m_Distance = 0.0f;
  int32_t m_Priority = 0;
  float m_DetourTimeLeft = 0.0f;
  D3DXVECTOR3 m_Position{0.0f, 0.0f, 0.0f};
  D3DXVECTOR3 m_Destination = Unset();
  D3DXVECTOR3 m_Direction{1.0f, 0.0f, 0.0f};
  CLocalTimer m_Timer;
  float m_WaitUntil = 0.0f;
  SurfaceNode* m_pDestinationNode = nullptr;
  bool m_bArrived = false;
  float m_Heading = kUnset;
  float m_RotationSpeed = 3.14159265f;  // half a turn a second
  float m_HeightChangeSpeed = 1.0f;
  int32_t m_State = UNIT_FOLLOWING;
  int32_t m_Side = 1;
  std::vector<CUnit*> m_Collisions;
  D3DXVECTOR3 m_RoundCentre = Unset();
  D3DXVECTOR3 m_RoundEnd = Unset();
  bool m_bPositionFromSurface = false;
  bool m_bPriorityWhileResolving = false;
  bool m_bDebugOutput = false;
  bool m_bAvoidingAllowed = false;
  float m_AvoidUntil = 0.0f;
  bool m_bUseAcceleration = false;
  int32_t m_AccelerationType = ACCELERATION_AUTOMATIC;
  float m_RampStartSpeed = 0.0f;
  float m_DestinationSpeed = 1.0f;
  float m_MaxSpeed = 1.0f;
  float m_MinSpeed = 0.0f;
  float m_AccelerationDistance = 1.0f;
  float m_DecelerationDistance = 1.0f;
  bool m_bUseRotationAcceleration = false;
  float m_MaxRotationSpeed = 3.14159265f;
  float m_MinRotationSpeed = 0.0f;
  float m_RotationAccelerationDistance = 0.5f;
  float m_RotationDecelerationDistance = 0.5f;
  D3DXVECTOR3 m_TurnStart = Unset();
  bool m_bPushesLowerPriority = false;
  bool m_bFrustumCulling = false;
  float m_BoundingBoxScale = 1.0f;
  std::vector<D3DXVECTOR3> m_BoundingCorners;
  std::vector<std::pair<AnimationRecord*, float>> m_SpeedDependentAnimations;
  float m_FieldOfView = 1.57079633f;  // a quarter turn
  std::map<std::string, std::string> m_Variables;
  bool m_bInCollision = false;
  bool m_bCollisionEnded = false;
  AnimationRequest m_LastAnimation;
  bool m_bCollisionAnimationEnabled = false;
  AnimationRequest m_CollisionAnimation;

 private:
  enum StepKind { kStepFollowPath, kStepMoveTo, kStepRoundPath };
  void Step(StepKind kind, const D3DXVECTOR3& target, const D3DXVECTOR3& end);
  bool PlanGoal(StepKind kind);
  void CollisionCheck(float savedDistance, const D3DXVECTOR3& savedPosition, const D3DXVECTOR3& savedDirection,
                      float step);
  void WriteModelTransform();
  float TurnStep(float heading, float target, float step) const;

  // Argument reading for the Lua methods: logs the message (and the
  // unit-name line when nameLine) on failure.
  void BadArgument(const char* message, bool nameLine = true) const;
  int ReadNumbers(lua_State* state, float* values, int count, const char* const* messages, bool nameLine = true);
  std::unique_ptr<SceneAnimationGeometry> m_pGeometry;  // the controller's view of m_pScene
};
