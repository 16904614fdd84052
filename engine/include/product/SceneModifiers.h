// The modifiers the product hangs on scene objects after loading: the grass
// modifier that sways the blades of "Grass01" by a slow noise, noise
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

#include "scene/GrassModifier.h"
#include "scene/ImprovedNoise.h"

class Scene;
class SnailController;
namespace TuningControl {
class CControl;
}

class CSceneModifiers {
 public:
  static constexpr int kFeelerCount = 8;
  // In creation order.
  static const char* const kFeelerBones[kFeelerCount];
  static const char* const kShellBone;

  static const char* const kGrassObject;

  // The grass modifier on "Grass01" (a geometry object; missing: logged, no
  // grass), then its first update. sceneTime: the scene timer's seconds.
  void CreateGrass(Scene& scene, TuningControl::CControl& tuning, float sceneTime);
  // Every frame: the blades' length from "Leaves.temp.length", their sway
  // angle a noise of the scene time.
  void UpdateGrass(TuningControl::CControl& tuning, float sceneTime);

  // A rotation on each feeler bone (an object of any kind) and, when there
  // is a snail, one on the shell bone; then their settings. An object that
  // is missing is logged and gets none.
  void CreateRotations(Scene& scene, TuningControl::CControl& tuning, const SnailController* snail);
  // The feelers' settings, each missing key created with its default, then
  // the shell's.
  void ApplyRotationSettings(TuningControl::CControl& tuning, const SnailController* snail);
  // The shell's settings, its strength scaled by the snail's current speed
  // over its top speed; nothing without a snail.
  void ApplyShellRotationSettings(TuningControl::CControl& tuning, const SnailController* snail);
  // Every frame: the shell's strength follows the snail's current speed.
  void UpdateRotations(TuningControl::CControl& tuning, const SnailController* snail);

  std::shared_ptr<GrassModifier> m_pGrass;
  std::shared_ptr<CNoiseRotation> m_pShellRotation;
  std::map<std::string, std::shared_ptr<CNoiseRotation>> m_RotationModifiers;
};
