// The motion code over real geometry objects: the controller starts and
// queries a morph animation of a scene's object through the scene seam, and a
// walkable surface is generated from a geometry object's box and ray test.
#include <gtest/gtest.h>

#include <cstring>

#include "animation/AnimationController.h"
#include "animation/SceneGeometry.h"
#include "animation/UnitSurface.h"
#include "scene/Camera.h"
#include "scene/GeomObject.h"
#include "scene/Scene.h"
#include "scene/SkinningModifier.h"

namespace {

// A mesh in code (no GPU buffers): a square from (0, 0) to (size, size) at
// height z, made of two triangles.
Mesh* Square(GeomObject* owner, float size, float z) {
  Mesh* mesh = new Mesh(owner, nullptr, 0);
  const float v[4][3] = {{0, 0, z}, {size, 0, z}, {size, size, z}, {0, size, z}};
  mesh->fvf = D3DFVF_XYZ;
  mesh->stride = 12;
  mesh->vertexCount = 4;
  mesh->vertexBytes.resize(sizeof v);
  std::memcpy(mesh->vertexBytes.data(), v, sizeof v);
  mesh->indices = {0, 1, 2, 0, 2, 3};
  mesh->faceCount = 2;
  return mesh;
}

TEST(SceneGeometryTest, TheControllerPlaysMorphAnimationsOfTheScenesGeometryObjects) {
  Scene scene(nullptr);
  GeomObject* blob = new GeomObject("Blob");
  blob->AddMesh(Square(blob, 1, 0));
  for (float t : {0.0f, 1.0f, 2.0f}) blob->AddFrameTime(t);
  blob->m_FrameDuration = 1.0f / 30.0f;  // as read from a package
  scene.AddObject(blob);
  scene.AddObject(new Camera("Eye"));
  SceneAnimationGeometry geometry(scene);
  EXPECT_EQ(geometry.FindGeomObject("Blob"), blob);
  EXPECT_EQ(geometry.FindGeomObject("Eye"), nullptr);
  EXPECT_NE(geometry.FindObject("Eye"), nullptr);

  AnimationController controller(&geometry);
  controller.AddMeshAnimation("wobble", blob, 0, 60);
  ASSERT_TRUE(controller.Start("wobble", 1, false, false));
  EXPECT_TRUE(blob->IsMeshAnimationPlaying());
  EXPECT_FLOAT_EQ(blob->m_MeshAnimation.m_Length, 2.0f);
  geometry.SetFrustumTests(blob, false);
  EXPECT_FALSE(blob->GetMesh(0)->visibilityTests);
}

TEST(SceneGeometryTest, TheScenesSkinningModifierIsAttachedByTheController) {
  Scene scene(nullptr);
  GeomObject* snail = new GeomObject("Snail01");
  snail->AddMesh(Square(snail, 1, 0));
  scene.AddObject(snail);
  scene.AddObject(new Object("SnailDummy"));
  SceneAnimationGeometry geometry(scene);
  AnimationController controller(&geometry);
  controller.AddSkeletalAnimation("Snail01", "___", 0, 0, &geometry, "SnailDummy");
  ASSERT_TRUE(controller.IsModifierAttached());
  ASSERT_EQ(snail->GetModifierCount(), 1u);
  auto* modifier = dynamic_cast<SkeletalAnimationModifierSSE*>(snail->GetModifier(0));
  ASSERT_NE(modifier, nullptr);
  EXPECT_TRUE(modifier->IsBound()) << "the controller's first update bound it";
  modifier->SetEnabled(false);
  controller.EnableSkeletalModifier();
  EXPECT_TRUE(modifier->IsEnabled());
}

TEST(SceneGeometryTest, AWalkableSurfaceIsGeneratedFromAGeometryObject) {
  GeomObject ground("Ground");
  ground.AddMesh(Square(&ground, 100, 0));
  D3DXMatrixTranslation(&ground.m_World, 0, 0, 3);
  const SurfaceSource source = MakeSurfaceSource(ground);
  EXPECT_EQ(source.boxMin, D3DXVECTOR3(0, 0, 3));
  EXPECT_EQ(source.boxMax, D3DXVECTOR3(100, 100, 3));
  CUnitSurface surface;
  ASSERT_TRUE(surface.Generate(&source));
  D3DXVECTOR3 point;
  ASSERT_TRUE(surface.GetSurfacePoint(&point, 42, 17));
  EXPECT_NEAR(point.z, 3.0f, 1e-4f);
}

}  // namespace
