// The snail's track, its move-and-wait rhythm, and its pose on small
// generated scenes (flat and sloped ground) loaded on the Direct3D 8 layer's
// null backend.
#include "product/SnailController.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>

#include "DeviceFixture.h"
#include "QuadRecord.h"
#include "d3dapp/RenderDevice.h"
#include "packagewriter/PackageWriter.h"
#include "packagewriter/SceneRecords.h"
#include "scene/GeomObject.h"
#include "scene/Scene.h"
#include "utils/Random.h"

namespace {
const bool kHeadless = [] {
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  setenv("QUILLOMER_D3D_BACKEND", "null", 1);
  unsetenv("QUILLOMER_D3D_CAPS");
  return true;
}();

constexpr float kDegree = 3.14159265f / 180.0f;

float AngleOf(const D3DXVECTOR3& v) { return std::atan2(v.y, v.x); }

// Angles compared on the circle, in degrees.
float AngleDifference(float a, float b) {
  float d = std::fmod(a - b, 2.0f * 3.14159265f);
  if (d > 3.14159265f) d -= 2.0f * 3.14159265f;
  if (d < -3.14159265f) d += 2.0f * 3.14159265f;
  return std::fabs(d) / kDegree;
}

TEST(SnailTrackTest, TheTrackHas117PointsOnItsCirclesAndSpirals) {
  const D3DXVECTOR3 centre(5.0f, 5.0f, 2.0f), corner(25.0f, 5.0f, 2.0f);  // r = 20, corner at 0 degrees
  const std::vector<D3DXVECTOR3> points = BuildSnailTrackPoints(corner, centre);
  ASSERT_EQ(points.size(), 117u);
  struct Expected {
    size_t index;
    float degrees;
    float radius;  // in units of r; 0: the centre itself
  };
  const Expected expected[] = {
      {0, 0, 1},      {1, 12, 1},     {29, 348, 1},    // the full circle
      {30, 12, 1},    {34, 60, 11.0f / 15},           // the inward spiral
      {35, 0, 0},                                       // the centre
      {36, 240, 0.375f}, {37, 228, 7.0f / 16}, {46, 120, 1}, {86, -360, 1},  // out the other way
      {87, -372, 1},  {91, -420, 11.0f / 15},          // in again
      {92, 0, 0},     {93, 90, 1},    {115, 354, 1},   // three quarters of the circle
      {116, 0, 1},
  };
  for (const Expected& e : expected) {
    const D3DXVECTOR3 offset = points[e.index] - centre;
    EXPECT_NEAR(D3DXVec3Length(&offset), 20.0f * e.radius, 1e-3f) << e.index;
    EXPECT_NEAR(points[e.index].z, 2.0f, 1e-5f) << e.index;
    if (e.radius > 0.0f) {
      EXPECT_LT(AngleDifference(AngleOf(offset), e.degrees * kDegree), 0.01f) << e.index;
    }
  }
}

struct MotionTrace {
  std::vector<float> moves, waits;  // phase lengths, seconds
  float lowest = 1e9f, highest = -1e9f;
  bool bothPhases = false;
};

// Steps a fresh controller for a while and measures its phases.
MotionTrace RunMotion(unsigned seed, float acceleration, float seconds, float dt = 0.05f) {
  SRand(seed);
  SnailController snail;
  snail.SetSpeed(5.7f);
  snail.SetCurrentSpeed(5.7f);  // as the set-up leaves it
  snail.SetMoveTimes(5.0f, 15.0f);
  snail.SetWaitTimes(3.0f, 7.0f);
  snail.SetAcceleration(acceleration);
  MotionTrace trace;
  trace.moves.push_back(snail.GetMoveTimeLeft());
  float speed = snail.GetCurrentSpeed();
  trace.lowest = trace.highest = speed;
  for (float t = 0.0f; t < seconds; t += dt) {
    const bool wasWaiting = snail.GetWaitTimeLeft() > 0.0f;
    const bool wasMoving = snail.GetMoveTimeLeft() > 0.0f;
    snail.UpdateMotion(dt);
    if (!wasWaiting && snail.GetWaitTimeLeft() > 0.0f) trace.waits.push_back(snail.GetWaitTimeLeft() + dt);
    if (!wasMoving && snail.GetMoveTimeLeft() > 0.0f) trace.moves.push_back(snail.GetMoveTimeLeft());
    if (snail.GetWaitTimeLeft() > 0.0f && snail.GetMoveTimeLeft() > 0.0f) trace.bothPhases = true;
    trace.lowest = std::min(trace.lowest, snail.GetCurrentSpeed());
    trace.highest = std::max(trace.highest, snail.GetCurrentSpeed());
  }
  return trace;
}

TEST(SnailMotionTest, MovesAndWaitsInTurnWithinTheTunedRangesAndRepeatsForASeed) {
  const MotionTrace trace = RunMotion(7, 2.0f, 200.0f);
  ASSERT_GE(trace.waits.size(), 5u);
  ASSERT_GE(trace.moves.size(), 5u);
  EXPECT_GE(trace.moves[0], 5.0f);
  EXPECT_LE(trace.moves[0], 10.0f) << "the first move lasts 5 to 10 seconds";
  for (size_t i = 1; i < trace.moves.size(); ++i) {
    EXPECT_GE(trace.moves[i], 5.0f - 0.06f);
    EXPECT_LE(trace.moves[i], 15.0f);
  }
  for (float wait : trace.waits) {
    EXPECT_GE(wait, 3.0f - 0.06f);
    EXPECT_LE(wait, 7.0f + 0.06f);
  }
  EXPECT_FALSE(trace.bothPhases);
  // It stands still while waiting (2 units/s^2 stop 5.7 units/s within 3 s)
  // and never runs faster than its speed nor backwards.
  EXPECT_EQ(trace.lowest, 0.0f);
  EXPECT_FLOAT_EQ(trace.highest, 5.7f);

  const MotionTrace again = RunMotion(7, 2.0f, 200.0f);
  EXPECT_EQ(again.moves, trace.moves);
  EXPECT_EQ(again.waits, trace.waits);
  EXPECT_NE(RunMotion(8, 2.0f, 200.0f).moves, trace.moves);
}

TEST(SnailMotionTest, NoAccelerationKeepsTheSpeedThroughBothPhases) {
  const MotionTrace trace = RunMotion(3, 0.0f, 60.0f);
  EXPECT_FALSE(trace.waits.empty());
  EXPECT_FLOAT_EQ(trace.lowest, 5.7f);
  EXPECT_FLOAT_EQ(trace.highest, 5.7f);
}

// A scene package for the snail: a square ground of side 1000 around the
// origin rising by `slope` per unit of x, the way and the snail dummy at the
// origin, tail bones every 6 units behind it (+y) and body bones every 4
// ahead (-y).
std::vector<uint8_t> Node(const std::string& parent, const D3DXVECTOR3& position) {
  FileStorage::GeomObjectRecord record;
  record.object.parent = parent;
  record.object.keys.resize(1);
  record.object.keys[0].matrix[12] = position.x;
  record.object.keys[0].matrix[13] = position.y;
  record.object.keys[0].matrix[14] = position.z;
  std::vector<uint8_t> bytes;
  EXPECT_TRUE(FileStorage::WriteGeomObjectRecord(record, bytes));
  return bytes;
}

std::vector<uint8_t> Ground(float slope) {
  const float s = 500.0f;
  return producttest::QuadRecord(-s, -s, s, s, -s * slope, -s * slope, s * slope, s * slope, 0xFF808080);
}

class SnailControllerTest : public d3d8test::DeviceFixture {
 protected:
  void SetUp() override {
    DeviceFixture::SetUp();
    CRenderDevice::Instance()->ResetCache(device_);
  }
  void TearDown() override {
    snail.reset();
    scene.reset();
    CRenderDevice::Instance()->ReleaseDevice();
    CRenderDevice::Instance()->ResetCache(nullptr);
    DeviceFixture::TearDown();
  }

  void LoadScene(float slope, const std::set<std::string>& leaveOut = {}) {
    FileStorage::CPackageWriter writer;
    auto add = [&](const std::string& name, std::vector<uint8_t> bytes) {
      if (!leaveOut.count(name)) writer.AddEntry(name, "GO", std::move(bytes));
    };
    add("Snail_surface01", Ground(slope));
    add("Dummy_snailway01", Node(FileStorage::kSceneRoot, {0, 0, 0}));
    add("Snail_Dummy01", Node(FileStorage::kSceneRoot, {0, 0, 0}));
    std::string parent = "Snail_Dummy01";
    for (int i = 1; i <= 5; ++i) {
      const std::string name = "Snail_bone_tail0" + std::to_string(i);
      add(name, Node(parent, {0, 6, 1}));
      parent = name;
    }
    add("Snail_bone_body01", Node("Snail_Dummy01", {0, -4, 2}));
    add("Snail_bone_body02", Node("Snail_bone_body01", {0, -4, 0}));
    const std::string path = ::testing::TempDir() + "snail_scene_" + std::to_string(getpid()) + ".SSS";
    ASSERT_TRUE(writer.WriteFile(path));
    scene = std::make_unique<Scene>(device_);
    ASSERT_TRUE(scene->Load(path, 0xFFFF, nullptr));
    scene->GetRoot()->UpdateTree();
    snail = std::make_unique<SnailController>();
  }

  // Poses the snail at a distance along its track and brings the scene's
  // world matrices up to date.
  void PoseAt(float distance) {
    snail->SetDistance(distance);
    snail->Update();
    scene->GetRoot()->UpdateTree();
  }

  std::unique_ptr<Scene> scene;
  std::unique_ptr<SnailController> snail;
};

TEST_F(SnailControllerTest, OnFlatGroundTheSnailOnlyTurnsAboutZAndItsFirstBonesSitOnTheTrack) {
  LoadScene(0.0f);
  ASSERT_TRUE(snail->Init(scene.get(), 170.0f, 230.0f, 5.7f));
  EXPECT_FALSE(scene->FindGeomObject("Snail_surface01")->IsVisible()) << "the walkable surface is never drawn";
  ASSERT_EQ(snail->GetWayPoints().size(), 5u);
  EXPECT_NEAR(snail->GetWayPoints()[1].x, 85.0f, 1e-4f);
  EXPECT_NEAR(snail->GetWayPoints()[1].y, 115.0f, 1e-4f);
  EXPECT_GT(snail->GetTrack().GetLength(), 2.0f * 3.14159f * 141.0f) << "at least the outer circle";

  const Object* dummy = scene->FindObject("Snail_Dummy01");
  for (float distance : {0.0f, 150.0f, 700.0f, 1333.0f}) {
    PoseAt(distance);
    const D3DXMATRIX& m = dummy->m_Local;
    EXPECT_NEAR(snail->GetRoll(), 0.0f, 1e-4f) << distance;
    EXPECT_NEAR(m._13, 0.0f, 1e-4f) << distance;
    EXPECT_NEAR(m._23, 0.0f, 1e-4f) << distance;
    EXPECT_NEAR(m._33, 1.0f, 1e-4f) << distance;
    EXPECT_NEAR(m._43, 0.0f, 1e-3f) << "on the ground, at " << distance;
    // The tilts that pose bones: those of the first bone of each list.
    for (const SnailBone* bone : {&snail->GetTailBones()[0], &snail->GetBodyBones()[0]})
      for (float tilt : bone->relativeTilt) EXPECT_NEAR(tilt, 0.0f, 1e-4f) << distance;
    // The model's -y axis points along the way it goes.
    float along = distance;
    D3DXVECTOR3 position, direction;
    snail->GetTrackPose(along, position, direction);
    const D3DXVECTOR3 forward(-m._21, -m._22, -m._23);
    EXPECT_GT(D3DXVec3Dot(&forward, &direction), 0.999f) << distance;
    // The first bone of each list is placed on its own track target, at its
    // set-up height above it.
    for (const SnailBone& bone : {snail->GetTailBones()[0], snail->GetBodyBones()[0]}) {
      const D3DXMATRIX& w = bone.bone->m_World;
      EXPECT_NEAR(w._41, bone.target.x, 1e-2f) << distance;
      EXPECT_NEAR(w._42, bone.target.y, 1e-2f) << distance;
      EXPECT_NEAR(w._43, bone.target.z + bone.setupOffset.z, 1e-2f) << distance;
    }
  }
  // Tail bones trail behind and body bones lead, by their set-up offsets.
  EXPECT_FLOAT_EQ(snail->GetTailBones()[0].pathOffset, -6.0f);
  EXPECT_FLOAT_EQ(snail->GetTailBones()[4].pathOffset, -30.0f);
  EXPECT_FLOAT_EQ(snail->GetBodyBones()[1].pathOffset, 8.0f);
  EXPECT_LT(snail->GetTailBones()[2].linkLength, 0.0f);
  EXPECT_GT(snail->GetBodyBones()[1].linkLength, 0.0f);
}

TEST_F(SnailControllerTest, OnASlopeTheSnailLiesOnTheGroundWhicheverWayItGoes) {
  const float slope = 0.25f;
  LoadScene(slope);
  ASSERT_TRUE(snail->Init(scene.get(), 170.0f, 230.0f, 5.7f));
  D3DXVECTOR3 normal(-slope, 0.0f, 1.0f);
  D3DXVec3Normalize(&normal, &normal);
  const Object* dummy = scene->FindObject("Snail_Dummy01");
  const float length = snail->GetTrack().GetLength();
  for (int step = 0; step < 24; ++step) {
    const float distance = length * float(step) / 24.0f;
    PoseAt(distance);
    const D3DXMATRIX& m = dummy->m_Local;
    const D3DXVECTOR3 side(m._11, m._12, m._13), forward(m._21, m._22, m._23);
    EXPECT_NEAR(D3DXVec3Dot(&side, &normal), 0.0f, 0.02f) << "side axis in the ground at " << distance;
    EXPECT_NEAR(D3DXVec3Dot(&forward, &normal), 0.0f, 0.02f) << "forward axis in the ground at " << distance;
    EXPECT_NEAR(m._43, slope * m._41, 0.05f) << "on the ground at " << distance;
  }
}

TEST_F(SnailControllerTest, AMissingObjectFailsTheSetUpAndLeavesNothingToStep) {
  for (const char* missing :
       {"Snail_surface01", "Snail_Dummy01", "Dummy_snailway01", "Snail_bone_tail03", "Snail_bone_body02"}) {
    LoadScene(0.0f, {missing});
    EXPECT_FALSE(snail->Init(scene.get(), 170.0f, 230.0f, 5.7f)) << missing;
    EXPECT_FALSE(snail->IsReady()) << missing;
    snail->Update();  // does nothing
    snail.reset();
    scene.reset();
  }
  // Without the skinned mesh the snail still crawls: its dummy and bones move.
  LoadScene(0.0f);
  EXPECT_TRUE(snail->Init(scene.get(), 170.0f, 230.0f, 5.7f));
  // A path without area (a missing or broken tuning value) takes the
  // built-in size instead of laying the track on one point.
  for (const auto& size : {std::make_pair(0.0f, 0.0f), std::make_pair(-5.0f, 230.0f)}) {
    snail = std::make_unique<SnailController>();
    ASSERT_TRUE(snail->Init(scene.get(), size.first, size.second, 5.7f));
    EXPECT_NEAR(snail->GetWayPoints()[1].x, 85.0f, 1e-3f);
    snail->Update();
    const D3DXMATRIX& m = scene->FindObject("Snail_Dummy01")->m_Local;
    EXPECT_TRUE(std::isfinite(m._41) && std::isfinite(m._42) && std::isfinite(m._43));
  }
}

TEST_F(SnailControllerTest, TheSnailOfTheBuiltInSceneCrawlsOnItsStone) {
  scene = std::make_unique<Scene>(device_);
  // No file of that name: the loader falls back to the built-in package.
  ASSERT_TRUE(scene->Load("no-such-file.SSS", 101, nullptr));
  scene->GetRoot()->UpdateTree();
  snail = std::make_unique<SnailController>();
  ASSERT_TRUE(snail->Init(scene.get(), 170.0f, 230.0f, 5.7f));
  const CUnitSurface& surface = snail->GetSurface();
  const Object* dummy = scene->FindObject("Snail_Dummy01");
  const float length = snail->GetTrack().GetLength();
  for (int step = 0; step < 12; ++step) {
    PoseAt(length * float(step) / 12.0f);
    D3DXVECTOR3 ground;
    const D3DXVECTOR3 at(dummy->m_Local._41, dummy->m_Local._42, dummy->m_Local._43);
    ASSERT_TRUE(surface.GetSurfacePoint(&ground, at.x, at.y)) << "the whole track lies on the stone, step " << step;
    EXPECT_NEAR(at.z, ground.z, 1e-2f) << step;
  }
}

}  // namespace
