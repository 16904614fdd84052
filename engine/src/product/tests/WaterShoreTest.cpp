// The built-in water in the built-in clock scene, on the Direct3D 8 layer's
// null backend (no display): wherever a camera places the water's grid, the
// grid ends under the bank round the pond, so that no shot shows its edge.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "DeviceFixture.h"
#include "d3dapp/RenderDevice.h"
#include "product/Water.h"
#include "scene/Camera.h"
#include "scene/GeomObject.h"
#include "scene/Scene.h"
#include "utils/TuningControl.h"

namespace {
const bool kHeadless = [] {
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  setenv("QUILLOMER_D3D_BACKEND", "null", 1);
  unsetenv("QUILLOMER_D3D_CAPS");
  return true;
}();

class WaterShoreTest : public d3d8test::DeviceFixture {
 protected:
  void SetUp() override {
    DeviceFixture::SetUp();
    CRenderDevice::Instance()->ResetCache(device_);
    scene = std::make_unique<Scene>(device_);
    ASSERT_TRUE(scene->Load("quillomer.SSS", 101, nullptr));
    ASSERT_TRUE(tuning.LoadControlResource());
  }
  void TearDown() override {
    scene.reset();
    CRenderDevice::Instance()->ReleaseDevice();
    CRenderDevice::Instance()->ResetCache(nullptr);
    DeviceFixture::TearDown();
  }
  std::unique_ptr<Scene> scene;
  TuningControl::CControl tuning;
};

// The grid is placed once, under whichever camera is active when the water
// is made: every cycling camera is tried. Along the grid's border the ground
// stands above the water's level by more than the highest ripple.
TEST_F(WaterShoreTest, TheWaterGridEndsUnderTheBankWhicheverCameraPlacesIt) {
  constexpr float kRipple = 15.0f;  // above the crest of the largest drop
  const std::string prefix = WaterPrefix(tuning);
  const D3DXVECTOR3 offset(*tuning.GetValuePtr(prefix + "Position.x"), *tuning.GetValuePtr(prefix + "Position.y"),
                           *tuning.GetValuePtr(prefix + "Position.z"));
  GeomObject* ground = scene->FindGeomObject("Ground01");
  ASSERT_NE(ground, nullptr);
  int cameras = 0;
  for (const auto& entry : scene->GetObjects()) {
    if (entry.first.rfind("Camera1_", 0) != 0 && entry.first.rfind("Camera2_", 0) != 0) continue;
    Camera* camera = scene->FindCamera(entry.first);
    ASSERT_NE(camera, nullptr) << entry.first;
    ++cameras;
    CMultiCameraClockWater water;
    water.SetCamera(camera);
    water.UpdateParameters(tuning, prefix);
    water.ForceStep();
    const auto& positions = water.GetHeightField().Positions();
    const int columns = water.GetColumns(), rows = water.GetRows();
    ASSERT_EQ(positions.size(), size_t(columns) * size_t(rows));
    // Every eighth vertex round the border (and its corners): the bank
    // changes slowly along it.
    auto check = [&](int column, int row) {
      const D3DXVECTOR3 p = positions[size_t(row) * columns + column] + offset;
      D3DXVECTOR3 hit(0, 0, 0);
      ASSERT_TRUE(ground->IntersectRay(D3DXVECTOR3(p.x, p.y, 10000.0f), D3DXVECTOR3(0, 0, -1), &hit))
          << entry.first << ": no ground under (" << p.x << ", " << p.y << ")";
      EXPECT_GT(hit.z, p.z + kRipple) << entry.first << ": the water's edge shows at (" << p.x << ", " << p.y
                                      << "), the ground there is at " << hit.z;
    };
    for (int column = 0; column < columns; column += 8) {
      check(column, 0);
      check(column, rows - 1);
    }
    for (int row = 0; row < rows; row += 8) {
      check(0, row);
      check(columns - 1, row);
    }
    check(columns - 1, rows - 1);
  }
  EXPECT_GE(cameras, 7);
}
}  // namespace
