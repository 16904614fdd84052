// Drops in the built-in water (the control file's high-quality values)
// spread as low ripples, never as spikes standing out of the surface.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "product/Water.h"
#include "scene/Camera.h"
#include "utils/TuningControl.h"

namespace {
const bool kHeadless = [] {
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  setenv("QUILLOMER_D3D_BACKEND", "null", 1);
  unsetenv("QUILLOMER_D3D_CAPS");
  return true;
}();

// The surface as drawn: heights times the z scale over cells of the cell
// size. The largest drop any wave makes leaves no slope steeper than 0.25
// (14 degrees) at any step of the second after it falls: a steeper one reads
// as a glass cone.
TEST(WaterRippleTest, TheLargestDropLeavesNoSteepSlopeInTheDrawnSurface) {
  constexpr float kSteepest = 0.25f;
  TuningControl::CControl tuning;
  ASSERT_TRUE(tuning.LoadControlResource());
  Camera camera("Camera1");
  camera.SetAspect(1.6f);
  CMultiCameraClockWater water;
  water.SetCamera(&camera);
  water.UpdateParameters(tuning, "Water.HighQuality.");
  // A smaller grid than the built-in one: the slopes do not depend on it.
  water.SetExtents(41, 0, 41, 0);
  std::vector<WaterWave>& waves = water.GetWaves();
  ASSERT_FALSE(waves.empty());
  float largest = 0;
  for (WaterWave& wave : waves) {
    largest = std::max(largest, wave.maxSize);
    wave.nextTime = 1e9f;  // not during this test
  }
  WaterWave drop;
  drop.minSize = drop.maxSize = largest;
  drop.minTime = drop.maxTime = 1e9f;
  drop.nextTime = -1.0f;
  waves.push_back(drop);
  water.GetDropTimer().SetTime(0.0f);

  const float scale = water.GetZScale() / water.GetCellSize();
  const int steps = std::max(1, int(water.GetUpdatesPerSecond()));
  float steepest = 0;
  for (int step = 0; step < steps; ++step) {
    water.ForceStep();
    const std::vector<float>& a = water.GetHeightField().A();
    const int columns = water.GetColumns(), rows = water.GetRows();
    ASSERT_EQ(a.size(), size_t(columns) * size_t(rows));
    for (int row = 0; row + 1 < rows; ++row)
      for (int column = 0; column + 1 < columns; ++column) {
        const size_t i = size_t(row) * columns + column;
        steepest = std::max({steepest, std::fabs(a[i + 1] - a[i]) * scale, std::fabs(a[i + columns] - a[i]) * scale});
      }
  }
  EXPECT_LT(steepest, kSteepest) << "a drop of size " << largest << " stands up as a cone";
}
}  // namespace
