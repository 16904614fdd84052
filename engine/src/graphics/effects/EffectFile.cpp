// The effect-file reader: a walk over the element tree that TinyXML builds,
// in document order. Sections: helpers; shaders and declarations; states,
// textures, transforms and constants; stages, passes and techniques; the
// reading calls.
#include "graphics/effects/EffectFile.h"

#include <strings.h>
#include <tinyxml.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "d3dapp/RenderDevice.h"
#include "d3dx8.h"
#include "utils/FormatString.h"

namespace EffectFile {
namespace {

// ---------------------------------------------------------------------------
// helpers

bool IsElement(const TiXmlNode* node, const char* name) {
  return node->Type() == TiXmlNode::TINYXML_ELEMENT && strcasecmp(node->Value(), name) == 0;
}

// The value of the element's first child when that is a text or CDATA node.
std::string TextOf(const TiXmlNode* element) {
  // Only the first child counts: a comment or element placed before the text makes the result
  // empty.
  const TiXmlNode* first = element->FirstChild();
  return first && first->Type() == TiXmlNode::TINYXML_TEXT ? first->Value() : std::string();
}

const char* Attribute(const TiXmlNode* element, const char* name) { return element->ToElement()->Attribute(name); }

// How a missing attribute shows in a message.
const char* Shown(const char* text) { return text ? text : "(null)"; }
std::string Text(const char* text) { return text ? text : ""; }

// "Variable:" in any letter case, then the name (possibly empty).
bool IsVariable(const char* value, std::string* name) {
  // sizeof counts the terminating zero, so 9 characters are compared: "variable:World" passes and
  // gives "World". On false, name is left alone.
  static const char kPrefix[] = "Variable:";
  if (!value || strncasecmp(value, kPrefix, sizeof kPrefix - 1) != 0) return false;
  *name = value + sizeof kPrefix - 1;
  return true;
}

// C integer syntax (sign; decimal, 0x hexadecimal, 0 octal), the rest
// ignored; -1 counts as unreadable.
bool ReadInteger(const char* text, long* value) {
  if (!text) return false;
  char* end = nullptr;
  // "0x10" reads as 16, "010" as 8 and "12px" as 12; "abc" leaves end at text and fails. Numbers
  // out of range come back as the largest or smallest long, which the callers' range checks
  // refuse.
  const long number = std::strtol(text, &end, 0);
  if (end == text || number == -1) return false;
  *value = number;
  return true;
}

// Decimal only, unlike ReadInteger: "0x10" gives 0, as scanning stops at the x.
bool ReadUnsigned(const char* text, uint32_t* value) {
  unsigned int number = 0;
  if (!text || std::sscanf(text, "%u", &number) != 1) return false;
  *value = number;
  return true;
}

// Reads text such as "(1, 0.5, 0, 1)"; spaces after the commas are optional. A short vector fails,
// but the components read by then are already in out, so callers must not use it after false.
bool ReadVector(const char* text, float out[4]) {
  return text && std::sscanf(text, "(%f, %f, %f, %f)", &out[0], &out[1], &out[2], &out[3]) == 4;
}

// Visits direct children only and skips text and comments. visit returns true to go on and false
// to leave the remaining siblings unread, which is how Disabled ends a pass.
template <class Visit>
void ForEachElement(const TiXmlNode* parent, Visit visit) {
  for (const TiXmlNode* child = parent->FirstChild(); child; child = child->NextSibling())
    if (child->Type() == TiXmlNode::TINYXML_ELEMENT)
      if (!visit(child)) return;
}

std::string ErrorText(HRESULT hr) {
  char text[200] = {};
  D3DXGetErrorStringA(hr, text, sizeof text);
  return text;
}

// Walks the tree by recursive descent, with Read methods that follow the nesting of the elements.
// What is being built lives in the context: the pass goes into the technique, the technique into
// the effect. Bad input adds a message and mostly costs just that element; only a shader the
// device refuses throws, which gives up the whole technique. Named shaders outlast a technique, so
// later ones can link to them.
class Reader {
 public:
  explicit Reader(EffectReadContext& context) : c(context) {}

  void ReadEffect(const TiXmlNode* element);
  void ReadCondition(const TiXmlNode* element);

 private:
  void Message(const std::string& text) { c.messages.push_back(text); }
  IDirect3DDevice8* Device() const { return CRenderDevice::Instance()->GetDevice(); }
  // passIndex is the position the pass being read will have once it is added, so the use is noted
  // before the pass exists in the technique.
  EffectVariablePtr UseVariable(const std::string& name) {
    c.technique.NoteVariableUse(name, c.passIndex);
    return c.technique.GetVariable(name);
  }

  void ReadTechnique(const TiXmlNode* element);
  void ReadPass(const TiXmlNode* element);
  void ReadStage(const TiXmlNode* element, uint32_t stage);
  void ReadRenderState(const TiXmlNode* element);
  void ReadTextureStageState(const TiXmlNode* element, uint32_t stage);
  void ReadTexture(const TiXmlNode* element, uint32_t stage);
  void ReadTransform(const TiXmlNode* element);
  void ReadConstant(const TiXmlNode* element, bool vertex);
  void ReadShader(const TiXmlNode* element, bool vertex);
  void ReadDeclaration(const TiXmlNode* element);
  void ReadRegister(const TiXmlNode* element);
  void ReadCode(const TiXmlNode* element, bool vertex);
  void ReadMatch(const TiXmlNode* element);
  void AddAlternative(uint32_t handle, bool vertex);
  // Deletes the shaders created from `from` on and forgets their names.
  void DropShaders(size_t from);

  EffectReadContext& c;
};

// ---------------------------------------------------------------------------
// shaders and declarations

void Reader::ReadShader(const TiXmlNode* element, bool vertex) {
  // Without this reset a shader with no Match would inherit the condition of the one read before
  // it. A matchDefault of -1 stands for no default.
  c.matchVariable.clear();
  c.matchEqual = 0;
  c.matchDefault = -1;
  c.shaderName = Text(Attribute(element, "Name"));
  // Children act in document order: Code creates and links its shader at once, so a Declaration or
  // Match meant for it has to come first. A vertex Code without a Declaration in its element uses
  // the last one read.
  ForEachElement(element, [&](const TiXmlNode* child) {
    if (vertex && IsElement(child, "Declaration"))
      ReadDeclaration(child);
    else if (IsElement(child, "Code"))
      ReadCode(child, vertex);
    else if (IsElement(child, "Match"))
      ReadMatch(child);
    return true;
  });
  // After the children: a Match anywhere in the element governs the link.
  const char* link = Attribute(element, "Link");
  if (!link) return;
  if (vertex) {
    const auto found = c.namedVertexShaders.find(link);
    if (found == c.namedVertexShaders.end()) {
      Message(FormatString("Can't find link to vertex shader %s\n", link));
      return;
    }
    AddAlternative(found->second.handle, true);
    // The semantics come from the table because c.semantics belongs to the last Declaration read,
    // which may be another shader's.
    c.pass.SetVertexSemantics(found->second.semantics);
  } else {
    const auto found = c.namedPixelShaders.find(link);
    if (found == c.namedPixelShaders.end()) {
      Message(FormatString("Can't find link to pixel shader %s\n", link));
      return;
    }
    AddAlternative(found->second, false);
  }
}

// Builds the token list Direct3D 8 expects: a stream token, its registers, then the end token. One
// stream with register 3 of type code 2 gives 0x20000000, 0x40020003, 0xFFFFFFFF.
void Reader::ReadDeclaration(const TiXmlNode* element) {
  c.streamIndex = 0;
  c.declaration.clear();
  c.semantics.clear();
  ForEachElement(element, [&](const TiXmlNode* stream) {
    if (!IsElement(stream, "Stream")) return true;
    c.declaration.push_back(0x20000000u | uint32_t(c.streamIndex));  // D3DVSD_STREAM
    ForEachElement(stream, [&](const TiXmlNode* reg) {
      if (IsElement(reg, "Register")) ReadRegister(reg);
      return true;
    });
    ++c.streamIndex;
    return true;
  });
  // The device reads tokens up to this one; without it the read would run past the vector.
  c.declaration.push_back(0xFFFFFFFFu);  // D3DVSD_END
}

void Reader::ReadRegister(const TiXmlNode* element) {
  const char* numberText = Attribute(element, "Number");
  long number = 0;
  if (!ReadInteger(numberText, &number)) {
    Message(FormatString("Error in Declaration->Stream->Register->Number: Find %s; Expected Integer\n",
                         Shown(numberText)));
    return;
  }
  // The register field of a declaration token has five bits next to the
  // type's: a larger number would change the token's type.
  if (number < 0 || number >= long(kVertexInputRegisters)) {
    Message(FormatString("Error in Declaration->Stream->Register->Number: Find %s; Expected 0 to %u\n", numberText,
                         kVertexInputRegisters - 1));
    return;
  }
  const char* typeText = Attribute(element, "Type");
  std::string expected;
  // expected reports failure: it stays empty for a known name and otherwise lists what would be
  // accepted. The state and transform lookups below work the same way.
  const uint32_t type = DeclarationTypeFromName(Text(typeText), expected);
  if (!expected.empty())
    Message(FormatString("Error in Declaration->Stream->Register->Type: Find %s; Expected one of: %s\n",
                         Shown(typeText), expected.c_str()));
  else
    c.declaration.push_back(0x40000000u | type << 16 | uint32_t(number));  // D3DVSD_REG
  if (const char* semantics = Attribute(element, "Semantics")) c.semantics.push_back(semantics);
}

// Text that does not assemble costs only a message, and the pass goes on without that shader. A
// shader the device refuses, or a missing device, throws after its message and ends the technique.
void Reader::ReadCode(const TiXmlNode* element, bool vertex) {
  const std::string source = TextOf(element);
  if (source.empty()) return;
  ID3DXBuffer* code = nullptr;
  ID3DXBuffer* errors = nullptr;
  HRESULT hr = D3DXAssembleShader(source.data(), UINT(source.size()), 0, nullptr, &code, &errors);
  if (FAILED(hr)) {
    std::string text;
    if (errors)
      text.assign(static_cast<const char*>(errors->GetBufferPointer()), errors->GetBufferSize());
    text.erase(std::find(text.begin(), text.end(), '\0'), text.end());
    Message(FormatString(vertex ? "Error in vertex shader: %s\n" : "Error in pixel shader: %s\n", text.c_str()));
    if (errors) errors->Release();
    if (code) code->Release();
    return;
  }
  if (errors) errors->Release();

  IDirect3DDevice8* device = Device();
  DWORD handle = 0;
  const DWORD* function = static_cast<const DWORD*>(code->GetBufferPointer());
  if (!device)
    hr = D3DERR_INVALIDCALL;
  else if (vertex)
    hr = device->CreateVertexShader(c.declaration.empty() ? nullptr : c.declaration.data(), function, &handle, 0);
  else
    hr = device->CreatePixelShader(function, &handle);
  // The create call is done with the code by now; releasing before the check frees the buffer on
  // the throwing path as well.
  code->Release();
  if (FAILED(hr)) {
    const std::string effectName = c.effect ? c.effect->GetName() : std::string();
    Message(FormatString(vertex ? "Effect %s: Failed to create vertex shader: %s\n"
                                : "Effect %s: Failed to create pixel shader: %s\n",
                         effectName.c_str(), ErrorText(hr).c_str()));
    if (vertex) throw ErrorVertexShaderLoading();
    throw ErrorPixelShaderLoading();
  }
  // Recorded before anything else, so that DropShaders finds the handle if the pass or technique
  // is given up later.
  c.techniqueShaders.push_back({handle, vertex});
  AddAlternative(handle, vertex);
  if (vertex) {
    c.pass.SetVertexSemantics(c.semantics);
    // A name used twice refers to the newer shader from here on; the semantics are kept with the
    // handle for later links.
    if (!c.shaderName.empty()) c.namedVertexShaders[c.shaderName] = {handle, c.semantics};
  } else if (!c.shaderName.empty()) {
    c.namedPixelShaders[c.shaderName] = handle;
  }
}

// Ties the handle to the current Match. Value "Variable:Detail" with Equal 2 and Default 0 adds an
// alternative with variable Detail and equal 2, and writes 0 to Detail; with no Match the variable
// is null.
void Reader::AddAlternative(uint32_t handle, bool vertex) {
  EffectVariablePtr match;
  uint32_t equal = 0;
  if (!c.matchVariable.empty()) {
    match = UseVariable(c.matchVariable);
    if (c.matchDefault >= 0) match->WriteDword(uint32_t(c.matchDefault));
    equal = c.matchEqual;
  }
  if (vertex)
    c.pass.AddVertexShader(handle, equal, match);
  else
    c.pass.AddPixelShader(handle, equal, match);
}

void Reader::ReadMatch(const TiXmlNode* element) {
  std::string name;
  if (!IsVariable(Attribute(element, "Value"), &name)) {
    Message("Expected variable in 'Value' attribute\n");
    return;
  }
  c.matchVariable = name;
  // If Equal cannot be read, the variable stays set and matchEqual keeps what it had: 0 from
  // ReadShader unless an earlier Match changed it.
  if (!ReadUnsigned(Attribute(element, "Equal"), &c.matchEqual)) {
    Message("Expected integer in 'Equal' attribute\n");
    return;
  }
  uint32_t fallback = 0;
  // Kept signed so that a negative value can mean none: a Default above 2147483647 therefore
  // counts as no default.
  c.matchDefault = ReadUnsigned(Attribute(element, "Default"), &fallback) ? int32_t(fallback) : -1;
}

// Shaders before index from are kept: with five in the list and from at 3, those at 3 and 4 are
// deleted and three remain.
void Reader::DropShaders(size_t from) {
  IDirect3DDevice8* device = Device();
  for (size_t i = from; i < c.techniqueShaders.size(); ++i) {
    const EffectReadContext::Created& created = c.techniqueShaders[i];
    if (created.vertex) {
      if (device) device->DeleteVertexShader(created.handle);
      // The name must go with the handle, or a later Link would add a deleted shader to a pass.
      // erase returns the next entry, since the erased iterator is no longer valid.
      for (auto it = c.namedVertexShaders.begin(); it != c.namedVertexShaders.end();)
        it = it->second.handle == created.handle ? c.namedVertexShaders.erase(it) : std::next(it);
    } else {
      if (device) device->DeletePixelShader(created.handle);
      for (auto it = c.namedPixelShaders.begin(); it != c.namedPixelShaders.end();)
        it = it->second == created.handle ? c.namedPixelShaders.erase(it) : std::next(it);
    }
  }
  c.techniqueShaders.resize(std::min(from, c.techniqueShaders.size()));
}

// ---------------------------------------------------------------------------
// states, textures, transforms and constants

void Reader::ReadRenderState(const TiXmlNode* element) {
  const char* stateText = Attribute(element, "State");
  const char* valueText = Attribute(element, "Value");
  std::string expected;
  const uint32_t state = RenderStateFromName(Text(stateText), expected);
  if (!expected.empty()) {
    Message(FormatString("Error: Find: %s; expected: %s.", Shown(stateText), expected.c_str()));
    return;
  }
  std::string name;
  if (IsVariable(valueText, &name)) {
    c.pass.AddRenderState(state, 0, UseVariable(name));
    return;
  }
  // The lookup takes the state found above, so the state has to be settled first.
  const uint32_t value = RenderStateValueFromText(Text(valueText), state, expected);
  if (!expected.empty()) {
    Message(FormatString("Error: Find: %s; expected: %s.", Shown(valueText), expected.c_str()));
    return;
  }
  c.pass.AddRenderState(state, value, EffectVariablePtr());
}

void Reader::ReadTextureStageState(const TiXmlNode* element, uint32_t stage) {
  const char* stateText = Attribute(element, "State");
  const char* valueText = Attribute(element, "Value");
  std::string expected;
  const uint32_t state = TextureStageStateFromName(Text(stateText), expected);
  if (!expected.empty()) {
    Message(FormatString("Error: Find: %s; expected: %s.", Shown(stateText), expected.c_str()));
    return;
  }
  std::string name;
  if (IsVariable(valueText, &name)) {
    c.pass.AddTextureStageState(stage, state, 0, UseVariable(name));
    return;
  }
  const uint32_t value = TextureStageValueFromText(Text(valueText), state, expected);
  if (!expected.empty()) {
    Message(FormatString("Error: Find: %s; expected: %s.", Shown(valueText), expected.c_str()));
    return;
  }
  c.pass.AddTextureStageState(stage, state, value, EffectVariablePtr());
}

void Reader::ReadTexture(const TiXmlNode* element, uint32_t stage) {
  const char* valueText = Attribute(element, "Value");
  std::string name;
  // A file cannot name a texture itself; it names a variable that SetTexture fills. Anything else
  // is only a warning, and the stage gets no texture entry from it.
  if (IsVariable(valueText, &name))
    c.pass.AddTexture(stage, UseVariable(name));
  else
    Message(FormatString("Warning: Texture value is not a variable(\"%s\").", Shown(valueText)));
}

void Reader::ReadTransform(const TiXmlNode* element) {
  const char* stateText = Attribute(element, "State");
  std::string expected;
  const uint32_t transform = TransformFromName(Text(stateText), expected);
  if (!expected.empty()) {
    Message(FormatString("Error: Find %s; Expected: %s\n", Shown(stateText), expected.c_str()));
    return;
  }
  std::string name;
  if (IsVariable(Attribute(element, "Value"), &name))
    c.pass.AddTransform(transform, UseVariable(name));
  else
    Message("Transformation value must be variable\n");
}

void Reader::ReadConstant(const TiXmlNode* element, bool vertex) {
  const char* kind = vertex ? "VertexShaderConstant" : "PixelShaderConstant";
  const char* registerText = Attribute(element, "Register");
  long reg = 0;
  if (!ReadInteger(registerText, &reg)) {
    Message(FormatString("Error in %s->Register: Find %s; Expected Integer\n", kind, Shown(registerText)));
    return;
  }
  const char* typeText = Attribute(element, "Type");
  uint32_t type;
  if (typeText && strcasecmp(typeText, "Float4") == 0) {
    type = EffectPass::kConstantFloat4;
  } else if (typeText && strcasecmp(typeText, "Matrix") == 0) {
    type = EffectPass::kConstantMatrix;
  } else {
    Message(FormatString("Error in %s->Type: Find %s; Expected %s\n", kind, Shown(typeText),
                         "\"Matrix\" or \"Float4\""));
    return;
  }
  // The device refuses registers past its last one; a pass must not carry
  // them to every draw.
  const long count = type == EffectPass::kConstantMatrix ? 4 : 1;
  // A matrix fills four registers and has to fit as a whole. Were the limit 96, a matrix could
  // start at 92 at the latest and a Float4 at 95.
  const long limit = vertex ? long(kVertexShaderConstants) : long(kPixelShaderConstants);
  // Compared without a sum: a register near the largest long (strtol's
  // answer to anything longer) would overflow it.
  if (reg < 0 || reg > limit - count) {
    Message(FormatString("Error in %s->Register: Find %s; Expected 0 to %ld\n", kind, registerText, limit - count));
    return;
  }
  const char* valueText = Attribute(element, "Value");
  std::string name;
  if (IsVariable(valueText, &name)) {
    if (vertex)
      c.pass.AddVertexShaderConstant(uint32_t(reg), type, UseVariable(name));
    else
      c.pass.AddPixelShaderConstant(uint32_t(reg), type, UseVariable(name));
    return;
  }
  // A scratch value: the vector is read straight into it, so its type is set by hand below, where
  // WriteVector would have done it. The pass takes a copy.
  EffectVariable value("", "");
  if (!ReadVector(valueText, value.vectorValue)) {
    Message(FormatString("Error in %s->Value: Find %s; Expected variable or vector\n", kind, Shown(valueText)));
    return;
  }
  value.type = EffectVariable::kFloat4;
  if (vertex)
    c.pass.AddVertexShaderConstantLiteral(uint32_t(reg), type, value);
  else
    c.pass.AddPixelShaderConstantLiteral(uint32_t(reg), type, value);
}

// ---------------------------------------------------------------------------
// stages, passes and techniques

void Reader::ReadStage(const TiXmlNode* element, uint32_t stage) {
  ForEachElement(element, [&](const TiXmlNode* child) {
    if (IsElement(child, "TextureStageState"))
      ReadTextureStageState(child, stage);
    else if (IsElement(child, "Texture"))
      ReadTexture(child, stage);
    else if (IsElement(child, "Disabled"))
      return false;  // what the stage added so far stays
    return true;
  });
}

void Reader::ReadPass(const TiXmlNode* element) {
  c.pass.Clear();
  // Marks where this pass's shaders begin in the list, so that a Disabled pass can delete its own
  // and leave those of earlier passes.
  c.passShadersStart = c.techniqueShaders.size();
  uint32_t stage = 0;
  bool disabled = false;
  ForEachElement(element, [&](const TiXmlNode* child) {
    // The second Stage element is stage 1 whatever stands between; a stage with Disabled still
    // uses up its number.
    if (IsElement(child, "Stage"))
      ReadStage(child, stage++);
    else if (IsElement(child, "RenderState"))
      ReadRenderState(child);
    else if (IsElement(child, "Transform"))
      ReadTransform(child);
    else if (IsElement(child, "VertexShaderConstant"))
      ReadConstant(child, true);
    else if (IsElement(child, "PixelShaderConstant"))
      ReadConstant(child, false);
    else if (IsElement(child, "VertexShader"))
      ReadShader(child, true);
    else if (IsElement(child, "PixelShader"))
      ReadShader(child, false);
    else if (IsElement(child, "Disabled"))
      disabled = true;
    return !disabled;
  });
  if (disabled) {
    // The pass is dropped and passIndex stays.
    DropShaders(c.passShadersStart);
    return;
  }
  c.technique.AddPass(c.pass);
  // Raised only after a pass was added, so it stays equal to the position the next one will take.
  ++c.passIndex;
}

void Reader::ReadTechnique(const TiXmlNode* element) {
  c.techniqueShaders.clear();
  // A refused shader unwinds to the catch below, so one bad technique is lost and the next ones
  // are still read.
  try {
    // Stamped with the effect's name now: a Name read later does not reach it.
    c.technique.Clear();
    c.technique.SetEffectName(c.effect->GetName());
    c.passIndex = 0;
    bool disabled = false;
    ForEachElement(element, [&](const TiXmlNode* child) {
      if (IsElement(child, "Name"))
        c.technique.SetName(TextOf(child));
      else if (IsElement(child, "Pass"))
        ReadPass(child);
      else if (IsElement(child, "Disabled"))
        disabled = true;
      return !disabled;
    });
    if (disabled)
      DropShaders(0);
    else
      c.effect->AddTechnique(c.technique);
  } catch (const ErrorShaderLoading&) {
    // The message was written where the device refused the shader.
    DropShaders(0);
  }
  // The shaders of an added technique live on; CompileMeta collects their handles from the passes
  // and name tables.
  c.techniqueShaders.clear();
}

void Reader::ReadCondition(const TiXmlNode* element) {
  ForEachElement(element, [&](const TiXmlNode* texture) {
    if (!IsElement(texture, "Texture")) return true;
    const std::string kind = TextOf(texture);
    // An empty Texture is skipped because each condition raises the count that MatchesMaps
    // compares with the number of maps.
    if (!kind.empty()) c.effect->AddCondition(kind.c_str(), Attribute(texture, "Type"));
    return true;
  });
}

void Reader::ReadEffect(const TiXmlNode* element) {
  ForEachElement(element, [&](const TiXmlNode* child) {
    if (IsElement(child, "Name"))
      c.effect->SetName(TextOf(child));
    else if (IsElement(child, "Condition"))
      ReadCondition(child);
    else if (IsElement(child, "Technique"))
      ReadTechnique(child);
    return true;
  });
}

// How deep the elements of the text nest, counted the way TinyXML reads
// them: comments, CDATA sections, declarations and processing instructions
// open nothing, nor does an element that closes itself.
size_t NestingDepth(const std::string& text) {
  // For an element a that holds a self-closing b, the depth goes to 1 and back to 0, and the
  // answer is 1.
  size_t depth = 0, deepest = 0;
  // A missing end mark yields the text's length, which ends the loop, as the next find has nothing
  // left to search.
  auto skipPast = [&](size_t from, const char* end) {
    const size_t found = text.find(end, from);
    return found == std::string::npos ? text.size() : found + std::strlen(end);
  };
  for (size_t i = text.find('<'); i < text.size(); i = text.find('<', i)) {
    // Comments and CDATA are tested before the plain exclamation-mark case because they begin with
    // the same characters, and a closing bracket inside them is not their end.
    if (text.compare(i, 4, "<!--") == 0) {
      i = skipPast(i + 4, "-->");
    } else if (text.compare(i, 9, "<![CDATA[") == 0) {
      i = skipPast(i + 9, "]]>");
    } else if (text.compare(i, 2, "<?") == 0 || text.compare(i, 2, "<!") == 0) {
      i = skipPast(i + 2, ">");
    } else if (text.compare(i, 2, "</") == 0) {
      // A closing tag too many must not take depth below zero: size_t would wrap to a huge number.
      if (depth > 0) --depth;
      i = skipPast(i + 2, ">");
    } else {
      // An opening tag: to its '>' outside quoted attribute values.
      char quote = 0;
      // Quotes matter here: in an attribute value such as "a>b" the bracket does not end the tag.
      size_t j = i + 1;
      for (; j < text.size(); ++j) {
        const char c = text[j];
        if (quote) {
          if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
          quote = c;
        } else if (c == '>') {
          break;
        }
      }
      // A tag the text breaks off in counts as open, so the result errs on the deep side. The
      // slash before the bracket marks an element that closes itself.
      if (j >= text.size() || text[j - 1] != '/') deepest = std::max(deepest, ++depth);
      i = j + 1;
    }
  }
  return deepest;
}

// Effect files nest a handful of levels; TinyXML reads (and frees) a
// document by recursion, so a hostile text nested a hundred thousand deep
// would overflow the stack.
constexpr size_t kMaxNesting = 64;

// Returns false only for text nested too deep. Syntax errors stay in the document, where
// ReadEffects asks for them.
bool Parse(TiXmlDocument& document, const char* text, std::vector<std::string>& messages) {
  // TinyXML steps over a UTF-8 sequence by the length its first byte
  // announces, so text cut inside one would be read past its terminating
  // zero. Zeros as long as the longest sequence keep every step inside.
  std::string padded(text ? text : "");
  const size_t depth = NestingDepth(padded);
  if (depth > kMaxNesting) {
    messages.push_back(FormatString("Error: the effect text nests its elements %zu deep, more than %zu; it is not "
                                    "read\n",
                                    depth, kMaxNesting));
    return false;
  }
  padded.append(4, '\0');
  document.Parse(padded.c_str(), nullptr, TIXML_ENCODING_UNKNOWN);
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// the reading calls

bool ReadEffects(EffectReadContext& context, const char* text, Effect& effect) {
  context.effect = &effect;
  TiXmlDocument document;
  context.messages.clear();
  if (!Parse(document, text, context.messages)) return false;
  // A damaged file (cut off, or not XML at all) is refused whole: what TinyXML
  // read before the fault would be a part of the effect that looks complete.
  if (document.Error()) {
    context.messages.push_back(FormatString("Error: %s, row %d, column %d: %s; the file is refused\n",
                                            context.sourceName.empty() ? "effect text" : context.sourceName.c_str(),
                                            document.ErrorRow(), document.ErrorCol(), document.ErrorDesc()));
    return false;
  }
  Reader reader(context);
  bool found = false;
  // More than one top-level Effect element is read into the same effect. Text with none returns
  // false without a message.
  for (const TiXmlNode* node = document.FirstChild(); node; node = node->NextSibling()) {
    if (!IsElement(node, "Effect")) continue;
    reader.ReadEffect(node);
    found = true;
  }
  return found;
}

// Takes the first node whatever its tag is, relying on the caller to pass the Name block alone. If
// no node is built, the effect keeps its name and the result is still true.
bool ReadNameBlock(EffectReadContext& context, const char* text, Effect& effect) {
  context.effect = &effect;
  TiXmlDocument document;
  context.messages.clear();
  if (!Parse(document, text, context.messages)) return false;
  if (const TiXmlNode* first = document.FirstChild()) effect.SetName(TextOf(first));
  return true;
}

bool ReadConditionBlock(EffectReadContext& context, const char* text, Effect& effect) {
  // ReadCondition adds to the effect through the context, so this has to be set before the Reader
  // runs.
  context.effect = &effect;
  TiXmlDocument document;
  context.messages.clear();
  if (!Parse(document, text, context.messages)) return false;
  // A fragment TinyXML cannot parse yields no node and adds nothing.
  if (const TiXmlNode* first = document.FirstChild()) Reader(context).ReadCondition(first);
  return true;
}

}  // namespace EffectFile
