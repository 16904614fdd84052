#include "scene/OccluderSet.h"

#include <cmath>

namespace {

float Side(const D3DXPLANE& p, const D3DXVECTOR3& v) { return p.a * v.x + p.b * v.y + p.c * v.z + p.d; }

D3DXPLANE Through(const D3DXVECTOR3& a, const D3DXVECTOR3& b, const D3DXVECTOR3& c) {
  D3DXPLANE p;
  D3DXPlaneFromPoints(&p, &a, &b, &c);
  return p;
}

// A plane from three points in a line (a zero-area occluder, or an eye in the
// occluder's own plane) has no normal, and every point would lie on its
// non-positive side: such a volume would hide the whole scene.
bool HasNormal(const D3DXPLANE& p) {
  const float length = p.a * p.a + p.b * p.b + p.c * p.c;
  return std::isfinite(length) && std::isfinite(p.d) && length > 0.5f;
}

}  // namespace

void OccluderSet::AddOccluder(const Object* object, const D3DXVECTOR3& localMin, const D3DXVECTOR3& localMax) {
  Occluder o{};
  o.corners[0] = D3DXVECTOR3(localMin.x, localMin.y, localMin.z);
  o.corners[1] = D3DXVECTOR3(localMin.x, localMax.y, localMax.z);
  o.corners[2] = D3DXVECTOR3(localMax.x, localMax.y, localMax.z);
  o.corners[3] = D3DXVECTOR3(localMax.x, localMin.y, localMax.z);
  o.object = object;
  m_Occluders.push_back(o);
  m_bHasOccluders = true;
}

void OccluderSet::BuildVolumes(const Camera* camera) {
  if (!m_bHasOccluders || !camera) return;
  const D3DXMATRIX& world = camera->m_World;
  BuildVolumes(camera, D3DXVECTOR3(world._41, world._42, world._43), Camera::GetFrustumPlanes());
}

void OccluderSet::BuildVolumes(const Camera* camera, const D3DXVECTOR3& eye, const D3DXPLANE* viewPlanes) {
  if (!m_bHasOccluders) return;
  m_Volumes.clear();
  m_pCamera = camera;
  m_pViewPlanes = viewPlanes;
  m_Eye = eye;

  for (const Occluder& occluder : m_Occluders) {
    Occluder v = occluder;
    const D3DXMATRIX& world = occluder.object->m_World;
    for (int k = 0; k < 4; ++k) D3DXVec3TransformCoord(&v.corners[k], &occluder.corners[k], &world);
    const D3DXVECTOR3* p = v.corners;

    bool outside = false;
    for (int i = 0; viewPlanes && i < 6 && !outside; ++i) {
      outside = true;
      for (int k = 0; k < 4 && outside; ++k) outside = Side(viewPlanes[i], p[k]) <= 0.0f;
    }
    if (outside) continue;

    // The point orders put the eye on the positive side of the occluder's
    // plane whichever side it looks from.
    if (Side(Through(p[0], p[3], p[1]), eye) > 0.0f) {
      v.planes[0] = Through(p[0], p[3], p[1]);
      v.planes[1] = Through(eye, p[1], p[0]);
      v.planes[2] = Through(eye, p[3], p[2]);
      v.planes[3] = Through(eye, p[2], p[1]);
      v.planes[4] = Through(eye, p[0], p[3]);
    } else {
      v.planes[0] = Through(p[0], p[1], p[3]);
      v.planes[1] = Through(eye, p[2], p[3]);
      v.planes[2] = Through(eye, p[0], p[1]);
      v.planes[3] = Through(eye, p[1], p[2]);
      v.planes[4] = Through(eye, p[3], p[0]);
    }
    bool sound = true;
    for (const D3DXPLANE& plane : v.planes) sound = sound && HasNormal(plane);
    if (sound) m_Volumes.push_back(v);
  }
}

bool OccluderSet::Hides(const D3DXVECTOR3* worldPoints, size_t count) const {
  if (count == 0) return false;
  for (const Occluder& volume : m_Volumes) {
    bool inside = true;
    for (size_t i = 0; i < count && inside; ++i)
      for (const D3DXPLANE& plane : volume.planes) inside = inside && Side(plane, worldPoints[i]) <= 0.0f;
    if (inside) return true;
  }
  return false;
}
