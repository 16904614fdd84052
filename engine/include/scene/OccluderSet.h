// Occlusion culling with hand-placed occluders: scene objects named with
// "Occluder" are not drawn but become occluders, and every frame each one that
// lies at least partly inside the view frustum casts an occlusion volume, its
// own plane plus four planes through the eye and its edges. A mesh whose test
// points all lie inside one volume is hidden behind that occluder.
//
// An occluder is a scene object with its box in local space (its first
// mesh's); every build reads the object's world matrix, the camera's world
// position and the current frustum planes the camera published.
#pragma once

#include <cstddef>
#include <vector>

#include "d3dx8math.h"

#include "scene/Camera.h"

struct Occluder {
  // In the occluder list in the object's local space, in the volume list in
  // world space: q0 = (min.x, min.y, min.z), q1 = (min.x, max.y, max.z),
  // q2 = (max.x, max.y, max.z), q3 = (max.x, min.y, max.z); for a flat
  // occluder the corners of its rectangle.
  D3DXVECTOR3 corners[4];
  const Object* object;  // not owned; its world matrix is read at every build
  // Zero in the occluder list; the volume in the volume list. Points hidden
  // by the occluder lie on the non-positive side of all five.
  D3DXPLANE planes[5];
};

class OccluderSet {
 public:
  OccluderSet() = default;

  // The box (localMin, localMax) of the object's first mesh becomes an
  // occluder; the object must outlive the set.
  void AddOccluder(const Object* object, const D3DXVECTOR3& localMin, const D3DXVECTOR3& localMax);
  // Rebuilds the volumes for the camera the scene has just applied: the eye
  // is its world position (for the controlled cameras too, whose position
  // query answers in their own Y-up frame), the view planes the current
  // frustum planes. Does nothing while the set has no occluders.
  void BuildVolumes(const Camera* camera);
  // The same for an eye and six view planes given (inside: a x + b y + c z
  // + d >= 0 for all six); null planes keep every occluder.
  void BuildVolumes(const Camera* camera, const D3DXVECTOR3& eye, const D3DXPLANE* viewPlanes);
  // The mesh test: true when every point lies inside one volume.
  bool Hides(const D3DXVECTOR3* worldPoints, size_t count) const;

  bool HasOccluders() const { return m_bHasOccluders; }
  const std::vector<Occluder>& GetOccluders() const { return m_Occluders; }
  const std::vector<Occluder>& GetVolumes() const { return m_Volumes; }
  const Camera* GetCamera() const { return m_pCamera; }

 private:
  std::vector<Occluder> m_Occluders;
  std::vector<Occluder> m_Volumes;
  bool m_bHasOccluders = false;
  const D3DXPLANE* m_pViewPlanes = nullptr;
  D3DXVECTOR3 m_Eye{0.0f, 0.0f, 0.0f};
  const Camera* m_pCamera = nullptr;
};
