/*
 * Pairs fixed-function material values with an effect whose source may be meta text, and sets both
 * up for a pass. Creating, copying and switching a map bring the meta effect up to date first and
 * choose a technique second, because compiling drops the earlier choice. Named integers live in
 * metaVariables and go two ways: PushMetaVariables writes them to the current technique, and
 * metaPointers hands those the meta text reads to its expansion.
 */
#include "graphics/effects/Material.h"

#include <cstring>

#include "d3dapp/RenderDevice.h"
#include "graphics/effects/LuaMetaText.h"
#include "utils/FileStorage.h"
#include "utils/Log.h"

namespace {
D3DMATERIAL8 DefaultMaterial() {
  D3DMATERIAL8 m;
  std::memset(&m, 0, sizeof m);
  m.Diffuse = {1, 1, 1, 1};
  m.Ambient = {1, 1, 1, 1};
  return m;
}
}  // namespace

Material::Material() : material(DefaultMaterial()) {}

Material::Material(const Material& other) : material(other.material) { *this = other; }

Material& Material::operator=(const Material& other) {
  if (this == &other) return *this;
  material = other.material;
  name = other.name;
  twoSided = other.twoSided;
  effect = other.effect;
  alphaReference = other.alphaReference;
  metaVariables = other.metaVariables;
  metaPointers = other.metaPointers;
  RelinkMetaPointers();
  return *this;
}

// The copied pointers still aim into the other material, so each is aimed anew, by its name alone,
// at this object's copy. A watched texture-coordinate index wins over a stored variable of the
// same name.
void Material::RelinkMetaPointers() {
  for (auto& entry : metaPointers) {
    // Null stands for a name the text knows but that reads 0; it has to survive the copy as null.
    if (!entry.second) continue;
    int32_t* relinked = nullptr;
    for (auto& watched : effect.texCoordWatch)
      if (entry.first == MaterialEffect::KindName(watched.first) + "TexCoordIndex") relinked = &watched.second;
    if (!relinked) {
      const auto variable = metaVariables.find(entry.first);
      if (variable != metaVariables.end()) relinked = &variable->second.value;
    }
    entry.second = relinked;
  }
}

// Reads in stream order: 17 floats, the alpha reference, the two-sided flag, then the maps. The
// result is made with new and belongs to the caller.
Material* Material::CreateFromStream(FileStorage::CMemoryReader& reader, const std::string& name,
                                     FileStorage::CPackage& package, ITextureCache& textures) {
  Material* m = new Material;
  m->name = name;
  // D3DMATERIAL8 is 17 floats, four colours of four and the power, so 68 bytes are copied in one
  // go.
  float values[17];
  for (float& value : values) value = reader.ReadFloat();
  std::memcpy(&m->material, values, sizeof m->material);
  m->alphaReference = reader.ReadU16();
  m->twoSided = reader.ReadU16();
  m->effect.ReadMaps(reader, package, textures);
  m->UpdateMetaEffect();
  m->SelectTechniqueIfNeeded();
  return m;
}

Material* Material::CopyWithName(const Material& source, const std::string& name) {
  Material* m = new Material(source);
  m->effect.LinkSlots();
  m->name = name;
  m->effect.SelectEffect();
  m->UpdateMetaEffect();
  m->SelectTechniqueIfNeeded();
  return m;
}

void Material::SelectTechniqueIfNeeded() {
  if (!effect.validated) effect.SelectTechnique();
}

void Material::SetMapEnabled(int32_t kind, bool enabled) {
  if (effect.IsEnabled(kind) != enabled) {
    effect.SetEnabled(kind, enabled);
    effect.SelectEffect();
  }
  UpdateMetaEffect();
  SelectTechniqueIfNeeded();
}

void Material::Apply(IDirect3DDevice8* device, int32_t pass) {
  if (device) device->SetMaterial(&material);
  CRenderDevice* renderDevice = CRenderDevice::Instance();
  renderDevice->SetRenderState(D3DRS_ALPHAREF, alphaReference);
  renderDevice->SetRenderState(D3DRS_CULLMODE, twoSided ? D3DCULL_NONE : D3DCULL_CCW);
  // The values go in before ApplyPass so that this pass draws with them.
  PushMetaVariables();
  effect.ApplyPass(pass);
  if (effect.metaDirty) {
    // A texture-coordinate index the meta text reads has changed: the next
    // pass draws with the new expansion.
    effect.GetMetaText().expandedText.clear();
    effect.GetMetaText().updated = false;
    effect.metaDirty = false;
    UpdateMetaEffect();
    SelectTechniqueIfNeeded();
  }
}

void Material::PushMetaVariables() {
  EffectTechnique* technique = effect.CurrentTechnique();
  for (auto& entry : metaVariables) {
    MetaVariable& meta = entry.second;
    // A binding made for an earlier technique choice reaches nothing that
    // draws now.
    if (meta.binding && meta.generation != effect.GetTechniqueGeneration()) meta.binding.reset();
    if (!meta.binding && technique) {
      meta.binding = technique->GetVariable(entry.first);
      meta.generation = effect.GetTechniqueGeneration();
    }
    if (meta.binding) meta.binding->WriteDword(uint32_t(meta.value));
  }
}

void Material::SetMetaVariable(const char* variableName, int32_t value) {
  MetaVariable& meta = metaVariables[variableName];
  const int32_t old = meta.value;
  // UpdateMetaEffect takes a binding as the sign that the value was pushed since it was last set,
  // so a new value must start without one.
  meta.binding.reset();
  meta.value = value;
  ForgetMetaUse();
  // Without a recompile the value still reaches the technique at the next Apply. Only a changed
  // value that the text reads costs a new expansion.
  if (!meta.used || value == old) return;
  effect.GetMetaText().expandedText.clear();
  effect.GetMetaText().updated = false;
  int32_t*& pointer = metaPointers[variableName];
  // A name that read 0 until now reads this value from here on; a pointer to a watched index is
  // left alone.
  if (!pointer) pointer = &meta.value;
  UpdateMetaEffect();
  SelectTechniqueIfNeeded();
}

// Which names the text reads belongs to one effect, so a changed effect drops the pointers and
// used flags while the set values stay.
void Material::ForgetMetaUse() {
  if (!effect.effectChanged) return;
  metaPointers.clear();
  for (auto& entry : metaVariables) entry.second.used = false;
  effect.effectChanged = false;
}

void Material::UpdateMetaEffect() {
  if (!effect.IsMeta()) return;
  ForgetMetaUse();
  CLuaMetaText& text = effect.GetMetaText();
  bool compile = !effect.IsCompiled();
  if (!text.updated) {
    compile = true;
    // Each round names each unknown variable; a name once listed is known,
    // so the rounds end (the bound is a guard against a faulty update).
    for (size_t round = 0; round <= metaPointers.size() + 64; ++round) {
      GetLuaRunContext().sourceName = effect.GetSourceName();
      const std::set<std::string> unknown = text.Update(metaPointers);
      if (unknown.empty()) break;
      for (const std::string& variableName : unknown) {
        MetaVariable& meta = metaVariables[variableName];
        meta.used = true;
        int32_t*& pointer = metaPointers[variableName];
        pointer = nullptr;
        bool watched = false;
        // Both diffuse kinds are tried, in slot order: the later enabled one
        // gives the pointer.
        for (int32_t kind = 0; kind < MaterialEffect::kKindCount; ++kind) {
          if (!effect.IsEnabled(kind) || variableName != MaterialEffect::KindName(kind) + "TexCoordIndex") continue;
          int32_t& index = effect.texCoordWatch[kind];
          index = int32_t(effect.GetMap(kind)->TexCoordIndex());
          pointer = &index;
          watched = true;
        }
        // A value pushed at a draw since it was last set is read; otherwise
        // the block reads 0.
        if (!watched && meta.binding) pointer = &meta.value;
      }
    }
  }
  if (compile) {
    effect.CompileMeta();
    // The techniques are new: the old choice and its bindings are gone.
    effect.ForgetTechnique();
    effect.validated = false;
  }
}
