/*
 * Lets Lua scripts move, animate, relink, copy and query scene objects through wrapper handles. A
 * script call reaches a wrapper method with its arguments on the Lua stack; the method reads them
 * from the top down, so the last script argument comes first, then acts on m_pObject, on m_pScene
 * or on the wrapper's own AnimationController. The returned int is the number of results left on
 * the stack for Lua. The geometry wrapper reuses the plain one and adds visibility, mesh and bone
 * animation, and materials. A wrapper owns its controller but neither the object nor the scene, so
 * both must stay alive while it uses them.
 */
#include "animation/LuaObject.h"

#include <cmath>
#include <new>
#include <string>

#include "animation/AnimationController.h"
#include "animation/SceneGeometry.h"
#include "animation/Unit.h"
#include "d3dapp/RenderDevice.h"
#include "d3dapp/TextLayer.h"
#include "scene/GeomObject.h"
#include "scene/Mesh.h"
#include "scene/Scene.h"
#include "utils/Log.h"

namespace {

// Yields the matrix that carries the object's local space into the world. An object without a
// parent gets the identity, so callers can multiply by the result without a special case.
D3DXMATRIX ParentWorld(const Object* object) {
  D3DXMATRIX m;
  if (object->m_pParent)
    m = object->m_pParent->m_World;
  else
    D3DXMatrixIdentity(&m);
  return m;
}

// D3DX matrices work on row vectors, so the translation sits in the fourth row. The result is as
// current as the last update of m_World.
D3DXVECTOR3 WorldPosition(const Object* object) {
  return D3DXVECTOR3(object->m_World._41, object->m_World._42, object->m_World._43);
}

}  // namespace

// ---------------------------------------------------------------------------
// The animation readers

bool AnimationController::ScriptAddAnimation(Object* target, lua_State* state) {
  // Taken before the pops, because the three arguments must be gone by the time the depth is
  // checked: a depth of 5 on entry gives 2.
  const int expected = lua_gettop(state) - 3;
  float start = 0.0f, end = 0.0f;
  std::string name;
  // The script order is name, start, end, so the pops run backwards. The chain stops at the first
  // failure, and then no animation is added.
  if (!PopNumberArgument(state, &end) || !PopNumberArgument(state, &start) || !PopStringArgument(state, &name)) {
    g_Log.Printf("Units Error: bad parameters at function AnimationController::AddAnimation\n");
    return false;
  }
  CheckStackOld(state, "ERROR: Function AnimationController:AddAnimation stack size error. \n", expected);
  AddAnimation(name, target, TruncateToInt(start), TruncateToInt(end));
  return true;
}

bool AnimationController::ScriptStart(lua_State* state) {
  const int expected = lua_gettop(state) - 4;
  bool returnToStart = false, withChildren = false;
  float loops = 0.0f;
  std::string name;
  // The script order is name, loops, withChildren, returnToStart. The two booleans lie next to
  // each other, so exchanging their pops would still compile and run but would swap their meaning.
  if (!PopBooleanArgument(state, &returnToStart) || !PopBooleanArgument(state, &withChildren) ||
      !PopNumberArgument(state, &loops) || !PopStringArgument(state, &name)) {
    g_Log.Printf("Units Error: bad parameters at function AnimationController::Start\n");
    return false;
  }
  CheckStackOld(state, "ERROR: Function AnimationController:Start stack size error. \n", expected);
  Start(name, TruncateToInt(loops), withChildren, returnToStart);
  return true;
}

bool AnimationController::ScriptStop(lua_State* state) {
  const int expected = lua_gettop(state) - 2;
  bool unused = false;
  std::string name;
  // The boolean has to come off first because the name lies beneath it; Stop itself takes just the
  // name.
  if (!PopBooleanArgument(state, &unused) || !PopStringArgument(state, &name)) {
    g_Log.Printf("Units Error: bad parameters at function AnimationController::Stop\n");
    return false;
  }
  CheckStackOld(state, "ERROR: Function AnimationController:Stop stack size error. \n", expected);
  Stop(name);
  return true;
}

// Both paths push one number, so a script can calculate with the result without testing it; a bad
// argument gives 0.
int AnimationController::ScriptGetAnimationLength(lua_State* state) {
  std::string name;
  if (!PopStringArgument(state, &name)) {
    g_Log.Printf("Units Error: bad parameters at function AnimationController::GetAnimationLength\n");
    lua_pushnumber(state, 0.0);
    return 1;
  }
  lua_pushnumber(state, GetAnimationLength(name));
  return 1;
}

// ---------------------------------------------------------------------------
// lua_Object

const MethodTableRow<lua_Object> lua_Object::kMethods[] = {
    {"GetPosition", &lua_Object::GetPosition},
    {"SetPosition", &lua_Object::SetPosition},
    {"AddAnimation", &lua_Object::AddAnimation},
    {"StartAnimation", &lua_Object::StartAnimation},
    {"StopAnimation", &lua_Object::StopAnimation},
    {"Link", &lua_Object::Link},
    {"Unlink", &lua_Object::Unlink},
    {"Clone", &lua_Object::Clone},
    {"GetName", &lua_Object::GetName},
    {"IsAnimationStarted", &lua_Object::IsAnimationStarted},
    {"StartUnblockedAnimation", &lua_Object::StartUnblockedAnimation},
    {"OutputDebugInfo", &lua_Object::OutputDebugInfo},
    {"SetBoundingBoxSize", &lua_Object::SetBoundingBoxSize},
    {"SetStartAnimationFromParent", &lua_Object::SetStartAnimationFromParent},
    {"GetDistanceToUnit", &lua_Object::GetDistanceToUnit},
    {nullptr, nullptr},
};

// The nothrow form turns a failed allocation of the wrapper into a null result instead of an
// exception.
lua_Object* lua_Object::Create(lua_State*) { return new (std::nothrow) lua_Object(); }

lua_Object::lua_Object() : lua_Object(kObjectKind) {}

// Derived wrappers pass their own kind, which lua_Scene later reads to tell the two sorts apart.
// Object and scene start as null, so methods guarded by RequireObject do no work until an object
// is set. The debug cube starts with an edge of 50 units.
lua_Object::lua_Object(int32_t kind)
    : m_bDebugOutput(false),
      m_BoxSize(50.0f),
      m_pObject(nullptr),
      m_pScene(nullptr),
      m_pAnimations(new AnimationController()),
      m_Kind(kind) {}

// With debug output on, the name is read from the object, so the object must still exist when its
// wrapper is deleted. The controller goes here in the body, before m_pGeometry is released as a
// member, so it is gone before the geometry it was given.
lua_Object::~lua_Object() {
  if (m_bDebugOutput) {
    const std::string name = m_pObject ? m_pObject->GetName() : std::string();
    // A derived destructor runs first and logs its own line with one tab; the second tab here sets
    // the base line below it.
    g_Log.Printf(m_Kind == kObjectKind ? "\tLuaObject \"%s\" deleted.\n" : "\t\tLuaObject \"%s\" deleted.\n",
                 name.c_str());
  }
  delete m_pAnimations;
}

// Ties the wrapper to a scene and gives the controller a geometry adapter built on that scene. A
// null scene clears both.
void lua_Object::SetScene(Scene* scene) {
  m_pScene = scene;
  m_pGeometry.reset(scene ? new SceneAnimationGeometry(*scene) : nullptr);
  // Must follow the reset directly: the reset destroys the previous adapter, and the controller
  // would otherwise keep a pointer to it.
  m_pAnimations->SetGeometry(m_pGeometry.get());
}

// Adds the object's name below an error message. It accepts a missing object and prints an empty
// name, since the animation methods can fail before an object is attached.
void lua_Object::LogObjectName() const {
  const std::string name = m_pObject ? m_pObject->GetName() : std::string();
  g_Log.Printf("\tObject name: \"%s\"\n", name.c_str());
}

// Guard for methods that need an attached object. On failure it drops everything from the stack
// and pushes neutralResults nils, so the caller must return that same count: GetPosition passes 1
// and returns 1, which the script sees as nil.
bool lua_Object::RequireObject(lua_State* state, const char* method, int neutralResults) {
  if (m_pObject) return true;
  g_Log.Printf("Object Error: no object attached at function %s\n", method);
  lua_settop(state, 0);
  for (int i = 0; i < neutralResults; ++i) lua_pushnil(state);
  return false;
}

// Answers with the world position, whereas SetPosition writes a position relative to the parent.
// For a linked object the two values therefore differ unless the parent's world matrix is the
// identity.
int lua_Object::GetPosition(lua_State* state) {
  if (!RequireObject(state, "lua_Object::GetPosition", 1)) return 1;
  PushVector(state, WorldPosition(m_pObject));
  return 1;
}

int lua_Object::SetPosition(lua_State* state) {
  if (!RequireObject(state, "lua_Object::SetPosition", 0)) return 0;
  float x = 0.0f, y = 0.0f, z = 0.0f;
  if (!PopNumberArgument(state, &z) || !PopNumberArgument(state, &y) || !PopNumberArgument(state, &x)) {
    g_Log.Printf("Object Error: bad parameters at function Object::SetPosition\n");
    LogObjectName();
    return 0;
  }
  // Replaces the whole local matrix with a pure translation, so an earlier rotation or scale in
  // m_Local is lost.
  D3DXMatrixTranslation(&m_pObject->m_Local, x, y, z);
  if (m_pObject->m_StillStatic) m_pObject->OnTransformChanged();
  // Runs after the new local matrix is in place, with the parent's world matrix as the base, so
  // the change does not wait for a later update of the scene.
  m_pObject->Update(ParentWorld(m_pObject));
  return 0;
}

// The object is needed here because it becomes the target of the animation; starting and stopping
// go by name alone and so have no such guard.
int lua_Object::AddAnimation(lua_State* state) {
  if (!RequireObject(state, "lua_Object::AddAnimation", 0)) return 0;
  if (!m_pAnimations->ScriptAddAnimation(m_pObject, state)) LogObjectName();
  return 0;
}

int lua_Object::StartAnimation(lua_State* state) {
  if (!m_pAnimations->ScriptStart(state)) LogObjectName();
  return 0;
}

int lua_Object::StartUnblockedAnimation(lua_State* state) { return StartAnimation(state); }

int lua_Object::StopAnimation(lua_State* state) {
  if (!m_pAnimations->ScriptStop(state)) LogObjectName();
  return 0;
}

// Shared body of Link and Unlink. The argument is the child's wrapper: Link moves that child under
// this object, and Unlink takes it from this object and puts it under the scene root. All checks
// come before the first change, so a refused call leaves the tree and the transforms as they were.
int lua_Object::Reparent(lua_State* state, bool toRoot) {
  const char* method = toRoot ? "lua_Object::Unlink" : "lua_Object::Link";
  bool isInstance = false;
  // Two outcomes are kept apart: isInstance is false for a value of the wrong type, while a null
  // pointer with isInstance true means a handle with no wrapper behind it.
  auto* other = static_cast<lua_Object*>(TestInstance(state, -1, "lua_Object", &isInstance));
  if (!isInstance) {
    RequestTypeError(state, -1, "lua_Object");
    return 0;
  }
  if (!other) {
    g_Log.Printf("%s wrong argument passed\n", method);
    return 0;
  }
  if (!other->m_pObject) {
    g_Log.Printf("%s lua_Object does not have attached Object\n", method);
    return 0;
  }
  if (!RequireObject(state, method, 0)) return 0;
  Object* newParent = m_pObject;
  if (toRoot) {
    newParent = m_pScene ? m_pScene->GetRoot() : nullptr;
    if (!newParent) {
      g_Log.Printf("%s no scene root to link to\n", method);
      lua_pop(state, 1);
      return 0;
    }
  }
  lua_pop(state, 1);
  Object* child = other->m_pObject;
  if (child == newParent) return 0;  // an object never becomes its own parent
  // Linking an object below one of its own descendants would close a loop in the tree. With A
  // above B, a call that puts A under B stops here.
  if (child->HasInTree(newParent)) {
    g_Log.Printf("%s refused: \"%s\" lies below \"%s\"\n", method, newParent->GetName().c_str(),
                 child->GetName().c_str());
    return 0;
  }
  // The new local transform keeps the child's world transform.
  D3DXMATRIX inverse, local;
  // For the root, the local matrix serves as its world matrix; any other new parent is measured by
  // m_World.
  const D3DXMATRIX& reference = toRoot ? newParent->m_Local : newParent->m_World;
  // D3DXMatrixInverse returns null for a matrix that cannot be inverted, such as one with zero
  // scale. With the identity instead, the child's world matrix becomes its local one.
  if (!D3DXMatrixInverse(&inverse, nullptr, &reference)) D3DXMatrixIdentity(&inverse);
  const D3DXMATRIX parentWorld = ParentWorld(child);
  // The child's world matrix is rebuilt as local times parent world, then taken into the new
  // parent's space. For plain shifts along x: local 2 under a parent at 10 gives world 12, and a
  // new parent at 5 gives local 7. The order of the factors matters with row vectors.
  D3DXMatrixMultiply(&local, &child->m_Local, &parentWorld);
  D3DXMatrixMultiply(&local, &local, &inverse);
  child->m_Local = local;
  if (child->m_StillStatic) child->OnTransformChanged();
  // Has to be read before AddChild, while m_pParent still names the old parent. Link detaches from
  // whatever parent the child has, which may be none; Unlink detaches from this object.
  Object* from = toRoot ? m_pObject : child->m_pParent;
  if (from) from->RemoveChild(child);
  newParent->AddChild(child);
  return 0;
}

int lua_Object::Link(lua_State* state) { return Reparent(state, false); }

int lua_Object::Unlink(lua_State* state) { return Reparent(state, true); }

// Copies the object under its own name plus the suffix, so \"tree\" with \"_2\" becomes
// \"tree_2\". The script gets no result and reaches the copy by its new name.
int lua_Object::Clone(lua_State* state) {
  if (!RequireObject(state, "lua_Object::Clone", 0)) return 0;
  std::string suffix;
  if (!PopStringArgument(state, &suffix)) {
    g_Log.Printf("Object Error: bad parameters at function lua_Object::Clone\n");
    LogObjectName();
    return 0;
  }
  if (!m_pScene) return 0;  // nowhere to register the copy
  // The cast picks the Object part as the source, so the copy is a plain Object even if the
  // original is of a derived type. The scene receives the raw pointer and this wrapper keeps none.
  m_pScene->AddObject(new Object(static_cast<const Object&>(*m_pObject), m_pObject->GetName() + suffix));
  return 0;
}

int lua_Object::GetName(lua_State* state) {
  if (!RequireObject(state, "lua_Object::GetName", 1)) return 1;
  const std::string name = m_pObject->GetName();
  lua_pushlstring(state, name.data(), name.size());
  return 1;
}

// Works without an attached object, since the controller finds animations by name. A bad argument
// answers false, so the script gets a boolean on both paths.
int lua_Object::IsAnimationStarted(lua_State* state) {
  std::string name;
  if (!PopStringArgument(state, &name)) {
    g_Log.Printf("Object Error: bad parameter(1) at function lua_Object::IsAnimationStarted. expected string\n");
    LogObjectName();
    lua_pushboolean(state, 0);
    return 1;
  }
  lua_pushboolean(state, m_pAnimations->IsAnimationStarted(name));
  return 1;
}

int lua_Object::OutputDebugInfo(lua_State* state) {
  const int expected = lua_gettop(state) - 1;
  bool on = false;
  if (!PopBooleanArgument(state, &on)) {
    g_Log.Printf("Object Error: bad parameters at function lua_Object::OutputDebugInfo\n");
    LogObjectName();
    return 0;
  }
  CheckStack(state, "lua_Object::OutputDebugInfo", expected);
  // This flag switches both the drawing in DrawDebugInfo and the log lines written when the
  // wrapper is destroyed.
  m_bDebugOutput = on;
  return 0;
}

int lua_Object::SetBoundingBoxSize(lua_State* state) {
  const int expected = lua_gettop(state) - 1;
  float size = 0.0f;
  if (!PopNumberArgument(state, &size)) {
    g_Log.Printf("Object Error: bad parameters at function lua_Object::SetBoundingBoxSize\n");
    LogObjectName();
    return 0;
  }
  CheckStack(state, "lua_Object::SetBoundingBoxSize", expected);
  // This is the full edge length of the debug cube; DrawDebugInfo halves it to get the reach from
  // the centre.
  m_BoxSize = size;
  return 0;
}

int lua_Object::SetStartAnimationFromParent(lua_State* state) {
  if (!RequireObject(state, "lua_Object::SetStartAnimationFromParent", 0)) return 0;
  const int expected = lua_gettop(state) - 2;
  bool all = false, follow = false;
  // The script order is follow, all, so parameter 2 is popped first. Popping them one at a time
  // lets the message name the parameter that failed.
  if (!PopBooleanArgument(state, &all)) {
    g_Log.Printf("Error at function lua_Object::SetStartAnimationFromParent bad parameter 2 expected boolean.\n");
    LogObjectName();
    return 0;
  }
  if (!PopBooleanArgument(state, &follow)) {
    g_Log.Printf("Error at function lua_Object::SetStartAnimationFromParent bad parameter 1 expected boolean.\n");
    LogObjectName();
    return 0;
  }
  CheckStack(state, "lua_Object::SetStartAnimationFromParent", expected);
  m_pObject->SetFollowsParentAnimation(follow, all);
  return 0;
}

// Measures the straight line between the world positions of this object and a unit: an offset of
// (3, 4, 0) gives 5. A value that is no userdata logs an error and gives 0.
int lua_Object::GetDistanceToUnit(lua_State* state) {
  if (!RequireObject(state, "lua_Object::GetDistanceToUnit", 1)) return 1;
  if (!lua_isuserdata(state, -1)) {
    g_Log.Printf("Error at function lua_Object::GetDistanceToUnit bad parameter 1, expected unit.\n");
    LogObjectName();
    lua_pushnumber(state, 0.0);
    return 1;
  }
  bool isInstance = false;
  auto* unit = static_cast<CUnit*>(TestInstance(state, -1, "Unit", &isInstance));
  if (!isInstance) {
    RequestTypeError(state, -1, "Unit");
    return 0;
  }
  lua_pop(state, 1);
  // Read after the unit is popped, because nothing else may change the depth before the result is
  // pushed.
  const int expected = lua_gettop(state);
  float distance = 0.0f;
  // A handle without a unit behind it leaves the distance at 0.
  if (unit) {
    const D3DXVECTOR3 d = WorldPosition(m_pObject) - unit->GetPosition();
    distance = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
  }
  CheckStack(state, "lua_Object::GetDistanceToUnit", expected);
  lua_pushnumber(state, distance);
  return 1;
}

// Queues the object's name and a cube around its position. The label needs a render device and a
// position inside the view; the cube's lines are queued either way.
void lua_Object::DrawDebugInfo() {
  if (!m_bDebugOutput || !m_pObject) return;
  const D3DXVECTOR3 p = WorldPosition(m_pObject);
  const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  CRenderDevice* device = CRenderDevice::Instance();
  IDirect3DDevice8* d3d = device ? device->GetDevice() : nullptr;
  if (d3d) {
    D3DXVECTOR3 v, q;
    // Two steps instead of one combined matrix, because the depth test below needs the view-space
    // z. D3DXVec3TransformCoord also divides by w, so q ends up in the range -1 to 1 for visible
    // points.
    D3DXVec3TransformCoord(&v, &p, reinterpret_cast<D3DXMATRIX*>(device->GetTransform(D3DTS_VIEW)));
    D3DXVec3TransformCoord(&q, &v, reinterpret_cast<D3DXMATRIX*>(device->GetTransform(D3DTS_PROJECTION)));
    D3DVIEWPORT8 viewport;
    // The z test is needed besides the range tests: the division by w can bring a point behind the
    // camera back into the -1 to 1 range.
    if (SUCCEEDED(d3d->GetViewport(&viewport)) && q.x > -1.0f && q.x < 1.0f && q.y > -1.0f && q.y < 1.0f &&
        v.z > 0.0f) {
      const unsigned x = unsigned(float(viewport.X) + float(viewport.Width) * 0.5f * (q.x + 1.0f));
      // Screen y grows downwards while projected y grows upwards, hence 1 - q.y. In an 800 by 600
      // viewport at the origin, q = (0.5, 0.5) lands at x 600, y 150.
      const unsigned y = unsigned(float(viewport.Y) + float(viewport.Height) * 0.5f * (1.0f - q.y));
      const std::string name = m_pObject->GetName();
      CTextRenderer::Instance()->AddText(x, y, name.c_str(), white, 1.0f);
    }
  }
  // The cube is aligned with the world axes and ignores the object's rotation and scale. With the
  // starting size of 50 it reaches 25 units each way.
  const float h = m_BoxSize * 0.5f;
  const float lo[3] = {p.x - h, p.y - h, p.z - h};
  const float hi[3] = {p.x + h, p.y + h, p.z + h};
  // The cube's 12 edges: along each axis, from each corner of the other two.
  for (int axis = 0; axis < 3; ++axis) {
    for (int corner = 0; corner < 4; ++corner) {
      float from[3], to[3];
      // The two other axes, taken cyclically. For axis 0 they are y and z, so corner 1 gives the
      // edge along x at high y and low z, and corner 3 the one where both are high.
      const int a = (axis + 1) % 3, b = (axis + 2) % 3;
      from[axis] = lo[axis];
      to[axis] = hi[axis];
      from[a] = to[a] = (corner & 1) ? hi[a] : lo[a];
      from[b] = to[b] = (corner & 2) ? hi[b] : lo[b];
      CTextRenderer::Instance()->AddLine(from, to, white);
    }
  }
}

// ---------------------------------------------------------------------------
// lua_GeomObject

const MethodTableRow<lua_GeomObject> lua_GeomObject::kMethods[] = {
    {"GetPosition", &lua_Object::GetPosition},
    {"SetPosition", &lua_Object::SetPosition},
    {"AddAnimation", &lua_Object::AddAnimation},
    {"StartAnimation", &lua_Object::StartAnimation},
    {"StopAnimation", &lua_Object::StopAnimation},
    {"Link", &lua_Object::Link},
    {"Unlink", &lua_Object::Unlink},
    {"Clone", &lua_GeomObject::CloneGeometry},
    {"IsVisible", &lua_GeomObject::IsVisible},
    {"SetVisible", &lua_GeomObject::SetVisible},
    {"AddMeshAnimation", &lua_GeomObject::AddMeshAnimation},
    {"AddSkeletalAnimation", &lua_GeomObject::AddSkeletalAnimation},
    {"GetName", &lua_Object::GetName},
    {"IsAnimationStarted", &lua_Object::IsAnimationStarted},
    {"StartUnblockedAnimation", &lua_Object::StartUnblockedAnimation},
    {"SetStartAnimationFromParent", &lua_Object::SetStartAnimationFromParent},
    {"SetMaterial", &lua_GeomObject::SetMaterial},
    {"GetDistanceToUnit", &lua_Object::GetDistanceToUnit},
    {nullptr, nullptr},
};

lua_GeomObject* lua_GeomObject::Create(lua_State*) { return new (std::nothrow) lua_GeomObject(); }

lua_GeomObject::lua_GeomObject() : lua_Object(kGeomObjectKind) {}

// Runs before the base destructor, so m_pObject and the debug flag are still available, and the
// controller is left for the base to delete.
lua_GeomObject::~lua_GeomObject() {
  if (m_bDebugOutput) {
    const std::string name = m_pObject ? m_pObject->GetName() : std::string();
    g_Log.Printf("\tLuaGeomObject \"%s\" deleted.\n", name.c_str());
  }
}

void lua_GeomObject::LogGeomName() const {
  const std::string name = m_pObject ? m_pObject->GetName() : std::string();
  g_Log.Printf("\tlua_GeomObject name: \"%s\"\n", name.c_str());
}

// Registered for scripts as Clone, but with other arguments than the plain version: a complete new
// name and the name of a parent, not a suffix.
int lua_GeomObject::CloneGeometry(lua_State* state) {
  if (!RequireObject(state, "lua_GeomObject::Clone", 0)) return 0;
  std::string newName, parentName;
  if (!PopStringArgument(state, &parentName) || !PopStringArgument(state, &newName)) {
    g_Log.Printf("Object Error: bad parameters at function lua_GeomObject::Clone\n");
    LogObjectName();
    return 0;
  }
  // The geometry test must come before the cast of m_pObject to GeomObject further down.
  if (!m_pScene || !m_pObject->IsGeometry()) return 0;
  Object* parent = m_pScene->FindObject(parentName);
  // A parent that is not found or is no geometry becomes null, and the clone is still made.
  GeomObject* geometryParent = parent && parent->IsGeometry() ? static_cast<GeomObject*>(parent) : nullptr;
  static_cast<GeomObject*>(m_pObject)->Clone(newName, m_pScene, geometryParent, true, true, true);
  return 0;
}

int lua_GeomObject::IsVisible(lua_State* state) {
  if (!RequireObject(state, "lua_GeomObject::IsVisible", 1)) return 1;
  lua_pushboolean(state, m_pObject->IsVisible());
  return 1;
}

// Applies the flag to the object and to its geometry children with their subtrees. A direct child
// that is no geometry is skipped together with what hangs below it.
int lua_GeomObject::SetVisible(lua_State* state) {
  if (!RequireObject(state, "lua_GeomObject::SetVisible", 0)) return 0;
  bool visible = false;
  if (!PopBooleanArgument(state, &visible)) {
    g_Log.Printf("Object Error: bad parameters at function lua_GeomObject::SetVisible\n");
    LogObjectName();
    return 0;
  }
  m_pObject->SetVisible(visible);
  for (Object* child : m_pObject->m_Children) {
    if (!child->IsGeometry()) continue;
    child->SetVisible(visible);
    child->SetVisibleRecursive(visible);
  }
  return 0;
}

int lua_GeomObject::AddMeshAnimation(lua_State* state) {
  if (!RequireObject(state, "lua_GeomObject::AddMeshAnimation", 0)) return 0;
  const int expected = lua_gettop(state) - 3;
  float start = 0.0f, end = 0.0f;
  std::string name;
  if (!PopNumberArgument(state, &end) || !PopNumberArgument(state, &start) || !PopStringArgument(state, &name)) {
    g_Log.Printf("lua_GeomObject Error: bad parameters at function lua_GeomObject::AddMeshAnimation\n");
    LogGeomName();
    return 0;
  }
  CheckStack(state, "lua_GeomObject::AddMeshAnimation", expected);
  m_pAnimations->AddMeshAnimation(name, m_pObject, TruncateToInt(start), TruncateToInt(end));
  return 0;
}

int lua_GeomObject::AddSkeletalAnimation(lua_State* state) {
  if (!RequireObject(state, "lua_GeomObject::AddSkeletalAnimation", 0)) return 0;
  const int expected = lua_gettop(state) - 4;
  float start = 0.0f, end = 0.0f;
  std::string name, boneRoot;
  // The script order is name, boneRoot, start, end. Both strings and both numbers are neighbours,
  // so the order of the pops alone keeps them apart.
  if (!PopNumberArgument(state, &end) || !PopNumberArgument(state, &start) ||
      !PopStringArgument(state, &boneRoot) || !PopStringArgument(state, &name)) {
    g_Log.Printf("lua_GeomObject Error: bad parameters at function lua_GeomObject::AddSkeletalAnimation\n");
    LogGeomName();
    return 0;
  }
  CheckStack(state, "lua_GeomObject::AddSkeletalAnimation", expected);
  // Unlike the mesh variant, this passes the object by name, together with the scene geometry set
  // up in SetScene.
  m_pAnimations->AddSkeletalAnimation(m_pObject->GetName(), name, TruncateToInt(start), TruncateToInt(end),
                                      m_pGeometry.get(), boneRoot);
  return 0;
}

int lua_GeomObject::SetMaterial(lua_State* state) {
  if (!RequireObject(state, "lua_GeomObject::SetMaterial", 0)) return 0;
  const int expected = lua_gettop(state) - 2;
  float index = 0.0f;
  std::string name;
  if (!PopNumberArgument(state, &index)) {
    g_Log.Printf("lua_GeomObject Error: bad parameter 2 at function lua_GeomObject::SetMaterial expected number.\n");
    LogGeomName();
    return 0;
  }
  if (!PopStringArgument(state, &name)) {
    g_Log.Printf("lua_GeomObject Error: bad parameter 1 at function lua_GeomObject::SetMaterial expected string.\n");
    LogGeomName();
    return 0;
  }
  Material* material = m_pScene ? m_pScene->FindMaterial(name) : nullptr;
  if (!material) {
    g_Log.Printf("Error at function lua_GeomObject::SetMaterial, no material with name %s.\n", name.c_str());
    LogGeomName();
    return 0;
  }
  auto* geometry = static_cast<GeomObject*>(m_pObject);
  const int32_t mesh = TruncateToInt(index);
  // An object that is no geometry counts as having zero meshes, so the range test below rejects it
  // before the cast pointer is used.
  const int32_t count = m_pObject->IsGeometry() ? int32_t(geometry->GetMeshCount()) : 0;
  // The index starts at 0: with 3 meshes, 0 to 2 pass. The test is done on signed values, so a
  // negative index is caught before the conversion to uint32_t would turn it into a huge one.
  if (mesh < 0 || mesh >= count) {
    g_Log.Printf("Error at function lua_GeomObject::SetMaterial, mesh number must be in range [%d, %d].\n", 0,
                 count - 1);
    LogGeomName();
    return 0;
  }
  geometry->GetMesh(uint32_t(mesh))->material = material;
  // Follows the assignment so that the mesh is prepared with the material it now carries.
  PrepareMesh(*material, *geometry->GetMesh(uint32_t(mesh)));
  CheckStack(state, "lua_GeomObject::SetMaterial", expected);
  return 0;
}
