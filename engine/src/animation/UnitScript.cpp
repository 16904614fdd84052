// The unit's Lua methods: argument checks with their messages, the depth
// checks, and the calls into the unit. Also the registration of every
// script class.
//
// Sections: helpers; queries; settings; commands; animations; registration.
#include <cmath>
#include <new>

#include "animation/AnimationController.h"
#include "animation/LuaObject.h"
#include "animation/LuaProxy.h"
#include "animation/SceneGeometry.h"
#include "animation/Unit.h"
#include "animation/UnitManager.h"
#include "animation/UnitSurface.h"
#include "scene/GeomObject.h"
#include "utils/FormatString.h"
#include "scene/Scene.h"
#include "utils/Log.h"

namespace {

// Degrees in one radian. Scripts speak of rotation speed in degrees per second or step while the
// unit keeps radians: SetRotationSpeed divides by this and GetRotationSpeed multiplies by it, so
// the two must go on using the same constant.
constexpr float kDegreesPerRadian = 57.2957763671875f;

// Reads the translation out of the fourth row of the world matrix, where D3DX's row-vector
// convention keeps it. The pointer is followed at once, so callers check for a missing object
// first.
D3DXVECTOR3 WorldPosition(const Object* object) {
  return D3DXVECTOR3(object->m_World._41, object->m_World._42, object->m_World._43);
}

// Plain Euclidean length. A zero vector gives 0, which is why callers test the result before they
// divide by it.
float Length(const D3DXVECTOR3& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

}  // namespace

// ---------------------------------------------------------------------------
// Helpers

void CUnit::BadArgument(const char* message, bool nameLine) const {
  // The message goes through "%s" and is not used as the format itself: Link and Unlink build
  // messages that contain object names, and a percent sign in such a name would otherwise be read
  // as a conversion.
  g_Log.Printf("%s", message);
  if (nameLine) g_Log.Printf("\tUnit name: \"%s\"\n", m_Name.c_str());
}

// Reads count numbers, the last first, into values (script order); the
// message of argument i + 1 is messages[i]. Answers the number of the bad
// argument, or 0.
int CUnit::ReadNumbers(lua_State* state, float* values, int count, const char* const* messages, bool nameLine) {
  // The last script argument lies on top of the stack, so the loop runs down while values still
  // ends up in script order. With count 3 and a bad second argument, values[2] is filled,
  // values[0] is not touched and the answer is 2. Callers may use the array only after an answer
  // of 0.
  for (int i = count - 1; i >= 0; --i) {
    if (!PopNumberArgument(state, &values[i])) {
      BadArgument(messages[i], nameLine);
      return i + 1;
    }
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Queries

int CUnit::GetPosition(lua_State* state) {
  PushVector(state, m_Position);
  return 1;
}

// Gives the facing direction at unit length without changing m_Direction. A zero direction is
// passed on as it is, because dividing by its length would give NaN components.
int CUnit::GetDirection(lua_State* state) {
  const float length = Length(m_Direction);
  PushVector(state, length > 0.0f ? m_Direction / length : m_Direction);
  return 1;
}

// Pushes by pointer and size, so the length comes from the string itself and not from a search for
// a terminating zero.
int CUnit::GetName(lua_State* state) {
  lua_pushlstring(state, m_Name.data(), m_Name.size());
  return 1;
}

// Reports the arrival flag as it stands; asking does not clear it, so a script may poll it
// repeatedly.
int CUnit::OnPosition(lua_State* state) {
  lua_pushboolean(state, m_bArrived);
  return 1;
}

int CUnit::GetSpeed(lua_State* state) {
  lua_pushnumber(state, m_Speed);
  return 1;
}

// Turns the stored radians back into degrees: a stored 1.5708 is reported as about 90, the same
// figure a script would have given to SetRotationSpeed.
int CUnit::GetRotationSpeed(lua_State* state) {
  lua_pushnumber(state, float(m_RotationSpeed * kDegreesPerRadian));
  return 1;
}

int CUnit::GetRadius(lua_State* state) {
  lua_pushnumber(state, m_Radius);
  return 1;
}

// A query without arguments leaves the stack one entry deeper than it found it, hence the + 1. The
// depth is taken before the push; taken afterwards it would count the result twice.
int CUnit::GetPathLength(lua_State* state) {
  const int expected = lua_gettop(state) + 1;
  lua_pushnumber(state, m_Path.GetLength());
  CheckStack(state, "CUnit::GetPathLength", expected);
  return 1;
}

// Answers the distance travelled along the path, which can be compared with GetPathLength.
int CUnit::GetPositionOnPath(lua_State* state) {
  const int expected = lua_gettop(state) + 1;
  lua_pushnumber(state, m_Distance);
  CheckStack(state, "CUnit::GetPositionOnPath", expected);
  return 1;
}

// Straight-line distance between the two positions; the radii are not subtracted. Positions
// (0,0,0) and (3,4,0) give 5. An argument that is no userdata answers false, and a Unit handle
// with no unit behind it answers 0, so a script cannot tell that last case from two units on the
// same spot.
int CUnit::GetDistanceToUnit(lua_State* state) {
  if (!lua_isuserdata(state, -1)) {
    BadArgument("Units Error: bad parameters at function Unit::GetDistanceToUnit()\n");
    lua_pushboolean(state, 0);
    return 1;
  }
  // The flag and the pointer are separate answers: the flag says whether the userdata is of class
  // "Unit", while the pointer may still be null for a userdata of the right class. Both have to be
  // tested.
  bool isInstance = false;
  auto* other = static_cast<CUnit*>(TestInstance(state, -1, "Unit", &isInstance));
  if (!isInstance) {
    RequestTypeError(state, -1, "Unit");
    return 0;
  }
  // Popped only now, because TestInstance and RequestTypeError address the argument as index -1
  // and need it to be still on top.
  lua_pop(state, 1);
  CheckStackOld(state, "ERROR: Function Unit:GetDistanceToUnit stack size error. \n", lua_gettop(state));
  lua_pushnumber(state, other ? Length(other->m_Position - m_Position) : 0.0f);
  return 1;
}

// Tells whether the other unit lies within half the field of view to either side of the facing
// direction. Distance and obstacles play no part. The unit itself, or a handle with no unit behind
// it, counts as outside.
int CUnit::IsInFOV(lua_State* state) {
  // One argument goes and one boolean comes, so the depth at the end equals the depth at the
  // start.
  const int expected = lua_gettop(state);
  if (!lua_isuserdata(state, -1)) {
    BadArgument("Error at function CUnit::IsInfront bad parameter 1, expected unit.\n");
    lua_pushboolean(state, 0);
    return 1;
  }
  bool isInstance = false;
  auto* other = static_cast<CUnit*>(TestInstance(state, -1, "Unit", &isInstance));
  if (!isInstance) {
    RequestTypeError(state, -1, "Unit");
    return 0;
  }
  lua_pop(state, 1);
  bool inside = false;
  if (other && other != this) {
    D3DXVECTOR3 toOther = other->m_Position - m_Position;
    const float length = Length(toOther);
    // Normalised for the angle test. Two units at the same position give a zero vector, which is
    // left alone so that the division cannot produce NaN.
    if (length > 0.0f) toOther /= length;
    // The stored angle is the whole opening, so half of it is the limit on each side. With a field
    // of 1.0, a unit 0.4 off the facing direction is inside and one 0.6 off is outside; exactly
    // 0.5 still counts as inside. m_FieldOfView must be in the unit that AngleBetweenVectors
    // answers in.
    inside = AngleBetweenVectors(m_Direction, toOther) <= m_FieldOfView * 0.5f;
  }
  lua_pushboolean(state, inside);
  CheckStack(state, "CUnit::IsInfront", expected);
  return 1;
}

// Answers the script's own variable for the nearest unit, fetched by the unit's name, and not a
// handle made from the pointer. This works as long as scripts keep each unit in a global that
// carries the same name as the unit. Without a manager or a neighbour the answer is nil.
int CUnit::GetNearestUnit(lua_State* state) {
  const int expected = lua_gettop(state) + 1;
  CUnit* nearest = m_pManager ? m_pManager->FindNearestUnit(this) : nullptr;
  if (nearest)
    PushGlobal(state, nearest->m_Name);
  else
    lua_pushnil(state);
  CheckStack(state, "CUnit::GetNearestUnit", expected);
  return 1;
}

// Asks the surface whether it has a point at the given x and y. The third number is required and
// read, so that the stack comes out right, but it has no influence on the answer. Without a
// surface the answer is false.
int CUnit::IsValidSurfacePosition(lua_State* state) {
  // Three arguments are taken and one result is pushed: a depth of 4 on entry must end as 4 - 3 +
  // 1 = 2. The sum has to be changed together with the number of arguments.
  const int expected = lua_gettop(state) - 3 + 1;
  static const char* const kMessages[] = {
      "Units Error: bad parameter(1) at function Unit::IsValidSurfacePosition\n",
      "Units Error: bad parameter(2) at function Unit::IsValidSurfacePosition\n",
      "Units Error: bad parameter(3) at function Unit::IsValidSurfacePosition\n"};
  float p[3];
  if (ReadNumbers(state, p, 3, kMessages)) {
    lua_pushboolean(state, 0);
    return 1;
  }
  // Receives the surface point that GetSurfacePoint hands out; here just the success of the call
  // matters.
  D3DXVECTOR3 point;
  lua_pushboolean(state, m_pSurface && m_pSurface->GetSurfacePoint(&point, p[0], p[1]));
  CheckStack(state, "CUnit::IsValidSurfacePosition", expected);
  return 1;
}

// Answers the position of a random surface node. Without a generated surface, or when no node is
// found, the script gets (0, 0, 0), which it cannot tell from a real node at the origin.
int CUnit::GetRandomSurfacePosition(lua_State* state) {
  const int expected = lua_gettop(state) + 1;
  D3DXVECTOR3 point(0.0f, 0.0f, 0.0f);
  if (m_pSurface && m_pSurface->IsGenerated())
    if (SurfaceNode* node = m_pSurface->GetRandomNode()) point = node->GetPosition();
  PushVector(state, point);
  CheckStack(state, "CUnit::GetRandomSurfacePosition", expected);
  return 1;
}

// Like GetRandomSurfacePosition, but tries first for a node that suits the given point (arguments
// 1 to 3) and the two range values (arguments 4 and 5). Bad arguments give no result at all,
// whereas a missing surface gives (0, 0, 0).
int CUnit::GetRandomSurfacePositionEx(lua_State* state) {
  const int expected = lua_gettop(state) - 5 + 1;
  static const char* const kMessages[] = {
      "Units Error: bad parameter(1) at function Unit::GetRandomSurfacePositionEx expected number \n",
      "Units Error: bad parameter(2) at function Unit::GetRandomSurfacePositionEx expected number \n",
      "Units Error: bad parameter(3) at function Unit::GetRandomSurfacePositionEx expected number \n",
      "Units Error: bad parameter(4) at function Unit::GetRandomSurfacePositionEx expected number \n",
      "Units Error: bad parameter(5) at function Unit::GetRandomSurfacePositionEx expected number \n"};
  float a[5];
  if (ReadNumbers(state, a, 5, kMessages)) return 0;
  D3DXVECTOR3 point(0.0f, 0.0f, 0.0f);
  if (m_pSurface && m_pSurface->IsGenerated()) {
    SurfaceNode* node = m_pSurface->GetRandomNodeInRange(D3DXVECTOR3(a[0], a[1], a[2]), a[3], a[4]);
    // When no node fits the range, any node of the surface will do. A script that depends on the
    // range must therefore check the distance of the answer itself.
    if (!node) node = m_pSurface->GetRandomNode();
    if (node) point = node->GetPosition();
  }
  PushVector(state, point);
  CheckStack(state, "CUnit::GetRandomSurfacePositionEx", expected);
  return 1;
}

// A unit without a geometry object answers an empty string, not nil, so scripts can join the
// result to other text without a test.
int CUnit::GetGeomObjectName(lua_State* state) {
  const int expected = lua_gettop(state) + 1;
  const std::string name = m_pGeomObject ? m_pGeomObject->GetInfoName() : std::string();
  lua_pushlstring(state, name.data(), name.size());
  CheckStack(state, "CUnit::GetGeomObjectName", expected);
  return 1;
}

// Follows GetGeomObjectName: an empty string stands for a missing root dummy.
int CUnit::GetRootDummyName(lua_State* state) {
  const int expected = lua_gettop(state) + 1;
  const std::string name = m_pRootDummy ? m_pRootDummy->GetName() : std::string();
  lua_pushlstring(state, name.data(), name.size());
  CheckStack(state, "CUnit::GetRootDummyName", expected);
  return 1;
}

// Looks up a text stored by SetVariable. An unknown name gives nil, while a stored empty text
// comes back as an empty string, so the two can be told apart. find is used because operator[]
// would add an entry for each unknown name that is asked for.
int CUnit::GetVariable(lua_State* state) {
  const int expected = lua_gettop(state);
  std::string name;
  if (!PopStringArgument(state, &name)) {
    BadArgument("Error at function CUnit::GetVariable bad parameter 1, expected string.\n");
    lua_pushnil(state);
    return 1;
  }
  auto found = m_Variables.find(name);
  if (found == m_Variables.end())
    lua_pushnil(state);
  else
    lua_pushlstring(state, found->second.data(), found->second.size());
  CheckStack(state, "CUnit::GetVariable", expected);
  return 1;
}

// A bad argument answers false, the same value as for an animation that is not running; the log
// tells the two apart.
int CUnit::IsAnimationStarted(lua_State* state) {
  std::string name;
  if (!PopStringArgument(state, &name)) {
    BadArgument("Units Error: bad parameter(1) at function Unit::IsAnimationStarted. expected string\n");
    lua_pushboolean(state, 0);
    return 1;
  }
  lua_pushboolean(state, m_pAnimations->IsAnimationStarted(name));
  return 1;
}

// The whole stack is passed on: argument reading, messages and the pushed result are the
// controller's business, and its count of results is returned unchanged.
int CUnit::GetAnimationLength(lua_State* state) { return m_pAnimations->ScriptGetAnimationLength(state); }

// ---------------------------------------------------------------------------
// Settings

namespace {

// One argument of a setter: a number or a boolean, with its message.
bool ReadOne(lua_State* state, float* value, const CUnit& unit, const char* message, bool nameLine = true) {
  // Callers pass the address of an uninitialised local, so *value may be read only after an answer
  // of true. The setters below follow this by storing inside the if or by returning early.
  if (PopNumberArgument(state, value)) return true;
  g_Log.Printf("%s", message);
  if (nameLine) g_Log.Printf("\tUnit name: \"%s\"\n", unit.GetName().c_str());
  return false;
}

// The overload for booleans. It has the same leading parameters as the one for numbers, so that
// ReadChecked picks the right one from the type of its value.
bool ReadOne(lua_State* state, bool* value, const CUnit& unit, const char* message) {
  if (PopBooleanArgument(state, value)) return true;
  g_Log.Printf("%s", message);
  g_Log.Printf("\tUnit name: \"%s\"\n", unit.GetName().c_str());
  return false;
}

// A setter with a depth check after reading its one argument.
template <class T>
bool ReadChecked(lua_State* state, T* value, const CUnit& unit, const char* message, const char* depthName) {
  // Taken before the read, since the read removes the argument: a depth of 2 must become 1. The
  // depth is checked after a successful read only; a refused argument has its own message already.
  const int expected = lua_gettop(state) - 1;
  if (!ReadOne(state, value, unit, message)) return false;
  CheckStack(state, depthName, expected);
  return true;
}

}  // namespace

// Stores the number as given, with no limit from m_MinSpeed or m_MaxSpeed. A bad argument leaves
// the old speed in force, as in the other setters here.
int CUnit::SetSpeed(lua_State* state) {
  float v;
  if (ReadOne(state, &v, *this, "Units Error: bad parameters at function Unit::SetSpeed \n")) m_Speed = v;
  return 0;
}

// Scripts give degrees and the unit keeps radians: 90 is stored as 90 / 57.29578, about 1.5708.
int CUnit::SetRotationSpeed(lua_State* state) {
  float v;
  if (ReadOne(state, &v, *this, "Units Error: bad parameters at function Unit::SetRotationSpeed \n"))
    m_RotationSpeed = v / kDegreesPerRadian;
  return 0;
}

int CUnit::SetZPosChangeSpeed(lua_State* state) {
  float v;
  if (!ReadOne(state, &v, *this, "Units Error: bad parameter(1) at function Unit::SetZPosChangeSpeed expected number \n"))
    return 0;
  // A negative value is refused and the old one stays; it is not clamped to 0. Zero itself is
  // accepted.
  if (v < 0.0f) {
    BadArgument("Units Error: Unable to set ZPosChangeSpeed as negative value. \n", false);
    return 0;
  }
  m_HeightChangeSpeed = v;
  return 0;
}

int CUnit::SetRadius(lua_State* state) {
  float v;
  if (ReadOne(state, &v, *this, "Units Error: bad parameters at function Unit::SetRadius \n")) m_Radius = v;
  return 0;
}

// The unit and its path each keep their own copy of this switch, and both are set here so that
// they agree. SetPosition and ForceSetPosition read the unit's copy when they decide whether to
// snap to the surface.
int CUnit::SetGetPositionFromSurface(lua_State* state) {
  bool v;
  if (ReadOne(state, &v, *this, "Units Error: bad parameters at function Unit::SetGetPositionFromSurface \n")) {
    m_bPositionFromSurface = v;
    m_Path.SetProjectOnSurface(v);
  }
  return 0;
}

int CUnit::SetAllowPriorityWhileResolving(lua_State* state) {
  bool v;
  if (ReadOne(state, &v, *this, "Units Error: bad parameters at function Unit::SetAllowPriorityWhileResolving \n"))
    m_bPriorityWhileResolving = v;
  return 0;
}

// Switches the flag for debug output; nothing is written by this call itself.
int CUnit::OutputDebugInfo(lua_State* state) {
  bool v;
  if (ReadOne(state, &v, *this, "Units Error: bad parameter(1) at function Unit::OutputDebugInfo expected boolean \n"))
    m_bDebugOutput = v;
  return 0;
}

int CUnit::AllowAvoidingCollisions(lua_State* state) {
  bool v;
  if (ReadOne(state, &v, *this,
              "Units Error: bad parameter(1) at function Unit::AllowAvoidingCollisions expected boolean \n"))
    m_bAvoidingAllowed = v;
  return 0;
}

int CUnit::SetVisible(lua_State* state) {
  bool v;
  if (!ReadOne(state, &v, *this, "Units Error: bad parameter(1) at function Unit::SetVisible expected boolean \n"))
    return 0;
  // Units without a geometry object, or whose object is not geometry, ignore the call without a
  // message. The object gets the flag itself and then passes it on through SetVisibleRecursive.
  if (m_pGeomObject && m_pGeomObject->IsGeometry()) {
    m_pGeomObject->SetVisible(v);
    m_pGeomObject->SetVisibleRecursive(v);
  }
  return 0;
}

int CUnit::SetMaxSpeed(lua_State* state) {
  float v;
  if (ReadChecked(state, &v, *this, "Units Error: bad parameter(1) at function Unit::SetMaxSpeed expected number \n",
                  "CUnit::SetMaxSpeed"))
    m_MaxSpeed = v;
  return 0;
}

int CUnit::SetMinSpeed(lua_State* state) {
  float v;
  if (ReadChecked(state, &v, *this, "Units Error: bad parameter(1) at function Unit::SetMinSpeed expected number \n",
                  "CUnit::SetMinSpeed"))
    m_MinSpeed = v;
  return 0;
}

// Stores the distance with a lower limit of 0.1: an argument of 0 or -3 becomes 0.1, and 2.5 stays
// 2.5. The limit keeps the stored distance above zero for whoever divides by it.
int CUnit::SetAccelerationDist(lua_State* state) {
  float v;
  if (ReadChecked(state, &v, *this,
                  "Units Error: bad parameter(1) at function Unit::SetAccelerationDist expected number \n",
                  "CUnit::SetAccelerationDist"))
    m_AccelerationDistance = v < 0.1f ? 0.1f : v;
  return 0;
}

// Has the same lower limit of 0.1 as SetAccelerationDist.
int CUnit::SetDecelerationDist(lua_State* state) {
  float v;
  if (ReadChecked(state, &v, *this,
                  "Units Error: bad parameter(1) at function Unit::SetDecelerationDist expected number \n",
                  "CUnit::SetDecelerationDist"))
    m_DecelerationDistance = v < 0.1f ? 0.1f : v;
  return 0;
}

int CUnit::SetUseAcceleration(lua_State* state) {
  bool v;
  if (!ReadChecked(state, &v, *this,
                   "Units Error: bad parameter(1) at function Unit::SetUseAcceleration expected boolean \n",
                   "CUnit::SetUseAcceleration"))
    return 0;
  // Acts on the change from on to off only, so it must look at the old flag before the next line
  // overwrites it. Without the ramp the speed would stay wherever it happened to be; it jumps to
  // the maximum instead. With a maximum of 5 and a current speed of 2, switching off gives 5, and
  // switching off again leaves a later SetSpeed value alone.
  if (m_bUseAcceleration && !v) m_Speed = m_MaxSpeed;
  m_bUseAcceleration = v;
  return 0;
}

// Takes the type as text. The comparison is exact, upper and lower case included, so "manual" is
// refused with a message and the previous type stays.
int CUnit::SetAccelerationType(lua_State* state) {
  const int expected = lua_gettop(state) - 1;
  std::string type;
  if (!PopStringArgument(state, &type)) {
    BadArgument("Units Error: bad parameter(1) at function Unit::SetAccelerationType expected string. \n");
    return 0;
  }
  CheckStack(state, "CUnit::SetAccelerationType", expected);
  if (type == "Automatic")
    m_AccelerationType = ACCELERATION_AUTOMATIC;
  else if (type == "Manual")
    m_AccelerationType = ACCELERATION_MANUAL;
  else
    BadArgument(
        "Error at function CUnit::SetAccelerationType, bad acceleration type, only valid values are (Automatic, "
        "Manual).\n",
        false);
  return 0;
}

// Sets a new speed to head for and remembers the current speed as the start of the ramp. With a
// speed of 2 and an argument of 6 the ramp runs from 2 to 6. A second call halfway, at speed 4,
// starts afresh from 4.
int CUnit::SetDestSpeed(lua_State* state) {
  float v;
  if (!ReadChecked(state, &v, *this, "Units Error: bad parameter(1) at function Unit::SetDestSpeed expected number. \n",
                   "CUnit::SetDestSpeed"))
    return 0;
  m_DestinationSpeed = v;
  m_RampStartSpeed = m_Speed;
  return 0;
}

int CUnit::SetMaxRotSpeed(lua_State* state) {
  float v;
  if (ReadChecked(state, &v, *this,
                  "Units Error: bad parameter(1) at function Unit::SetMaxRotSpeed expected number \n",
                  "CUnit::SetMaxRotSpeed"))
    m_MaxRotationSpeed = v;
  return 0;
}

int CUnit::SetMinRotSpeed(lua_State* state) {
  float v;
  if (ReadChecked(state, &v, *this,
                  "Units Error: bad parameter(1) at function Unit::SetMinRotSpeed expected number \n",
                  "CUnit::SetMinRotSpeed"))
    m_MinRotationSpeed = v;
  return 0;
}

int CUnit::SetRotAccelerationDist(lua_State* state) {
  float v;
  if (ReadChecked(state, &v, *this,
                  "Units Error: bad parameter(1) at function Unit::SetRotAccelerationDist expected number \n",
                  "CUnit::SetRotAccelerationDist"))
    m_RotationAccelerationDistance = v;
  return 0;
}

int CUnit::SetRotDecelerationDist(lua_State* state) {
  float v;
  if (ReadChecked(state, &v, *this,
                  "Units Error: bad parameter(1) at function Unit::SetRotDecelerationDist expected number \n",
                  "CUnit::SetRotDecelerationDist"))
    m_RotationDecelerationDistance = v;
  return 0;
}

int CUnit::SetUseRotAcceleration(lua_State* state) {
  bool v;
  if (!ReadChecked(state, &v, *this,
                   "Units Error: bad parameter(1) at function Unit::SetUseRotAcceleration expected boolean \n",
                   "CUnit::SetUseRotAcceleration"))
    return 0;
  // As in SetUseAcceleration, the old flag is examined before it is replaced, so repeating the
  // call with false does not touch the rotation speed again.
  if (m_bUseRotationAcceleration && !v) m_RotationSpeed = m_MaxRotationSpeed;
  m_bUseRotationAcceleration = v;
  return 0;
}

int CUnit::PushLowerPriorityFromPath(lua_State* state) {
  bool v;
  if (ReadChecked(state, &v, *this,
                  "Units Error: bad parameter(1) at function Unit::PushLowerPriorityFromPath expected boolean \n",
                  "CUnit::PushLowerPriorityFromPath"))
    m_bPushesLowerPriority = v;
  return 0;
}

// Switching culling on changes just the flag. Switching it off also has to undo what culling may
// have left behind, because a part that is hidden at that moment would otherwise stay hidden.
int CUnit::SetUsageFrustumCulling(lua_State* state) {
  bool v;
  if (!ReadChecked(state, &v, *this,
                   "Units Error: bad parameter(1) at function Unit::SetUsageFrustumCulling expected boolean \n",
                   "CUnit::SetUsageFrustumCulling"))
    return 0;
  m_bFrustumCulling = v;
  if (!v && m_pGeomObject) {
    m_pGeomObject->SetVisible(true);
    for (Object* child : m_pGeomObject->m_Children) {
      // Children that are not geometry are passed over, and with them whatever hangs below them.
      if (!child->IsGeometry()) continue;
      child->SetVisible(true);
      child->SetVisibleRecursive(true);
    }
    // The skeletal modifier is switched on again together with the visibility. Units without one
    // skip this.
    if (m_pAnimations->GetSkeletalModifier()) m_pAnimations->EnableSkeletalModifier();
  }
  return 0;
}

int CUnit::SetBoundingBoxScale(lua_State* state) {
  float v;
  if (!ReadChecked(state, &v, *this,
                   "Units Error: bad parameter(1) at function Unit::SetBoundingBoxScale expected number \n",
                   "CUnit::SetBoundingBoxScale"))
    return 0;
  m_BoundingBoxScale = v;
  // The corners are derived from the scale, so they are worked out again here, after the new value
  // is stored.
  UpdateBoundingCorners();
  return 0;
}

// Stores the whole opening angle, of which IsInFOV uses half to each side. No conversion takes
// place.
int CUnit::SetFOV(lua_State* state) {
  float v;
  if (ReadChecked(state, &v, *this, "Error at function CUnit::SetFOV bad parameter 1, expected number.\n",
                  "CUnit::SetFOV"))
    m_FieldOfView = v;
  return 0;
}

// The loop switch belongs to the path and not to the unit, so it is set on whatever path m_Path
// holds at the time.
int CUnit::SetPathLoop(lua_State* state) {
  bool v;
  if (ReadChecked(state, &v, *this, "Error at function CUnit::SetPathLoop bad parameter 1 expected boolean.\n",
                  "CUnit::SetPathLoop"))
    m_Path.SetLoop(v);
  return 0;
}

int CUnit::EnableCollisionExtarnalAnimation(lua_State* state) {
  bool v;
  if (ReadChecked(state, &v, *this,
                  "Error at function CUnit::EnableCollisionExtarnalAnimation bad parameter 1, expected boolean.\n",
                  "CUnit::EnableCollisionExtarnalAnimation"))
    m_bCollisionAnimationEnabled = v;
  return 0;
}

// Replaces the unit's path with a copy of a path the manager knows by name. An unknown name, or a
// unit without a manager, leaves the current path in place without a message. The travelled
// distance m_Distance is not reset here.
int CUnit::SetCustomPath(lua_State* state) {
  const int expected = lua_gettop(state) - 1;
  std::string name;
  if (!PopStringArgument(state, &name)) {
    BadArgument("Error at function CUnit::SetCustomPath bad parameter 1, expected string.\n");
    return 0;
  }
  CheckStack(state, "CUnit::SetCustomPath", expected);
  if (CPath* path = m_pManager ? m_pManager->FindPath(name) : nullptr) m_Path = *path;
  return 0;
}

// Stores a text under a name for GetVariable; a second call with the same name replaces the text.
int CUnit::SetVariable(lua_State* state) {
  const int expected = lua_gettop(state) - 2;
  std::string name, value;
  // The value is the second argument and so lies on top; swapping the two reads would exchange
  // name and value without any error, since both are strings.
  if (!PopStringArgument(state, &value)) {
    BadArgument("Error at function CUnit::SetVariable bad parameter 2, expected string.\n");
    return 0;
  }
  if (!PopStringArgument(state, &name)) {
    BadArgument("Error at function CUnit::SetVariable bad parameter 1, expected string.\n");
    return 0;
  }
  CheckStack(state, "CUnit::SetVariable", expected);
  m_Variables[name] = value;
  return 0;
}

// Script order is name, then speed, so the speed is read first. The controller receives the speed
// as given.
int CUnit::SetAnimationSpeed(lua_State* state) {
  float speed;
  std::string name;
  if (!PopNumberArgument(state, &speed)) {
    BadArgument("Units Error: bad parameter(2) at function Unit::SetAnimationSpeeed. expected number\n");
    return 0;
  }
  if (!PopStringArgument(state, &name)) {
    BadArgument("Units Error: bad parameter(1) at function Unit::SetAnimationSpeeed. expected string\n");
    return 0;
  }
  m_pAnimations->SetAnimationSpeed(name, speed);
  return 0;
}

int CUnit::AddSpeedDependentAnimationMethod(lua_State* state) {
  const int expected = lua_gettop(state) - 2;
  float speed;
  std::string name;
  // The speed is reported as parameter 1 and the name as parameter 2.
  if (!PopNumberArgument(state, &speed)) {
    BadArgument("Error at function CUnit::AddSpeedDependentAnimation bad parameter 1, expected number.\n");
    return 0;
  }
  if (!PopStringArgument(state, &name)) {
    BadArgument("Error at function CUnit::AddSpeedDependentAnimation bad parameter 2, expected string.\n");
    return 0;
  }
  CheckStack(state, "CUnit::AddSpeedDependentAnimation", expected);
  AddSpeedDependentAnimation(name, speed);
  return 0;
}

int CUnit::SetCollisionExternalAnimation(lua_State* state) {
  const int expected = lua_gettop(state) - 5;
  // Filled as a local and copied into the unit once all five arguments have been read. A bad
  // argument halfway therefore leaves the previous collision animation complete.
  AnimationRequest request;
  float loops = 0.0f;
  if (!PopBooleanArgument(state, &request.returnToStart)) {
    BadArgument("Units Error: bad parameter 5 at function Unit::SetCollisionExternalAnimation\n");
    return 0;
  }
  if (!PopBooleanArgument(state, &request.withChildren)) {
    BadArgument("Units Error: bad parameter 4 at function Unit::SetCollisionExternalAnimation\n");
    return 0;
  }
  if (!PopNumberArgument(state, &request.blendTime)) {
    BadArgument("Units Error: bad parameter 3 at function Unit::SetCollisionExternalAnimation\n");
    return 0;
  }
  if (!PopNumberArgument(state, &loops)) {
    BadArgument("Units Error: bad parameter 2 at function Unit::SetCollisionExternalAnimation\n");
    return 0;
  }
  if (!PopStringArgument(state, &request.name)) {
    BadArgument("Units Error: bad parameter 1 at function Unit::SetCollisionExternalAnimation\n");
    return 0;
  }
  CheckStack(state, "CUnit::SetCollisionExternalAnimation", expected);
  request.loops = TruncateToInt(loops);
  m_CollisionAnimation = request;
  // Setting an animation also switches its use on. A script that wants it stored but idle must
  // call EnableCollisionExtarnalAnimation(false) afterwards, not before.
  m_bCollisionAnimationEnabled = true;
  return 0;
}

// ---------------------------------------------------------------------------
// Commands

int CUnit::SetPosition(lua_State* state) {
  static const char* const kMessage = "Units Error: bad parameters at function Unit::SetPosition\n";
  // ReadNumbers wants one message for each argument; here the same text serves for all three.
  static const char* const kMessages[] = {kMessage, kMessage, kMessage};
  float p[3];
  if (ReadNumbers(state, p, 3, kMessages)) return 0;
  D3DXVECTOR3 point(p[0], p[1], p[2]);
  // The test uses the point as the script gave it, before it is snapped to the surface.
  if (m_pManager && m_pManager->IsCollidingAt(this, point)) {
    BadArgument("Error in function Unit:SetPosition. Failed to set new position, position already occupied.\n");
    return 0;
  }
  // The second half relies on the order of evaluation: SnapToSurface is reached only with a
  // surface present, and on success it has put the snapped point into point. A unit that needs a
  // surface but has none is refused.
  if (m_bPositionFromSurface && (!m_pSurface || !m_pSurface->SnapToSurface(point.x, point.y, &point))) {
    BadArgument("Error in function Unit:SetPosition. Trying to set incorrect position. Position must be on surface\n");
    return 0;
  }
  m_Position = point;
  ApplyTransform(point.z);
  return 0;
}

// The variant without refusals: there is no collision test, and the result of the snap is not
// examined, so the unit is given a new position either way. Use SetPosition where an occupied
// place must be respected.
int CUnit::ForceSetPosition(lua_State* state) {
  const int expected = lua_gettop(state) - 3;
  static const char* const kMessage = "Units Error: bad parameters at function Unit::ForceSetPosition\n";
  static const char* const kMessages[] = {kMessage, kMessage, kMessage};
  float p[3];
  if (ReadNumbers(state, p, 3, kMessages)) return 0;
  CheckStack(state, "CUnit::ForceSetPosition", expected);
  m_Position = D3DXVECTOR3(p[0], p[1], p[2]);
  if (m_bPositionFromSurface && m_pSurface) m_pSurface->SnapToSurface(m_Position.x, m_Position.y, &m_Position);
  ApplyTransform(m_Position.z);
  return 0;
}

// Answers whether PlaceRandomly found a place. The first three numbers form a point and the fourth
// is passed beside it. A bad argument also answers false, so scripts need a single test for both.
int CUnit::SetRandomPosition(lua_State* state) {
  const int expected = lua_gettop(state) - 4 + 1;
  static const char* const kMessages[] = {
      "Units Error: bad parameter(1) at function Unit::SetRandomPosition expected number.\n",
      "Units Error: bad parameter(2) at function Unit::SetRandomPosition expected number.\n",
      "Units Error: bad parameter(3) at function Unit::SetRandomPosition expected number.\n",
      "Units Error: bad parameter(4) at function Unit::SetRandomPosition expected number.\n"};
  float a[4];
  if (ReadNumbers(state, a, 4, kMessages)) {
    lua_pushboolean(state, 0);
    return 1;
  }
  lua_pushboolean(state, PlaceRandomly(D3DXVECTOR3(a[0], a[1], a[2]), a[3]));
  CheckStack(state, "Unit::SetRandomPosition", expected);
  return 1;
}

int CUnit::SetPositionOnPath(lua_State* state) {
  const int expected = lua_gettop(state) - 1;
  float distance;
  if (!PopNumberArgument(state, &distance)) {
    BadArgument("Error at function CUnit::SetPositionOnPath bad parameter 1, expected number.\n");
    return 0;
  }
  CheckStack(state, "CUnit::SetPositionOnPath", expected);
  PlaceOnPath(distance);
  return 0;
}

// Takes no arguments and gives no result; a script learns about the arrival through OnPosition.
int CUnit::Move(lua_State*) {
  AdvanceOnPath();
  return 0;
}

// Makes one call of StepFollowPath for each script call and returns at once, without waiting for
// the unit to get there. Scripts repeat the call and ask OnPosition.
int CUnit::FollowPath(lua_State* state) {
  const int expected = lua_gettop(state) - 3;
  static const char* const kMessage = "Units Error: bad parameters at function Unit::FollowPath (GoToPath)\n";
  static const char* const kMessages[] = {kMessage, kMessage, kMessage};
  float p[3];
  if (ReadNumbers(state, p, 3, kMessages)) return 0;
  CheckStack(state, "CUnit::FollowPath", expected);
  StepFollowPath(D3DXVECTOR3(p[0], p[1], p[2]));
  return 0;
}

// Works like FollowPath, but through StepMoveTo.
int CUnit::MoveTo(lua_State* state) {
  const int expected = lua_gettop(state) - 3;
  static const char* const kMessage = "Units Error: bad parameters at function Unit::MoveTo (GoTo)\n";
  static const char* const kMessages[] = {kMessage, kMessage, kMessage};
  float p[3];
  if (ReadNumbers(state, p, 3, kMessages)) return 0;
  CheckStack(state, "CUnit::MoveTo", expected);
  StepMoveTo(D3DXVECTOR3(p[0], p[1], p[2]));
  return 0;
}

// Takes two lua_Object handles and uses their current world positions as the two points. The
// positions are read anew on each call, so objects that move are followed.
int CUnit::FollowRoundPath(lua_State* state) {
  const int expected = lua_gettop(state) - 2;
  static const char* const kMessages[] = {
      "Error at function CUnit::FollowRoundPath bad parameter(1). Expected lua_Object. \n",
      "Error at function CUnit::FollowRoundPath bad parameter(2). Expected lua_Object. \n"};
  D3DXVECTOR3 points[2];
  // The second handle is on top, so it is read first into points[1]. Each round removes its
  // argument at the end, which brings the next one to index -1.
  for (int i = 1; i >= 0; --i) {
    if (!lua_isuserdata(state, -1)) {
      BadArgument(kMessages[i], false);
      return 0;
    }
    bool isInstance = false;
    auto* wrapper = static_cast<lua_Object*>(TestInstance(state, -1, "lua_Object", &isInstance));
    if (!isInstance) {
      RequestTypeError(state, -1, "lua_Object");
      return 0;
    }
    // A handle without an object gives no position: refused like a wrong argument.
    if (!wrapper || !wrapper->GetObject()) {
      BadArgument(kMessages[i], false);
      return 0;
    }
    points[i] = WorldPosition(wrapper->GetObject());
    lua_pop(state, 1);
  }
  CheckStack(state, "CUnit::FollowRoundPath", expected);
  StepFollowRoundPath(points[0], points[1]);
  return 0;
}

// The same movement as FollowRoundPath, with the two points given as numbers: arguments 1 to 3 are
// the first point and 4 to 6 the second.
int CUnit::FollowRoundPathPos(lua_State* state) {
  static const char* const kMessages[] = {
      "Units Error: bad parameter(1) at function Unit::FollowRoundPathPos expected number\n",
      "Units Error: bad parameter(2) at function Unit::FollowRoundPathPos expected number\n",
      "Units Error: bad parameter(3) at function Unit::FollowRoundPathPos expected number\n",
      "Units Error: bad parameter(4) at function Unit::FollowRoundPathPos expected number\n",
      "Units Error: bad parameter(5) at function Unit::FollowRoundPathPos expected number\n",
      "Units Error: bad parameter(6) at function Unit::FollowRoundPathPos expected number\n"};
  float a[6];
  if (ReadNumbers(state, a, 6, kMessages)) return 0;
  StepFollowRoundPath(D3DXVECTOR3(a[0], a[1], a[2]), D3DXVECTOR3(a[3], a[4], a[5]));
  return 0;
}

// Turns towards the object's present world position and passes the answer of StepTurnToPosition to
// the script. Bad arguments and empty handles answer false, so a script that loops until true must
// make sure of its handle first.
int CUnit::TurnToObject(lua_State* state) {
  if (!lua_isuserdata(state, -1)) {
    BadArgument("Units Error: bad parameters at function Unit::TurnToObject (TurnTo)\n");
    lua_pushboolean(state, 0);
    return 1;
  }
  bool isInstance = false;
  auto* wrapper = static_cast<lua_Object*>(TestInstance(state, -1, "lua_Object", &isInstance));
  if (!isInstance) {
    RequestTypeError(state, -1, "lua_Object");
    return 0;
  }
  if (!wrapper || !wrapper->GetObject()) {
    BadArgument("Units Error: bad parameters at function Unit::TurnToObject (TurnTo)\n");
    lua_pushboolean(state, 0);
    return 1;
  }
  lua_pop(state, 1);
  CheckStackOld(state, "ERROR: Function Unit:TurnTo stack size error. \n", lua_gettop(state));
  lua_pushboolean(state, StepTurnToPosition(WorldPosition(wrapper->GetObject())));
  return 1;
}

// Turns towards another unit, aiming at the world position of its root dummy and not at its
// m_Position.
int CUnit::c_TurnToUnit(lua_State* state) {
  if (!lua_isuserdata(state, -1)) {
    BadArgument("Units Error: bad parameters at function Unit::TurnToUnit (TurnTo)\n");
    lua_pushboolean(state, 0);
    return 1;
  }
  bool isInstance = false;
  auto* other = static_cast<CUnit*>(TestInstance(state, -1, "Unit", &isInstance));
  if (!isInstance) {
    RequestTypeError(state, -1, "Unit");
    return 0;
  }
  lua_pop(state, 1);
  CheckStackOld(state, "ERROR: Function Unit:TurnToUnit stack size error. \n", lua_gettop(state));
  // Starts as true: with no unit or no root dummy there is nothing to turn to, and a script that
  // repeats the call until it answers true must be able to go on.
  bool done = true;
  if (other && other->m_pRootDummy) done = StepTurnToPosition(WorldPosition(other->m_pRootDummy));
  lua_pushboolean(state, done);
  return 1;
}

int CUnit::TurnToPosition(lua_State* state) {
  const int expected = lua_gettop(state) - 3;
  static const char* const kMessage = "Units Error: bad parameters at function Unit::TurnToPosition (GoTo)\n";
  static const char* const kMessages[] = {kMessage, kMessage, kMessage};
  float p[3];
  if (ReadNumbers(state, p, 3, kMessages)) return 0;
  CheckStackOld(state, "ERROR: Function Unit:TurnToUnit stack size error. \n", expected);
  lua_pushboolean(state, StepTurnToPosition(D3DXVECTOR3(p[0], p[1], p[2])));
  return 1;
}

// Unlike TurnToPosition this gives the script no result, because the turn is complete within the
// call and there is nothing to wait for. Its messages come without the line that names the unit.
int CUnit::TurnToPositionAtOnce(lua_State* state) {
  const int expected = lua_gettop(state) - 3;
  static const char* const kMessages[] = {
      "Error: At function CUnit::TurnToPositionAtOnce wrong parameter(1) expected number(X position.)\n",
      "Error: At function CUnit::TurnToPositionAtOnce wrong parameter(2) expected number(Y position.)\n",
      "Error: At function CUnit::TurnToPositionAtOnce wrong parameter(3) expected number(Z position.)\n"};
  float p[3];
  if (ReadNumbers(state, p, 3, kMessages, false)) return 0;
  CheckStack(state, "CUnit::TurnToPositionAtOnce", expected);
  TurnAtOnce(D3DXVECTOR3(p[0], p[1], p[2]));
  return 0;
}

// Passes the point to StepTurnToPathDirection and its answer to the script. Here a bad argument
// answers false, where TurnToPosition gives no result.
int CUnit::TurnToPathDirection(lua_State* state) {
  const int expected = lua_gettop(state) - 3;
  static const char* const kMessage = "Units Error: bad parameters at function Unit::TurnToPathDirection (GoTo)\n";
  static const char* const kMessages[] = {kMessage, kMessage, kMessage};
  float p[3];
  if (ReadNumbers(state, p, 3, kMessages)) {
    lua_pushboolean(state, 0);
    return 1;
  }
  CheckStack(state, "CUnit::TurnToPathDirection", expected);
  lua_pushboolean(state, StepTurnToPathDirection(D3DXVECTOR3(p[0], p[1], p[2])));
  return 1;
}

// Builds a path to or from the named one through BuildIntermediatePath and answers a distance, or
// nil if that fails. Scripts must test for nil before they calculate with the answer.
int CUnit::BuildIntermediatePathMethod(lua_State* state) {
  const int expected = lua_gettop(state) - 2 + 1;
  float length;
  std::string name;
  if (!PopNumberArgument(state, &length)) {
    BadArgument("Error at function CUnit::BuildIntermediatePath bad parameter 2, expected number.\n");
    return 0;
  }
  if (!PopStringArgument(state, &name)) {
    BadArgument("Error at function CUnit::BuildIntermediatePath bad parameter 1, expected string.\n");
    return 0;
  }
  // Starts out equal to the requested length, and BuildIntermediatePath may replace it through the
  // pointer. The script gets the value left here, which need not be the one it asked for.
  float distance = length;
  if (BuildIntermediatePath(name, length, &distance))
    lua_pushnumber(state, distance);
  else
    lua_pushnil(state);
  CheckStack(state, "CUnit::BuildIntermediatePath", expected);
  return 1;
}

namespace {

// Re-parents the object of the lua_Object on top under newParent, keeping
// its world transform; takeFrom is the list it leaves (null: its parent's).
void Reparent(Object* child, Object* newParent, bool toRoot, Object* takeFrom) {
  D3DXMATRIX inverse, local, parentWorld;
  // An object without a parent has its local matrix as its world matrix, so the identity takes the
  // parent's place.
  if (child->m_pParent)
    parentWorld = child->m_pParent->m_World;
  else
    D3DXMatrixIdentity(&parentWorld);
  // The root is measured by its local matrix, other parents by their world matrix. For an object
  // without a parent the two describe the same transform.
  const D3DXMATRIX& reference = toRoot ? newParent->m_Local : newParent->m_World;
  // A matrix that cannot be inverted, for instance one with a scale of zero, is replaced by the
  // identity. The object then keeps its old world matrix as its local one and may appear elsewhere
  // under the new parent.
  if (!D3DXMatrixInverse(&inverse, nullptr, &reference)) D3DXMatrixIdentity(&inverse);
  // D3DX multiplies row vectors from the left, so the order reads local, old parent, inverse of
  // the new parent. With translations along x: local 2 under a parent at 10 is 12 in the world,
  // and under a new parent at 4 the local value becomes 12 - 4 = 8.
  D3DXMatrixMultiply(&local, &child->m_Local, &parentWorld);
  D3DXMatrixMultiply(&local, &local, &inverse);
  child->m_Local = local;
  if (child->m_StillStatic) child->OnTransformChanged();
  // Leaving the old list comes before joining the new one. Link can be called for an object that
  // already hangs under the root dummy; in the reverse order the removal could take out the link
  // just made.
  if (takeFrom) takeFrom->RemoveChild(child);
  newParent->AddChild(child);
}

}  // namespace

// Hangs an object under the unit's root dummy, so that it moves with the unit from then on,
// starting from where it stands. A refused call changes nothing in the scene.
int CUnit::Link(lua_State* state) {
  if (!lua_isuserdata(state, -1)) {
    BadArgument("Units Error: bad parameters at function Unit::Link\n");
    return 0;
  }
  bool isInstance = false;
  auto* wrapper = static_cast<lua_Object*>(TestInstance(state, -1, "lua_Object", &isInstance));
  if (!isInstance) {
    RequestTypeError(state, -1, "lua_Object");
    return 0;
  }
  if (!wrapper) {
    BadArgument("CUnit::Link wrong argument passed\n");
    return 0;
  }
  if (!wrapper->GetObject()) {
    BadArgument("CUnit::Link lua_Object does not have attached Object\n");
    return 0;
  }
  lua_pop(state, 1);
  Object* child = wrapper->GetObject();
  // A unit without a root dummy has nothing to link to, and the dummy cannot be its own child.
  // Both cases end without a message.
  if (!m_pRootDummy || child == m_pRootDummy) return 0;
  // If the dummy lies somewhere below the object, linking would close a ring: the object would be
  // its own ancestor, and any walk through the tree would run without end.
  if (child->HasInTree(m_pRootDummy)) {
    BadArgument(FormatString("CUnit::Link refused: \"%s\" lies below \"%s\"\n", m_pRootDummy->GetName().c_str(),
                             child->GetName().c_str())
                    .c_str());
    return 0;
  }
  Reparent(child, m_pRootDummy, false, child->m_pParent);
  return 0;
}

// Hands an object from the unit's root dummy back to the scene's root, where it stays in place
// when the unit moves on.
int CUnit::Unlink(lua_State* state) {
  if (!lua_isuserdata(state, -1)) {
    BadArgument("Units Error: bad parameters at function Unit::UnLink\n");
    return 0;
  }
  bool isInstance = false;
  auto* wrapper = static_cast<lua_Object*>(TestInstance(state, -1, "lua_Object", &isInstance));
  if (!isInstance) {
    RequestTypeError(state, -1, "lua_Object");
    return 0;
  }
  if (!wrapper) {
    BadArgument("CUnit::Unlink wrong argument passed\n");
    return 0;
  }
  if (!wrapper->GetObject()) {
    BadArgument("CUnit::Unlink lua_Object does not have attached Object\n");
    return 0;
  }
  lua_pop(state, 1);
  Object* root = m_pScene ? m_pScene->GetRoot() : nullptr;
  if (!root || !m_pRootDummy) return 0;
  // Guards against the same kind of ring as in Link: an object that has the scene's root in its
  // tree cannot be hung below that root.
  if (wrapper->GetObject()->HasInTree(root)) {
    BadArgument(FormatString("CUnit::Unlink refused: the scene's root lies below \"%s\"\n",
                             wrapper->GetObject()->GetName().c_str())
                    .c_str());
    return 0;
  }
  Reparent(wrapper->GetObject(), root, true, m_pRootDummy);
  return 0;
}

// ---------------------------------------------------------------------------
// Animations

int CUnit::AddSkeletalAnimation(lua_State* state) {
  const int expected = lua_gettop(state) - 5;
  float start, end;
  std::string name, objectName, geometryName;
  // Script order is name, object name, geometry name, start, end, and the chain reads it
  // backwards. || stops at the first bad argument, so the remaining ones are not read, and a
  // single message covers all five.
  if (!PopNumberArgument(state, &end) || !PopNumberArgument(state, &start) ||
      !PopStringArgument(state, &geometryName) || !PopStringArgument(state, &objectName) ||
      !PopStringArgument(state, &name)) {
    BadArgument("Units Error: bad parameters at function Unit::AddSkeletalAnimation\n");
    return 0;
  }
  CheckStackOld(state, "ERROR: Function Unit:InitAnimation stack size error. \n", expected);
  // Note the changed order: the controller wants the geometry name first and the object name last.
  // All three are strings, so a mix-up would compile. The geometry is passed as a bare pointer and
  // the unit keeps its own hold on it.
  m_pAnimations->AddSkeletalAnimation(geometryName, name, TruncateToInt(start), TruncateToInt(end),
                                      m_pGeometry.get(), objectName);
  return 0;
}

// Takes name, start and end, and applies the animation to the unit's geometry object, which is
// passed on even when it is null.
int CUnit::AddMeshAnimation(lua_State* state) {
  const int expected = lua_gettop(state) - 3;
  float start, end;
  std::string name;
  if (!PopNumberArgument(state, &end) || !PopNumberArgument(state, &start) || !PopStringArgument(state, &name)) {
    BadArgument("Units Error: bad parameters at function Unit::AddMeshAnimation\n");
    return 0;
  }
  CheckStackOld(state, "ERROR: Function Unit:AddMeshAnimation stack size error. \n", expected);
  m_pAnimations->AddMeshAnimation(name, m_pGeomObject, TruncateToInt(start), TruncateToInt(end));
  return 0;
}

// Starts an animation without blending and returns at once. request.blendTime is not among the
// arguments and keeps the value a new AnimationRequest has.
int CUnit::StartUnblockedAnimation(lua_State* state) {
  const int expected = lua_gettop(state) - 4;
  AnimationRequest request;
  float loops;
  if (!PopBooleanArgument(state, &request.returnToStart) || !PopBooleanArgument(state, &request.withChildren) ||
      !PopNumberArgument(state, &loops) || !PopStringArgument(state, &request.name)) {
    BadArgument("Units Error: bad parameters at function Unit::StartUnblockedAnimation\n");
    return 0;
  }
  CheckStackOld(state, "ERROR: Function Unit:StartUnblockedAnimation stack size error. \n", expected);
  request.loops = TruncateToInt(loops);
  // m_LastAnimation is replaced after a successful start only, so after a failure it still
  // describes the last animation that did start. The script is not told of the failure except
  // through the log.
  if (m_pAnimations->Start(request.name, request.loops, request.withChildren, request.returnToStart))
    m_LastAnimation = request;
  else
    g_Log.Printf("\tFailed to start animation \"%s\" for unit \"%s\"\n", request.name.c_str(), m_Name.c_str());
  return 0;
}

// Like StartUnblockedAnimation with a blend time as third argument, and with a message of its own
// for each argument. The blend time is kept in m_LastAnimation with the rest of the request.
int CUnit::StartUnblockedAnimationBlending(lua_State* state) {
  const int expected = lua_gettop(state) - 5;
  AnimationRequest request;
  float loops;
  if (!PopBooleanArgument(state, &request.returnToStart)) {
    BadArgument("Units Error: bad parameter 5 at function Unit::StartUnblockedAnimationBlending\n");
    return 0;
  }
  if (!PopBooleanArgument(state, &request.withChildren)) {
    BadArgument("Units Error: bad parameter 4 at function Unit::StartUnblockedAnimationBlending\n");
    return 0;
  }
  if (!PopNumberArgument(state, &request.blendTime)) {
    BadArgument("Units Error: bad parameter 3 at function Unit::StartUnblockedAnimationBlending\n");
    return 0;
  }
  if (!PopNumberArgument(state, &loops)) {
    BadArgument("Units Error: bad parameter 2 at function Unit::StartUnblockedAnimationBlending\n");
    return 0;
  }
  if (!PopStringArgument(state, &request.name)) {
    BadArgument("Units Error: bad parameter 1 at function Unit::StartUnblockedAnimationBlending\n");
    return 0;
  }
  CheckStack(state, "CUnit::StartUnblockedAnimationBlending", expected);
  request.loops = TruncateToInt(loops);
  if (m_pAnimations->StartBlended(request.name, request.loops, request.blendTime, request.withChildren,
                                  request.returnToStart))
    m_LastAnimation = request;
  else
    g_Log.Printf("\tFailed to start animation \"%s\" for unit \"%s\"\n", request.name.c_str(), m_Name.c_str());
  return 0;
}

int CUnit::StopAnimation(lua_State* state) {
  const int expected = lua_gettop(state) - 2;
  // Scripts have to pass this boolean, and it must be read to reach the name below it, but its
  // value has no effect on how the animation is stopped.
  bool unused;
  std::string name;
  if (!PopBooleanArgument(state, &unused) || !PopStringArgument(state, &name)) {
    BadArgument("Units Error: bad parameters at function Unit::StopAnimation\n");
    return 0;
  }
  CheckStackOld(state, "ERROR: Function Unit:StopAnimation stack size error. \n", expected);
  m_pAnimations->Stop(name);
  return 0;
}

// ---------------------------------------------------------------------------
// Registration

const MethodTableRow<CUnit> CUnit::kMethods[] = {
    {"SetPosition", &CUnit::SetPosition},
    {"ForceSetPosition", &CUnit::ForceSetPosition},
    {"SetRandomPosition", &CUnit::SetRandomPosition},
    {"GetPosition", &CUnit::GetPosition},
    {"GetDirection", &CUnit::GetDirection},
    {"GetName", &CUnit::GetName},
    {"AddSkeletalAnimation", &CUnit::AddSkeletalAnimation},
    {"AddMeshAnimation", &CUnit::AddMeshAnimation},
    {"StartUnblockedAnimation", &CUnit::StartUnblockedAnimation},
    {"StartUnblockedAnimationBlending", &CUnit::StartUnblockedAnimationBlending},
    {"GetAnimationLength", &CUnit::GetAnimationLength},
    {"StopAnimation", &CUnit::StopAnimation},
    {"IsAnimationStarted", &CUnit::IsAnimationStarted},
    {"FollowPath", &CUnit::FollowPath},
    {"FollowRoundPath", &CUnit::FollowRoundPath},
    {"FollowRoundPathPos", &CUnit::FollowRoundPathPos},
    {"MoveTo", &CUnit::MoveTo},
    {"Move", &CUnit::Move},
    {"OnPosition", &CUnit::OnPosition},
    {"TurnToObject", &CUnit::TurnToObject},
    {"c_TurnToUnit", &CUnit::c_TurnToUnit},
    {"TurnToPosition", &CUnit::TurnToPosition},
    {"TurnToPositionAtOnce", &CUnit::TurnToPositionAtOnce},
    {"TurnToPathDirection", &CUnit::TurnToPathDirection},
    {"GetDistanceToUnit", &CUnit::GetDistanceToUnit},
    {"Link", &CUnit::Link},
    {"Unlink", &CUnit::Unlink},
    {"SetSpeed", &CUnit::SetSpeed},
    {"GetSpeed", &CUnit::GetSpeed},
    {"SetRotationSpeed", &CUnit::SetRotationSpeed},
    {"GetRotationSpeed", &CUnit::GetRotationSpeed},
    {"SetZPosChangeSpeed", &CUnit::SetZPosChangeSpeed},
    {"GetRadius", &CUnit::GetRadius},
    {"SetRadius", &CUnit::SetRadius},
    {"SetGetPositionFromSurface", &CUnit::SetGetPositionFromSurface},
    {"SetAllowPriorityWhileResolving", &CUnit::SetAllowPriorityWhileResolving},
    {"SetAnimationSpeed", &CUnit::SetAnimationSpeed},
    {"OutputDebugInfo", &CUnit::OutputDebugInfo},
    {"AllowAvoidingCollisions", &CUnit::AllowAvoidingCollisions},
    {"SetVisible", &CUnit::SetVisible},
    {"SetMaxSpeed", &CUnit::SetMaxSpeed},
    {"SetMinSpeed", &CUnit::SetMinSpeed},
    {"SetAccelerationDist", &CUnit::SetAccelerationDist},
    {"SetDecelerationDist", &CUnit::SetDecelerationDist},
    {"SetUseAcceleration", &CUnit::SetUseAcceleration},
    {"SetAccelerationType", &CUnit::SetAccelerationType},
    {"SetDestSpeed", &CUnit::SetDestSpeed},
    {"SetMaxRotSpeed", &CUnit::SetMaxRotSpeed},
    {"SetMinRotSpeed", &CUnit::SetMinRotSpeed},
    {"SetRotAccelerationDist", &CUnit::SetRotAccelerationDist},
    {"SetRotDecelerationDist", &CUnit::SetRotDecelerationDist},
    {"SetUseRotAcceleration", &CUnit::SetUseRotAcceleration},
    {"IsValidSurfacePosition", &CUnit::IsValidSurfacePosition},
    {"PushLowerPriorityFromPath", &CUnit::PushLowerPriorityFromPath},
    {"SetUsageFrustumCulling", &CUnit::SetUsageFrustumCulling},
    {"SetBoundingBoxScale", &CUnit::SetBoundingBoxScale},
    {"GetRandomSurfacePosition", &CUnit::GetRandomSurfacePosition},
    {"GetRandomSurfacePositionEx", &CUnit::GetRandomSurfacePositionEx},
    {"GetPathLength", &CUnit::GetPathLength},
    {"GetPositionOnPath", &CUnit::GetPositionOnPath},
    {"SetPositionOnPath", &CUnit::SetPositionOnPath},
    {"SetCustomPath", &CUnit::SetCustomPath},
    {"SetPathLoop", &CUnit::SetPathLoop},
    {"BuildIntermediatePath", &CUnit::BuildIntermediatePathMethod},
    {"AddSpeedDependentAnimation", &CUnit::AddSpeedDependentAnimationMethod},
    {"GetNearestUnit", &CUnit::GetNearestUnit},
    {"IsInFOV", &CUnit::IsInFOV},
    {"SetFOV", &CUnit::SetFOV},
    {"GetGeomObjectName", &CUnit::GetGeomObjectName},
    {"GetRootDummyName", &CUnit::GetRootDummyName},
    {"SetVariable", &CUnit::SetVariable},
    {"GetVariable", &CUnit::GetVariable},
    {"SetCollisionExternalAnimation", &CUnit::SetCollisionExternalAnimation},
    {"EnableCollisionExtarnalAnimation", &CUnit::EnableCollisionExtarnalAnimation},
    {nullptr, nullptr},
};

// Makes the classes known to one Lua state, so it has to run for a state before scripts there
// create any of these objects. The class names are also the keys used elsewhere: "Unit" and
// "lua_Object" must match the names given to TestInstance in the methods above, or valid arguments
// would be refused. Each method table goes with the Create function of the same class.
void RegisterScriptClasses(lua_State* state) {
  LuaClass<lua_Proxy>::Register(state, "lua_Proxy", lua_Proxy::kMethods, &lua_Proxy::Create);
  LuaClass<lua_Scene>::Register(state, "lua_Scene", lua_Scene::kMethods, &lua_Scene::Create);
  LuaClass<lua_Object>::Register(state, "lua_Object", lua_Object::kMethods, &lua_Object::Create);
  LuaClass<lua_GeomObject>::Register(state, "lua_GeomObject", lua_GeomObject::kMethods, &lua_GeomObject::Create);
  LuaClass<UnitManager>::Register(state, "UnitManager", UnitManager::kMethods, &UnitManager::Create);
  LuaClass<CUnit>::Register(state, "Unit", CUnit::kMethods, &CUnit::Create);
}
