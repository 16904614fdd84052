// A material's effect: reading its maps, choosing the effect and the
// technique, and the passes of a draw (per light or not). The variable
// binding is in MaterialBinding.cpp.
#include "graphics/effects/MaterialEffect.h"

#include <algorithm>

#include <cfloat>
#include <cmath>

#include "d3dapp/RenderDevice.h"
#include "graphics/effects/EffectManager.h"
#include "utils/FileStorage.h"
#include "utils/FormatString.h"
#include "utils/Log.h"
#include "utils/Storage.h"

namespace {
EffectManager* Manager() { return EffectManager::Instance(Storage::CMainStorage::Instance()); }
}  // namespace

MaterialEffect::MaterialEffect() : renderDevice(CRenderDevice::Instance()) {
  for (Slot& slot : m_Slots) slot = {nullptr, false};
  environmentAlphaMap.m_Kind = kEnvironmentAlpha;
  LinkSlots();
}

MaterialEffect::MaterialEffect(const MaterialEffect& other) : MaterialEffect() { *this = other; }

MaterialEffect& MaterialEffect::operator=(const MaterialEffect& other) {
  if (this == &other) return *this;
  Effect::operator=(other);
  hasEffect = other.hasEffect;
  causticTechniques = other.causticTechniques;
  effectChanged = other.effectChanged;
  pattern = other.pattern;
  renderDevice = other.renderDevice;
  for (int32_t kind = 0; kind < kKindCount; ++kind) m_Slots[kind].enabled = other.m_Slots[kind].enabled;
  diffuseMap = other.diffuseMap;
  alphaMap = other.alphaMap;
  lightMap = other.lightMap;
  environmentMap = other.environmentMap;
  diffuseAlphaMap = other.diffuseAlphaMap;
  environmentAlphaMap = other.environmentAlphaMap;
  projectionMap = other.projectionMap;
  bumpMap = other.bumpMap;
  specularMap = other.specularMap;
  LinkSlots();
  // The bindings refer to the other's technique: the copy binds its own when
  // it selects.
  mapBindings.clear();
  sharedBindings.clear();
  sharedNames.clear();
  perLight = other.perLight;
  baseTechnique = other.baseTechnique;
  validated = other.validated;
  metaDirty = other.metaDirty;
  texCoordWatch = other.texCoordWatch;
  m_CurrentTechnique = -1;
  m_OnePassTechnique = m_ManyLightsTechnique = -1;
  ++m_TechniqueGeneration;
  return *this;
}

std::string MaterialEffect::KindName(int32_t kind) {
  static const char* const kNames[kKindCount] = {"Diffuse", "Bump",       "Environment", "Alpha",   "Light",
                                                 "Diffuse", "EnvironmentAlpha", "Projection", "Specular"};
  return kind >= 0 && kind < kKindCount ? kNames[kind] : "Undefined";
}

void MaterialEffect::LinkSlots() {
  Map* const maps[kKindCount] = {&diffuseMap,      &bumpMap,             &environmentMap,
                                 &alphaMap,        &lightMap,            &diffuseAlphaMap,
                                 &environmentAlphaMap, &projectionMap,   &specularMap};
  for (int32_t kind = 0; kind < kKindCount; ++kind) m_Slots[kind].map = maps[kind];
}

std::vector<std::string> MaterialEffect::EnabledMapNames() const {
  std::vector<std::string> names;
  for (int32_t kind = 0; kind < kKindCount; ++kind)
    if (m_Slots[kind].enabled) names.push_back(KindName(kind));
  return names;
}

// ---- Reading ----

void MaterialEffect::ReadMaps(FileStorage::CMemoryReader& reader, FileStorage::CPackage& package,
                              ITextureCache& textures) {
  // Record codes 1 to 7 by the slot they fill.
  static const int32_t kSlotOfCode[8] = {-1, kDiffuse, kBump, kEnvironment, kAlpha, kLight, kDiffuseAlpha,
                                         kEnvironmentAlpha};
  const uint16_t count = reader.ReadU16();
  for (uint16_t i = 0; i < count && !reader.Failed(); ++i) {
    const uint16_t code = reader.ReadU16();
    if (reader.Failed()) break;
    if (code < 1 || code > 7) {
      // The map record that follows has no known reader: the rest of the
      // material record cannot be found.
      g_Log.Printf("Error: unknown map kind %u in material record; its remaining %u maps are skipped\n",
                   unsigned(code), unsigned(count - i - 1));
      break;
    }
    int32_t slot = kSlotOfCode[code];
    if (slot == kAlpha && m_Slots[kDiffuse].enabled && (diffuseMap.m_Flags & kMapFlagCombineWithAlpha)) {
      // The diffuse map asked for this alpha: the two become one diffuse map
      // with alpha, coloured by the diffuse map read before.
      Map::LoadCombined(diffuseAlphaMap, &diffuseMap, reader, package, textures);
      m_Slots[kDiffuse].enabled = false;
      m_Slots[kDiffuseAlpha].enabled = !diffuseAlphaMap.m_Textures.empty();
      continue;
    }
    Map::Load(*m_Slots[slot].map, reader, package, textures, "");
    m_Slots[slot].enabled = !m_Slots[slot].map->m_Textures.empty();
  }
  SelectEffect();
}

// ---- Selection ----

void MaterialEffect::SelectEffect() {
  renderDevice->PushStates();
  perLight = false;
  const std::vector<std::string> mapNames = EnabledMapNames();
  if (const Effect* found = Manager()->FindEffect(pattern.c_str(), mapNames)) {
    if (found->GetName() != GetName()) effectChanged = true;
    hasEffect = true;
    Effect::operator=(*found);
    if (IsMeta()) GetMetaText().Split();
    // The old technique and its bindings went with the old copy.
    m_CurrentTechnique = -1;
    m_OnePassTechnique = m_ManyLightsTechnique = -1;
    ++m_TechniqueGeneration;
    mapBindings.clear();
    sharedBindings.clear();
  }
  validated = false;
  if (!hasEffect) {
    std::string line = FormatString("Error: Can't find suitable effect \"%s\" with maps:", pattern.c_str());
    for (const std::string& name : mapNames) line += FormatString(" %s", name.c_str());
    g_Log.Printf("%s\n", line.c_str());
  }
  renderDevice->PopStates();
}

namespace {

// The texture stages a pass sets up: up to its highest stage with a state or
// a texture.
uint32_t StagesOf(const EffectPass& pass) {
  uint32_t stages = 0;
  for (const auto& state : pass.textureStageStates) stages = std::max(stages, state.stage + 1);
  for (const auto& texture : pass.textures) stages = std::max(stages, texture.stage + 1);
  return stages;
}

}  // namespace

namespace {
const char kOnePassTechnique[] = "LightsOnePass";
const char kPerLightTechnique[] = "OmniPass";
const char kOnePassCausticTechnique[] = "LightsOnePassCaustic";
// The variable of the caustic texture in the techniques that multiply it in.
const char kCausticVariable[] = "Caustic";
// The lights "LightsOnePass" draws at most.
constexpr uint32_t kOnePassLights = 2;
}  // namespace

bool MaterialEffect::LightsPerPixel(const std::string& techniqueName) {
  return techniqueName == kPerLightTechnique || techniqueName == kOnePassTechnique ||
         techniqueName == kOnePassCausticTechnique;
}

int32_t MaterialEffect::FindTechnique(const char* name) {
  for (uint32_t t = 0; t < GetTechniqueCount(); ++t)
    if (GetTechnique(t).GetName() == name) return int32_t(t);
  return -1;
}

void MaterialEffect::SelectTechnique(uint32_t first) {
  m_OnePassTechnique = m_ManyLightsTechnique = -1;
  ChooseTechnique(first);
  const EffectTechnique* current = CurrentTechnique();
  if (!current || current->GetName() != kOnePassTechnique) return;
  m_OnePassTechnique = m_CurrentTechnique;
  const int32_t perLightIndex = FindTechnique(kPerLightTechnique);
  if (perLightIndex > m_OnePassTechnique) m_ManyLightsTechnique = perLightIndex;
  FitTechniqueToLights();
}

void MaterialEffect::FitTechniqueToLights() {
  if (m_OnePassTechnique < 0 || m_ManyLightsTechnique < 0) return;
  // Choosing again runs trial passes: it happens only when the number of
  // lights crosses two, never from draw to draw at a steady count.
  const bool many = renderDevice->GetEnabledLightCount() > kOnePassLights;
  const int32_t wanted = many ? m_ManyLightsTechnique : m_OnePassTechnique;
  if (m_CurrentTechnique == wanted) return;
  ChooseTechnique(uint32_t(wanted));
  // A fall-back that does not validate leaves the one pass to draw what it
  // can, the first two lights.
  if (m_CurrentTechnique != wanted) ChooseTechnique(uint32_t(m_OnePassTechnique));
  if (m_CurrentTechnique != m_OnePassTechnique && m_CurrentTechnique != m_ManyLightsTechnique)
    m_OnePassTechnique = m_ManyLightsTechnique = -1;
}

void MaterialEffect::ChooseTechnique(uint32_t first) {
  if (!hasEffect) return;
  renderDevice->PushStates();
  IDirect3DDevice8* device = renderDevice->GetDevice();
  // The trial passes are the technique's own, whatever the last choice was.
  perLight = false;
  baseTechnique.Clear();
  ++m_TechniqueGeneration;
  std::string errors;
  bool valid = false;
  for (uint32_t t = first; t < GetTechniqueCount() && !valid; ++t) {
    EffectTechnique& technique = GetTechnique(t);
    if (technique.UsesVariable(kCausticVariable) != causticTechniques) continue;
    m_CurrentTechnique = int32_t(t);
    BindMapVariables();
    BindSharedVariables();
    if (technique.UsesVariable("LightPosition")) SetLightVariables(0);
    valid = true;
    const int32_t passes = GetPassCount();
    for (int32_t p = 0; p < passes; ++p) {
      ApplyPass(p);
      // An environment map's passes are not put to the device's validation,
      // but one that needs more texture stages than the card blends cannot
      // be drawn: a later technique with fewer stages is taken instead.
      if (m_Slots[kEnvironment].enabled) {
        const uint32_t needed = uint32_t(p) < technique.GetPassCount() ? StagesOf(technique.GetPass(uint32_t(p))) : 0;
        D3DCAPS8 caps = {};
        const bool known = device && SUCCEEDED(device->GetDeviceCaps(&caps));
        const uint32_t available = known ? uint32_t(std::min(caps.MaxTextureBlendStages, caps.MaxSimultaneousTextures)) : 0;
        if (known && needed > available) {
          valid = false;
          errors += FormatString("\t%s(Pass %i): %u texture stages, the card has %u\n", technique.GetName().c_str(),
                                 int(p), needed, available);
        }
        continue;
      }
      DWORD count = 0;
      const HRESULT hr = device ? device->ValidateDevice(&count) : D3DERR_INVALIDCALL;
      if (FAILED(hr)) {
        valid = false;
        char text[1024] = "";
        D3DXGetErrorStringA(hr, text, sizeof text);
        errors += FormatString("\t%s(Pass %i): %s\n", technique.GetName().c_str(), int(p), text);
      }
    }
  }
  if (!valid && causticTechniques) {
    // The caller draws the caustic as a pass of its own instead.
    m_CurrentTechnique = -1;
    mapBindings.clear();
    sharedBindings.clear();
  } else if (!valid) {
    g_Log.Printf("Can't find valid technique in selected effect %s\n%s", GetName().c_str(), errors.c_str());
    m_CurrentTechnique = -1;
    if (const Effect* basic = Manager()->FindBasicDiffuse()) {
      Effect::operator=(*basic);
      if (GetTechniqueCount() > 0) m_CurrentTechnique = 0;
    }
    if (m_CurrentTechnique < 0) {
      mapBindings.clear();
      sharedBindings.clear();
    } else {
      BindMapVariables();
      BindSharedVariables();
    }
  }

  const EffectTechnique* current = CurrentTechnique();
  if (current && current->GetName() == kPerLightTechnique && IsPerLightCombination()) {
    std::vector<std::string> baseMaps = {"Diffuse"};
    if (m_Slots[kLight].enabled) baseMaps.push_back("Light");
    const Effect* base = Manager()->FindEffect("Basic.*", baseMaps);
    if (base && base->GetTechniqueCount() > 0) {
      baseTechnique = base->GetTechnique(0);
    } else {
      // Without a base effect the technique draws its own passes once.
      perLight = false;
    }
  } else {
    perLight = false;
  }
  validated = valid;
  renderDevice->PopStates();
}

void MaterialEffect::ForgetTechnique() {
  m_CurrentTechnique = -1;
  m_OnePassTechnique = m_ManyLightsTechnique = -1;
  ++m_TechniqueGeneration;
  mapBindings.clear();
  sharedBindings.clear();
}

bool MaterialEffect::IsPerLightCombination() {
  uint32_t mask = 0;
  for (int32_t kind = 0; kind < kKindCount; ++kind)
    if (m_Slots[kind].enabled) mask |= 1u << kind;
  // {Diffuse, Bump, Environment, Light, EnvironmentAlpha, Specular},
  // {Bump, DiffuseAlpha, EnvironmentAlpha}, {Diffuse, Bump, EnvironmentAlpha},
  // {Bump, Light, DiffuseAlpha}, {Bump, DiffuseAlpha}, {Diffuse, Bump, Light},
  // {Diffuse, Bump}.
  static const uint32_t kSets[] = {0x157, 0x62, 0x43, 0x32, 0x22, 0x13, 0x3};
  perLight = false;
  for (uint32_t set : kSets)
    if (mask == set) perLight = true;
  return perLight;
}

// ---- Passes ----

int32_t MaterialEffect::GetPassCount() const {
  const EffectTechnique* technique = CurrentTechnique();
  if (!technique) return 1;
  const int32_t m = int32_t(technique->GetPassCount());
  if (!perLight) return m;
  return m * int32_t(renderDevice->GetEnabledLightCount()) + int32_t(baseTechnique.GetPassCount());
}

int32_t MaterialEffect::GetLocalPassIndex(int32_t pass) const {
  const int32_t b = int32_t(baseTechnique.GetPassCount());
  const EffectTechnique* technique = CurrentTechnique();
  if (!perLight || pass < b || !technique || technique->GetPassCount() == 0) return pass;
  return (pass - b) % int32_t(technique->GetPassCount());
}

int32_t MaterialEffect::LightIndexForPass(int32_t pass) const {
  const int32_t b = int32_t(baseTechnique.GetPassCount());
  const EffectTechnique* technique = CurrentTechnique();
  if (!technique || technique->GetPassCount() == 0 || pass < b) return -1;
  int32_t k = (pass - b) / int32_t(technique->GetPassCount());
  for (uint32_t slot = 0; slot < CRenderDevice::kLightCount; ++slot)
    if (renderDevice->IsLightEnabled(slot) && k-- == 0) return int32_t(slot);
  return -1;
}

void MaterialEffect::ApplyPass(int32_t pass) {
  EffectTechnique* technique = CurrentTechnique();
  if (!technique) {
    ApplyNoTechnique();
    return;
  }
  const int32_t local = GetLocalPassIndex(pass);
  CheckTexCoordWatch();
  WriteMapValues(local);
  renderDevice->SetProjectionNearBias(perLight && pass >= 1 ? kPerLightDepthBias : 0.0f);
  UpdateSharedVariables();
  if (perLight)
    ApplyPerLightPass(pass);
  else
    technique->ApplyPass(local);
}

void MaterialEffect::SetBaseMapVariables(EffectTechnique& technique, Map* map, const std::string& kind) {
  technique.SetTexture(kind, map->CurrentTexture());
  technique.SetDword(kind + "TexCoordIndex", map->TexCoordIndex());
  technique.SetMatrix(kind + "TransformMatrix", &map->m_TextureMatrix._11);
  technique.SetDword(kind + "TransformFlags", map->TextureTransformFlags());
  technique.SetDword(kind + "AddressU", map->m_AddressU);
  technique.SetDword(kind + "AddressV", map->m_AddressV);
}

void MaterialEffect::ApplyPerLightPass(int32_t pass) {
  const int32_t b = int32_t(baseTechnique.GetPassCount());
  if (pass < b) {
    if (renderDevice->GetRenderState(D3DRS_LIGHTING) != 0) renderDevice->SetRenderState(D3DRS_LIGHTING, 0);
    if (renderDevice->GetRenderState(D3DRS_STENCILENABLE) != 0) renderDevice->SetRenderState(D3DRS_STENCILENABLE, 0);
    Map* diffuse = !diffuseAlphaMap.m_Textures.empty() ? static_cast<Map*>(&diffuseAlphaMap)
                   : !diffuseMap.m_Textures.empty()    ? static_cast<Map*>(&diffuseMap)
                                                       : nullptr;
    if (diffuse) SetBaseMapVariables(baseTechnique, diffuse, "Diffuse");
    baseTechnique.SetDword("TextureFactor", renderDevice->GetRenderState(D3DRS_AMBIENT));
    if (m_Slots[kLight].enabled) SetBaseMapVariables(baseTechnique, &lightMap, "Light");
    baseTechnique.ApplyPass(pass);
    // The base pass multiplies its texture by the ambient colour.
    renderDevice->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_TFACTOR);
  } else {
    const int32_t slot = LightIndexForPass(pass);
    if (slot >= 0) SetLightVariables(slot);
    if (EffectTechnique* technique = CurrentTechnique()) technique->ApplyPass(GetLocalPassIndex(pass));
  }
  // Only the first pass writes depth; the later ones are drawn over it.
  const DWORD zwrite = pass == 0 ? 1 : 0, zbias = pass == 0 ? 0 : 1;
  if (renderDevice->GetRenderState(D3DRS_ZWRITEENABLE) != zwrite) renderDevice->SetRenderState(D3DRS_ZWRITEENABLE, zwrite);
  if (renderDevice->GetRenderState(D3DRS_ZBIAS) != zbias) renderDevice->SetRenderState(D3DRS_ZBIAS, zbias);
}

void MaterialEffect::ApplyNoTechnique() {
  renderDevice->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  renderDevice->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  renderDevice->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
  renderDevice->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  renderDevice->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
  renderDevice->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
}

bool MaterialEffect::PassUsesTangent(int32_t pass) const {
  const EffectTechnique* technique = CurrentTechnique();
  if (!technique) return false;
  const int32_t local = perLight ? GetLocalPassIndex(pass) : pass;
  if (local < 0 || uint32_t(local) >= technique->GetPassCount()) return false;
  return technique->PassUsesTangent(uint32_t(local));
}
