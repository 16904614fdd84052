// The projected shadow on the GL device: a small caster above a flat grey
// stone, seen from straight above; the shadow camera far above it. Pixel
// probes compare the stone with and without the shadow pass.
#include "product/ProjectionShadow.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "DeviceFixture.h"
#include "QuadRecord.h"
#include "d3dapp/RenderDevice.h"
#include "d3dx8.h"
#include "packagewriter/PackageWriter.h"
#include "packagewriter/SceneRecords.h"
#include "scene/Camera.h"
#include "scene/GeomObject.h"
#include "scene/Scene.h"
#include "utils/Log.h"
#include "utils/TuningControl.h"

namespace {

// A square of side 2 * half at height z, facing up, in one colour.
std::vector<uint8_t> Square(float half, float z, uint32_t colour) {
  return producttest::QuadRecord(-half, -half, half, half, z, z, z, z, colour);
}

// A camera at (x, y, z) looking straight down (its negative local z).
std::vector<uint8_t> CameraAbove(float x, float y, float z) {
  FileStorage::CameraRecord camera;
  camera.object.keys.resize(1);
  camera.object.keys[0].matrix[12] = x;
  camera.object.keys[0].matrix[13] = y;
  camera.object.keys[0].matrix[14] = z;
  D3DXMATRIX projection;
  D3DXMatrixPerspectiveFovLH(&projection, D3DX_PI / 2, 1.0f, 1.0f, 2000.0f);
  std::memcpy(camera.projection, &projection, sizeof camera.projection);
  std::vector<uint8_t> bytes;
  EXPECT_TRUE(FileStorage::WriteCameraRecord(camera, bytes));
  return bytes;
}

TEST(ShadowColourTest, ChannelsBecomeRoundedBytesOfAnOpaqueColour) {
  const struct {
    float r, g, b;
    D3DCOLOR colour;
  } cases[] = {{0.19f, 0.24f, 0.31f, 0xFF303D4Fu},  // the built-in shadow colour
               {0.5f, 1.0f, 0.0f, 0xFF80FF00u},
               {1.2f, -0.1f, 0.001f, 0xFFFF0000u}};
  for (const auto& c : cases) EXPECT_EQ(ShadowColour(c.r, c.g, c.b), c.colour) << c.r << ", " << c.g << ", " << c.b;
}

class ProjectionShadowGLTest : public d3d8test::GLDeviceFixture {
 protected:
  void SetUp() override {
    GLDeviceFixture::SetUp();
    CRenderDevice::Instance()->ResetCache(device_);
    ASSERT_TRUE(tuning.LoadControlResource());

    FileStorage::CPackageWriter writer;
    // The view covers 60 x 60 units of the stone; the shadow camera, a little
    // off the vertical so that it can look at the snail, takes in about 32 x
    // 32 units around it with its 0.032 rad.
    writer.AddEntry("Camera", "C", CameraAbove(0.0f, 0.0f, 30.0f));
    writer.AddEntry("Camera_shadow01", "C", CameraAbove(0.0f, -50.0f, 1000.0f));
    writer.AddEntry("Stone01", "GO", Square(100.0f, 0.0f, 0xFFC0C0C0));
    writer.AddEntry("Snail01", "GO", Square(5.0f, 10.0f, 0xFFFFFFFF));
    FileStorage::GeomObjectRecord dummy;
    dummy.object.keys.resize(1);
    std::vector<uint8_t> dummyBytes;
    ASSERT_TRUE(FileStorage::WriteGeomObjectRecord(dummy, dummyBytes));
    writer.AddEntry("Snail_Dummy01", "GO", dummyBytes);
    const std::string path = ::testing::TempDir() + "shadow_scene_" + std::to_string(getpid()) + ".SSS";
    ASSERT_TRUE(writer.WriteFile(path));
    scene = std::make_unique<Scene>(device_);
    ASSERT_TRUE(scene->Load(path, 0xFFFF, nullptr));
    scene->GetRoot()->UpdateTree();
    ASSERT_EQ(scene->GetActiveCamera(), scene->FindCamera("Camera"));
  }
  void TearDown() override {
    shadows.reset();
    scene.reset();
    CRenderDevice::Instance()->ReleaseDevice();
    CRenderDevice::Instance()->ResetCache(nullptr);
    GLDeviceFixture::TearDown();
  }

  // Draws the stone (unlit, its vertex colour) from the view camera, then
  // `after` (the shadow pass, or a part of it).
  template <typename After>
  void DrawFrameThen(After after) {
    ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0), D3D_OK);
    ASSERT_EQ(device_->BeginScene(), D3D_OK);
    scene->GetActiveCamera()->Apply(device_);
    CRenderDevice::Instance()->PushStates();
    CRenderDevice::Instance()->SetRenderState(D3DRS_LIGHTING, FALSE);
    scene->FindGeomObject("Stone01")->Draw(device_, 0);
    CRenderDevice::Instance()->PopStates();
    after();
    ASSERT_EQ(device_->EndScene(), D3D_OK);
  }
  void DrawFrame(bool withShadow) {
    DrawFrameThen([&] {
      if (withShadow) shadows->DrawShadows();
    });
  }
  static int Channel(DWORD colour, int shift) { return int((colour >> shift) & 0xFF); }

  TuningControl::CControl tuning;
  std::unique_ptr<Scene> scene;
  std::unique_ptr<CSceneShadows> shadows = std::make_unique<CSceneShadows>();
};

TEST_F(ProjectionShadowGLTest, TheSnailDarkensTheStoneUnderItAndLeavesTheRestAlone) {
  shadows->InitShadows(*scene, tuning, device_);
  ASSERT_TRUE(shadows->IsCreated());
  ASSERT_NE(shadows->GetProjectionShadow(), nullptr);
  EXPECT_TRUE(shadows->GetProjectionShadow()->IsValid());
  ASSERT_EQ(shadows->GetProjectionShadow()->GetReceivers().size(), 1u);
  EXPECT_EQ(shadows->GetProjectionShadow()->GetReceivers()[0]->GetName(), "Stone01ShadowedObject");
  EXPECT_EQ(scene->FindObject("Stone01ShadowedObject"), nullptr) << "the copy is not part of the scene";
  ASSERT_EQ(shadows->GetShadowCasters().size(), 1u) << "no Shell01 in this scene";
  Camera* projector = shadows->GetShadowCamera();
  ASSERT_NE(projector, nullptr);
  EXPECT_FLOAT_EQ(projector->m_Fov, 0.032f);
  EXPECT_EQ(projector->m_pTarget, scene->FindObject("Snail_Dummy01"));

  DrawFrame(false);
  const DWORD plainCentre = Pixel(32, 32), plainInside = Pixel(44, 44), plainOutside = Pixel(4, 4);
  DrawFrame(true);
  const DWORD centre = Pixel(32, 32), inside = Pixel(44, 44), outside = Pixel(4, 4);
  // Under the snail the stone is multiplied by 2 x the blue-grey silhouette
  // (0.19, 0.24, 0.31).
  const float shadow[3] = {0.19f, 0.24f, 0.31f};
  for (int k = 0; k < 3; ++k)
    EXPECT_NEAR(Channel(centre, 16 - 8 * k), 2.0f * shadow[k] * Channel(plainCentre, 16 - 8 * k), 12.0f)
        << "channel " << k << std::hex << " of " << centre;
  // Inside the shadow texture away from the silhouette (x 2 x 128/255, and
  // a few percent more: the blur's weights of 64/255 for each of 4 samples
  // add up to a little over one in every pass) and outside it (the border,
  // x 2 x 127/255): as good as unchanged.
  EXPECT_TRUE(d3d8test::ColorNear(inside, plainInside, 12)) << std::hex << inside;
  EXPECT_TRUE(d3d8test::ColorNear(outside, plainOutside, 4)) << std::hex << outside;

  // A neutral grey silhouette leaves no visible shadow.
  for (const char* channel : {"Shadow.Color.r", "Shadow.Color.g", "Shadow.Color.b"})
    *tuning.GetValuePtr(channel) = 0.5f;
  DrawFrame(true);
  EXPECT_TRUE(d3d8test::ColorNear(Pixel(32, 32), plainCentre, 12)) << std::hex << Pixel(32, 32);

  // A black silhouette makes the covered stone black. A narrower shadow
  // camera keeps the shadow where it is but blurs it over less of the
  // stone: just outside the snail the stone gets lighter.
  for (const char* channel : {"Shadow.Color.r", "Shadow.Color.g", "Shadow.Color.b"})
    *tuning.GetValuePtr(channel) = 0.0f;
  DrawFrame(true);
  EXPECT_TRUE(d3d8test::ColorNear(Pixel(32, 32), 0xFF000000, 8)) << std::hex << Pixel(32, 32);
  const int edge = Channel(Pixel(38, 32), 8);
  tuning.NotifyChange("Shadow.CameraFov", 0.016f);
  EXPECT_FLOAT_EQ(projector->m_Fov, 0.016f);
  DrawFrame(true);
  EXPECT_TRUE(d3d8test::ColorNear(Pixel(32, 32), 0xFF000000, 8)) << std::hex << Pixel(32, 32);
  EXPECT_GT(Channel(Pixel(38, 32), 8), edge + 10) << "a sharper edge";
}

// The simple scene hides the snail: with no caster on show the stone keeps
// its own colour everywhere, instead of the few percent the blurred clear
// grey would lighten it by where the shadow texture falls.
TEST_F(ProjectionShadowGLTest, WithoutAVisibleCasterTheStoneIsLeftExactlyAsItWas) {
  shadows->InitShadows(*scene, tuning, device_);
  ASSERT_TRUE(shadows->IsCreated());
  GeomObject* snail = scene->FindGeomObject("Snail01");
  EXPECT_TRUE(shadows->HasCasterToDraw());
  snail->SetVisible(false);
  EXPECT_FALSE(shadows->HasCasterToDraw());
  DrawFrame(false);
  const DWORD plainCentre = Pixel(32, 32), plainInside = Pixel(44, 44), plainOutside = Pixel(4, 4);
  DrawFrame(true);
  EXPECT_EQ(Pixel(32, 32), plainCentre) << std::hex << Pixel(32, 32);
  EXPECT_EQ(Pixel(44, 44), plainInside) << std::hex << Pixel(44, 44);
  EXPECT_EQ(Pixel(4, 4), plainOutside) << std::hex << Pixel(4, 4);
  // Shown again, it casts its shadow again.
  snail->SetVisible(true);
  DrawFrame(true);
  EXPECT_LT(Channel(Pixel(32, 32), 8), Channel(plainCentre, 8) - 40) << std::hex << Pixel(32, 32);
}

// The scene's environment colour is every object's own ambient light, the
// casters' too; in the shadow pass it would paint the silhouettes in it
// instead of the shadow colour, and the shadow would never change with it.
TEST_F(ProjectionShadowGLTest, ACasterInTheScenesAmbientColourStillCastsTheShadowColour) {
  GeomObject* snail = scene->FindGeomObject("Snail01");
  snail->SetAmbientOverride(0xFF707068);
  shadows->InitShadows(*scene, tuning, device_);
  ASSERT_TRUE(shadows->IsCreated());
  DrawFrame(false);
  const DWORD plain = Pixel(32, 32);
  const struct {
    float colour[3];
  } cases[] = {{{0.19f, 0.24f, 0.31f}}, {{0.0f, 0.0f, 0.0f}}, {{0.5f, 0.25f, 0.1f}}};
  for (const auto& c : cases) {
    for (int k = 0; k < 3; ++k)
      *tuning.GetValuePtr(std::string("Shadow.Color.") + "rgb"[k]) = c.colour[k];
    DrawFrame(true);
    const DWORD centre = Pixel(32, 32);
    for (int k = 0; k < 3; ++k)
      EXPECT_NEAR(Channel(centre, 16 - 8 * k), 2.0f * c.colour[k] * Channel(plain, 16 - 8 * k), 12.0f)
          << "channel " << k << " with the shadow colour " << c.colour[0] << ", " << c.colour[1] << ", "
          << c.colour[2] << std::hex << ": " << centre;
  }
  // The snail keeps its ambient colour for the frame.
  EXPECT_TRUE(snail->m_OverrideAmbient);
  EXPECT_EQ(snail->m_AmbientColour, 0xFF707068u);
}

// A frame without a view camera draws no shadow; the fault is logged the
// first time, not once a frame.
TEST_F(ProjectionShadowGLTest, AMissingViewCameraIsLoggedOnceNotEveryFrame) {
  shadows->InitShadows(*scene, tuning, device_);
  ASSERT_TRUE(shadows->IsCreated());
  Camera* view = scene->GetActiveCamera();
  const size_t mark = g_Log.GetText().size();
  for (int frame = 0; frame < 5; ++frame) {
    scene->SetActiveCamera(view);
    DrawFrame(false);
    scene->SetActiveCamera(nullptr);
    ASSERT_EQ(device_->BeginScene(), D3D_OK);
    shadows->DrawShadows();
    ASSERT_EQ(device_->EndScene(), D3D_OK);
  }
  const std::string log = g_Log.GetText().substr(mark);
  const std::string line = "Trying to add NULL as camera for projection shadows";
  const size_t first = log.find(line);
  EXPECT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find(line, first + 1), std::string::npos) << log;
  scene->SetActiveCamera(view);
}

// The receiver pass follows whatever the frame drew last: a pixel shader
// left bound (here one that paints green) must not replace the shadow.
TEST_F(ProjectionShadowGLTest, TheReceiverPassIgnoresAPixelShaderLeftBound) {
  shadows->InitShadows(*scene, tuning, device_);
  ASSERT_TRUE(shadows->IsCreated());
  DrawFrame(true);
  const DWORD shadowed = Pixel(32, 32), beside = Pixel(4, 4);

  const char* green = "ps.1.1\ndef c0, 0, 1, 0, 1\nmov r0, c0\n";
  ID3DXBuffer* tokens = nullptr;
  ASSERT_EQ(D3DXAssembleShader(green, UINT(std::strlen(green)), 0, nullptr, &tokens, nullptr), D3D_OK);
  DWORD shader = 0;
  ASSERT_EQ(device_->CreatePixelShader(static_cast<const DWORD*>(tokens->GetBufferPointer()), &shader), D3D_OK);
  tokens->Release();

  // The frame again, the shadow texture as the last frame left it.
  DrawFrameThen([&] {
    ASSERT_EQ(device_->SetPixelShader(shader), D3D_OK);
    shadows->GetProjectionShadow()->Render(scene->GetActiveCamera());
  });
  EXPECT_TRUE(d3d8test::ColorNear(Pixel(32, 32), shadowed, 4)) << std::hex << Pixel(32, 32) << " for " << shadowed;
  EXPECT_TRUE(d3d8test::ColorNear(Pixel(4, 4), beside, 4)) << std::hex << Pixel(4, 4) << " for " << beside;
  device_->SetPixelShader(0);
  device_->DeletePixelShader(shader);
}

TEST_F(ProjectionShadowGLTest, WithoutARenderTargetThereAreNoShadowsAndDrawingDoesNothing) {
  shadows->InitShadows(*scene, tuning, nullptr);  // no device: the target cannot be made
  EXPECT_FALSE(shadows->IsCreated());
  EXPECT_EQ(shadows->GetProjectionShadow(), nullptr);
  DrawFrame(false);
  const DWORD plain = Pixel(32, 32);
  DrawFrame(true);
  EXPECT_EQ(Pixel(32, 32), plain);
}

}  // namespace
