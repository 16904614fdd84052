/*
 * Moves the snail along a closed track over its walkable surface and bends its body and tail to
 * follow the track and the ground. Init collects the scene's objects, measures the bones, lays out
 * the track and attaches the skin; until it has succeeded, Update does nothing. Each Update
 * advances the speed and the distance along the track, places the dummy that carries the snail,
 * and then works out and writes the bones' poses. The bones depend on this frame's distance,
 * direction and dummy matrix, so that order must be kept.
 */
#include "product/SnailController.h"

#include <algorithm>
#include <cmath>

#include "scene/GeomObject.h"
#include "scene/Object.h"
#include "scene/Scene.h"
#include "utils/FastMath.h"
#include "utils/Log.h"
#include "utils/Random.h"

namespace {

constexpr float kPi = 3.14159265f;
constexpr float kHalfPi = 1.5707964f;
constexpr float kTwoPi = 6.2831855f;
// 12 degrees, in the single-precision steps the track is laid out with.
constexpr float kTrackStep = 0.20943951606750488f;
// How far ahead and behind the track is read for a direction, and how far the
// ground is probed for the tilt.
constexpr float kDirectionReach = 10.0f;
constexpr float kTiltProbe = 15.0f;

float RandomFraction() { return float(Rand()) / float(kRandMax); }

D3DXVECTOR3 Normalized(const D3DXVECTOR3& v) {
  D3DXVECTOR3 out;
  D3DXVec3Normalize(&out, &v);
  return out;
}

D3DXVECTOR3 Cross(const D3DXVECTOR3& a, const D3DXVECTOR3& b) {
  D3DXVECTOR3 out;
  D3DXVec3Cross(&out, &a, &b);
  return out;
}

D3DXVECTOR3 WorldPosition(const Object* object) {
  return D3DXVECTOR3(object->m_World._41, object->m_World._42, object->m_World._43);
}

// Heading of a direction turned so that the model's -y axis points along it,
// in [0, 2 pi).
float HeadingOf(const D3DXVECTOR3& direction) {
  float heading = 0.0f, elevation = 0.0f;
  DirectionToAngles(direction, heading, elevation);
  // A heading of -2.0 becomes -0.43 by the quarter turn and then 5.85 by the full one.
  heading += kHalfPi;
  if (heading < 0.0f) heading += kTwoPi;
  return heading;
}

void WriteLocal(Object* object, const D3DXMATRIX& local) {
  object->m_Local = local;
  // Only an object that still has m_StillStatic set is told of the change here; for the others
  // storing the matrix is enough.
  if (object->m_StillStatic) object->OnTransformChanged();
}

const char* const kTailBoneNames[SnailController::kTailBones] = {
    "Snail_bone_tail01", "Snail_bone_tail02", "Snail_bone_tail03", "Snail_bone_tail04", "Snail_bone_tail05"};
const char* const kBodyBoneNames[SnailController::kBodyBones] = {"Snail_bone_body01", "Snail_bone_body02"};

}  // namespace

// Angles are measured around the centre from the direction of the corner, and radii are parts of
// the corner's distance r. A path of 170 x 230 has its corner 85 and 115 from the centre, so r is
// about 143. The corner must differ from the centre, or there is no direction to turn.
std::vector<D3DXVECTOR3> BuildSnailTrackPoints(const D3DXVECTOR3& corner, const D3DXVECTOR3& centre) {
  const D3DXVECTOR3 toCorner = corner - centre;
  const float r = D3DXVec3Length(&toCorner);
  const D3DXVECTOR3 u = Normalized(toCorner);
  auto at = [&](float angle, float radius) {
    D3DXMATRIX rotation;
    D3DXMatrixRotationZ(&rotation, angle);
    D3DXVECTOR3 turned;
    D3DXVec3TransformNormal(&turned, &u, &rotation);
    return centre + radius * turned;
  };

  std::vector<D3DXVECTOR3> points;
  points.reserve(117);
  points.push_back(corner);
  // A full circle back towards the corner.
  float angle = 0.20943952f;
  // 29 steps from 12 to 348 degrees; the corner itself is already in the list.
  for (int i = 0; i < 29; ++i, angle += kTrackStep) points.push_back(at(angle, r));
  // An inward spiral.
  angle = 0.20943952f;
  // The radius falls from r to 11/15 of r over five steps, and the centre follows as a point of
  // its own.
  for (int j = 0; j < 5; ++j, angle += kTrackStep) points.push_back(at(angle, r * (1.0f - float(j) / 15.0f)));
  points.push_back(centre);
  // Out again the other way round, onto the full circle.
  angle = 4.1887903f;
  // The radius starts at 6/16 of r and grows by 1/16 a step until it is held at r after ten steps.
  // The end angle lies almost exactly 50 steps from the start, so rounding decides whether a last
  // point is added; another step value or type can change the number of points.
  for (float b = 10.0f; angle > -kTwoPi; angle -= kTrackStep, b -= 1.0f)
    points.push_back(at(angle, std::min(r * (1.0f - b / 16.0f), r)));
  // In to the centre once more.
  for (int j = 0; j < 5; ++j, angle -= kTrackStep) points.push_back(at(angle, r * (1.0f - float(j) / 15.0f)));
  points.push_back(centre);
  // Three quarters of the circle, and back to the corner.
  for (angle = kHalfPi; angle < kTwoPi; angle += kTrackStep) points.push_back(at(angle, r));
  // The last point equals the first, which closes the track for the looping set in BuildTrack.
  points.push_back(corner);
  return points;
}

SnailController::SnailController() : m_Timer(GetGlobalTimer(), 1.0f, 0.0f) {
  D3DXMatrixIdentity(&m_WayRotation);
  // Starts the snail in a moving phase of 5 to 10 seconds. UpdateMotion changes phase only when a
  // running time ends, so one has to be set here.
  m_MoveTimeLeft = 5.0f + 5.0f * RandomFraction();
}

SnailController::~SnailController() {
  // The controller detaches the skin from "Snail01" through the scene seam.
  m_pAnimationController.reset();
  // Released second, because the animation controller was given this pointer and may use it until
  // it is gone.
  m_pGeometry.reset();
}

// Returns false at the first missing piece. The ready flag is cleared first and set last, so after
// a failure Update leaves the scene alone.
bool SnailController::Init(Scene* scene, float pathWidth, float pathHeight, float speed) {
  m_bReady = false;
  m_pScene = scene;
  // A path without area would lay the whole track on one point.
  if (!(pathWidth > 0.0f) || !(pathHeight > 0.0f)) {
    g_Log.Printf("Error: The snail's path of %g x %g has no area; 170 x 230 is taken instead.\n", double(pathWidth),
                 double(pathHeight));
    pathWidth = 170.0f;
    pathHeight = 230.0f;
  }
  m_PathWidth = pathWidth;
  m_PathHeight = pathHeight;
  m_Speed = speed;
  m_CurrentSpeed = speed;
  m_Distance = 0.0f;
  m_Timer.SetTime(0.0f);
  if (!scene) return false;

  Object* surfaceObject = scene->FindObject("Snail_surface01");
  if (!surfaceObject || surfaceObject->GetType() != Object::kGeomObject) {
    g_Log.Printf("Error: The snail's walkable surface \"Snail_surface01\" is missing.\n");
    return false;
  }
  auto* surfaceGeometry = static_cast<GeomObject*>(surfaceObject);
  // The surface and its geometry children are hidden: they serve as ground for the snail, not as
  // something to see.
  surfaceGeometry->SetVisible(false);
  for (Object* child : surfaceObject->m_Children) {
    if (child->GetType() != Object::kGeomObject) continue;
    child->SetVisible(false);
    child->SetVisibleRecursive(false);
  }

  m_pDummy = scene->FindObject("Snail_Dummy01");
  if (!m_pDummy) {
    g_Log.Printf("Error: The snail's dummy \"Snail_Dummy01\" is missing.\n");
    return false;
  }
  const SurfaceSource source = MakeSurfaceSource(*surfaceGeometry);
  if (!m_Surface.Generate(&source)) return false;

  Object* way = scene->FindObject("Dummy_snailway01");
  if (!way) {
    g_Log.Printf("Error: The snail's way \"Dummy_snailway01\" is missing.\n");
    return false;
  }
  // Needs the dummy found above, and has to measure the bones before Update first moves them.
  if (!SetupBones()) return false;

  BuildWayRectangle(way);
  m_Track.SetSurface(&m_Surface);
  BuildTrack(m_WayPoints[1]);
  // The snail starts at a random place on the track.
  m_Distance = m_Track.GetLength() * RandomFraction();

  // Made before the controller, which takes its pointer.
  m_pGeometry = std::make_unique<SceneAnimationGeometry>(*scene);
  m_pAnimationController = std::make_unique<AnimationController>(m_pGeometry.get());
  m_pAnimationController->AddSkeletalAnimation("Snail01", "___", 0, 0, m_pGeometry.get(), m_pDummy->GetName());
  m_bReady = true;
  return true;
}

// Stores the four corners, turned like the way object and moved to its world position, with the
// centre as the fifth point. The order matters: Init starts the track at point 1 and BuildTrack
// takes point 4 as the centre. Without rotation, 170 x 230 around the origin puts point 1 at (85,
// 115).
void SnailController::BuildWayRectangle(Object* way) {
  const D3DXVECTOR3 centre = WorldPosition(way);
  m_WayRotation = way->m_Local;
  // Only the rotation is wanted; the world position is added separately and would otherwise be
  // joined by the local one.
  m_WayRotation._41 = m_WayRotation._42 = m_WayRotation._43 = 0.0f;
  const float w = m_PathWidth / 2.0f, h = m_PathHeight / 2.0f;
  const D3DXVECTOR3 corners[4] = {{-w, h, 0.0f}, {w, h, 0.0f}, {w, -h, 0.0f}, {-w, -h, 0.0f}};
  m_WayPoints.clear();
  for (const D3DXVECTOR3& corner : corners) {
    D3DXVECTOR3 turned;
    D3DXVec3TransformCoord(&turned, &corner, &m_WayRotation);
    m_WayPoints.push_back(turned + centre);
  }
  m_WayPoints.push_back(centre);
}

void SnailController::BuildTrack(const D3DXVECTOR3& corner) {
  m_Track.BuildCustomPath(BuildSnailTrackPoints(corner, m_WayPoints[4]));
  m_Track.SetLoop(true);
}

void SnailController::Update() {
  if (!m_bReady) return;
  const float dt = m_Timer.GetDelta();
  // Before the distance is advanced, so that the step uses this frame's speed.
  UpdateMotion(dt);
  m_Distance += dt * m_CurrentSpeed;

  D3DXVECTOR3 position, direction;
  GetTrackPose(m_Distance, position, direction);
  // The track gives the place in x and y; the height comes from the surface.
  m_Surface.SnapToSurface(position.x, position.y, &position);
  m_Position = position;
  // ComputeTilt reads this member besides its arguments, so it must be set before the call.
  m_Direction = Normalized(direction);

  const D3DXVECTOR3 tilt = ComputeTilt(m_Position, m_Direction);
  m_Roll = tilt.x;
  const float heading = HeadingOf(m_Direction);

  D3DXMATRIX pitch, roll, turn, move, local;
  D3DXMatrixRotationX(&pitch, -tilt.y);
  D3DXMatrixRotationY(&roll, tilt.x);
  D3DXMatrixRotationZ(&turn, heading);
  D3DXMatrixTranslation(&move, m_Position.x, m_Position.y, m_Position.z);
  // With row vectors the leftmost matrix acts first: the snail is tilted about its own axes, then
  // turned to its heading, then moved into place.
  local = pitch * roll * turn * move;
  WriteLocal(m_pDummy, local);

  // After the dummy's matrix is written, since PoseBone inverts it. The targets of both lists are
  // complete before the first bone is posed.
  UpdateBoneTargets();
  for (SnailBone& bone : m_TailBones) PoseBone(bone);
  for (SnailBone& bone : m_BodyBones) PoseBone(bone);
}

// Alternates between a moving phase, which speeds up, and a waiting phase, which slows down, each
// of random length between its limits. When the moving time ends, the waiting starts in the same
// call: with 0.01 s left, a step of 0.02 s and a drawn wait of 3 s, 2.98 s of waiting remain. A
// new moving phase begins with the next call. If neither time is above 0, the speed stays as it
// is.
void SnailController::UpdateMotion(float dt) {
  if (m_MoveTimeLeft > 0.0f) {
    m_MoveTimeLeft -= dt;
    m_CurrentSpeed += dt * m_Acceleration;
    if (m_MoveTimeLeft <= 0.0f) m_WaitTimeLeft = m_MinWaitTime + (m_MaxWaitTime - m_MinWaitTime) * RandomFraction();
  }
  if (m_WaitTimeLeft > 0.0f) {
    m_WaitTimeLeft -= dt;
    m_CurrentSpeed -= dt * m_Acceleration;
    if (m_WaitTimeLeft <= 0.0f) m_MoveTimeLeft = m_MinMoveTime + (m_MaxMoveTime - m_MinMoveTime) * RandomFraction();
  }
  // Keeps the speed within 0 and the top speed, and so also brings it down after SetSpeed has
  // lowered the limit.
  m_CurrentSpeed = std::min(std::max(m_CurrentSpeed, 0.0f), m_Speed);
}

// The direction is the line from 10 units behind to 10 units ahead, which rounds off the corners
// of the track. Both distances are taken first, because the track gets the address of distance and
// may change it. Behind the start the track's length is added: on a track of 900, distance 4 looks
// back to 894.
void SnailController::GetTrackPose(float& distance, D3DXVECTOR3& position, D3DXVECTOR3& direction) {
  float ahead = distance + kDirectionReach;
  float behind = distance - kDirectionReach;
  if (behind < 0.0f) behind += m_Track.GetLength();
  m_Track.GetPosition(&distance, &position);
  D3DXVECTOR3 front, back;
  m_Track.GetPosition(&ahead, &front);
  m_Track.GetPosition(&behind, &back);
  direction = Normalized(front - back);
}

// Probes the surface at the place, 15 units along the direction and 15 units to the side, and
// measures how far the plane through the three points leans about each of the two edges. Level
// ground gives 0 for both. Heading along x with the ground rising by 45 degrees towards y gives
// -0.785 in x and 0 in y.
D3DXVECTOR3 SnailController::ComputeTilt(const D3DXVECTOR3& position, const D3DXVECTOR3& direction) {
  D3DXVECTOR3 p0 = position;
  m_Surface.SnapToSurface(p0.x, p0.y, &p0);
  D3DXVECTOR3 p1 = p0 + kTiltProbe * direction;
  m_Surface.SnapToSurface(p1.x, p1.y, &p1);
  D3DXVECTOR3 p2 = p0 + kTiltProbe * D3DXVECTOR3(-m_Direction.y, m_Direction.x, 0.0f);
  m_Surface.SnapToSurface(p2.x, p2.y, &p2);

  const D3DXVECTOR3 normal = Normalized(Cross(p1 - p0, p2 - p0));
  const D3DXVECTOR3 edges[2] = {Normalized(p1 - p0), Normalized(p2 - p0)};
  float angles[2];
  for (int k = 0; k < 2; ++k) {
    const D3DXVECTOR3 along = Normalized(Cross(normal, edges[k]));
    // The horizontal line at right angles to the edge, against which the lean is measured.
    const D3DXVECTOR3 level = Normalized(D3DXVECTOR3(-edges[k].y, edges[k].x, 0.0f));
    angles[k] = AngleBetweenVectors(level, along);
    // The angle between two vectors has no sign, so the side to which the normal leans supplies
    // it.
    if (AngleBetweenVectors(normal, level) > kHalfPi) angles[k] = -angles[k];
  }
  return D3DXVECTOR3(angles[0], angles[1], 0.0f);
}

bool SnailController::SnapToSurface(float x, float y, D3DXVECTOR3* position) const {
  return m_Surface.SnapToSurface(x, y, position);
}

// Finds the bones and records their lengths and offsets in the pose they have now. Needs m_pScene
// and m_pDummy set; one missing bone fails the whole set-up.
bool SnailController::SetupBones() {
  m_TailBones.assign(kTailBones, SnailBone());
  m_BodyBones.assign(kBodyBones, SnailBone());
  for (int i = 0; i < kTailBones + kBodyBones; ++i) {
    const char* name = i < kTailBones ? kTailBoneNames[i] : kBodyBoneNames[i - kTailBones];
    Object* bone = m_pScene->FindObject(name);
    if (!bone) {
      g_Log.Printf("Error: The snail's bone \"%s\" is missing.\n", name);
      return false;
    }
    (i < kTailBones ? m_TailBones[i] : m_BodyBones[i - kTailBones]).bone = bone;
  }
  const D3DXVECTOR3 dummy = WorldPosition(m_pDummy);
  for (std::vector<SnailBone>* list : {&m_TailBones, &m_BodyBones}) {
    const bool tail = list == &m_TailBones;
    // Each list is a chain of its own that starts at the dummy; further links are measured from
    // the bone before.
    D3DXVECTOR3 previous = dummy;
    for (SnailBone& record : *list) {
      const D3DXVECTOR3 position = WorldPosition(record.bone);
      const D3DXVECTOR3 link = previous - position;
      // The sign marks the list: PoseBone takes a negative length for a tail bone and uses only
      // the size as the length.
      record.linkLength = D3DXVec3Length(&link) * (tail ? -1.0f : 1.0f);
      // The model faces along -y, so a bone at a larger y than the dummy lies behind it: 12
      // further along y gives -12 on the track.
      record.pathOffset = dummy.y - position.y;
      const D3DXVECTOR3 parent = record.bone->m_pParent ? WorldPosition(record.bone->m_pParent) : D3DXVECTOR3(0, 0, 0);
      record.setupOffset = position - parent;
      // The first bone of a list keeps this value; UpdateBoneList replaces it for the bones after
      // it.
      record.offsetFromPrevious = record.setupOffset;
      previous = position;
    }
  }
  return true;
}

void SnailController::UpdateBoneTargets() {
  UpdateBoneList(m_TailBones, true);
  UpdateBoneList(m_BodyBones, false);
}

// The first pass finds each bone's place on the ground, the second its heading and tilt. They
// cannot be merged, because a bone's direction is final only once the next bone's target is known.
void SnailController::UpdateBoneList(std::vector<SnailBone>& bones, bool tail) {
  const float length = m_Track.GetLength();
  for (size_t i = 0; i < bones.size(); ++i) {
    SnailBone& bone = bones[i];
    float distance = bone.pathOffset + m_Distance;
    // Near the track's start a bone behind the dummy lies on its end: offset -12 at distance 5 on
    // a track of 900 gives 893.
    if (distance < 0.0f) distance += length;
    D3DXVECTOR3 position;
    GetTrackPose(distance, position, bone.direction);
    m_Surface.SnapToSurface(position.x, position.y, &position);
    bone.target = position;
    if (i > 0) {
      SnailBone& previous = bones[i - 1];
      // Replaces the track's direction by the line to the next bone; the last bone of the list
      // keeps the track's.
      previous.direction = Normalized(bone.target - previous.target);
      bone.offsetFromPrevious = bone.target - previous.target;
    }
  }
  for (size_t i = 0; i < bones.size(); ++i) {
    SnailBone& bone = bones[i];
    bone.heading = HeadingOf(bone.direction);
    const D3DXVECTOR3 tilt = ComputeTilt(bone.target, tail ? -bone.direction : bone.direction);
    bone.tilt[0] = tilt.x;
    bone.tilt[1] = tilt.y;
    bone.tilt[2] = tilt.z;
    // The first bone has no bone before it, so its relative values are the full ones; PoseBone
    // uses them to place it on its own.
    if (i == 0) {
      bone.relativeHeading = bone.heading;
      for (int k = 0; k < 3; ++k) bone.relativeTilt[k] = bone.tilt[k];
    } else {
      const SnailBone& previous = bones[i - 1];
      // The difference may pass a full turn's edge, as 0.1 - 6.2 = -6.1, but as a rotation that
      // equals 0.18.
      bone.relativeHeading = previous.heading - bone.heading;
      for (int k = 0; k < 3; ++k) bone.relativeTilt[k] = previous.tilt[k] - bone.tilt[k];
    }
  }
}

// Writes the bone's matrix relative to its parent. A bone directly under the dummy is placed at
// its target; the others are turned by their relative heading and set one link length away from
// their parent.
void SnailController::PoseBone(SnailBone& bone) {
  const bool tail = bone.linkLength < 0.0f;
  const bool first = bone.bone->m_pParent == m_pDummy;
  const float link = std::fabs(bone.linkLength);
  D3DXMATRIX a, b, c, d, local;
  if (first) {
    if (tail) {
      D3DXMatrixRotationX(&a, bone.relativeTilt[0] - kHalfPi);
      D3DXMatrixIdentity(&b);
    } else {
      D3DXMatrixRotationZ(&a, bone.relativeTilt[1] - 0.2268928f);
      D3DXMatrixRotationX(&b, kHalfPi - bone.relativeTilt[0]);
    }
    D3DXMatrixRotationZ(&c, bone.relativeHeading - kHalfPi);
    D3DXMatrixTranslation(&d, bone.target.x, bone.target.y, bone.target.z + bone.setupOffset.z);
    D3DXMATRIX inverseDummy;
    D3DXMatrixInverse(&inverseDummy, nullptr, &m_pDummy->m_Local);
    // The target is given in the same space as the dummy's matrix, so the inverse takes it into
    // the dummy's own space; applying the dummy again gives back the intended place.
    local = a * b * c * d * inverseDummy;
  } else if (tail) {
    D3DXMatrixRotationY(&a, bone.relativeHeading);
    // The height is corrected by this frame's drop from the previous bone and by the offset
    // measured at set-up.
    D3DXMatrixTranslation(&b, link, -bone.offsetFromPrevious.z - bone.setupOffset.z, 0.0f);
    local = a * b;
  } else {
    // A full turn minus the angle is the opposite rotation: body bones bend the other way round
    // from tail bones.
    D3DXMatrixRotationY(&a, kTwoPi - bone.relativeHeading);
    D3DXMatrixRotationZ(&b, 0.1134464f);
    D3DXMatrixTranslation(&c, link, 0.0f, 0.0f);
    local = a * b * c;
  }
  WriteLocal(bone.bone, local);
}
