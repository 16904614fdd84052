// A material's effect: its own copy of the effect chosen for it, its nine
// texture maps (one per map kind, each switched on or off), the technique
// that draws and the plan for drawing it pass by pass.
//
// Choice: the effect is the first whose name matches the material's pattern
// and whose Condition names exactly the kinds of the enabled maps; the
// technique is the effect's first whose every pass the device validates,
// else the first of "BasicDiffuse". A technique named "OmniPass" over one of
// the per-light map sets draws per light: a base pass of a basic effect with
// the ambient colour, then its own passes once for every enabled device
// light, added on top. A technique named "LightsOnePass" draws that base and
// up to two lights in one pass; a draw with more lights on takes the
// effect's "OmniPass" instead (see FitTechniqueToLights). Techniques that
// read the variable "Caustic" (the caustic multiplied into the surface) are
// chosen only by an effect that asks for them (causticTechniques), and
// such an effect chooses only among them.
//
// Before every pass the variables the technique names are written: six per
// map kind (texture, coordinate index, transform matrix and flags, address
// modes) and the shared ones (transforms, eye, lights, fog, the
// normalization cube map). Which names a technique uses is worked out once,
// when it is chosen.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "d3dapp/TexMap.h"
#include "graphics/effects/Effect.h"

class CRenderDevice;
class ITextureCache;
namespace FileStorage {
class CMemoryReader;
class CPackage;
}  // namespace FileStorage

class MaterialEffect : public Effect {
 public:
  // The map kinds; a kind's number is its slot.
  enum Kind : int32_t {
    kDiffuse = 0,
    kBump = 1,
    kEnvironment = 2,
    kAlpha = 3,
    kLight = 4,
    kDiffuseAlpha = 5,  // named "Diffuse": it counts as a diffuse map for choice and variables
    kEnvironmentAlpha = 6,
    kProjection = 7,
    kSpecular = 8,
    kKindCount = 9,
  };
  struct Slot {
    Map* map;
    bool enabled;
  };
  // The variables one pass uses for one map kind, in the order of the names
  // K, K+"TexCoordIndex", K+"TransformMatrix", K+"TransformFlags",
  // K+"AddressU", K+"AddressV".
  struct MapBinding {
    struct Entry {
      bool bound = false;
      EffectVariablePtr variable;
    };
    std::array<Entry, 6> entries;
  };
  struct SharedBinding {
    EffectVariablePtr variable;
    int32_t id;
  };

  // The depth bias of every pass after the first of a per-light draw: the
  // added passes must win the depth test against the first one's depth.
  static constexpr float kPerLightDepthBias = 0.001f;

  MaterialEffect();
  MaterialEffect(const MaterialEffect& other);
  // The maps are copied into this effect's own maps (textures shared); the
  // caller re-links the slots and selects again before drawing.
  MaterialEffect& operator=(const MaterialEffect& other);

  // "Diffuse", "Bump", ... by kind; "Undefined" for any other number.
  static std::string KindName(int32_t kind);

  // Where the shared variable "EyePosition" comes from: the scene installs
  // its current camera's position here; without a source the eye stands at
  // the origin.
  using EyePositionSource = bool (*)(D3DXVECTOR3* position);
  static void SetEyePositionSource(EyePositionSource source);
  // Points the slots at this effect's own maps, keeping the enabled flags.
  void LinkSlots();
  Map* GetMap(int32_t kind) const { return kind >= 0 && kind < kKindCount ? m_Slots[kind].map : nullptr; }
  bool IsEnabled(int32_t kind) const { return kind >= 0 && kind < kKindCount && m_Slots[kind].enabled; }
  void SetEnabled(int32_t kind, bool enabled) {
    if (kind >= 0 && kind < kKindCount) m_Slots[kind].enabled = enabled;
  }
  // The names of the enabled kinds, in kind order.
  std::vector<std::string> EnabledMapNames() const;

  // Reads the map entries of a material record (u16 count, then per map a
  // kind code and a map record) and selects the effect. A kind code outside
  // 1 to 7 ends the list (logged): what follows cannot be read.
  void ReadMaps(FileStorage::CMemoryReader& reader, FileStorage::CPackage& package, ITextureCache& textures);

  // Chooses the effect by pattern and enabled kinds, inside a state frame;
  // validated becomes false. Without a match the old effect stays (logged
  // when there was none).
  void SelectEffect();
  // Chooses the technique (see the file comment); trial passes run inside a
  // state frame, so no render or stage state stays changed. The search
  // starts at the technique numbered first: a caller can pass over the
  // techniques ahead of a fall-back to draw with it.
  void SelectTechnique(uint32_t first = 0);
  // Before a draw: with more than two device lights on, a material whose
  // technique is "LightsOnePass" draws through the effect's "OmniPass"
  // until two or fewer are on again.
  void FitTechniqueToLights();
  // Whether a technique of this name lights per pixel from the device
  // lights ("OmniPass", "LightsOnePass", "LightsOnePassCaustic").
  static bool LightsPerPixel(const std::string& techniqueName);
  // Sets and returns whether the enabled kinds form a per-light set.
  bool IsPerLightCombination();

  // The passes a draw makes: 1 without a technique; per light, the base
  // technique's passes plus the technique's passes for each enabled light.
  int32_t GetPassCount() const;
  int32_t GetLocalPassIndex(int32_t pass) const;
  // The device light slot a per-light pass serves, or -1.
  int32_t LightIndexForPass(int32_t pass) const;
  // Writes the bound variables and applies global pass number pass.
  void ApplyPass(int32_t pass);
  void ApplyPerLightPass(int32_t pass);
  // The vertex colour only: for a material without a technique.
  void ApplyNoTechnique();
  bool PassUsesTangent(int32_t pass) const;

  // ---- Variable binding ----
  void BindMapVariables();
  void BindSharedVariables();
  void UpdateSharedVariables();
  // Notes a changed texture-coordinate index that the meta text reads.
  void CheckTexCoordWatch();
  // The light values of one device light slot, on the current technique.
  void SetLightVariables(int32_t slot);

  EffectTechnique* CurrentTechnique() {
    return m_CurrentTechnique >= 0 && uint32_t(m_CurrentTechnique) < GetTechniqueCount()
               ? &GetTechnique(uint32_t(m_CurrentTechnique))
               : nullptr;
  }
  const EffectTechnique* CurrentTechnique() const {
    return const_cast<MaterialEffect*>(this)->CurrentTechnique();
  }
  // Drops the current technique and its bindings (the techniques were read
  // anew); the next SelectTechnique chooses again.
  void ForgetTechnique();
  // Counts technique choices: what was bound to a technique's variable is
  // stale once this changes.
  uint32_t GetTechniqueGeneration() const { return m_TechniqueGeneration; }

  bool hasEffect = false;
  // Chooses among the techniques that multiply in the caustic, and only
  // among them; without one valid, the effect has no technique.
  bool causticTechniques = false;
  bool effectChanged = false;  // read and cleared by the material
  std::string pattern = "Basic.*";
  CRenderDevice* renderDevice;
  bool perLight = false;
  EffectTechnique baseTechnique;
  bool validated = false;
  bool metaDirty = false;
  // Texture-coordinate indices the meta text reads, by kind, as last seen.
  std::map<int32_t, int32_t> texCoordWatch;

  // The maps; the slots point at them.
  DiffuseMap diffuseMap;
  AlphaMap alphaMap;
  LightMap lightMap;
  EnvironmentMap environmentMap;
  DiffuseAlphaMap diffuseAlphaMap;
  AlphaMap environmentAlphaMap;
  ProjectionMap projectionMap;
  DiffuseMap bumpMap;
  EnvironmentMap specularMap;

  // Per pass, per kind.
  std::vector<std::array<MapBinding, kKindCount>> mapBindings;
  std::vector<SharedBinding> sharedBindings;
  std::map<std::string, int32_t> sharedNames;

 private:
  void ChooseTechnique(uint32_t first);
  int32_t FindTechnique(const char* name);
  void WriteMapValues(int32_t localPass);
  void SetBaseMapVariables(EffectTechnique& technique, Map* map, const std::string& kind);

  std::array<Slot, kKindCount> m_Slots;
  int32_t m_CurrentTechnique = -1;
  uint32_t m_TechniqueGeneration = 0;
  // The chosen "LightsOnePass" and the "OmniPass" that stands in for it
  // with more than two lights on; -1 when there is none.
  int32_t m_OnePassTechnique = -1;
  int32_t m_ManyLightsTechnique = -1;
};

// ---- The process-wide normalization cube map ----
// A 256 x 256 cube whose texel holds its own direction, normalized and
// packed as x, y, z bytes (c x 0.5 + 0.5). Made on the first request on the
// render device's device; released with that device (and made again on the
// next device). After a failure no new attempt is made.
IDirect3DCubeTexture8* GetNormalizationCubeMap();
bool CreateNormalizationCubeMap();
// Fills every face of level 0; false (logged) when a face does not lock.
bool FillNormalizationCubeMap(IDirect3DCubeTexture8* cube);
void ReleaseNormalizationCubeMap();
bool NormalizationCubeMapFailed();
