#include "graphics/effects/ControlTechnique.h"

#include "d3dapp/RenderDevice.h"
#include "d3dx8.h"
#include "utils/Log.h"

// ---------------------------------------------------------------------------
// technique records

ControlTechnique::ControlTechnique(const ControlTechnique& other)
    : passes(other.passes), name(other.name), ready(other.ready) {
  variables.reserve(other.variables.size());
  for (const auto& variable : other.variables) variables.emplace_back(variable->Clone());
}

ControlTechnique& ControlTechnique::operator=(const ControlTechnique& other) {
  if (this != &other) {
    ControlTechnique copy(other);
    *this = std::move(copy);
  }
  return *this;
}

CVariable* ControlTechnique::GetVariable(int32_t index, const std::string& variableName) const {
  if (index == -1) return FindControlVariable(*this, variableName);
  if (index < 0 || static_cast<size_t>(index) >= variables.size()) return nullptr;
  return variables[index].get();
}

void ControlTechnique::ApplyPass(int32_t index, IDirect3DDevice8* device) const {
  if (index < 0 || index >= GetPassCount()) return;
  ApplyControlPass(passes[index], device);
}

// ---------------------------------------------------------------------------
// entries

namespace {
template <class Entry, class Same>
int32_t AddEntry(std::vector<Entry>& list, int32_t index, const Entry& entry, Same same) {
  if (index != -1) {
    if (index >= 0 && static_cast<size_t>(index) < list.size()) list[index] = entry;
    return index;
  }
  for (size_t i = 0; i < list.size(); ++i)
    if (same(list[i], entry)) return static_cast<int32_t>(i);
  list.push_back(entry);
  return static_cast<int32_t>(list.size() - 1);
}
}  // namespace

int32_t AddRenderStateEntry(ControlPass& pass, int32_t index, uint32_t state, uint32_t value) {
  return AddEntry(pass.renderStates, index, RenderStateEntry{state, value},
                  [](const RenderStateEntry& a, const RenderStateEntry& b) {
                    return a.state == b.state && a.value == b.value;
                  });
}

int32_t AddStageStateEntry(ControlPass& pass, int32_t index, uint32_t stage, uint32_t type, uint32_t value) {
  return AddEntry(pass.stageStates, index, StageStateEntry{stage, type, value},
                  [](const StageStateEntry& a, const StageStateEntry& b) {
                    return a.stage == b.stage && a.type == b.type && a.value == b.value;
                  });
}

int32_t AddTextureEntry(ControlPass& pass, int32_t index, uint32_t stage, IDirect3DBaseTexture8* texture) {
  return AddEntry(pass.textures, index, TextureEntry{stage, texture},
                  [](const TextureEntry& a, const TextureEntry& b) {
                    return a.stage == b.stage && a.texture == b.texture;
                  });
}

// ---------------------------------------------------------------------------
// variables

namespace {
// The pass a variable points into, or null when its index is not one.
ControlPass* PassOf(ControlTechnique& technique, const CVariable& variable) {
  if (variable.pass < 0 || variable.pass >= technique.GetPassCount()) return nullptr;
  return &technique.passes[variable.pass];
}
}  // namespace

void SetControlVariable(ControlTechnique& technique, size_t variableIndex, uint32_t value) {
  if (variableIndex >= technique.variables.size()) return;
  const CVariable& variable = *technique.variables[variableIndex];
  ControlPass* pass = PassOf(technique, variable);
  if (!pass) return;
  switch (variable.GetType()) {
    case CVariable::kTextureStageState: {
      const auto& v = static_cast<const CVariableTextureStageState&>(variable);
      AddStageStateEntry(*pass, v.entry, v.stage, v.type, value);
      break;
    }
    case CVariable::kRenderState: {
      const auto& v = static_cast<const CVariableRenderState&>(variable);
      AddRenderStateEntry(*pass, v.entry, v.state, value);
      break;
    }
    default:
      break;
  }
}

void SetTextureVariable(ControlTechnique& technique, size_t variableIndex, IDirect3DBaseTexture8* texture) {
  if (variableIndex >= technique.variables.size()) return;
  const CVariable& variable = *technique.variables[variableIndex];
  // Only a texture variable has a stage of a texture entry to write.
  if (variable.GetType() != CVariable::kTexture) return;
  ControlPass* pass = PassOf(technique, variable);
  if (!pass) return;
  AddTextureEntry(*pass, variable.entry, static_cast<const CVariableTexture&>(variable).stage, texture);
}

CVariable* FindControlVariable(const ControlTechnique& technique, const std::string& name) {
  for (const auto& variable : technique.variables)
    if (variable->name == name) return variable.get();
  return nullptr;
}

size_t FindControlVariableIndex(const ControlTechnique& technique, const std::string& name) {
  for (size_t i = 0; i < technique.variables.size(); ++i)
    if (technique.variables[i]->name == name) return i;
  return technique.variables.size();
}

// ---------------------------------------------------------------------------
// applying, validating, choosing

void ApplyControlPass(const ControlPass& pass, IDirect3DDevice8* device) {
  CRenderDevice* rd = CRenderDevice::Instance();
  for (const RenderStateEntry& e : pass.renderStates)
    rd->SetRenderState(static_cast<D3DRENDERSTATETYPE>(e.state), e.value);
  for (const StageStateEntry& e : pass.stageStates)
    rd->SetTextureStageState(e.stage, static_cast<D3DTEXTURESTAGESTATETYPE>(e.type), e.value);
  if (!device) return;
  for (const TextureEntry& e : pass.textures) device->SetTexture(e.stage, e.texture);
}

bool ValidateControlTechnique(const ControlTechnique& technique, IDirect3DDevice8* device) {
  if (!device) return false;
  D3DCAPS8 caps = {};
  device->GetDeviceCaps(&caps);
  for (const ControlPass& pass : technique.passes) {
    if (pass.textures.size() > caps.MaxSimultaneousTextures) {
      g_Log.Printf("Validation technique failed\n");
      return false;
    }
    ApplyControlPass(pass, device);
    DWORD passCount = 0;
    const HRESULT hr = device->ValidateDevice(&passCount);
    if (FAILED(hr)) {
      char text[200] = {};
      D3DXGetErrorStringA(hr, text, sizeof text);
      g_Log.Printf("ValidateDevice on tech %s failed(Error: %s)\n", technique.name.c_str(), text);
      return false;
    }
  }
  return true;
}

ControlTechnique ChooseControlTechnique(const ControlTechniqueList& list, IDirect3DDevice8* device) {
  for (const ControlTechnique& technique : list.techniques)
    if (ValidateControlTechnique(technique, device) && !list.excluded.count(technique.name)) return technique;
  return ControlTechnique();
}
