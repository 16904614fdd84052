// Effects in memory: an Effect is a list of techniques, a technique a list of
// passes, and a pass lists the render states, texture-stage states, textures,
// transforms, shader constants and shader alternatives it sets on the
// device. Every value a pass sets is read, when the pass is applied, from an
// EffectVariable: a named variable of the technique (the material code and
// the scene fill it between draws) or a local variable holding a literal of
// the effect file.
//
// A variable's type is fixed by its first typed write; later writes of
// another type are ignored without a message. A variable nobody wrote reads
// as 0, a zero vector, the identity matrix or no texture.
//
// Copying a technique gives the copy its own named variables, so materials
// holding copies of one effect keep separate values.
#pragma once

#include <bitset>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "d3d8.h"
#include "graphics/effects/LuaMetaText.h"

class EffectVariable {
 public:
  enum Type : uint32_t { kUnset = 0, kDword = 1, kFloat4 = 2, kMatrix = 3, kTexture = 4 };

  EffectVariable(const std::string& name, const std::string& effectName);
  std::string GetName() const { return name; }

  // The typed writes: an unset variable takes the writer's type; one of
  // another type is left alone.
  void WriteDword(uint32_t value);
  void WriteVector(const float value[4]);
  void WriteMatrix(const float value[16]);
  void WriteTexture(IDirect3DBaseTexture8* value);

  uint32_t dwordValue = 0;  // also what states and shader matches read
  float vectorValue[4] = {0, 0, 0, 0};
  D3DMATRIX matrixValue;                    // identity until written
  IDirect3DBaseTexture8* texture = nullptr;  // not owned, no reference held
  uint32_t type = kUnset;
  std::string name;
  std::string effectName;  // empty for local variables
};

using EffectVariablePtr = boost::shared_ptr<EffectVariable>;

class EffectPass {
 public:
  struct StageState {
    uint32_t stage;
    uint32_t type;  // a D3DTEXTURESTAGESTATETYPE
    EffectVariablePtr variable;
  };
  struct RenderState {
    uint32_t state;  // a D3DRENDERSTATETYPE
    EffectVariablePtr variable;
  };
  struct Texture {
    uint32_t stage;
    EffectVariablePtr variable;
  };
  struct Transform {
    uint32_t type;  // a D3DTRANSFORMSTATETYPE
    EffectVariablePtr variable;
  };
  // Used when match is empty or holds a DWORD equal to `equal`.
  struct ShaderAlternative {
    uint32_t equal;
    EffectVariablePtr match;
    uint32_t shader;  // a device handle
  };
  enum ConstantType : uint32_t { kConstantFloat4 = 0, kConstantMatrix = 1 };
  struct ShaderConstant {
    uint32_t reg;
    uint32_t type;  // ConstantType: one register or four
    EffectVariablePtr variable;
  };
  // Bits of the vertex elements the pass's vertex-shader declarations use.
  enum Semantics { kPosition = 0, kNormal = 1, kTexCoord1 = 2, kTangent = 3, kBinormal = 4 };

  void Clear();
  // An empty variable stands for the literal: the entry gets a local DWORD
  // variable ("LocalRenderState", "LocalTextureStageState") holding it.
  void AddRenderState(uint32_t state, uint32_t literal, const EffectVariablePtr& variable);
  void AddTextureStageState(uint32_t stage, uint32_t type, uint32_t literal, const EffectVariablePtr& variable);
  void AddTexture(uint32_t stage, const EffectVariablePtr& variable);
  void AddTransform(uint32_t type, const EffectVariablePtr& variable);
  void AddVertexShaderConstant(uint32_t reg, uint32_t type, const EffectVariablePtr& variable);
  void AddPixelShaderConstant(uint32_t reg, uint32_t type, const EffectVariablePtr& variable);
  // The entry's local variable is a copy of value.
  void AddVertexShaderConstantLiteral(uint32_t reg, uint32_t type, const EffectVariable& value);
  void AddPixelShaderConstantLiteral(uint32_t reg, uint32_t type, const EffectVariable& value);
  void AddVertexShader(uint32_t shader, uint32_t equal, const EffectVariablePtr& match);
  void AddPixelShader(uint32_t shader, uint32_t equal, const EffectVariablePtr& match);
  // "Position", "Normal", "TexCoord1", "Tangent", "Binormal" (exact); any
  // other name counts as Position. Bits already set stay set.
  void SetVertexSemantics(const std::vector<std::string>& names);
  bool UsesTangent() const { return vertexSemantics.test(kTangent); }

  // Sets everything the pass lists on the render device's device, in a fixed
  // order: render states, stage states, textures, the end of the stage
  // cascade, transforms, the pixel shader with its constants, the vertex
  // shader with its constants. States and transforms go through the render
  // device's caches.
  void Apply() const;

  std::vector<StageState> textureStageStates;
  std::vector<RenderState> renderStates;
  std::vector<Texture> textures;
  std::vector<Transform> transforms;
  std::vector<ShaderAlternative> pixelShaders;
  std::vector<ShaderAlternative> vertexShaders;
  std::vector<ShaderConstant> pixelShaderConstants;
  std::vector<ShaderConstant> vertexShaderConstants;
  std::bitset<5> vertexSemantics;
};

class EffectTechnique {
 public:
  EffectTechnique() = default;
  EffectTechnique(const EffectTechnique& other);
  EffectTechnique& operator=(const EffectTechnique& other);

  // Empties name, passes, variables and their uses.
  void Clear();
  const std::string& GetName() const { return m_Name; }
  void SetName(const std::string& name) { m_Name = name; }
  const std::string& GetEffectName() const { return m_EffectName; }
  // Also stamps every variable of the table.
  void SetEffectName(const std::string& name);

  // The named variable, made on first use.
  EffectVariablePtr& GetVariable(const std::string& name);
  // Makes the variable like GetVariable and records that the pass uses it.
  void NoteVariableUse(const std::string& name, int32_t passIndex);
  bool UsesVariable(const std::string& name) const { return m_VariableUse.count(name) != 0; }
  const std::set<int32_t>* VariableUse(const std::string& name) const;
  // The variable if the table has it, else null; makes nothing.
  EffectVariable* FindVariable(const std::string& name) const;
  size_t GetVariableCount() const { return m_Variables.size(); }

  void AddPass(const EffectPass& pass) { m_Passes.push_back(pass); }
  uint32_t GetPassCount() const { return uint32_t(m_Passes.size()); }
  const EffectPass& GetPass(uint32_t index) const { return m_Passes[index]; }
  // Nothing for an index outside the passes.
  void ApplyPass(int32_t index) const;
  // False without passes; index must be below the pass count.
  bool PassUsesTangent(uint32_t index) const;

  // Typed setters: they never make a variable. A name the table lacks is
  // logged; a variable of another type is left alone silently.
  void SetVector(const std::string& name, const float value[4]);
  void SetMatrix(const std::string& name, const float value[16]);
  void SetDword(const std::string& name, uint32_t value);
  void SetTexture(const std::string& name, IDirect3DBaseTexture8* texture);

 private:
  EffectVariable* FindForSetter(const std::string& name);

  std::vector<EffectPass> m_Passes;
  std::unordered_map<std::string, EffectVariablePtr> m_Variables;
  std::unordered_map<std::string, std::set<int32_t>> m_VariableUse;
  std::string m_Name;
  std::string m_EffectName;
};

// The shaders one reading of effect text made on the device: a meta effect's
// compilation, or the effect manager's reading of all its files (a shader
// named in one file may be linked by another). The effects read and their
// copies share them; the last holder deletes them, on the device that made
// them only (a device made since owns other handles).
class CompiledShaders {
 public:
  struct Shader {
    uint32_t handle;
    bool vertex;
    bool operator<(const Shader& other) const {
      return handle != other.handle ? handle < other.handle : vertex < other.vertex;
    }
  };
  CompiledShaders(IDirect3DDevice8* device, std::set<Shader> shaders)
      : m_pDevice(device), m_Shaders(std::move(shaders)) {}
  ~CompiledShaders();
  CompiledShaders(const CompiledShaders&) = delete;
  CompiledShaders& operator=(const CompiledShaders&) = delete;
  size_t GetCount() const { return m_Shaders.size(); }

 private:
  IDirect3DDevice8* m_pDevice;
  std::set<Shader> m_Shaders;
};

class Effect {
 public:
  using Condition = std::pair<std::string, std::string>;  // (map kind, type)

  Effect() = default;
  Effect(const Effect&) = default;
  // Member by member; the techniques with the technique copy, so the copy
  // owns its named variables.
  Effect& operator=(const Effect&) = default;

  const std::string& GetName() const { return m_Name; }
  void SetName(const std::string& name) { m_Name = name; }
  const std::string& GetSourceName() const { return m_SourceName; }
  void SetSourceName(const std::string& name) { m_SourceName = name; }

  // A null type is stored as "".
  void AddCondition(const char* kind, const char* type);
  const std::vector<Condition>& GetConditions() const { return m_Conditions; }
  // As many conditions as names, and every condition's kind among the names
  // (exact); the types play no part.
  bool MatchesMaps(const std::vector<std::string>& mapNames) const;

  // Appends a copy stamped with the effect's name.
  void AddTechnique(const EffectTechnique& technique);
  uint32_t GetTechniqueCount() const { return uint32_t(m_Techniques.size()); }
  EffectTechnique& GetTechnique(uint32_t index) { return m_Techniques[index]; }
  const EffectTechnique& GetTechnique(uint32_t index) const { return m_Techniques[index]; }
  void ClearTechniquesAndConditions();

  // Keeps text as a meta effect when it holds at least one Lua block: the
  // name and Condition then come from the raw text and the techniques are
  // made when a material expands it. False, with nothing but the meta text
  // changed, for an ordinary effect file.
  bool LoadMeta(const std::string& text);
  // Reads the meta text's expanded text (after CLuaMetaText::Update) into
  // the effect's techniques and Condition, logging the reader's messages
  // under the effect's name; the effect is compiled whatever was read. The
  // shaders of the techniques it replaces go with their last holder.
  void CompileMeta();
  // The shaders the last compilation made (null before one), or those of the
  // reading the effect came from.
  const CompiledShaders* GetCompiledShaders() const { return m_Shaders.get(); }
  void ShareShaders(std::shared_ptr<CompiledShaders> shaders) { m_Shaders = std::move(shaders); }
  // Adds every shader the passes of the techniques use.
  void CollectPassShaders(std::set<CompiledShaders::Shader>& shaders) const;
  bool IsMeta() const { return m_IsMeta; }
  bool IsCompiled() const { return m_Compiled; }
  CLuaMetaText& GetMetaText() { return m_MetaText; }
  const CLuaMetaText& GetMetaText() const { return m_MetaText; }

 private:
  // Reads the first element of that name ("Name" or "Condition") of the raw
  // text into the effect.
  void ReadMetaBlock(const std::string& blockName);

  std::vector<EffectTechnique> m_Techniques;
  std::string m_Name;
  std::vector<Condition> m_Conditions;
  CLuaMetaText m_MetaText;
  bool m_IsMeta = false;
  bool m_Compiled = false;
  std::string m_SourceName;
  std::shared_ptr<CompiledShaders> m_Shaders;
};
