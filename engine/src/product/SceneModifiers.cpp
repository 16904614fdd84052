/*
 * Sways the grass and wobbles the snail's feelers and shell by noise, with the strengths taken
 * from the tuning tree. The Create methods attach the modifiers to scene objects and apply the
 * settings once. After that the per-frame updates change only the grass's length and angle and the
 * shell's amplitude, while ApplyRotationSettings reads the rotation settings in full. The objects
 * are handed bare pointers, so the shared pointers kept here must live as long as the objects use
 * them.
 */
#include "product/SceneModifiers.h"

#include "product/SnailController.h"
#include "scene/GeomObject.h"
#include "scene/Object.h"
#include "scene/Scene.h"
#include "utils/Log.h"
#include "utils/Random.h"
#include "utils/TuningControl.h"

// Each name is also part of the bone's tuning keys, so renaming one changes where its settings are
// looked up.
const char* const CSceneModifiers::kFeelerBones[kFeelerCount] = {
    "Snail_bone_us_lt01", "Snail_bone_us_lt02", "Snail_bone_us_lt03", "Snail_bone_us_rt01",
    "Snail_bone_us_rt02", "Snail_bone_us_rt03", "Snail_bone_us_rb01", "Snail_bone_us_lb01"};
const char* const CSceneModifiers::kShellBone = "Snail_bone_shell01";
const char* const CSceneModifiers::kGrassObject = "Grass01";

namespace {

// The wobble of a snail standing still is none; a top speed of 0 would
// divide by zero.
float SpeedFraction(const SnailController* snail) {
  // Written as a negated test so that a speed that is not a number also ends here. Otherwise a
  // current speed of 3 with a top speed of 12 gives 0.25.
  if (!snail || !(snail->GetSpeed() > 0.0f)) return 0.0f;
  return snail->GetCurrentSpeed() / snail->GetSpeed();
}

// The grass starts at this length and phase; both are replaced by the first
// update at once.
constexpr float kGrassStartLength = 100.0f;
constexpr float kGrassStartAngle = 3.1415927f;

// Frequency, scale and seed from the tuning tree; missing keys are created
// with a gentle default. Answers the strength.
float ApplySettings(TuningControl::CControl& tuning, const std::string& objectName, CNoiseRotation& rotation) {
  const std::string prefix = "RotationModifier." + objectName + ".";
  const struct {
    const char* key;
    float fallback;
  } keys[] = {{"Frequency", 0.3f}, {"Scale", 0.0001f}, {"Seed", 1.0f}, {"Strength", 1.0f}};
  float values[4];
  for (int i = 0; i < 4; ++i) {
    const std::string name = prefix + keys[i].key;
    // Creates the key if it is missing, so that the pointer read on the next line can be followed.
    tuning.GetLeaf(name, keys[i].fallback);
    values[i] = *tuning.GetValuePtr(name);
  }
  rotation.SetFrequency(values[0]);
  rotation.SetScale(values[1]);
  // Each call draws two new random numbers, so applying the settings again makes the noise jump to
  // another place.
  const float seedY = values[2] * float(Rand()) / float(kRandMax);
  const float seedZ = values[2] * float(Rand()) / float(kRandMax);
  rotation.SetSeed(0.0f, seedY, seedZ);
  return values[3];
}

}  // namespace

void CSceneModifiers::CreateGrass(Scene& scene, TuningControl::CControl& tuning, float sceneTime) {
  GeomObject* grass = scene.FindGeomObject(kGrassObject);
  if (!grass) {
    g_Log.Printf("Error: no object \"%s\" to sway\n", kGrassObject);
    return;
  }
  m_pGrass = std::make_shared<GrassModifier>(kGrassStartLength, kGrassStartAngle);
  grass->AddModifier(m_pGrass.get());
  UpdateGrass(tuning, sceneTime);
}

// The angle is the noise times the scale, plus the base angle: noise 0.5, scale 0.2 and angle 3
// give 3.1. The scene time only moves the point where the noise is read, so a frequency of 0 holds
// the grass still.
void CSceneModifiers::UpdateGrass(TuningControl::CControl& tuning, float sceneTime) {
  if (!m_pGrass) return;
  m_pGrass->SetLength(*tuning.GetValuePtr("Leaves.temp.length"));
  const float x = sceneTime * *tuning.GetValuePtr("Leaves.temp.freq");
  m_pGrass->SetAngle(float(ImprovedNoise3(x, x, x) * *tuning.GetValuePtr("Leaves.temp.scale") +
                           *tuning.GetValuePtr("Leaves.temp.angle")));
}

// A missing bone is logged and left out; the others still get their rotation.
void CSceneModifiers::CreateRotations(Scene& scene, TuningControl::CControl& tuning, const SnailController* snail) {
  auto attach = [&scene](const char* name) -> std::shared_ptr<CNoiseRotation> {
    Object* object = scene.FindObject(name);
    if (!object) {
      g_Log.Printf("Error: no object \"%s\" to rotate\n", name);
      return nullptr;
    }
    auto rotation = std::make_shared<CNoiseRotation>();
    object->AddModifier(rotation.get());
    return rotation;
  };
  for (const char* bone : kFeelerBones)
    if (auto rotation = attach(bone)) m_RotationModifiers[bone] = rotation;
  // The shell wobbles with the snail's speed, so without a snail it gets no rotation.
  if (snail) m_pShellRotation = attach(kShellBone);
  ApplyRotationSettings(tuning, snail);
}

void CSceneModifiers::ApplyRotationSettings(TuningControl::CControl& tuning, const SnailController* snail) {
  for (auto& entry : m_RotationModifiers) {
    const float strength = ApplySettings(tuning, entry.first, *entry.second);
    entry.second->SetAmplitude(0.0f, strength, strength);
  }
  ApplyShellRotationSettings(tuning, snail);
}

// The strength is scaled by the speed: a Strength of 2 at a quarter of the top speed gives an
// amplitude of 0.5.
void CSceneModifiers::ApplyShellRotationSettings(TuningControl::CControl& tuning, const SnailController* snail) {
  if (!m_pShellRotation || !snail) return;
  const float strength = ApplySettings(tuning, kShellBone, *m_pShellRotation) * SpeedFraction(snail);
  m_pShellRotation->SetAmplitude(0.0f, strength, strength);
}

// Reads the strength alone and leaves the other settings be: calling ApplySettings here would draw
// new seeds and make the shell jump in every frame. The key exists because the settings were
// applied when the rotation was attached.
void CSceneModifiers::UpdateRotations(TuningControl::CControl& tuning, const SnailController* snail) {
  if (!m_pShellRotation || !snail) return;
  const float strength =
      *tuning.GetValuePtr(std::string("RotationModifier.") + kShellBone + ".Strength") * SpeedFraction(snail);
  m_pShellRotation->SetAmplitude(0.0f, strength, strength);
}
