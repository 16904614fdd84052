// The unit's data, set-up, per-frame mechanics (speed, turning, height,
// the model's transform) and the three step machines with their collision
// rules: detours around a blocking unit, pushing a lower one aside, and
// swerving from a unit met head-on.
#include "animation/Unit.h"

#include <cmath>
#include <cstdlib>
#include <new>

#include "animation/AnimationController.h"
#include "animation/SceneGeometry.h"
#include "animation/UnitManager.h"
#include "animation/UnitSurface.h"
#include "scene/GeomObject.h"
#include "scene/Scene.h"
#include "utils/FastMath.h"
#include "utils/Log.h"

namespace {

constexpr float kPi = 3.14159265f;
constexpr float kTwoPi = 6.28318531f;

// Waits and limits of the collision rules.
constexpr float kDetourWait = 0.3f;     // the lower unit waits before its detour
constexpr float kPushedWait = 0.5f;     // a unit pushed aside pauses
constexpr float kAvoidingTime = 3.0f;   // longest swerve
constexpr float kAvoidingDrift = 3.0f;  // radii a swerving unit may leave its path
constexpr float kHeadOnOpposite = 0.34906587f;  // 20 degrees
constexpr float kHeadOnAiming = 0.17453294f;    // 10 degrees
// Measured in radii of the unit being met, not of the one that swerves.
constexpr float kHeadOnRadii = 10.0f;
// In radians; keeps a detour from becoming too short when the blocker stands almost beside the
// unit.
constexpr float kSmallestSweep = 0.5f;
constexpr float kPushClearance = 1.01f;

float Length(const D3DXVECTOR3& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

// Height is ignored, so units standing above one another count as being in the same place.
float Distance2D(const D3DXVECTOR3& a, const D3DXVECTOR3& b) {
  const float dx = a.x - b.x, dy = a.y - b.y;
  return std::sqrt(dx * dx + dy * dy);
}

// Normalised; a zero vector stays as it is.
D3DXVECTOR3 Normalised(const D3DXVECTOR3& v) {
  const float length = Length(v);
  return length > 0.0f ? v / length : v;
}

// Corrects by a single turn, so the input may be at most one turn outside the range: 7.0 becomes
// about 0.717. Exactly one full turn is left as it is.
float WrapOnce(float angle) {
  if (angle > kTwoPi) return angle - kTwoPi;
  if (angle < 0.0f) return angle + kTwoPi;
  return angle;
}

float Yaw(const D3DXVECTOR3& direction) {
  float heading = 0.0f, elevation = 0.0f;
  DirectionToAngles(direction, heading, elevation);
  return heading;
}

}  // namespace

float RampSpeed(const SpeedRamp& ramp, float s, float length) {
  float a = ramp.up, d = ramp.down;
  // Ramps that do not fit are shortened in proportion: 6 up and 4 down over a length of 5 become 3
  // and 2. The mix still divides by the full 6 and 4, so both slopes approach the halfway speed
  // where they meet, and the maximum is not reached along them.
  if (!(ramp.up + ramp.down < length)) {
    const float sum = ramp.up + ramp.down;
    a = sum > 0.0f ? ramp.up * length / sum : 0.0f;
    d = length - a;
  }
  // A zero-length ramp is already at its end (no division by zero).
  auto mix = [&](float distance, float over) {
    const float t = over > 0.0f ? distance / over : 1.0f;
    return (1.0f - t) * ramp.minimum + t * ramp.maximum;
  };
  float value = s < a ? mix(s, ramp.up) : ramp.maximum;
  // Tested last so that slowing down before the end overrides the value chosen above.
  if (length - s < d) value = mix(length - s, ramp.down);
  return value;
}

// ---------------------------------------------------------------------------
// Set-up

CUnit::CUnit(CTimer* timeSource)
    : m_pAnimations(new AnimationController()), m_Timer(timeSource ? timeSource : GetGlobalTimer()) {}

CUnit* CUnit::Create(lua_State* state) {
  LuaScriptHost* host = LuaScriptHost::FromState(state);
  // A failed allocation of the unit gives null instead of an exception. Without a script host the
  // constructor falls back to the global timer.
  return new (std::nothrow) CUnit(host ? host->GetTimeSource() : nullptr);
}

CUnit::~CUnit() {
  if (m_bDebugOutput) g_Log.Printf("\tUnit \"%s\" deleted.\n", m_Name.c_str());
  delete m_pAnimations;
}

// Takes the unit's position from the translation row of the object's world matrix. Passing null
// detaches the object and leaves the position alone.
void CUnit::AttachRootDummy(Object* rootDummy) {
  m_pRootDummy = rootDummy;
  if (rootDummy)
    m_Position = D3DXVECTOR3(rootDummy->m_World._41, rootDummy->m_World._42, rootDummy->m_World._43);
}

void CUnit::AttachGeomObject(GeomObject* geomObject) {
  m_pGeomObject = geomObject;
  // The collision radius is half the world box's width along x; a box 4 units wide gives 2,
  // whatever its depth.
  if (geomObject) m_Radius = (geomObject->GetWorldBoxMax().x - geomObject->GetWorldBoxMin().x) * 0.5f;
  UpdateBoundingCorners();
}

void CUnit::SetScene(Scene* scene) {
  m_pScene = scene;
  m_pGeometry.reset(scene ? new SceneAnimationGeometry(*scene) : nullptr);
  // The controller is given the new geometry right after the reset, because the object it used
  // before has just been destroyed.
  m_pAnimations->SetGeometry(m_pGeometry.get());
}

void CUnit::SetSurface(CUnitSurface* surface) {
  m_pSurface = surface;
  m_Path.SetSurface(surface);
  // The height speed is the mean cell size per unit of time: cells of 2 by 4 allow a change of 3.
  if (surface) m_HeightChangeSpeed = (surface->GetGrid().GetCellX() + surface->GetGrid().GetCellY()) * 0.5f;
}

void CUnit::UpdateBoundingCorners() {
  if (!m_pGeomObject) return;
  const D3DXVECTOR3 m = m_pGeomObject->GetLocalBoxMin(), M = m_pGeomObject->GetLocalBoxMax();
  // Half of the growth goes to either side, so the box keeps its centre. A scale of 1.2 on an edge
  // of 10 moves both faces out by 1.
  const D3DXVECTOR3 grow = (m_BoundingBoxScale - 1.0f) * (M - m) * 0.5f;
  const D3DXVECTOR3 lo = m - grow, hi = M + grow;
  // The four lower corners go round counter-clockwise, then the upper four follow in the same
  // order.
  m_BoundingCorners = {{lo.x, lo.y, lo.z}, {hi.x, lo.y, lo.z}, {hi.x, hi.y, lo.z}, {lo.x, hi.y, lo.z},
                       {lo.x, lo.y, hi.z}, {hi.x, lo.y, hi.z}, {hi.x, hi.y, hi.z}, {lo.x, hi.y, hi.z}};
}

// Copies how the unit moves and behaves. Its name, position, goal and route stay those of the
// target unit.
void CUnit::CopySettings(const CUnit& s, CUnit& t) {
  t.m_Speed = s.m_Speed;
  t.m_DetourTimeLeft = s.m_DetourTimeLeft;
  t.m_WaitUntil = s.m_WaitUntil;
  t.m_Heading = s.m_Heading;
  t.m_RotationSpeed = s.m_RotationSpeed;
  t.m_HeightChangeSpeed = s.m_HeightChangeSpeed;
  t.m_State = s.m_State;
  t.m_Side = s.m_Side;
  t.m_bPositionFromSurface = s.m_bPositionFromSurface;
  // The path keeps its own copy of this switch, so it has to be told too, or route points and unit
  // positions would disagree about the surface.
  t.m_Path.SetProjectOnSurface(s.m_bPositionFromSurface);
  t.m_bPriorityWhileResolving = s.m_bPriorityWhileResolving;
  t.m_bDebugOutput = s.m_bDebugOutput;
  t.m_bAvoidingAllowed = s.m_bAvoidingAllowed;
  t.m_AvoidUntil = s.m_AvoidUntil;
  t.m_bUseAcceleration = s.m_bUseAcceleration;
  t.m_MaxSpeed = s.m_MaxSpeed;
  t.m_MinSpeed = s.m_MinSpeed;
  t.m_AccelerationDistance = s.m_AccelerationDistance;
  t.m_DecelerationDistance = s.m_DecelerationDistance;
  t.m_bUseRotationAcceleration = s.m_bUseRotationAcceleration;
  t.m_MaxRotationSpeed = s.m_MaxRotationSpeed;
  t.m_MinRotationSpeed = s.m_MinRotationSpeed;
  t.m_RotationAccelerationDistance = s.m_RotationAccelerationDistance;
  t.m_RotationDecelerationDistance = s.m_RotationDecelerationDistance;
  t.m_bPushesLowerPriority = s.m_bPushesLowerPriority;
  t.m_bFrustumCulling = s.m_bFrustumCulling;
  t.m_BoundingBoxScale = s.m_BoundingBoxScale;
  // The corners depend on the scale copied just above, so they are rebuilt last.
  t.UpdateBoundingCorners();
}

// Leaves coroutine.create and the unit's script function on the Lua stack, calls the first with
// the second, and stores the result in a global. A unit named Guard gets Guard_coroutine.
void CUnit::CreateCoroutine(lua_State* state, const std::string& functionName) {
  PushGlobal(state, "coroutine");
  if (lua_istable(state, -1)) {
    lua_pushstring(state, "create");
    lua_rawget(state, -2);
  } else {
    // A nil stands in for a missing function, so the stack has the same depth on both branches and
    // the removal below takes out the right value.
    lua_pushnil(state);
  }
  lua_remove(state, -2);
  PushGlobal(state, m_Name);
  // Through the instance's class: the "Unit" method table, where the
  // script's own functions live. Its metatables are protected, so no script
  // function runs during the lookup.
  if (lua_type(state, -1) == LUA_TUSERDATA)
    lua_getfield(state, -1, functionName.c_str());
  else
    lua_pushnil(state);
  // Drops the unit's global from beneath the function, so the function is the single argument of
  // the call.
  lua_remove(state, -2);
  ProtectedCall(state, 1, 1);
  SetGlobalFromTop(state, m_Name + "_coroutine");
}

// ---------------------------------------------------------------------------
// Mechanics

float CUnit::HeadingOf(const D3DXVECTOR3& direction) const {
  // A heading is the yaw plus a quarter turn, so direction (1, 0) has heading pi / 2. It is the
  // angle WriteModelTransform turns the model by.
  float heading = Yaw(direction) + kPi * 0.5f;
  if (heading < 0.0f) heading += kTwoPi;
  return heading;
}

void CUnit::UpdateSpeed() {
  if (!m_bUseAcceleration) return;
  const float length = m_Path.GetLength();
  // In automatic mode the speed depends on the place on the path alone, so it needs no memory of
  // earlier frames.
  if (m_AccelerationType == ACCELERATION_AUTOMATIC) {
    m_Speed = RampSpeed({m_MaxSpeed, m_MinSpeed, m_AccelerationDistance, m_DecelerationDistance}, m_Distance,
                        length);
    return;
  }
  if (m_Speed == m_DestinationSpeed) {
    m_RampStartSpeed = m_DestinationSpeed;
    return;
  }
  const float dt = m_Timer.GetDelta();
  // The change per unit of time is the squared speed range over twice the ramp distance. From 1 to
  // 5 over a distance of 4 that is 16 / 8 = 2.
  const float k = (m_MaxSpeed - m_MinSpeed) * (m_MaxSpeed - m_MinSpeed);
  if (m_Speed < m_DestinationSpeed) {
    m_Speed += std::fabs(dt * k / (2.0f * m_AccelerationDistance));
    // An overshoot is set to the exact target, so the equality test above recognises the finished
    // ramp next time.
    if (m_Speed > m_DestinationSpeed) m_Speed = m_RampStartSpeed = m_DestinationSpeed;
  } else {
    m_Speed -= std::fabs(dt * k / (2.0f * m_DecelerationDistance));
    if (m_Speed < m_DestinationSpeed) m_Speed = m_RampStartSpeed = m_DestinationSpeed;
  }
}

// Turns the short way round. From 6.0 to 0.5 the difference of 5.5 exceeds pi, so the heading
// grows through the full circle; it may leave the range then, and WrapOnce brings it back at the
// next turn.
float CUnit::TurnStep(float heading, float target, float step) const {
  if (heading > target) {
    if (heading - target < kPi) {
      heading -= step;
      if (heading < target) heading = target;
    } else {
      heading += step;  // the short way crosses 0
    }
  } else if (heading < target) {
    if (target - heading < kPi) {
      heading += step;
      if (heading > target) heading = target;
    } else {
      heading -= step;
    }
  }
  return heading;
}

float CUnit::TurnTowards(float target) {
  float rate = m_RotationSpeed;
  if (m_bUseAcceleration && m_bUseRotationAcceleration) {
    const float span = m_MaxSpeed - m_MinSpeed;
    // The turning rate follows the unit's speed: at 3 in a range of 1 to 5 it lies halfway between
    // the two rotation speeds. With no range the maximum is used.
    const float f = span != 0.0f ? (m_Speed - m_MinSpeed) / span : 1.0f;
    rate = (1.0f - f) * m_MinRotationSpeed + f * m_MaxRotationSpeed;
  }
  // A unit that has no heading yet takes the target at once instead of turning from an arbitrary
  // angle.
  if (m_Heading == kUnset) m_Heading = target;
  m_Heading = WrapOnce(m_Heading);
  target = WrapOnce(target);
  const float step = m_Timer.GetDelta() * rate;
  const float d = std::fabs(std::fabs(target) - std::fabs(m_Heading));
  // The second test covers a target just across the zero angle, where the plain difference is
  // nearly a full turn.
  if (step >= d || step >= std::fabs(kTwoPi - d)) {
    m_Heading = target;
    return m_Heading;
  }
  m_Heading = TurnStep(m_Heading, target, step);
  return m_Heading;
}

float CUnit::TurnTowardsRamped(float target) {
  if (!m_bUseRotationAcceleration) return TurnTowards(target);
  if (m_Heading == kUnset) m_Heading = target;
  m_Heading = WrapOnce(m_Heading);
  target = WrapOnce(target);
  const float dt = m_Timer.GetDelta();
  if (std::fabs(target - m_Heading) <= dt * m_RotationSpeed) {
    m_Heading = target;
    return m_Heading;
  }
  // The heading at which the turn began, which is why callers must set m_TurnStart before the
  // first step.
  float s = Yaw(m_TurnStart) + kPi * 0.5f;
  if (s < 0.0f) s += kTwoPi;
  float total = 0.0f, p = 0.0f;
  if (target < s && s - target < kPi) {
    total = s - target;
    p = m_Heading - target;
  } else if (target < s) {
    total = kTwoPi - (s - target);
    p = WrapOnce(m_Heading - s);
  } else if (target - s < kPi) {
    total = target - s;
    p = m_Heading - s;
  } else {
    total = kTwoPi - (target - s);
    p = WrapOnce(m_Heading - target);
  }
  const float rate = std::fabs(RampSpeed({m_MaxRotationSpeed, m_MinRotationSpeed, m_RotationAccelerationDistance,
                                          m_RotationDecelerationDistance},
                                         p, total));
  m_Heading = TurnStep(m_Heading, target, dt * rate);
  return m_Heading;
}

// Limits how far the height moves in one frame, so uneven ground does not make the model jump.
// With speed 3 and a frame of 0.1, going from 10 to 11 gives 10.3; a smaller gap is closed at
// once.
float CUnit::ApproachHeight(float previous, float surface) {
  const float step = m_Timer.GetDelta() * m_HeightChangeSpeed;
  if (surface > previous && step < surface - previous) return previous + step;
  if (surface < previous && step < previous - surface) return previous - step;
  return surface;
}

void CUnit::WriteModelTransform() {
  if (!m_pRootDummy) return;
  D3DXMATRIX rotation, translation;
  D3DXMatrixRotationZ(&rotation, m_Heading == kUnset ? 0.0f : m_Heading);
  D3DXMatrixTranslation(&translation, m_Position.x, m_Position.y, m_Position.z);
  // Rotation comes before translation, so the model turns about its own origin; the other order
  // would swing it around the origin of the parent space.
  D3DXMatrixMultiply(&m_pRootDummy->m_Local, &rotation, &translation);
  if (m_pRootDummy->m_StillStatic) m_pRootDummy->OnTransformChanged();
}

void CUnit::ApplyTransform(float startHeight) {
  // Snapping replaces the height with the surface's, and the easing below then limits the change
  // measured from startHeight.
  if (m_bPositionFromSurface && m_pSurface) m_pSurface->SnapToSurface(m_Position.x, m_Position.y, &m_Position);
  m_Direction = Normalised(m_Direction);
  TurnTowards(HeadingOf(m_Direction));
  if (m_bPositionFromSurface) m_Position.z = ApproachHeight(startHeight, m_Position.z);
  WriteModelTransform();
}

// Moves along the path without looking for collisions, unlike Step. The distance may come back
// wrapped if the path loops.
void CUnit::AdvanceOnPath() {
  UpdateSpeed();
  m_State = UNIT_FOLLOWING;
  m_Distance += m_Timer.GetDelta() * m_Speed;
  if (m_Path.GetPosition(&m_Distance, &m_Position)) m_Direction = m_Path.GetDirection();
  ApplyTransform(m_Position.z);
}

bool CUnit::StepTurnToPosition(const D3DXVECTOR3& point) {
  if (point == m_Position) return true;
  // Saved before m_Direction is replaced below, since the ramp needs the direction the turn
  // started from. It is cleared when the turn is done, so the next one starts afresh.
  if (IsUnset(m_TurnStart)) m_TurnStart = Normalised(D3DXVECTOR3(m_Direction.x, m_Direction.y, 0.0f));
  m_Direction = Normalised(D3DXVECTOR3(point.x - m_Position.x, point.y - m_Position.y, 0.0f));
  const float target = HeadingOf(m_Direction);
  // Exact comparison works because the turn functions assign the target itself on arrival.
  const bool done = TurnTowardsRamped(target) == target;
  if (done) m_TurnStart = Unset();
  WriteModelTransform();
  return done;
}

bool CUnit::StepTurnToPathDirection(const D3DXVECTOR3& point) {
  // Only x and y decide whether the goal is new. A new goal is planned here, and later calls with
  // the same point just go on turning.
  if (point.x != m_Destination.x || point.y != m_Destination.y) {
    m_Destination = point;
    m_pDestinationNode = m_pSurface ? m_pSurface->FindNodeNear(point.x, point.y) : nullptr;
    m_bArrived = false;
    if (!m_Path.BuildPathToPoint(m_Position, point)) {
      // Forgetting the goal lets a later call with the same point plan again; the true result
      // keeps the caller from waiting for a turn that cannot happen.
      m_Destination = Unset();
      return true;
    }
    m_State = UNIT_FOLLOWING;
  }
  float ahead = 1.0f;
  D3DXVECTOR3 unused;
  if (m_Path.GetPosition(&ahead, &unused)) {
    const D3DXVECTOR3 d = m_Path.GetDirection();
    m_Direction = Normalised(D3DXVECTOR3(d.x, d.y, 0.0f));
  }
  if (IsUnset(m_TurnStart)) m_TurnStart = Normalised(D3DXVECTOR3(m_Direction.x, m_Direction.y, 0.0f));
  const float target = HeadingOf(m_Direction);
  const bool done = TurnTowardsRamped(target) == target;
  if (done) m_TurnStart = Unset();
  WriteModelTransform();
  return done;
}

// Ignores the rotation speed and writes the model's transform in the same call.
void CUnit::TurnAtOnce(const D3DXVECTOR3& point) {
  if (point == m_Position) return;
  m_Direction = Normalised(D3DXVECTOR3(point.x - m_Position.x, point.y - m_Position.y, 0.0f));
  m_Heading = HeadingOf(m_Direction);
  WriteModelTransform();
}

void CUnit::RotateDirectionLeft() {
  D3DXMATRIX rotation;
  // A positive angle about z turns counter-clockwise, by one frame's share of the rotation speed.
  D3DXMatrixRotationZ(&rotation, m_Timer.GetDelta() * m_RotationSpeed);
  D3DXVec3TransformNormal(&m_Direction, &m_Direction, &rotation);
  m_Direction = Normalised(m_Direction);
}

void CUnit::RotateDirectionRight() {
  D3DXMATRIX rotation;
  D3DXMatrixRotationZ(&rotation, -m_Timer.GetDelta() * m_RotationSpeed);
  D3DXVec3TransformNormal(&m_Direction, &m_Direction, &rotation);
  m_Direction = Normalised(m_Direction);
}

// ---------------------------------------------------------------------------
// Step machines

void CUnit::StepFollowPath(const D3DXVECTOR3& target) { Step(kStepFollowPath, target, target); }

void CUnit::StepMoveTo(const D3DXVECTOR3& target) { Step(kStepMoveTo, target, target); }

// For this kind the centre takes the place of the target, while the other two kinds pass their
// target twice.
void CUnit::StepFollowRoundPath(const D3DXVECTOR3& centre, const D3DXVECTOR3& end) {
  Step(kStepRoundPath, centre, end);
}

// Plans from where the unit stands now to the stored goal, so it serves new goals and the return
// from a detour alike. Callers have to set m_Distance to 0, as the new route begins at the unit.
bool CUnit::PlanGoal(StepKind kind) {
  switch (kind) {
    case kStepFollowPath:
      return m_Path.BuildPathToPoint(m_Position, m_Destination);
    case kStepMoveTo:
      return m_Path.BuildLine(m_Position, m_Destination);
    case kStepRoundPath:
      return m_Path.BuildTurnPath(m_RoundCentre, m_Position, m_RoundEnd);
  }
  return false;
}

// Meant to be called frame after frame with the same goal: a changed goal is planned, an unchanged
// one is advanced according to m_State. The move is made first, then checked for collisions and
// undone if it cannot stand.
void CUnit::Step(StepKind kind, const D3DXVECTOR3& target, const D3DXVECTOR3& end) {
  if (kind == kStepMoveTo && m_Position.x == target.x && m_Position.y == target.y) return;
  UpdateSpeed();
  // The swerve is handled for the follow-path kind alone; in that state the other kinds would
  // match no branch below and stand still.
  if (kind != kStepFollowPath && m_State == UNIT_AVOIDING) m_State = UNIT_FOLLOWING;
  // Zero means that no wait is set. While one runs the unit stays put, even if a new goal is
  // given.
  if (m_WaitUntil != 0.0f) {
    if (m_Timer.GetTime() < m_WaitUntil) return;
    m_WaitUntil = 0.0f;
  }
  // Taken before the move, so the height eases from where the unit was and not from where the path
  // put it.
  const float startHeight = m_Position.z;
  const bool newGoal = kind == kStepRoundPath
                           ? (target != m_RoundCentre || end != m_RoundEnd)
                           : (target.x != m_Destination.x || target.y != m_Destination.y);
  if (newGoal) {
    m_bArrived = false;
    // A new path starts where the unit stands.
    m_Distance = 0.0f;
    if (kind == kStepRoundPath) {
      m_RoundCentre = target;
      m_RoundEnd = end;
    } else {
      m_Destination = target;
      m_pDestinationNode = m_pSurface ? m_pSurface->FindNodeNear(target.x, target.y) : nullptr;
    }
    if (!PlanGoal(kind)) {
      // The goal is forgotten after a failed plan, so the next call with the same target tries
      // again.
      if (kind == kStepRoundPath)
        m_RoundCentre = m_RoundEnd = Unset();
      else
        m_Destination = Unset();
      return;
    }
    m_State = UNIT_FOLLOWING;
    // The frame that plans a goal only turns and settles the unit; movement starts with the next
    // call.
    ApplyTransform(startHeight);
    return;
  }

  const float dt = m_Timer.GetDelta();
  const float savedDistance = m_Distance;
  // CollisionCheck puts these values back when the unit cannot make its move.
  const D3DXVECTOR3 savedPosition = m_Position, savedDirection = m_Direction;
  if (m_State == UNIT_FOLLOWING) {
    const float step = dt * m_Speed;
    m_Distance += step;
    if (m_Path.GetPosition(&m_Distance, &m_Position)) {
      m_Direction = m_Path.GetDirection();
    } else {
      m_Distance = 0.0f;
      m_Position = kind == kStepRoundPath ? m_RoundEnd : m_Destination;
      m_bArrived = true;
    }
    CollisionCheck(savedDistance, savedPosition, savedDirection, step);
    if (kind == kStepFollowPath) {
      if (CUnit* other = FindAvoidCandidate()) {
        m_State = UNIT_AVOIDING;
        // The unit of higher priority picks the side for both. Meeting head-on and turning to the
        // same hand, they pass on opposite sides.
        if (m_Priority > other->m_Priority) other->m_Side = ChooseSide(other);
        m_AvoidUntil = m_Timer.GetTime() + kAvoidingTime;
      }
    }
  } else if (m_State == UNIT_DETOURING) {
    const float step = dt * m_Speed;
    m_Distance += step;
    if (m_Path.GetPosition(&m_Distance, &m_Position)) {
      m_Direction = m_Path.GetDirection();
    } else {
      if (!PlanGoal(kind)) {
        m_State = UNIT_FOLLOWING;
        m_bArrived = false;
        if (kind == kStepRoundPath) m_RoundCentre = m_RoundEnd = Unset();
      }
      m_Distance = 0.0f;
      // With no time left the check below ends the detour in this same step, unless CollisionCheck
      // has begun a new one with its own time.
      m_DetourTimeLeft = 0.0f;
    }
    CollisionCheck(savedDistance, savedPosition, savedDirection, step);
    m_DetourTimeLeft -= dt;
    if (m_DetourTimeLeft <= 0.0f) {
      const bool planned = PlanGoal(kind);
      m_State = UNIT_FOLLOWING;
      // With the goal cleared, the next call sees its target as new and plans from the position
      // reached by then.
      if (kind != kStepRoundPath && planned) m_Destination = Unset();
      if (kind == kStepRoundPath && !planned) m_RoundCentre = m_RoundEnd = Unset();
      m_Distance = 0.0f;
      m_DetourTimeLeft = 0.0f;
    }
  } else if (m_State == UNIT_AVOIDING && kind == kStepFollowPath) {
    // Turns away while another unit is still met head-on; after that the unit goes straight on in
    // the direction it has reached.
    if (FindAvoidCandidate()) {
      if (m_Side == 1)
        RotateDirectionLeft();
      else
        RotateDirectionRight();
    }
    const float keptDistance = m_Distance;
    // Saved after the turn, so undoing the move keeps the new direction.
    const D3DXVECTOR3 keptPosition = m_Position, keptDirection = m_Direction;
    const float step = dt * m_Speed;
    m_Distance += step;
    D3DXVECTOR3 onPath = m_Position;
    // The distance runs on along the path to show where the unit would be without swerving. The
    // result is ignored, since onPath already holds a usable point.
    m_Path.GetPosition(&m_Distance, &onPath);
    m_Direction = Normalised(m_Direction);
    m_Position += m_Direction * step;
    // With a radius of 2 the unit may stray 6 units from that point before it gives up the swerve
    // and plans anew.
    if (Length(m_Position - onPath) > kAvoidingDrift * m_Radius) {
      m_Destination = Unset();
      m_Distance = 0.0f;
      m_AvoidUntil = 0.0f;
      m_State = UNIT_FOLLOWING;
    }
    CollisionCheck(keptDistance, keptPosition, keptDirection, step);
    if (m_Timer.GetTime() > m_AvoidUntil) {
      m_Destination = Unset();
      m_Distance = 0.0f;
      m_AvoidUntil = 0.0f;
      m_State = UNIT_FOLLOWING;
    }
  }
  ApplyTransform(startHeight);
}

void CUnit::CollisionCheck(float savedDistance, const D3DXVECTOR3& savedPosition,
                           const D3DXVECTOR3& savedDirection, float step) {
  // The move stands if nobody is hit or the first unit hit could be pushed away. Otherwise it is
  // undone before the detour is built, since the arc has to start at the old position.
  if (!CollectCollisions() || PushAside(m_Collisions.front())) return;
  m_Distance = savedDistance;
  m_Position = savedPosition;
  m_Direction = savedDirection;
  ResolveCollision(step);
}

bool CUnit::CollectCollisions() {
  m_Collisions.clear();
  if (m_pManager) {
    for (CUnit* other : m_pManager->GetUnits()) {
      if (other == this) continue;
      // Circles that merely touch do not collide, as the comparison is strict.
      if (Distance2D(m_Position, other->m_Position) < m_Radius + other->m_Radius) m_Collisions.push_back(other);
    }
  }
  // Reports the end of a collision on the step where it is found to be over, because
  // m_bInCollision is cleared along with it.
  if (m_Collisions.empty() && m_bInCollision) {
    m_bInCollision = false;
    m_bCollisionEnded = true;
  }
  return !m_Collisions.empty();
}

void CUnit::ResolveCollision(float step) {
  if (m_Collisions.empty()) return;
  CUnit* other = m_Collisions.front();
  // A unit already busy with a detour or a swerve has its side fixed, so this one adopts it
  // instead of choosing.
  const int side = other->m_State == UNIT_FOLLOWING ? ChooseSide(other) : other->m_Side;
  bool ok;
  if (m_bPriorityWhileResolving && m_Priority < other->m_Priority) {
    // The lower unit lays its arc without advancing and then waits, which gives the other time to
    // move off.
    ok = BuildDetour(other, 0.0f, side);
    m_WaitUntil = m_Timer.GetTime() + kDetourWait;
  } else {
    ok = BuildDetour(other, step, side);
  }
  m_State = UNIT_DETOURING;
  if (m_bInCollision && ok) m_bCollisionEnded = true;
  // The unit counts as in collision until a detour begins at a free place; the detour state is set
  // in both cases.
  m_bInCollision = !ok;
}

bool CUnit::BuildDetour(CUnit* other, float advance, int side) {
  m_Distance = 0.0f;
  const float a = AngleBetweenVectors(m_Direction, other->m_Position - m_Position);
  // The arc ends where a straight line through the blocker's circle would leave it again. Heading
  // straight at the centre (a = 0) gives half a circle, 45 degrees off gives a quarter, and above
  // about 1.32 radians the lower limit applies.
  float sweep = kPi - 2.0f * a;
  if (sweep < kSmallestSweep) sweep = kSmallestSweep;
  // Varies the sweep between 0.8 and 1.2 times its value, so repeated detours differ.
  sweep *= 0.8f + 0.4f * float(std::rand() % 32768) / 32767.0f;
  m_Path.BuildArc(other->m_Position, m_Position, side, sweep);
  const D3DXVECTOR3 keptPosition = m_Position, keptDirection = m_Direction;
  const float radius = m_Path.GetType() == PATH_ARC ? m_Path.GetRadius() : 0.0f;
  // A unit standing still would never finish its detour: its time is then 0.
  m_DetourTimeLeft = m_Speed > 0.0f ? radius * sweep / m_Speed * 0.5f : 0.0f;
  m_Distance = advance;
  if (m_Path.GetPosition(&m_Distance, &m_Position)) {
    m_Direction = m_Path.GetDirection();
    // The manager is asked after m_Position has moved to the arc, so that the new place is tested.
    // If it is taken, position and direction are put back below.
    if (!m_pManager || !m_pManager->IsColliding(this)) return true;
  }
  m_Distance = 0.0f;
  m_Position = keptPosition;
  m_Direction = keptDirection;
  return false;
}

CUnit* CUnit::FindAvoidCandidate() {
  if (!m_bAvoidingAllowed || !m_pManager) return nullptr;
  CUnit* best = nullptr;
  float bestDistance = FLT_MAX;
  for (CUnit* other : m_pManager->GetUnits()) {
    // Both units must allow swerving, and among those met head-on the nearest is returned.
    if (other == this || !other->m_bAvoidingAllowed || !IsHeadOn(other)) continue;
    const float d = Length(other->m_Position - m_Position);
    if (!best || d < bestDistance) {
      best = other;
      bestDistance = d;
    }
  }
  return best;
}

bool CUnit::IsHeadOn(const CUnit* other) const {
  // The two directions must be opposite to within the limit: an angle of 165 degrees passes, 150
  // does not.
  if (std::fabs(AngleBetweenVectors(m_Direction, other->m_Direction) - kPi) > kHeadOnOpposite) return false;
  // Points from the other unit to this one, so the next test asks whether the other is really
  // aiming here and not just passing by in parallel.
  const D3DXVECTOR3 u = Normalised(m_Position - other->m_Position);
  if (AngleBetweenVectors(u, other->m_Direction) > kHeadOnAiming) return false;
  return Length(m_Position - other->m_Position) <= kHeadOnRadii * other->m_Radius;
}

int CUnit::ChooseSide(const CUnit* other) {
  const D3DXVECTOR3 right(m_Direction.y, -m_Direction.x, 0.0f);
  const D3DXVECTOR3 v = other->m_Position - m_Position;
  // Side 1 means the other stands to the right, or dead ahead, and Step answers it with a left
  // turn. The choice is stored as well as returned.
  m_Side = AngleBetweenVectors(v, right) <= kPi * 0.5f ? 1 : 2;
  return m_Side;
}

bool CUnit::PushesAside(const CUnit* other) const {
  // Equal priority is enough, so two such units can push one another.
  return m_bPushesLowerPriority && m_Priority >= other->m_Priority;
}

bool CUnit::PushAside(CUnit* other) {
  if (!PushesAside(other)) return false;
  D3DXVECTOR3 v(other->m_Position.x - m_Position.x, other->m_Position.y - m_Position.y, 0.0f);
  const float dist = Length(v);
  v = Normalised(v);
  const D3DXVECTOR3 d = Normalised(D3DXVECTOR3(m_Direction.x, m_Direction.y, 0.0f));
  const float a = AngleBetweenVectors(d, v);
  const D3DXVECTOR3 r(d.y, -d.x, 0.0f);
  // Pushes towards the side on which the other unit already stands, the shorter way out.
  const D3DXVECTOR3 s = AngleBetweenVectors(v, r) <= kPi * 0.5f ? r : -r;
  const float along = std::cos(a) * dist;
  const float clearance = kPushClearance * (other->m_Radius + m_Radius);
  // Keeps the other's distance ahead and moves it sideways until the gap equals the clearance.
  // With both radii 1 and 1.2 ahead, clearance is 2.02 and the sideways part about 1.62.
  const float across = std::sqrt(std::fmax(0.0f, clearance * clearance - along * along));
  D3DXVECTOR3 candidate = m_Position + d * along + s * across;
  candidate.z = m_Position.z;
  return TryPushTo(other, candidate);
}

bool CUnit::TryPushTo(CUnit* unit, D3DXVECTOR3 candidate) {
  if (unit->m_bPositionFromSurface && unit->m_pSurface)
    unit->m_pSurface->SnapToSurface(candidate.x, candidate.y, &candidate);
  // Nothing about the pushed unit has changed yet, so a refusal here lets the caller fall back on
  // its own detour.
  if (m_pManager && m_pManager->IsCollidingAt(unit, candidate)) return false;
  unit->m_Position = candidate;
  unit->m_WaitUntil = unit->m_Timer.GetTime() + kPushedWait;
  unit->m_State = UNIT_FOLLOWING;
  unit->m_Distance = 0.0f;
  // Its old route no longer starts where it stands. Without a goal it plans again on the first
  // step after its pause.
  unit->m_Destination = Unset();
  unit->m_DetourTimeLeft = 0.0f;
  unit->ApplyTransform(candidate.z);
  return true;
}

// ---------------------------------------------------------------------------
// Placement

bool CUnit::PlaceRandomly(const D3DXVECTOR3& centre, float radius) {
  // Tries ten random places on the circle itself, not inside it. If all are taken or off the
  // surface the unit stays where it was.
  for (int attempt = 0; attempt < 10; ++attempt) {
    const float angle = float(std::rand() % 32768) / 32767.0f * kTwoPi;
    D3DXVECTOR3 candidate(centre.x + std::cos(angle) * radius, centre.y + std::sin(angle) * radius, centre.z);
    if (m_pManager && m_pManager->IsCollidingAt(this, candidate)) continue;
    if (m_bPositionFromSurface && (!m_pSurface || !m_pSurface->SnapToSurface(candidate.x, candidate.y, &candidate)))
      continue;
    m_Position = candidate;
    // Passing the new height as the start height puts the unit straight on the ground, with no
    // easing from its old place.
    ApplyTransform(candidate.z);
    return true;
  }
  return false;
}

void CUnit::PlaceOnPath(float distance) {
  D3DXVECTOR3 point;
  // A distance at which the path reports its end counts as a failure too; the unit's distance and
  // position are changed only after both tests pass.
  if (!m_Path.GetPosition(&distance, &point)) {
    g_Log.Printf("Warning unable to set new path position, failed to get position from path.\n");
    g_Log.Printf("\tUnit name: \"%s\"\n", m_Name.c_str());
    return;
  }
  if (m_pManager && m_pManager->IsCollidingAt(this, point)) {
    g_Log.Printf("Warning unable to set new path position, collisions detected.\n");
    g_Log.Printf("\tUnit name: \"%s\"\n", m_Name.c_str());
    return;
  }
  m_Distance = distance;
  m_Position = point;
  m_Direction = m_Path.GetDirection();
  ApplyTransform(point.z);
}

bool CUnit::BuildIntermediatePath(const std::string& pathName, float length, float* outDistance) {
  CPath* named = m_pManager ? m_pManager->FindPath(pathName) : nullptr;
  if (!named) {
    g_Log.Printf("Error at function CUnit::BuildIntermediatePath, no path with name %s.\n", pathName.c_str());
    g_Log.Printf("\tUnit name: \"%s\"\n", m_Name.c_str());
    return false;
  }
  // The joining path starts at the unit's present distance on its current path and then replaces
  // that path.
  if (!m_Path.BuildIntermediatePath(named, outDistance, m_Distance, length)) {
    g_Log.Printf("Error at function CUnit::BuildIntermediatePath failed to build path.\n");
    g_Log.Printf("\tUnit name: \"%s\"\n", m_Name.c_str());
    return false;
  }
  // The new path begins at the old place, so the distance restarts at 0. Should that place be
  // occupied, a warning is logged, yet the built path is kept and true is returned.
  PlaceOnPath(0.0f);
  return true;
}

void CUnit::AddSpeedDependentAnimation(const std::string& name, float speed) {
  if (speed <= 0.0f) {
    g_Log.Printf("Failed to add speed dependent animation, unit speed must be > 0.\n");
    return;
  }
  // Positive speeds below 0.001 are stored as 0.001.
  speed = std::fmax(speed, 0.001f);
  AnimationRecord* record = m_pAnimations->FindAnimation(name);
  if (!record) {
    g_Log.Printf("Failed to add speed dependent animation, no animation with name %s.\n", name.c_str());
    return;
  }
  for (auto& entry : m_SpeedDependentAnimations) {
    // An animation has one entry at most: adding it again changes its speed. Entries are matched
    // by the record's address, not by name.
    if (entry.first == record) {
      entry.second = speed;
      return;
    }
  }
  m_SpeedDependentAnimations.emplace_back(record, speed);
}
