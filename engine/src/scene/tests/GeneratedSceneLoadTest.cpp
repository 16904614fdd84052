// The generated clock scene loaded through the engine's scene loader on the
// Direct3D 8 layer's null backend (no display): every object the product
// scene looks up has its kind, every mesh its material, every material the
// effect its maps ask for, and the snail its skin.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "DeviceFixture.h"
#include "d3dapp/RenderDevice.h"
#include "graphics/effects/Material.h"
#include "scene/Camera.h"
#include "scene/GeomObject.h"
#include "scene/Mesh.h"
#include "scene/Object.h"
#include "scene/Scene.h"

namespace {
const bool kHeadless = [] {
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  setenv("QUILLOMER_D3D_BACKEND", "null", 1);
  unsetenv("QUILLOMER_D3D_CAPS");
  return true;
}();

class GeneratedSceneLoadTest : public d3d8test::DeviceFixture {
 protected:
  void SetUp() override {
    DeviceFixture::SetUp();
    CRenderDevice::Instance()->ResetCache(device_);
    scene = std::make_unique<Scene>(device_);
    // No file of that name: the loader falls back to the built-in package.
    ASSERT_TRUE(scene->Load("no-such-file.SSS", 101, nullptr));
  }
  void TearDown() override {
    scene.reset();
    CRenderDevice::Instance()->ReleaseDevice();
    CRenderDevice::Instance()->ResetCache(nullptr);
    DeviceFixture::TearDown();
  }
  std::unique_ptr<Scene> scene;
};

TEST_F(GeneratedSceneLoadTest, ObjectsHaveTheirKindsAndTheFirstCameraIsActive) {
  for (const char* name : {"Arrow_hour01", "Arrow_min01", "Arrow_sec01", "Arrow_data01", "Arrow_day01",
                           "Arrow_hour01shadow", "Arrow_min01shadow", "Arrow_sec_shadow01", "W_moondisk01",
                           "W_face01", "W_glass01", "Grass01", "Grass02", "Leaf01", "Coin01", "Chain01",
                           "Zentrova_logo01", "Stone01", "Snail_surface01", "Snail01", "Shell01", "Axis05",
                           "Snail_Dummy01", "Dummy_snailway01", "Dummy_meter01", "Dummy_meter02",
                           "Snail_bone_shell01", "Snail_bone_tail05"}) {
    const Object* object = scene->FindObject(name);
    ASSERT_NE(object, nullptr) << name;
    EXPECT_EQ(object->GetType(), Object::kGeomObject) << name;
  }
  for (const char* name : {"Camera_projection01", "Camera_shadow01", "Camera1_10a"})
    EXPECT_NE(scene->FindCamera(name), nullptr) << name;
  ASSERT_NE(scene->GetActiveCamera(), nullptr);
  EXPECT_EQ(scene->GetActiveCamera()->GetName(), "Camera1_10a");
  EXPECT_GE(scene->GetLights().size(), 2u);
  EXPECT_NE(scene->GetEnvironmentColour(), 0u);
}

TEST_F(GeneratedSceneLoadTest, MaterialsFindTheEffectsTheirMapsAskFor) {
  const std::map<std::string, std::string> expected = {
      {"Bronze case", "BasicDiffuseBumpLightmapOmni"}, {"Silver dial", "BasicDiffuseBumpLightmapOmni"},
      {"Mechanism hands", "BasicDiffuseBumpLightmapOmni"}, {"Keys crown", "BasicDiffuseBumpLightmapOmni"},
      {"Pebbles", "BasicDiffuseBumpOmni"}, {"Snail skin", "BasicDiffuseBumpOmni"}, {"Shell", "BasicDiffuseBumpOmni"},
      {"Moon disk", "BasicDiffuse"}, {"Leaf", "BasicDiffuse"}, {"Glass", "BasicEnvironment"},
      {"Water 01", "BasicDiffuse"}};
  for (const auto& e : expected) {
    const Material* material = scene->FindMaterial(e.first);
    ASSERT_NE(material, nullptr) << e.first;
    EXPECT_EQ(material->effect.GetName(), e.second) << e.first;
  }
  // The leaf's colour took its cut-out: a diffuse map with its own alpha.
  const Material* leaf = scene->FindMaterial("Leaf");
  EXPECT_TRUE(leaf->effect.IsEnabled(MaterialEffect::kDiffuseAlpha));
  EXPECT_FALSE(leaf->effect.IsEnabled(0));
  // Every mesh of every geometry object has a material, but the walkable
  // surface, which is never drawn.
  for (const auto& entry : scene->GetObjects()) {
    if (entry.second->GetType() != Object::kGeomObject || entry.first == "Snail_surface01") continue;
    const auto* object = static_cast<const GeomObject*>(entry.second);
    for (uint32_t i = 0; i < object->GetMeshCount(); ++i)
      EXPECT_NE(object->GetMesh(i)->material, nullptr) << entry.first;
  }
}

TEST_F(GeneratedSceneLoadTest, SnailMeshIsSkinnedToItsSixteenBones) {
  const auto* snail = static_cast<const GeomObject*>(scene->FindObject("Snail01"));
  ASSERT_EQ(snail->GetMeshCount(), 1u);
  const Mesh* mesh = snail->GetMesh(0);
  EXPECT_EQ(mesh->bones.size(), 16u);
  EXPECT_EQ(mesh->skinData.size(), mesh->vertexCount);
  EXPECT_EQ(mesh->fvf, uint32_t(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1)) << "the skin part is split off";
}
}  // namespace
