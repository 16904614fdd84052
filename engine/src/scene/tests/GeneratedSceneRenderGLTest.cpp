// The generated clock scene (the build's package, resource 101) drawn
// through the scene loader and mesh drawing on the GL device from a fixed
// camera: probes where the dial, hands, ground and snail must show, and the
// whole frame against a reference image. The 512 x 384 screenshot is written
// as clock_scene.bmp into the test's build folder
// (build/engine/src/scene). The reference (tests/fixtures/clock_scene.bmp)
// is an accepted frame of this test averaged over blocks of 8 x 6 pixels;
// after a meant change of the art or the drawing, a failing run leaves the
// new one as clock_scene_actual.bmp beside the screenshot.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ReferencePicture.h"
#include "d3d8_platform.h"
#include "d3dapp/DeviceObjects.h"
#include "d3dapp/RenderDevice.h"
#include "imagewriter/Bmp.h"
#include "scene/Camera.h"
#include "scene/GeomObject.h"
#include "scene/Scene.h"

namespace {

constexpr int kWidth = 512, kHeight = 384;

// A camera's world matrix at eye looking at target, up +z (the camera looks
// along its negative local z).
D3DXMATRIX LookFrom(const D3DXVECTOR3& eye, const D3DXVECTOR3& target) {
  D3DXVECTOR3 f = target - eye, x, y;
  const D3DXVECTOR3 up(0, 0, 1);
  D3DXVec3Normalize(&f, &f);
  D3DXVec3Cross(&x, &f, &up);
  D3DXVec3Normalize(&x, &x);
  D3DXVec3Cross(&y, &x, &f);
  return D3DXMATRIX(x.x, x.y, x.z, 0, y.x, y.y, y.z, 0, -f.x, -f.y, -f.z, 0, eye.x, eye.y, eye.z, 1);
}

LRESULT CALLBACK Proc(HWND w, UINT m, WPARAM wp, LPARAM lp) { return DefWindowProcA(w, m, wp, lp); }

class GeneratedSceneRenderGLTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("QUILLOMER_D3D_BACKEND");
    unsetenv("QUILLOMER_D3D_CAPS");
    WNDCLASSA wc = {};
    wc.lpfnWndProc = Proc;
    wc.lpszClassName = "Clock Scene Test";
    RegisterClassA(&wc);
    window_ = CreateWindowExA(0, "Clock Scene Test", "", WS_POPUP, 0, 0, kWidth, kHeight, nullptr, nullptr, nullptr,
                              nullptr);
    ASSERT_NE(window_, nullptr);
    d3d_ = Direct3DCreate8(D3D_SDK_VERSION);
    ASSERT_NE(d3d_, nullptr);
    D3DPRESENT_PARAMETERS& pp = pp_;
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
    ASSERT_EQ(d3d_->CreateDevice(0, D3DDEVTYPE_HAL, window_, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device_),
              D3D_OK);
    CRenderDevice::Instance()->ResetCache(device_);
  }
  void TearDown() override {
    scene_.reset();
    CRenderDevice::Instance()->ReleaseDevice();
    CRenderDevice::Instance()->ResetCache(nullptr);
    if (device_) {
      EXPECT_EQ(device_->Release(), 0u) << "the device outlived the test";
    }
    if (d3d_) d3d_->Release();
    if (window_) DestroyWindow(window_);
  }

  std::vector<uint32_t> ReadBack() {
    std::vector<uint32_t> picture(size_t(kWidth) * kHeight, 0);
    IDirect3DSurface8* back = nullptr;
    EXPECT_EQ(device_->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
    if (!back) return picture;
    D3DLOCKED_RECT locked;
    if (SUCCEEDED(back->LockRect(&locked, nullptr, D3DLOCK_READONLY))) {
      for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
          picture[size_t(y) * kWidth + x] =
              reinterpret_cast<const DWORD*>(static_cast<const uint8_t*>(locked.pBits) + y * locked.Pitch)[x] &
              0xFFFFFF;
      back->UnlockRect();
    }
    back->Release();
    return picture;
  }

  // Loads the built-in scene and sets it up as described above the first
  // test.
  void LoadClockScene();
  // Draws the scene and reads the frame back.
  std::vector<uint32_t> Draw() {
    EXPECT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0), D3D_OK);
    EXPECT_EQ(device_->BeginScene(), D3D_OK);
    scene_->Render();
    EXPECT_EQ(device_->EndScene(), D3D_OK);
    return ReadBack();
  }

  D3DPRESENT_PARAMETERS pp_ = {};
  HWND window_ = nullptr;
  IDirect3D8* d3d_ = nullptr;
  IDirect3DDevice8* device_ = nullptr;
  std::unique_ptr<Scene> scene_;
};

// The eye stands south-east of the watch, high enough to see the dial and the
// snail on its stone beside it; the hands show ten past ten and 37 seconds.
// W_glass01 would cover the dial opaque: its map set (Environment only) is
// made transparent by the product scene's glass set-up, which the bare loader
// does not run. Snail_surface01 is the snail's walkable ground, never drawn.
void GeneratedSceneRenderGLTest::LoadClockScene() {
  scene_ = std::make_unique<Scene>(device_);
  ASSERT_TRUE(scene_->Load("no-such-file.SSS", 101, nullptr));
  for (const char* name : {"W_glass01", "Snail_surface01"}) {
    GeomObject* object = scene_->FindGeomObject(name);
    ASSERT_NE(object, nullptr) << name;
    object->m_Visible = false;
  }
  Camera* camera = scene_->GetActiveCamera();
  ASSERT_NE(camera, nullptr);
  camera->m_Keys.resize(1);
  camera->m_Keys[0].matrix = camera->m_Local = LookFrom(D3DXVECTOR3(1000, -200, 700), D3DXVECTOR3(350, 100, 20));
  camera->OnTransformChanged();
  const struct {
    const char* name;
    float turn;  // of a whole turn, clockwise seen from above
  } hands[] = {{"Arrow_hour01", (10 + 8.6f / 60) / 12}, {"Arrow_hour01shadow", (10 + 8.6f / 60) / 12},
               {"Arrow_min01", 8.6f / 60},                {"Arrow_min01shadow", 8.6f / 60},
               {"Arrow_sec01", 37 / 60.0f},               {"Arrow_sec_shadow01", 37 / 60.0f}};
  for (const auto& hand : hands) {
    GeomObject* object = scene_->FindGeomObject(hand.name);
    ASSERT_NE(object, nullptr) << hand.name;
    D3DXMATRIX turn, local = object->m_Local;
    D3DXMatrixRotationZ(&turn, -2 * D3DX_PI * hand.turn);
    D3DXMatrixMultiply(&object->m_Local, &turn, &local);
    object->OnTransformChanged();
  }
}

TEST_F(GeneratedSceneRenderGLTest, TheClockSceneShowsItsDialHandsGroundAndSnail) {
  ASSERT_NO_FATAL_FAILURE(LoadClockScene());
  const std::vector<uint32_t> frame = Draw();
  // The screenshot, for people to look at (in the build folder).
  const std::vector<uint8_t> file = imagewriter::EncodeBmp24(kWidth, kHeight, frame);
  std::ofstream("clock_scene.bmp", std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));

  // Probes where the picture must read as the clock scene (places in this
  // camera's 512 x 384 frame): the printed dial pale and warm between its
  // numerals, the blued hands and the blue moon-phase window on it, the
  // pebbles lit but neither black nor white, the snail's shell brown on its
  // stone.
  using namespace reference_picture;
  struct Area {
    const char* name;
    int x0, y0, x1, y1;
  };
  auto average = [&](const Area& a) {
    int sum[3] = {0, 0, 0};
    for (int y = a.y0; y < a.y1; ++y)
      for (int x = a.x0; x < a.x1; ++x)
        for (int c = 0; c < 3; ++c) sum[c] += Channel(frame[size_t(y) * kWidth + x], 16 - 8 * c);
    const int n = (a.x1 - a.x0) * (a.y1 - a.y0);
    return std::vector<int>{sum[0] / n, sum[1] / n, sum[2] / n};
  };
  auto bluePixels = [&](const Area& a) {
    int n = 0;
    for (int y = a.y0; y < a.y1; ++y)
      for (int x = a.x0; x < a.x1; ++x) {
        const uint32_t c = frame[size_t(y) * kWidth + x];
        n += Channel(c, 0) > Channel(c, 16) + 40;
      }
    return n;
  };
  const Area dial = {"dial", 196, 150, 212, 160}, moon = {"moon window", 110, 118, 122, 128},
             ground = {"pebbles", 10, 300, 90, 370}, shell = {"shell", 440, 262, 470, 282};
  const std::vector<int> d = average(dial), m = average(moon), g = average(ground), sh = average(shell);
  EXPECT_TRUE(d[0] >= 110 && d[1] >= 110 && d[2] >= 90 && d[0] >= d[2])
      << dial.name << " " << d[0] << "," << d[1] << "," << d[2];
  EXPECT_GT(m[2], m[0] + 50) << moon.name << " " << m[0] << "," << m[1] << "," << m[2];
  EXPECT_TRUE(g[0] > 40 && g[0] < 180 && g[2] > 25) << ground.name << " " << g[0] << "," << g[1] << "," << g[2];
  EXPECT_GT(sh[0], sh[2] + 30) << shell.name << " " << sh[0] << "," << sh[1] << "," << sh[2];
  // The hour hand towards ten, the minute hand towards two (the dial is
  // seen turned: twelve is up and a little right).
  EXPECT_GE(bluePixels({"hour hand", 60, 85, 100, 105}), 15);
  EXPECT_GE(bluePixels({"minute hand", 160, 110, 250, 140}), 150);

  // The whole frame, averaged over blocks of 8 x 6 pixels, against the
  // reference (tests/fixtures/clock_scene.bmp: this test's accepted frame,
  // averaged the same way).
  Picture blocks(kSize * kSize, 0);
  const int bw = kWidth / kSize, bh = kHeight / kSize;
  for (int by = 0; by < kSize; ++by)
    for (int bx = 0; bx < kSize; ++bx) {
      uint32_t sum[3] = {0, 0, 0};
      for (int y = by * bh; y < (by + 1) * bh; ++y)
        for (int x = bx * bw; x < (bx + 1) * bw; ++x)
          for (int c = 0; c < 3; ++c) sum[c] += uint32_t(Channel(frame[size_t(y) * kWidth + x], 16 - 8 * c));
      const uint32_t n = uint32_t(bw * bh);
      blocks[size_t(by) * kSize + bx] = (sum[0] / n) << 16 | (sum[1] / n) << 8 | (sum[2] / n);
    }
  Picture reference;
  const std::string referencePath = std::string(QUILLOMER_SCENE_TEST_DATA) + "/clock_scene.bmp";
  if (!ReadBmp(referencePath, &reference)) {
    WriteBmp("clock_scene_actual.bmp", blocks);
    FAIL() << "no reference " << referencePath << "; this frame is clock_scene_actual.bmp in the build folder";
  }
  double sum = 0;
  int far = 0;
  Picture difference(blocks.size());
  for (size_t i = 0; i < blocks.size(); ++i) {
    const int d = Difference(blocks[i], reference[i]);
    sum += d;
    far += d > 40;
    difference[i] = uint32_t(std::min(255, d * 4)) * 0x010101u;
  }
  const double mean = sum / double(blocks.size());
  // Mesa draws the same frame on every run; another rasteriser version may
  // round shading and edges differently. A lost texture, light or object
  // moves whole areas: far blocks, and the mean.
  const int kMaxFarBlocks = 80;           // 2 % of the blocks
  const double kMaxMeanDifference = 3.0;  // shading rounding only, everywhere else
  if (far > kMaxFarBlocks || mean > kMaxMeanDifference) {
    WriteBmp("clock_scene_actual.bmp", blocks);
    WriteBmp("clock_scene_difference.bmp", difference);
  }
  EXPECT_LE(far, kMaxFarBlocks) << "see clock_scene.bmp, clock_scene_actual.bmp and _difference.bmp in the build "
                                   "folder; when the change is meant, clock_scene_actual.bmp becomes the reference";
  EXPECT_LE(mean, kMaxMeanDifference);
}

// Every buffer the scene's meshes hold in the default pool (tangent streams,
// split sets, skinned and morphing vertices) goes before a device reset and
// comes back after it as it was: the frame after the reset is the frame
// before it.
TEST_F(GeneratedSceneRenderGLTest, TheClockSceneDrawsTheSameFrameAfterADeviceReset) {
  ASSERT_NO_FATAL_FAILURE(LoadClockScene());
  const std::vector<uint32_t> before = Draw();
  InvalidateAllDeviceObjects();
  ASSERT_EQ(device_->Reset(&pp_), D3D_OK) << "no default-pool buffer is held";
  CRenderDevice::Instance()->ResetCache(device_);
  ASSERT_EQ(RestoreAllDeviceObjects(device_), D3D_OK);
  const std::vector<uint32_t> after = Draw();
  int far = 0;
  for (size_t i = 0; i < before.size(); ++i) far += reference_picture::Difference(before[i], after[i]) > 8;
  // The same device draws the same frame; a lost buffer blanks or garbles
  // whole objects.
  EXPECT_EQ(far, 0);
}

}  // namespace
