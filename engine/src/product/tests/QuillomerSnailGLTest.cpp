// The product's snail frame on the GL device at the highest quality: the
// built-in clock scene loaded by the product, the camera that frames the
// snail's stone chosen by number, the snail set at a fixed place on its track
// and the global timer in fixed steps, so that the run repeats. The snail's
// shell sits on its skinned body, its silhouettes reach the shadow texture in
// the shadow colour, its shadow darkens the stone around it, and the part of
// the frame around the snail is compared in blocks with an accepted picture
// (tests/fixtures/snail_scene.bmp holds only that part; the rest of the
// frame belongs to the water). The whole 512 x 384 screenshot is left as
// snail_scene.bmp in the test's build folder; a failing comparison leaves
// the part as snail_scene_actual.bmp and snail_scene_difference.bmp beside
// it.
//
// QUILLOMER_WRITE_REFERENCE=1 writes the picture as the new reference (after
// looking at it).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "d3d8_platform.h"
#include "d3dapp/DeviceObjects.h"
#include "d3dapp/RenderDevice.h"
#include "d3dapp/RenderToTexture.h"
#include "graphics/effects/Material.h"
#include "imagewriter/Bmp.h"
#include "product/Quillomer.h"
#include "scene/Camera.h"
#include "scene/GeomObject.h"
#include "scene/Mesh.h"
#include "scene/Scene.h"
#include "shell/ShellSettings.h"
#include "utils/Random.h"
#include "utils/Timer.h"

namespace {

constexpr int kWidth = 512, kHeight = 384;
// Where the track takes the snail across its stone, head towards the camera,
// with the shadow beside it to the right.
constexpr float kDistance = 1240.0f;
// The part of the frame that shows the snail and the stone around it.
constexpr int kLeft = 48, kTop = 32, kRight = 336, kBottom = 256, kBlock = 8;

using Picture = std::vector<uint32_t>;  // rows of 0x00RRGGBB, top down

int Channel(uint32_t c, int shift) { return int(c >> shift & 0xFF); }
int Brightness(uint32_t c) { return Channel(c, 16) + Channel(c, 8) + Channel(c, 0); }

void WriteBmp(const std::string& path, int width, int height, const Picture& picture) {
  const std::vector<uint8_t> file = imagewriter::EncodeBmp24(width, height, picture);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
}

// A 24-bit picture of that size (its width a multiple of 4).
bool ReadBmp(const std::string& path, int width, int height, Picture* picture) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const uint32_t row = width * 3;
  if (file.size() != 54 + size_t(row) * height || file[0] != 'B' || file[28] != 24) return false;
  picture->assign(size_t(width) * height, 0);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const uint8_t* p = &file[54 + row * size_t(height - 1 - y) + 3 * size_t(x)];
      (*picture)[size_t(y) * width + x] = uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    }
  return true;
}

// The part of a frame from (left, top) to (right, bottom), not included.
Picture Crop(const Picture& frame, int left, int top, int right, int bottom) {
  Picture part;
  for (int y = top; y < bottom; ++y)
    for (int x = left; x < right; ++x) part.push_back(frame[size_t(y) * kWidth + x]);
  return part;
}

LRESULT CALLBACK Proc(HWND w, UINT m, WPARAM wp, LPARAM lp) { return DefWindowProcA(w, m, wp, lp); }

class QuillomerSnailGLTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Fixed steps of 0.01 s per frame: the skin follows its bones every
    // frame, and the feelers' and the shell's noise repeat.
    g_TimerMode = 1;
    unsetenv("QUILLOMER_D3D_BACKEND");
    unsetenv("QUILLOMER_D3D_CAPS");
    WNDCLASSA wc = {};
    wc.lpfnWndProc = Proc;
    wc.lpszClassName = "Snail Scene Test";
    RegisterClassA(&wc);
    window_ = CreateWindowExA(0, "Snail Scene Test", "", WS_POPUP, 0, 0, kWidth, kHeight, nullptr, nullptr, nullptr,
                              nullptr);
    ASSERT_NE(window_, nullptr);
    d3d_ = Direct3DCreate8(D3D_SDK_VERSION);
    ASSERT_NE(d3d_, nullptr);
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
    ASSERT_EQ(d3d_->CreateDevice(0, D3DDEVTYPE_HAL, window_, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device_),
              D3D_OK);
    CRenderDevice::Instance()->ResetCache(device_);
    app_ = std::make_unique<CQuillomer>();
    app_->m_pd3dDevice = device_;
    app_->m_pRenderDevice = CRenderDevice::Instance();
    ASSERT_TRUE(app_->m_Tuning.LoadControlResource());
  }
  void TearDown() override {
    if (app_) {
      app_->DeleteSceneObjects();
      delete app_->m_pMainScene;
      app_->m_pMainScene = nullptr;
      // The default-pool objects (the water's targets and depth buffers
      // among them) go before the device, as in the application's clean-up.
      InvalidateAllDeviceObjects();
      app_->m_pd3dDevice = nullptr;
      app_.reset();
    }
    CRenderDevice::Instance()->ReleaseDevice();
    CRenderDevice::Instance()->ResetCache(nullptr);
    if (device_) {
      EXPECT_EQ(device_->Release(), 0u) << "the device outlived the test";
    }
    if (d3d_) d3d_->Release();
    if (window_) DestroyWindow(window_);
  }

  // A surface copied into an image surface and read: rows of 0x00RRGGBB.
  Picture ReadSurface(IDirect3DSurface8* surface, UINT* width, UINT* height) {
    D3DSURFACE_DESC desc{};
    surface->GetDesc(&desc);
    *width = desc.Width;
    *height = desc.Height;
    Picture picture(size_t(desc.Width) * desc.Height, 0);
    IDirect3DSurface8* copy = nullptr;
    const bool copied = SUCCEEDED(device_->CreateImageSurface(desc.Width, desc.Height, desc.Format, &copy)) &&
                        SUCCEEDED(device_->CopyRects(surface, nullptr, 0, copy, nullptr));
    EXPECT_TRUE(copied);
    D3DLOCKED_RECT locked;
    if (copied && SUCCEEDED(copy->LockRect(&locked, nullptr, D3DLOCK_READONLY))) {
      for (UINT y = 0; y < desc.Height; ++y)
        for (UINT x = 0; x < desc.Width; ++x)
          picture[size_t(y) * desc.Width + x] =
              reinterpret_cast<const DWORD*>(static_cast<const uint8_t*>(locked.pBits) + y * locked.Pitch)[x] &
              0xFFFFFF;
      copy->UnlockRect();
    }
    if (copy) copy->Release();
    return picture;
  }

  // One frame of the product with the snail at a distance along its track;
  // a frame that does not step the timer shows everything as the one before.
  Picture Frame(float distance, bool step = true) {
    if (step) GetGlobalTimer()->Update();
    app_->m_pSnail->SetDistance(distance);
    EXPECT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0), D3D_OK);
    EXPECT_EQ(device_->BeginScene(), D3D_OK);
    app_->UpdateAndDrawScene();
    EXPECT_EQ(device_->EndScene(), D3D_OK);
    IDirect3DSurface8* back = nullptr;
    EXPECT_EQ(device_->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
    if (!back) return Picture(size_t(kWidth) * kHeight, 0);
    UINT width = 0, height = 0;
    Picture picture = ReadSurface(back, &width, &height);
    back->Release();
    EXPECT_EQ(width, UINT(kWidth));
    EXPECT_EQ(height, UINT(kHeight));
    return picture;
  }

  // The caster pass's picture, before the blur.
  Picture ShadowTarget() {
    RenderToTexture* target = app_->m_Shadows.GetShadowTarget();
    IDirect3DSurface8* level = nullptr;
    if (!target || !target->texture || FAILED(target->texture->GetSurfaceLevel(0, &level))) return {};
    UINT width = 0, height = 0;
    Picture picture = ReadSurface(level, &width, &height);
    level->Release();
    return picture;
  }

  // Pixels of the shadow target within 6 of a colour in every channel.
  static int CountColour(const Picture& picture, D3DCOLOR colour) {
    return int(std::count_if(picture.begin(), picture.end(), [colour](uint32_t c) {
      for (int shift : {0, 8, 16})
        if (std::abs(Channel(c, shift) - Channel(colour, shift)) > 6) return false;
      return true;
    }));
  }

  // The lowest and highest corner of the skinned snail's vertices (world
  // space after skinning).
  void SkinBox(D3DXVECTOR3* low, D3DXVECTOR3* high) {
    *low = D3DXVECTOR3(1e9f, 1e9f, 1e9f);
    *high = D3DXVECTOR3(-1e9f, -1e9f, -1e9f);
    GeomObject* snail = app_->FindGeomObject("Snail01");
    ASSERT_NE(snail, nullptr);
    Mesh* mesh = snail->GetMesh(0);
    BYTE* data = nullptr;
    ASSERT_TRUE(mesh->vertexBuffer && *mesh->vertexBuffer);
    ASSERT_EQ((*mesh->vertexBuffer)->Lock(0, 0, &data, D3DLOCK_READONLY), D3D_OK);
    for (uint32_t v = 0; v < mesh->vertexCount; ++v) {
      const float* p = reinterpret_cast<const float*>(data + size_t(mesh->baseVertex + v) * mesh->stride);
      *low = D3DXVECTOR3(std::min(low->x, p[0]), std::min(low->y, p[1]), std::min(low->z, p[2]));
      *high = D3DXVECTOR3(std::max(high->x, p[0]), std::max(high->y, p[1]), std::max(high->z, p[2]));
    }
    (*mesh->vertexBuffer)->Unlock();
  }

  // The clock scene at the highest quality, shown by camera number (the
  // camera selector off), past the fade-in.
  void LoadAtHighestQuality(int camera, bool water = false) {
    shell::SetIntSetting(app_->m_Settings, "GraphicsQuality", 4);
    app_->m_d3dCaps.PixelShaderVersion = D3DPS_VERSION(1, 4);
    *app_->m_Tuning.GetValuePtr("CameraSelector.Enable") = 0.0f;
    *app_->m_Tuning.GetValuePtr("CameraNo") = float(camera);
    // The snail's frame without the water surface over the stone (its
    // refraction and caustic are the water scene's tests).
    if (!water) *app_->m_Tuning.GetValuePtr("Water.Enable") = 0.0f;
    SRand(1);
    app_->LoadScene();
    ASSERT_NE(app_->GetScene(), nullptr);
    ASSERT_NE(app_->m_pSnail, nullptr);
    ASSERT_TRUE(app_->m_pSnail->IsReady());
    app_->m_SceneTimer.SetTime(10.0f);
    app_->m_SceneTimer.Pause();
  }

  void SetShadowColour(float r, float g, float b) {
    *app_->m_Tuning.GetValuePtr("Shadow.Color.r") = r;
    *app_->m_Tuning.GetValuePtr("Shadow.Color.g") = g;
    *app_->m_Tuning.GetValuePtr("Shadow.Color.b") = b;
  }

  HWND window_ = nullptr;
  IDirect3D8* d3d_ = nullptr;
  IDirect3DDevice8* device_ = nullptr;
  std::unique_ptr<CQuillomer> app_;
};

TEST_F(QuillomerSnailGLTest, TheSnailCarriesItsShellOverItsStoneAndCastsASoftShadow) {
  // Camera 6: the shot that frames the snail's stone, held at its first key.
  LoadAtHighestQuality(6);
  ASSERT_TRUE(app_->m_Shadows.IsCreated());
  ASSERT_NE(app_->m_Shadows.GetProjectionShadow(), nullptr);
  EXPECT_TRUE(app_->m_Shadows.GetProjectionShadow()->IsValid());
  EXPECT_EQ(app_->m_Shadows.GetShadowCasters().size(), 2u) << "the snail and its shell";

  // The shell rides on the body wherever the track takes the snail: over
  // the skinned vertices and a little above their top (the shell's coil
  // centre; its lower whorls rest on the back). The skin is updated before
  // the snail's bones in the scene's order, so it follows them a frame
  // later: two frames at each place.
  const Object* shell = app_->GetScene()->FindObject("Shell01");
  ASSERT_NE(shell, nullptr);
  for (float distance : {1100.0f, kDistance}) {
    Frame(distance);
    Frame(distance);
    D3DXVECTOR3 low, high;
    SkinBox(&low, &high);
    const D3DXVECTOR3 at(shell->m_World._41, shell->m_World._42, shell->m_World._43);
    EXPECT_GT(at.x, low.x) << distance;
    EXPECT_LT(at.x, high.x) << distance;
    EXPECT_GT(at.y, low.y) << distance;
    EXPECT_LT(at.y, high.y) << distance;
    EXPECT_GT(at.z, high.z) << distance;
    EXPECT_LT(at.z, high.z + 30.0f) << distance;
  }

  const Picture shot = Frame(kDistance);
  ASSERT_EQ(app_->GetScene()->GetActiveCamera(), app_->GetScene()->FindCamera("Camera2_12a"));
  WriteBmp("snail_scene.bmp", kWidth, kHeight, shot);
  // The silhouettes are drawn in the shadow colour (the scene's environment
  // colour, the casters' own ambient light, must not colour them), about a
  // fifth of the shadow texture.
  const Picture silhouettes = ShadowTarget();
  ASSERT_FALSE(silhouettes.empty());
  const int shadowPixels = CountColour(silhouettes, ShadowColour(0.19f, 0.24f, 0.31f));
  EXPECT_GT(shadowPixels, int(silhouettes.size() / 20));
  EXPECT_EQ(CountColour(silhouettes, app_->GetScene()->GetEnvironmentColour()), 0);
  EXPECT_GT(CountColour(silhouettes, 0x808080), int(silhouettes.size() / 2)) << "the neutral grey around them";

  // The same frame with neutral grey silhouettes: no shadow. The shadow is
  // the stone's pixels around the snail that the silhouettes darken.
  SetShadowColour(0.5f, 0.5f, 0.5f);
  const Picture unshadowed = Frame(kDistance, false);
  EXPECT_EQ(CountColour(ShadowTarget(), ShadowColour(0.19f, 0.24f, 0.31f)), 0);
  int darkened = 0, outside = 0;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const size_t i = size_t(y) * kWidth + x;
      if (Brightness(shot[i]) * 10 >= Brightness(unshadowed[i]) * 8) continue;  // less than 20 % darker
      ++darkened;
      outside += x < kLeft || x >= kRight || y < kTop || y >= kBottom;
    }
  printf("pixels at least 20 %% darker in the shadow: %d\n", darkened);
  EXPECT_GT(darkened, 300) << "pixels at least 20 % darker in the shadow";
  EXPECT_LT(darkened, (kRight - kLeft) * (kBottom - kTop) / 4) << "a shadow, not a darker stone";
  EXPECT_EQ(outside, 0) << "the shadow stays beside the snail";

  // The snail, its shell and its shadow on the stone against the accepted
  // picture of that part of the frame, in blocks (a block's mean colour):
  // edges may fall on the other side of a pixel with another Mesa.
  constexpr int kPartWidth = kRight - kLeft, kPartHeight = kBottom - kTop;
  const Picture part = Crop(shot, kLeft, kTop, kRight, kBottom);
  const std::string reference = std::string(QUILLOMER_SNAIL_TEST_DATA) + "/snail_scene.bmp";
  if (const char* write = getenv("QUILLOMER_WRITE_REFERENCE"); write && std::string(write) == "1")
    WriteBmp(reference, kPartWidth, kPartHeight, part);
  Picture expected;
  ASSERT_TRUE(ReadBmp(reference, kPartWidth, kPartHeight, &expected)) << reference;
  int blocks = 0, far = 0;
  Picture difference(part.size(), 0);
  for (int by = 0; by < kPartHeight; by += kBlock)
    for (int bx = 0; bx < kPartWidth; bx += kBlock) {
      int worst = 0;
      for (int shift : {0, 8, 16}) {
        int a = 0, e = 0;
        for (int y = by; y < by + kBlock; ++y)
          for (int x = bx; x < bx + kBlock; ++x) {
            a += Channel(part[size_t(y) * kPartWidth + x], shift);
            e += Channel(expected[size_t(y) * kPartWidth + x], shift);
          }
        worst = std::max(worst, std::abs(a - e) / (kBlock * kBlock));
      }
      ++blocks;
      far += worst > 20;
      const uint32_t g = uint32_t(std::min(255, worst * 4));
      for (int y = by; y < by + kBlock; ++y)
        for (int x = bx; x < bx + kBlock; ++x) difference[size_t(y) * kPartWidth + x] = g << 16 | g << 8 | g;
    }
  EXPECT_LE(far, blocks / 25) << "blocks whose mean colour differs by more than 20";
  if (HasFailure()) {
    WriteBmp("snail_scene_actual.bmp", kPartWidth, kPartHeight, part);
    WriteBmp("snail_scene_difference.bmp", kPartWidth, kPartHeight, difference);
  }
}

TEST_F(QuillomerSnailGLTest, TheWaterLeavesNoPixelAtTheClearColourAroundTheStone) {
  // Camera 6 with the water on: the frame is cleared to black, and every
  // pixel is covered by the stone, the snail, the ground or the water
  // surface, so none keeps the clear colour. Where the stone's edge only
  // just lies behind the surface's depth (laid before the stone), the
  // shadow's receiver pass, biased nearer, must not write its depth there:
  // the surface would then fail its own depth test and leave a black rim.
  LoadAtHighestQuality(6, true);
  ASSERT_NE(*app_->m_Tuning.GetValuePtr("Water.Enable"), 0.0f);
  Frame(kDistance);
  const Picture shot = Frame(kDistance);
  ASSERT_EQ(app_->GetScene()->GetActiveCamera(), app_->GetScene()->FindCamera("Camera2_12a"));
  const int cleared = int(std::count(shot.begin(), shot.end(), 0u));
  if (cleared > 0) WriteBmp("snail_water_actual.bmp", kWidth, kHeight, shot);
  EXPECT_EQ(cleared, 0) << "pixels left at the clear colour";
}

// The silver dial and rim and the bronze case reflect the scene's cube map
// through the metal effect: without their environment and specular factors
// they are darker.
TEST_F(QuillomerSnailGLTest, TheMetalsReflectTheirSurroundingsAtTheHighestQuality) {
  // Camera 1: the dial and its rim from the side.
  LoadAtHighestQuality(1);
  ASSERT_EQ(app_->GetScene()->FindMaterial("Silver dial")->effect.GetName(), "GoldTechnique");
  const Picture reflecting = Frame(0.0f);
  ASSERT_EQ(app_->GetScene()->GetActiveCamera(), app_->GetScene()->FindCamera("Camera1_10c"));
  WriteBmp("metals.bmp", kWidth, kHeight, reflecting);
  for (const char* metal : {"Silver", "Bronze"})
    for (const char* factor : {".EnvironmentFactor", ".SpecularFactor"})
      app_->m_Tuning.NotifyChange(std::string("Metal.") + metal + factor, 0.0f);
  const Picture dull = Frame(0.0f, false);
  int darker = 0;
  for (size_t i = 0; i < reflecting.size(); ++i) darker += Brightness(dull[i]) * 10 < Brightness(reflecting[i]) * 9;
  EXPECT_GT(darker, kWidth * kHeight / 20) << "pixels at least 10 % darker without the reflections";
}

}  // namespace
