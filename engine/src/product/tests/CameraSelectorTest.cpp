// Camera shots from the cameras' names, the black fade around each cut, the
// cut sequence on a fake clock (fair and never the same twice in a row, the
// new flight lasting the shot, the old one frozen), and the three ways a
// frame chooses its camera.
#include "product/CameraSelector.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "ProductSceneFixture.h"
#include "scene/Camera.h"
#include "scene/ControlledCamera.h"
#include "utils/Random.h"
#include "utils/TuningControl.h"

namespace {

using producttest::SceneFixture;

// The cameras' flights run on the global timer: the fixed-step one, which
// moves only when told, so it serves as the fake clock of these tests.
const bool kFixedStepTimer = [] {
  g_TimerMode = 1;
  return true;
}();

class FakeClock {
 public:
  operator CTimer*() const { return GetGlobalTimer(); }
  void Advance(float seconds) { GetGlobalTimer()->SetTime(GetGlobalTimer()->GetTime() + seconds); }
};

// A camera whose flight runs along x from 0 to 100 over flightMs.
std::unique_ptr<Camera> FlyingCamera(const std::string& name, uint32_t flightMs = 12000) {
  auto camera = std::make_unique<Camera>(name);
  D3DXMATRIX from, to;
  D3DXMatrixTranslation(&from, 0, 0, 0);
  D3DXMatrixTranslation(&to, 100, 0, 0);
  camera->AddKey(0, from);
  camera->AddKey(flightMs, to);
  camera->m_StartMs = 0;
  camera->m_EndMs = flightMs;
  return camera;
}

float FlightX(Camera& camera) {
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  camera.Update(identity);
  return camera.m_Local._41;
}

TEST(CameraNameTest, GroupAndShotLengthComeFromTheName) {
  const struct {
    const char* name;
    bool parsed;
    int group, seconds;
  } cases[] = {
      {"Camera2_15", true, 2, 15},      {"Camera1_8_b", true, 1, 8},   {"Camera1_10a", true, 1, 10},
      {"Camera0_10", true, 0, 10},      {"Camera-2_10", true, -2, 10}, {"Camera 1_ 8", true, 1, 8},
      {"Camera_projection01", false, 0, 0},   {"Camera_shadow01", false, 0, 0},    {"Camera3", false, 0, 0},
      {"Camera3_", false, 0, 0},              {"Camera3-10", false, 0, 0},         {"camera1_10", false, 0, 0},
      {"Camera99999999999_10", false, 0, 0},  {"Camera1_99999999999", false, 0, 0}, {"", false, 0, 0},
  };
  for (const auto& c : cases) {
    int group = -7, seconds = -7;
    EXPECT_EQ(ParseCameraName(c.name, group, seconds), c.parsed) << c.name;
    if (c.parsed) {
      EXPECT_EQ(group, c.group) << c.name;
      EXPECT_EQ(seconds, c.seconds) << c.name;
    } else {
      EXPECT_EQ(group, -7) << c.name << ": untouched";
    }
  }
}

class CameraSetupTest : public SceneFixture {};

TEST_F(CameraSetupTest, ShotNamesEnterTheirGroupsAndEveryCameraTakesTheScreensAspect) {
  for (const char* name : {"Camera2_15", "Camera1_8_b", "Camera_projection01", "Camera0_10", "Camera1_0",
                           "Camera1_12x", "Camera300_10"})
    scene->AddObject(new Camera(name));
  FakeClock clock;
  CameraSelector selector(clock);
  SetupCameras(*scene, 1.25f, selector);

  ASSERT_EQ(selector.GetGroups().size(), 2u);
  std::vector<std::string> group1, group2;
  for (const CameraEntry& e : selector.GetGroups()[0].m_Entries) group1.push_back(e.camera->GetName());
  for (const CameraEntry& e : selector.GetGroups()[1].m_Entries) group2.push_back(e.camera->GetName());
  // In name order; a zero-length shot, group 0 and a group far beyond any
  // package's stay out of the cycle.
  EXPECT_EQ(group1, (std::vector<std::string>{"Camera1_12x", "Camera1_8_b"}));
  EXPECT_EQ(group2, (std::vector<std::string>{"Camera2_15"}));
  EXPECT_FLOAT_EQ(selector.GetGroups()[0].m_Entries[1].length, 8.0f);
  EXPECT_EQ(selector.GetGroups()[1].m_Entries[0].group, 2);
  for (const auto& entry : scene->GetObjects()) {
    if (entry.second->GetType() != Object::kCamera) continue;
    auto* camera = static_cast<Camera*>(entry.second);
    EXPECT_FLOAT_EQ(camera->GetAspect(), 1.25f) << entry.first;
    D3DXMATRIX expected;
    D3DXMatrixPerspectiveFovLH(&expected, camera->m_Fov, 1.25f, camera->m_Near, camera->m_Far);
    EXPECT_FLOAT_EQ(camera->m_Projection._11, expected._11) << entry.first;
  }
}

TEST(CameraSelectorTest, TheFadeEasesOutOfBlackAfterACutAndIntoItBeforeTheNext) {
  const struct {
    float length, black, t, level;
  } cases[] = {
      {10, 3, 0.0f, 0.0f},   {10, 3, 1.5f, 0.5f}, {10, 3, 3.0f, 1.0f},  {10, 3, 5.0f, 1.0f},
      {10, 3, 7.0f, 1.0f},   {10, 3, 8.5f, 0.5f}, {10, 3, 10.0f, 0.0f},
      // Shorter than two black times: the rising part wins where they overlap.
      {4, 3, 2.0f, 0.75f},   {4, 3, 3.5f, 0.0669873f},
      // No black time: no fade at all.
      {10, 0, 0.0f, 1.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "L " << c.length << " B " << c.black << " t " << c.t);
    FakeClock clock;
    CameraSelector selector(clock);
    auto camera = FlyingCamera("Camera1_x");
    selector.AddCamera({camera.get(), c.length, 1});
    selector.SetBlackTime(c.black);
    ASSERT_EQ(selector.Update(), camera.get());
    clock.Advance(c.t);
    EXPECT_NEAR(selector.GetFadeLevel(), c.level, 1e-5);
  }
}

TEST(CameraSelectorTest, CutsAreFairNeverRepeatAndEachFlightLastsItsShot) {
  FakeClock clock;
  CameraSelector selector(clock);
  auto a = FlyingCamera("Camera1_10a"), b = FlyingCamera("Camera1_12b"), c = FlyingCamera("Camera2_8a");
  selector.AddCamera({a.get(), 10, 1});
  selector.AddCamera({b.get(), 12, 1});
  selector.AddCamera({c.get(), 8, 2});
  std::map<std::string, Camera*> byName = {{"a", a.get()}, {"b", b.get()}, {"c", c.get()}};
  SRand(7);

  EXPECT_EQ(selector.GetCurrent().camera, nullptr);
  std::vector<Camera*> shots;
  Camera* previous = nullptr;
  float frozenAt = 0.0f;
  Camera* current = selector.Update();  // the first frame cuts at once
  for (int cut = 0; cut < 12; ++cut) {
    SCOPED_TRACE(cut);
    ASSERT_NE(current, nullptr);
    shots.push_back(current);
    const float length = selector.GetShotLength();
    EXPECT_FLOAT_EQ(length, current == a.get() ? 10.0f : current == b.get() ? 12.0f : 8.0f);
    // The flight covers its 12 s of keys in the shot's length.
    EXPECT_NEAR(FlightX(*current), 0.0f, 1e-3);
    clock.Advance(length / 2);
    EXPECT_EQ(selector.Update(), current) << "no cut before the shot ends";
    EXPECT_NEAR(FlightX(*current), 50.0f, 0.5f);
    if (previous) {
      // The old flight is frozen (it crawls on at a ten-thousandth of its
      // pace), not stopped.
      EXPECT_TRUE(previous->IsAnimatingRecursive());
      EXPECT_NEAR(previous->m_Timer.GetTime() - frozenAt, length / 2 * 0.0001f, 1e-5f);
    }
    clock.Advance(length / 2 - 0.25f);  // quarters: exact in floats
    EXPECT_EQ(selector.Update(), current);
    clock.Advance(0.25f);
    previous = current;
    current = selector.Update();
    frozenAt = previous->m_Timer.GetTime();
  }
  // Two groups with one shot each per round: the groups alternate, and so
  // do the two shots of group 1.
  int counts[3] = {0, 0, 0};
  for (size_t i = 0; i < shots.size(); ++i) {
    const bool group1 = shots[i] != c.get();
    if (i > 0) {
      EXPECT_NE(group1, shots[i - 1] != c.get()) << "cut " << i << " played the same group again";
      EXPECT_NE(shots[i], shots[i - 1]);
    }
    ++counts[shots[i] == a.get() ? 0 : shots[i] == b.get() ? 1 : 2];
  }
  EXPECT_EQ(counts[0], 3);
  EXPECT_EQ(counts[1], 3);
  EXPECT_EQ(counts[2], 6);
}

TEST(CameraSelectorTest, OneShotPlaysEveryTimeAndNoShotsGiveNoCamera) {
  FakeClock clock;
  {
    CameraSelector selector(clock);
    auto only = FlyingCamera("Camera1_5");
    selector.AddCamera({only.get(), 5, 1});
    for (int cut = 0; cut < 3; ++cut) {
      EXPECT_EQ(selector.Update(), only.get());
      clock.Advance(4.0);
      EXPECT_GT(FlightX(*only), 50.0f);
      clock.Advance(1.0);
    }
    EXPECT_EQ(selector.Update(), only.get());
    EXPECT_NEAR(FlightX(*only), 0.0f, 1e-3) << "the flight starts again";
  }
  {
    CameraSelector selector(clock);
    EXPECT_EQ(selector.Update(), nullptr);
    EXPECT_EQ(selector.Update(), nullptr);
    clock.Advance(5.0f);
    EXPECT_EQ(selector.GetFadeLevel(), 1.0f) << "no shots: the scene's own camera is not blacked out";
    auto ignored = FlyingCamera("Camera0_5");
    selector.AddCamera({ignored.get(), 5, 0});
    selector.AddCamera({ignored.get(), 5, -1});
    selector.AddCamera({nullptr, 5, 1});
    EXPECT_EQ(selector.Update(), nullptr);
    EXPECT_TRUE(selector.GetGroups().empty());
    CameraEntry entry;
    EXPECT_EQ(selector.PickRandom(entry).camera, nullptr);
  }
  {
    // Groups 1 and 3 only: the empty group 2 is never picked.
    CameraSelector selector(clock);
    auto one = FlyingCamera("Camera1_5"), three = FlyingCamera("Camera3_5");
    selector.AddCamera({one.get(), 5, 1});
    selector.AddCamera({three.get(), 5, 3});
    ASSERT_EQ(selector.GetGroups().size(), 3u);
    // Shots but no cut yet (the selector switched off): its level has run
    // out, and the scene sounds that follow it are silent.
    clock.Advance(5.0f);
    EXPECT_EQ(selector.GetFadeLevel(), 0.0f);
    for (int i = 0; i < 6; ++i) {
      const int group = selector.PickGroup();
      EXPECT_TRUE(group == 0 || group == 2) << group;
    }
    CameraEntry entry;
    EXPECT_NE(selector.PickRandom(entry).camera, nullptr);
  }
}

class CameraModeTest : public SceneFixture {
 protected:
  void SetUp() override {
    SceneFixture::SetUp();
    for (const char* name : {"Camera1_10a", "Camera1_12b", "Camera2_12a", "Camera_projection01"}) {
      scene->AddObject(new Camera(name));
      cameras.push_back(scene->FindCamera(name));
    }
    SetupCameras(*scene, 4.0f / 3.0f, selector);
    Set("ControlledCamera.Enable", 0.0f);
    Set("CameraSelector.Enable", 0.0f);
    Set("CameraSelector.BlackTime", 3.0f);
  }
  void Set(const char* name, float value) { *tuning.GetValuePtr(name) = value; }

  FakeClock clock;
  CameraSelector selector{clock};
  TuningControl::CControl tuning;
  std::vector<Camera*> cameras;  // in name order
  float fade = 0.25f;
};

TEST_F(CameraModeTest, AFixedCameraByNumberInNameOrder) {
  const struct {
    float number;
    int expected;  // index into cameras; -1: the active camera stays
  } cases[] = {{2.9f, 2}, {0.0f, 0}, {-0.5f, 0}, {3.0f, 3}, {-1.0f, -1}, {4.0f, -1}, {NAN, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    scene->SetActiveCamera(cameras[1]);
    cameras[1]->SetSwizzleYZ(true);
    Set("CameraNo", c.number);
    UpdateCameras(*scene, selector, tuning, fade, device_);
    Camera* expected = c.expected < 0 ? cameras[1] : cameras[size_t(c.expected)];
    EXPECT_EQ(scene->GetActiveCamera(), expected);
    EXPECT_FALSE(expected->m_SwizzleYZ);
    EXPECT_FLOAT_EQ(fade, 0.25f) << "only the selector sets the fade";
  }
}

TEST_F(CameraModeTest, TheSelectorCutsSetsTheFadeAndOutranksTheNumber) {
  Set("CameraSelector.Enable", 1.0f);
  Set("CameraNo", 3.0f);
  Set("CameraSelector.BlackTime", 2.0f);
  UpdateCameras(*scene, selector, tuning, fade, device_);
  Camera* shot = scene->GetActiveCamera();
  ASSERT_NE(shot, nullptr);
  EXPECT_NE(shot, cameras[3]) << "the projector camera is no shot";
  EXPECT_FLOAT_EQ(selector.GetBlackTime(), 2.0f);
  EXPECT_FLOAT_EQ(fade, 0.0f) << "a cut opens from black";
  clock.Advance(1.0);
  UpdateCameras(*scene, selector, tuning, fade, device_);
  EXPECT_NEAR(fade, 0.5f, 1e-5);
  EXPECT_EQ(scene->GetActiveCamera(), shot);
}

TEST_F(CameraModeTest, TheControlledCameraTakesTheTunedLensAndSwapsAxesAboveOneHalf) {
  // The controlled camera keeps its views file in the working folder.
  char folder[] = "/tmp/camera-modes-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof(previous)), nullptr);
  ASSERT_EQ(chdir(folder), 0);
  scene->SetActiveCamera(cameras[0]);
  Set("ControlledCamera.Enable", 1.0f);
  Set("CameraSelector.Enable", 1.0f);
  Set("ControlledCamera.FOV", 0.5f);
  Set("ControlledCamera.AspectRatio", 1.6f);
  Set("ControlledCamera.NearPlane", 60.0f);
  Set("ControlledCamera.FarPlane", 6000.0f);
  for (float swizzle : {0.5f, 0.51f}) {
    SCOPED_TRACE(swizzle);
    Set("ControlledCamera.SwizzleYZ", swizzle);
    UpdateCameras(*scene, selector, tuning, fade, device_);
    Camera* active = scene->GetActiveCamera();
    ASSERT_EQ(active, CControlledCamera::Instance(nullptr));
    EXPECT_FLOAT_EQ(active->m_Fov, 0.5f);
    EXPECT_FLOAT_EQ(active->GetAspect(), 1.6f);
    EXPECT_FLOAT_EQ(active->m_Near, 60.0f);
    EXPECT_FLOAT_EQ(active->m_Far, 6000.0f);
    EXPECT_EQ(active->m_SwizzleYZ, swizzle > 0.5f);
    EXPECT_FLOAT_EQ(fade, 0.25f) << "the selector does not run";
  }
  EXPECT_EQ(selector.GetCurrent().camera, nullptr);
  CControlledCamera::DestroyInstance();
  std::remove((std::string(folder) + "/" + CControlledCamera::kStatesFileName).c_str());
  EXPECT_EQ(chdir(previous), 0);
  rmdir(folder);
}

}  // namespace
