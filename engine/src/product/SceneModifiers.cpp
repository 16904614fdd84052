#include "product/SceneModifiers.h"

#include "scene/Object.h"
#include "scene/Scene.h"
#include "utils/Log.h"
#include "utils/Random.h"
#include "utils/TuningControl.h"

const char* const CSceneModifiers::kFeelerBones[kFeelerCount] = {
    "Snail_bone_us_lt01", "Snail_bone_us_lt02", "Snail_bone_us_lt03", "Snail_bone_us_rt01",
    "Snail_bone_us_rt02", "Snail_bone_us_rt03", "Snail_bone_us_rb01", "Snail_bone_us_lb01"};
const char* const CSceneModifiers::kShellBone = "Snail_bone_shell01";

namespace {

// The wobble of a snail standing still is none; a top speed of 0 would
// divide by zero.
float SpeedFraction(float speed, float topSpeed) { return topSpeed > 0.0f ? speed / topSpeed : 0.0f; }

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
    tuning.GetLeaf(name, keys[i].fallback);
    values[i] = *tuning.GetValuePtr(name);
  }
  rotation.SetFrequency(values[0]);
  rotation.SetScale(values[1]);
  const float seedY = values[2] * float(Rand()) / float(kRandMax);
  const float seedZ = values[2] * float(Rand()) / float(kRandMax);
  rotation.SetSeed(0.0f, seedY, seedZ);
  return values[3];
}

}  // namespace

void CSceneModifiers::CreateRotations(Scene& scene, TuningControl::CControl& tuning, bool withSnail, float speed,
                                      float topSpeed) {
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
  if (withSnail) m_pShellRotation = attach(kShellBone);
  ApplyRotationSettings(tuning, speed, topSpeed);
}

void CSceneModifiers::ApplyRotationSettings(TuningControl::CControl& tuning, float speed, float topSpeed) {
  for (auto& entry : m_RotationModifiers) {
    const float strength = ApplySettings(tuning, entry.first, *entry.second);
    entry.second->SetAmplitude(0.0f, strength, strength);
  }
  ApplyShellRotationSettings(tuning, speed, topSpeed);
}

void CSceneModifiers::ApplyShellRotationSettings(TuningControl::CControl& tuning, float speed, float topSpeed) {
  if (!m_pShellRotation) return;
  const float strength = ApplySettings(tuning, kShellBone, *m_pShellRotation) * SpeedFraction(speed, topSpeed);
  m_pShellRotation->SetAmplitude(0.0f, strength, strength);
}

void CSceneModifiers::UpdateRotations(TuningControl::CControl& tuning, float speed, float topSpeed) {
  if (!m_pShellRotation) return;
  const float strength =
      *tuning.GetValuePtr(std::string("RotationModifier.") + kShellBone + ".Strength") * SpeedFraction(speed, topSpeed);
  m_pShellRotation->SetAmplitude(0.0f, strength, strength);
}
