// The keywords of effect files: names to Direct3D 8 numbers, value texts by
// each state's rule, and the "expected" texts of rejected words.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "graphics/effects/EffectKeywords.h"

using namespace EffectFile;

namespace {

// Checks how words in effect files become Direct3D 8 numbers, and which list of choices a rejected
// word yields. Four small wrappers pair a lookup's return value with a fresh text, so an empty
// text afterwards means the word was accepted. Value checks run in two steps: the state's name is
// turned into its number, and that number then picks the rule by which the value text is read. The
// tests of transforms, declaration types and appending call the lookups directly, because there
// one text is carried across several calls.
struct Result {
  uint32_t value;
  std::string expected;
};

// The text starts empty for each call. Lookups append to it on failure, so a text reused after a
// rejection would make the next accepted name look rejected.
Result RenderName(const char* text) {
  Result r;
  r.value = RenderStateFromName(text, r.expected);
  return r;
}
// Takes the state's number, not its name, so callers pass the value that RenderName returned. The
// same text can mean different things: "1" gives 0x3F800000 for PointSize and is rejected for
// CullMode.
Result RenderValue(const char* text, uint32_t state) {
  Result r;
  r.value = RenderStateValueFromText(text, state, r.expected);
  return r;
}
Result StageName(const char* text) {
  Result r;
  r.value = TextureStageStateFromName(text, r.expected);
  return r;
}
// The stage counterpart of RenderValue. The number must come from StageName: stage states and
// render states are numbered separately, and 27 would mean AlphaBlendEnable in the other set.
Result StageValue(const char* text, uint32_t state) {
  Result r;
  r.value = TextureStageValueFromText(text, state, r.expected);
  return r;
}

// The 27 stage state names, upper case and in byte order, exactly as a rejected name reports them.
// A name added to the lookup has to be added here at its sorted place.
const char kStageNames[] =
    "ADDRESSU, ADDRESSV, ADDRESSW, ALPHAARG0, ALPHAARG1, ALPHAARG2, ALPHAOP, BORDERCOLOR, BUMPENVLOFFSET, "
    "BUMPENVLSCALE, BUMPENVMAT00, BUMPENVMAT01, BUMPENVMAT10, BUMPENVMAT11, COLORARG0, COLORARG1, COLORARG2, "
    "COLOROP, MAGFILTER, MAXANISOTROPY, MAXMIPLEVEL, MINFILTER, MIPFILTER, MIPMAPLODBIAS, RESULTARG, "
    "TEXCOORDINDEX, TEXTURETRANSFORMFLAGS";

}  // namespace

TEST(EffectKeywordsTest, StateNames) {
  const struct {
    const char* text;
    uint32_t value;  // for accepted names
    bool accepted;
  } render[] = {
      {"AlphaBlendEnable", 27, true}, {"alphablendenable", 27, true}, {"ALPHABLENDENABLE", 27, true},
      {"ZEnable", 7, true},           {"TextureFactor", 60, true},    {"BlendOp", 171, true},
      {"TweenFactor", 170, true},     {"Wrap7", 135, true},           {"ColorWriteEnable", 168, true},
      {" AlphaBlendEnable", 0, false}, {"AlphaBlendEnable ", 0, false}, {"Alpha BlendEnable", 0, false},
      {"D3DRS_ZENABLE", 0, false},    {"Z_ENABLE", 0, false},         {"", 0, false},
  };
  // Names match in any letter case, but otherwise exactly: a space before, after or inside, an
  // underscore, the D3DRS_ prefix or an empty text leads to rejection.
  for (const auto& c : render) {
    const Result r = RenderName(c.text);
    // Acceptance is judged by the empty text and not by the number, so the 0 in the rejected rows
    // is a filler that is never compared.
    EXPECT_EQ(r.expected.empty(), c.accepted) << c.text;
    if (c.accepted) {
      EXPECT_EQ(r.value, c.value) << c.text;
    }
  }
  // The list of a rejected render-state name: all 74 names in byte order.
  const std::string list = RenderName("Nonsense").expected;
  EXPECT_EQ(list,
            "ALPHABLENDENABLE, ALPHAFUNC, ALPHAREF, ALPHATESTENABLE, AMBIENT, AMBIENTMATERIALSOURCE, BLENDOP, "
            "CLIPPING, CLIPPLANEENABLE, COLORVERTEX, COLORWRITEENABLE, CULLMODE, DEBUGMONITORTOKEN, DESTBLEND, "
            "DIFFUSEMATERIALSOURCE, DITHERENABLE, EDGEANTIALIAS, EMISSIVEMATERIALSOURCE, FILLMODE, FOGCOLOR, "
            "FOGDENSITY, FOGENABLE, FOGEND, FOGSTART, FOGTABLEMODE, FOGVERTEXMODE, INDEXEDVERTEXBLENDENABLE, "
            "LASTPIXEL, LIGHTING, LINEPATTERN, LOCALVIEWER, MULTISAMPLEANTIALIAS, MULTISAMPLEMASK, "
            "NORMALIZENORMALS, PATCHEDGESTYLE, PATCHSEGMENTS, POINTSCALEA, POINTSCALEB, POINTSCALEC, "
            "POINTSCALEENABLE, POINTSIZE, POINTSIZEMAX, POINTSIZEMIN, POINTSPRITEENABLE, RANGEFOGENABLE, SHADEMODE, "
            "SOFTWAREVERTEXPROCESSING, SPECULARENABLE, SPECULARMATERIALSOURCE, SRCBLEND, STENCILENABLE, "
            "STENCILFAIL, STENCILFUNC, STENCILMASK, STENCILPASS, STENCILREF, STENCILWRITEMASK, STENCILZFAIL, "
            "TEXTUREFACTOR, TWEENFACTOR, VERTEXBLEND, WRAP0, WRAP1, WRAP2, WRAP3, WRAP4, WRAP5, WRAP6, WRAP7, ZBIAS, "
            "ZENABLE, ZFUNC, ZVISIBLE, ZWRITEENABLE");
  // No name contains a comma, so 73 separators stand for 74 names.
  EXPECT_EQ(std::count(list.begin(), list.end(), ','), 73);

  EXPECT_EQ(StageName("ColorOp").value, 1u);
  EXPECT_EQ(StageName("resultarg").value, 28u);
  EXPECT_EQ(StageName("TexCoordIndex").value, 11u);
  // Texture is a word for an argument's value, not the name of a stage state, so it brings back
  // the full list.
  EXPECT_EQ(StageName("Texture").expected, kStageNames);
}

TEST(EffectKeywordsTest, TransformsAndDeclarationTypes) {
  // One text serves the four accepted lookups that follow. It must still be empty after them,
  // which shows that success writes nothing.
  std::string expected;
  EXPECT_EQ(TransformFromName("view", expected), 2u);
  EXPECT_EQ(TransformFromName("Projection", expected), 3u);
  // The texture transforms are numbered in sequence from 16, so Texture7 is 16 + 7 = 23.
  EXPECT_EQ(TransformFromName("Texture0", expected), 16u);
  EXPECT_EQ(TransformFromName("TEXTURE7", expected), 23u);
  EXPECT_EQ(expected, "");
  EXPECT_EQ(TransformFromName("World", expected), 0u);
  EXPECT_EQ(expected,
            "PROJECTION, TEXTURE0, TEXTURE1, TEXTURE2, TEXTURE3, TEXTURE4, TEXTURE5, TEXTURE6, TEXTURE7, VIEW");

  // Without this the list left by the rejected World would still be in the text, and the check for
  // an empty text below would fail.
  expected.clear();
  EXPECT_EQ(DeclarationTypeFromName("Float3", expected), 2u);
  EXPECT_EQ(DeclarationTypeFromName("color", expected), 4u);
  EXPECT_EQ(DeclarationTypeFromName("SHORT4", expected), 7u);
  EXPECT_EQ(expected, "");
  // The return value is dropped on purpose. FLOAT1 is numbered 0 in Direct3D 8, so a 0 alone could
  // not tell a rejected word from an accepted one.
  DeclarationTypeFromName("D3DCOLOR", expected);
  EXPECT_EQ(expected, "COLOR, FLOAT1, FLOAT2, FLOAT3, FLOAT4, SHORT2, SHORT4, UBYTE4");
}

// Each value rule, and the expected text of what it rejects.
TEST(EffectKeywordsTest, RenderStateValues) {
  // Numbers follow %i: a leading 0 means octal, so "010" is 8, and reading stops at the first
  // character that does not fit, so "12abc" is 12. Floats are stored as their bits: 0.3 is 1.2
  // times 2 to the power -2, which gives the exponent field 125 and the pattern 0x3E99999A.
  const struct {
    const char* name;
    const char* state;
    const char* text;
    // Compared for accepted rows only; in rejected rows it is a filler.
    uint32_t value;
    const char* expected;  // empty: accepted
  } cases[] = {
      // numbers: %i, all 32 bits kept
      {"hex colour", "TextureFactor", "0x80808080", 0x80808080u, ""},
      {"top bit", "FogColor", "0xFF808080", 0xFF808080u, ""},
      {"decimal", "TextureFactor", "255", 255, ""},
      {"octal", "TextureFactor", "010", 8, ""},
      {"trailing text", "TextureFactor", "12abc", 12, ""},
      {"minus one", "AlphaRef", "-1", 0xFFFFFFFFu, ""},
      {"not a number", "AlphaRef", "abc", 0, "dec or hex number"},
      {"empty number", "ZBias", "", 0, "dec or hex number"},
      // booleans: the words only
      {"true", "AlphaBlendEnable", "TRUE", 1, ""},
      {"true lower", "AlphaBlendEnable", "true", 1, ""},
      {"false mixed", "ZWriteEnable", "False", 0, ""},
      {"digit one", "AlphaBlendEnable", "1", 0, "TRUE or FALSE"},
      {"digit zero", "Lighting", "0", 0, "TRUE or FALSE"},
      // floats: the IEEE pattern
      {"fog start", "FogStart", "0.3", 0x3E99999Au, ""},
      {"point size", "PointSize", "1", 0x3F800000u, ""},
      {"float junk", "FogEnd", "abc", 0, "float number"},
      // tables
      {"cull", "CullMode", "ccw", 3, ""},
      {"cull rejected", "CullMode", "Back", 0, "CCW, CW, NONE"},
      {"cull digit", "CullMode", "1", 0, "CCW, CW, NONE"},
      {"blend", "SrcBlend", "InvSrcAlpha", 6, ""},
      {"blend prefixed", "DestBlend", "D3DBLEND_ONE", 0,
       "BOTHINVSRCALPHA, BOTHSRCALPHA, DESTALPHA, DESTCOLOR, INVDESTALPHA, INVDESTCOLOR, INVSRCALPHA, "
       "INVSRCCOLOR, ONE, SRCALPHA, SRCALPHASAT, SRCCOLOR, ZERO"},
      {"z buffer", "ZEnable", "UseW", 2, ""},
      {"z buffer words", "ZEnable", "True", 1, ""},
      {"compare", "ZFunc", "LessEqual", 4, ""},
      {"stencil compare", "StencilFunc", "Always", 8, ""},
      {"fog mode", "FogVertexMode", "Linear", 3, ""},
      {"fog none", "FogTableMode", "None", 0, ""},
      {"stencil op", "StencilPass", "IncrSat", 4, ""},
      {"material source", "DiffuseMaterialSource", "Color1", 1, ""},
      {"vertex blend", "VertexBlend", "Tweening", 255, ""},
      {"vertex blend rejected", "VertexBlend", "4Weights", 0,
       "0WEIGHTS, 1WEIGHTS, 2WEIGHTS, 3WEIGHTS, DISABLE, TWEENING"},
      {"blend op", "BlendOp", "RevSubtract", 3, ""},
      {"shade", "ShadeMode", "Gouraud", 2, ""},
      {"fill", "FillMode", "wireframe", 2, ""},
      {"patch edge", "PatchEdgeStyle", "Continuous", 1, ""},
      {"debug monitor", "DebugMonitorToken", "Disable", 1, ""},
  };
  for (const auto& c : cases) {
    const Result state = RenderName(c.state);
    // Stops the whole test when a state name is unknown, since the number would then pick no
    // meaningful rule for the value lookup.
    ASSERT_EQ(state.expected, "") << c.name;
    const Result r = RenderValue(c.text, state.value);
    // Accepted rows are checked here too: their expected text is empty, so a lookup that succeeds
    // and still writes something fails.
    EXPECT_EQ(r.expected, c.expected) << c.name;
    if (!*c.expected) {
      EXPECT_EQ(r.value, c.value) << c.name;
    }
  }
}

TEST(EffectKeywordsTest, TextureStageValues) {
  const struct {
    const char* name;
    const char* state;
    const char* text;
    // Flags add up: "Count3|Projected" is 3 + 256 = 259. That is one fixed spelling in the table,
    // not a general combination, so "Projected|Count3" is rejected.
    uint32_t value;
    // Empty means accepted, a text is the exact rejection message, and null means rejected without
    // spelling out the message here.
    const char* expected;
  } cases[] = {
      {"operation", "ColorOp", "Modulate2x", 5, ""},
      {"operation lower", "AlphaOp", "selectarg1", 2, ""},
      {"operation last", "ColorOp", "Lerp", 26, ""},
      {"operation prefixed", "ColorOp", "D3DTOP_MODULATE", 0, nullptr},
      {"argument", "ColorArg1", "Texture", 2, ""},
      {"argument tfactor", "AlphaArg2", "TFactor", 3, ""},
      {"argument number", "ColorArg1", "2", 0, "CURRENT, DIFFUSE, SELECTMASK, SPECULAR, TEMP, TEXTURE, TFACTOR"},
      {"argument modifier", "ColorArg2", "Texture|Complement", 0,
       "CURRENT, DIFFUSE, SELECTMASK, SPECULAR, TEMP, TEXTURE, TFACTOR"},
      {"result", "ResultArg", "Temp", 5, ""},
      {"bump matrix", "BumpEnvMat00", "0.3", 0x3E99999Au, ""},
      {"bump matrix junk after", "BumpEnvMat11", "0.3abc", 0x3E99999Au, ""},
      {"bump matrix word", "BumpEnvMat01", "abc", 0, "float number"},
      {"lod bias", "MipMapLodBias", "-1.0", 0xBF800000u, ""},
      {"coordinate index", "TexCoordIndex", "1", 1, ""},
      {"coordinate index hex", "TexCoordIndex", "0x10001", 0x10001u, ""},
      {"reflection vector", "TexCoordIndex", "CameraSpaceReflectionVector", 0x30000, ""},
      {"camera normal", "TexCoordIndex", "cameraspacenormal", 0x10000, ""},
      {"number then word", "TexCoordIndex", "1|CAMERASPACEPOSITION", 1, ""},
      {"coordinate word", "TexCoordIndex", "Sphere", 0,
       "Dec or Hex number or CAMERASPACENORMAL, CAMERASPACEPOSITION, CAMERASPACEREFLECTIONVECTOR"},
      {"address", "AddressU", "Clamp", 3, ""},
      {"address w", "AddressW", "MirrorOnce", 5, ""},
      {"address rejected", "AddressV", "Repeat", 0, "BORDER, CLAMP, MIRROR, MIRRORONCE, WRAP"},
      {"filter", "MagFilter", "Linear", 2, ""},
      {"filter none", "MipFilter", "None", 0, ""},
      {"border colour", "BorderColor", "0xFF000000", 0xFF000000u, ""},
      {"max level", "MaxMipLevel", "2", 2, ""},
      {"transform flags", "TextureTransformFlags", "Count2", 2, ""},
      {"projected", "TextureTransformFlags", "Count3|Projected", 259, ""},
      {"projected alone", "TextureTransformFlags", "PROJECTED", 256, ""},
      {"projected first", "TextureTransformFlags", "Projected|Count3", 0,
       "COUNT1, COUNT1|PROJECTED, COUNT2, COUNT2|PROJECTED, COUNT3, COUNT3|PROJECTED, COUNT4, COUNT4|PROJECTED, "
       "DISABLE, PROJECTED"},
      {"transform flags number", "TextureTransformFlags", "2", 0, nullptr},
  };
  for (const auto& c : cases) {
    const Result state = StageName(c.state);
    ASSERT_EQ(state.expected, "") << c.name;
    const Result r = StageValue(c.text, state.value);
    // The null rows have to be handled first, because the other branch compares with the pointer's
    // text and reads its first character.
    if (!c.expected) {
      EXPECT_NE(r.expected, "") << c.name;  // rejected with the table's list
    } else {
      EXPECT_EQ(r.expected, c.expected) << c.name;
      if (!*c.expected) {
      EXPECT_EQ(r.value, c.value) << c.name;
    }
    }
  }
}

// A failed lookup appends to what the caller's text already holds.
TEST(EffectKeywordsTest, ExpectedTextIsAppended) {
  std::string expected = "so far: ";
  // 22 is the number of CullMode, passed directly without a name lookup.
  RenderStateValueFromText("x", 22, expected);
  EXPECT_EQ(expected, "so far: CCW, CW, NONE");
  std::string untouched = "kept";
  EXPECT_EQ(RenderStateValueFromText("CW", 22, untouched), 2u);
  EXPECT_EQ(untouched, "kept");
}
