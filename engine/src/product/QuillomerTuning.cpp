// A changed tuning value: the groups whose values are taken over only when
// their objects are set up are set up again.
#include <cstring>

#include "product/Quillomer.h"
#include "scene/GeomObject.h"
#include "scene/Scene.h"

namespace product {

// Compares the start of the name with the table's prefixes in order, minding case, and answers the
// group of the first match: "Sounds.ClockSoundMaxDist" gives kClockSound, "Sounds.Volume" gives
// kNone. A name shorter than a prefix does not match it.
TuningGroup ClassifyTuningName(const std::string& name) {
  static const struct {
    const char* prefix;
    TuningGroup group;
  } kGroups[] = {
      {"Debug", TuningGroup::kDebug},
      {"Water", TuningGroup::kWater},
      {"Caustic", TuningGroup::kCaustic},
      {"RotationModifier.", TuningGroup::kRotation},
      {"Leaves", TuningGroup::kLeaves},
      {"Sounds.ClockSound", TuningGroup::kClockSound},
  };
  for (const auto& g : kGroups)
    if (name.compare(0, strlen(g.prefix), g.prefix) == 0) return g.group;
  return TuningGroup::kNone;
}

}  // namespace product

// The new value itself is ignored: the groups' code reads the tuning tree again, so the tree must
// already hold the value when this is called.
void CQuillomer::OnTuningChanged(const std::string& name, const float&) {
  switch (product::ClassifyTuningName(name)) {
    case product::TuningGroup::kDebug: {
      Scene* scene = GetScene();
      if (!scene) return;
      const bool labels = TuningValue("Debug.DrawLabels") > 0.0f;
      // The axes and the name label.
      const uint32_t mask = GeomObject::kDebugAxes | GeomObject::kDebugLabel;
      for (const auto& entry : scene->GetObjects()) {
        // The type test is what makes the static_cast below valid.
        if (entry.second->GetType() != Object::kGeomObject) continue;
        GeomObject* object = static_cast<GeomObject*>(entry.second);
        if (labels) object->SetDebugFlags(mask);
        else object->ClearDebugFlags(mask);
      }
      return;
    }
    case product::TuningGroup::kRotation:
      // Whichever key of the group changed, the settings are read again for the whole group, and
      // new random noise seeds are drawn.
      m_Modifiers.ApplyRotationSettings(m_Tuning, m_pSnail.get());
      return;
    case product::TuningGroup::kLeaves:
      m_Modifiers.UpdateGrass(m_Tuning, m_SceneTimer.GetTime());
      return;
    case product::TuningGroup::kClockSound:
      PlaceClockSound();
      return;
    case product::TuningGroup::kWater:
      // The prefix is chosen first, because UpdateParameters and the later water calls look their
      // values up with it.
      m_strWaterPrefix = WaterPrefix(m_Tuning);
      m_Water.UpdateParameters(m_Tuning, m_strWaterPrefix);
      return;
    case product::TuningGroup::kCaustic:
      m_Caustic.UpdateParameters(m_Tuning, "Caustic.");
      return;
    default:
      return;
  }
}
