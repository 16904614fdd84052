/*
 * Keeps a tree of scene nodes, each with a local matrix, a world matrix and an optional keyframe
 * animation. A frame runs from the top down: UpdateTree applies a node's modifiers, then calls
 * Update on each child, which steps the animation into m_Local, multiplies it by the parent's
 * world matrix and turns billboards to the current camera. The caller must therefore bring the top
 * node's own m_World up to date before it calls UpdateTree. Starting an animation only sets the
 * timer and the span; the pose changes at the next Update.
 */
#include "scene/Object.h"

#include <cmath>
#include <unordered_set>

#include "scene/Camera.h"
#include "utils/FastMath.h"
#include "utils/FileStorage.h"
#include "Implementation/VectorMath.h"

namespace {

using SceneMath::Cross;
using SceneMath::Normalized;

D3DXMATRIX Identity() {
  D3DXMATRIX m;
  D3DXMatrixIdentity(&m);
  return m;
}

// False (v unchanged) for a vector without length: the billboard turns then
// keep the world matrix as it is.
bool Normalize(D3DXVECTOR3& v) {
  const float length = D3DXVec3Length(&v);
  // Written as a negated comparison so that a NaN length is refused along with zero.
  if (!(length > 0.0f) || !std::isfinite(length)) return false;
  v /= length;
  return true;
}

// Treats v as a point, so the translation of m applies. For a direction, transform two points and
// subtract them.
D3DXVECTOR3 TransformPoint(const D3DXVECTOR3& v, const D3DXMATRIX& m) {
  D3DXVECTOR3 out;
  D3DXVec3TransformCoord(&out, &v, &m);
  return out;
}

// The rotation whose rows are a, b, c: the inverse of the matrix that has
// them as columns (the same for an orthonormal set).
D3DXMATRIX RowsRotation(const D3DXVECTOR3& a, const D3DXVECTOR3& b, const D3DXVECTOR3& c) {
  const D3DXMATRIX columns(a.x, b.x, c.x, 0, a.y, b.y, c.y, 0, a.z, b.z, c.z, 0, 0, 0, 0, 1);
  D3DXMATRIX rows;
  // The inverse fails only when the three vectors are linearly dependent; the rows are then
  // written directly.
  if (!D3DXMatrixInverse(&rows, nullptr, &columns))
    rows = D3DXMATRIX(a.x, a.y, a.z, 0, b.x, b.y, b.z, 0, c.x, c.y, c.z, 0, 0, 0, 0, 1);
  return rows;
}

float FastDistance(float dx, float dy, float dz) {
  const float squared = dx * dx + dy * dy + dz * dz;
  // A zero distance is answered here, without handing 0 to FastSqrt.
  return squared == 0.0f ? 0.0f : FastSqrt(squared);
}

}  // namespace

// The world matrix is only a placeholder until the first Update, which is why m_WorldCurrent
// starts as false.
Object::Object(const std::string& name)
    : m_pParent(nullptr),
      m_AnimLength(0.0f),
      m_AnimStart(0.0f),
      m_AnimLoops(0),
      m_Playing(false),
      m_ReturnToStart(false),
      m_LastTimerTime(0.0f),
      m_Timer(GetGlobalTimer(), 1.0f, 0.0f),
      m_FollowParent(true),
      m_Blending(false),
      m_BlendDuration(0.0f),
      m_BlendFrom(Identity()),
      m_CurrentKey(0),
      m_HasChildren(false),
      m_StartMs(0),
      m_EndMs(0),
      m_Billboard(false),
      m_BillboardAroundZ(false),
      m_BillboardToCameraUp(false),
      m_FrameDuration(0.0f),
      m_Name(name),
      m_Local(Identity()),
      m_World(Identity()),
      m_StillStatic(1),
      m_WorldCurrent(false) {}

// Reads the fields in the order they are stored: parent name, start and end time, key count, then
// a time and a matrix per key. Reordering the reads would shift all that follow. Only the parent's
// name is known at this point; m_pParent stays null until AddChild.
Object::Object(const std::string& name, FileStorage::CMemoryReader& reader) : Object(name) {
  m_FrameDuration = 1.0f / 30.0f;
  m_ParentName = reader.ReadString();
  // Set for each loaded node but without effect unless m_Billboard is set too. Names that begin
  // with bb3 take the camera-up turn, which TurnTowardsCamera tests first.
  m_BillboardAroundZ = true;
  if (name.compare(0, 3, "bb3") == 0) {
    m_Billboard = true;
    m_BillboardToCameraUp = true;
  } else {
    m_BillboardToCameraUp = false;
  }
  m_StartMs = reader.ReadU32();
  m_EndMs = reader.ReadU32();
  const uint16_t count = reader.ReadU16();
  for (uint16_t i = 0; i < count && !reader.Failed(); ++i) {
    const uint32_t time = reader.ReadU32();
    float m[16];
    reader.ReadMatrix(m);
    if (reader.Failed()) break;  // the reader has logged the short record
    AddKey(time, D3DXMATRIX(m));
  }
  // The first key serves as the pose until an animation runs. With no keys the identity stays.
  if (!m_Keys.empty()) m_Local = m_Keys.front().matrix;
}

Object::Object(const Object& source, const std::string& name) : m_Timer(source.m_Timer) {
  *this = source;
  m_Name = name;
}

// m_pParent is copied, but the parent's child list is not touched, so the parent's UpdateTree does
// not reach the copy until AddChild is called for it.
Object& Object::operator=(const Object& source) {
  if (this == &source) return *this;
  m_pParent = source.m_pParent;
  m_ParentName = source.m_ParentName;
  m_AnimLength = source.m_AnimLength;
  m_AnimStart = source.m_AnimStart;
  m_AnimLoops = source.m_AnimLoops;
  m_Playing = source.m_Playing;
  m_ReturnToStart = source.m_ReturnToStart;
  m_LastTimerTime = source.m_LastTimerTime;
  m_Timer = source.m_Timer;
  m_FollowParent = source.m_FollowParent;
  m_Blending = source.m_Blending;
  m_BlendDuration = source.m_BlendDuration;
  m_BlendFrom = source.m_BlendFrom;
  m_Keys = source.m_Keys;
  m_CurrentKey = source.m_CurrentKey;
  m_StartMs = source.m_StartMs;
  m_EndMs = source.m_EndMs;
  m_Billboard = source.m_Billboard;
  m_BillboardAroundZ = source.m_BillboardAroundZ;
  m_BillboardToCameraUp = source.m_BillboardToCameraUp;
  m_FrameDuration = source.m_FrameDuration;
  m_Name = source.m_Name;
  m_Local = source.m_Local;
  m_World = source.m_World;
  m_StillStatic = source.m_StillStatic;
  m_WorldCurrent = source.m_WorldCurrent;
  // A copy stands alone: the source's children and modifiers stay its own.
  m_Children.clear();
  m_Modifiers.clear();
  m_HasChildren = false;
  return *this;
}

// Does not look for an earlier entry: a child added twice is listed twice, and UpdateTree would
// then step it twice a frame.
void Object::AddChild(Object* child) {
  m_HasChildren = true;
  child->m_pParent = this;
  child->m_ParentName = m_Name;
  m_Children.push_back(child);
}

// Takes out the first match only; a child that is not in the list changes nothing.
void Object::RemoveChild(Object* child) {
  for (auto it = m_Children.begin(); it != m_Children.end(); ++it) {
    if (*it == child) {
      m_Children.erase(it);
      break;
    }
  }
  m_HasChildren = !m_Children.empty();
}

// The node itself counts as part of its tree. The search uses its own stack and a set of visited
// nodes, so it ends even if the links form a loop, and a node reached along two paths is looked at
// once.
bool Object::HasInTree(const Object* node) const {
  std::vector<const Object*> pending{this};
  std::unordered_set<const Object*> seen{this};
  while (!pending.empty()) {
    const Object* at = pending.back();
    pending.pop_back();
    if (at == node) return true;
    for (const Object* child : at->m_Children)
      if (seen.insert(child).second) pending.push_back(child);
  }
  return false;
}

// Leaves this object's own visibility alone. A child of another type ends the descent, so geometry
// below it keeps its state.
void Object::SetVisibleRecursive(bool visible) {
  for (Object* child : m_Children) {
    if (child->GetType() != kGeomObject) continue;
    child->SetVisible(visible);
    child->SetVisibleRecursive(visible);
  }
}

// The whole subtree is marked, because a child's world matrix depends on each matrix above it.
void Object::OnTransformChanged() {
  m_StillStatic = 0;
  for (Object* child : m_Children) child->OnTransformChanged();
}

// The flag comes back node by node as Update recomputes each world matrix.
void Object::InvalidateTransform() {
  m_WorldCurrent = false;
  for (Object* child : m_Children) child->InvalidateTransform();
}

// Times are stored in seconds, so 1500 becomes 1.5. Keys must be added in rising time order,
// because StepAnimation looks for the time between neighbours.
void Object::AddKey(uint32_t timeMs, const D3DXMATRIX& m) { m_Keys.push_back({float(timeMs) * 0.001f, m}); }

// Returns false with nothing changed when the start is refused, so an animation already running
// goes on. On success it also cancels a blend in progress.
bool Object::StartOwnAnimation(uint32_t startMs, uint32_t endMs, float startOffsetMs, float speed, int32_t loops,
                               bool returnToStart) {
  if (m_Keys.size() < 2 || startMs == endMs) return false;
  // With start 3000, end 1000 and a last key at 4 s, the length is 4 - 2 = 2 s.
  const float length = endMs > startMs ? float(endMs - startMs) * 0.001f
                                       : m_Keys.back().time - float(startMs - endMs) * 0.001f;
  // A span that ends before it begins would divide the timer by zero or
  // less: such a start is ignored like one with equal times.
  if (!(length > 0.0f) || !std::isfinite(length)) return false;
  m_AnimLoops = loops;
  m_AnimStart = float(startMs) * 0.001f;
  m_AnimLength = length;
  m_Timer.SetSpeed(speed);
  m_Playing = true;
  m_CurrentKey = 0;
  m_Timer.SetTime(startOffsetMs * 0.001f);
  m_ReturnToStart = returnToStart;
  m_BlendDuration = 0.0f;
  m_Blending = false;
  return true;
}

void Object::StartAnimation(uint32_t startMs, uint32_t endMs, float startOffsetMs, float speed, int32_t loops,
                            bool recursive, bool returnToStart) {
  // The result is ignored on purpose of the recursion: a group node without keys cannot animate
  // itself but still passes the start on to its children. A child that does not follow its parent
  // shuts out its whole subtree.
  StartOwnAnimation(startMs, endMs, startOffsetMs, speed, loops, returnToStart);
  if (!recursive) return;
  for (Object* child : m_Children)
    if (child->m_FollowParent)
      child->StartAnimation(startMs, endMs, startOffsetMs, speed, loops, recursive, returnToStart);
}

void Object::StartAnimationBlended(uint32_t startMs, uint32_t endMs, float startOffsetMs, float speed,
                                  float blendSeconds, int32_t loops, bool recursive, bool returnToStart) {
  // Below 5 ms a blend would not show: a plain start.
  if (blendSeconds < 0.005f) {
    StartAnimation(startMs, endMs, startOffsetMs, speed, loops, recursive, returnToStart);
    return;
  }
  // The blend fields are set after the start because the start clears them. m_Local has not been
  // touched yet, so it still holds the pose shown last, and the blend leaves from there. Each
  // child blends from its own pose in the same way.
  if (StartOwnAnimation(startMs, endMs, startOffsetMs, speed, loops, returnToStart)) {
    m_BlendDuration = blendSeconds;
    m_BlendFrom = m_Local;
    m_Blending = true;
  }
  if (!recursive) return;
  for (Object* child : m_Children)
    if (child->m_FollowParent)
      child->StartAnimationBlended(startMs, endMs, startOffsetMs, speed, blendSeconds, loops, recursive,
                                   returnToStart);
}

void Object::SetFollowsParentAnimation(bool follow, bool recursive) {
  m_FollowParent = follow;
  if (recursive)
    for (Object* child : m_Children) child->SetFollowsParentAnimation(follow, recursive);
}

// Changes the descendants only, not this object, and does so regardless of whether they follow
// their parent.
void Object::SetAnimationSpeedRecursive(float speed) {
  for (Object* child : m_Children) {
    child->m_Timer.SetSpeed(speed);
    child->SetAnimationSpeedRecursive(speed);
  }
}

bool Object::IsAnimatingRecursive() const {
  if (m_Playing) return true;
  for (const Object* child : m_Children)
    if (child->IsAnimatingRecursive()) return true;
  return false;
}

// Turns the timer's time into a pose in m_Local. During a blend the key time stays at the start of
// the span and the timer drives the blend weight; after it the timer drives the key time.
void Object::StepAnimation() {
  float t = m_Timer.GetTime();
  // Steps closer than this would interpolate to the same pose.
  if (std::fabs(m_LastTimerTime - t) <= 0.00001f) return;
  float offset = 0.0f;
  m_LastTimerTime = t;

  if (m_Blending && t > m_BlendDuration) {
    // The time spent on blending is taken off, so the animation itself starts near its beginning:
    // with a blend of 0.2 s and t = 0.25, it goes on from 0.05.
    m_Timer.SetTime(t - m_BlendDuration);
    m_Blending = false;
    m_BlendDuration = 0.0f;
    m_BlendFrom = Identity();
    m_LastTimerTime = t = m_Timer.GetTime();
  }
  if (!m_Blending) {
    // With a length of 1 s and t = 2.5 the offset is 0.5. If two loops were asked for, floor(2.5)
    // = 2 ends the animation, while a loop count of -1 never does.
    offset = std::fmod(t, m_AnimLength);
    if (m_AnimLoops != -1 && std::floor(t / m_AnimLength) >= double(m_AnimLoops)) {
      m_Playing = false;
      // The step still runs to its end after stopping, so the final pose is written to m_Local
      // once before Update stops calling here.
      offset = m_ReturnToStart ? 0.0f : m_AnimLength;
    }
  }
  float keyTime = m_AnimStart + offset;

  const uint32_t count = uint32_t(m_Keys.size());
  // Ahead of the first key there is nothing to interpolate from, and m_Local keeps its pose.
  if (count < 2 || keyTime < m_Keys.front().time) return;
  // Past the last key the pose is the last key's: a span's end summed in
  // float can pass a last key it should meet, and a frame that lands beyond
  // the keys must show what a frame at the last key showed.
  if (keyTime > m_Keys.back().time) keyTime = m_Keys.back().time;
  // The search starts at the segment found last, so a steady animation finds
  // its segment in a step or two.
  uint32_t start = m_CurrentKey <= count - 2 ? m_CurrentKey : 0;
  uint32_t i = start;
  for (uint32_t steps = 0;; ++steps) {
    // Back at the first segment tried: none contains the time, so the pose stays. Without this
    // test the loop would not end.
    if (i == start && steps > 0) return;
    if (m_Keys[i].time <= keyTime && m_Keys[i + 1].time >= keyTime) break;
    // Four keys make segments 0 to 2, so 2 is followed by 0. That also finds the time after a loop
    // has jumped back.
    i = i + 1 > count - 2 ? 0 : i + 1;
  }

  float f;
  D3DXMATRIX a;
  if (!m_Blending) {
    const float span = m_Keys[i + 1].time - m_Keys[i].time;
    // Two keys at the same time would divide by zero; the earlier one is used.
    f = span > 0.0f ? (keyTime - m_Keys[i].time) / span : 0.0f;
    a = m_Keys[i].matrix;
  } else {
    f = m_Timer.GetTime() / m_BlendDuration;
    // Clamped because the timer may start with a negative offset, which would push the pose beyond
    // m_BlendFrom.
    f = f < 0.0f ? 0.0f : (f > 1.0f ? 1.0f : f);
    a = m_BlendFrom;
  }
  const D3DXMATRIX& b = m_Keys[i + 1].matrix;
  // Each matrix element is interpolated by itself: from 2 to 6 with f = 0.25 gives 3. Between keys
  // with very different rotations the result is not a pure rotation, so such keys need to lie
  // close together.
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) m_Local.m[r][c] = a.m[r][c] + f * (b.m[r][c] - a.m[r][c]);
  m_CurrentKey = i;
}

// The order matters: the step changes m_Local, the product uses it, and the billboard turn works
// on the finished world matrix. Without a current camera the turn is skipped.
void Object::Update(const D3DXMATRIX& parentWorld) {
  if (m_Playing) StepAnimation();
  D3DXMatrixMultiply(&m_World, &m_Local, &parentWorld);
  m_WorldCurrent = true;
  if (m_Billboard && Camera::GetCurrentCamera()) TurnTowardsCamera();
}

// Works on the m_World that Update has just computed and uses the camera's matrices as they stand.
// Each mode returns before writing when a direction has no length, which leaves the node unturned
// for that frame.
void Object::TurnTowardsCamera() {
  Camera* camera = Camera::GetCurrentCamera();
  const D3DXVECTOR3 z(0.0f, 0.0f, 1.0f);
  const D3DXMATRIX& cameraWorld = camera->m_World;
  const D3DXVECTOR3 position(cameraWorld._41, cameraWorld._42, cameraWorld._43);

  if (m_BillboardToCameraUp) {
    D3DXMATRIX inverse;
    if (!D3DXMatrixInverse(&inverse, nullptr, &m_World)) return;
    const float d = D3DXVec3Length(&position);
    const D3DXVECTOR3 up(camera->m_View._12, camera->m_View._22, camera->m_View._32);
    const D3DXVECTOR3 cameraLocal = TransformPoint(position, inverse);
    // Two points are transformed and subtracted, so the translation cancels and only the camera's
    // up direction in local space remains. Its length does not matter, as u is normalized next.
    const D3DXVECTOR3 upLocal = TransformPoint(position + d * up, inverse);
    D3DXVECTOR3 u = upLocal - cameraLocal, r, s;
    if (!Normalize(u)) return;
    r = Cross(z, u);
    if (!Normalize(r)) return;
    s = Cross(z, r);
    if (!Normalize(s)) return;
    // r and s are perpendicular to z, which stays the third row, so the node spins only about its
    // own z axis. An up direction along that axis gives no r and was refused above.
    const D3DXMATRIX turn = RowsRotation(r, s, z), world = m_World;
    D3DXMatrixMultiply(&m_World, &turn, &world);
  } else if (m_BillboardAroundZ) {
    D3DXMATRIX inverse, l;
    if (!D3DXMatrixInverse(&inverse, nullptr, &m_World)) return;
    D3DXMatrixMultiply(&l, &cameraWorld, &inverse);
    // The camera's place in local space without its height, so the node turns about z but does not
    // tilt. A camera at (3, 4, 10) gives p = (0.6, 0.8, 0) after normalizing, and the node's y
    // axis is turned that way. One exactly on the z axis leaves no direction.
    D3DXVECTOR3 p(l._41, l._42, 0.0f);
    D3DXVECTOR3 q = Cross(p, z);
    if (!Normalize(q) || !Normalize(p)) return;
    const D3DXMATRIX turn = RowsRotation(q, p, z), world = m_World;
    D3DXMatrixMultiply(&m_World, &turn, &world);
  } else {
    // Full facing: the node's y axis points at the camera and its old rotation is dropped. The
    // matrix is put together again from turn, scale and translation.
    D3DXVECTOR3 f = position - D3DXVECTOR3(m_World._41, m_World._42, m_World._43);
    if (!Normalize(f)) return;
    const D3DXVECTOR3 u = camera->GetUpVector();
    D3DXVECTOR3 r = Cross(f, u);
    if (!Normalize(r)) return;
    D3DXVECTOR3 v = Cross(r, f);
    if (!Normalize(v)) return;
    D3DXMATRIX scale, translation, turned;
    // The factors are the lengths of the matrix columns, which is why the scaling is applied after
    // the turn and not before it.
    D3DXMatrixScaling(&scale, std::sqrt(m_World._11 * m_World._11 + m_World._21 * m_World._21 + m_World._31 * m_World._31),
                      std::sqrt(m_World._12 * m_World._12 + m_World._22 * m_World._22 + m_World._32 * m_World._32),
                      std::sqrt(m_World._13 * m_World._13 + m_World._23 * m_World._23 + m_World._33 * m_World._33));
    D3DXMatrixTranslation(&translation, m_World._41, m_World._42, m_World._43);
    const D3DXMATRIX turn = RowsRotation(r, f, v);
    D3DXMatrixMultiply(&turned, &turn, &scale);
    D3DXMatrixMultiply(&m_World, &turned, &translation);
  }
}

void Object::UpdateTree() {
  // Modifiers come before the children, so a change they make to this node's matrix is seen by the
  // whole subtree in the same frame.
  for (size_t i = 0; i < m_Modifiers.size(); ++i) m_Modifiers[i]->Apply(this);
  if (!m_HasChildren) return;
  for (size_t i = 0; i < m_Children.size(); ++i) {
    Object* child = m_Children[i];
    child->PreUpdate();
    // A child's world matrix must be ready before its own UpdateTree hands it down to the next
    // level.
    child->Update(m_World);
    child->UpdateTree();
  }
}

// Measures from the world matrix as the last Update left it; nothing is recomputed here.
float Object::DistanceToWorldPosition(float x, float y, float z) const {
  return FastDistance(x - m_World._41, y - m_World._42, z - m_World._43);
}

// The point must be given in the parent's space, where the translation of m_Local lies.
float Object::DistanceToLocalPosition(float x, float y, float z) const {
  return FastDistance(x - m_Local._41, y - m_Local._42, z - m_Local._43);
}

// Only the sign counts, so the plane need not be normalized. For the plane (0, 0, 1, -5) a point
// at z = 7 gives 2 and returns 1, one at z = 5 returns 0. There is no tolerance around zero.
int32_t Object::ClassifyPointAgainstPlane(float a, float b, float c, float d, float x, float y, float z) {
  const float s = a * x + b * y + c * z + d;
  return s < 0.0f ? -1 : (s > 0.0f ? 1 : 0);
}
