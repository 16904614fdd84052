// The vocabulary of XML effect files: render-state, texture-stage-state,
// transform and vertex-declaration-type keywords and the value keywords of
// each state, with the rules that turn a value text into the 32-bit value the
// device gets. Keywords are the Direct3D 8 constant names without their prefix
// and underscores, matched on an upper-cased copy of the text.
//
// Every lookup takes the text and a string `expected`. On success it returns
// the value and leaves `expected` alone; when the text is not accepted it
// returns 0 and appends to `expected` what would have been accepted (a
// table's keywords in ascending byte order joined by ", ", or a description
// such as "TRUE or FALSE"). Callers test `expected`, not the value.
//
// The tables are built on first use and never change; they are not guarded
// (effect files are read on one thread).
#pragma once

#include <cstdint>
#include <string>

namespace EffectFile {

uint32_t RenderStateFromName(const std::string& name, std::string& expected);
uint32_t RenderStateValueFromText(const std::string& text, uint32_t state, std::string& expected);
uint32_t TextureStageStateFromName(const std::string& name, std::string& expected);
uint32_t TextureStageValueFromText(const std::string& text, uint32_t state, std::string& expected);
uint32_t TransformFromName(const std::string& name, std::string& expected);
uint32_t DeclarationTypeFromName(const std::string& name, std::string& expected);

}  // namespace EffectFile
