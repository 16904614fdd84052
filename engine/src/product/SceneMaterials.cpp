/*
 * Gives the metal and glass materials their cube maps and effects, and ties their factors and the
 * specular powers of the clock's parts to tuning values. SetupMaterials loads the textures that
 * SetupGlass hands on, so it has to run first. The set-up methods remember the materials and
 * objects they found, and the tuning callbacks later write through these lists. The callbacks hold
 * a bare pointer to this object, which must therefore still exist whenever a tuning value changes.
 * The materials and objects belong to the scene; the textures are released here.
 */
#include "product/SceneMaterials.h"

#include <cmath>
#include <cstring>

#include "d3dapp/GraphicsUtils.h"
#include "graphics/effects/Material.h"
#include "scene/GeomObject.h"
#include "scene/Mesh.h"
#include "scene/Scene.h"
#include "utils/Log.h"
#include "utils/TuningControl.h"

// The same words serve twice: as the start of a material's name and as the middle of the tuning
// keys, as in "Metal.Bronze.SpecularFactor".
const char* const CSceneMaterials::kMetalPrefixes[4] = {"Bronze", "Silver", "Mechanism", "Keys"};

namespace {

// The objects whose materials share one specular power, by group.
const std::vector<std::pair<std::string, std::vector<std::string>>>& SpecularPowerGroups() {
  // The group's name is also the end of its tuning key, as in "SpecularPow.Coin".
  static const std::vector<std::pair<std::string, std::vector<std::string>>> groups = {
      {"Arrows", {"Arrow_sec01", "Arrow_min01", "Arrow_hour01", "Arrow_data01", "Arrow_day01"}},
      {"Snail", {"Snail01"}},
      {"Shell", {"Shell01"}},
      {"Coin", {"Coin01"}}};
  return groups;
}

// A text shorter than the prefix compares as different, so it needs no length check.
bool StartsWith(const std::string& text, const char* prefix) { return text.compare(0, std::strlen(prefix), prefix) == 0; }

// Makes the texture the map's only one; the map borrows it.
void SetMapTexture(Map* map, IDirect3DBaseTexture8* texture) {
  // A null map is skipped, and a null texture leaves the map empty, so a texture that failed to
  // load puts no null entry into the list.
  if (!map) return;
  map->m_Textures.clear();
  if (texture) map->m_Textures.push_back(texture);
}

// Calls write once for each technique of the effect that has the variable, so the value holds
// whichever of them is selected. A technique without it is passed over; an error is logged only
// when none has it.
template <class Write>
void WriteEffectVariable(Material& material, const std::string& name, Write write) {
  bool found = false;
  for (uint32_t i = 0; i < material.effect.GetTechniqueCount(); ++i) {
    if (EffectVariable* variable = material.effect.GetTechnique(i).FindVariable(name)) {
      write(*variable);
      found = true;
    }
  }
  if (!found)
    g_Log.Printf("Error: Can't find variable \"%s\" in effect \"%s\"\n", name.c_str(),
                 material.effect.GetName().c_str());
}

// Takes the pointer by reference and clears it, so a second release does nothing.
template <class T>
void ReleaseTexture(T*& texture) {
  if (texture) texture->Release();
  texture = nullptr;
}

}  // namespace

// Turns a factor into one byte, clamped to 0..255 and rounded, and repeats it in all four
// channels: 0.5 gives 128 and so 0x80808080.
uint32_t MetalFactorColour(float value) {
  uint32_t c;
  if (value >= 1.0f)
    c = 255;
  else if (value <= 0.0f)
    c = 0;
  else
    c = uint32_t(std::trunc(value * 255.0f + 0.5f));
  return (c << 24) | (c << 16) | (c << 8) | c;
}

CSceneMaterials::~CSceneMaterials() { Release(); }

// Also empties the lists the callbacks work through. A callback that still comes afterwards finds
// no material or object and writes nothing.
void CSceneMaterials::Release() {
  m_MaterialCallbacks.clear();
  m_SpecularPowers.clear();
  m_pGlassMaterial = nullptr;
  ReleaseTexture(m_pEnvironmentTexture);
  ReleaseTexture(m_pSpecularTexture);
  ReleaseTexture(m_pGreyTexture);
}

// Loads the textures, sorts the scene's materials into metals by name, gives each metal its effect
// and then registers the callbacks. The bump flag is stored first, because ApplyMetalEffect and
// the later factor writes both choose their form by it.
void CSceneMaterials::SetupMaterials(Scene& scene, TuningControl::CControl& tuning, bool disableEnvBump) {
  m_bDisableEnvBump = disableEnvBump;
  ReleaseTexture(m_pEnvironmentTexture);
  ReleaseTexture(m_pSpecularTexture);
  ReleaseTexture(m_pGreyTexture);
  m_pEnvironmentTexture = LoadCubeTextureFromStorage("Environment.dds");
  m_pSpecularTexture = LoadCubeTextureFromStorage("Specular.dds");
  // Only the effect without bump mapping has its "GreyTexture" variable written, so the texture is
  // not loaded otherwise.
  if (disableEnvBump) m_pGreyTexture = LoadGreyTexture();

  // The material table in name order; the first prefix a name begins with
  // (case counts) makes it a metal.
  std::vector<Material*> metals;
  // Emptied so that a repeated set-up does not keep materials found by an earlier one.
  m_MaterialCallbacks.clear();
  for (uint32_t i = 0; i < scene.GetMaterialCount(); ++i) {
    Material* material = scene.GetMaterialByIndex(i);
    if (!material) continue;
    for (const char* prefix : kMetalPrefixes) {
      if (!StartsWith(material->GetName(), prefix)) continue;
      metals.push_back(material);
      // Creates the prefix's entry at its first material. A prefix that no material bears gets no
      // entry and thus no callbacks below.
      m_MaterialCallbacks[prefix].insert(material);
      break;
    }
  }
  // Before the callbacks are registered, since a factor is written into the variables of the
  // effect chosen here.
  for (Material* material : metals) ApplyMetalEffect(*material);

  for (const auto& entry : m_MaterialCallbacks) {
    // Copied into the callbacks, which outlive this loop.
    const std::string prefix = entry.first;
    tuning.AddChangeCallback("Metal." + prefix + ".EnvironmentFactor", [this, prefix](float value) {
      SetMetalFactor("EnvironmentFactor", prefix, value);
    });
    tuning.AddChangeCallback("Metal." + prefix + ".SpecularFactor",
                             [this, prefix](float value) { SetMetalFactor("SpecularFactor", prefix, value); });
  }
}

// Puts the cube maps in place, names the effect by its pattern and selects it. The maps and their
// switches are set before SelectEffect, and the variable is written after SelectTechnique, once
// the effect that holds it is in place.
void CSceneMaterials::ApplyMetalEffect(Material& material) {
  MaterialEffect& effect = material.effect;
  SetMapTexture(effect.GetMap(MaterialEffect::kEnvironment), m_pEnvironmentTexture);
  SetMapTexture(effect.GetMap(MaterialEffect::kSpecular), m_pSpecularTexture);
  material.SetMapEnabled(MaterialEffect::kEnvironment, true);
  material.SetMapEnabled(MaterialEffect::kSpecular, true);
  if (m_bDisableEnvBump) {
    material.SetMapEnabled(MaterialEffect::kBump, false);
    effect.pattern = "DiffuseLightEnvironmentSpecular";
  } else {
    effect.pattern = "GoldTechnique";
  }
  effect.SelectEffect();
  material.UpdateMetaEffect();
  effect.SelectTechnique();
  if (m_bDisableEnvBump) {
    IDirect3DBaseTexture8* grey = m_pGreyTexture;
    WriteEffectVariable(material, "GreyTexture", [grey](EffectVariable& variable) { variable.WriteTexture(grey); });
  }
}

// Writes the value in the form the selected effect takes. Without bump mapping it is a packed
// colour, so 1.5 is clamped to 0xFFFFFFFF; with it, four floats that keep 1.5 as it is. A prefix
// without materials is ignored.
void CSceneMaterials::SetMetalFactor(const std::string& variable, const std::string& prefix, float value) {
  const auto found = m_MaterialCallbacks.find(prefix);
  if (found == m_MaterialCallbacks.end()) return;
  for (Material* material : found->second) {
    if (m_bDisableEnvBump) {
      const uint32_t colour = MetalFactorColour(value);
      WriteEffectVariable(*material, variable, [colour](EffectVariable& v) { v.WriteDword(colour); });
    } else {
      const float vector[4] = {value, value, value, value};
      WriteEffectVariable(*material, variable, [&vector](EffectVariable& v) { v.WriteVector(vector); });
    }
  }
}

// Treats the material of the glass's first mesh. If the object, the mesh or the material is
// missing, nothing is changed and no callback is registered.
void CSceneMaterials::SetupGlass(Scene& scene, TuningControl::CControl& tuning) {
  GeomObject* glass = scene.FindGeomObject("W_glass01");
  if (!glass || !glass->GetMesh(0) || !glass->GetMesh(0)->material) return;
  Material& material = *glass->GetMesh(0)->material;
  SetMapTexture(material.effect.GetMap(MaterialEffect::kEnvironment), m_pEnvironmentTexture);
  SetMapTexture(material.effect.GetMap(MaterialEffect::kSpecular), m_pSpecularTexture);
  material.SetMapEnabled(MaterialEffect::kEnvironment, true);
  material.SetMapEnabled(MaterialEffect::kSpecular, true);
  material.SetMapEnabled(MaterialEffect::kDiffuse, false);
  material.SetMapEnabled(MaterialEffect::kLight, false);
  glass->DisableAlphaTest();
  m_pGlassMaterial = &material;
  // A value already in the tree is kept; the defaults are only for missing leaves.
  if (!tuning.FindLeaf("Glass.FresnelParameters.Min")) tuning.GetLeaf("Glass.FresnelParameters.Min", 0.3f);
  if (!tuning.FindLeaf("Glass.FresnelParameters.Max")) tuning.GetLeaf("Glass.FresnelParameters.Max", 0.95f);
  tuning.AddChangeCallback("Glass.FresnelParameters.Min", [this](float value) { SetFresnelMin(value); });
  tuning.AddChangeCallback("Glass.FresnelParameters.Max", [this](float value) { SetFresnelMax(value); });
}

// The effect holds both limits in one vector, so each setter writes the other's remembered value
// along with its own. The value is stored even when there is no glass.
void CSceneMaterials::SetFresnelMin(float value) {
  m_FresnelMin = value;
  if (!m_pGlassMaterial) return;
  const float factors[4] = {1.0f, 0.0f, m_FresnelMin, m_FresnelMax};
  WriteEffectVariable(*m_pGlassMaterial, "FresnelFactors", [&factors](EffectVariable& v) { v.WriteVector(factors); });
}

void CSceneMaterials::SetFresnelMax(float value) {
  m_FresnelMax = value;
  if (!m_pGlassMaterial) return;
  const float factors[4] = {1.0f, 0.0f, m_FresnelMin, m_FresnelMax};
  WriteEffectVariable(*m_pGlassMaterial, "FresnelFactors", [&factors](EffectVariable& v) { v.WriteVector(factors); });
}

void CSceneMaterials::SetupClockMaterials(Scene& scene, TuningControl::CControl& tuning) {
  m_SpecularPowers.clear();
  // Names the scene does not have are skipped, and a group with no object found gets no callback.
  for (const auto& group : SpecularPowerGroups())
    for (const std::string& name : group.second)
      if (GeomObject* object = scene.FindGeomObject(name)) m_SpecularPowers[group.first].push_back(object);
  for (const auto& entry : m_SpecularPowers) {
    const std::string group = entry.first;
    // The value is truncated towards zero.
    tuning.AddChangeCallback("SpecularPow." + group,
                             [this, group](float value) { SetSpecularPow(group, static_cast<int>(value)); });
  }
}

// Sets the power on the material of each mesh of the group's objects. A material shared by several
// meshes is written repeatedly with the same value, which does no harm.
void CSceneMaterials::SetSpecularPow(const std::string& group, int value) {
  const auto found = m_SpecularPowers.find(group);
  if (found == m_SpecularPowers.end()) return;
  for (GeomObject* object : found->second)
    for (uint32_t i = 0; i < object->GetMeshCount(); ++i)
      if (Material* material = object->GetMesh(i)->material) material->SetMetaVariable("SpecularPow", value);
}
