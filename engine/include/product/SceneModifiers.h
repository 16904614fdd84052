// The modifiers the product hangs on scene objects after loading: noise
// rotations that make the snail's eight feelers wobble, and one on its shell
// that wobbles in proportion to the snail's speed and rests while it waits.
// Their settings come from the tuning tree ("RotationModifier.<object>.
// Frequency", "Scale", "Seed", "Strength") and are applied again on every
// change; each application draws new random seed offsets.
//
// The modifiers are shared: the objects' modifier lists point to them, and
// this owner keeps them alive for as long as the scene lives.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "scene/ImprovedNoise.h"

class Scene;
namespace TuningControl {
class CControl;
}

class CSceneModifiers {
 public:
  static constexpr int kFeelerCount = 8;
  // In creation order.
  static const char* const kFeelerBones[kFeelerCount];
  static const char* const kShellBone;

  // A rotation on each feeler bone (an object of any kind) and, when the
  // snail exists, one on the shell bone; then their settings. An object that
  // is missing is logged and gets none.
  void CreateRotations(Scene& scene, TuningControl::CControl& tuning, bool withSnail, float speed, float topSpeed);
  // The feelers' settings, each missing key created with its default, then
  // the shell's.
  void ApplyRotationSettings(TuningControl::CControl& tuning, float speed, float topSpeed);
  // The shell's settings, its strength scaled by speed / topSpeed; nothing
  // without a snail.
  void ApplyShellRotationSettings(TuningControl::CControl& tuning, float speed, float topSpeed);
  // Every frame: the shell's strength follows the snail's current speed.
  void UpdateRotations(TuningControl::CControl& tuning, float speed, float topSpeed);

  std::shared_ptr<CNoiseRotation> m_pShellRotation;
  std::map<std::string, std::shared_ptr<CNoiseRotation>> m_RotationModifiers;
};
