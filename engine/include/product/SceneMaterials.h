// The clock scene's own material set-up after the package is loaded: the
// metals (materials named "Bronze...", "Silver...", "Mechanism...",
// "Keys...") get the environment and specular cube maps and a metal effect
// whose strengths follow tuning values; the glass over the dial gets the same
// cube maps and a Fresnel range; the hands, the snail, the shell and the coin
// get a specular power. Every binding is a tuning callback, so a change in the
// tuning editor shows at once.
//
// The product scene owns one of these beside its scene: the callbacks stay
// registered with the tuning tree for its whole life, and Release (called
// when the scene's objects go) empties the sets they work on, so a later
// change touches nothing that is gone.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "d3d8.h"

class GeomObject;
class Material;
class Scene;
namespace TuningControl {
class CControl;
}

// The colour a metal factor becomes for the fixed-function metal effect:
// four equal bytes, 255 from 1 up, 0 from 0 down, else trunc(v * 255 + 0.5).
uint32_t MetalFactorColour(float value);

class CSceneMaterials {
 public:
  // The metal prefixes in the order a material name is tested against them.
  static const char* const kMetalPrefixes[4];

  CSceneMaterials() = default;
  ~CSceneMaterials();
  CSceneMaterials(const CSceneMaterials&) = delete;
  CSceneMaterials& operator=(const CSceneMaterials&) = delete;

  // Loads the cube maps (and the grey texture when environment bump is off),
  // gives them to the metal materials with their effect and registers the
  // metal factor callbacks.
  void SetupMaterials(Scene& scene, TuningControl::CControl& tuning, bool disableEnvBump);
  void SetMetalFactor(const std::string& variable, const std::string& prefix, float value);
  // The glass "W_glass01": cube maps, no alpha test, Fresnel callbacks.
  void SetupGlass(Scene& scene, TuningControl::CControl& tuning);
  void SetFresnelMin(float value);
  void SetFresnelMax(float value);
  // The specular-power groups and their callbacks.
  void SetupClockMaterials(Scene& scene, TuningControl::CControl& tuning);
  void SetSpecularPow(const std::string& group, int value);

  // Forgets the scene's materials and objects and releases the textures.
  void Release();

  IDirect3DCubeTexture8* GetEnvironmentTexture() const { return m_pEnvironmentTexture; }
  IDirect3DCubeTexture8* GetSpecularTexture() const { return m_pSpecularTexture; }
  IDirect3DTexture8* GetGreyTexture() const { return m_pGreyTexture; }
  const std::map<std::string, std::set<Material*>>& GetMaterialCallbacks() const { return m_MaterialCallbacks; }
  const std::map<std::string, std::vector<GeomObject*>>& GetSpecularPowers() const { return m_SpecularPowers; }
  Material* GetGlassMaterial() const { return m_pGlassMaterial; }

 private:
  void ApplyMetalEffect(Material& material);

  IDirect3DCubeTexture8* m_pEnvironmentTexture = nullptr;
  IDirect3DCubeTexture8* m_pSpecularTexture = nullptr;
  IDirect3DTexture8* m_pGreyTexture = nullptr;
  bool m_bDisableEnvBump = false;
  std::map<std::string, std::set<Material*>> m_MaterialCallbacks;
  Material* m_pGlassMaterial = nullptr;
  float m_FresnelMin = 0.0f;
  float m_FresnelMax = 0.0f;
  std::map<std::string, std::vector<GeomObject*>> m_SpecularPowers;
};
