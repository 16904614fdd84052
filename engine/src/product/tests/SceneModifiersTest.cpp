// The grass modifier on the clock scene's grass, and the noise rotations on
// the snail's feelers and shell: where they hang, the settings they take
// from the tuning tree (missing keys made with their defaults), fresh seed
// offsets on every application, and the shell's wobble in proportion to the
// snail's speed.
#include "product/SceneModifiers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "ProductSceneFixture.h"
#include "product/SnailController.h"
#include "scene/GeomObject.h"
#include "scene/Object.h"
#include "utils/Log.h"
#include "utils/Random.h"
#include "utils/TuningControl.h"

namespace {

using producttest::SceneFixture;

// Adds bare objects under the bone names to the fixture's scene, which is all a rotation needs to
// hang on. The tuning tree starts empty, so a key exists only if a test writes it or the modifiers
// make it with a default.
class SceneModifiersTest : public SceneFixture {
 protected:
  void SetUp() override {
    SceneFixture::SetUp();
    for (const char* bone : CSceneModifiers::kFeelerBones) scene->AddObject(new Object(bone));
    scene->AddObject(new Object(CSceneModifiers::kShellBone));
    // A fixed seed makes the random offsets the same on each run, so the checks that two draws
    // differ do not depend on luck.
    SRand(11);
  }
  // Makes the key if it is missing and returns a reference into the tree. Assigning through it
  // sends no NotifyChange, so the modifiers see the new value only at their next create, apply or
  // update call.
  float& Tuned(const std::string& name) { return *tuning.GetValuePtr(name); }

  TuningControl::CControl tuning;
  CSceneModifiers modifiers;
};

TEST_F(SceneModifiersTest, FeelersTakeTheirSettingsAndMissingKeysTheirDefaults) {
  // One feeler tuned, the others left to their defaults.
  Tuned("RotationModifier.Snail_bone_us_rt02.Frequency") = 0.5f;
  Tuned("RotationModifier.Snail_bone_us_rt02.Scale") = 0.002f;
  Tuned("RotationModifier.Snail_bone_us_rt02.Seed") = 0.0f;
  Tuned("RotationModifier.Snail_bone_us_rt02.Strength") = 2.0f;
  modifiers.CreateRotations(*scene, tuning, nullptr);

  // One rotation for each feeler bone. The map sorts by name, so "lb01" comes before the names
  // with "lt" and "rt".
  ASSERT_EQ(modifiers.m_RotationModifiers.size(), 8u);
  EXPECT_EQ(modifiers.m_RotationModifiers.begin()->first, "Snail_bone_us_lb01") << "ordered by name";
  for (const char* bone : CSceneModifiers::kFeelerBones) {
    SCOPED_TRACE(bone);
    const CNoiseRotation& r = *modifiers.m_RotationModifiers.at(bone);
    const Object* object = scene->FindObject(bone);
    ASSERT_EQ(object->GetModifierCount(), 1u);
    EXPECT_EQ(object->GetModifier(0), &r);
    const bool tuned = std::string(bone) == "Snail_bone_us_rt02";
    EXPECT_FLOAT_EQ(r.m_Frequency.y, tuned ? 0.5f : 0.3f);
    EXPECT_FLOAT_EQ(r.m_Scale.z, tuned ? 0.002f : 0.0001f);
    // The strength goes to the y and z amplitudes while x stays 0, and the seed offsets below
    // follow the same pattern.
    EXPECT_FLOAT_EQ(r.m_Amplitude.x, 0.0f);
    EXPECT_FLOAT_EQ(r.m_Amplitude.y, tuned ? 2.0f : 1.0f);
    EXPECT_FLOAT_EQ(r.m_Amplitude.z, tuned ? 2.0f : 1.0f);
    EXPECT_EQ(r.m_Seed.x, 0.0f);
    if (tuned) {
      EXPECT_EQ(r.m_Seed.y, 0.0f) << "a seed of 0 gives no offsets";
      EXPECT_EQ(r.m_Seed.z, 0.0f);
    } else {
      // With the default seed of 1 each offset is a random draw between 0 and 1, so only the range
      // can be checked, not the value.
      EXPECT_GE(r.m_Seed.y, 0.0f);
      EXPECT_LE(r.m_Seed.y, 1.0f);
      EXPECT_NE(r.m_Seed.y, r.m_Seed.z) << "two draws";
      // FindLeaf is used because GetValuePtr could make the key here and hide that CreateRotations
      // had not.
      EXPECT_FLOAT_EQ(tuning.FindLeaf(std::string("RotationModifier.") + bone + ".Seed")->GetValues()[0].Get(), 1.0f)
          << "the missing key was made with its default";
    }
    EXPECT_TRUE(r.m_Signed);
    EXPECT_FALSE(r.m_RangeMode);
    // FLT_MIN serves as a mark for "not started" and is stored as is, so an exact comparison is
    // right.
    EXPECT_EQ(r.m_Origin.x, FLT_MIN) << "a fresh rotation has not started its noise";
  }
  EXPECT_EQ(modifiers.m_pShellRotation, nullptr) << "no snail, no shell wobble";
  EXPECT_EQ(scene->FindObject(CSceneModifiers::kShellBone)->GetModifierCount(), 0u);

  // Applying again draws new offsets.
  const float before = modifiers.m_RotationModifiers.at("Snail_bone_us_lt01")->m_Seed.y;
  // The bone compared here has the default seed. The tuned one, with seed 0, would keep offsets of
  // 0 however often the settings are applied.
  modifiers.ApplyRotationSettings(tuning, nullptr);
  EXPECT_NE(modifiers.m_RotationModifiers.at("Snail_bone_us_lt01")->m_Seed.y, before);
}

TEST_F(SceneModifiersTest, TheShellWobblesInProportionToTheSnailsSpeed) {
  Tuned("RotationModifier.Snail_bone_shell01.Strength") = 0.03f;
  SnailController snail;
  snail.SetSpeed(40.0f);
  snail.SetCurrentSpeed(0.0f);
  modifiers.CreateRotations(*scene, tuning, &snail);
  ASSERT_NE(modifiers.m_pShellRotation, nullptr);
  EXPECT_EQ(scene->FindObject(CSceneModifiers::kShellBone)->GetModifier(0), modifiers.m_pShellRotation.get());
  // A reference, so the checks below read what each update writes into the same rotation object.
  const NoiseVector& strength = modifiers.m_pShellRotation->m_Amplitude;
  EXPECT_EQ(strength.y, 0.0f) << "a snail standing still";

  // The expected amplitude is the strength times speed over top speed: 0.03 * 20 / 40 = 0.015. The
  // last case has a top speed of 0 and must give 0 instead of dividing by it.
  const struct {
    float speed, topSpeed, expected;
  } cases[] = {{20.0f, 40.0f, 0.015f}, {40.0f, 40.0f, 0.03f}, {0.0f, 40.0f, 0.0f}, {5.0f, 0.0f, 0.0f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.speed << " of " << c.topSpeed);
    snail.SetSpeed(c.topSpeed);
    snail.SetCurrentSpeed(c.speed);
    modifiers.UpdateRotations(tuning, &snail);
    EXPECT_FLOAT_EQ(strength.x, 0.0f);
    EXPECT_FLOAT_EQ(strength.y, c.expected);
    EXPECT_FLOAT_EQ(strength.z, c.expected);
    EXPECT_TRUE(modifiers.m_pShellRotation->m_Signed);
  }
  // A tuning change reaches the shell through the feelers' settings.
  Tuned("RotationModifier.Snail_bone_shell01.Strength") = 0.1f;
  Tuned("RotationModifier.Snail_bone_shell01.Frequency") = 1.7f;
  snail.SetSpeed(40.0f);
  snail.SetCurrentSpeed(10.0f);
  // Strength is scaled by the speed again, 0.1 * 10 / 40 = 0.025, while the frequency is taken
  // over unscaled.
  modifiers.ApplyRotationSettings(tuning, &snail);
  EXPECT_FLOAT_EQ(strength.y, 0.025f);
  EXPECT_FLOAT_EQ(modifiers.m_pShellRotation->m_Frequency.x, 1.7f);
}

TEST_F(SceneModifiersTest, AMissingBoneIsLoggedAndGetsNoRotation) {
  // Replaces the fixture's scene, which has all the bones, by one with a single feeler, before a
  // rotation has been hung on the old one.
  scene = std::make_unique<Scene>(device_);
  scene->AddObject(new Object("Snail_bone_us_lt01"));
  // The search below starts at this position, so an earlier message in the log cannot satisfy it.
  const size_t logged = g_Log.GetText().size();
  SnailController snail;
  // A snail is passed so that the shell is looked for at all; with null the missing shell rotation
  // would prove nothing.
  modifiers.CreateRotations(*scene, tuning, &snail);
  EXPECT_EQ(modifiers.m_RotationModifiers.size(), 1u);
  EXPECT_EQ(modifiers.m_pShellRotation, nullptr);
  EXPECT_NE(g_Log.GetText().find("Error: no object \"Snail_bone_shell01\" to rotate\n", logged), std::string::npos);
  modifiers.UpdateRotations(tuning, &snail);  // nothing to do, nothing to crash
  // CreateGrass was not called, so this must cope with having no grass modifier and must not make
  // one.
  modifiers.UpdateGrass(tuning, 1.0f);
  EXPECT_EQ(modifiers.m_pGrass, nullptr);
}

TEST_F(SceneModifiersTest, TheGrassOfTheClockSceneSwaysByASlowNoise) {
  LoadBuiltInScene();
  Tuned("Leaves.temp.length") = 330.0f;
  Tuned("Leaves.temp.freq") = 0.1f;
  Tuned("Leaves.temp.scale") = 7.0f;
  Tuned("Leaves.temp.angle") = 0.25f;
  // At 10 s the noise stands on a lattice point (0): the angle is the offset.
  modifiers.CreateGrass(*scene, tuning, 10.0f);
  ASSERT_NE(modifiers.m_pGrass, nullptr);
  GeomObject* grass = scene->FindGeomObject("Grass01");
  ASSERT_EQ(grass->GetModifierCount(), 1u);
  EXPECT_EQ(grass->GetModifier(0), modifiers.m_pGrass.get());
  EXPECT_FLOAT_EQ(modifiers.m_pGrass->GetLength(), 330.0f);
  EXPECT_NEAR(modifiers.m_pGrass->GetAngle(), 0.25f, 1e-6);
  EXPECT_EQ(scene->FindGeomObject("Grass02")->GetModifierCount(), 0u) << "only the grass above the water sways";

  // Between lattice points the noise runs along the diagonal (x, x, x).
  Tuned("Leaves.temp.length") = 200.0f;
  const struct {
    float time;
  } cases[] = {{12.5f}, {31.4f}, {47.0f}};
  for (const auto& c : cases) {
    modifiers.UpdateGrass(tuning, c.time);
    // The product is formed in float and only then widened, so the noise is sampled at a position
    // rounded to float. 12.5 s at frequency 0.1 gives about 1.25.
    const double x = double(c.time * 0.1f);
    // The angle is the noise times the tuned scale of 7 plus the tuned angle of 0.25.
    EXPECT_NEAR(modifiers.m_pGrass->GetAngle(), ImprovedNoise3(x, x, x) * 7.0 + 0.25, 1e-5) << c.time;
    EXPECT_FLOAT_EQ(modifiers.m_pGrass->GetLength(), 200.0f);
  }
  // The loop above takes its expected values from the same noise function and would also pass if
  // that returned 0 throughout. At about 1.25, away from a lattice point, the angle has to leave
  // the offset.
  modifiers.UpdateGrass(tuning, 12.5f);
  EXPECT_GT(std::fabs(modifiers.m_pGrass->GetAngle() - 0.25f), 0.01f) << "the grass does sway";
  scene->Update();  // the modifier runs on the loaded grass mesh
  EXPECT_TRUE(modifiers.m_pGrass->IsCaptured());
}

}  // namespace
