// A generated skinned, bump-mapped object drawn on the GL device: two quads,
// each weighted wholly to one of two bones, under a point light at the
// camera. After the right bone moves up, the right quad is drawn where the
// bone took it (probes), and the whole frame matches a reference frame: the
// same quads posed by hand into an unskinned mesh with the same material,
// drawn alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "DeviceFixture.h"
#include "ReferencePicture.h"
#include "SceneTestSupport.h"
#include "d3dapp/RenderDevice.h"
#include "imagewriter/Bmp.h"
#include "packagewriter/MaterialRecord.h"
#include "packagewriter/PackageWriter.h"
#include "packagewriter/SceneRecords.h"
#include "scene/GeomObject.h"
#include "scene/Scene.h"
#include "scene/SkinningModifier.h"

namespace {

using namespace reference_picture;

constexpr uint32_t kSkinnedFvf = D3DFVF_XYZB4 | D3DFVF_LASTBETA_UBYTE4 | D3DFVF_NORMAL | D3DFVF_TEX1;
constexpr uint32_t kPlainFvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1;
constexpr float kDepth = -10.0f;
constexpr float kLift = 2.0f;  // the right bone's move up

// A quad from (x0, y0) to (x1, y1) at the depth, facing the camera, in
// vertices of the format: skinned ones weighted wholly to bone.
void AppendQuad(std::vector<float>& floats, std::vector<uint16_t>& indices, float x0, float y0, float x1, float y1,
                bool skinned, uint8_t bone) {
  const uint16_t base = uint16_t(floats.size() / (skinned ? 12 : 8));
  const float corners[4][4] = {{x0, y0, 0, 1}, {x0, y1, 0, 0}, {x1, y1, 1, 0}, {x1, y0, 1, 1}};
  uint32_t packed = 0xFFFFFF00u | bone;
  float packedFloat;
  std::memcpy(&packedFloat, &packed, 4);
  for (const auto& c : corners) {
    floats.insert(floats.end(), {c[0], c[1], kDepth});
    if (skinned) floats.insert(floats.end(), {1, 0, 0, packedFloat});
    floats.insert(floats.end(), {0, 0, 1, c[2], c[3]});
  }
  for (uint16_t i : {0, 1, 2, 0, 2, 3}) indices.push_back(uint16_t(base + i));
}

std::vector<uint8_t> GeomRecord(uint32_t fvf, const std::vector<float>& floats, const std::vector<uint16_t>& indices,
                                std::vector<std::pair<std::string, uint16_t>> bones, const float* key = nullptr) {
  FileStorage::MeshRecord mesh;
  mesh.fvf = fvf;
  mesh.vertexCount = uint16_t(floats.size() * 4 / FileStorage::FvfStride(fvf));
  mesh.vertices.resize(floats.size() * 4);
  // memcpy takes no null pointer, even for no bytes, and an empty list has one.
  if (!floats.empty()) std::memcpy(mesh.vertices.data(), floats.data(), mesh.vertices.size());
  mesh.indices = indices;
  mesh.material = "Skin";
  mesh.bones = std::move(bones);
  FileStorage::GeomObjectRecord record;
  record.object.keys.resize(1);
  if (key) std::memcpy(record.object.keys[0].matrix, key, 64);
  if (!floats.empty()) record.frames.push_back({0, {mesh}});
  std::vector<uint8_t> bytes;
  EXPECT_TRUE(FileStorage::WriteGeomObjectRecord(record, bytes));
  return bytes;
}

// Camera at the origin looking down -z, a point light beside it, and the
// bump-mapped material.
void AddStage(FileStorage::CPackageWriter& writer) {
  FileStorage::CameraRecord camera;
  camera.object.keys.resize(1);
  D3DXMATRIX projection;
  D3DXMatrixPerspectiveFovLH(&projection, D3DX_PI / 2, 1.0f, 1.0f, 100.0f);
  std::memcpy(camera.projection, &projection, sizeof camera.projection);
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(FileStorage::WriteCameraRecord(camera, bytes));
  writer.AddEntry("Camera", "C", bytes);
  FileStorage::LightRecord light;
  light.object.keys.resize(1);
  light.object.keys[0].matrix[12] = 2;
  light.object.keys[0].matrix[13] = 1;
  light.type = 1;
  light.position[0] = 2, light.position[1] = 1;
  light.range = 100;
  light.ambient[0] = light.ambient[1] = light.ambient[2] = 0.2f;
  bytes.clear();
  ASSERT_TRUE(FileStorage::WriteLightRecord(light, bytes));
  writer.AddEntry("Lamp", "L", bytes);
  // A warm diffuse map, and a bump map whose left half leans towards +u.
  writer.AddEntry("warm.bmp", "BMP", imagewriter::EncodeBmp24(8, 8, std::vector<uint32_t>(64, 0xE0A060)));
  std::vector<uint32_t> bumps(64);
  for (int i = 0; i < 64; ++i) bumps[i] = i % 8 < 4 ? 0xCC80E5 : 0x8080FF;
  writer.AddEntry("bumps.bmp", "BMP", imagewriter::EncodeBmp24(8, 8, bumps));
  FileStorage::MaterialRecord material;
  material.maps.push_back({FileStorage::kMaterialMapDiffuse, {0, 0, {{"warm.bmp", 0, 0}}}});
  material.maps.push_back({FileStorage::kMaterialMapBump, {0, 0, {{"bumps.bmp", 0, 0}}}});
  writer.AddEntry("Skin", "M", FileStorage::WriteMaterialRecord(material));
}

class SkinnedRenderGLTest : public d3d8test::GLDeviceFixture {
 protected:
  void SetUp() override {
    GLDeviceFixture::SetUp();
    CRenderDevice::Instance()->ResetCache(device_);
  }
  void TearDown() override {
    m_Scene.reset();
    CRenderDevice::Instance()->ReleaseDevice();
    CRenderDevice::Instance()->ResetCache(nullptr);
    GLDeviceFixture::TearDown();
  }

  void Load(FileStorage::CPackageWriter& writer, const std::string& name) {
    const std::string path = ::testing::TempDir() + name;
    ASSERT_TRUE(writer.WriteFile(path));
    m_Scene.reset(new Scene(device_));
    ASSERT_TRUE(m_Scene->Load(path, 0xFFFF, nullptr));
  }

  Picture Draw() {
    EXPECT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0), D3D_OK);
    EXPECT_EQ(device_->BeginScene(), D3D_OK);
    m_Scene->Render();
    EXPECT_EQ(device_->EndScene(), D3D_OK);
    return ReadBackBuffer(device_);
  }

  std::unique_ptr<Scene> m_Scene;
};

TEST_F(SkinnedRenderGLTest, ASkinnedBumpMappedObjectFollowsItsBones) {
  // The skinned object and its two bones, at the bind pose.
  FileStorage::CPackageWriter skinned;
  AddStage(skinned);
  std::vector<float> floats;
  std::vector<uint16_t> indices;
  AppendQuad(floats, indices, -8, -3, -2, 3, true, 0);
  AppendQuad(floats, indices, 2, -3, 8, 3, true, 1);
  skinned.AddEntry("Skin01", "GO", GeomRecord(kSkinnedFvf, floats, indices, {{"BoneLeft", 0}, {"BoneRight", 1}}));
  const float left[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -5, 0, kDepth, 1};
  const float right[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 0, kDepth, 1};
  skinned.AddEntry("BoneLeft", "GO", GeomRecord(kPlainFvf, {}, {}, {}, left));
  skinned.AddEntry("BoneRight", "GO", GeomRecord(kPlainFvf, {}, {}, {}, right));
  Load(skinned, "skinned_render.SSS");
  GeomObject* skin = m_Scene->FindGeomObject("Skin01");
  ASSERT_NE(skin, nullptr);
  Mesh* mesh = skin->GetMesh(0);
  ASSERT_NE(mesh->GetActiveTangentStream(), nullptr) << "the bump-mapped material asked for tangent frames";

  scene_test::ManualClock clock;
  SkeletalAnimationModifierSSE modifier(*m_Scene, &clock);
  skin->AddModifier(&modifier);
  m_Scene->Update();  // binds at the pose of the package
  Object* bone = m_Scene->FindObject("BoneRight");
  bone->m_Local._42 += kLift;
  bone->OnTransformChanged();
  for (double t : {1.0, 2.0}) {  // the bones update after the skin: twice
    clock.Set(t);
    m_Scene->Update();
  }
  ASSERT_GE(modifier.GetRefreshCount(), 1u);
  const Picture frame = Draw();
  skin->m_Modifiers.clear();

  // The right quad moved up: its new top edge shows, its old bottom edge
  // does not; the left quad stayed.
  auto lit = [&](int x, int y) { return Difference(frame[y * kSize + x], 0) > 24; };
  const int leftX = kSize / 2 - kSize / 4, rightX = kSize / 2 + kSize / 4;
  EXPECT_TRUE(lit(leftX, kSize / 2)) << "left quad";
  EXPECT_TRUE(lit(rightX, kSize / 2 - int(kSize * 0.22))) << "right quad, raised";
  EXPECT_FALSE(lit(rightX, kSize / 2 + int(kSize * 0.12))) << "where the right quad's bottom was";

  // The reference: the same quads posed by hand, unskinned.
  FileStorage::CPackageWriter posed;
  AddStage(posed);
  floats.clear();
  indices.clear();
  AppendQuad(floats, indices, -8, -3, -2, 3, false, 0);
  AppendQuad(floats, indices, 2, -3 + kLift, 8, 3 + kLift, false, 1);
  posed.AddEntry("Posed01", "GO", GeomRecord(kPlainFvf, floats, indices, {}));
  Load(posed, "posed_render.SSS");
  m_Scene->Update();
  const Picture reference = Draw();

  double sum = 0;
  int far = 0;
  Picture difference(frame.size());
  for (size_t i = 0; i < frame.size(); ++i) {
    const int d = Difference(frame[i], reference[i]);
    sum += d;
    far += d > 24;
    difference[i] = uint32_t(std::min(255, d * 4)) * 0x010101u;
  }
  const double mean = sum / double(frame.size());
  const int kMaxFarPixels = 24;           // the quads' edge pixels may round the other way
  const double kMaxMeanDifference = 1.0;  // rounding only, everywhere else
  if (far > kMaxFarPixels || mean > kMaxMeanDifference) {
    WriteBmp("skinned_render_actual.bmp", frame);
    WriteBmp("skinned_render_reference.bmp", reference);
    WriteBmp("skinned_render_difference.bmp", difference);
  }
  EXPECT_LE(far, kMaxFarPixels) << "see skinned_render_*.bmp in the build folder";
  EXPECT_LE(mean, kMaxMeanDifference);
}

}  // namespace
