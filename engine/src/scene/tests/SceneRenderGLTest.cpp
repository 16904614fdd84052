// A generated scene package drawn on the GL device: a camera, an opaque red
// quad, a half-transparent textured quad in front of it, a blue quad hidden
// behind an occluder, a yellow quad outside the view and a morphing object.
// Pixel probes at the centres of the quads show opaque meshes drawn before
// blended ones, and the culled and occluded objects skipped; the whole frame
// matches a reference image (tests/fixtures/scene_render.bmp, drawn by a
// reference Direct3D 8 from tests/probes/scene_render.cpp: the same camera
// and quads, drawn in the right order with the hidden ones left out).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "DeviceFixture.h"
#include "ReferencePicture.h"
#include "d3dapp/DeviceObjects.h"
#include "d3dapp/RenderDevice.h"
#include "imagewriter/Bmp.h"
#include "packagewriter/MaterialRecord.h"
#include "packagewriter/PackageWriter.h"
#include "packagewriter/SceneRecords.h"
#include "scene/Camera.h"
#include "scene/GeomObject.h"
#include "scene/Scene.h"
#include "utils/FileStorage.h"

namespace {

constexpr uint32_t kFvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_TEX1;

// A square at height z (the camera looks down along -z), from (x0, y0) to
// (x1, y1), in one colour. Occluders are such flat boxes.
std::vector<uint8_t> Square(float x0, float y0, float x1, float y1, float z, uint32_t colour,
                            const std::string& material = "__none__", int frames = 1) {
  struct V {
    float x, y, z, nx, ny, nz;
    uint32_t colour;
    float u, v;
  };
  const V v[4] = {{x0, y0, z, 0, 0, 1, colour, 0, 1},
                  {x0, y1, z, 0, 0, 1, colour, 0, 0},
                  {x1, y1, z, 0, 0, 1, colour, 1, 0},
                  {x1, y0, z, 0, 0, 1, colour, 1, 1}};
  FileStorage::MeshRecord mesh;
  mesh.fvf = kFvf;
  mesh.vertexCount = 4;
  mesh.vertices.resize(sizeof v);
  std::memcpy(mesh.vertices.data(), v, sizeof v);
  mesh.indices = {0, 1, 2, 0, 2, 3};
  mesh.material = material;
  FileStorage::GeomObjectRecord record;
  record.object.keys.resize(1);
  // More than one frame makes a morphing object, whose buffers come from the
  // list of dynamic default-pool buffers.
  for (int frame = 0; frame < frames; ++frame) record.frames.push_back({uint32_t(frame) * 1000, {mesh}});
  std::vector<uint8_t> bytes;
  EXPECT_TRUE(FileStorage::WriteGeomObjectRecord(record, bytes));
  return bytes;
}

// A 4 x 4 24-bit BMP in one colour.
std::vector<uint8_t> Bitmap(uint32_t rgb) { return imagewriter::EncodeBmp24(4, 4, std::vector<uint32_t>(16, rgb)); }

class SceneRenderGLTest : public d3d8test::GLDeviceFixture {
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

  std::unique_ptr<Scene> m_Scene;
};

TEST_F(SceneRenderGLTest, OpaqueMeshesDrawBeforeBlendedOnesAndHiddenObjectsAreSkipped) {
  FileStorage::CPackageWriter writer;
  // The camera at the origin looks down along its negative local z, +x to
  // the right and +y up on the screen.
  FileStorage::CameraRecord camera;
  camera.object.keys.resize(1);
  D3DXMATRIX projection;
  D3DXMatrixPerspectiveFovLH(&projection, D3DX_PI / 2, 1.0f, 1.0f, 100.0f);
  std::memcpy(camera.projection, &projection, sizeof camera.projection);
  std::vector<uint8_t> cameraBytes;
  ASSERT_TRUE(FileStorage::WriteCameraRecord(camera, cameraBytes));
  writer.AddEntry("Camera", "C", cameraBytes);
  // Left half: a red quad, with a half-transparent white one in front of it
  // (drawn after it although its name comes first).
  writer.AddEntry("B_Red", "GO", Square(-9, -9, -1, 9, -10, 0xFFFF0000));
  writer.AddEntry("A_Glass", "GO", Square(-9, -9, -1, 9, -5, 0xFFFFFFFF, "Glass"));
  FileStorage::MaterialRecord glass;
  FileStorage::MapRecord diffuse, alpha;
  diffuse.flags = 2;  // takes the alpha map as its alpha
  diffuse.textures.push_back({"white.bmp", 0, 0});
  alpha.textures.push_back({"grey.bmp", 0, 0});
  glass.maps = {{FileStorage::kMaterialMapDiffuse, diffuse}, {FileStorage::kMaterialMapAlpha, alpha}};
  writer.AddEntry("Glass", "M", FileStorage::WriteMaterialRecord(glass));
  writer.AddEntry("white.bmp", "BMP", Bitmap(0xFFFFFF));
  writer.AddEntry("grey.bmp", "BMP", Bitmap(0x808080));
  // Right half: a blue quad behind an occluder; and a yellow quad behind
  // the camera.
  writer.AddEntry("Blue", "GO", Square(4, -6, 16, 6, -20, 0xFF0000FF));
  writer.AddEntry("DoorOccluder", "GO", Square(1, -8, 8, 8, -8, 0xFF00FF00));
  writer.AddEntry("Yellow", "GO", Square(-9, -9, 9, 9, 10, 0xFFFFFF00));
  const std::string path = ::testing::TempDir() + "scene_render_" + std::to_string(getpid()) + ".SSS";
  ASSERT_TRUE(writer.WriteFile(path));

  m_Scene.reset(new Scene(device_));
  ASSERT_TRUE(m_Scene->Load(path, 0xFFFF, nullptr));
  ASSERT_NE(m_Scene->GetActiveCamera(), nullptr);
  ASSERT_EQ(m_Scene->GetTransparentList().size(), 1u);
  EXPECT_EQ(m_Scene->GetTransparentList()[0].object, m_Scene->FindGeomObject("A_Glass"));

  CRenderDevice* renderDevice = CRenderDevice::Instance();
  ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0), D3D_OK);
  ASSERT_EQ(device_->BeginScene(), D3D_OK);
  renderDevice->SetRenderState(D3DRS_LIGHTING, FALSE);
  m_Scene->Render();
  ASSERT_EQ(device_->EndScene(), D3D_OK);

  // Left: white at half over red. Drawn the other way round, the red quad
  // behind would fail the depth test and leave white over black.
  EXPECT_TRUE(d3d8test::ColorNear(Pixel(kWidth / 4, kHeight / 2), 0xFFFF8080, 24));
  // Right: the occluder is not drawn and hides the blue quad: black.
  EXPECT_TRUE(d3d8test::ColorNear(Pixel(3 * kWidth / 4, kHeight / 2), 0xFF000000, 8));
  GeomObject* blue = m_Scene->FindGeomObject("Blue");
  EXPECT_TRUE(blue->GetMesh(0)->occluded);
  EXPECT_FALSE(m_Scene->FindGeomObject("Yellow")->GetMesh(0)->visible) << "outside the frustum";

  // The whole frame against the reference. The quads' edge pixels may round
  // differently between rasterisers; the mean must stay at rounding level.
  using namespace reference_picture;
  const Picture frame = ReadBackBuffer(device_);
  Picture reference;
  const std::string referencePath = std::string(QUILLOMER_SCENE_TEST_DATA) + "/scene_render.bmp";
  if (!ReadBmp(referencePath, &reference)) {
    WriteBmp("scene_render_actual.bmp", frame);
    FAIL() << "no reference " << referencePath << "; this frame is scene_render_actual.bmp in the build folder";
  }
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
  const int kMaxFarPixels = 32;           // one column or row along a quad's edge
  const double kMaxMeanDifference = 1.0;  // rounding only, everywhere else
  if (far > kMaxFarPixels || mean > kMaxMeanDifference) {
    WriteBmp("scene_render_actual.bmp", frame);
    WriteBmp("scene_render_difference.bmp", difference);
  }
  EXPECT_LE(far, kMaxFarPixels) << "see scene_render_actual.bmp and _difference.bmp in the build folder";
  EXPECT_LE(mean, kMaxMeanDifference);

  // Without the occluder the blue quad shows.
  m_Scene->FindGeomObject("DoorOccluder")->m_Visible = true;
  ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0), D3D_OK);
  ASSERT_EQ(device_->BeginScene(), D3D_OK);
  m_Scene->Render();
  ASSERT_EQ(device_->EndScene(), D3D_OK);
  EXPECT_TRUE(d3d8test::ColorNear(Pixel(3 * kWidth / 4, kHeight / 2), 0xFF00FF00, 8)) << "the occluder itself";
}

// Default-pool mesh buffers (a morphing object's from the buffer list, and a
// clone's own unoptimised D3DX buffers) go before a device reset, which
// Direct3D refuses while any is held, and come back after it with their
// vertices and indices; the static object's managed buffers stay.
TEST_F(SceneRenderGLTest, DefaultPoolMeshBuffersAreMadeAgainAfterADeviceReset) {
  FileStorage::CPackageWriter writer;
  FileStorage::CameraRecord camera;
  camera.object.keys.resize(1);
  D3DXMATRIX projection;
  D3DXMatrixPerspectiveFovLH(&projection, D3DX_PI / 2, 1.0f, 1.0f, 100.0f);
  std::memcpy(camera.projection, &projection, sizeof camera.projection);
  std::vector<uint8_t> cameraBytes;
  ASSERT_TRUE(FileStorage::WriteCameraRecord(camera, cameraBytes));
  writer.AddEntry("Camera", "C", cameraBytes);
  // Top left the morphing red square, top right the static blue one (10
  // units away, so a unit is 3.2 pixels).
  writer.AddEntry("Morphing", "GO", Square(-9, 1, -1, 9, -10, 0xFFFF0000, "__none__", 2));
  writer.AddEntry("Static", "GO", Square(1, 1, 9, 9, -10, 0xFF0000FF));
  const std::string path = ::testing::TempDir() + "scene_reset_" + std::to_string(getpid()) + ".SSS";
  ASSERT_TRUE(writer.WriteFile(path));
  m_Scene.reset(new Scene(device_));
  ASSERT_TRUE(m_Scene->Load(path, 0xFFFF, nullptr));
  GeomObject* morphing = m_Scene->FindGeomObject("Morphing");
  ASSERT_NE(morphing, nullptr);
  // Its clone with buffers of its own, moved to the bottom left.
  GeomObject* clone = morphing->Clone("_copy", m_Scene.get(), nullptr, false, true, true);
  ASSERT_NE(clone, nullptr);
  D3DXMatrixTranslation(&clone->m_Local, 0, -10, 0);
  clone->OnTransformChanged();
  ASSERT_NE(clone->GetMesh(0)->vertexBuffer, morphing->GetMesh(0)->vertexBuffer);

  auto drawAndProbe = [&](const char* when) {
    ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0), D3D_OK);
    ASSERT_EQ(device_->BeginScene(), D3D_OK);
    CRenderDevice::Instance()->SetRenderState(D3DRS_LIGHTING, FALSE);
    m_Scene->Render();
    ASSERT_EQ(device_->EndScene(), D3D_OK);
    EXPECT_TRUE(d3d8test::ColorNear(Pixel(16, 16), 0xFFFF0000, 8)) << "the morphing square " << when;
    EXPECT_TRUE(d3d8test::ColorNear(Pixel(48, 16), 0xFF0000FF, 8)) << "the static square " << when;
    EXPECT_TRUE(d3d8test::ColorNear(Pixel(16, 48), 0xFFFF0000, 8)) << "the clone " << when;
  };
  drawAndProbe("before the reset");

  InvalidateAllDeviceObjects();
  D3DPRESENT_PARAMETERS pp = {};
  pp.BackBufferWidth = kWidth;
  pp.BackBufferHeight = kHeight;
  pp.BackBufferFormat = D3DFMT_X8R8G8B8;
  pp.BackBufferCount = 1;
  pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
  pp.hDeviceWindow = window_;
  pp.Windowed = TRUE;
  pp.EnableAutoDepthStencil = TRUE;
  pp.AutoDepthStencilFormat = D3DFMT_D24S8;
  pp.Flags = D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
  ASSERT_EQ(device_->Reset(&pp), D3D_OK) << "no default-pool buffer is held";
  CRenderDevice::Instance()->ResetCache(device_);
  ASSERT_EQ(RestoreAllDeviceObjects(device_), D3D_OK);
  drawAndProbe("after the reset");
}

}  // namespace
