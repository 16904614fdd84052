/*
 * Keeps the scene's units and named custom paths, and exposes them to Lua. The script methods pop
 * and check their arguments, then hand over to the C++ functions that do the work. Units live in
 * one list ordered by priority, which the searches, the collision tests and the debug, box and
 * culling switches walk. Path points gather in a pending list until a build call turns them into a
 * path stored by name. The manager owns both units and paths and deletes them in its destructor.
 * Setup has to come first, because adding and cloning units need the scene.
 */
#include "animation/UnitManager.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <deque>
#include <new>

#include "animation/AnimationController.h"
#include "animation/Path.h"
#include "animation/Unit.h"
#include "animation/UnitSurface.h"
#include "scene/GeomObject.h"
#include "scene/Mesh.h"
#include "scene/Scene.h"
#include "utils/FastMath.h"
#include "utils/Log.h"

namespace {

float Distance3D(const D3DXVECTOR3& a, const D3DXVECTOR3& b) {
  const D3DXVECTOR3 d = a - b;
  return std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
}

float Distance2D(const D3DXVECTOR3& a, const D3DXVECTOR3& b) {
  const float dx = a.x - b.x, dy = a.y - b.y;
  return std::sqrt(dx * dx + dy * dy);
}

// Shows a model: its geometry object and every geometry object below it.
void ShowModel(CUnit* unit) {
  GeomObject* geometry = unit->GetGeomObject();
  if (!geometry) return;
  geometry->SetVisible(true);
  for (Object* child : geometry->m_Children) {
    if (!child->IsGeometry()) continue;
    child->SetVisible(true);
    child->SetVisibleRecursive(true);
  }
  // The modifier is switched on only where one exists, since a model may have none.
  if (unit->GetAnimations()->GetSkeletalModifier()) unit->GetAnimations()->EnableSkeletalModifier();
}

}  // namespace

const MethodTableRow<UnitManager> UnitManager::kMethods[] = {
    {"AddUnit", &UnitManager::AddUnitMethod},
    {"SetUsageFrustumCulling", &UnitManager::SetUsageFrustumCulling},
    {"SetBoundingBoxScale", &UnitManager::SetBoundingBoxScale},
    {"OutputDebugInfo", &UnitManager::OutputDebugInfo},
    {"Clone", &UnitManager::CloneMethod},
    {"GetUnit", &UnitManager::GetUnit},
    {"AddCustomPathPoint", &UnitManager::AddCustomPathPoint},
    {"BuildCustomPath", &UnitManager::BuildCustomPathMethod},
    {"SetPathLoop", &UnitManager::SetPathLoop},
    {nullptr, nullptr},
};

// Gives null instead of throwing when memory runs out. The new manager has no scene, surface or
// state until Setup is called.
UnitManager* UnitManager::Create(lua_State*) { return new (std::nothrow) UnitManager(); }

void UnitManager::Setup(Scene* scene, CUnitSurface* surface, lua_State* state) {
  m_pScene = scene;
  m_pSurface = surface;
  m_pState = state;
  m_NextPriority = 0;
}

// DeleteUnit does not take the unit out of m_Units, so the list holds dead pointers until the
// clear that follows the loop. If a Lua state was set, it must still be open here, because
// deleting a script-bound unit uses it.
UnitManager::~UnitManager() {
  for (CUnit* unit : m_Units) DeleteUnit(unit);
  m_Units.clear();
  ClearPaths();
  g_Log.Printf("Unit manager deleted. \n");
}

// A script-bound unit is also known to Lua, so its instance is forgotten while the pointer is
// still valid. The name is copied first because the global is detached by name after the unit that
// held it is gone. Without a state, or for an unbound unit, a plain delete is enough.
void UnitManager::DeleteUnit(CUnit* unit) {
  if (!unit) return;
  if (unit->m_bScriptBound && m_pState) {
    const int top = lua_gettop(m_pState);
    const std::string name = unit->GetName();
    ForgetInstance(m_pState, unit);
    delete unit;
    DetachGlobalMetatable(m_pState, name);
    CheckStack(m_pState, "UnitManager::DeleteUnit", top);
    return;
  }
  delete unit;
}

void UnitManager::ClearPaths() {
  for (auto& path : m_Paths) delete path.second;
  m_Paths.clear();
}

// The name must match exactly, including case. Null means no such unit, and AddUnit and Clone rely
// on that to keep names unique.
CUnit* UnitManager::FindUnit(const std::string& name) const {
  for (CUnit* unit : m_Units)
    if (unit->GetName() == name) return unit;
  return nullptr;
}

// The index is a position in priority order, not a lasting id. With three units, 0 to 2 are valid,
// and -1 or 3 gives null.
CUnit* UnitManager::GetUnitAt(int index) const {
  return index >= 0 && size_t(index) < m_Units.size() ? m_Units[size_t(index)] : nullptr;
}

// Uses find rather than the index operator, which would insert a null entry for an unknown name.
// The path still belongs to the manager, so callers must not delete it.
CPath* UnitManager::FindPath(const std::string& name) const {
  auto found = m_Paths.find(name);
  return found == m_Paths.end() ? nullptr : found->second;
}

// Compares full 3D distances, unlike the collision test, which ignores height. On a tie the unit
// earlier in the list wins, because only a strictly smaller distance replaces the best. Returns
// null when there is no other unit.
CUnit* UnitManager::FindNearestUnit(const CUnit* unit) const {
  CUnit* best = nullptr;
  float bestDistance = FLT_MAX;
  for (CUnit* other : m_Units) {
    if (other == unit) continue;
    const float d = Distance3D(other->GetPosition(), unit->GetPosition());
    if (d < bestDistance) {
      best = other;
      bestDistance = d;
    }
  }
  return best;
}

bool UnitManager::IsColliding(const CUnit* unit) const { return IsCollidingAt(unit, unit->GetPosition()); }

// Treats units as circles in the XY plane, with the given unit imagined at the point, so a
// position can be tested before moving there. Touching does not count: with radii 1 and 2, a
// distance of 3 is free and 2.9 collides.
bool UnitManager::IsCollidingAt(const CUnit* unit, const D3DXVECTOR3& point) const {
  for (CUnit* other : m_Units) {
    if (other == unit) continue;
    if (Distance2D(point, other->GetPosition()) < unit->GetRadius() + other->GetRadius()) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Units

CUnit* UnitManager::AddUnit(const std::string& modelName, const std::string& meshName, const std::string& unitName,
                            const std::string& functionName, lua_State* state) {
  // Everything that can be refused by name is checked before a Lua instance is created, so these
  // early returns leave nothing to undo. The model may be any scene object, but the mesh has to be
  // a geometry object.
  Object* model = m_pScene ? m_pScene->FindObject(modelName) : nullptr;
  GeomObject* mesh = m_pScene ? m_pScene->FindGeomObject(meshName) : nullptr;
  if (!model) {
    g_Log.Printf("Error while adding unit. Unit Model name \"%s\" is incorrect\n", modelName.c_str());
    return nullptr;
  }
  if (!mesh) {
    g_Log.Printf("Error while adding unit. Unit mesh name \"%s\" is incorrect\n", meshName.c_str());
    return nullptr;
  }
  if (FindUnit(unitName)) {
    g_Log.Printf("Error while adding unit. Unit with name \"%s\" already exist.\n", unitName.c_str());
    return nullptr;
  }
  // The new instance sits on top of the Lua stack. The refusal below has to pop it, while the
  // normal route uses it from there to set the global.
  CUnit* unit = static_cast<CUnit*>(NewInstance(state, "Unit"));
  if (!unit) return nullptr;
  // Only a unit nobody owns yet: the manager deletes each of its units once.
  if (std::find(m_Units.begin(), m_Units.end(), unit) != m_Units.end() || !LuaScriptHost::Adopt(state, unit)) {
    g_Log.Printf("Error while adding unit. The new unit \"%s\" is owned already.\n", unitName.c_str());
    lua_pop(state, 1);
    return nullptr;
  }
  // The global and the unit get the same name. DeleteUnit depends on this, as it detaches the
  // global using the unit's own name.
  SetGlobalFromTop(state, unitName);
  // From here on DeleteUnit takes the route that also cleans up on the Lua side.
  unit->m_bScriptBound = true;
  unit->AttachRootDummy(model);
  unit->AttachGeomObject(mesh);
  unit->SetName(unitName);
  unit->SetScene(m_pScene);
  unit->SetSurface(m_pSurface);
  // The counter only rises between Setup calls, so by default units are ordered by when they were
  // added: 0, 1, 2 and so on.
  unit->SetPriority(m_NextPriority++);
  unit->SetManager(this);
  unit->CreateCoroutine(state, functionName);
  m_Units.push_back(unit);
  // Restores priority order after the append. The stable sort leaves units of equal priority in
  // the order they already had.
  std::stable_sort(m_Units.begin(), m_Units.end(),
                   [](const CUnit* a, const CUnit* b) { return a->GetPriority() < b->GetPriority(); });
  return unit;
}

// Copies the source's object tree under names with the postfix, then registers the copy through
// AddUnit, which finds it by those names. For example, unit "guard" with postfix "_2" becomes unit
// "guard_2". Returns null if the request is refused or AddUnit fails.
CUnit* UnitManager::Clone(const std::string& sourceName, const std::string& postfix,
                          const std::string& functionName, lua_State* state) {
  CUnit* source = FindUnit(sourceName);
  if (!source) {
    g_Log.Printf("Error at function UnitManager::Clone no unit with name %s.\n", sourceName.c_str());
    return nullptr;
  }
  if (postfix.empty()) {
    g_Log.Printf("Error at function UnitManager::Clone bad clone name postfix (postfix is empty string).\n");
    return nullptr;
  }
  if (functionName.empty()) {
    g_Log.Printf(
        "Error at function UnitManager::Clone bad AI function name (AI function name is empty string).\n");
    return nullptr;
  }
  // Tested before any object is copied, since AddUnit would refuse the duplicate name only after
  // the copies were already in the scene.
  if (FindUnit(sourceName + postfix)) {
    g_Log.Printf("Error at function UnitManager::Clone bad clone name postfix (unit with name %s already exist).\n",
                 (sourceName + postfix).c_str());
    return nullptr;
  }
  Object* root = source->GetRootDummy();
  if (!root || !m_pScene) return nullptr;

  // The model breadth first, each object with its copy (none for lights and
  // cameras). Each object is taken once: a damaged model whose children
  // lead back up the tree still gives a finite walk.
  std::vector<Object*> order;
  // Also serves as the set of visited objects: a key is entered when an object is queued, and its
  // value stays null until a copy is made.
  std::map<Object*, Object*> copies;
  std::deque<Object*> queue{root};
  copies[root] = nullptr;
  while (!queue.empty()) {
    Object* object = queue.front();
    queue.pop_front();
    order.push_back(object);
    for (Object* child : object->m_Children)
      if (copies.emplace(child, nullptr).second) queue.push_back(child);
  }
  // All copies are made before any are linked, so that the next loop can look up a parent's copy
  // whatever the order of the objects.
  for (Object* object : order) {
    const std::string name = object->GetName() + postfix;
    if (object->GetType() == Object::kGeomObject)
      copies[object] = new GeomObject(static_cast<const GeomObject&>(*object), name, false);
    else if (object->GetType() == Object::kPlainObject)
      copies[object] = new Object(*object, name);
  }
  for (Object* object : order) {
    Object* copy = copies[object];
    if (!copy) continue;
    // The copy of the nearest copied ancestor inside the model, else the
    // parent outside the model that the source hangs from. The model's root
    // looks outside only: a parent of its inside the model (a damaged tree)
    // would make the copies a cycle; its copy then hangs from the scene's
    // root.
    Object* parent = object->m_pParent;
    if (object == root) {
      if (parent && copies.count(parent)) parent = m_pScene->GetRoot();
    } else {
      // Climbs past ancestors that have no copy. For a mesh under a light under the root, the
      // light is skipped and the mesh's copy goes under the root's copy. The step limit ends the
      // climb if the parents form a loop.
      for (size_t steps = 0; parent && copies.count(parent) && !copies[parent] && steps < order.size(); ++steps)
        parent = parent->m_pParent;
      if (parent && copies.count(parent)) parent = copies[parent];
    }
    // The second test matters for an object that is its own parent, whose copy would otherwise
    // become its own child. A copy without a parent is still added to the scene.
    if (parent && parent != copy) parent->AddChild(copy);
    m_pScene->AddObject(copy);
  }
  // Bone names inside the meshes get the same postfix as the copied objects, so they match the
  // clone's bones rather than the source's.
  for (Object* object : order) {
    Object* copy = copies[object];
    if (!copy || copy->GetType() != Object::kGeomObject) continue;
    auto* geometry = static_cast<GeomObject*>(copy);
    for (uint32_t i = 0; i < geometry->GetMeshCount(); ++i) geometry->GetMesh(i)->AppendToBoneNames(postfix);
  }
  const std::string meshName = source->GetGeomObject() ? source->GetGeomObject()->GetName() : std::string();
  // The copies have to be in the scene by now, because AddUnit looks up model and mesh there by
  // name.
  CUnit* unit = AddUnit(root->GetName() + postfix, meshName + postfix, sourceName + postfix, functionName, state);
  if (unit) CUnit::CopySettings(*source, *unit);
  return unit;
}

// Arguments lie on the stack with the last on top, so they are popped in reverse order. The first
// bad one ends the popping. Nothing is returned to the script, so a failed add shows only in the
// log.
int UnitManager::AddUnitMethod(lua_State* state) {
  const int expected = lua_gettop(state) - 4;
  std::string modelName, meshName, unitName, functionName;
  if (!PopStringArgument(state, &functionName) || !PopStringArgument(state, &unitName) ||
      !PopStringArgument(state, &meshName) || !PopStringArgument(state, &modelName)) {
    g_Log.Printf("Units Error: bad parameters at function UnitManager::AddUnit\n");
    return 0;
  }
  AddUnit(modelName, meshName, unitName, functionName, state);
  CheckStackOld(state, "ERROR: Function UnitManager:AddUnit stack size error. \n", expected);
  return 0;
}

int UnitManager::CloneMethod(lua_State* state) {
  // Three arguments are popped and one boolean is pushed, so a stack of 4 should end at 2. The
  // script gets true only if the clone became a unit, and false for a bad argument too.
  const int expected = lua_gettop(state) - 3 + 1;
  std::string sourceName, postfix, functionName;
  if (!PopStringArgument(state, &functionName)) {
    g_Log.Printf("Error at function UnitManager::Clone() bad parameter 3 string expected.\n");
    lua_pushboolean(state, 0);
    return 1;
  }
  if (!PopStringArgument(state, &postfix)) {
    g_Log.Printf("Error at function UnitManager::Clone() bad parameter 2 string expected.\n");
    lua_pushboolean(state, 0);
    return 1;
  }
  if (!PopStringArgument(state, &sourceName)) {
    g_Log.Printf("Error at function UnitManager::Clone() bad parameter 1 string expected.\n");
    lua_pushboolean(state, 0);
    return 1;
  }
  lua_pushboolean(state, Clone(sourceName, postfix, functionName, state) != nullptr);
  CheckStack(state, "UnitManager::Clone", expected);
  return 1;
}

int UnitManager::GetUnit(lua_State* state) {
  // The popped name and the pushed result cancel out, so the expected height equals the one on
  // entry. An unknown name gives nil to the script.
  const int expected = lua_gettop(state);
  std::string name;
  if (!PopStringArgument(state, &name)) {
    g_Log.Printf("Error at function UnitManager::GetUnit bad parameter 1 expected string.\n");
    lua_pushnil(state);
    return 1;
  }
  CUnit* unit = FindUnit(name);
  if (!unit) {
    g_Log.Printf("Error at function UnitManager::GetUnit no unit with name %s.\n", name.c_str());
    lua_pushnil(state);
    return 1;
  }
  PushInstance(state, unit);
  CheckStack(state, "UnitManager::GetUnit", expected);
  return 1;
}

int UnitManager::OutputDebugInfo(lua_State* state) {
  const int expected = lua_gettop(state) - 1;
  bool on = false;
  if (!PopBooleanArgument(state, &on)) {
    g_Log.Printf("Error at function UnitManager::OutputDebugInfo() bad parameter 1 boolean expected.\n");
    return 0;
  }
  CheckStack(state, "UnitManager::OutputDebugInfo", expected);
  m_bDebugOutput = on;
  // Reaches the units that are in the list at the time of the call.
  for (CUnit* unit : m_Units) unit->m_bDebugOutput = on;
  return 0;
}

int UnitManager::SetBoundingBoxScale(lua_State* state) {
  const int expected = lua_gettop(state) - 1;
  float scale = 1.0f;
  if (!PopNumberArgument(state, &scale)) {
    g_Log.Printf("Error at function UnitManager::SetBoundingBoxScale() bad parameter 1 number expected.\n");
    return 0;
  }
  CheckStack(state, "UnitManager::SetBoundingBoxScale", expected);
  for (CUnit* unit : m_Units) {
    unit->m_BoundingBoxScale = scale;
    // The corners depend on the scale, so they are recomputed as soon as it changes.
    unit->UpdateBoundingCorners();
  }
  return 0;
}

int UnitManager::SetUsageFrustumCulling(lua_State* state) {
  const int expected = lua_gettop(state) - 1;
  bool on = false;
  if (!PopBooleanArgument(state, &on)) {
    g_Log.Printf("Error at function UnitManager::SetUsageFrustumCulling() bad parameter 1, boolean expected.\n");
    return 0;
  }
  CheckStack(state, "UnitManager::SetUsageFrustumCulling", expected);
  for (CUnit* unit : m_Units) {
    unit->m_bFrustumCulling = on;
    // With culling off, a model that happens to be hidden at this moment has to be made visible
    // again, so each one is shown at once.
    if (!on) ShowModel(unit);
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Custom paths

int UnitManager::AddCustomPathPoint(lua_State* state) {
  const int expected = lua_gettop(state) - 3;
  float x = 0.0f, y = 0.0f, z = 0.0f;
  if (!PopNumberArgument(state, &z)) {
    g_Log.Printf("Error at function UnitManager::AddCustomPathPoint bad parameter 3 expected number.\n");
    return 0;
  }
  if (!PopNumberArgument(state, &y)) {
    g_Log.Printf("Error at function UnitManager::AddCustomPathPoint bad parameter 2 expected number.\n");
    return 0;
  }
  if (!PopNumberArgument(state, &x)) {
    g_Log.Printf("Error at function UnitManager::AddCustomPathPoint bad parameter 1 expected number.\n");
    return 0;
  }
  CheckStack(state, "UnitManager::AddCustomPathPoint", expected);
  // The point is stored only after all three numbers were read, so a bad argument never leaves
  // half a point. The points wait here for the next BuildCustomPath call, and their order is the
  // order of the path.
  m_PendingPoints.emplace_back(x, y, z);
  return 0;
}

int UnitManager::SetPathLoop(lua_State* state) {
  const int expected = lua_gettop(state) - 2;
  bool loop = false;
  std::string name;
  if (!PopBooleanArgument(state, &loop)) {
    g_Log.Printf("Error at function UnitManager::SetPathLoop bad parameter 2, boolean expected. \n");
    return 0;
  }
  if (!PopStringArgument(state, &name)) {
    g_Log.Printf("Error at function UnitManager::SetPathLoop bad parameter 1, string expected. \n");
    return 0;
  }
  CheckStack(state, "UnitManager::SetPathLoop", expected);
  // A name without a path is ignored without a log message, so the path has to be built before its
  // loop flag is set.
  if (CPath* path = FindPath(name)) path->SetLoop(loop);
  return 0;
}

int UnitManager::BuildCustomPathMethod(lua_State* state) {
  const int expected = lua_gettop(state) - 2;
  std::string name, type;
  if (!PopStringArgument(state, &type)) {
    g_Log.Printf("Error at function UnitManager::BuildCustomPath bad parameter 2, string expected. \n");
    return 0;
  }
  if (!PopStringArgument(state, &name)) {
    g_Log.Printf("Error at function UnitManager::BuildCustomPath bad parameter 1, string expected. \n");
    return 0;
  }
  CheckStack(state, "UnitManager::BuildCustomPath", expected);
  BuildCustomPath(name, type);
  return 0;
}

// An empty or already used name discards the pending points, so they cannot leak into the next
// path. An unknown type leaves them pending.
void UnitManager::BuildCustomPath(const std::string& name, const std::string& type) {
  if (name.empty()) {
    g_Log.Printf("Error at function UnitManager::BuildCustomPath failed to build new path, path name is empty "
                 "string.\n");
    m_PendingPoints.clear();
    return;
  }
  if (FindPath(name)) {
    g_Log.Printf("Error at function UnitManager::BuildCustomPath failed to build new path, path with name %s "
                 "already exist.\n",
                 name.c_str());
    m_PendingPoints.clear();
    return;
  }
  if (m_PendingPoints.empty()) {
    g_Log.Printf("Error at function UnitManager::BuildCustomPath failed to build new path, no added path points.\n");
    return;
  }
  if (type == "Points")
    BuildPathFromPoints(name);
  else if (type == "FilletRect")
    BuildCustomPathFilletRect(name);
  else
    g_Log.Printf("Error at function UnitManager::BuildCustomPath failed to build new path, bad path type.\n");
}

void UnitManager::BuildPathFromPoints(const std::string& name) {
  auto* path = new CPath();
  path->SetSurface(m_pSurface);
  if (path->BuildCustomPath(m_PendingPoints)) {
    // The map takes ownership here, and ClearPaths deletes the path later. The name must be
    // unused, which BuildCustomPath has checked, because overwriting an entry would lose the old
    // path.
    m_Paths[name] = path;
  } else {
    g_Log.Printf("Error at function UnitManager::BuildCustomPath failed to build new path.\n");
    delete path;
  }
  // Cleared on success and failure alike, so the next path starts from an empty list.
  m_PendingPoints.clear();
}

// Builds a closed track of two straight sides joined by half circles. The first two pending points
// are the centres of the half circles. The third is not a position: its x is the radius and its y
// the resolution. Further points are ignored.
void UnitManager::BuildCustomPathFilletRect(const std::string& name) {
  if (m_PendingPoints.size() < 3) {
    g_Log.Printf("Error at function UnitManager::BuildCustomPathFilletRect, failed to build path, number of points "
                 "for fillet rect path must be 3.\n");
    return;
  }
  const D3DXVECTOR3 p0 = m_PendingPoints[0], p1 = m_PendingPoints[1], q = m_PendingPoints[2];
  const float radius = q.x;
  int n = TruncateToInt(q.y);
  // The lower limit also keeps h at 2 or more, so the division by h below cannot be by zero.
  if (n < 5) n = 5;
  // A thousand steps per half circle is finer than any unit walks; far more
  // would only cost memory, and past a third of the int range the point
  // count itself overflows.
  constexpr int kMaxResolution = 1000;
  if (n > kMaxResolution) {
    g_Log.Printf("Warning at function UnitManager::BuildCustomPathFilletRect, resolution %d is above %d; %d is "
                 "used.\n",
                 n, kMaxResolution, kMaxResolution);
    n = kMaxResolution;
  }
  // The three inputs have been copied out, so the same list can now collect the generated points
  // for BuildPathFromPoints.
  m_PendingPoints.clear();

  const D3DXVECTOR3 span = p1 - p0;
  const float length = std::sqrt(span.x * span.x + span.y * span.y + span.z * span.z);
  // Written as a negated test so that a length that is not a number is refused as well.
  if (!(length > 0.0f)) {
    // Two equal ends give no direction for the sides.
    g_Log.Printf("Error at function UnitManager::BuildCustomPath failed to build new path.\n");
    return;
  }
  const D3DXVECTOR3 u = span / length;
  // Perpendicular to u within the XY plane, and of unit length only when both centres have the
  // same z. For u = (1, 0, 0) it is (0, -1, 0).
  const D3DXVECTOR3 m(u.y, -u.x, 0.0f);
  const D3DXVECTOR3 middle = (p0 + p1) * 0.5f;
  const int h = n / 2;
  const float pi = 3.14159265f;
  // A half circle is cut into n + 2 steps. With n = 5 each is pi / 7, about 25.7 degrees.
  const float delta = pi / float(n + 2);
  // Half a side in h steps, while sideStep divides a whole side into n. For length 10 and n = 5, h
  // is 2, s is 2.5 and sideStep is 2.
  const float s = float(length * 0.5f / float(h));
  const float sideStep = float(length / float(n));
  auto angleOf = [](const D3DXVECTOR3& v) {
    float heading = 0.0f, elevation = 0.0f;
    DirectionToAngles(v, heading, elevation);
    return heading;
  };
  // The start angles of the two arcs, each pointing from a centre to the end of the side that
  // leads into it. They are fed to cos and sin below, so the heading has to be in radians and
  // counted from the x axis towards y.
  const float theta1 = angleOf(-m), theta0 = angleOf(m);

  std::vector<D3DXVECTOR3>& points = m_PendingPoints;
  // The track starts in the middle of the first side and runs to its end beside p1. With centres
  // (0, 0) and (10, 0), radius 2 and n = 5, this gives (5, 2), (7.5, 2) and (10, 2).
  for (int i = 0; i <= h; ++i) points.push_back(middle - radius * m + float(i) * s * u);
  // The arc leaves out both its ends: step 0 is the last point of the side above, and step n + 2
  // is the first point of the second side.
  for (int j = 1; j <= n + 1; ++j) {
    const float phi = theta1 - float(j) * delta;
    points.emplace_back(p1.x + radius * std::cos(phi), p1.y + radius * std::sin(phi), p1.z);
  }
  const D3DXVECTOR3 secondSide = middle + radius * m + (length * 0.5f) * u;
  // Runs back from p1 to p0 with both ends included, in the example from (10, -2) to (0, -2) in
  // steps of 2.
  for (int k = 0; k <= n; ++k) points.push_back(secondSide - float(k) * sideStep * u);
  // Unlike the first arc, this one includes its final step, because the loop after it starts at k
  // = 1. In the example it ends at (0, 2).
  for (int j = 1; j <= n + 2; ++j) {
    const float phi = theta0 - float(j) * delta;
    points.emplace_back(p0.x + radius * std::cos(phi), p0.y + radius * std::sin(phi), p0.z);
  }
  // Stops one step short of the middle, here at (2.5, 2), since the closing point supplies the
  // middle itself.
  for (int k = 1; k <= h - 1; ++k) points.push_back(p0 - radius * m + float(k) * s * u);
  // Repeating the first point closes the track. The total is 2h + 3n + 5 points, which is 24 in
  // the example.
  points.push_back(points.front());
  BuildPathFromPoints(name);
}
