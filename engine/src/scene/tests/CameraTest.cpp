/*
 * Checks a camera's lens, view matrix, position accessors and frustum planes without a device.
 * Expected matrices come from the D3DX functions or are derived from them, and package records are
 * built in memory and read back through the record constructor. Where the tolerance is 0, the
 * camera has to match to the last bit.
 */
#include "scene/Camera.h"

#include <gtest/gtest.h>

#include "SceneTestSupport.h"
#include "utils/FileStorage.h"

using namespace scene_test;

namespace {

// The failure message counts rows and columns from one, like the _11 to _44 member names.
void ExpectMatrixNear(const D3DXMATRIX& a, const D3DXMATRIX& b, float tolerance) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(a.m[r][c], b.m[r][c], tolerance) << "entry " << r + 1 << c + 1;
}

D3DXMATRIX Perspective(float fov, float aspect, float zn, float zf) {
  D3DXMATRIX p;
  D3DXMatrixPerspectiveFovLH(&p, fov, aspect, zn, zf);
  return p;
}

TEST(CameraLensTest, APlainCameraHasTheDefaultLens) {
  Camera camera("c");
  EXPECT_FLOAT_EQ(camera.m_Fov, 3.14159265f / 2);
  EXPECT_FLOAT_EQ(camera.m_Aspect, 4.0f / 3.0f);
  EXPECT_FLOAT_EQ(camera.m_Near, 10.0f);
  EXPECT_FLOAT_EQ(camera.m_Far, 10000.0f);
  ExpectMatrixNear(camera.m_Projection, Perspective(3.14159265f / 2, 4.0f / 3.0f, 10, 10000), 0);
  EXPECT_EQ(camera.GetType(), Object::kCamera);
}

TEST(CameraLensTest, APackageProjectionGivesItsLensBack) {
  RecordBytes record;
  // With near 2 and far 5000, _33 is 5000 / 4998, about 1.0004. Little of the far distance
  // survives in that fraction, hence its tolerance of 1 below.
  record.ObjectPart("Scene Root", {{0, Identity()}}).Matrix(Perspective(1.0f, 16.0f / 9.0f, 2.0f, 5000.0f));
  FileStorage::CMemoryReader reader(record.bytes);
  Camera camera("Camera01", reader);
  EXPECT_NEAR(camera.m_Fov, 1.0f, 1e-4f);
  EXPECT_NEAR(camera.m_Aspect, 16.0f / 9.0f, 16.0f / 9.0f * 1e-4f);
  EXPECT_NEAR(camera.m_Near, 2.0f, 2e-4f);
  // 1 - P._33 loses digits in single precision.
  EXPECT_NEAR(camera.m_Far, 5000.0f, 1.0f);
  ExpectMatrixNear(camera.m_Projection, Perspective(1.0f, 16.0f / 9.0f, 2.0f, 5000.0f), 1e-3f);

  // A record whose matrix is no perspective, or that ends early, keeps the
  // default lens.
  RecordBytes flat;
  // Identity has _34 = 0 and _44 = 1, where a left-handed perspective has 1 and 0.
  flat.ObjectPart("Scene Root", {{0, Identity()}}).Matrix(Identity());
  FileStorage::CMemoryReader flatReader(flat.bytes);
  Camera identity("flat", flatReader);
  EXPECT_FLOAT_EQ(identity.m_Far, 10000.0f);
  // The matrix is written last, so dropping 8 bytes ends the record inside it.
  std::vector<uint8_t> cut(record.bytes.begin(), record.bytes.end() - 8);
  FileStorage::CMemoryReader shortReader(cut);
  Camera damaged("damaged", shortReader);
  EXPECT_FLOAT_EQ(damaged.m_Fov, 3.14159265f / 2);
}

TEST(CameraLensTest, EachSetterKeepsTheOtherValues) {
  Camera camera("c");
  const D3DXMATRIX before = camera.m_Projection;
  camera.SetAspect(2.0f);
  EXPECT_NE(camera.m_Projection._11, before._11);
  D3DXMATRIX expected = before;
  // Aspect may touch only _11. At the default 90 degree field of view it goes from 1 / (4/3) =
  // 0.75 to 1 / 2 = 0.5, and all other entries must stay exactly as they were.
  expected._11 = camera.m_Projection._11;
  ExpectMatrixNear(camera.m_Projection, expected, 0);
  camera.SetFov(1.0f);
  camera.SetNear(1.0f);
  camera.SetFar(50.0f);
  ExpectMatrixNear(camera.m_Projection, Perspective(1.0f, 2.0f, 1.0f, 50.0f), 0);
}

TEST(CameraViewTest, AnIdentityWorldLooksDownItsNegativeZ) {
  Camera camera("c");
  camera.BuildView();
  // A left-handed view looks along its own +Z, so a world point one unit down -Z must land at view
  // z = 1.
  D3DXVECTOR3 ahead(0, 0, -1), inView;
  D3DXVec3TransformCoord(&inView, &ahead, &camera.m_View);
  EXPECT_NEAR(inView.x, 0.0f, 1e-6f);
  EXPECT_NEAR(inView.y, 0.0f, 1e-6f);
  EXPECT_NEAR(inView.z, 1.0f, 1e-6f);
  const D3DXVECTOR3 up = camera.GetUpVector();
  EXPECT_NEAR(up.y, 1.0f, 1e-6f);
  const D3DXVECTOR3 direction = camera.GetViewDirection();
  EXPECT_NEAR(direction.z, -1.0f, 1e-6f);
}

TEST(CameraViewTest, ATargetGivesTheLookAtWithItsFirstColumnNegated) {
  Camera camera("c");
  Object target("target");
  camera.m_World = Translation(10, -20, 5);
  target.m_World = Translation(-3, 7, 1);
  camera.SetTarget(&target);
  camera.BuildView();
  D3DXMATRIX expected;
  const D3DXVECTOR3 eye(10, -20, 5), at(-3, 7, 1), up(0, 0, 1);
  D3DXMatrixLookAtLH(&expected, &eye, &at, &up);
  // Vectors are rows here, so the first column yields view x; negating it mirrors the picture left
  // to right against the plain look-at.
  for (int r = 0; r < 4; ++r) expected.m[r][0] = -expected.m[r][0];
  ExpectMatrixNear(camera.m_View, expected, 1e-4f);
}

TEST(CameraViewTest, SwizzleExchangesYAndZInPositions) {
  Camera camera("c");
  camera.SetSwizzleYZ(true);
  camera.SetPosition(D3DXVECTOR3(1, 2, 3));
  EXPECT_FLOAT_EQ(camera.m_Local._41, 1);
  EXPECT_FLOAT_EQ(camera.m_Local._42, 3);
  EXPECT_FLOAT_EQ(camera.m_Local._43, 2);
  // SetPosition writes the local matrix but GetPosition reads the world one, so the world is set
  // by hand, already exchanged.
  camera.m_World = Translation(1, 3, 2);
  const D3DXVECTOR3 p = camera.GetPosition();
  EXPECT_EQ(p, D3DXVECTOR3(1, 2, 3));
}

TEST(CameraViewTest, ApplyPublishesTheFrustumPlanesOfViewTimesProjection) {
  Camera camera("c");
  camera.m_World = Translation(0, 0, 100);
  camera.Apply(nullptr);
  const D3DXPLANE* planes = Camera::GetFrustumPlanes();
  // Looking down -Z from z = 100: a point 50 below is inside all six, a
  // point behind the camera is not.
  auto inside = [&](const D3DXVECTOR3& v) {
    // A point counts as inside when it is strictly on the positive side of all six planes; one
    // lying on a plane is outside.
    for (int i = 0; i < 6; ++i)
      if (planes[i].a * v.x + planes[i].b * v.y + planes[i].c * v.z + planes[i].d <= 0) return false;
    return true;
  };
  EXPECT_TRUE(inside(D3DXVECTOR3(0, 0, 50)));
  EXPECT_FALSE(inside(D3DXVECTOR3(0, 0, 150)));
  // At depth 50 the default lens sees 50 up and down and 50 * 4/3, about 67, to each side, so x =
  // 1000 is far out.
  EXPECT_FALSE(inside(D3DXVECTOR3(1000, 0, 50)));
  // The planes are reached through a static function, so the second Apply may write to the same
  // storage. Without a copy the comparison could be of the planes with themselves.
  D3DXPLANE first[6];
  for (int i = 0; i < 6; ++i) first[i] = planes[i];
  camera.Apply(nullptr);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(first[i], planes[i]);
}

}  // namespace
