#include "graphics/effects/ControlEffectTables.h"

#include "graphics/effects/ControlEffectLanguage.h"

// Sections: the keyword tables, the value names, the built-in texts.

// ---------------------------------------------------------------------------
// keywords

namespace {
std::vector<ControlKeyword> MakeKeywords(std::initializer_list<std::pair<const char*, uint32_t>> entries) {
  std::vector<ControlKeyword> table;
  for (const auto& e : entries) table.push_back({ToUpperCopy(e.first), e.second});
  return table;
}

bool FindKeyword(const std::vector<ControlKeyword>& table, const std::string& upper, uint32_t* number) {
  for (const ControlKeyword& k : table)
    if (k.name == upper) {
      *number = k.number;
      return true;
    }
  return false;
}
}  // namespace

const std::vector<ControlKeyword>& RenderStateKeywords() {
  static const std::vector<ControlKeyword> table = MakeKeywords({
      {"ZEnable", 7},         {"ZWriteEnable", 14},    {"AlphaTestEnable", 15}, {"SrcBlend", 19},
      {"DestBlend", 20},      {"CullMode", 22},        {"ZFunc", 23},           {"AlphaFunc", 25},
      {"AlphaBlendEnable", 27}, {"SpecularEnable", 29}, {"ZVisible", 30},        {"Zbias", 47},
      {"RangeFogEnable", 48}, {"TextureFactor", 60},   {"Wrap0", 128},          {"Wrap1", 129},
      {"Wrap2", 130},         {"Clipping", 136},       {"Lighting", 137},       {"Ambient", 139},
      {"BlendOp", 171},
  });
  return table;
}

const std::vector<ControlKeyword>& StageStateKeywords() {
  static const std::vector<ControlKeyword> table = MakeKeywords({
      {"ColorOp", 1},        {"ColorArg0", 26},  {"ColorArg1", 2},  {"ColorArg2", 3},
      {"AlphaOp", 4},        {"AlphaArg1", 5},   {"AlphaArg2", 6},  {"TexCoordIndex", 11},
      {"AddressU", 13},      {"AddressV", 14},   {"AddressW", 25},  {"MagFilter", 16},
      {"MinFilter", 17},     {"MipFilter", 18},  {"TextureTransformFlags", 24},
  });
  return table;
}

bool FindRenderStateKeyword(const std::string& upper, uint32_t* state) {
  return FindKeyword(RenderStateKeywords(), upper, state);
}

bool FindStageStateKeyword(const std::string& upper, uint32_t* type) {
  return FindKeyword(StageStateKeywords(), upper, type);
}

// ---------------------------------------------------------------------------
// value names

namespace {
std::vector<ControlValueName> MakeValueNames() {
  std::vector<ControlValueName> table;
  auto add = [&table](const char* name, uint32_t appliesTo, uint32_t value) {
    table.push_back({ToUpperCopy(name), appliesTo, value});
  };
  // Booleans, only for the states and stage-state types that take one.
  for (uint32_t state : {14u, 15u, 16u, 26u, 27u, 29u, 30u, 136u, 137u, 7u}) {
    add("TRUE", state, 1);
    add("FALSE", state, 0);
  }
  add("UseW", 7, 2);
  const char* blends[] = {"ZERO",        "ONE",          "SRCCOLOR",  "INVSRCCOLOR",  "SRCALPHA",
                          "INVSRCALPHA", "DESTALPHA",    "INVDESTALPHA", "DESTCOLOR", "INVDESTCOLOR",
                          "SRCALPHASAT", "BOTHSRCALPHA", "BOTHINVSRCALPHA"};
  for (uint32_t state : {19u, 20u})
    for (uint32_t i = 0; i < 13; ++i) add(blends[i], state, i + 1);
  add("None", 22, 1);
  add("CW", 22, 2);
  add("CCW", 22, 3);
  // Before the texture operations, so that "Disable" reads 0 for the
  // transform flags and 1 (D3DTOP_DISABLE) everywhere else.
  add("DISABLE", 24, 0);
  add("COUNT1", 24, 1);
  add("COUNT2", 24, 2);
  add("COUNT3", 24, 3);
  add("COUNT4", 24, 4);
  add("PROJECTED", 24, 256);
  add("COUNT3PROJECTED", 24, 259);
  const char* operations[] = {"DISABLE",
                              "SELECTARG1",
                              "SELECTARG2",
                              "MODULATE",
                              "MODULATE2X",
                              "MODULATE4X",
                              "ADD",
                              "ADDSIGNED",
                              "ADDSIGNED2X",
                              "SUBTRACT",
                              "ADDSMOOTH",
                              "BLENDDIFFUSEALPHA",
                              "BLENDTEXTUREALPHA",
                              "BLENDFACTORALPHA",
                              "BLENDTEXTUREALPHAPM",
                              "BLENDCURRENTALPHA",
                              "PREMODULATE",
                              "MODULATEALPHA_ADDCOLOR",
                              "MODULATECOLOR_ADDALPHA",
                              "MODULATEINVALPHA_ADDCOLOR",
                              "MODULATEINVCOLOR_ADDALPHA"};
  for (uint32_t i = 0; i < 21; ++i) add(operations[i], kAnyState, i + 1);
  // The two bump-mapping operations (22, 23) have no name.
  add("DOTPRODUCT3", kAnyState, 24);
  add("MULTIPLYADD", kAnyState, 25);
  add("LERP", kAnyState, 26);
  add("CURRENT", kAnyState, 1);
  add("DIFFUSE", kAnyState, 0);
  add("SELECTMASK", kAnyState, 15);
  add("SPECULAR", kAnyState, 4);
  add("TEMP", kAnyState, 5);
  add("TEXTURE", kAnyState, 2);
  add("TFACTOR", kAnyState, 3);
  add("TEXTURECOMPLEMENT", kAnyState, 2 | 0x10);  // texture argument, complemented
  add("PASSTHRU", 11, 0x00000);
  add("CAMERASPACENORMAL", 11, 0x10000);
  add("CAMERASPACEPOSITION", 11, 0x20000);
  add("CAMERASPACEREFLECTIONVECTOR", 11, 0x30000);
  add("WRAP", kAnyState, 1);
  add("MIRROR", kAnyState, 2);
  add("CLAMP", kAnyState, 3);
  add("BORDER", kAnyState, 4);
  return table;
}
}  // namespace

const std::vector<ControlValueName>& StateValueNames() {
  static const std::vector<ControlValueName> table = MakeValueNames();
  return table;
}

bool FindStateValue(const std::string& upper, uint32_t state, uint32_t* value) {
  for (const ControlValueName& v : StateValueNames())
    if (v.name == upper && (v.appliesTo == kAnyState || v.appliesTo == state)) {
      *value = v.value;
      return true;
    }
  return false;
}

// ---------------------------------------------------------------------------
// built-in texts
//
// Each text is one line of tab-separated statements. Placeholders: ATF the
// texture factor (its alpha scales the object's alpha), Diff the diffuse
// texture, DTCC its texture-coordinate index, Alpha/ATCC an alpha map, Light/
// LTCC (LightTCI) a light map, Env an environment map, EnvAlpha/EATCC the
// environment's alpha map, Projection a projected texture. Later techniques
// of a kind are fall-backs for cards with fewer stages or operations.

namespace {

// Statements shared by several texts.
#define DIFFUSE_STAGE0                                                                                        \
  "ColorArg1[0]=Texture;\tColorArg2[0]=Diffuse;\tColorOp[0]=Modulate;\tAlphaArg1[0]=Texture;\t"             \
  "AlphaArg2[0]=TFactor;\tAlphaOp[0]=Modulate;\tTexture[0]=<Diff>;\tTexCoordIndex[0]=<DTCC>;\t"
#define DIFFUSE_ONLY_STAGE0                                                                                   \
  "ColorArg1[0]=Texture;\tColorOp[0]=SelectArg1;\tAlphaArg1[0]=Texture;\tAlphaOp[0]=SelectArg1;\t"          \
  "Texture[0]=<Diff>;\tTexCoordIndex[0]=<DTCC>;\t"
#define PROJECTED(stage)                                                                                      \
  "TexCoordIndex[" #stage "]=CameraSpacePosition;\tTextureTransformFlags[" #stage "]=Count3Projected;\t"      \
  "AddressU[" #stage "]=Clamp;\tAddressV[" #stage "]=Clamp;\t"
#define REFLECTED(stage) \
  "TexCoordIndex[" #stage "]=CameraSpaceReflectionVector;\tTextureTransformFlags[" #stage "]=Count3;\t"
#define DISABLE(stage) "ColorOp[" #stage "]=Disable;\tAlphaOp[" #stage "]=Disable;\t"
#define MULTIPLY_FRAME_BUFFER_2X "AlphaBlendEnable=True;\tSrcBlend=DestColor;\tDestBlend=SrcColor;\t"
#define BLEND_OVER "AlphaBlendEnable=True;\tSrcBlend=SrcAlpha;\tDestBlend=InvSrcAlpha;\t"
// A second pass: the environment blended over the frame through the
// environment's alpha map.
#define ENVIRONMENT_THROUGH_ALPHA_PASS                                                                            \
  "pass p1\t{\t" BLEND_OVER "ColorArg1[0]=Texture;\tColorOp[0]=SelectArg1;\tAlphaArg1[0]=TFactor;\t"         \
  "AlphaOp[0]=SelectArg1;\tTexture[0]=<Env>;\t" REFLECTED(0)                                                    \
  "ColorArg1[1]=Current;\tColorOp[1]=SelectArg1;\tAlphaArg1[1]=Texture;\tAlphaArg2[1]=Current;\t"              \
  "AlphaOp[1]=Modulate;\tTexture[1]=<EnvAlpha>;\tTexCoordIndex[1]=<EATCC>;\t" DISABLE(2) "}\t"

const char* const kTexts[kControlKindCount] = {
    // 0: diffuse texture times vertex colour; alpha times the factor's alpha.
    "tech t0\t{\tpass p0\t{\tTextureFactor=<ATF>;\tColorArg1[0]=Texture;\tColorArg2[0]=Diffuse;\t"
    "ColorOp[0]=Modulate;\tAlphaArg1[0]=Texture;\tAlphaArg2[0]=TFactor;\tAlphaOp[0]=Modulate;\t"
    "Texture[0]=<Diff>;\tTexCoordIndex[0]=<DTCC>;\tColorOp[1]=Disable;\tAlphaOp[1]=Disable;\tTexture[1]=NULL;\t}\t}\t"
    "tech t1\t{\tpass p0\t{\tColorArg1[0]=Texture;\tColorOp[0]=SelectArg1;\tAlphaArg1[0]=Texture;\t"
    "AlphaOp[0]=SelectArg1;\tTexture[0]=<Diff>;\tTexCoordIndex[0]=<DTCC>;\tColorArg1[1]=Diffuse;\t"
    "ColorArg2[1]=Current;\tColorOp[1]=Modulate;\tAlphaArg1[1]=Current;\tAlphaArg2[1]=TFactor;\t"
    "AlphaOp[1]=Modulate;\tTexture[1]=NULL;\tColorOp[2]=Disable;\tAlphaOp[2]=Disable;\t}\t}\t"
    "tech t2\t{\tpass p0\t{\tColorArg1[0]=Texture;\tColorOp[0]=SelectArg1;\tAlphaArg1[0]=Texture;\t"
    "AlphaOp[0]=SelectArg1;\tTexture[0]=<Diff>;\tTexCoordIndex[0]=<DTCC>;\tColorArg1[1]=Diffuse;\t"
    "ColorArg2[1]=Current;\tColorOp[1]=Modulate;\tAlphaArg2[1]=Current;\tAlphaOp[1]=SelectArg2;\t"
    "Texture[1]=NULL;\tColorOp[2]=Disable;\tAlphaOp[2]=Disable;\t}\t}\t"
    "tech atirage128\t{\tpass p0\t{\tTextureFactor=<ATF>;\tColorArg1[0]=Texture;\tColorOp[0]=SelectArg1;\t"
    "AlphaArg1[0]=Texture;\tAlphaOp[0]=SelectArg1;\tTexture[0]=<Diff>;\tTexCoordIndex[0]=<DTCC>;\t"
    "ColorOp[1]=Disable;\tAlphaOp[1]=Disable;\tTexture[1]=NULL;\t}\t}",

    // 1: diffuse texture; alpha from an alpha map times the factor's alpha.
    "tech t0\t{\tpass p0\t{\tTextureFactor=<ATF>;\tColorArg1[0]=Texture;\tColorArg2[0]=Diffuse;\t"
    "ColorOp[0]=Modulate;\tAlphaArg1[0]=TFactor;\tAlphaOp[0]=SelectArg1;\tTexture[0]=<Diff>;\t"
    "TexCoordIndex[0]=<DTCC>;\tColorArg1[1]=Current;\tColorOp[1]=SelectArg1;\tAlphaArg1[1]=Texture;\t"
    "AlphaArg2[1]=Current;\tAlphaOp[1]=Modulate;\tTexture[1]=<Alpha>;\tTexCoordIndex[1]=<ATCC>;\t" DISABLE(2)
    "}\t}\t"
    "tech t1\t{\tpass p0\t{\tTextureFactor=<ATF>;\tColorArg1[0]=Texture;\tColorOp[0]=SelectArg1;\t"
    "AlphaArg1[0]=TFactor;\tAlphaOp[0]=SelectArg1;\tTexture[0]=<Diff>;\tTexCoordIndex[0]=<DTCC>;\t"
    "ColorArg1[1]=Current;\tColorOp[1]=SelectArg1;\tAlphaArg1[1]=Texture;\tAlphaOp[1]=SelectArg1;\t"
    "Texture[1]=<Alpha>;\tTexCoordIndex[1]=<ATCC>;\t" DISABLE(2) "}\t}\t"
    "tech atirage128\t{\tpass p0\t{\tTextureFactor=<ATF>;\tColorArg1[0]=Texture;\tColorOp[0]=SelectArg1;\t"
    "AlphaArg1[0]=TFactor;\tAlphaOp[0]=SelectArg1;\tTexture[0]=<Diff>;\tTexCoordIndex[0]=<DTCC>;\t" DISABLE(1)
    "Texture[1]=NULL;\t}\t}\t"
    // Vertex colour alone, for a device that can do none of the above.
    "tech tnotsupported\t{\tpass p0\t{\tColorArg1[0]=Diffuse;\tColorOp[0]=SelectArg1;\tAlphaArg1[0]=Diffuse;\t"
    "AlphaOp[0]=SelectArg1;\tTexture[0]=NULL;\t" DISABLE(1) "}\t}",

    // 2: diffuse texture times a light map, doubled.
    "tech t0\t{\tpass p0\t{\tTextureFactor=<ATF>;\t" DIFFUSE_STAGE0
    "ColorArg1[1]=Texture;\tColorArg2[1]=Current;\tColorOp[1]=Modulate2X;\tAlphaArg1[1]=Current;\t"
    "AlphaOp[1]=SelectArg1;\tTexture[1]=<Light>;\tTexCoordIndex[1]=<LTCC>;\t" DISABLE(2) "}\t}\t"
    "tech t1\t{\tpass p0\t{\t" DIFFUSE_ONLY_STAGE0
    "ColorArg1[1]=Texture;\tColorArg2[1]=Current;\tColorOp[1]=Modulate2X;\tAlphaArg1[1]=Current;\t"
    "AlphaOp[1]=SelectArg1;\tTexture[1]=<Light>;\tTexCoordIndex[1]=<LTCC>;\t" DISABLE(2) "}\t}\t"
    "tech t2\t{\tpass p0\t{\t" DIFFUSE_ONLY_STAGE0
    "ColorArg1[1]=Texture;\tColorArg2[1]=Current;\tColorOp[1]=Modulate;\tAlphaArg1[1]=Current;\t"
    "AlphaOp[1]=SelectArg1;\tTexture[1]=<Light>;\tTexCoordIndex[1]=<LTCC>;\t" DISABLE(2) "}\t}\t"
    "tech atirage128\t{\tpass p0\t{\tTextureFactor=<ATF>;\t" DIFFUSE_ONLY_STAGE0 DISABLE(1) "Texture[1]=NULL;\t}\t}",

    // 3: diffuse texture times an environment map by reflection, doubled.
    "tech t0\t{\tpass p0\t{\tTextureFactor=<ATF>;\t" DIFFUSE_STAGE0
    "ColorArg1[1]=Texture;\tColorArg2[1]=Current;\tColorOp[1]=Modulate2X;\tAlphaArg1[1]=Current;\t"
    "AlphaOp[1]=SelectArg1;\tTexture[1]=<Env>;\t" REFLECTED(1) DISABLE(2) "}\t}\t"
    "tech t1\t{\tpass p0\t{\tTextureFactor=<ATF>;\t" DIFFUSE_STAGE0
    "ColorArg1[1]=Texture;\tColorArg2[1]=Current;\tColorOp[1]=Modulate;\tAlphaArg1[1]=Current;\t"
    "AlphaOp[1]=SelectArg1;\tTexture[1]=<Env>;\t" REFLECTED(1) DISABLE(2) "}\t}\t"
    // A sphere map by the camera-space normal, for devices without cube maps.
    "tech t2\t{\tpass p0\t{\tTextureFactor=<ATF>;\t" DIFFUSE_STAGE0
    "ColorArg1[1]=Texture;\tColorArg2[1]=Current;\tColorOp[1]=Modulate2X;\tAlphaArg1[1]=Current;\t"
    "AlphaOp[1]=SelectArg1;\tTexture[1]=<Env>;\tTexCoordIndex[1]=CameraSpaceNormal;\t"
    "TextureTransformFlags[1]=Count2;\t" DISABLE(2) "}\t}",

    // 4: environment map alone.
    "tech t0\t{\tpass p0\t{\tColorArg1[0]=Texture;\tColorOp[0]=SelectArg1;\tAlphaArg1[0]=Texture;\t"
    "AlphaOp[0]=SelectArg1;\tTexture[0]=<Env>;\t" REFLECTED(0) DISABLE(1) "Texture[1]=NULL;\t}\t}",

    // 5: environment over the diffuse texture through an environment-alpha
    // map; the object's alpha from the factor, blended over the frame.
    "tech t0\t{\tpass p0\t{\t" BLEND_OVER "TextureFactor=<ATF>;\tColorArg1[0]=Texture;\tColorArg2[0]=Diffuse;\t"
    "ColorOp[0]=Modulate;\tAlphaArg1[0]=TFactor;\tAlphaOp[0]=SelectArg1;\tTexture[0]=<Diff>;\t"
    "TexCoordIndex[0]=<DTCC>;\tColorArg1[1]=Current;\tColorOp[1]=SelectArg1;\tAlphaArg1[1]=Texture;\t"
    "AlphaOp[1]=SelectArg1;\tTexture[1]=<EnvAlpha>;\tTexCoordIndex[1]=<EATCC>;\tColorArg1[2]=Texture;\t"
    "ColorArg2[2]=Current;\tColorOp[2]=BlendCurrentAlpha;\tAlphaArg1[2]=TFactor;\tAlphaOp[2]=SelectArg1;\t"
    "Texture[2]=<Env>;\t" REFLECTED(2) DISABLE(3) "}\t}\t"
    "tech t1\t{\tpass p0\t{\t" BLEND_OVER "TextureFactor=<ATF>;\t" DIFFUSE_STAGE0 DISABLE(1)
    "Texture[1]=NULL;\t}\tpass p1\t{\t" BLEND_OVER "ColorArg1[0]=Texture;\tColorOp[0]=SelectArg1;\t"
    "AlphaArg1[0]=TFactor;\tAlphaOp[0]=SelectArg1;\tTexture[0]=<Env>;\t" REFLECTED(0)
    "ColorArg1[1]=Current;\tColorOp[1]=SelectArg1;\tAlphaArg1[1]=Texture;\tAlphaArg2[1]=Current;\t"
    "AlphaOp[1]=Modulate;\tTexture[1]=<EnvAlpha>;\tTexCoordIndex[1]=<EATCC>;\t" DISABLE(2) "}\t}\t"
    "tech SimpleEnvironment\t{\tpass p0\t{\t" BLEND_OVER "TextureFactor=<ATF>;\t" DIFFUSE_STAGE0
    "ColorArg1[1]=Texture;\tColorArg2[1]=Current;\tColorOp[1]=Add;\tAlphaArg1[1]=Current;\t"
    "AlphaOp[1]=SelectArg1;\tTexture[1]=<Env>;\t" REFLECTED(1) DISABLE(2) "}\t}",

    // 6: diffuse texture times a projected map, doubled.
    "tech t0\t{\tpass p0\t{\tTextureFactor=<ATF>;\t" DIFFUSE_STAGE0
    "ColorArg1[1]=Texture;\tColorArg2[1]=Current;\tColorOp[1]=Modulate2X;\tAlphaArg1[1]=Current;\t"
    "AlphaOp[1]=SelectArg1;\tTexture[1]=<Projection>;\t" PROJECTED(1) DISABLE(2) "}\t}\t"
    "tech t1\t{\tpass p0\t{\tTextureFactor=<ATF>;\t" DIFFUSE_STAGE0
    "ColorArg1[1]=Texture;\tColorArg2[1]=Current;\tColorOp[1]=Modulate;\tAlphaArg1[1]=Current;\t"
    "AlphaOp[1]=SelectArg1;\tTexture[1]=<Projection>;\t" PROJECTED(1) DISABLE(2) "}\t}",

    // 7: a projected map blended over the frame through an alpha map.
    "tech t0\t{\tpass p0\t{\t" BLEND_OVER "TextureFactor=<ATF>;\tColorArg1[0]=Texture;\tColorOp[0]=SelectArg1;\t"
    "AlphaArg1[0]=TFactor;\tAlphaOp[0]=SelectArg1;\tTexture[0]=<Projection>;\t" PROJECTED(0)
    "ColorArg1[1]=Current;\tColorOp[1]=SelectArg1;\tAlphaArg1[1]=Texture;\tAlphaArg2[1]=Current;\t"
    "AlphaOp[1]=Modulate;\tTexture[1]=<Alpha>;\tTexCoordIndex[1]=<DTCC>;\t" DISABLE(2) "}\t}",

    // 8: a projected map alone, wrapped ("t1": clamped).
    "tech t0\t{\tpass p0\t{\tColorArg1[0]=Texture;\tColorOp[0]=SelectArg1;\tAlphaArg1[0]=Texture;\t"
    "AlphaOp[0]=SelectArg1;\tTexture[0]=<Projection>;\tTexCoordIndex[0]=CameraSpacePosition;\t"
    "TextureTransformFlags[0]=Count3Projected;\tAddressU[0]=Wrap;\tAddressV[0]=Wrap;\t" DISABLE(1)
    "Texture[1]=NULL;\t}\t}\t"
    "tech t1\t{\tpass p0\t{\tColorArg1[0]=Texture;\tColorOp[0]=SelectArg1;\tAlphaArg1[0]=Texture;\t"
    "AlphaOp[0]=SelectArg1;\tTexture[0]=<Projection>;\t" PROJECTED(0) DISABLE(1) "Texture[1]=NULL;\t}\t}",

    // 9: diffuse times projection, then the environment through the
    // environment-alpha map in a second pass.
    "tech t0\t{\tpass p0\t{\tTextureFactor=<ATF>;\t" DIFFUSE_STAGE0
    "ColorArg1[1]=Texture;\tColorArg2[1]=Current;\tColorOp[1]=Modulate2X;\tAlphaArg1[1]=Current;\t"
    "AlphaOp[1]=SelectArg1;\tTexture[1]=<Projection>;\t" PROJECTED(1) DISABLE(2) "}\t"
    ENVIRONMENT_THROUGH_ALPHA_PASS "}\t"
    "tech t1\t{\tpass p0\t{\tTextureFactor=<ATF>;\t" DIFFUSE_STAGE0
    "ColorArg1[1]=Texture;\tColorArg2[1]=Current;\tColorOp[1]=Modulate;\tAlphaArg1[1]=Current;\t"
    "AlphaOp[1]=SelectArg1;\tTexture[1]=<Projection>;\t" PROJECTED(1) DISABLE(2) "}\t"
    ENVIRONMENT_THROUGH_ALPHA_PASS "}\t"
    "tech t2\t{\tpass p0\t{\tTextureFactor=<ATF>;\t" DIFFUSE_STAGE0
    "ColorArg1[1]=Texture;\tColorArg2[1]=Current;\tColorOp[1]=Modulate2X;\tAlphaArg1[1]=Current;\t"
    "AlphaOp[1]=SelectArg1;\tTexture[1]=<Projection>;\t" PROJECTED(1) DISABLE(2) "}\t}",

    // 10: diffuse times environment, then a light map over the frame in a
    // second pass.
    "tech t0\t{\tpass p0\t{\tTextureFactor=<ATF>;\t" DIFFUSE_STAGE0
    "ColorArg1[1]=Texture;\tColorArg2[1]=Current;\tColorOp[1]=Modulate2X;\tAlphaArg1[1]=Current;\t"
    "AlphaOp[1]=SelectArg1;\tTexture[1]=<Env>;\t" REFLECTED(1) DISABLE(2) "}\t"
    "pass p1\t{\t" MULTIPLY_FRAME_BUFFER_2X "ColorArg1[0]=Texture;\tColorOp[0]=SelectArg1;\t"
    "AlphaArg1[0]=Texture;\tAlphaOp[0]=SelectArg1;\tTexture[0]=<Light>;\tTexCoordIndex[0]=<LightTCI>;\t"
    "TextureTransformFlags[0]=Disable;\t" DISABLE(1) "Texture[1]=NULL;\t}\t}\t"
    "tech t1\t{\tpass p0\t{\tTextureFactor=<ATF>;\t" DIFFUSE_STAGE0
    "ColorArg1[1]=Texture;\tColorArg2[1]=Current;\tColorOp[1]=Modulate;\tAlphaArg1[1]=Current;\t"
    "AlphaOp[1]=SelectArg1;\tTexture[1]=<Env>;\t" REFLECTED(1)
    "ColorArg1[2]=Texture;\tColorArg2[2]=Current;\tColorOp[2]=Modulate2X;\tAlphaArg1[2]=Current;\t"
    "AlphaOp[2]=SelectArg1;\tTexture[2]=<Light>;\tTexCoordIndex[2]=<LightTCI>;\t" DISABLE(3) "}\t}",

    // 11: diffuse times projection times a light map.
    "tech t0\t{\tpass p0\t{\tTextureFactor=<ATF>;\t" DIFFUSE_STAGE0
    "ColorArg1[1]=Texture;\tColorArg2[1]=Current;\tColorOp[1]=Modulate;\tAlphaArg1[1]=Current;\t"
    "AlphaOp[1]=SelectArg1;\tTexture[1]=<Projection>;\t" PROJECTED(1)
    "ColorArg1[2]=Texture;\tColorArg2[2]=Current;\tColorOp[2]=Modulate2X;\tAlphaArg1[2]=Current;\t"
    "AlphaOp[2]=SelectArg1;\tTexture[2]=<Light>;\tTexCoordIndex[2]=<LTCC>;\t" DISABLE(3) "}\t}\t"
    "tech t1\t{\tpass p0\t{\tTextureFactor=<ATF>;\t" DIFFUSE_STAGE0
    "ColorArg1[1]=Texture;\tColorArg2[1]=Current;\tColorOp[1]=Modulate;\tAlphaArg1[1]=Current;\t"
    "AlphaOp[1]=SelectArg1;\tTexture[1]=<Projection>;\t" PROJECTED(1) DISABLE(2) "}\t"
    "pass p1\t{\t" MULTIPLY_FRAME_BUFFER_2X "ColorArg1[0]=Texture;\tColorOp[0]=SelectArg1;\t"
    "AlphaArg1[0]=Texture;\tAlphaOp[0]=SelectArg1;\tTexture[0]=<Light>;\tTexCoordIndex[0]=<LTCC>;\t"
    "TextureTransformFlags[0]=Disable;\t" DISABLE(1) "Texture[1]=NULL;\t}\t}\t"
    "tech t2\t{\tpass p0\t{\tTextureFactor=<ATF>;\t" DIFFUSE_STAGE0
    "ColorArg1[1]=Texture;\tColorArg2[1]=Current;\tColorOp[1]=Modulate2X;\tAlphaArg1[1]=Current;\t"
    "AlphaOp[1]=SelectArg1;\tTexture[1]=<Light>;\tTexCoordIndex[1]=<LTCC>;\t" DISABLE(2) "}\t}",
};

#undef DIFFUSE_STAGE0
#undef DIFFUSE_ONLY_STAGE0
#undef PROJECTED
#undef REFLECTED
#undef DISABLE
#undef MULTIPLY_FRAME_BUFFER_2X
#undef BLEND_OVER
#undef ENVIRONMENT_THROUGH_ALPHA_PASS

}  // namespace

ControlEffectText& ControlEffectTexts(int kind) {
  static ControlEffectText texts[kControlKindCount] = {
      {{}, kTexts[0]}, {{}, kTexts[1]}, {{}, kTexts[2]}, {{}, kTexts[3]},  {{}, kTexts[4]},  {{}, kTexts[5]},
      {{}, kTexts[6]}, {{}, kTexts[7]}, {{}, kTexts[8]}, {{}, kTexts[9]}, {{}, kTexts[10]}, {{}, kTexts[11]},
  };
  return texts[kind];
}
