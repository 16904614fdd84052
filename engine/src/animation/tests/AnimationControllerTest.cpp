#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "MotionTestSupport.h"
#include "animation/AnimationController.h"
#include "scene/Object.h"
#include "utils/Timer.h"

namespace {

// A source clock that moves only when the test says so.
class ManualClock : public CTimer {
 public:
  float GetTime() override { return float(m_Now); }
  double GetPreciseTime() override { return m_Now; }
  void Set(double now) { m_Now = now; }

 private:
  double m_Now = 0.0;
};

D3DXMATRIX Translation(float x, float y, float z) {
  D3DXMATRIX m;
  D3DXMatrixTranslation(&m, x, y, z);
  return m;
}

D3DXMATRIX Identity() {
  D3DXMATRIX m;
  D3DXMatrixIdentity(&m);
  return m;
}

// A geometry object as far as the controller sees one: its type and its
// visible flag.
class Geometry : public Object {
 public:
  using Object::Object;
  int32_t GetType() const override { return kGeomObject; }
  bool IsGeometry() const override { return true; }
  bool IsVisible() const override { return m_Visible; }
  void SetVisible(bool visible) override { m_Visible = visible; }
  bool m_Visible = false;
};

class CountingModifier : public ObjectModifier {
 public:
  void Apply(Object*) override { ++applied; }
  const char* GetTypeName() const override { return "skinning"; }
  int applied = 0;
  bool enabled = true;
};

// The scene side: objects by name, the meshes' frustum tests and morph
// animations, the skinning modifiers it made.
class FakeScene : public AnimationGeometry {
 public:
  Object* FindObject(const std::string& name) override {
    auto it = objects.find(name);
    return it == objects.end() ? nullptr : it->second;
  }
  Object* FindGeomObject(const std::string& name) override {
    Object* object = FindObject(name);
    return object && object->GetType() == Object::kGeomObject ? object : nullptr;
  }
  std::shared_ptr<ObjectModifier> CreateSkinningModifier() override {
    auto modifier = std::make_shared<CountingModifier>();
    made.push_back(modifier);
    return modifier;
  }
  void EnableSkinningModifier(ObjectModifier* modifier) override { static_cast<CountingModifier*>(modifier)->enabled = true; }
  void SetFrustumTests(Object* object, bool on) override {
    frustumTests[object] = on;
    ++frustumCalls;
  }
  void StartMeshAnimation(Object* object, uint32_t startMs, uint32_t endMs, uint32_t offsetMs, float speed,
                          int32_t loops, bool returnToStart) override {
    Morph& m = morph[object];
    m = {startMs, endMs, offsetMs, speed, loops, returnToStart, startMs < endMs};
  }
  bool IsMeshAnimationPlaying(Object* object) override { return morph[object].playing; }
  void SetMeshAnimationSpeed(Object* object, float speed) override { morph[object].speed = speed; }

  struct Morph {
    uint32_t startMs, endMs, offsetMs;
    float speed;
    int32_t loops;
    bool returnToStart, playing;
  };
  std::map<std::string, Object*> objects;
  std::map<Object*, bool> frustumTests;
  int frustumCalls = 0;
  std::map<Object*, Morph> morph;
  std::vector<std::weak_ptr<CountingModifier>> made;
};

// An object that walks from x = 0 at 0 ms to x = 10 at 2000 ms (frames 0 to
// 60 at 30 frames a second), on the test's clock.
struct Walker {
  explicit Walker(const std::string& name, ManualClock& clock) : object(name) {
    object.m_FrameDuration = 1.0f / 30.0f;
    object.m_Timer = CLocalTimer(&clock, 1.0f, 0.0f);
    object.AddKey(0, Translation(0, 0, 0));
    object.AddKey(2000, Translation(10, 0, 0));
  }
  float X() {
    object.Update(Identity());
    return object.m_Local._41;
  }
  Object object;
};

}  // namespace

TEST(AnimationControllerTest, FramesBecomeTruncatedMillisecondsAndLengths) {
  FakeScene scene;
  Geometry blob("Blob");
  blob.m_FrameDuration = 1.0f / 30.0f;
  AnimationController controller(&scene);
  const struct {
    int32_t start, end;
    uint32_t startMs, endMs;  // never rounded up
    float seconds;
  } cases[] = {
      {30, 60, 1000, 2000, 1.0f},
      {2, 5, 66, 166, 0.1f},
      {0, 0, 0, 0, 0.0f},
      {-3, 1, 0, 33, 4.0f / 30.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.start);
    const std::string name = "morph" + std::to_string(c.start);
    controller.AddMeshAnimation(name, &blob, c.start, c.end);
    ASSERT_TRUE(controller.Start(name, 2, false, true));
    const FakeScene::Morph& m = scene.morph[&blob];
    EXPECT_EQ(m.startMs, c.startMs);
    EXPECT_EQ(m.endMs, c.endMs);
    EXPECT_EQ(m.offsetMs, 0u);
    EXPECT_EQ(m.loops, 2);
    EXPECT_TRUE(m.returnToStart);
    EXPECT_NEAR(controller.GetAnimationLength(name), c.seconds, 1e-6f);
  }
  // The length follows the record's speed.
  controller.AddAnimation("walk", &blob, 0, 30);
  EXPECT_NEAR(controller.GetAnimationLength("walk"), 1.0f, 1e-6f);
  controller.SetAnimationSpeed("walk", 2.0f);
  EXPECT_NEAR(controller.GetAnimationLength("walk"), 0.5f, 1e-6f);
  EXPECT_FLOAT_EQ(controller.FindAnimation("walk")->speed, 2.0f);
}

TEST(AnimationControllerTest, RunsRetimesAndStopsObjectsWithTheirChildren) {
  ManualClock clock;
  Walker walker("Walker", clock);
  Walker child("Tail", clock);
  walker.object.AddChild(&child.object);
  child.object.SetFollowsParentAnimation(true, false);
  AnimationController controller;
  controller.AddAnimation("walk", &walker.object, 0, 60);
  EXPECT_FALSE(controller.IsAnimationStarted("walk"));

  ASSERT_TRUE(controller.Start("walk", 1, true, false));
  EXPECT_EQ(controller.GetCurrent(), controller.FindAnimation("walk"));
  EXPECT_TRUE(controller.IsAnimationStarted("walk"));
  clock.Set(1.0);
  EXPECT_NEAR(walker.X(), 5.0f, 1e-4f);
  EXPECT_NEAR(child.X(), 5.0f, 1e-4f) << "the follower started with it";

  // A new speed applies at once to the playing record and everything below.
  controller.SetAnimationSpeed("walk", 2.0f);
  clock.Set(1.25);
  EXPECT_NEAR(walker.X(), 7.5f, 1e-4f);
  EXPECT_NEAR(child.X(), 7.5f, 1e-4f);

  // Stopped: frozen, target and children, while the record keeps its speed.
  controller.Stop("walk");
  clock.Set(1.75);
  EXPECT_NEAR(walker.X(), 7.5f, 1e-4f);
  EXPECT_NEAR(child.X(), 7.5f, 1e-4f);
  EXPECT_FLOAT_EQ(controller.FindAnimation("walk")->speed, 2.0f);

  // Started again it plays from the start at the record's speed, once; it
  // counts as started while anything below it still plays.
  ASSERT_TRUE(controller.Start("walk", 1, true, false));
  clock.Set(2.0);
  EXPECT_NEAR(walker.X(), 2.5f, 1e-4f);
  EXPECT_NEAR(child.X(), 2.5f, 1e-4f);
  clock.Set(3.0);
  EXPECT_NEAR(walker.X(), 10.0f, 1e-4f) << "one pass, ending at the end";
  EXPECT_TRUE(controller.IsAnimationStarted("walk")) << "the child has not been updated yet";
  EXPECT_NEAR(child.X(), 10.0f, 1e-4f);
  EXPECT_FALSE(controller.IsAnimationStarted("walk"));

  // Blended starts go through too; a blend below 5 ms is a plain start.
  ASSERT_TRUE(controller.StartBlended("walk", -1, 0.5f, false, false));
  EXPECT_TRUE(walker.object.m_Blending);
  ASSERT_TRUE(controller.StartBlended("walk", -1, 0.001f, false, false));
  EXPECT_FALSE(walker.object.m_Blending);
  EXPECT_TRUE(controller.IsAnimationStarted("walk"));

  // An object without two keys does not play, but the start is accepted.
  Object still("Still");
  still.m_FrameDuration = 1.0f / 30.0f;
  controller.AddAnimation("stand", &still, 0, 30);
  EXPECT_TRUE(controller.Start("stand", 1, false, false));
  EXPECT_FALSE(controller.IsAnimationStarted("stand"));
  EXPECT_FALSE(controller.IsAnimationStarted("walk")) << "no longer the current record";
}

TEST(AnimationControllerTest, NamesAndRefusals) {
  ManualClock clock;
  Walker first("First", clock), second("Second", clock);
  FakeScene scene;
  AnimationController controller(&scene);
  controller.AddAnimation("go", &first.object, 0, 60);
  controller.AddAnimation("go", &second.object, 0, 30);
  controller.AddAnimation("go ", &second.object, 0, 90);
  EXPECT_EQ(controller.FindAnimation("go")->target, &first.object) << "the first of equal names";
  EXPECT_NEAR(controller.GetAnimationLength("go"), 2.0f, 1e-6f);
  EXPECT_NEAR(controller.GetAnimationLength("go "), 3.0f, 1e-6f);
  ASSERT_TRUE(controller.Start("go", 1, false, false));
  EXPECT_TRUE(first.object.m_Playing);
  EXPECT_FALSE(second.object.m_Playing);

  const struct {
    const char* name;
    std::function<void()> call;
    const char* line;
  } refusals[] = {
      {"start", [&] { EXPECT_FALSE(controller.Start("gone", 1, false, false)); },
       "Error at function AnimationController::Start no animation with given name \"gone\".\n"},
      {"blended", [&] { EXPECT_FALSE(controller.StartBlended("gone", 1, 0.5f, false, false)); },
       "Error at function AnimationController::StartBlended no animation with given name \"gone\".\n"},
      {"stop", [&] { controller.Stop("gone"); },
       "Error at function AnimationController::Stop no animation with given name \"gone\".\n"},
      {"speed", [&] { controller.SetAnimationSpeed("gone", 1.0f); },
       "Error at function AnimationController::SetAnimationSpeed no animation with given name \"gone\".\n"},
      {"zero speed", [&] { controller.SetAnimationSpeed("go", 0.0f); },
       "Error at function AnimationController::SetAnimationSpeed animation speed must be positive number \"go\".\n"},
      {"negative speed", [&] { controller.SetAnimationSpeed("go", -1.0f); },
       "Error at function AnimationController::SetAnimationSpeed animation speed must be positive number \"go\".\n"},
      {"length", [&] { EXPECT_EQ(controller.GetAnimationLength("gone"), 0.0f); },
       "Error at function AnimationController::GetAnimationLength no animation with name \"gone\".\n"},
      {"started", [&] { EXPECT_FALSE(controller.IsAnimationStarted("gone")); },
       "ERROR: At function AnimationController::IsAnimationStarted trying to get status of unknown animation "
       "\"gone\".\n"},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.name);
    LogMark one;
    r.call();
    EXPECT_NE(one.Text().find(r.line), std::string::npos) << one.Text();
  }
  EXPECT_FLOAT_EQ(controller.FindAnimation("go")->speed, 1.0f) << "refused speeds change nothing";
  EXPECT_EQ(controller.GetCurrent(), controller.FindAnimation("go"));
  EXPECT_EQ(controller.FindAnimation("gone"), nullptr);
}

TEST(AnimationControllerTest, MeshAnimationsKeepTheirOwnTimer) {
  ManualClock clock;
  FakeScene scene;
  Walker blob("Blob", clock);
  AnimationController controller(&scene);
  controller.AddMeshAnimation("wobble", &blob.object, 0, 30);
  controller.AddAnimation("walk", &blob.object, 0, 60);

  // Blending a mesh animation is refused, yet the record becomes current.
  LogMark log;
  EXPECT_FALSE(controller.StartBlended("wobble", 1, 0.5f, false, false));
  EXPECT_NE(log.Text().find("Error at function AnimationController::StartBlended impossible to start mesh animation "
                            "with blending.\n"),
            std::string::npos);
  EXPECT_EQ(controller.GetCurrent(), controller.FindAnimation("wobble"));
  EXPECT_FALSE(controller.IsAnimationStarted("wobble")) << "the mesh's own playing flag";
  scene.morph[&blob.object].playing = true;
  EXPECT_TRUE(controller.IsAnimationStarted("wobble"));

  // Started, re-timed: the morph timer takes the speed.
  ASSERT_TRUE(controller.Start("wobble", -1, false, false));
  controller.SetAnimationSpeed("wobble", 3.0f);
  EXPECT_FLOAT_EQ(scene.morph[&blob.object].speed, 3.0f);

  // Stop freezes the object's transform timer, not the morph timer.
  ASSERT_TRUE(controller.Start("walk", -1, false, false));
  clock.Set(0.5);
  EXPECT_NEAR(blob.X(), 2.5f, 1e-4f);
  controller.Stop("wobble");
  clock.Set(1.5);
  EXPECT_NEAR(blob.X(), 2.5f, 1e-4f);
  EXPECT_FLOAT_EQ(scene.morph[&blob.object].speed, 3.0f);
  EXPECT_TRUE(scene.morph[&blob.object].playing);
}

TEST(AnimationControllerTest, SkinningAttachesOnceAndDetachesAtTheEnd) {
  FakeScene scene;
  Geometry snail("Snail01"), shell("Shell");
  snail.AddChild(&shell);
  snail.m_Local = Translation(4, 5, 6);
  Object dummy("SnailDummy");
  scene.objects = {{"Snail01", &snail}, {"Shell", &shell}, {"SnailDummy", &dummy}, {"Plain", &dummy}};
  ASSERT_EQ(snail.m_StillStatic, 1);

  {
    AnimationController controller;
    // A name that is no geometry object attaches nothing; the next call
    // tries again.
    LogMark log;
    controller.AddSkeletalAnimation("Plain", "___", 0, 0, &scene, "SnailDummy");
    EXPECT_NE(log.Text().find("Error while adding animation no GeomObject with name \"Plain\"\n"), std::string::npos);
    EXPECT_FALSE(controller.IsModifierAttached());
    EXPECT_EQ(controller.GetRecordCount(), 0u);

    // The geometry object is found, the bone object is not: the modifier
    // stays attached and no record is added.
    controller.AddSkeletalAnimation("Snail01", "___", 0, 0, &scene, "NoSuchBone");
    EXPECT_NE(log.Text().find("Error while adding animation no object with name \"NoSuchBone\"\n"),
              std::string::npos);
    ASSERT_TRUE(controller.IsModifierAttached());
    EXPECT_EQ(controller.GetRecordCount(), 0u);
    ASSERT_EQ(scene.made.size(), 1u);
    auto modifier = scene.made[0].lock();
    ASSERT_TRUE(modifier);

    // Attached: in the object's list, visible with everything below it, at
    // the identity, no longer static, updated once, no frustum tests.
    EXPECT_EQ(controller.GetTarget(), &snail);
    ASSERT_EQ(snail.GetModifierCount(), 1u);
    EXPECT_EQ(snail.GetModifier(0), modifier.get());
    EXPECT_TRUE(snail.m_Visible);
    EXPECT_TRUE(shell.m_Visible);
    EXPECT_TRUE(snail.m_Local == Identity());
    EXPECT_EQ(snail.m_StillStatic, 0);
    EXPECT_EQ(modifier->applied, 1);
    EXPECT_TRUE(shell.m_WorldCurrent);
    EXPECT_FALSE(scene.frustumTests[&snail]);

    // Later calls only add records.
    controller.AddSkeletalAnimation("Snail01", "___", 0, 0, &scene, "SnailDummy");
    controller.AddSkeletalAnimation("Elsewhere", "crawl", 0, 30, &scene, "SnailDummy");
    EXPECT_EQ(scene.made.size(), 1u);
    EXPECT_EQ(snail.GetModifierCount(), 1u);
    ASSERT_EQ(controller.GetRecordCount(), 2u);
    const AnimationRecord* record = controller.FindAnimation("___");
    EXPECT_EQ(record->kind, ANIMATION_SKELETAL);
    EXPECT_EQ(record->target, &dummy);
    EXPECT_EQ(record->startFrame, 0);
    EXPECT_EQ(record->endFrame, 0);

    modifier->enabled = false;
    controller.EnableSkeletalModifier();
    EXPECT_TRUE(modifier->enabled);
  }
  // Destroyed: the modifier leaves the object's list before it is released,
  // and the frustum tests come back.
  EXPECT_EQ(snail.GetModifierCount(), 0u);
  EXPECT_TRUE(scene.frustumTests[&snail]);
  EXPECT_TRUE(scene.made[0].expired());

  // A controller that never attached touches nothing when it goes.
  const int calls = scene.frustumCalls;
  {
    AnimationController idle(&scene);
    idle.AddAnimation("walk", &dummy, 0, 30);
  }
  EXPECT_EQ(scene.frustumCalls, calls);
}
