// The water surface without a display: grid sizes from the built-in control
// file's values, the drop stamp, one step of the wave equation on a 4 x 4
// grid, the warm-up, the steps by the time that passed at any frame rate,
// the buffers a grid gets, the cells a view draws, and the water material's
// technique with its refraction parameters on the Direct3D 8 layer's null
// backend under the default and the "dx7" capability profile.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "DeviceFixture.h"
#include "d3d8_platform.h"
#include "d3dapp/RenderDevice.h"
#include "graphics/effects/Material.h"
#include "product/Caustic.h"
#include "product/Water.h"
#include "scene/Camera.h"
#include "utils/Log.h"
#include "utils/Random.h"
#include "utils/Timer.h"
#include "utils/TuningControl.h"

namespace {

const bool kHeadless = [] {
  // The fixed-step global timer moves only when a test sets it: the water's
  // timers read no real time.
  g_TimerMode = 1;
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  setenv("QUILLOMER_D3D_BACKEND", "null", 1);
  unsetenv("QUILLOMER_D3D_CAPS");
  return true;
}();

const char kHigh[] = "Water.HighQuality.";
const char kLow[] = "Water.LowQuality.";

// A grid of columns x rows cells of size 1 centred on the origin, at rest,
// with no waves and viscosity v.
void MakeGrid(CMultiCameraClockWater& water, uint16_t columns, uint16_t rows, float v) {
  water.SetExtents(columns, 0, rows, 0);
  water.SetCellSize(1.0f);
  water.SetViscosity(v);
  water.SetUpdatesPerSecond(60.0f);
  water.ForceStep();  // builds the grid (all heights 0)
}

// A still grid of side x side cells, z scale 1, whose heights `shape` sets
// before one more step, so that the vertex buffer holds them.
template <typename Shape>
void GridWithHeights(CMultiCameraClockWater& water, uint16_t side, Shape shape) {
  MakeGrid(water, side, side, 0.0f);
  water.SetZScale(1.0f);
  water.Update();
  shape(water.GetHeightField().B());
  water.GetStepTimer().SetTime(1.5f / 60.0f);
  water.Update();
}

TEST(WaterGridTest, SizesFollowTheExtentsTheHeightAndTheCamerasAspect) {
  const struct {
    const char* name;
    const char* prefix;
    float aspect;
    bool builtInValues;
    int columns, rows;
  } cases[] = {
      // Centre rows 0: the extents alone, whatever the aspect.
      {"high quality", kHigh, 1.6f, true, 221, 162},
      {"high quality, square view", kHigh, 1.0f, true, 221, 162},
      // trunc(36 x 1.6) = 57 centre columns and 6 to the left.
      {"low quality", kLow, 1.6f, true, 63, 36},
      // Every key missing: extents 2, height 30.
      {"created defaults", kHigh, 1.5f, false, 45 + 4, 30 + 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TuningControl::CControl tuning;
    if (c.builtInValues) {
      ASSERT_TRUE(tuning.LoadControlResource());
    }
    Camera camera("Camera1");
    camera.SetAspect(c.aspect);
    CMultiCameraClockWater water;
    water.SetCamera(&camera);
    water.UpdateParameters(tuning, c.prefix);
    EXPECT_EQ(water.GetColumns(), c.columns);
    EXPECT_EQ(water.GetRows(), c.rows);
    water.ForceStep();
    EXPECT_EQ(water.GetHeightField().A().size(), size_t(c.columns) * size_t(c.rows));
  }
}

TEST(WaterGridTest, MissingKeysAreCreatedWithTheirDefaultsAndWavesAreOnlyEverAdded) {
  TuningControl::CControl tuning;
  CMultiCameraClockWater water;
  water.UpdateParameters(tuning, kHigh);
  EXPECT_NE(g_Log.GetText().find("WARNING: CMultiCameraClockWater::UpdateParameters need to call SetCamera()"),
            std::string::npos);
  EXPECT_FLOAT_EQ(*tuning.GetValuePtr("Water.HighQuality.Viscosity"), 0.1f);
  EXPECT_FLOAT_EQ(*tuning.GetValuePtr("Water.HighQuality.ZScale"), 200.0f);
  EXPECT_FLOAT_EQ(*tuning.GetValuePtr("Water.HighQuality.Effect.Fresnel"), 30.0f);
  EXPECT_FLOAT_EQ(*tuning.GetValuePtr("Water.HighQuality.Waves.Wave01.MaxSize"), 3.0f);
  EXPECT_EQ(tuning.FindLeaf("Water.HighQuality.WavesInitTime"), nullptr);
  EXPECT_FLOAT_EQ(water.GetUpdatesPerSecond(), 30.0f);
  EXPECT_EQ(water.GetNormalScale(), D3DXVECTOR3(1, 1, 1));
  ASSERT_EQ(water.GetWaves().size(), 1u);
  const WaterWave first = water.GetWaves()[0];
  EXPECT_GE(first.nextTime, 1.0f);
  EXPECT_LE(first.nextTime, 3.0f);

  // Three waves: the first keeps its schedule and takes the new ranges.
  *tuning.GetValuePtr("Water.HighQuality.Waves.Number") = 3;
  *tuning.GetValuePtr("Water.HighQuality.Waves.Wave01.MinSize") = 2.5f;
  water.UpdateParameters(tuning, kHigh);
  ASSERT_EQ(water.GetWaves().size(), 3u);
  EXPECT_FLOAT_EQ(water.GetWaves()[0].minSize, 2.5f);
  EXPECT_FLOAT_EQ(water.GetWaves()[0].nextTime, first.nextTime);
  // Back to one (or below none): nothing is removed.
  *tuning.GetValuePtr("Water.HighQuality.Waves.Number") = -4;
  water.UpdateParameters(tuning, kHigh);
  EXPECT_EQ(water.GetWaves().size(), 3u);
}

TEST(WaterGridTest, TheGridIsCentredWhereTheCamerasViewMeetsTheWaterPlane) {
  TuningControl::CControl tuning;
  ASSERT_TRUE(tuning.LoadControlResource());
  Camera camera("Camera1");
  camera.SetAspect(1.6f);
  camera.SetPosition(D3DXVECTOR3(100, 50, 400));
  CMultiCameraClockWater water;
  water.SetCamera(&camera);
  water.UpdateParameters(tuning, kLow);
  water.ForceStep();
  camera.BuildView();
  const D3DXMATRIX& view = camera.m_View;
  const D3DXVECTOR3 eye = camera.GetPosition();
  const D3DXVECTOR3 d(view._13, view._23, view._33);
  // The line through the eye and the point d, on z = 0.
  const float s = eye.z / (eye.z - d.z);
  const D3DXVECTOR3 hit = eye + (d - eye) * s;
  const auto& positions = water.GetHeightField().Positions();
  const float cell = 50.0f;
  EXPECT_NEAR(positions[0].x, hit.x - 63 * cell * 0.5f, 1e-2f);
  EXPECT_NEAR(positions[0].y, hit.y - 36 * cell * 0.5f, 1e-2f);
  EXPECT_NEAR(positions[63 * 2 + 5].x, 5 * cell + hit.x - 63 * cell * 0.5f, 1e-2f);
  EXPECT_NEAR(positions[63 * 2 + 5].y, 2 * cell + hit.y - 36 * cell * 0.5f, 1e-2f);
}

TEST(WaterSimulationTest, ADropRaisesTheTwentyOneCellsAroundItsCentre) {
  for (float size : {1.0f, 2.5f}) {
    SCOPED_TRACE(size);
    CMultiCameraClockWater water;
    // 7 x 7: the drop's column and row are rand mod 1, so its centre is (3, 3).
    MakeGrid(water, 7, 7, 0.0f);
    WaterWave wave;
    wave.minSize = wave.maxSize = size;
    wave.minTime = wave.maxTime = 2.0f;
    wave.nextTime = -1.0f;
    water.GetWaves().push_back(wave);
    water.GetDropTimer().SetTime(0.0f);
    water.ForceStep();
    // After the step A holds the heights it started from: the drop alone.
    const std::vector<float>& a = water.GetHeightField().A();
    for (int row = 0; row < 7; ++row)
      for (int column = 0; column < 7; ++column) {
        const int dx = column - 3, dy = row - 3;
        const int weight = 6 - dx * dx - dy * dy;
        const float expected = weight > 0 ? float(weight) * 0.004f * size : 0.0f;
        EXPECT_NEAR(a[size_t(row * 7 + column)], expected, 1e-6f) << "column " << column << " row " << row;
      }
    EXPECT_NEAR(a[3 * 7 + 3], 0.024f * size, 1e-6f);
    EXPECT_NEAR(a[3 * 7 + 4], 0.02f * size, 1e-6f);
    EXPECT_NEAR(a[1 * 7 + 3], 0.008f * size, 1e-6f);
    // The next drop comes its interval later.
    EXPECT_FLOAT_EQ(water.GetWaves()[0].nextTime, 1.0f);
  }
}

TEST(WaterSimulationTest, DropsNeverReachTheOutermostRowsAndColumns) {
  SRand(7);
  CMultiCameraClockWater water;
  MakeGrid(water, 11, 9, 0.0f);
  for (int i = 0; i < 200; ++i) {
    WaterWave wave;
    wave.minSize = wave.maxSize = 1.0f;
    wave.nextTime = -1.0f;
    water.GetWaves().push_back(wave);
  }
  water.GetDropTimer().SetTime(0.0f);
  water.ForceStep();
  const std::vector<float>& a = water.GetHeightField().A();
  float total = 0;
  for (int row = 0; row < 9; ++row)
    for (int column = 0; column < 11; ++column) {
      total += a[size_t(row * 11 + column)];
      if (row == 0 || row == 8 || column == 0 || column == 10) {
        EXPECT_EQ(a[size_t(row * 11 + column)], 0.0f) << "column " << column << " row " << row;
      }
    }
  // 200 whole stamps: the weights add up to 58.
  EXPECT_NEAR(total, 200 * 58 * 0.004f, 1e-3f);
}

TEST(WaterSimulationTest, OneStepOnAFourByFourGridFollowsTheWaveEquation) {
  CMultiCameraClockWater water;
  MakeGrid(water, 4, 4, 0.1f);
  WaterHeightField& field = water.GetHeightField();
  // The step swaps first: what is in B now is read as the current heights,
  // what is in A as the heights of the step before.
  std::vector<float> current(16, 0.0f), before(16, 0.0f);
  current[5] = 1.0f;   // interior (1, 1)
  current[2] = 0.6f;   // top edge (row 0, column 2)
  before[10] = 0.4f;   // interior (2, 2)
  before[2] = 0.2f;
  for (int corner : {0, 3, 12, 15}) before[size_t(corner)] = 0.7f;
  field.B() = current;
  field.A() = before;
  water.ForceStep();
  EXPECT_EQ(field.A(), current);
  const float third = 1.0f / 3.0f;
  const float expected[16] = {
      // row 0: corner, edges (A0 + A2 + A5) / 3, 1.5 A - 0.5 B + (A1 + A3 + A6) / 3 - A, corner
      0.7f, (0.6f + 1.0f) * third, 1.5f * 0.6f - 0.5f * 0.2f + (0.0f - 0.6f), 0.7f,
      // row 1: left (A0 + A8 + A5) / 3; 1.9 - 1 + 0.25 x 0; 0.25 (A5 + A2); right 0
      1.0f * third, 1.9f * 1.0f + (0.25f * 0.0f - 1.0f), 0.25f * (1.0f + 0.6f), 0.0f,
      // row 2: left 0; 0.25 A5; -0.9 x 0.4 + 0; right 0
      0.0f, 0.25f, -0.9f * 0.4f, 0.0f,
      // row 3: corner, bottom edges 0, corner
      0.7f, 0.0f, 0.0f, 0.7f};
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(field.B()[size_t(i)], expected[i], 1e-6f) << "cell " << i;
}

TEST(WaterSimulationTest, TheWarmUpRunsEveryStepOfItsTimeAndLeavesTheDropTimerAtItsEnd) {
  TuningControl::CControl tuning;
  ASSERT_TRUE(tuning.LoadControlResource());
  Camera camera("Camera1");
  camera.SetAspect(1.6f);
  CMultiCameraClockWater water;
  water.SetCamera(&camera);
  water.UpdateParameters(tuning, kLow);
  EXPECT_EQ(water.InitWaves(25.0f, 0.03f), 834u);
  EXPECT_NEAR(water.GetDropTimer().GetTime(), 24.99f, 0.01f);
  // Nine waves have dropped all the while: each next drop is still ahead,
  // and the surface moves.
  ASSERT_EQ(water.GetWaves().size(), 9u);
  for (const WaterWave& wave : water.GetWaves()) {
    EXPECT_GT(wave.nextTime, 24.9f);
    EXPECT_LT(wave.nextTime, 24.99f + wave.maxTime + 0.01f);
  }
  float largest = 0;
  for (float h : water.GetHeightField().A()) largest = std::max(largest, std::fabs(h));
  EXPECT_GT(largest, 0.001f);
  EXPECT_EQ(water.InitWaves(1.0f, 0.0f), 0u);
}

TEST(WaterGridTest, SwitchingTheQualityRereadsEveryValueAndRebuildsTheGridAtRest) {
  TuningControl::CControl tuning;
  ASSERT_TRUE(tuning.LoadControlResource());
  Camera camera("Camera1");
  camera.SetAspect(1.6f);
  CMultiCameraClockWater water;
  water.SetCamera(&camera);
  water.UpdateParameters(tuning, kHigh);
  water.InitWaves(5.0f, 0.03f);
  ASSERT_EQ(water.GetColumns(), 221);
  water.UpdateParameters(tuning, kLow);
  EXPECT_EQ(water.GetColumns(), 63);
  EXPECT_EQ(water.GetRows(), 36);
  EXPECT_FLOAT_EQ(water.GetViscosity(), 0.028f);
  EXPECT_FLOAT_EQ(water.GetCellSize(), 50.0f);
  EXPECT_FLOAT_EQ(water.GetUpdatesPerSecond(), 50.0f);
  EXPECT_EQ(water.GetNormalScale(), D3DXVECTOR3(2, 2, 1));
  // No drop is due in the step after the switch: the new grid is flat.
  water.GetDropTimer().SetTime(-100.0f);
  water.ForceStep();
  ASSERT_EQ(water.GetHeightField().A().size(), 63u * 36u);
  for (float h : water.GetHeightField().A()) ASSERT_EQ(h, 0.0f);
  for (float h : water.GetHeightField().B()) ASSERT_EQ(h, 0.0f);
}

// The water material and the buffers on the null backend's device.
class WaterDeviceTest : public d3d8test::DeviceFixture {
 protected:
  void SetUp() override {
    DeviceFixture::SetUp();
    CRenderDevice::Instance()->ResetCache(device_);
  }
  void TearDown() override {
    CRenderDevice::Instance()->ReleaseDevice();
    CRenderDevice::Instance()->ResetCache(nullptr);
    DeviceFixture::TearDown();
  }
  void UseProfile(const char* profile) {
    CRenderDevice::Instance()->ReleaseDevice();
    if (device_) {
      EXPECT_EQ(device_->Release(), 0u);
    }
    device_ = nullptr;
    if (d3d_) d3d_->Release();
    setenv("QUILLOMER_D3D_CAPS", profile, 1);
    d3d_ = Direct3DCreate8(D3D_SDK_VERSION);
    unsetenv("QUILLOMER_D3D_CAPS");
    ASSERT_NE(CreateDevice(), nullptr);
    CRenderDevice::Instance()->ResetCache(device_);
  }
};

TEST_F(WaterDeviceTest, TheWaterMaterialTakesTheWaterEffectAndItsRefractionParameters) {
  const struct {
    const char* profile;
    const char* technique;
    bool hasParams;
  } cases[] = {{nullptr, "OnePass", true}, {"dx7", "Wrecking", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.profile ? c.profile : "default");
    if (c.profile) UseProfile(c.profile);
    TuningControl::CControl tuning;
    ASSERT_TRUE(tuning.LoadControlResource());
    Material material;
    material.name = "Water 01";
    // The package's water material: a Diffuse map with its picture.
    IDirect3DTexture8* picture = nullptr;
    ASSERT_EQ(device_->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &picture), D3D_OK);
    Map* diffuse = material.effect.GetMap(MaterialEffect::kDiffuse);
    diffuse->AddTexture(picture);
    diffuse->m_AddressU = diffuse->m_AddressV = D3DTADDRESS_MIRROR;
    material.effect.SetEnabled(MaterialEffect::kDiffuse, true);
    WaterEffect effect;
    effect.Init(&material);
    effect.UpdateParameters(tuning, "Water.HighQuality.Effect.");
    EXPECT_EQ(material.effect.GetName(), "QuillomerWater");
    EXPECT_FALSE(material.effect.IsEnabled(MaterialEffect::kDiffuse));
    EXPECT_TRUE(material.effect.IsEnabled(MaterialEffect::kProjection));
    EXPECT_TRUE(material.effect.IsEnabled(MaterialEffect::kEnvironment));
    EXPECT_TRUE(material.effect.IsEnabled(MaterialEffect::kSpecular));
    ASSERT_NE(material.effect.CurrentTechnique(), nullptr);
    EXPECT_EQ(material.effect.CurrentTechnique()->GetName(), c.technique);

    const D3DXVECTOR4 params = effect.RefractPerVertexParams();
    EXPECT_FLOAT_EQ(params.x, 1.0f);
    EXPECT_FLOAT_EQ(params.y, -30.0f);
    EXPECT_NEAR(params.z, -0.2f, 1e-6f);
    EXPECT_FLOAT_EQ(params.w, 0.0017f);

    const size_t logStart = g_Log.GetText().size();
    effect.Bind();
    EffectVariable* variable = material.effect.CurrentTechnique()->FindVariable("RefractPerVertexParams");
    if (c.hasParams) {
      ASSERT_NE(variable, nullptr);
      EXPECT_FLOAT_EQ(variable->vectorValue[0], 1.0f);
      EXPECT_FLOAT_EQ(variable->vectorValue[1], -30.0f);
      EXPECT_NEAR(variable->vectorValue[2], -0.2f, 1e-6f);
      EXPECT_FLOAT_EQ(variable->vectorValue[3], 0.0017f);
    } else {
      EXPECT_EQ(variable, nullptr);
      // The fall-back draws the switched-off Diffuse map's picture.
      EffectVariable* texture = material.effect.CurrentTechnique()->FindVariable("Diffuse");
      ASSERT_NE(texture, nullptr);
      EXPECT_EQ(texture->texture, picture);
      EXPECT_EQ(material.effect.CurrentTechnique()->FindVariable("DiffuseAddressU")->dwordValue,
                uint32_t(D3DTADDRESS_MIRROR));
    }
    // The fixed-function fall-back has no such variable: nothing is logged.
    EXPECT_EQ(g_Log.GetText().substr(logStart).find("Can't find variable"), std::string::npos);
    diffuse->m_Textures.clear();
    picture->Release();
  }
}

TEST_F(WaterDeviceTest, BuffersHoldTheGridAndGrowOnlyWhenTheyMust) {
  CMultiCameraClockWater water;
  MakeGrid(water, 5, 4, 0.0f);
  water.Update();
  ASSERT_TRUE(water.AreBuffersValid());
  IDirect3DIndexBuffer8* indices = water.GetIndexBuffer();
  D3DINDEXBUFFER_DESC indexDesc{};
  ASSERT_EQ(indices->GetDesc(&indexDesc), D3D_OK);
  EXPECT_EQ(indexDesc.Format, D3DFMT_INDEX32);
  EXPECT_EQ(indexDesc.Size, 4u * 3u * 6u * 4u);
  BYTE* data = nullptr;
  ASSERT_EQ(indices->Lock(0, 0, &data, D3DLOCK_READONLY), D3D_OK);
  const uint32_t* index = reinterpret_cast<const uint32_t*>(data);
  // The cell at row 1, column 2: k = 7.
  const uint32_t cell[6] = {7, 8, 12, 8, 13, 12};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(index[(1 * 4 + 2) * 6 + i], cell[i]);
  indices->Unlock();
  D3DVERTEXBUFFER_DESC vertexDesc{};
  ASSERT_EQ(water.GetVertexBuffer()->GetDesc(&vertexDesc), D3D_OK);
  EXPECT_EQ(vertexDesc.Size, 20u * 36u);
  EXPECT_EQ(vertexDesc.FVF, 0xC0212u);
  EXPECT_EQ(vertexDesc.Pool, D3DPOOL_DEFAULT);

  // A smaller grid keeps the buffers; a larger one makes new ones.
  IDirect3DVertexBuffer8* first = water.GetVertexBuffer();
  water.SetExtents(3, 0, 3, 0);
  water.ForceStep();
  water.Update();
  EXPECT_EQ(water.GetVertexBuffer(), first);
  water.SetExtents(9, 0, 8, 0);
  water.ForceStep();
  water.Update();
  EXPECT_TRUE(water.AreBuffersValid());
  ASSERT_EQ(water.GetVertexBuffer()->GetDesc(&vertexDesc), D3D_OK);
  EXPECT_EQ(vertexDesc.Size, 72u * 36u);

  // Before a device reset the water lets go of all three.
  water.InvalidateDeviceObjects();
  EXPECT_EQ(water.GetVertexBuffer(), nullptr);
  EXPECT_EQ(water.GetTangentBuffer(), nullptr);
  EXPECT_EQ(water.GetIndexBuffer(), nullptr);
  water.Update();
  EXPECT_TRUE(water.AreBuffersValid());
  EXPECT_NE(water.GetVertexBuffer(), nullptr);
}

TEST_F(WaterDeviceTest, HeightsAndNormalsReachTheVertexBuffer) {
  CMultiCameraClockWater water;
  MakeGrid(water, 5, 5, 0.0f);
  water.SetZScale(170.0f);
  water.SetNormalScale(7.0f, 7.0f, 1.0f);
  water.Update();
  // Heights as the next step will leave them in A.
  water.GetHeightField().B()[12] = 0.01f;  // the middle
  water.GetHeightField().B()[13] = 0.03f;  // its right neighbour
  water.GetHeightField().B()[7] = -0.02f;  // the one above (row 1)
  water.GetStepTimer().SetTime(1.5f / 60.0f);  // one step due
  // The buffers are written whole each frame: nothing is read back.
  d3d8::DeviceStatistics before, after;
  ASSERT_TRUE(d3d8::GetDeviceStatistics(device_, &before));
  water.Update();
  ASSERT_TRUE(d3d8::GetDeviceStatistics(device_, &after));
  EXPECT_EQ(after.readBacks, before.readBacks);
  BYTE* data = nullptr;
  ASSERT_EQ(water.GetVertexBuffer()->Lock(0, 0, &data, D3DLOCK_READONLY), D3D_OK);
  float vertex[9], border[9];
  std::memcpy(vertex, data + 12 * 36, sizeof vertex);
  std::memcpy(border, data + 10 * 36, sizeof border);  // row 2, column 0
  water.GetVertexBuffer()->Unlock();
  // The border stays flat, with the height, normal and weight it was made with.
  const D3DXVECTOR3& edge = water.GetHeightField().Positions()[10];
  const float flat[9] = {edge.x, edge.y, edge.z, 0.0f, 0.0f, 1.0f, 0.0f, 0.5f, 0.0f};
  for (int k = 0; k < 9; ++k) EXPECT_FLOAT_EQ(border[k], flat[k]) << k;
  ASSERT_EQ(water.GetTangentBuffer()->Lock(0, 0, &data, D3DLOCK_READONLY), D3D_OK);
  float frame[6];
  std::memcpy(frame, data + 10 * 24, sizeof frame);
  water.GetTangentBuffer()->Unlock();
  for (float f : frame) EXPECT_EQ(f, 0.0f);
  EXPECT_NEAR(vertex[2], 0.01f * 170.0f, 1e-5f);
  EXPECT_NEAR(vertex[3], (0.0f - 0.03f) * 7.0f, 1e-6f);
  EXPECT_NEAR(vertex[4], (-0.02f - 0.0f) * 7.0f, 1e-6f);
  EXPECT_FLOAT_EQ(vertex[5], 1.0f);
  EXPECT_FLOAT_EQ(vertex[6], 0.5f);
  EXPECT_FLOAT_EQ(vertex[7], 0.5f);
  EXPECT_FLOAT_EQ(vertex[8], 1.0f);
}

TEST(WaterSimulationTest, EveryWholePeriodThatPassedIsOneStepAndTheRestWaits) {
  CMultiCameraClockWater water;
  MakeGrid(water, 6, 6, 0.0f);
  WaterHeightField& field = water.GetHeightField();
  field.A()[14] = 1.0f;
  const struct {
    const char* name;
    float sinceLastStep;
    uint32_t steps;
    float left;
  } cases[] = {
      // Not yet due at 60 steps a second: nothing moves, nothing swaps.
      {"part of a period", 0.01f, 0, 0.01f},
      {"one period", 0.02f, 1, 0.02f - 1.0f / 60.0f},
      // A frame of a fifth of a second: twelve steps, as twelve frames of a
      // sixtieth would run.
      {"a slow frame", 0.2f + 0.001f, 12, 0.001f},
      // A stall: two seconds of steps, and the rest is not made up later.
      {"a stall", 30.0f, 120, 0.0f},
      // The global time set back below the last step: counting starts again.
      {"the clock set back", -4.0f, 0, 0.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    water.GetStepTimer().SetTime(c.sinceLastStep);
    water.GetDropTimer().SetTime(100.0f);
    EXPECT_EQ(water.Simulate(), c.steps);
    EXPECT_NEAR(water.GetStepTimer().GetTime(), c.left, 1e-4f);
    // The water's own time stands still for the part of a stall it skips.
    if (c.sinceLastStep >= 0.0f) {
      EXPECT_NEAR(water.GetDropTimer().GetTime(), 100.0f - (c.sinceLastStep - float(c.steps) / 60.0f) + c.left,
                  1e-3f);
    }
  }
  // The first step swapped the raised cell into the step before, which the
  // undamped step turned into its negative.
  water.GetStepTimer().SetTime(0.0f);
  field.A().assign(field.A().size(), 0.0f);
  field.B().assign(field.B().size(), 0.0f);
  field.A()[14] = 1.0f;
  water.GetStepTimer().SetTime(0.02f);
  EXPECT_EQ(water.Simulate(), 1u);
  EXPECT_EQ(field.A()[14], 0.0f);
  EXPECT_FLOAT_EQ(field.B()[14], -1.0f);
  // A rate of 0 holds the water.
  water.SetUpdatesPerSecond(0.0f);
  water.GetStepTimer().SetTime(5.0f);
  EXPECT_EQ(water.Simulate(), 0u);
}

// The built-in high-quality water, warmed up alike, then run for the same
// ten seconds at several frame rates: as many steps, and surfaces of the same
// roughness (the mean slope between neighbouring cells) as at 60 frames a
// second. A step a frame would make the slow runs several times rougher,
// with nearly every step taking a drop.
TEST(WaterSimulationTest, TheSameSecondsGiveTheSameRoughnessAtAnyFrameRate) {
  struct Run {
    uint32_t steps = 0;
    double roughness = 0;
  };
  auto run = [](float framesPerSecond) {
    TuningControl::CControl tuning;
    EXPECT_TRUE(tuning.LoadControlResource());
    Camera camera("Camera1");
    camera.SetAspect(1.6f);
    SRand(11);
    CMultiCameraClockWater water;
    water.SetCamera(&camera);
    water.UpdateParameters(tuning, kHigh);
    water.InitWaves(25.0f, 0.03f);
    CTimer* clock = GetGlobalTimer();
    const float start = clock->GetTime();
    Run result;
    const int frames = int(10.0f * framesPerSecond + 0.5f);
    for (int frame = 1; frame <= frames; ++frame) {
      clock->SetTime(start + float(frame) / framesPerSecond);
      result.steps += water.Simulate();
    }
    const std::vector<float>& a = water.GetHeightField().A();
    const size_t columns = water.GetColumns(), rows = water.GetRows();
    double sum = 0;
    for (size_t r = 1; r + 1 < rows; ++r)
      for (size_t c = 1; c + 1 < columns; ++c)
        sum += std::fabs(a[r * columns + c + 1] - a[r * columns + c - 1]) +
               std::fabs(a[(r + 1) * columns + c] - a[(r - 1) * columns + c]);
    result.roughness = sum / double((rows - 2) * (columns - 2));
    return result;
  };
  const Run reference = run(60.0f);
  EXPECT_NEAR(reference.steps, 600u, 1u);
  ASSERT_GT(reference.roughness, 0.0);
  for (float framesPerSecond : {1.0f, 2.0f, 5.0f, 24.0f, 100.0f}) {
    SCOPED_TRACE(framesPerSecond);
    const Run other = run(framesPerSecond);
    EXPECT_NEAR(other.steps, reference.steps, 1u);
    // Drops that fall a step apart at another rate's rounding.
    EXPECT_NEAR(other.roughness / reference.roughness, 1.0, 0.1)
        << other.roughness << " against " << reference.roughness;
  }
}

}  // namespace

// The surface draws only cells a view may see: every cell with a vertex
// inside the view is in its list, in the whole grid's order, and blocks
// wholly beside or behind the view are not. Heights count: a crest that
// rises into a view over the flat water brings its cells.
TEST_F(WaterDeviceTest, TheSurfaceDrawsTheCellsItsViewMaySee) {
  const uint32_t kSide = 40, kCells = (kSide - 1) * (kSide - 1);
  const struct {
    const char* name;
    D3DXVECTOR3 eye, at;
    float fovDegrees;
    float crest;  // the middle vertex's height
    uint32_t fewest, most;
  } cases[] = {
      {"the whole grid from high above", {0, 0, 100}, {0, 0, 0}, 60, 0, kCells, kCells},
      {"looking up, away from the water", {0, 0, 10}, {0, 0, 20}, 60, 0, 0, 0},
      {"out from a corner", {-10, -10, 4}, {-40, -40, 0}, 60, 0, 1, kCells / 4},
      {"level over flat water", {-30, 0, 20}, {0, 0, 20}, 20, 0, 0, 0},
      // Every block is tested with the whole grid's range of heights.
      {"level over a crest", {-30, 0, 20}, {0, 0, 20}, 20, 25, 1, kCells},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CMultiCameraClockWater water;
    GridWithHeights(water, kSide,
                    [&](std::vector<float>& heights) { heights[(kSide / 2) * kSide + kSide / 2] = c.crest; });
    CRenderDevice& rd = *CRenderDevice::Instance();
    D3DXMATRIX world, view, projection;
    D3DXMatrixIdentity(&world);
    const D3DXVECTOR3 up(0, 0, 1);
    // Looking straight down, "up" on the screen is the grid's y.
    const D3DXVECTOR3 screenUp = c.eye.x == c.at.x && c.eye.y == c.at.y ? D3DXVECTOR3(0, 1, 0) : up;
    D3DXMatrixLookAtLH(&view, &c.eye, &c.at, &screenUp);
    D3DXMatrixPerspectiveFovLH(&projection, c.fovDegrees * 3.14159265f / 180.0f, 1.0f, 0.5f, 1000.0f);
    rd.SetTransform(D3DTS_WORLD, &world);
    rd.SetTransform(D3DTS_VIEW, &view);
    rd.SetTransform(D3DTS_PROJECTION, &projection);
    const uint32_t triangles = water.BindSeenCells();
    const uint32_t cells = triangles / 2;
    EXPECT_GE(cells, c.fewest);
    EXPECT_LE(cells, c.most);

    // The cells with a vertex inside the view, from the vertex buffer's own
    // positions.
    std::vector<D3DXVECTOR3> vertices(kSide * kSide);
    BYTE* data = nullptr;
    ASSERT_EQ(water.GetVertexBuffer()->Lock(0, 0, &data, D3DLOCK_READONLY), D3D_OK);
    for (size_t i = 0; i < vertices.size(); ++i) std::memcpy(&vertices[i], data + i * 36, sizeof(D3DXVECTOR3));
    water.GetVertexBuffer()->Unlock();
    const D3DXMATRIX transform = world * view * projection;
    auto inside = [&](uint32_t vertex) {
      D3DXVECTOR4 clip;
      D3DXVec3Transform(&clip, &vertices[vertex], &transform);
      return clip.w > 0 && std::fabs(clip.x) < clip.w && std::fabs(clip.y) < clip.w;
    };
    std::vector<uint32_t> listed;
    if (triangles > 0) {
      IDirect3DIndexBuffer8* bound = nullptr;
      UINT base = 1;
      ASSERT_EQ(device_->GetIndices(&bound, &base), D3D_OK);
      ASSERT_NE(bound, nullptr);
      EXPECT_EQ(base, 0u);
      ASSERT_EQ(bound->Lock(0, triangles * 12, &data, D3DLOCK_READONLY), D3D_OK);
      const uint32_t* index = reinterpret_cast<const uint32_t*>(data);
      for (uint32_t t = 0; t < cells; ++t) {
        // Each cell as the whole grid lists it.
        const uint32_t k = index[t * 6];
        const uint32_t quad[6] = {k, k + 1, k + kSide, k + 1, k + kSide + 1, k + kSide};
        for (int i = 0; i < 6; ++i) ASSERT_EQ(index[t * 6 + i], quad[i]) << "cell " << t;
        if (!listed.empty()) {
          EXPECT_GT(k, listed.back());
        }
        listed.push_back(k);
      }
      bound->Unlock();
      bound->Release();
    }
    uint32_t seen = 0;
    for (uint32_t r = 0; r + 1 < kSide; ++r)
      for (uint32_t col = 0; col + 1 < kSide; ++col) {
        const uint32_t k = r * kSide + col;
        if (!inside(k) && !inside(k + 1) && !inside(k + kSide) && !inside(k + kSide + 1)) continue;
        ++seen;
        EXPECT_TRUE(std::binary_search(listed.begin(), listed.end(), k)) << "cell " << k << " is seen but not drawn";
      }
    if (c.fewest > 0) {
      EXPECT_GT(seen, 0u) << "the case sees no cell";
    }
  }
}

// The tiles of the refraction target the surface's look-ups reach: where the
// reach is bounded, the look-up of every vertex of a seen cell (its own place
// on the screen scaled by 1 / FOV, shifted as the water's vertex shader
// shifts it by its normal) falls on a marked tile; where a seen block reaches
// behind the eye there is no bound.
TEST_F(WaterDeviceTest, EveryLookUpOfASeenCellFallsOnAReachedTile) {
  const uint32_t kSide = 40, kSize = 256, kTile = 4;
  const struct {
    const char* name;
    D3DXVECTOR3 eye, at;
    float fov, displacement;
    bool bounded;
  } cases[] = {
      {"from high above", {0, 0, 60}, {0, 0, 0}, 1.0f, 0.02f, true},
      {"from aside, far shifts", {-70, 0, 30}, {-10, 0, 0}, 1.0f, 0.2f, true},
      {"from aside, spread from the centre", {-70, 0, 30}, {-10, 0, 0}, 0.6f, 0.02f, true},
      {"from aside, drawn in to the centre", {-70, 0, 30}, {-10, 0, 0}, 1.7f, 0.02f, true},
      {"low over the middle of the water", {0, 0, 3}, {30, 0, 0}, 1.0f, 0.02f, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CMultiCameraClockWater water;
    // A crest: its slopes turn the normals and shift the look-ups.
    GridWithHeights(water, kSide, [&](std::vector<float>& heights) {
      for (uint32_t r = 15; r < 25; ++r)
        for (uint32_t col = 5; col < 15; ++col) heights[r * kSide + col] = 4.0f;
    });
    TuningControl::CControl tuning;
    tuning.GetLeaf("Test.RefractFOV", c.fov);
    tuning.GetLeaf("Test.RefractPerVertexDisplFactor", c.displacement);
    water.GetEffect().UpdateParameters(tuning, "Test.");
    const D3DXVECTOR4 params = water.GetEffect().RefractPerVertexParams();

    D3DXMATRIX view, projection;
    const D3DXVECTOR3 up(0, 0, 1);
    const D3DXVECTOR3 screenUp = c.eye.x == c.at.x && c.eye.y == c.at.y ? D3DXVECTOR3(0, 1, 0) : up;
    D3DXMatrixLookAtLH(&view, &c.eye, &c.at, &screenUp);
    D3DXMatrixPerspectiveFovLH(&projection, 60.0f * 3.14159265f / 180.0f, 1.0f, 0.5f, 1000.0f);
    const D3DXMATRIX viewProjection = view * projection;
    std::vector<uint8_t> reached;
    const bool bounded = water.MarkReachedTiles(viewProjection, kSize, kSize, kTile, reached);
    ASSERT_EQ(bounded, c.bounded);
    if (!bounded) continue;
    const uint32_t tiles = kSize / kTile;
    ASSERT_EQ(reached.size(), size_t(tiles) * tiles);

    // The vertex shader's look-up, vertex by vertex, from the vertex buffer.
    BYTE* data = nullptr;
    ASSERT_EQ(water.GetVertexBuffer()->Lock(0, 0, &data, D3DLOCK_READONLY), D3D_OK);
    const D3DXVECTOR3 position = water.GetPosition();
    uint32_t checked = 0, shifted = 0;
    for (uint32_t i = 0; i < kSide * kSide; ++i) {
      D3DXVECTOR3 local, normal;
      std::memcpy(&local, data + i * 36, sizeof(local));
      std::memcpy(&normal, data + i * 36 + 12, sizeof(normal));
      const D3DXVECTOR3 p = local + position;
      D3DXVECTOR4 clip;
      D3DXVec3Transform(&clip, &p, &viewProjection);
      // Only vertices on the screen: the others' cells may be left out.
      if (!(clip.w > 0) || std::fabs(clip.x) > clip.w || std::fabs(clip.y) > clip.w) continue;
      D3DXVec3Normalize(&normal, &normal);
      const D3DXVECTOR3 r = normal * (params.z * normal.z) - up;
      const float toGround = params.y - p.z;
      const D3DXVECTOR3 p1 = p + up * toGround, p2 = p + r * (toGround / r.z);
      const float dx = (p2.x - p1.x) * params.w, dy = -(p2.y - p1.y) * params.w;
      const float u = 0.5f + 0.5f * clip.x / clip.w * params.x + dx;
      const float v = 0.5f - 0.5f * clip.y / clip.w * params.x + dy;
      shifted += std::fabs(dx) * kSize > 2.0f || std::fabs(dy) * kSize > 2.0f;
      const uint32_t tx = uint32_t(std::clamp(u * kSize, 0.0f, float(kSize - 1))) / kTile;
      const uint32_t ty = uint32_t(std::clamp(v * kSize, 0.0f, float(kSize - 1))) / kTile;
      EXPECT_TRUE(reached[size_t(ty) * tiles + tx]) << "vertex " << i << " reads tile " << tx << ", " << ty;
      ++checked;
    }
    water.GetVertexBuffer()->Unlock();
    EXPECT_GT(checked, kSide * kSide / 8) << "vertices on the screen";
    EXPECT_GT(shifted, 0u) << "look-ups shifted by more than two texels";
    EXPECT_GT(std::count(reached.begin(), reached.end(), 0), 0) << "tiles left unreached";
  }
}

// The texels of a texture that look-ups through a world-to-texture mapping
// can read for the parts of boxes in view. A 256-texel texture over 256
// world units unless the case says otherwise; cameras look straight down
// with a 90 degree field of view, so that at a depth d below the eye they
// see d either side.
TEST(CausticTexelsTest, OnlyTheTexelsOfTheBoxesPartsInViewAreRead) {
  auto box = [](D3DXVECTOR3 low, D3DXVECTOR3 high) {
    WorldBoxCorners b;
    for (int k = 0; k < 8; ++k)
      b.corner[k] = D3DXVECTOR3(k & 1 ? high.x : low.x, k & 2 ? high.y : low.y, k & 4 ? high.z : low.z);
    return b;
  };
  // u = (x + slant z) / 256, v = y / 256.
  auto toTexture = [](float slant) {
    D3DXMATRIX m;
    D3DXMatrixScaling(&m, 1.0f / 256.0f, 1.0f / 256.0f, 0.0f);
    m._31 = slant / 256.0f;
    return m;
  };
  const struct {
    const char* name;
    D3DXVECTOR3 eye;
    std::vector<WorldBoxCorners> boxes;
    float slant;
    bool read;
    RECT expected;
  } cases[] = {
      {"a box wholly in view, widened by two texels", {128, 128, 100}, {box({64, 96, 0}, {128, 160, 10})}, 0, true,
       {62, 94, 130, 162}},
      {"a flat box cut to the view", {128, 128, 32}, {box({0, 112, 0}, {256, 144, 0})}, 0, true, {94, 110, 162, 146}},
      {"two boxes: the rectangle around both", {128, 128, 100},
       {box({64, 64, 0}, {80, 80, 0}), box({160, 180, 0}, {170, 190, 0})}, 0, true, {62, 62, 172, 192}},
      {"a box beside the view", {128, 128, 32}, {box({0, 0, 0}, {64, 64, 0})}, 0, false, {}},
      {"a box behind the eye", {128, 128, 32}, {box({64, 64, 50}, {192, 192, 60})}, 0, false, {}},
      {"a box beyond the texture: its edge texels", {0, 0, 100}, {box({-64, -64, 0}, {32, 32, 0})}, 0, true,
       {0, 0, 34, 34}},
      // The eye inside the box: the part in view reaches up to the eye,
      // whose point the slanted mapping takes furthest.
      {"the eye inside the box", {64, 128, 60}, {box({0, 0, 0}, {256, 256, 64})}, 3, true, {2, 66, 246, 190}},
      {"no boxes", {128, 128, 100}, {}, 0, false, {}},
  };
  for (const auto& c : cases) {
    D3DXMATRIX view, projection;
    const D3DXVECTOR3 at(c.eye.x, c.eye.y, 0.0f), up(0.0f, 1.0f, 0.0f);
    D3DXMatrixLookAtLH(&view, &c.eye, &at, &up);
    D3DXMatrixPerspectiveFovLH(&projection, 3.14159265f / 2.0f, 1.0f, 1.0f, 1000.0f);
    RECT texels{-1, -1, -1, -1};
    const bool read = TexelsReadInView(c.boxes, view * projection, toTexture(c.slant), 256, 256, texels);
    ASSERT_EQ(read, c.read) << c.name;
    if (!read) continue;
    // Clipping at the view's sides may land a hair either side of a texel.
    EXPECT_NEAR(texels.left, c.expected.left, 1) << c.name;
    EXPECT_NEAR(texels.top, c.expected.top, 1) << c.name;
    EXPECT_NEAR(texels.right, c.expected.right, 1) << c.name;
    EXPECT_NEAR(texels.bottom, c.expected.bottom, 1) << c.name;
  }
}
