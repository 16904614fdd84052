/*
 * Checks scene objects from key sampling and blending up to tree updates, package records, cloning
 * and billboards. The animation tests drive a manual clock through the object's timer: they start
 * an animation, move the clock, call Update and read the local and world matrices. Tree tests link
 * objects by plain pointers and walk them from a root, then look at the flags and matrices below
 * it. Billboard tests also depend on the current camera, which is global, so they set it before
 * updating and clear it at the end.
 */
#include "scene/Object.h"

#include <gtest/gtest.h>

#include <cmath>

#include "SceneTestSupport.h"
#include "scene/Camera.h"
#include "utils/FileStorage.h"

using namespace scene_test;

namespace {

// Keys at 0 s (origin), 1 s (x = 10) and 2 s (x = 10, y = 20).
class KeyedObject : public ::testing::Test {
 protected:
  void SetUp() override { Init(object); }
  // Takes the object as a parameter so that tests can prepare further objects on the same clock.
  // Key times are given in milliseconds, while the clock counts seconds.
  void Init(Object& o) {
    o.m_Timer = CLocalTimer(&clock);
    o.AddKey(0, Translation(0, 0, 0));
    o.AddKey(1000, Translation(10, 0, 0));
    o.AddKey(2000, Translation(10, 20, 0));
  }
  // Moves the clock to `seconds` after the start and updates the object.
  void At(double seconds) {
    clock.Set(seconds);
    object.Update(Identity());
  }
  // Declared before the object, whose timer points at it, so that it is destroyed after the
  // object.
  ManualClock clock;
  Object object{"keyed"};
};

TEST_F(KeyedObject, SamplingBlendsTheKeysEntryByEntryAndLoops) {
  // The key time is the span's start plus the offset plus clock time times speed, wrapped at the
  // span's end. With speed 2, 0.25 s gives key time 0.5 and x = 5; in "forever wraps", 2.5 s is
  // 0.5 s into the second pass, again x = 5. In the "passes done" rows two passes of 1 s are over
  // at exactly 2.0 s, and returnToStart chooses between x = 10 and x = 0.
  const struct {
    const char* name;
    uint32_t startMs, endMs;
    float offsetMs, speed;
    int32_t loops;
    bool returnToStart;
    double t;
    float x, y;
    bool playing;
  } cases[] = {
      {"first segment", 0, 2000, 0, 1, -1, false, 0.5, 5, 0, true},
      {"second segment", 0, 2000, 0, 1, -1, false, 1.5, 10, 10, true},
      {"forever wraps", 0, 2000, 0, 1, -1, false, 2.5, 5, 0, true},
      {"speed doubles the time", 0, 2000, 0, 2, -1, false, 0.25, 5, 0, true},
      {"start offset in ms", 0, 2000, 500, 1, -1, false, 0.0, 5, 0, true},
      {"span from 1 s", 1000, 2000, 0, 1, -1, false, 0.5, 10, 10, true},
      {"second of two passes", 0, 1000, 0, 1, 2, false, 1.5, 5, 0, true},
      {"passes done: end pose", 0, 1000, 0, 1, 2, false, 2.0, 10, 0, false},
      {"passes done: start pose", 0, 1000, 0, 1, 2, true, 2.0, 0, 0, false},
      {"beyond the last key: the last key's pose", 0, 3000, 0, 1, -1, false, 2.5, 10, 20, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Object o("o");
    Init(o);
    // The clock goes back to 0 before the start, since the row before left it at its own time and
    // t counts from the start.
    clock.Set(0.0);
    o.StartAnimation(c.startMs, c.endMs, c.offsetMs, c.speed, c.loops, false, c.returnToStart);
    clock.Set(c.t);
    o.Update(Identity());
    EXPECT_NEAR(o.m_Local._41, c.x, 1e-4f);
    EXPECT_NEAR(o.m_Local._42, c.y, 1e-4f);
    EXPECT_EQ(o.m_Playing, c.playing);
  }
}

// A finite animation that ends on the last key shows that key's pose,
// whatever rounding its end time takes in float, and at whatever time the
// first frame after its end lands.
TEST(ObjectAnimationTest, AFiniteAnimationEndsOnItsLastKeyForEveryStartAndEnd) {
  ManualClock clock;
  int shortOfTheEnd = 0, pairs = 0;
  for (uint32_t lastMs : {1000u, 1333u, 2047u, 4095u, 9999u}) {
    // Steps of 7 ms give many start times whose value in seconds has no exact float form, which is
    // where rounding could leave the sampled time just short of the last key.
    for (uint32_t startMs = 0; startMs < lastMs; startMs += 7) {
      for (double after : {0.001, 0.5}) {
        Object o("o");
        o.m_Timer = CLocalTimer(&clock);
        o.AddKey(0, Translation(0, 0, 0));
        o.AddKey(lastMs, Translation(10, 0, 0));
        clock.Set(0.0);
        o.StartAnimation(startMs, lastMs, 0, 1, 1, false, false);
        // The span's length in seconds plus a little more: for 7 to 1000 ms the animation ends at
        // 0.993 s, and the frames land at 0.994 s and 1.493 s.
        clock.Set(double(lastMs - startMs) * 0.001 + after);
        o.Update(Identity());
        ++pairs;
        // Misses are counted instead of reported one by one, so a failure gives a single message
        // with the total. Still playing counts as a miss too, even if the pose is right.
        if (o.m_Playing || std::fabs(o.m_Local._41 - 10.0f) > 1e-4f) ++shortOfTheEnd;
      }
    }
  }
  EXPECT_EQ(shortOfTheEnd, 0) << "of " << pairs << " start/end pairs";
}

TEST_F(KeyedObject, WorldIsLocalTimesParentAndAStillClockChangesOnlyTheWorld) {
  object.StartAnimation(0, 2000, 0, 1, -1, false, false);
  At(0.5);
  EXPECT_NEAR(object.m_Local._41, 5.0f, 1e-4f);
  // Someone writes the local matrix; a clock that has not moved leaves it.
  object.m_Local = Translation(1, 2, 3);
  // A step of 5 microseconds is small enough to count as standing still, so the keys are not
  // sampled again and the hand-written matrix survives. The world is still composed: 1 + 100 =
  // 101.
  clock.Set(0.5 + 0.000005);
  object.Update(Translation(100, 0, 0));
  EXPECT_FLOAT_EQ(object.m_Local._41, 1.0f);
  EXPECT_FLOAT_EQ(object.m_World._41, 101.0f);
  EXPECT_FLOAT_EQ(object.m_World._43, 3.0f);
  EXPECT_TRUE(object.m_WorldCurrent);
}

TEST_F(KeyedObject, ABlendMovesFromTheCapturedPoseToTheKeyAfterTheStart) {
  // Has to be set before the start, which captures the current local matrix as the pose to blend
  // from.
  object.m_Local = Translation(0, 0, 50);
  object.StartAnimationBlended(0, 2000, 0, 1, 1.0f, -1, false, false);
  EXPECT_TRUE(object.m_Blending);
  At(0.5);  // halfway through the blend, key time held at the span start
  // Half of the way from x = 0 to the key at 1 s (x = 10) is 5, and half of the way from z = 50 to
  // 0 is 25. Blending to the start key would leave x at 0.
  EXPECT_NEAR(object.m_Local._41, 5.0f, 1e-4f);
  EXPECT_NEAR(object.m_Local._43, 25.0f, 1e-4f);
  At(1.5);  // blend over: the timer goes back by its length
  EXPECT_FALSE(object.m_Blending);
  // 1.5 s less the blend's 1 s leaves key time 0.5, so x is 5 as in a plain start; without the
  // step back it would be 10.
  EXPECT_NEAR(object.m_Local._41, 5.0f, 1e-4f);
  EXPECT_NEAR(object.m_Local._43, 0.0f, 1e-4f);
}

TEST_F(KeyedObject, ABlendShorterThanFiveMillisecondsIsAPlainStart) {
  object.m_Local = Translation(0, 0, 50);
  // The blend length is in seconds, so 0.004 is 4 ms. The captured pose is not kept either: z is 0
  // at the next update, not some part of 50.
  object.StartAnimationBlended(0, 2000, 0, 1, 0.004f, -1, false, false);
  EXPECT_FALSE(object.m_Blending);
  EXPECT_TRUE(D3DXMatrixIsIdentity(&object.m_BlendFrom));
  At(0.5);
  EXPECT_NEAR(object.m_Local._41, 5.0f, 1e-4f);
  EXPECT_NEAR(object.m_Local._43, 0.0f, 1e-4f);
}

TEST(ObjectAnimationTest, StartsReachFollowingChildrenEvenFromAnObjectThatCannotPlay) {
  Object parent("one key"), follower("follower"), loner("loner");
  // A single key leaves nothing to play between, so the parent itself stays stopped while the
  // start is still passed on.
  parent.AddKey(0, Identity());
  for (Object* child : {&follower, &loner}) {
    child->AddKey(0, Identity());
    child->AddKey(1000, Translation(1, 0, 0));
    parent.AddChild(child);
  }
  // Has to come before the start, which looks at this setting when it goes down to the children.
  loner.SetFollowsParentAnimation(false, false);
  parent.StartAnimation(0, 1000, 0, 1, -1, true, false);
  EXPECT_FALSE(parent.m_Playing);
  EXPECT_TRUE(follower.m_Playing);
  EXPECT_FALSE(loner.m_Playing);
  // True through the follower alone, since the parent is not playing.
  EXPECT_TRUE(parent.IsAnimatingRecursive());

  // Equal times and spans that end before they begin start nothing.
  Object still("still");
  still.AddKey(0, Identity());
  still.AddKey(1000, Identity());
  still.StartAnimation(500, 500, 0, 1, -1, false, false);
  still.StartAnimation(2000, 1000, 0, 1, -1, false, false);  // length 1 - 1 = 0
  EXPECT_FALSE(still.m_Playing);

  ManualClock clock;
  parent.m_Timer = follower.m_Timer = CLocalTimer(&clock);
  parent.SetAnimationSpeedRecursive(3.0f);
  clock.Set(0.1);
  // The speed reaches the playing follower, 0.1 s x 3 = 0.3, while the parent that does not play
  // keeps its own speed and reads 0.1.
  EXPECT_NEAR(follower.m_Timer.GetTime(), 0.3f, 1e-6f);
  EXPECT_NEAR(parent.m_Timer.GetTime(), 0.1f, 1e-6f);
}

TEST(ObjectHierarchyTest, TheTreeWalkRunsModifiersThenUpdatesChildrenFromTheWorld) {
  struct Recorder : ObjectModifier {
    explicit Recorder(std::vector<std::string>& log, const char* name) : log(log), name(name) {}
    void Apply(Object* target) override { log.push_back(name + (" on " + target->GetName())); }
    const char* GetTypeName() const override { return "Recorder"; }
    // A reference to one shared log, so the entries show the order across different nodes and not
    // just within one.
    std::vector<std::string>& log;
    const char* name;
  };
  std::vector<std::string> log;
  Recorder first(log, "first"), second(log, "second");
  Object root("root"), child("child"), grandchild("grandchild");
  // The root's world matrix is set by hand because the walk takes it as it stands and hands it to
  // the children.
  root.m_Local = root.m_World = Translation(1, 0, 0);
  child.m_Local = Translation(0, 2, 0);
  grandchild.m_Local = Translation(0, 0, 3);
  root.AddChild(&child);
  child.AddChild(&grandchild);
  root.AddModifier(&first);
  child.AddModifier(&second);
  EXPECT_EQ(child.m_ParentName, "root");
  // An index past the last modifier gives null.
  EXPECT_EQ(root.GetModifier(1), nullptr);

  root.UpdateTree();
  EXPECT_EQ(log, (std::vector<std::string>{"first on root", "second on child"}));
  EXPECT_FLOAT_EQ(root.m_World._41, 1.0f);  // the starting node is not updated
  // The three translations add up along the chain: (1, 0, 0), (0, 2, 0) and (0, 0, 3) give (1, 2,
  // 3). This also needs the child to be updated before the grandchild.
  EXPECT_FLOAT_EQ(grandchild.m_World._41, 1.0f);
  EXPECT_FLOAT_EQ(grandchild.m_World._42, 2.0f);
  EXPECT_FLOAT_EQ(grandchild.m_World._43, 3.0f);

  root.RemoveChild(&grandchild);  // not a child of root: nothing changes
  EXPECT_TRUE(root.m_HasChildren);
  root.RemoveChild(&child);
  EXPECT_FALSE(root.m_HasChildren);
  // Removal leaves the child's own parent pointer in place, so that pointer does not prove that
  // the parent still lists the child.
  EXPECT_EQ(child.m_pParent, &root);
}

TEST(ObjectHierarchyTest, TransformFlagsClearDownTheTreeAndVisibilityStopsAtNonGeometry) {
  // The light is a plain object and so no geometry, while the node below it is. That separates a
  // walk that skips only the light from one that stops there.
  GeometryStandIn root("root"), geometry("geometry"), belowLight("below light"), deep("deep");
  Object light("light");
  root.AddChild(&geometry);
  root.AddChild(&light);
  light.AddChild(&belowLight);
  geometry.AddChild(&deep);
  // The walk sets the flags that the next steps clear; without it the later checks for false would
  // prove nothing.
  root.UpdateTree();
  EXPECT_TRUE(deep.m_WorldCurrent);
  EXPECT_TRUE(deep.m_StillStatic);

  geometry.InvalidateTransform();
  geometry.OnTransformChanged();
  EXPECT_FALSE(deep.m_WorldCurrent);
  EXPECT_FALSE(deep.m_StillStatic);
  // The light is a sibling of the changed node, so its flags must stay set: clearing goes down,
  // not up or sideways.
  EXPECT_TRUE(light.m_WorldCurrent);
  EXPECT_TRUE(light.m_StillStatic);

  root.SetVisibleRecursive(false);
  EXPECT_TRUE(root.m_Visible);  // its own flag is not touched
  EXPECT_FALSE(geometry.m_Visible);
  EXPECT_FALSE(deep.m_Visible);
  // Geometry itself, but the walk ended at the light above it and never came this far.
  EXPECT_TRUE(belowLight.m_Visible);
}

TEST(ObjectRecordTest, ThePackageRecordGivesParentTimesKeysAndBillboard) {
  RecordBytes record;
  record.ObjectPart("Scene Root", {{100, Translation(1, 2, 3)}, {900, Translation(4, 5, 6)}});
  FileStorage::CMemoryReader reader(record.bytes);
  Object billboard("bb3Leaf", reader);
  EXPECT_EQ(billboard.GetParentName(), "Scene Root");
  // The span comes from the first and last key in milliseconds, while the keys themselves hold
  // seconds: 900 becomes 0.9. The local matrix starts as the first key's pose, hence y = 2.
  EXPECT_EQ(billboard.m_StartMs, 100u);
  EXPECT_EQ(billboard.m_EndMs, 900u);
  ASSERT_EQ(billboard.m_Keys.size(), 2u);
  EXPECT_FLOAT_EQ(billboard.m_Keys[1].time, 0.9f);
  EXPECT_FLOAT_EQ(billboard.m_Local._42, 2.0f);
  // The object's name alone turns these on: the same bytes read under the name "bb Leaf" below
  // leave the first two off.
  EXPECT_TRUE(billboard.m_Billboard && billboard.m_BillboardToCameraUp && billboard.m_BillboardAroundZ);
  EXPECT_FLOAT_EQ(billboard.m_FrameDuration, 1.0f / 30.0f);

  // Reading moves a reader forward, so the second object needs a fresh one over the same bytes.
  FileStorage::CMemoryReader again(record.bytes);
  Object plain("bb Leaf", again);
  EXPECT_FALSE(plain.m_Billboard || plain.m_BillboardToCameraUp);

  // A record cut inside its second key keeps the whole first key; one
  // without keys keeps the identity.
  std::vector<uint8_t> cut(record.bytes.begin(), record.bytes.end() - 10);
  FileStorage::CMemoryReader shortReader(cut);
  Object damaged("damaged", shortReader);
  EXPECT_EQ(damaged.m_Keys.size(), 1u);
  RecordBytes empty;
  empty.ObjectPart("Scene Root", {});
  FileStorage::CMemoryReader emptyReader(empty.bytes);
  Object keyless("keyless", emptyReader);
  EXPECT_TRUE(D3DXMatrixIsIdentity(&keyless.m_Local));
}

TEST(ObjectRecordTest, ACloneCopiesEverythingButChildrenAndModifiers) {
  struct Nothing : ObjectModifier {
    void Apply(Object*) override {}
    const char* GetTypeName() const override { return "Nothing"; }
  } modifier;
  Object parent("parent"), source("source"), child("child");
  parent.AddChild(&source);
  source.AddChild(&child);
  source.AddModifier(&modifier);
  source.AddKey(0, Identity());
  source.AddKey(500, Translation(1, 1, 1));
  source.m_Local = Translation(7, 8, 9);
  source.m_Billboard = true;
  // The source has one child and one modifier, so a clone that took over either list would fail
  // the last two checks. The parent pointer and name are carried over as they are.
  Object clone(source, "clone");
  EXPECT_EQ(clone.GetName(), "clone");
  EXPECT_EQ(clone.m_pParent, &parent);
  EXPECT_EQ(clone.GetParentName(), "parent");
  EXPECT_EQ(clone.m_Keys.size(), 2u);
  EXPECT_FLOAT_EQ(clone.m_Local._43, 9.0f);
  EXPECT_TRUE(clone.m_Billboard);
  EXPECT_TRUE(clone.m_Children.empty());
  EXPECT_EQ(clone.GetModifierCount(), 0u);
}

TEST(ObjectGeometryTest, DistancesAndPlaneSides) {
  Object o("o");
  // World and local positions differ on purpose: 3 and 4 give the distance 5 from the world
  // matrix, and the local one gives 2, so a mix-up of the two would show.
  o.m_World = Translation(3, 4, 0);
  o.m_Local = Translation(0, 0, 2);
  EXPECT_NEAR(o.DistanceToWorldPosition(0, 0, 0), 5.0f, 1e-3f);
  EXPECT_EQ(o.DistanceToWorldPosition(3, 4, 0), 0.0f);
  EXPECT_NEAR(o.DistanceToLocalPosition(0, 0, 0), 2.0f, 1e-3f);
  // The plane comes first as a, b, c, d, then the point, and the result is the sign of the plane
  // equation. For z - 1 the heights 2, 0 and 1 give 1, -1 and 0.
  EXPECT_EQ(Object::ClassifyPointAgainstPlane(0, 0, 1, -1, 0, 0, 2), 1);
  EXPECT_EQ(Object::ClassifyPointAgainstPlane(0, 0, 1, -1, 0, 0, 0), -1);
  EXPECT_EQ(Object::ClassifyPointAgainstPlane(0, 0, 1, -1, 5, 5, 1), 0);
}

// Where the object's local +Y axis points in the world after the turn.
D3DXVECTOR3 WorldYAxis(const Object& o) {
  // Vectors are rows here, so (0, 1, 0) times the matrix picks out its second row. The row keeps
  // any scale and is not always of length 1.
  return D3DXVECTOR3(o.m_World._21, o.m_World._22, o.m_World._23);
}

TEST(ObjectBillboardTest, BillboardsTurnTheirYAxisTowardsTheCamera) {
  Camera camera("camera");
  camera.m_World = Translation(10, 0, 0);
  // The camera is a local variable behind a global pointer, so the pointer has to be cleared
  // before the test returns.
  Camera::SetCurrentCamera(&camera);

  Object aroundZ("around z");
  aroundZ.m_Billboard = aroundZ.m_BillboardAroundZ = true;
  aroundZ.Update(Identity());
  D3DXVECTOR3 y = WorldYAxis(aroundZ);
  // The camera stands at +X, so the +Y axis has to come out as (1, 0, 0).
  EXPECT_NEAR(y.x, 1.0f, 1e-5f);
  EXPECT_NEAR(y.y, 0.0f, 1e-5f);
  EXPECT_NEAR(aroundZ.m_World._33, 1.0f, 1e-5f);  // turned about Z only

  // Full facing keeps scale and position, drops the object's own turn.
  Object facing("facing");
  facing.m_Billboard = true;
  D3DXMATRIX scaled;
  D3DXMatrixScaling(&scaled, 2, 2, 2);
  facing.m_Local = scaled;
  facing.Update(Translation(0, 0, 0));
  y = WorldYAxis(facing);
  // The unit direction to the camera times the scale of 2.
  EXPECT_NEAR(y.x, 2.0f, 1e-5f);
  EXPECT_NEAR(y.y, 0.0f, 1e-5f);
  EXPECT_NEAR(y.z, 0.0f, 1e-5f);

  // A camera on the billboard's own position gives no direction to turn
  // by: the world matrix stays as the update made it.
  camera.m_World = Translation(0, 0, 0);
  facing.Update(Identity());
  EXPECT_NEAR(facing.m_World._22, 2.0f, 1e-5f);
  Camera::SetCurrentCamera(nullptr);
}

TEST(ObjectBillboardTest, ACameraUpBillboardTurnsAboutZByTheCamerasUpColumn) {
  // Camera 10 along -Y whose view has (1, 0, 0) as its up column: seen from
  // the object, up runs along +X, and the turn puts the object's X axis on
  // Z x up = +Y and its Y axis on Z x X = -up.
  Camera camera("camera");
  camera.m_World = Translation(0, -10, 0);
  // The matrix is filled row by row, so the up column is made of _12, _22 and _32, here 1, 0, 0.
  // It is written directly and not built from the camera's world matrix, which only supplies the
  // position.
  camera.m_View = D3DXMATRIX(0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
  Camera::SetCurrentCamera(&camera);
  Object leaf("bb3Leaf");
  leaf.m_Billboard = leaf.m_BillboardToCameraUp = true;
  leaf.Update(Translation(0, 0, 5));
  EXPECT_NEAR(leaf.m_World._11, 0.0f, 1e-5f);
  EXPECT_NEAR(leaf.m_World._12, 1.0f, 1e-5f);
  EXPECT_NEAR(leaf.m_World._21, -1.0f, 1e-5f);
  EXPECT_NEAR(leaf.m_World._22, 0.0f, 1e-5f);
  EXPECT_NEAR(leaf.m_World._33, 1.0f, 1e-5f);
  EXPECT_NEAR(leaf.m_World._43, 5.0f, 1e-5f);  // position kept
  Camera::SetCurrentCamera(nullptr);
}

}  // namespace
