// The 34 built-in effect files as the program carries them, read on the GL
// device: each file's name, Condition, techniques with their pass counts and
// the variables its passes name, under the default capability profile and
// under weaker cards' profiles, whose shaders the device refuses. Meta
// effects are expanded (their Lua run with the built-in shader builders) as
// a material expands them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "DeviceFixture.h"
#include "ExpandMeta.h"
#include "TextTestSupport.h"
#include "d3dapp/RenderDevice.h"
#include "graphics/effects/EffectManager.h"

using d3dapp_test::LogWatch;

namespace {

// The empty first suffix lets a kind's bare name count, since that is the variable holding the
// texture itself. With the kind "Light" the names accepted are "Light", "LightTexCoordIndex",
// "LightTransformMatrix" and so on, joined in the variable check of the first test.
const char* const kMapSuffixes[] = {"", "TexCoordIndex", "TransformMatrix", "TransformFlags", "AddressU", "AddressV",
                                    "TextureTransformFlags"};

// What a technique needs of the card: nothing, vertex shaders 1.1 and pixel
// shaders up to 1.1, or pixel shaders 1.4.
enum Needs { kFixed = 0, kShaders = 1, kPs14 = 2 };

// One expected technique of a file. Rows stand in file order, because the tests compare them by
// index and, on weaker cards, as an ordered list of names.
struct Technique {
  const char* name;
  // Compared with the pass count after a meta effect has been expanded, not with what its
  // unexpanded text holds.
  uint32_t passes;
  // The values of Needs must keep rising with the demand on the card, since the weaker-card test
  // keeps a technique when needs <= best. On the default profile only the difference between
  // kFixed and the rest is checked.
  Needs needs;
};

// One catalogue row, the expected result of reading one file. The name, Condition, techniques and
// others must match exactly, while alsoReads only permits names.
struct BuiltIn {
  // The key of the row. Effects are looked up by file and not by name, because two files share the
  // name "DiffuseLightEnvironmentSpecular".
  const char* file;
  const char* name;
  // Compared as a sequence, so the order counts: {"Bump", "Environment", "Diffuse"} would not
  // match the same kinds listed with "Diffuse" first. Each kind is also the prefix of the per-map
  // variables the passes may read.
  std::vector<std::string> condition;
  std::vector<Technique> techniques;
  // Checked after expansion, so an effect has to go on reporting itself as meta once its text has
  // been expanded.
  bool meta;
  // The union over all techniques of the file, matched in both directions: a name read but not
  // listed fails, and so does a name listed but never read.
  std::set<std::string> others;      // variables beyond the per-map ones
  // Permitted but not required; a name here that no pass reads goes unnoticed.
  std::set<std::string> alsoReads;   // per-map variables of kinds outside the Condition
};

// These shared sets are copied into the rows of kBuiltIns when the program starts, so they have to
// stay above it: objects of one source file are constructed in the order they are defined.
const std::set<std::string> kTextureFactor = {"TextureFactor"};
const std::set<std::string> kEnvironmentBump = {"EyePosition", "WorldMatrix", "WorldViewProjectionMatrix"};
const std::set<std::string> kEnvironmentBumpInverse = {"EyePosition", "InverseTransposeWorldMatrix", "WorldMatrix",
                                                       "WorldViewProjectionMatrix"};
// DIFFUSEBUMPLIGHT.XML uses this set as it is, and DIFFUSEBUMPSPECULAR.XML adds one name to it, so
// a change here alters what both rows expect.
const std::set<std::string> kOmni = {"EyePosition", "InverseTransposeWorldMatrix", "LightMaterialAmbient",
                                     "LightMaterialDiffuse", "LightMaterialSpecular", "LightPosition",
                                     "LightRangeValues", "NormalizationCubeMap", "TextureFactor", "WorldMatrix",
                                     "WorldViewProjectionMatrix"};
// The one-pass techniques read the second light and the ambient colour too,
// the caustic's the caustic texture and its placement.
const std::set<std::string> kOmniOnePass = {"AmbientColor",
                                            "Caustic",
                                            "CausticMatrix",
                                            "EyePosition",
                                            "InverseTransposeWorldMatrix",
                                            "LightMaterialAmbient",
                                            "LightMaterialDiffuse",
                                            "LightMaterialSpecular",
                                            "LightPosition",
                                            "LightRangeValues",
                                            "NormalizationCubeMap",
                                            "SecondLightMaterialAmbient",
                                            "SecondLightMaterialDiffuse",
                                            "SecondLightMaterialSpecular",
                                            "SecondLightPosition",
                                            "SecondLightRangeValues",
                                            "TextureFactor",
                                            "WorldMatrix",
                                            "WorldViewProjectionMatrix"};
// GreyTexture is a texture outside the Condition kinds, which is why the texture transform check
// passes over it by name.
const std::set<std::string> kMetal = {"EnvironmentFactor", "GreyTexture", "SpecularFactor", "TextureFactor"};
const std::set<std::string> kBumpAlpha = {"EyePosition", "InverseTransposeWorldMatrix", "LightMaterialSpecular",
                                          "WorldMatrix", "WorldViewProjectionMatrix"};

// Takes the set by value and returns that copy, so the shared constant stays as it was.
// With(kOmni, "SpecularPow") gives the 11 names of kOmni plus one, 12 in all; a name already in
// the set would change nothing.
std::set<std::string> With(std::set<std::string> set, const char* name) {
  set.insert(name);
  return set;
}

// The number of rows must equal the number of effects loaded, so a new built-in file needs a row
// here even if no other test mentions it.
const BuiltIn kBuiltIns[] = {
    {"ALPHAPROJECTION.XML", "BasicAlphaProjection", {"Alpha", "Projection"}, {{"First", 1, kFixed}}, false,
     kTextureFactor, {}},
    {"BUMPENVIRONMENT.XML", "EnvironmentBump", {"Bump", "Environment"}, {{"First", 1, kShaders}}, false,
     kEnvironmentBump, {}},
    {"DIFFUSE.XML", "BasicDiffuse", {"Diffuse"}, {{"Simple", 1, kFixed}}, false, kTextureFactor, {}},
    {"DIFFUSEALPHA.XML", "BasicDiffuseAlpha", {"Diffuse", "Alpha"}, {{"Simple", 1, kFixed}}, false, kTextureFactor,
     {}},
    {"DIFFUSEALPHALIGHT.XML", "BasicDiffuseAlphaLight", {"Diffuse", "Light", "Alpha"},
     {{"First", 1, kFixed}, {"Without lightmap", 1, kFixed}}, false, kTextureFactor, {}},
    {"DIFFUSEBUMP.XML", "BasicDiffuseBumpOmni", {"Diffuse", "Bump"},
     {{"LightsOnePassCaustic", 1, kPs14},
      {"LightsOnePass", 1, kPs14},
      {"OmniPass", 1, kShaders},
      {"Diffuse", 1, kFixed}},
     true,
     kOmniOnePass,
     {}},
    {"DIFFUSEBUMPLIGHT.XML", "BasicDiffuseBumpLightmapOmni", {"Diffuse", "Bump", "Light"},
     {{"OmniPass", 1, kShaders}, {"DiffuseLightmap", 1, kFixed}}, true, kOmni, {}},
    {"DIFFUSEBUMPPROJECTION.XML", "BasicDiffuseBumpProjection", {"Diffuse", "Bump", "Projection"},
     {{"First", 1, kFixed}}, false, kTextureFactor, {}},
    {"DIFFUSEBUMPSPECULAR.XML", "BasicDiffuseBumpSpecularOmni", {"Diffuse", "Bump", "EnvironmentAlpha"},
     {{"OmniPass", 1, kShaders}, {"Diffuse", 1, kFixed}}, false, With(kOmni, "SpecularPow"), {}},
    {"DIFFUSEENVIRONMENT.XML", "BasicDiffuseEnvironment", {"Diffuse", "Environment"}, {{"First", 1, kFixed}}, false,
     {}, {}},
    {"DIFFUSEENVIRONMENTALPHA.XML", "BasicDiffuseEnvironmentAlpha", {"Diffuse", "Environment", "EnvironmentAlpha"},
     {{"First", 1, kFixed}, {"Second", 2, kFixed}}, false, {}, {}},
    {"DIFFUSEENVIRONMENTBUMP.XML", "BasicDiffuseEnvironmentBump", {"Bump", "Environment", "Diffuse"},
     {{"ComplexTechnique", 2, kShaders}}, true, kEnvironmentBumpInverse, {}},
    {"DIFFUSEENVIRONMENTBUMPFRENSEL.XML", "BasicDiffuseEnvironmentBumpFrensel", {"Bump", "Environment", "Diffuse"},
     {{"First", 2, kShaders}}, true, kEnvironmentBump, {}},
    {"DIFFUSEENVIRONMENTSPECULAR.XML", "DiffuseEnvironmentSpecular", {"Diffuse", "Environment", "Specular"},
     {{"First", 2, kFixed}}, false, {}, {}},
    {"DIFFUSEENVIRONMENTSPECULARBUMP.XML", "BasicDiffuseEnvironmentSpecularBump",
     {"Bump", "Environment", "Specular", "Diffuse"}, {{"First", 3, kShaders}}, true, kEnvironmentBumpInverse, {}},
    {"DIFFUSEENVIRONMENTSPECULARBUMPALPHA.XML", "BasicDiffuseEnvironmentSpecularBumpAlpha",
     {"Bump", "Environment", "EnvironmentAlpha", "Specular", "Diffuse"}, {{"ComplexTechnique", 3, kPs14}}, false,
     kBumpAlpha, {"AlphaAddressU", "AlphaAddressV"}},
    {"DIFFUSEENVIRONMENTSPECULARBUMPALPHAMOD.XML", "BasicDiffuseEnvironmentSpecularBumpAlphaMod",
     {"Bump", "Environment", "EnvironmentAlpha", "Specular", "Diffuse"}, {{"ComplexTechnique", 3, kPs14}}, false,
     kBumpAlpha, {"AlphaAddressU", "AlphaAddressV"}},
    {"DIFFUSELIGHT.XML", "BasicDiffuseLight", {"Diffuse", "Light"}, {{"First", 1, kFixed}}, false, kTextureFactor, {}},
    {"DIFFUSELIGHTENVIRONMENT.XML", "BasicDiffuseLightEnvironment", {"Diffuse", "Light", "Environment"},
     {{"First", 2, kFixed}}, false, {}, {}},
    {"DIFFUSELIGHTENVIRONMENTALPHA.XML", "BasicDiffuseLightEnvironmentAlpha",
     {"Diffuse", "Environment", "EnvironmentAlpha", "Light"}, {{"First", 3, kFixed}, {"Second", 3, kFixed}}, false,
     kTextureFactor, {}},
    {"DIFFUSELIGHTENVIRONMENTBUMPFRENSEL.XML", "BasicDiffuseLightEnvironmentBumpFrensel",
     {"Bump", "Environment", "Diffuse", "Light"}, {{"First", 2, kShaders}}, true, kEnvironmentBump, {}},
    {"DIFFUSELIGHTENVIRONMENTSPECULAR.XML", "DiffuseLightEnvironmentSpecular",
     {"Diffuse", "Light", "Environment", "Specular"}, {{"First", 3, kFixed}}, false, kMetal, {}},
    {"DIFFUSELIGHTENVIRONMENTSPECULARTRANSPARENT.XML", "DiffuseLightEnvironmentSpecular",
     {"Diffuse", "Light", "Environment", "Specular"}, {{"First", 3, kFixed}}, false, kMetal, {}},
    {"DIFFUSELIGHTPROJECTION.XML", "BasicDiffuseLightProjection", {"Diffuse", "Light", "Projection"},
     {{"First", 1, kFixed}, {"Second", 2, kFixed}}, false, kTextureFactor, {}},
    {"DIFFUSELIGHTSPECULARENVIRONMENTBUMPFRENSEL.XML", "BasicDiffuseLightSpecularEnvironmentBumpFrensel",
     {"Bump", "Environment", "Diffuse", "Light", "Specular"},
     {{"Pixel shader 1.4", 2, kPs14}, {"Pixel shader 1.1", 3, kShaders}, {"Without shaders", 1, kFixed}}, true,
     With(kEnvironmentBump, "TextureFactor"), {}},
    {"DIFFUSEPROJECTION.XML", "BasicDiffuseProjection", {"Diffuse", "Projection"}, {{"First", 1, kFixed}}, false,
     kTextureFactor, {}},
    {"DIFFUSEPROJECTIONENVIRONMENTALPHA.XML", "BasicDiffuseProjectionEnvironmentAlpha",
     {"Diffuse", "Environment", "EnvironmentAlpha", "Projection"}, {{"First", 3, kFixed}, {"Second", 3, kFixed}},
     false, kTextureFactor, {}},
    {"DIFFUSEREFRACTIONBUMP.XML", "BasicDiffuseRefractionBump", {"Bump", "Projection", "Diffuse", "Environment"},
     {{"Bump14", 4, kPs14},
      {"Bump11", 4, kShaders},
      {"NoBump", 4, kShaders},
      {"NoCubeTex", 2, kFixed},
      {"Wrecking", 1, kFixed}},
     false,
     {"BumpReflectIntensity", "BumpRefractIntensity", "BumpRefractIntensityVectorXY", "BumpSigned",
      "BumpTexCoordDispl", "BumpTexCoordTile", "DiffuseColorFactor", "EyePosition", "InverseTransposeWorldMatrix",
      "LightColorForNoBumpTech", "LightPosForNoBumpTech", "RefractPerVertexParams", "SpecularCubeTex", "WorldMatrix",
      "WorldViewProjectionMatrix"},
     {}},
    {"DIFFUSESPECBUMP.XML", "BasicDiffuseSpecBump", {"Diffuse", "Bump", "Specular"},
     {{"Bump14", 2, kPs14}, {"Bump11", 2, kShaders}, {"NoBump", 2, kShaders}, {"NoCubeTex", 1, kFixed}}, false,
     With(kEnvironmentBumpInverse, "BumpReflectIntensity"), {}},
    {"ENVIRONMENT.XML", "BasicEnvironment", {"Environment"}, {{"First", 1, kFixed}}, false, {}, {}},
    {"ENVIRONMENTSPECULARTRANSPARENT.XML", "BasicEnvironmentSpecularTransparent", {"Environment", "Specular"},
     {{"OnePass", 1, kShaders}, {"First", 2, kShaders}, {"Without shaders", 1, kFixed}}, false, With(kEnvironmentBump, "FresnelFactors"), {}},
    {"GOLDTECHNIQUE.XML", "GoldTechnique", {"Bump", "Environment", "Diffuse", "Light", "Specular"},
     {{"OnePassCaustic", 1, kPs14},
      {"OnePass", 1, kPs14},
      {"Pixel shader 1.4", 2, kPs14},
      {"Pixel shader 1.1", 3, kShaders},
      {"Without shaders", 1, kFixed}},
     true,
     {"Caustic", "CausticMatrix", "EnvironmentFactor", "EyePosition", "InverseTransposeWorldMatrix", "SpecularFactor", "TextureFactor",
      "WorldMatrix", "WorldViewProjectionMatrix"},
     {}},
    {"PROJECTION.XML", "BasicProjection", {"Projection"}, {{"First", 1, kFixed}}, false, {}, {}},
    {"QUILLOMERWATER.XML", "QuillomerWater", {"Projection", "Specular", "Environment"},
     {{"OnePass", 1, kShaders}, {"NoBump", 3, kShaders}, {"NoCubeTex", 2, kShaders}, {"Wrecking", 1, kFixed}}, true,
     {"BumpReflectIntensity", "DiffuseColorFactor", "EyePosition", "InverseTransposeWorldMatrix",
      "RefractPerVertexParams", "RefractScreenMatrix", "WorldMatrix", "WorldViewProjectionMatrix"},
     {"Diffuse", "DiffuseTexCoordIndex", "DiffuseTransformMatrix", "DiffuseTransformFlags", "DiffuseAddressU",
      "DiffuseAddressV"}},
};

// Binds the real test device to the CRenderDevice singleton for one test. Load then reads the
// files against whichever device is bound, so UseProfile has to come before Load when a weaker
// card is wanted.
class BuiltInEffectsGLTest : public d3d8test::GLDeviceFixture {
 protected:
  void SetUp() override {
    GLDeviceFixture::SetUp();
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without a
    // device.
    ASSERT_NE(device_, nullptr);
    CRenderDevice::Instance()->ResetCache(device_);
  }
  void TearDown() override {
    // Unbound before the base class takes its turn, so that the singleton, which outlives the
    // test, does not keep a pointer to this test's device.
    CRenderDevice::Instance()->ResetCache(nullptr);
    GLDeviceFixture::TearDown();
  }

  // A device of a weaker card (the profile is read when the Direct3D object
  // is made).
  void UseProfile(const char* name) {
    // The render device has to let go first, because the releases below expect to drop the last
    // reference.
    CRenderDevice::Instance()->ResetCache(nullptr);
    // Release returns the references that remain. Zero shows that the old device is really gone
    // and that nothing still holds it while its successor is made.
    EXPECT_EQ(device_->Release(), 0u);
    // Cleared so that no stale pointer is left behind if making the new device fails.
    device_ = nullptr;
    EXPECT_EQ(d3d_->Release(), 0u);
    // Set before Direct3DCreate8 and removed right after it, so the profile reaches this one
    // Direct3D object and later tests get the default again.
    setenv("QUILLOMER_D3D_CAPS", name, 1);
    d3d_ = Direct3DCreate8(D3D_SDK_VERSION);
    unsetenv("QUILLOMER_D3D_CAPS");
    ASSERT_NE(d3d_, nullptr);
    ASSERT_NE(CreateDevice(), nullptr);
    // From here on shaders are created, or refused, by the weaker device.
    CRenderDevice::Instance()->ResetCache(device_);
  }

  // Reads every built-in file and expands the meta effects; the log of it.
  std::string Load(std::vector<Effect>* effects) {
    // Started before the manager exists, so that messages from its construction are caught as well
    // as those from reading and expanding.
    LogWatch log;
    // A new manager for each call, so the files are read again on the device bound now and not
    // taken from an earlier profile's results.
    EffectManager manager(Storage::CMainStorage::Instance());
    // Guards against an empty manager, which would also leave an empty log and so look like a
    // faultless load.
    EXPECT_NE(manager.FindEffect("BasicDiffuse", {"Diffuse"}), nullptr);
    for (const auto& loaded : manager.GetEffects()) {
      // Copied because the manager and its list end with this function, while the tests go on
      // using the effects.
      effects->push_back(*loaded);
      // The Lua interpreter belongs to the manager, so the expansion has to happen here while the
      // manager is alive. It works on the copy and leaves the manager's own effect unexpanded.
      if (effects->back().IsMeta()) effects_test::ExpandMeta(effects->back());
    }
    // Taken after the loop, so messages from the Lua blocks and from reading the expanded text are
    // included.
    return log.Text();
  }

  // Points into the caller's vector, so the result is valid only while that vector lives and does
  // not grow. It is null when no effect came from the file.
  static const Effect* Find(const std::vector<Effect>& effects, const char* file) {
    for (const Effect& effect : effects)
      if (effect.GetSourceName() == file) return &effect;
    return nullptr;
  }

  // Names in file order of the techniques that survived reading; the list is empty when the device
  // refused them all.
  static std::vector<std::string> TechniqueNames(const Effect& effect) {
    std::vector<std::string> names;
    for (uint32_t t = 0; t < effect.GetTechniqueCount(); ++t) names.push_back(effect.GetTechnique(t).GetName());
    return names;
  }
};

}  // namespace

// Every built-in file reads without a message, with the name, Condition,
// techniques, pass counts and variables of the catalogue.
TEST_F(BuiltInEffectsGLTest, AllFilesLoadAsCatalogued) {
  std::vector<Effect> effects;
  // An empty log also shows that the default profile refused no shader, since a refusal leaves a
  // message.
  EXPECT_EQ(Load(&effects), "") << "the files load and expand without a message";
  // The loop below goes from catalogue to effects only; this count is what catches a built-in file
  // that has no row.
  EXPECT_EQ(effects.size(), std::size(kBuiltIns));

  for (const BuiltIn& b : kBuiltIns) {
    SCOPED_TRACE(b.file);
    const Effect* effect = Find(effects, b.file);
    ASSERT_NE(effect, nullptr);
    EXPECT_EQ(effect->GetName(), b.name);
    EXPECT_EQ(effect->IsMeta(), b.meta);
    std::vector<std::string> condition;
    for (const auto& c : effect->GetConditions()) condition.push_back(c.first);
    EXPECT_EQ(condition, b.condition);
    // Fatal, because the loop below uses the same index for the effect's techniques and the row's.
    ASSERT_EQ(effect->GetTechniqueCount(), b.techniques.size());

    // Gathered over all techniques and compared once at the end, since a single technique may read
    // just some of the names.
    std::set<std::string> others;
    for (uint32_t t = 0; t < effect->GetTechniqueCount(); ++t) {
      const EffectTechnique& technique = effect->GetTechnique(t);
      EXPECT_EQ(technique.GetName(), b.techniques[t].name);
      EXPECT_EQ(technique.GetPassCount(), b.techniques[t].passes) << technique.GetName();
      // One flag for the whole technique: a single pass with a shader is enough to set it, even
      // when the other passes are fixed-function.
      bool shaders = false;
      // Every variable a pass names is a per-map one of a Condition kind or
      // one of the effect's others.
      auto check = [&](const EffectVariablePtr& variable) {
        // An entry without a variable is passed over in the same way, before its name would be
        // read.
        if (!variable || variable->effectName.empty()) return;  // a literal
        const std::string& name = variable->name;
        // The whole name has to match. For DIFFUSELIGHT.XML "LightAddressU" is accepted as "Light"
        // + "AddressU", while "BumpAddressU" would fall through to the checks below because Bump
        // is not in its Condition.
        for (const std::string& kind : b.condition)
          for (const char* suffix : kMapSuffixes)
            if (name == kind + suffix) return;
        // "AlphaAddressU" gets this far even with EnvironmentAlpha in the Condition, since that
        // kind only yields "EnvironmentAlphaAddressU".
        if (b.alsoReads.count(name)) return;
        EXPECT_TRUE(b.others.count(name)) << name << " in " << technique.GetName();
        // Recorded even when the check above failed, so the final comparison shows the unexpected
        // name too.
        others.insert(name);
      };
      for (uint32_t p = 0; p < technique.GetPassCount(); ++p) {
        const EffectPass& pass = technique.GetPass(p);
        for (const auto& e : pass.textureStageStates) check(e.variable);
        for (const auto& e : pass.renderStates) check(e.variable);
        for (const auto& e : pass.textures) check(e.variable);
        for (const auto& e : pass.transforms) check(e.variable);
        for (const auto& e : pass.vertexShaderConstants) check(e.variable);
        for (const auto& e : pass.pixelShaderConstants) check(e.variable);
        // A shader entry names its variable as match, the one whose value is compared to choose
        // among alternatives, so that is checked here in place of a variable supplying a value.
        for (const auto& e : pass.vertexShaders) check(e.match);
        for (const auto& e : pass.pixelShaders) check(e.match);
        shaders |= !pass.vertexShaders.empty() || !pass.pixelShaders.empty();
      }
      // Shader models 1.1 and 1.4 look alike here; the weaker-card test is what tells them apart.
      EXPECT_EQ(shaders, b.techniques[t].needs != kFixed) << technique.GetName();
      // A vertex shader writes its own texture coordinates, so the transform rule below is meant
      // for fixed-function techniques only.
      if (shaders) continue;
      // Fixed-function textures on stage n take the texture transform n of
      // their map; the water's refraction picture is placed on the screen by
      // a matrix of its own.
      for (uint32_t p = 0; p < technique.GetPassCount(); ++p) {
        const EffectPass& pass = technique.GetPass(p);
        for (const auto& texture : pass.textures) {
          if (texture.variable->name == "GreyTexture") continue;
          bool transformed = false;
          // Direct3D numbers the texture transforms from 16, so a Light texture on stage 1 needs a
          // transform of type 17 from "LightTransformMatrix". The right matrix on another stage
          // does not count.
          for (const auto& transform : pass.transforms)
            transformed |= transform.type == 16 + texture.stage &&
                           (transform.variable->name == texture.variable->name + "TransformMatrix" ||
                            (texture.variable->name == "Projection" && transform.variable->name == "RefractScreenMatrix"));
          EXPECT_TRUE(transformed) << texture.variable->name << " on stage " << texture.stage;
        }
      }
    }
    // Catches the opposite case to the check inside the loop: a name in the catalogue that no pass
    // reads any more.
    EXPECT_EQ(others, b.others);
  }

  // Shader alternatives: eight guarded by SpecularPow, the first setting it.
  const EffectPass& omni = Find(effects, "DIFFUSEBUMPSPECULAR.XML")->GetTechnique(0).GetPass(0);
  // Fatal, because the lines below index all eight.
  ASSERT_EQ(omni.pixelShaders.size(), 8u);
  // The guards run from 3 to 10 without a gap, so entry i is chosen when SpecularPow is 3 + i.
  for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(omni.pixelShaders[i].equal, 3 + i);
  // This is the value the guards are compared with, and 3 is the guard of entry 0, so an untouched
  // SpecularPow selects the first shader.
  EXPECT_EQ(omni.pixelShaders[0].match->dwordValue, 3u) << "the Default of the first";
  // Passes with bump-mapping vertex shaders need tangent frames.
  for (uint32_t t = 0; t < 3; ++t) EXPECT_TRUE(Find(effects, "DIFFUSEBUMP.XML")->GetTechnique(t).PassUsesTangent(0));
  // Index 3 is "Pixel shader 1.1" and pass 2 is the last of its three, so this reaches a late pass
  // of a later technique.
  EXPECT_TRUE(Find(effects, "GOLDTECHNIQUE.XML")->GetTechnique(3).PassUsesTangent(2)) << "linked to BumpVS";
  // The counterpart: this technique uses shaders too, so having shaders alone must not be taken as
  // needing tangent frames.
  EXPECT_FALSE(Find(effects, "QUILLOMERWATER.XML")->GetTechnique(0).PassUsesTangent(0));
}

// The two basic effects the material code falls back on, entry by entry.
TEST_F(BuiltInEffectsGLTest, TheBasicEffectsHoldTheirPasses) {
  std::vector<Effect> effects;
  // The log is left unused here, as the first test already demands that it be empty.
  Load(&effects);
  const EffectPass& diffuse = Find(effects, "DIFFUSE.XML")->GetTechnique(0).GetPass(0);
  const EffectPass& light = Find(effects, "DIFFUSELIGHT.XML")->GetTechnique(0).GetPass(0);
  // Turns each stage state into "stage:type=value", with the number for a literal and the name for
  // a variable. "0:11=DiffuseTexCoordIndex" is stage 0, type 11, with its value taken from that
  // variable, so one comparison covers order, literals and bindings.
  auto stages = [](const EffectPass& pass) {
    std::vector<std::string> out;
    for (const auto& e : pass.textureStageStates)
      out.push_back(std::to_string(e.stage) + ":" + std::to_string(e.type) + "=" +
                    (e.variable->effectName.empty() ? std::to_string(e.variable->dwordValue) : e.variable->name));
    return out;
  };
  // Order is part of the expectation, because the pass keeps its entries in a list and the text is
  // built in that order.
  EXPECT_EQ(stages(diffuse), (std::vector<std::string>{"0:2=2", "0:3=1", "0:1=4", "0:5=2", "0:6=3", "0:4=4",
                                                        "0:11=DiffuseTexCoordIndex", "0:24=DiffuseTransformFlags",
                                                        "0:13=DiffuseAddressU", "0:14=DiffuseAddressV"}));
  // The first ten entries equal those of the plain diffuse pass; the nine for stage 1 add the
  // lightmap on top of it.
  EXPECT_EQ(stages(light), (std::vector<std::string>{"0:2=2", "0:3=1", "0:1=4", "0:5=2", "0:6=3", "0:4=4",
                                                      "0:11=DiffuseTexCoordIndex", "0:24=DiffuseTransformFlags",
                                                      "0:13=DiffuseAddressU", "0:14=DiffuseAddressV", "1:2=2",
                                                      "1:3=1", "1:1=5", "1:5=1", "1:4=2", "1:11=LightTexCoordIndex",
                                                      "1:24=LightTransformFlags", "1:13=LightAddressU",
                                                      "1:14=LightAddressV"}));
  ASSERT_EQ(light.renderStates.size(), 1u);
  EXPECT_EQ(light.renderStates[0].variable->name, "TextureFactor");
  // Fatal, because the next line reads the second transform, the one for the lightmap.
  ASSERT_EQ(light.transforms.size(), 2u);
  EXPECT_EQ(light.transforms[1].variable->name, "LightTransformMatrix");
}

// On weaker cards the techniques whose shaders the device refuses are
// dropped while reading, each with its creation message; the next technique
// in file order is then the best one left.
TEST_F(BuiltInEffectsGLTest, WeakerCardsDropTheTechniquesTheyCannotRun) {
  // Each case names a profile and the highest need it can still meet: "dx8" loses only the kPs14
  // techniques, "dx7" all that use shaders.
  const struct {
    const char* profile;
    Needs best;
  } cases[] = {{"dx8", kShaders}, {"dx7", kFixed}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.profile);
    UseProfile(c.profile);
    // Declared inside the loop, so these copies are gone before the next profile replaces the
    // device.
    std::vector<Effect> effects;
    const std::string log = Load(&effects);
    // Counted from the catalogue and not from the effects, to show that the profile should have
    // cost at least one technique.
    size_t dropped = 0;
    for (const BuiltIn& b : kBuiltIns) {
      SCOPED_TRACE(b.file);
      const Effect* effect = Find(effects, b.file);
      // The effect has to be there even when nothing of it can run.
      // DIFFUSEENVIRONMENTSPECULARBUMPALPHA.XML has a single kPs14 technique, so both profiles
      // expect it with an empty technique list.
      ASSERT_NE(effect, nullptr);
      std::vector<std::string> expected;
      for (const Technique& t : b.techniques) {
        // For DIFFUSELIGHTSPECULARENVIRONMENTBUMPFRENSEL.XML "dx8" keeps "Pixel shader 1.1" and
        // "Without shaders", and "dx7" keeps only the latter.
        if (t.needs <= c.best)
          expected.push_back(t.name);
        else
          ++dropped;
      }
      // Comparing the ordered names shows both that the refused techniques are gone and that the
      // rest kept their order, so index 0 is the fallback.
      EXPECT_EQ(TechniqueNames(*effect), expected);
    }
    // Without a dropped technique the profile would have tested nothing, and the message looked
    // for below would have no reason to appear.
    EXPECT_GT(dropped, 0u);
    // One message is enough here; the number of messages is not compared with dropped.
    EXPECT_NE(log.find("Failed to create "), std::string::npos) << log;
  }
}
