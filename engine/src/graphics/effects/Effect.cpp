/*
 * Holds a loaded effect in memory and lets the engine set its values and run its passes. LoadMeta
 * reads just the name and the conditions that MatchesMaps tests; CompileMeta then has the reader
 * fill the techniques and create their shaders. A technique and its passes share variable objects,
 * so a value written by name through the technique is the one the passes hold. Copying a technique
 * therefore has to rebuild that sharing for the copy. Shader handles have one shared owner, which
 * deletes them on the device that made them.
 */
#include "graphics/effects/Effect.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include <boost/regex.hpp>

#include "d3dapp/RenderDevice.h"
#include "graphics/effects/EffectFile.h"
#include "utils/Log.h"

// ---------------------------------------------------------------------------
// variables

namespace {
D3DMATRIX Identity() {
  D3DMATRIX m;
  std::memset(&m, 0, sizeof m);
  m._11 = m._22 = m._33 = m._44 = 1.0f;
  return m;
}
}  // namespace

EffectVariable::EffectVariable(const std::string& name, const std::string& effectName)
    : matrixValue(Identity()), name(name), effectName(effectName) {}

// The first write settles the type, and later writes of another type are dropped without a
// message. After WriteDword(5) on an unset variable, a WriteVector changes nothing and the value
// stays 5.
void EffectVariable::WriteDword(uint32_t value) {
  if (type == kUnset) type = kDword;
  if (type == kDword) dwordValue = value;
}

void EffectVariable::WriteVector(const float value[4]) {
  if (type == kUnset) type = kFloat4;
  if (type == kFloat4) std::copy(value, value + 4, vectorValue);
}

void EffectVariable::WriteMatrix(const float value[16]) {
  if (type == kUnset) type = kMatrix;
  if (type == kMatrix) std::memcpy(&matrixValue, value, sizeof matrixValue);
}

void EffectVariable::WriteTexture(IDirect3DBaseTexture8* value) {
  if (type == kUnset) type = kTexture;
  if (type == kTexture) texture = value;
}

// ---------------------------------------------------------------------------
// passes

namespace {
// Wraps a literal in a variable of its own, so that a pass entry holds its value in the same form
// whether the file gave a number or a name.
EffectVariablePtr LocalDword(const char* name, uint32_t literal) {
  EffectVariablePtr local(new EffectVariable(name, ""));
  local->WriteDword(literal);
  return local;
}
}  // namespace

// The reader fills one pass object again and again, so what stays here would turn up in the next
// pass. Named variables survive this, since the technique's table holds them as well.
void EffectPass::Clear() {
  textureStageStates.clear();
  renderStates.clear();
  textures.clear();
  transforms.clear();
  pixelShaders.clear();
  vertexShaders.clear();
  pixelShaderConstants.clear();
  vertexShaderConstants.clear();
  vertexSemantics.reset();
}

void EffectPass::AddRenderState(uint32_t state, uint32_t literal, const EffectVariablePtr& variable) {
  renderStates.push_back({state, variable ? variable : LocalDword("LocalRenderState", literal)});
}

void EffectPass::AddTextureStageState(uint32_t stage, uint32_t type, uint32_t literal,
                                      const EffectVariablePtr& variable) {
  textureStageStates.push_back(
      {stage, type, variable ? variable : LocalDword("LocalTextureStageState", literal)});
}

void EffectPass::AddTexture(uint32_t stage, const EffectVariablePtr& variable) { textures.push_back({stage, variable}); }

void EffectPass::AddTransform(uint32_t type, const EffectVariablePtr& variable) {
  transforms.push_back({type, variable});
}

void EffectPass::AddVertexShaderConstant(uint32_t reg, uint32_t type, const EffectVariablePtr& variable) {
  vertexShaderConstants.push_back({reg, type, variable});
}

void EffectPass::AddPixelShaderConstant(uint32_t reg, uint32_t type, const EffectVariablePtr& variable) {
  pixelShaderConstants.push_back({reg, type, variable});
}

// The assignment brings the source's name along, so the local name is set again after it. The
// entry has its own copy, and the caller's value may go out of scope.
void EffectPass::AddVertexShaderConstantLiteral(uint32_t reg, uint32_t type, const EffectVariable& value) {
  EffectVariablePtr local(new EffectVariable("LocalVertexShaderConstant", ""));
  *local = value;
  local->name = "LocalVertexShaderConstant";
  vertexShaderConstants.push_back({reg, type, local});
}

void EffectPass::AddPixelShaderConstantLiteral(uint32_t reg, uint32_t type, const EffectVariable& value) {
  EffectVariablePtr local(new EffectVariable("LocalPixelShaderConstant", ""));
  *local = value;
  local->name = "LocalPixelShaderConstant";
  pixelShaderConstants.push_back({reg, type, local});
}

void EffectPass::AddVertexShader(uint32_t shader, uint32_t equal, const EffectVariablePtr& match) {
  vertexShaders.push_back({equal, match, shader});
}

void EffectPass::AddPixelShader(uint32_t shader, uint32_t equal, const EffectVariablePtr& match) {
  pixelShaders.push_back({equal, match, shader});
}

// Only adds bits: a pass with several vertex shaders ends up with the union of their inputs, until
// Clear resets it. A name missing from the table counts as Position, so {"Normal", "Foo"} sets
// kNormal and kPosition.
void EffectPass::SetVertexSemantics(const std::vector<std::string>& names) {
  static const std::map<std::string, int> kBits = {
      {"Position", kPosition}, {"Normal", kNormal}, {"TexCoord1", kTexCoord1}, {"Tangent", kTangent},
      {"Binormal", kBinormal}};
  for (const std::string& name : names) {
    const auto found = kBits.find(name);
    vertexSemantics.set(found == kBits.end() ? kPosition : found->second);
  }
}

// ---------------------------------------------------------------------------
// techniques

EffectTechnique::EffectTechnique(const EffectTechnique& other) { *this = other; }

EffectTechnique& EffectTechnique::operator=(const EffectTechnique& other) {
  // Assigning to itself would clear m_Variables below before copying from it.
  if (this == &other) return *this;
  // This copies pointers, so for now the new passes still refer to the source's variables; the
  // repointing at the end needs m_Variables complete first.
  m_Passes = other.m_Passes;
  m_Name = other.m_Name;
  m_EffectName = other.m_EffectName;
  m_VariableUse = other.m_VariableUse;

  // The copy owns new named variables with the source's values...
  m_Variables.clear();
  for (const auto& entry : other.m_Variables) {
    if (!entry.second) continue;
    EffectVariablePtr copy(new EffectVariable(entry.first, ""));
    *copy = *entry.second;
    m_Variables[entry.first] = copy;
  }
  // ...and its passes point at them. Local variables are not in the table:
  // the copies share them, which is harmless as nothing writes them.
  auto repoint = [this](EffectVariablePtr& variable) {
    if (!variable) return;
    const auto found = m_Variables.find(variable->name);
    if (found != m_Variables.end()) variable = found->second;
  };
  for (EffectPass& pass : m_Passes) {
    for (auto& e : pass.textureStageStates) repoint(e.variable);
    for (auto& e : pass.renderStates) repoint(e.variable);
    for (auto& e : pass.textures) repoint(e.variable);
    for (auto& e : pass.transforms) repoint(e.variable);
    for (auto& e : pass.pixelShaders) repoint(e.match);
    for (auto& e : pass.vertexShaders) repoint(e.match);
    for (auto& e : pass.pixelShaderConstants) repoint(e.variable);
    for (auto& e : pass.vertexShaderConstants) repoint(e.variable);
  }
  return *this;
}

void EffectTechnique::Clear() {
  m_Name.clear();
  m_Passes.clear();
  m_Variables.clear();
  m_VariableUse.clear();
}

void EffectTechnique::SetEffectName(const std::string& name) {
  m_EffectName = name;
  for (auto& entry : m_Variables)
    if (entry.second) entry.second->effectName = name;
}

EffectVariablePtr& EffectTechnique::GetVariable(const std::string& name) {
  EffectVariablePtr& variable = m_Variables[name];
  if (!variable) variable.reset(new EffectVariable(name, m_EffectName));
  return variable;
}

// The GetVariable call is there for its side effect: a name with noted uses has a variable too.
// The set keeps a pass index once, however often the pass uses the name.
void EffectTechnique::NoteVariableUse(const std::string& name, int32_t passIndex) {
  GetVariable(name);
  m_VariableUse[name].insert(passIndex);
}

const std::set<int32_t>* EffectTechnique::VariableUse(const std::string& name) const {
  const auto found = m_VariableUse.find(name);
  return found == m_VariableUse.end() ? nullptr : &found->second;
}

EffectVariable* EffectTechnique::FindVariable(const std::string& name) const {
  const auto found = m_Variables.find(name);
  return found == m_Variables.end() ? nullptr : found->second.get();
}

void EffectTechnique::ApplyPass(int32_t index) const {
  if (index < 0 || uint32_t(index) >= m_Passes.size()) return;
  m_Passes[index].Apply();
}

bool EffectTechnique::PassUsesTangent(uint32_t index) const {
  if (m_Passes.empty()) return false;
  return m_Passes[index].UsesTangent();
}

EffectVariable* EffectTechnique::FindForSetter(const std::string& name) {
  EffectVariable* variable = FindVariable(name);
  if (!variable)
    g_Log.Printf("Error: Can't find variable \"%s\" in effect \"%s\"\n", name.c_str(), m_EffectName.c_str());
  return variable;
}

void EffectTechnique::SetVector(const std::string& name, const float value[4]) {
  if (EffectVariable* v = FindForSetter(name)) v->WriteVector(value);
}

void EffectTechnique::SetMatrix(const std::string& name, const float value[16]) {
  if (EffectVariable* v = FindForSetter(name)) v->WriteMatrix(value);
}

void EffectTechnique::SetDword(const std::string& name, uint32_t value) {
  if (EffectVariable* v = FindForSetter(name)) v->WriteDword(value);
}

void EffectTechnique::SetTexture(const std::string& name, IDirect3DBaseTexture8* texture) {
  if (EffectVariable* v = FindForSetter(name)) v->WriteTexture(texture);
}

// ---------------------------------------------------------------------------
// effects

void Effect::AddCondition(const char* kind, const char* type) { m_Conditions.emplace_back(kind, type ? type : ""); }

// Order and Type play no part. Conditions Diffuse and Bump match the maps {Bump, Diffuse} but not
// {Diffuse}, as the counts differ; an effect without conditions matches only an empty list.
bool Effect::MatchesMaps(const std::vector<std::string>& mapNames) const {
  if (m_Conditions.size() != mapNames.size()) return false;
  for (const Condition& condition : m_Conditions)
    if (std::find(mapNames.begin(), mapNames.end(), condition.first) == mapNames.end()) return false;
  return true;
}

// The stored copy gets its own variables, so the reader can clear and refill its technique without
// touching it.
void Effect::AddTechnique(const EffectTechnique& technique) {
  m_Techniques.push_back(technique);
  m_Techniques.back().SetEffectName(m_Name);
}

void Effect::ClearTechniquesAndConditions() {
  m_Techniques.clear();
  m_Conditions.clear();
}

// Text without blocks is refused before the name, techniques and conditions are cleared, so these
// keep their old values; m_MetaText has changed by then. No shader is created here; that waits for
// CompileMeta.
bool Effect::LoadMeta(const std::string& text) {
  m_MetaText.SetSource(text);
  if (!m_MetaText.HasBlocks()) return false;
  m_Name.clear();
  m_Techniques.clear();
  m_Conditions.clear();
  m_IsMeta = true;
  ReadMetaBlock("Name");
  ReadMetaBlock("Condition");
  return true;
}

// Handles mean something only to the device that issued them. If that device is gone or another
// has taken its place, deleting here could hit a shader of the new one.
CompiledShaders::~CompiledShaders() {
  IDirect3DDevice8* device = CRenderDevice::Instance()->GetDevice();
  if (!device || device != m_pDevice) return;
  for (const Shader& shader : m_Shaders) {
    if (shader.vertex)
      device->DeleteVertexShader(shader.handle);
    else
      device->DeletePixelShader(shader.handle);
  }
}

// The set holds a handle once even when several passes link it, so it is deleted once. The flag
// tells the destructor which delete call fits.
void Effect::CollectPassShaders(std::set<CompiledShaders::Shader>& shaders) const {
  for (const EffectTechnique& technique : m_Techniques) {
    for (uint32_t p = 0; p < technique.GetPassCount(); ++p) {
      const EffectPass& pass = technique.GetPass(p);
      for (const auto& alternative : pass.vertexShaders) shaders.insert({alternative.shader, true});
      for (const auto& alternative : pass.pixelShaders) shaders.insert({alternative.shader, false});
    }
  }
}

void Effect::CompileMeta() {
  // LoadMeta has already added the conditions, and the full text brings them again; kept, they
  // would double the count that MatchesMaps compares.
  m_Conditions.clear();
  m_Techniques.clear();
  m_Shaders.reset();
  // The context ends with this call and takes its name tables along, so handles known only there
  // must be collected before it goes or they would never be deleted.
  EffectReadContext context;
  context.sourceName = m_SourceName;
  EffectFile::ReadEffects(context, m_MetaText.expandedText.c_str(), *this);
  // Every shader the reading kept: the passes' alternatives and the named
  // ones (a named shader may be linked from no pass).
  std::set<CompiledShaders::Shader> made;
  CollectPassShaders(made);
  for (const auto& named : context.namedVertexShaders) made.insert({named.second.handle, true});
  for (const auto& named : context.namedPixelShaders) made.insert({named.second, false});
  if (!made.empty())
    m_Shaders = std::make_shared<CompiledShaders>(CRenderDevice::Instance()->GetDevice(), std::move(made));
  if (!context.messages.empty()) {
    g_Log.Printf("Messages on load meta effect %s:\n", m_Name.c_str());
    for (const std::string& message : context.messages) g_Log.Printf("%s\n", message.c_str());
  }
  m_Compiled = true;
}

void Effect::ReadMetaBlock(const std::string& blockName) {
  if (blockName != "Name" && blockName != "Condition") {
    g_Log.Printf("Error: unknown block name '%s' in meta effect \n", blockName.c_str());
    return;
  }
  // The lazy .*? ends at the first closing tag, and mod_s lets the dot cross line breaks. In a
  // text with Name blocks A and B it takes only A's; a greedy match would run on to the end of
  // B's.
  const boost::regex expression("(<" + blockName + ">)(.*?)(</" + blockName + ">)",
                                boost::regex::perl | boost::regex::mod_s);
  const std::string& source = m_MetaText.sourceText;
  boost::smatch match;
  if (!boost::regex_search(source.begin(), source.end(), match, expression)) return;
  EffectReadContext context;
  // The match is passed on with its tags, since TinyXML needs an element to build a node from.
  if (blockName == "Name")
    EffectFile::ReadNameBlock(context, match.str(0).c_str(), *this);
  else
    EffectFile::ReadConditionBlock(context, match.str(0).c_str(), *this);
  // Only the first block of each name counts.
  boost::smatch second;
  // A second Name is no mistake, because techniques have Name elements as well; only a second
  // Condition is reported.
  if (boost::regex_search(match[0].second, source.end(), second, expression) && blockName == "Condition")
    g_Log.Printf("Error: second %s block in meta effect \n", blockName.c_str());
}
