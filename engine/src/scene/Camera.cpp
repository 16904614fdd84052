/*
 * Turns a camera's world matrix and lens values into view, projection and frustum planes, and
 * hands them to the render device. Lens changes rebuild the projection at once, whereas the view
 * is rebuilt only by BuildView, which Apply and the direction getters call first. Apply also
 * copies its planes into a shared array, and the culling tree reads that array, so a camera has to
 * be applied before the tree is updated. The camera set as current serves separately as the source
 * of the materials' eye position.
 */
#include "scene/Camera.h"

#include <cmath>

#include "d3dapp/RenderDevice.h"
#include "graphics/effects/MaterialEffect.h"
#include "utils/FastMath.h"
#include "utils/FileStorage.h"

namespace {
// Filled by Apply. Until the first Apply every plane is zero, and a test that wants a distance
// above 0 finds each box outside.
D3DXPLANE g_CurrentFrustumPlanes[6];
Camera* g_pCurrentCamera = nullptr;

// The materials' shared "EyePosition" is the current camera's position.
bool CurrentCameraPosition(D3DXVECTOR3* position) {
  if (!g_pCurrentCamera) return false;
  *position = g_pCurrentCamera->GetPosition();
  return true;
}
}  // namespace

D3DXPLANE* Camera::GetFrustumPlanes() { return g_CurrentFrustumPlanes; }
Camera* Camera::GetCurrentCamera() { return g_pCurrentCamera; }
// The camera is borrowed. With null the callback stays installed and answers false, leaving the
// caller's position unwritten.
void Camera::SetCurrentCamera(Camera* camera) {
  g_pCurrentCamera = camera;
  MaterialEffect::SetEyePositionSource(&CurrentCameraPosition);
}

void Camera::InitCameraDefaults() {
  m_pTarget = nullptr;
  m_LatchedHeight = 0.0f;
  m_LockHeight = false;
  m_HeightLatched = false;
  for (D3DXPLANE& plane : m_FrustumPlanes) plane = D3DXPLANE(0.0f, 0.0f, 0.0f, 0.0f);
  m_Mirror = false;
  // Mirroring reflects the world in the plane z = 0 and then flips the view's Y. Two reflections
  // together keep the winding of the triangles.
  D3DXMatrixScaling(&m_MirrorPost, 1.0f, -1.0f, 1.0f);
  const D3DXPLANE ground(0.0f, 0.0f, 1.0f, 0.0f);
  D3DXMatrixReflect(&m_MirrorPre, &ground);
  D3DXMatrixIdentity(&m_View);
  m_Up = D3DXVECTOR3(0.0f, 1.0f, 0.0f);
  m_Fov = 3.14159265358979f / 2.0f;
  m_Near = 10.0f;
  m_Far = 10000.0f;
  m_Aspect = 4.0f / 3.0f;
  m_SwizzleYZ = false;
}

Camera::Camera(const std::string& name) : Object(name) {
  InitCameraDefaults();
  RebuildProjection();
}

Camera::Camera(const std::string& name, FileStorage::CMemoryReader& reader) : Object(name, reader) {
  InitCameraDefaults();
  float m[16];
  reader.ReadMatrix(m);
  // A short record (the reader has logged it) or a matrix that is no
  // perspective keeps the default lens.
  if (!reader.Failed()) DeriveLens(D3DXMATRIX(m));
  RebuildProjection();
}

// Undoes D3DXMatrixPerspectiveFovLH. For near 10 and far 10000, _33 is about 1.001 and _43 about
// -10.01: far is -10.01 / -0.001 = 10000, near is (1 - 0.999) * 10000 = 10.
bool Camera::DeriveLens(const D3DXMATRIX& p) {
  if (p._11 == 0.0f || p._22 == 0.0f || p._33 == 0.0f || p._33 == 1.0f) return false;
  const float aspect = p._22 / p._11;
  const float farPlane = p._43 / (1.0f - p._33);
  const float nearPlane = (1.0f - 1.0f / p._33) * farPlane;
  const float fov = 2.0f * std::atan(1.0f / p._22);
  // Written so that NaN fails too. All four are checked before a member changes, so a refused
  // matrix leaves the old lens whole.
  for (float v : {aspect, farPlane, nearPlane, fov})
    if (!(v > 0.0f) || !std::isfinite(v)) return false;
  m_Aspect = aspect;
  m_Far = farPlane;
  m_Near = nearPlane;
  m_Fov = fov;
  return true;
}

void Camera::RebuildProjection() { D3DXMatrixPerspectiveFovLH(&m_Projection, m_Fov, m_Aspect, m_Near, m_Far); }

void Camera::SetFov(float radians) {
  m_Fov = radians;
  RebuildProjection();
}
void Camera::SetAspect(float aspect) {
  m_Aspect = aspect;
  RebuildProjection();
}
void Camera::SetNear(float distance) {
  m_Near = distance;
  RebuildProjection();
}
void Camera::SetFar(float distance) {
  m_Far = distance;
  RebuildProjection();
}

D3DXVECTOR3 Camera::GetPosition() const {
  return m_SwizzleYZ ? D3DXVECTOR3(m_World._41, m_World._43, m_World._42)
                     : D3DXVECTOR3(m_World._41, m_World._42, m_World._43);
}

// Exchanges Y and Z just as GetPosition does, but writes the local matrix while GetPosition reads
// the world matrix.
void Camera::SetPosition(const D3DXVECTOR3& p) {
  m_Local._41 = p.x;
  m_Local._42 = m_SwizzleYZ ? p.z : p.y;
  m_Local._43 = m_SwizzleYZ ? p.y : p.z;
  UpdateTree();
}

void Camera::BuildView() {
  if (m_LockHeight) {
    // The first locked build stores the height and later ones put it back, whatever moved the
    // camera since.
    if (m_HeightLatched) {
      m_World._43 = m_LatchedHeight;
    } else {
      m_LatchedHeight = m_World._43;
      m_HeightLatched = true;
    }
  }
  // The camera looks along its negative local Z: the view is the inverse of
  // the world matrix with its Z row turned round.
  D3DXMATRIX m = m_World;
  // With an identity world, a point at z = -5 gets view depth +5.
  for (int c = 0; c < 4; ++c) m.m[2][c] = -m.m[2][c];
  D3DXMATRIX view;
  // A world matrix without an inverse keeps the last view.
  if (D3DXMatrixInverse(&view, nullptr, &m)) m_View = view;

  if (m_pTarget) {
    // The look-at runs with X and Y exchanged, and the first two rows are
    // exchanged back: the view from the camera to the target, up +Z, with
    // its first column negated.
    const D3DXVECTOR3 eye(m_World._42, m_World._41, m_World._43);
    const D3DXMATRIX& t = m_pTarget->m_World;
    const D3DXVECTOR3 at(t._42, t._41, t._43), up(0.0f, 0.0f, 1.0f);
    D3DXMatrixLookAtLH(&m_View, &eye, &at, &up);
    // Three columns are enough: the fourth is 0 in both rows of a view matrix.
    for (int c = 0; c < 3; ++c) std::swap(m_View.m[0][c], m_View.m[1][c]);
  }
  if (m_Mirror) {
    D3DXMATRIX a;
    D3DXMatrixMultiply(&a, &m_MirrorPre, &m_View);
    D3DXMatrixMultiply(&m_View, &a, &m_MirrorPost);
  }
  // With row vectors, the view's second column is the camera's up axis in world space, and the
  // third its line of sight.
  const D3DXVECTOR3 up(m_View._12, m_View._22, m_View._32);
  D3DXVec3Normalize(&m_Up, &up);
}

D3DXVECTOR3 Camera::GetUpVector() {
  BuildView();
  return m_SwizzleYZ ? D3DXVECTOR3(m_Up.x, m_Up.z, m_Up.y) : m_Up;
}

D3DXVECTOR3 Camera::GetViewDirection() {
  BuildView();
  return m_SwizzleYZ ? D3DXVECTOR3(m_View._13, m_View._33, m_View._23)
                     : D3DXVECTOR3(m_View._13, m_View._23, m_View._33);
}

void Camera::UpdateFrustumPlanes() {
  D3DXMATRIX viewProjection;
  D3DXMatrixMultiply(&viewProjection, &m_View, &m_Projection);
  ExtractFrustumPlanes(viewProjection, m_FrustumPlanes);
}

// The order matters: the planes come from m_View, so BuildView runs first, and the shared copy is
// taken last.
void Camera::Apply(IDirect3DDevice8*) {
  BuildView();
  CRenderDevice* renderDevice = CRenderDevice::Instance();
  *renderDevice->TransformSlot(D3DTS_VIEW) = m_View;
  if (IDirect3DDevice8* device = renderDevice->GetDevice()) device->SetTransform(D3DTS_VIEW, &m_View);
  renderDevice->SetTransform(D3DTS_PROJECTION, &m_Projection);
  UpdateFrustumPlanes();
  for (int i = 0; i < 6; ++i) g_CurrentFrustumPlanes[i] = m_FrustumPlanes[i];
}
