// The snail that crawls about the clock scene. It keeps a walkable surface
// made from the unseen object "Snail_surface01", a looping track of 117
// control points laid around the dummy "Dummy_snailway01", and a rhythm of
// moving and waiting with acceleration. Every frame it puts the dummy
// "Snail_Dummy01" on the track, lifts it onto the ground, tilts it to the
// ground's slope, and poses the five tail bones and two body bones of the
// skinned mesh "Snail01" along the track behind and ahead of it.
//
// Durations are drawn from the engine's generator (utils/Random.h), so a set
// seed repeats a run.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "animation/AnimationController.h"
#include "animation/Path.h"
#include "animation/SceneGeometry.h"
#include "animation/UnitSurface.h"
#include "d3dx8math.h"
#include "utils/Timer.h"

class Object;
class Scene;

// One bone of the snail's body, placed on the track at the offset it had
// from the dummy in the loaded scene.
struct SnailBone {
  Object* bone = nullptr;
  // From the previous bone of its list (the dummy for the first): negative
  // for tail bones, positive for body bones.
  float linkLength = 0.0f;
  // Dummy world y minus bone world y at set-up: where on the track the bone
  // sits relative to the dummy.
  float pathOffset = 0.0f;
  D3DXVECTOR3 target{0.0f, 0.0f, 0.0f};
  D3DXVECTOR3 direction{1.0f, 0.0f, 0.0f};
  float heading = 0.0f;
  float relativeHeading = 0.0f;
  D3DXVECTOR3 setupOffset{0.0f, 0.0f, 0.0f};
  D3DXVECTOR3 offsetFromPrevious{0.0f, 0.0f, 0.0f};
  float tilt[3] = {0.0f, 0.0f, 0.0f};
  float relativeTilt[3] = {0.0f, 0.0f, 0.0f};
};

// The 117 control points of the snail's track from the corner P of its way
// rectangle and the way's centre C: a circle through P, an inward spiral to
// C, an outward spiral the other way round, a second spiral in to C, three
// quarters of the circle and back to P.
std::vector<D3DXVECTOR3> BuildSnailTrackPoints(const D3DXVECTOR3& corner, const D3DXVECTOR3& centre);

class SnailController {
 public:
  static constexpr int kTailBones = 5;
  static constexpr int kBodyBones = 2;

  SnailController();
  ~SnailController();
  SnailController(const SnailController&) = delete;
  SnailController& operator=(const SnailController&) = delete;

  // Set-up from the loaded scene; false (nothing to step) when an object it
  // needs is missing or the surface cannot be made.
  bool Init(Scene* scene, float pathWidth, float pathHeight, float speed);
  bool IsReady() const { return m_bReady; }
  // One frame with the timer's frame time; nothing before a successful Init.
  void Update();
  // The move-and-wait rhythm over dt seconds.
  void UpdateMotion(float dt);
  // Position and unit direction on the track at a distance; the distance is
  // wrapped by the track's length when beyond it.
  void GetTrackPose(float& distance, D3DXVECTOR3& position, D3DXVECTOR3& direction);
  // Roll and pitch of the ground under a position, probed 15 units ahead
  // along the direction and 15 units to the left of the dummy's heading.
  D3DXVECTOR3 ComputeTilt(const D3DXVECTOR3& position, const D3DXVECTOR3& direction);
  bool SnapToSurface(float x, float y, D3DXVECTOR3* position) const;

  float GetSpeed() const { return m_Speed; }
  float GetCurrentSpeed() const { return m_CurrentSpeed; }
  void SetSpeed(float speed) { m_Speed = speed; }
  void SetCurrentSpeed(float speed) { m_CurrentSpeed = speed; }
  void SetMoveTimes(float minimum, float maximum) {
    m_MinMoveTime = minimum;
    m_MaxMoveTime = maximum;
  }
  void SetWaitTimes(float minimum, float maximum) {
    m_MinWaitTime = minimum;
    m_MaxWaitTime = maximum;
  }
  void SetAcceleration(float acceleration) { m_Acceleration = acceleration; }

  float GetMoveTimeLeft() const { return m_MoveTimeLeft; }
  float GetWaitTimeLeft() const { return m_WaitTimeLeft; }
  float GetDistance() const { return m_Distance; }
  void SetDistance(float distance) { m_Distance = distance; }
  float GetRoll() const { return m_Roll; }
  const std::vector<D3DXVECTOR3>& GetWayPoints() const { return m_WayPoints; }
  CPath& GetTrack() { return m_Track; }
  CUnitSurface& GetSurface() { return m_Surface; }
  const std::vector<SnailBone>& GetTailBones() const { return m_TailBones; }
  const std::vector<SnailBone>& GetBodyBones() const { return m_BodyBones; }

 private:
  bool SetupBones();
  void BuildWayRectangle(Object* way);
  void BuildTrack(const D3DXVECTOR3& corner);
  void UpdateBoneTargets();
  void UpdateBoneList(std::vector<SnailBone>& bones, bool tail);
  void PoseBone(SnailBone& bone);

  CLocalTimer m_Timer;
  CUnitSurface m_Surface;
  CPath m_Track;
  std::vector<D3DXVECTOR3> m_WayPoints;
  D3DXMATRIX m_WayRotation;
  float m_PathWidth = 0.0f;
  float m_PathHeight = 0.0f;
  float m_Speed = 0.0f;
  float m_CurrentSpeed = 0.0f;
  float m_Distance = 0.0f;
  float m_MaxMoveTime = 10.0f;
  float m_MinMoveTime = 5.0f;
  float m_MaxWaitTime = 3.0f;
  float m_MinWaitTime = 1.0f;
  float m_MoveTimeLeft = 0.0f;
  float m_WaitTimeLeft = 0.0f;
  float m_Acceleration = 0.0f;
  D3DXVECTOR3 m_Position{0.0f, 0.0f, 0.0f};
  D3DXVECTOR3 m_Direction{1.0f, 0.0f, 0.0f};
  Scene* m_pScene = nullptr;
  Object* m_pDummy = nullptr;
  std::vector<SnailBone> m_TailBones;
  std::vector<SnailBone> m_BodyBones;
  // The scene behind the animation controller's seam; declared before the
  // controller, which detaches its skin through it when it is destroyed.
  std::unique_ptr<SceneAnimationGeometry> m_pGeometry;
  std::unique_ptr<AnimationController> m_pAnimationController;
  float m_Roll = 0.0f;
  bool m_bReady = false;
};
