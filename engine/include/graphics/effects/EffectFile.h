// The reader of XML effect files. One file describes an effect: its name, the
// map kinds a material must have (Condition), and its techniques, each a list
// of passes of render states, texture-stage states, textures, transforms,
// shader constants and vertex- and pixel-shader alternatives. Shader assembly
// is assembled with D3DX and created on the render device's device while the
// file is read.
//
// Element names compare without regard to ASCII letter case, attribute names
// exactly. Unknown elements are skipped. A bad element never stops reading:
// it adds nothing and leaves one line in the context's messages; the caller
// logs them. A technique or pass with a Disabled child is dropped, as is a
// technique one of whose shaders the device refuses. Shaders made for a
// dropped pass or technique are deleted again.
//
// A text that is not well-formed XML (cut off inside an element, say) is
// refused whole: ReadEffects adds nothing and leaves one message with the
// source's name, the row and column and TinyXML's error.
//
// Does not: convert the text's encoding.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "graphics/effects/Effect.h"
#include "graphics/effects/EffectKeywords.h"

// Thrown when the device refuses an assembled shader; the technique being
// read is dropped.
class ErrorShaderLoading {};
class ErrorVertexShaderLoading : public ErrorShaderLoading {};
class ErrorPixelShaderLoading : public ErrorShaderLoading {};

// The reader's working state. One context may serve several reading calls:
// only `messages` is emptied at each call, so a shader named in one file can
// be linked from a later one, and a vertex shader without a declaration uses
// the declaration read last.
struct EffectReadContext {
  struct NamedVertexShader {
    uint32_t handle;
    std::vector<std::string> semantics;
  };

  std::vector<std::string> messages;  // of the last reading call, in order
  std::string sourceName;             // the file being read, for messages
  Effect* effect = nullptr;           // the target, not owned
  EffectTechnique technique;
  EffectPass pass;
  int32_t passIndex = 0;
  int32_t streamIndex = 0;
  std::vector<uint32_t> declaration;
  std::vector<std::string> semantics;
  std::map<std::string, NamedVertexShader> namedVertexShaders;
  std::map<std::string, uint32_t> namedPixelShaders;
  std::string shaderName;
  std::string matchVariable;
  uint32_t matchEqual = 0;
  int32_t matchDefault = -1;

  // Shaders created since the technique (and the pass) being read began:
  // deleted again when it is dropped.
  struct Created {
    uint32_t handle;
    bool vertex;
  };
  std::vector<Created> techniqueShaders;
  size_t passShadersStart = 0;
};

namespace EffectFile {

// Vertex-shader input registers v0 to v15; shader constants c0 to c95 of a
// vertex shader and c0 to c7 of a pixel shader (Direct3D 8's vs.1.1 and
// ps.1.x limits).
constexpr uint32_t kVertexInputRegisters = 16;
constexpr uint32_t kVertexShaderConstants = 96;
constexpr uint32_t kPixelShaderConstants = 8;

// Reads every top-level Effect element of text into effect, appending to
// what it holds. True when at least one was found.
bool ReadEffects(EffectReadContext& context, const char* text, Effect& effect);
// A fragment holding one Name element: its text becomes the effect's name.
bool ReadNameBlock(EffectReadContext& context, const char* text, Effect& effect);
// A fragment holding one Condition element: its Texture children append
// Condition entries.
bool ReadConditionBlock(EffectReadContext& context, const char* text, Effect& effect);

}  // namespace EffectFile
