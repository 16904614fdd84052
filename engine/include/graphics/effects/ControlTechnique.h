// Compiled control effects: small fixed-function effects whose passes set
// render states, texture-stage states and textures, nothing else. A parsed
// text (ControlEffectLanguage.h) fills these records; named variables let a
// caller rewrite single entries of a pass between draws; a technique is
// validated on the device and the first that passes is chosen.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "d3d8.h"

struct RenderStateEntry {
  uint32_t state;
  uint32_t value;
};

struct StageStateEntry {
  uint32_t stage;
  uint32_t type;
  uint32_t value;
};

struct TextureEntry {
  uint32_t stage;
  IDirect3DBaseTexture8* texture;  // not owned; null unbinds the stage
};

struct ControlPass {
  std::vector<RenderStateEntry> renderStates;  // applied first
  std::vector<StageStateEntry> stageStates;    // then these
  std::vector<TextureEntry> textures;          // then these
};

// A named placeholder bound to one entry of one pass.
struct CVariable {
  enum Type { kTexture = 0, kTextureStageState = 1, kRenderState = 2 };
  std::string name;  // compared exactly
  int32_t pass = 0;
  int32_t entry = 0;

  virtual ~CVariable() = default;
  virtual int GetType() const = 0;
  virtual CVariable* Clone() const = 0;
};

struct CVariableTexture : CVariable {
  uint32_t stage = 0;
  int GetType() const override { return kTexture; }
  CVariable* Clone() const override { return new CVariableTexture(*this); }
};

struct CVariableTextureStageState : CVariable {
  uint32_t type = 0;
  uint32_t stage = 0;
  int GetType() const override { return kTextureStageState; }
  CVariable* Clone() const override { return new CVariableTextureStageState(*this); }
};

struct CVariableRenderState : CVariable {
  uint32_t state = 0;
  int GetType() const override { return kRenderState; }
  CVariable* Clone() const override { return new CVariableRenderState(*this); }
};

struct ControlTechnique {
  std::vector<ControlPass> passes;
  std::vector<std::unique_ptr<CVariable>> variables;  // owned, in text order
  std::string name;
  bool ready = false;  // the text was read to its closing brace

  ControlTechnique() = default;
  // A copy owns clones of the source's variables.
  ControlTechnique(const ControlTechnique& other);
  ControlTechnique& operator=(const ControlTechnique& other);
  ControlTechnique(ControlTechnique&&) = default;
  ControlTechnique& operator=(ControlTechnique&&) = default;

  int32_t GetPassCount() const { return static_cast<int32_t>(passes.size()); }
  // The variable at index, or with index -1 the one named; null when absent.
  CVariable* GetVariable(int32_t index, const std::string& name = std::string()) const;
  // Applies one pass; an index outside the pass list does nothing.
  void ApplyPass(int32_t index, IDirect3DDevice8* device) const;
};

struct ControlTechniqueList {
  std::vector<ControlTechnique> techniques;
  std::set<std::string> excluded;  // names that the choice skips
};

// Write one entry and return its index. With index -1: the index of an equal
// entry if there is one, else the entry is appended. Any other index
// overwrites that entry.
int32_t AddRenderStateEntry(ControlPass& pass, int32_t index, uint32_t state, uint32_t value);
int32_t AddStageStateEntry(ControlPass& pass, int32_t index, uint32_t stage, uint32_t type, uint32_t value);
int32_t AddTextureEntry(ControlPass& pass, int32_t index, uint32_t stage, IDirect3DBaseTexture8* texture);

// Writes through a render-state or stage-state variable; an index at or
// beyond the variable count, or a texture variable, does nothing.
void SetControlVariable(ControlTechnique& technique, size_t variableIndex, uint32_t value);
// Writes a texture through the variable at that index.
void SetTextureVariable(ControlTechnique& technique, size_t variableIndex, IDirect3DBaseTexture8* texture);
// The first variable of that exact name, or null.
CVariable* FindControlVariable(const ControlTechnique& technique, const std::string& name);
// The position of the named variable; the variable count when absent (which
// the setters ignore).
size_t FindControlVariableIndex(const ControlTechnique& technique, const std::string& name);

// Render and stage states through the render device's cache, then the
// texture bindings straight on the device.
void ApplyControlPass(const ControlPass& pass, IDirect3DDevice8* device);
// Every pass within the device's texture limit and accepted by
// ValidateDevice; leaves the passes' states set.
bool ValidateControlTechnique(const ControlTechnique& technique, IDirect3DDevice8* device);
// A copy of the first technique that validates and is not excluded; an
// empty, not-ready technique when none does.
ControlTechnique ChooseControlTechnique(const ControlTechniqueList& list, IDirect3DDevice8* device);
