/*
 * Translates effect-file words into the 32-bit numbers of Direct3D 8 states, transforms and vertex
 * declaration types, and value text into the number for a given state. A state takes two calls in
 * order: the name lookup gives its number, and the value function uses that number to find the row
 * saying how the text is read. Failure returns 0, but 0 is also a valid value for many states, so
 * the real signal is text appended to expected, which a caller should pass in empty. The constant
 * arrays are the source of all keywords, and the maps searched by name are built from them on
 * first use.
 */
#include "graphics/effects/EffectKeywords.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <map>

namespace EffectFile {
namespace {

using KeywordTable = std::map<std::string, uint32_t>;

// Names must be written in capitals: Lookup raises the searched text to capitals and then compares
// exactly, so a lower-case letter here would make the entry unreachable.
struct Keyword {
  const char* name;
  uint32_t value;
};

template <size_t N>
void Fill(KeywordTable& table, const Keyword (&keywords)[N]) {
  // The test makes each call after the first do nothing. emplace keeps the entry already present,
  // so a name listed twice would silently keep its first value.
  if (table.empty())
    for (const Keyword& k : keywords) table.emplace(k.name, k.value);
}

// Each table is its own function-local object, filled from its keyword list
// on the first lookup that needs it.
#define QUILLOMER_KEYWORD_TABLE(function, list) \
  const KeywordTable& function() {              \
    static KeywordTable table;                  \
    Fill(table, list);                          \
    return table;                               \
  }

// Changes only the ASCII letters a to z, whatever the C locale is; digits, "|" and other bytes
// pass through, so "count2|projected" becomes "COUNT2|PROJECTED".
std::string Upper(const std::string& text) {
  std::string upper(text);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return upper;
}

// Lists the keys in the map's sorted order, not by value: the cull table gives "CCW, CW, NONE".
// The text is added after whatever expected already holds, with no separator before the first key.
void AppendKeywords(const KeywordTable& table, std::string& expected) {
  bool first = true;
  for (const auto& entry : table) {
    if (!first) expected += ", ";
    expected += entry.first;
    first = false;
  }
}

// Matches the whole text without trimming, so " CW" with a leading blank is a miss. A miss returns
// 0 and appends the full keyword list; a hit leaves expected untouched, even when the value found
// is 0.
uint32_t Lookup(const KeywordTable& table, const std::string& text, std::string& expected) {
  const auto found = table.find(Upper(text));
  if (found != table.end()) return found->second;
  AppendKeywords(table, expected);
  return 0;
}

// "%i" (sign, decimal, 0x hexadecimal, 0 octal; the rest ignored), then
// "0x%x". All 32 bits of the number stay, so -1 is 0xFFFFFFFF.
bool ReadNumber(const std::string& text, uint32_t* value) {
  // Wider than 32 bits because a colour such as 0xFF00FF00 is 4278255360, beyond a signed 32-bit
  // integer. The cast below then keeps the low 32 bits.
  long long number = 0;
  // Reading stops at the first character that does not fit, so "12abc" gives 12 and "010" gives 8.
  // The output is written only when a number was found.
  if (std::sscanf(text.c_str(), "%lli", &number) == 1) {
    *value = uint32_t(number);
    return true;
  }
  unsigned int hex = 0;
  if (std::sscanf(text.c_str(), "0x%x", &hex) == 1) {
    *value = hex;
    return true;
  }
  return false;
}

// --- value tables ----------------------------------------------------------

const Keyword kZBuffer[] = {{"FALSE", 0}, {"TRUE", 1}, {"USEW", 2}};
const Keyword kFill[] = {{"POINT", 1}, {"WIREFRAME", 2}, {"SOLID", 3}};
const Keyword kShade[] = {{"FLAT", 1}, {"GOURAUD", 2}, {"PHONG", 3}};
// Serves both SRCBLEND and DESTBLEND, so a word accepted for one is accepted for the other.
const Keyword kBlend[] = {{"ZERO", 1},         {"ONE", 2},          {"SRCCOLOR", 3},     {"INVSRCCOLOR", 4},
                          {"SRCALPHA", 5},     {"INVSRCALPHA", 6},  {"DESTALPHA", 7},    {"INVDESTALPHA", 8},
                          {"DESTCOLOR", 9},    {"INVDESTCOLOR", 10}, {"SRCALPHASAT", 11}, {"BOTHSRCALPHA", 12},
                          {"BOTHINVSRCALPHA", 13}};
const Keyword kCull[] = {{"NONE", 1}, {"CW", 2}, {"CCW", 3}};
// Shared by the depth, alpha and stencil tests; a change here reaches ZFUNC, ALPHAFUNC and
// STENCILFUNC alike.
const Keyword kCompare[] = {{"NEVER", 1},   {"LESS", 2},     {"EQUAL", 3},        {"LESSEQUAL", 4},
                            {"GREATER", 5}, {"NOTEQUAL", 6}, {"GREATEREQUAL", 7}, {"ALWAYS", 8}};
// NONE is 0 here but 1 in the cull list. The same word can carry different numbers, which is why
// each kind of value has a table of its own.
const Keyword kFog[] = {{"NONE", 0}, {"EXP", 1}, {"EXP2", 2}, {"LINEAR", 3}};
const Keyword kStencilOp[] = {{"KEEP", 1},    {"ZERO", 2},   {"REPLACE", 3}, {"INCRSAT", 4},
                              {"DECRSAT", 5}, {"INVERT", 6}, {"INCR", 7},    {"DECR", 8}};
const Keyword kMaterialSource[] = {{"MATERIAL", 0}, {"COLOR1", 1}, {"COLOR2", 2}};
// The number is not the weight count throughout: 0WEIGHTS is 256, while 0 means DISABLE.
const Keyword kVertexBlend[] = {{"DISABLE", 0}, {"1WEIGHTS", 1},  {"2WEIGHTS", 2},
                                {"3WEIGHTS", 3}, {"TWEENING", 255}, {"0WEIGHTS", 256}};
const Keyword kPatchEdge[] = {{"DISCRETE", 0}, {"CONTINUOUS", 1}};
// The order is the reverse of a boolean: ENABLE is 0 and DISABLE is 1.
const Keyword kDebugMonitor[] = {{"ENABLE", 0}, {"DISABLE", 1}};
const Keyword kBlendOp[] = {{"ADD", 1}, {"SUBTRACT", 2}, {"REVSUBTRACT", 3}, {"MIN", 4}, {"MAX", 5}};

// Used for both COLOROP and ALPHAOP. DISABLE is 1, so the 0 of a failed lookup is no operation in
// this list.
const Keyword kOperation[] = {
    {"DISABLE", 1},
    {"SELECTARG1", 2},
    {"SELECTARG2", 3},
    {"MODULATE", 4},
    {"MODULATE2X", 5},
    {"MODULATE4X", 6},
    {"ADD", 7},
    {"ADDSIGNED", 8},
    {"ADDSIGNED2X", 9},
    {"SUBTRACT", 10},
    {"ADDSMOOTH", 11},
    {"BLENDDIFFUSEALPHA", 12},
    {"BLENDTEXTUREALPHA", 13},
    {"BLENDFACTORALPHA", 14},
    {"BLENDTEXTUREALPHAPM", 15},
    {"BLENDCURRENTALPHA", 16},
    {"PREMODULATE", 17},
    {"MODULATEALPHAADDCOLOR", 18},
    {"MODULATECOLORADDALPHA", 19},
    {"MODULATEINVALPHAADDCOLOR", 20},
    {"MODULATEINVCOLORADDALPHA", 21},
    {"BUMPENVMAP", 22},
    {"BUMPENVMAPLUMINANCE", 23},
    {"DOTPRODUCT3", 24},
    {"MULTIPLYADD", 25},
    {"LERP", 26},
};
// No entries for the argument modifiers (complement, alpha replicate).
const Keyword kArgument[] = {{"DIFFUSE", 0}, {"CURRENT", 1}, {"TEXTURE", 2},    {"TFACTOR", 3},
                             {"SPECULAR", 4}, {"TEMP", 5},   {"SELECTMASK", 15}};
// These values occupy the upper 16 bits and leave the lower 16 for a texture coordinate set. A
// keyword alone therefore means set 0; camera-space position with set 1 has to be written as the
// number 0x20001.
const Keyword kTexCoordGeneration[] = {
    {"CAMERASPACENORMAL", 0x10000}, {"CAMERASPACEPOSITION", 0x20000}, {"CAMERASPACEREFLECTIONVECTOR", 0x30000}};
const Keyword kAddress[] = {{"WRAP", 1}, {"MIRROR", 2}, {"CLAMP", 3}, {"BORDER", 4}, {"MIRRORONCE", 5}};
const Keyword kFilter[] = {{"NONE", 0},       {"POINT", 1},     {"LINEAR", 2},
                           {"ANISOTROPIC", 3}, {"FLATCUBIC", 4}, {"GAUSSIANCUBIC", 5}};
// The "|PROJECTED" combinations exist only as these whole keywords.
const Keyword kTextureTransform[] = {{"DISABLE", 0},
                                     {"COUNT1", 1},
                                     {"COUNT2", 2},
                                     {"COUNT3", 3},
                                     {"COUNT4", 4},
                                     {"PROJECTED", 256},
                                     {"COUNT1|PROJECTED", 257},
                                     {"COUNT2|PROJECTED", 258},
                                     {"COUNT3|PROJECTED", 259},
                                     {"COUNT4|PROJECTED", 260}};

// --- state tables ----------------------------------------------------------

enum class Kind { kNumber, kBoolean, kFloat, kTable, kTexCoordIndex };

struct StateKeyword {
  const char* name;
  uint32_t value;
  Kind kind;
  // StateValue calls this without a null test, so a kTable row must name a function. Holding a
  // function instead of a map lets the state arrays stay plain constants, with each map filled
  // only when needed.
  const KeywordTable& (*table)();  // for Kind::kTable
};

// These accessors stand before the state arrays because the rows below hold their addresses.
QUILLOMER_KEYWORD_TABLE(ZBufferTable, kZBuffer)
QUILLOMER_KEYWORD_TABLE(FillTable, kFill)
QUILLOMER_KEYWORD_TABLE(ShadeTable, kShade)
QUILLOMER_KEYWORD_TABLE(BlendTable, kBlend)
QUILLOMER_KEYWORD_TABLE(CullTable, kCull)
QUILLOMER_KEYWORD_TABLE(CompareTable, kCompare)
QUILLOMER_KEYWORD_TABLE(FogTable, kFog)
QUILLOMER_KEYWORD_TABLE(StencilOpTable, kStencilOp)
QUILLOMER_KEYWORD_TABLE(MaterialSourceTable, kMaterialSource)
QUILLOMER_KEYWORD_TABLE(VertexBlendTable, kVertexBlend)
QUILLOMER_KEYWORD_TABLE(PatchEdgeTable, kPatchEdge)
QUILLOMER_KEYWORD_TABLE(DebugMonitorTable, kDebugMonitor)
QUILLOMER_KEYWORD_TABLE(BlendOpTable, kBlendOp)
QUILLOMER_KEYWORD_TABLE(OperationTable, kOperation)
QUILLOMER_KEYWORD_TABLE(ArgumentTable, kArgument)
QUILLOMER_KEYWORD_TABLE(TexCoordGenerationTable, kTexCoordGeneration)
QUILLOMER_KEYWORD_TABLE(AddressTable, kAddress)
QUILLOMER_KEYWORD_TABLE(FilterTable, kFilter)
QUILLOMER_KEYWORD_TABLE(TextureTransformTable, kTextureTransform)

constexpr Kind N = Kind::kNumber, B = Kind::kBoolean, F = Kind::kFloat, T = Kind::kTable;

// Each number may appear once only, since FindState returns the first row that has it. For
// example, "ZFUNC" gives 23, and the value text "lessequal" read for state 23 goes through
// CompareTable and gives 4.
const StateKeyword kRenderStates[] = {
    {"ZENABLE", 7, T, ZBufferTable},
    {"FILLMODE", 8, T, FillTable},
    {"SHADEMODE", 9, T, ShadeTable},
    {"LINEPATTERN", 10, N, nullptr},
    {"ZWRITEENABLE", 14, B, nullptr},
    {"ALPHATESTENABLE", 15, B, nullptr},
    {"LASTPIXEL", 16, B, nullptr},
    {"SRCBLEND", 19, T, BlendTable},
    {"DESTBLEND", 20, T, BlendTable},
    {"CULLMODE", 22, T, CullTable},
    {"ZFUNC", 23, T, CompareTable},
    {"ALPHAREF", 24, N, nullptr},
    {"ALPHAFUNC", 25, T, CompareTable},
    {"DITHERENABLE", 26, B, nullptr},
    {"ALPHABLENDENABLE", 27, B, nullptr},
    {"FOGENABLE", 28, B, nullptr},
    {"SPECULARENABLE", 29, B, nullptr},
    {"ZVISIBLE", 30, B, nullptr},
    {"FOGCOLOR", 34, N, nullptr},
    {"FOGTABLEMODE", 35, T, FogTable},
    {"FOGSTART", 36, F, nullptr},
    {"FOGEND", 37, F, nullptr},
    {"FOGDENSITY", 38, F, nullptr},
    {"EDGEANTIALIAS", 40, B, nullptr},
    {"ZBIAS", 47, N, nullptr},
    {"RANGEFOGENABLE", 48, B, nullptr},
    {"STENCILENABLE", 52, B, nullptr},
    {"STENCILFAIL", 53, T, StencilOpTable},
    {"STENCILZFAIL", 54, T, StencilOpTable},
    {"STENCILPASS", 55, T, StencilOpTable},
    {"STENCILFUNC", 56, T, CompareTable},
    {"STENCILREF", 57, N, nullptr},
    {"STENCILMASK", 58, N, nullptr},
    {"STENCILWRITEMASK", 59, N, nullptr},
    {"TEXTUREFACTOR", 60, N, nullptr},
    {"WRAP0", 128, N, nullptr},
    {"WRAP1", 129, N, nullptr},
    {"WRAP2", 130, N, nullptr},
    {"WRAP3", 131, N, nullptr},
    {"WRAP4", 132, N, nullptr},
    {"WRAP5", 133, N, nullptr},
    {"WRAP6", 134, N, nullptr},
    {"WRAP7", 135, N, nullptr},
    {"CLIPPING", 136, B, nullptr},
    {"LIGHTING", 137, B, nullptr},
    {"AMBIENT", 139, N, nullptr},
    {"FOGVERTEXMODE", 140, T, FogTable},
    {"COLORVERTEX", 141, B, nullptr},
    {"LOCALVIEWER", 142, B, nullptr},
    {"NORMALIZENORMALS", 143, B, nullptr},
    {"DIFFUSEMATERIALSOURCE", 145, T, MaterialSourceTable},
    {"SPECULARMATERIALSOURCE", 146, T, MaterialSourceTable},
    {"AMBIENTMATERIALSOURCE", 147, T, MaterialSourceTable},
    {"EMISSIVEMATERIALSOURCE", 148, T, MaterialSourceTable},
    {"VERTEXBLEND", 151, T, VertexBlendTable},
    {"CLIPPLANEENABLE", 152, N, nullptr},
    {"SOFTWAREVERTEXPROCESSING", 153, B, nullptr},
    {"POINTSIZE", 154, F, nullptr},
    {"POINTSIZEMIN", 155, F, nullptr},
    {"POINTSPRITEENABLE", 156, B, nullptr},
    {"POINTSCALEENABLE", 157, B, nullptr},
    {"POINTSCALEA", 158, F, nullptr},
    {"POINTSCALEB", 159, F, nullptr},
    {"POINTSCALEC", 160, F, nullptr},
    {"MULTISAMPLEANTIALIAS", 161, B, nullptr},
    {"MULTISAMPLEMASK", 162, N, nullptr},
    {"PATCHEDGESTYLE", 163, T, PatchEdgeTable},
    {"PATCHSEGMENTS", 164, F, nullptr},
    {"DEBUGMONITORTOKEN", 165, T, DebugMonitorTable},
    {"POINTSIZEMAX", 166, F, nullptr},
    {"INDEXEDVERTEXBLENDENABLE", 167, B, nullptr},
    {"COLORWRITEENABLE", 168, N, nullptr},
    {"TWEENFACTOR", 170, F, nullptr},
    {"BLENDOP", 171, T, BlendOpTable},
};

// Kept apart from the render states because the numbers overlap: 7 is BUMPENVMAT00 here and
// ZENABLE there. A state number has meaning only together with the function family that produced
// it.
const StateKeyword kStageStates[] = {
    {"COLOROP", 1, T, OperationTable},
    {"COLORARG1", 2, T, ArgumentTable},
    {"COLORARG2", 3, T, ArgumentTable},
    {"ALPHAOP", 4, T, OperationTable},
    {"ALPHAARG1", 5, T, ArgumentTable},
    {"ALPHAARG2", 6, T, ArgumentTable},
    {"BUMPENVMAT00", 7, F, nullptr},
    {"BUMPENVMAT01", 8, F, nullptr},
    {"BUMPENVMAT10", 9, F, nullptr},
    {"BUMPENVMAT11", 10, F, nullptr},
    {"TEXCOORDINDEX", 11, Kind::kTexCoordIndex, nullptr},
    {"ADDRESSU", 13, T, AddressTable},
    {"ADDRESSV", 14, T, AddressTable},
    {"BORDERCOLOR", 15, N, nullptr},
    {"MAGFILTER", 16, T, FilterTable},
    {"MINFILTER", 17, T, FilterTable},
    {"MIPFILTER", 18, T, FilterTable},
    {"MIPMAPLODBIAS", 19, F, nullptr},
    {"MAXMIPLEVEL", 20, N, nullptr},
    {"MAXANISOTROPY", 21, N, nullptr},
    {"BUMPENVLSCALE", 22, F, nullptr},
    {"BUMPENVLOFFSET", 23, F, nullptr},
    {"TEXTURETRANSFORMFLAGS", 24, T, TextureTransformTable},
    {"ADDRESSW", 25, T, AddressTable},
    {"COLORARG0", 26, T, ArgumentTable},
    {"ALPHAARG0", 27, T, ArgumentTable},
    {"RESULTARG", 28, T, ArgumentTable},
};

// Texture matrix n has the number 16 + n, so TEXTURE7 is 23.
const Keyword kTransforms[] = {{"VIEW", 2},      {"PROJECTION", 3}, {"TEXTURE0", 16}, {"TEXTURE1", 17},
                               {"TEXTURE2", 18},  {"TEXTURE3", 19},  {"TEXTURE4", 20}, {"TEXTURE5", 21},
                               {"TEXTURE6", 22},  {"TEXTURE7", 23}};
const Keyword kDeclarationTypes[] = {{"FLOAT1", 0}, {"FLOAT2", 1}, {"FLOAT3", 2}, {"FLOAT4", 3},
                                     {"COLOR", 4},  {"UBYTE4", 5}, {"SHORT2", 6}, {"SHORT4", 7}};

QUILLOMER_KEYWORD_TABLE(TransformTable, kTransforms)
QUILLOMER_KEYWORD_TABLE(DeclarationTypeTable, kDeclarationTypes)

template <size_t Count>
void FillNames(KeywordTable& table, const StateKeyword (&states)[Count]) {
  // Only name and number go into the map; the kind and value table stay in the array and are found
  // again by number through FindState.
  if (table.empty())
    for (const StateKeyword& s : states) table.emplace(s.name, s.value);
}

const KeywordTable& RenderStateNames() {
  static KeywordTable table;
  FillNames(table, kRenderStates);
  return table;
}

const KeywordTable& StageStateNames() {
  static KeywordTable table;
  FillNames(table, kStageStates);
  return table;
}

// Scans the array by number, the reverse of the name maps. The pointer refers to a static array
// and stays valid; an unknown number gives null, which StateValue reports.
template <size_t Count>
const StateKeyword* FindState(const StateKeyword (&states)[Count], uint32_t value) {
  for (const StateKeyword& s : states)
    if (s.value == value) return &s;
  return nullptr;
}

uint32_t StateValue(const StateKeyword* state, const std::string& text, std::string& expected) {
  if (!state) {
    // Only a caller's mistake gets here: the state came from the name table.
    expected += "a known state";
    return 0;
  }
  uint32_t value = 0;
  switch (state->kind) {
    case Kind::kNumber:
      if (ReadNumber(text, &value)) return value;
      expected += "dec or hex number";
      return 0;
    case Kind::kBoolean:
      // Only the two words are accepted, in any case; "1" or "0" is refused and reported.
      if (strcasecmp(text.c_str(), "FALSE") == 0) return 0;
      if (strcasecmp(text.c_str(), "TRUE") == 0) return 1;
      expected += "TRUE or FALSE";
      return 0;
    case Kind::kFloat: {
      float number = 0.0f;
      // Trailing characters are ignored, so "0.5f" reads as 0.5. The decimal separator follows the
      // C locale, so a changed locale would change what is read.
      if (std::sscanf(text.c_str(), "%f", &number) != 1) {
        expected += "float number";
        return 0;
      }
      // Float states travel as the bits of the float inside a 32-bit value: 1.0 becomes
      // 0x3F800000. A plain conversion would give 1, which the device would read as a tiny
      // fraction.
      std::memcpy(&value, &number, sizeof value);
      return value;
    }
    case Kind::kTable:
      return Lookup(state->table(), text, expected);
    case Kind::kTexCoordIndex: {
      // Numbers are tried first, so a plain set index such as "2" never reaches the keyword search
      // and its error text.
      if (ReadNumber(text, &value)) return value;
      // A separate string receives the lookup's error, so that success can be judged from it
      // alone, whatever expected already holds, and so that the list can follow the wording about
      // numbers.
      std::string keywords;
      value = Lookup(TexCoordGenerationTable(), text, keywords);
      if (keywords.empty()) return value;
      expected += "Dec or Hex number or " + keywords;
      return 0;
    }
  }
  return 0;
}

}  // namespace

// No render state in the list has number 0, so here a result of 0 by itself means an unknown name.
uint32_t RenderStateFromName(const std::string& name, std::string& expected) {
  return Lookup(RenderStateNames(), name, expected);
}

// The state must be a number from RenderStateFromName. Unlike the name lookup, 0 can be a proper
// answer, as for "FALSE", so only expected tells an error.
uint32_t RenderStateValueFromText(const std::string& text, uint32_t state, std::string& expected) {
  return StateValue(FindState(kRenderStates, state), text, expected);
}

uint32_t TextureStageStateFromName(const std::string& name, std::string& expected) {
  return Lookup(StageStateNames(), name, expected);
}

// Takes numbers from TextureStageStateFromName only; a render state number could match an
// unrelated row and be read by the wrong rule without an error.
uint32_t TextureStageValueFromText(const std::string& text, uint32_t state, std::string& expected) {
  return StateValue(FindState(kStageStates, state), text, expected);
}

uint32_t TransformFromName(const std::string& name, std::string& expected) {
  return Lookup(TransformTable(), name, expected);
}

// FLOAT1 is 0, the same as the failure result, so a caller has to look at expected to tell them
// apart.
uint32_t DeclarationTypeFromName(const std::string& name, std::string& expected) {
  return Lookup(DeclarationTypeTable(), name, expected);
}

}  // namespace EffectFile
