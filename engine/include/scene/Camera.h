// The scene camera: turns its place in the hierarchy into a view matrix (it
// looks along its object's negative local Z axis), owns a left-handed
// perspective projection, and, when the scene applies it, hands both to the
// render device and publishes the six frustum planes that the culling tree,
// the meshes and the occluder set test against.
//
// The package's Z is up; with the swizzle flag GetPosition, SetPosition,
// GetUpVector and GetViewDirection exchange Y and Z for callers that work
// with Y up.
#pragma once

#include "d3d8.h"
#include "scene/Object.h"

class Camera : public Object {
 public:
  explicit Camera(const std::string& name);
  // The object part, then the 64-byte projection matrix, from which the lens
  // (fov, aspect, near, far) is derived and the projection rebuilt.
  Camera(const std::string& name, FileStorage::CMemoryReader& reader);

  int32_t GetType() const override { return kCamera; }

  // Builds the view, sets view and projection through the render device and
  // publishes the frustum planes. The device pointer is not used.
  virtual void Apply(IDirect3DDevice8* device);
  // The translation row of the world matrix.
  virtual D3DXVECTOR3 GetPosition() const;
  // Writes the local translation, then updates the tree below.
  virtual void SetPosition(const D3DXVECTOR3& p);
  // m_View and m_Up from the world matrix.
  virtual void BuildView();

  // Each stores its value and rebuilds the projection. (Some callers know
  // SetAspect as SetAspectRatio.)
  void SetFov(float radians);
  void SetAspect(float aspect);
  void SetNear(float distance);
  void SetFar(float distance);
  float GetAspect() const { return m_Aspect; }
  void RebuildProjection();

  D3DXVECTOR3 GetUpVector();
  D3DXVECTOR3 GetViewDirection();
  void SetSwizzleYZ(bool swizzle) { m_SwizzleYZ = swizzle; }
  void SetTarget(Object* target) { m_pTarget = target; }
  // m_FrustumPlanes from view x projection, without publishing them.
  void UpdateFrustumPlanes();

  // The planes of the last applied camera (inside: a x + b y + c z + d > 0).
  static D3DXPLANE* GetFrustumPlanes();
  // The camera the scene publishes each frame for billboards, view-dependent
  // maps and the eye position; null before the first publication.
  static Camera* GetCurrentCamera();
  static void SetCurrentCamera(Camera* camera);

  // Derives m_Aspect, m_Far, m_Near and m_Fov from a left-handed perspective
  // matrix. A matrix that is no such projection (P._33 of 0 or 1, P._11 or
  // P._22 of 0, or values that give no positive finite lens) keeps the lens
  // as it was and answers false.
  bool DeriveLens(const D3DXMATRIX& projection);

  Object* m_pTarget;
  float m_LatchedHeight;
  bool m_LockHeight;
  bool m_HeightLatched;
  D3DXPLANE m_FrustumPlanes[6];
  bool m_Mirror;
  D3DXMATRIX m_MirrorPost;
  D3DXMATRIX m_MirrorPre;
  D3DXMATRIX m_Projection;
  D3DXMATRIX m_View;
  D3DXVECTOR3 m_Up;
  float m_Fov;
  float m_Near;
  float m_Far;
  float m_Aspect;
  bool m_SwizzleYZ;

 private:
  void InitCameraDefaults();
};
