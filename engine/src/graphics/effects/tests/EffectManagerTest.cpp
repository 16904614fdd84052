// The effect manager over a storage of small effect texts, and the built-in
// fixed-function effect files as the program carries them.
#include <gtest/gtest.h>

#include <strings.h>

#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "CallLogDevice.h"
#include "TextTestSupport.h"
#include "graphics/effects/EffectManager.h"

using d3dapp_test::LogWatch;
using effects_test::CallLogTest;

namespace {

// Files in the order given; names match whole and without regard to case,
// as the program's storage matches them.
class MemoryStorage : public Storage::IStorage {
 public:
  std::vector<std::pair<std::string, std::string>> files;
  int listings = 0;
  bool refuseListing = false;

  Storage::IStorageFile* OpenFile(const char* name) override {
    for (const auto& file : files)
      if (strcasecmp(file.first.c_str(), name) == 0)
        return new Storage::CResourceFile(reinterpret_cast<const uint8_t*>(file.second.data()),
                                          uint32_t(file.second.size()));
    return nullptr;
  }
  void CloseFile(Storage::IStorageFile* file) override { delete file; }
  bool ListFiles(const char* pattern, std::vector<std::string>* names) override {
    ++listings;
    if (refuseListing) return false;
    EXPECT_STREQ(pattern, ".*\\.xml");
    bool any = false;
    for (const auto& file : files) {
      const std::string& n = file.first;
      if (n.size() < 4 || strcasecmp(n.c_str() + n.size() - 4, ".xml") != 0) continue;
      if (names) names->push_back(n);
      any = true;
    }
    return any;
  }
};

std::string EffectText(const std::string& name, const std::vector<std::string>& condition,
                       const std::string& body = "<Technique><Name>T</Name><Pass/></Technique>") {
  std::string text = "<?xml version='1.0'?><Effect><Name>" + name + "</Name><Condition>";
  for (const std::string& kind : condition) text += "<Texture>" + kind + "</Texture>";
  return text + "</Condition>" + body + "</Effect>";
}

class EffectManagerTest : public CallLogTest {
 protected:
  void Add(const std::string& file, const std::string& text) { storage.files.emplace_back(file, text); }
  std::string Find(const char* pattern, const std::vector<std::string>& maps) {
    const Effect* effect = manager.FindEffect(pattern, maps);
    return effect ? effect->GetName() + " from " + effect->GetSourceName() : "none";
  }

  MemoryStorage storage;
  EffectManager manager{&storage};
};

}  // namespace

TEST_F(EffectManagerTest, FindsByWholeNameAndCondition) {
  Add("DIFFUSE.XML", EffectText("BasicDiffuse", {"Diffuse"}));
  Add("BUMP.XML", EffectText("BasicDiffuseBumpOmni", {"Diffuse", "Bump"}));
  Add("LIGHT.XML", EffectText("BasicDiffuseLight", {"Light", "Diffuse"}));
  Add("SPECULAR1.XML", EffectText("DiffuseEnvironmentSpecular", {"Diffuse", "Environment", "Specular"}));
  Add("SPECULAR2.XML", EffectText("DiffuseEnvironmentSpecular", {"Diffuse", "Environment", "Specular"}));
  Add("PLAIN.XML", EffectText("Plain", {}));
  Add("notes.txt", EffectText("NotAnEffectFile", {}));

  EXPECT_EQ(manager.FindBasicDiffuse(), nullptr) << "nothing is read before the first search";
  EXPECT_EQ(Find("Basic.*", {"Diffuse"}), "BasicDiffuse from DIFFUSE.XML");
  EXPECT_EQ(Find("Basic.*", {"Bump", "Diffuse"}), "BasicDiffuseBumpOmni from BUMP.XML");
  EXPECT_EQ(Find("Basic.*", {"Diffuse", "Environment", "Specular"}), "none");
  EXPECT_EQ(Find("Diffuse", {"Diffuse"}), "none") << "the whole name must match";
  EXPECT_EQ(Find("basic.*", {"Diffuse"}), "none") << "case-sensitive";
  EXPECT_EQ(Find(".*Light", {"Diffuse", "Light"}), "BasicDiffuseLight from LIGHT.XML");
  EXPECT_EQ(Find(".*", {"Diffuse", "Light", "Bump"}), "none");
  EXPECT_EQ(Find(".*", {}), "Plain from PLAIN.XML");
  // Two files with one name and Condition: the one listed first.
  EXPECT_EQ(Find("DiffuseEnvironmentSpecular", {"Specular", "Diffuse", "Environment"}),
            "DiffuseEnvironmentSpecular from SPECULAR1.XML");
  ASSERT_NE(manager.FindBasicDiffuse(), nullptr);
  EXPECT_EQ(manager.FindBasicDiffuse()->GetSourceName(), "DIFFUSE.XML");
  EXPECT_EQ(manager.GetEffects().size(), 6u);
  EXPECT_EQ(storage.listings, 1) << "the files are read once";

  LogWatch log;
  EXPECT_EQ(Find("Basic(", {"Diffuse"}), "none");
  EXPECT_NE(log.Text().find("Basic("), std::string::npos) << "a bad pattern is logged";
}

TEST_F(EffectManagerTest, MessagesAreLoggedUnderTheFileName) {
  Add("BAD.XML", EffectText("Bad", {"Diffuse"},
                            "<Technique><Pass><RenderState State='CullMode' Value='Back'/></Pass></Technique>"));
  Add("EMPTY.XML", "<Shader><Transform State='World' Value='Variable:W'/></Shader>");
  Add("TRUNCATED.XML", "<Effect><Name>Cut</Name><Technique><Pass><Rend");
  LogWatch log;
  EXPECT_EQ(Find("Bad", {"Diffuse"}), "Bad from BAD.XML");
  const std::string text = log.Text();
  EXPECT_NE(text.find("Messages on load effect file BAD.XML:\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Error: Find: Back; expected: CCW, CW, NONE.\n"), std::string::npos) << text;
  // A file without an Effect element is not kept; one TinyXML cannot parse
  // gives what it could read, without a message.
  EXPECT_EQ(text.find("EMPTY.XML"), std::string::npos);
  EXPECT_EQ(text.find("TRUNCATED.XML"), std::string::npos);
  for (const auto& effect : manager.GetEffects()) EXPECT_NE(effect->GetSourceName(), "EMPTY.XML");
}

TEST_F(EffectManagerTest, OneReadingContextForTheWholeLoad) {
  const std::string declaration =
      "<Declaration><Stream><Register Number='0' Type='Float3' Semantics='Tangent'/></Stream></Declaration>";
  Add("A.XML", EffectText("A", {"Bump"},
                          "<Technique><Pass><VertexShader Name='BumpVS'>" + declaration +
                              "<Code><![CDATA[vs.1.1\nmov oPos, v0]]></Code></VertexShader></Pass></Technique>"));
  Add("B.XML", EffectText("B", {"Bump"}, "<Technique><Pass><VertexShader Link='BumpVS'/></Pass></Technique>"));
  LogWatch log;
  const Effect* b = manager.FindEffect("B", {"Bump"});
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(log.Text().find("Messages on load"), std::string::npos) << log.Text();
  ASSERT_EQ(b->GetTechnique(0).GetPass(0).vertexShaders.size(), 1u);
  EXPECT_EQ(b->GetTechnique(0).GetPass(0).vertexShaders[0].shader, 0x10001u);
  EXPECT_TRUE(b->GetTechnique(0).PassUsesTangent(0));
}

TEST_F(EffectManagerTest, MetaEffectsKeepTheirRawNameAndCondition) {
  Add("WATER.XML", "<Effect><Name>QuillomerWater</Name><Condition><Texture>Projection</Texture></Condition>"
                   "<lua>print('<Technique><Name>Generated</Name></Technique>')</lua></Effect>");
  const Effect* water = manager.FindEffect("Quillomer.*", {"Projection"});
  ASSERT_NE(water, nullptr);
  EXPECT_TRUE(water->IsMeta());
  EXPECT_EQ(water->GetTechniqueCount(), 0u);
}

TEST_F(EffectManagerTest, AStorageThatCannotListGivesNoEffects) {
  storage.refuseListing = true;
  Add("DIFFUSE.XML", EffectText("BasicDiffuse", {"Diffuse"}));
  EXPECT_EQ(Find(".*", {"Diffuse"}), "none");
  storage.refuseListing = false;
  EXPECT_EQ(Find(".*", {"Diffuse"}), "none") << "the load is not tried again";
  EXPECT_EQ(storage.listings, 1);
  EXPECT_EQ(manager.FindBasicDiffuse(), nullptr);
}

TEST(EffectManagerInstanceTest, TheFirstStorageStays) {
  MemoryStorage first, second;
  EffectManager* manager = EffectManager::Instance(&first);
  EXPECT_EQ(EffectManager::Instance(&second), manager);
  EXPECT_EQ(manager->GetStorage(), &first);
}

// ---------------------------------------------------------------------------
// the built-in fixed-function effect files

namespace {

const char* const kMapSuffixes[] = {"", "TexCoordIndex", "TransformMatrix", "TransformFlags", "AddressU", "AddressV",
                                    "TextureTransformFlags"};

struct BuiltIn {
  const char* file;
  const char* name;
  std::vector<std::string> condition;
  std::vector<std::pair<std::string, uint32_t>> techniques;  // name, passes
  std::set<std::string> others;  // variables beyond the per-map ones
};

const std::set<std::string> kTextureFactor = {"TextureFactor"};

const BuiltIn kBuiltIns[] = {
    {"ALPHAPROJECTION.XML", "BasicAlphaProjection", {"Alpha", "Projection"}, {{"First", 1}}, kTextureFactor},
    {"DIFFUSE.XML", "BasicDiffuse", {"Diffuse"}, {{"Simple", 1}}, kTextureFactor},
    {"DIFFUSEALPHA.XML", "BasicDiffuseAlpha", {"Diffuse", "Alpha"}, {{"Simple", 1}}, kTextureFactor},
    {"DIFFUSEALPHALIGHT.XML", "BasicDiffuseAlphaLight", {"Diffuse", "Light", "Alpha"},
     {{"First", 1}, {"Without lightmap", 1}}, kTextureFactor},
    {"DIFFUSEBUMPPROJECTION.XML", "BasicDiffuseBumpProjection", {"Diffuse", "Bump", "Projection"}, {{"First", 1}},
     kTextureFactor},
    {"DIFFUSEENVIRONMENT.XML", "BasicDiffuseEnvironment", {"Diffuse", "Environment"}, {{"First", 1}}, {}},
    {"DIFFUSEENVIRONMENTALPHA.XML", "BasicDiffuseEnvironmentAlpha", {"Diffuse", "Environment", "EnvironmentAlpha"},
     {{"First", 1}, {"Second", 2}}, {}},
    {"DIFFUSEENVIRONMENTSPECULAR.XML", "DiffuseEnvironmentSpecular", {"Diffuse", "Environment", "Specular"},
     {{"First", 2}}, {}},
    {"DIFFUSELIGHT.XML", "BasicDiffuseLight", {"Diffuse", "Light"}, {{"First", 1}}, kTextureFactor},
    {"DIFFUSELIGHTENVIRONMENT.XML", "BasicDiffuseLightEnvironment", {"Diffuse", "Light", "Environment"},
     {{"First", 2}}, {}},
    {"DIFFUSELIGHTENVIRONMENTALPHA.XML", "BasicDiffuseLightEnvironmentAlpha",
     {"Diffuse", "Environment", "EnvironmentAlpha", "Light"}, {{"First", 3}, {"Second", 3}}, kTextureFactor},
    {"DIFFUSELIGHTENVIRONMENTSPECULAR.XML", "DiffuseLightEnvironmentSpecular",
     {"Diffuse", "Light", "Environment", "Specular"}, {{"First", 3}},
     {"EnvironmentFactor", "GreyTexture", "SpecularFactor", "TextureFactor"}},
    {"DIFFUSELIGHTENVIRONMENTSPECULARTRANSPARENT.XML", "DiffuseLightEnvironmentSpecular",
     {"Diffuse", "Light", "Environment", "Specular"}, {{"First", 3}},
     {"EnvironmentFactor", "GreyTexture", "SpecularFactor", "TextureFactor"}},
    {"DIFFUSELIGHTPROJECTION.XML", "BasicDiffuseLightProjection", {"Diffuse", "Light", "Projection"},
     {{"First", 1}, {"Second", 2}}, kTextureFactor},
    {"DIFFUSEPROJECTION.XML", "BasicDiffuseProjection", {"Diffuse", "Projection"}, {{"First", 1}}, kTextureFactor},
    {"DIFFUSEPROJECTIONENVIRONMENTALPHA.XML", "BasicDiffuseProjectionEnvironmentAlpha",
     {"Diffuse", "Environment", "EnvironmentAlpha", "Projection"}, {{"First", 3}, {"Second", 3}}, kTextureFactor},
    {"ENVIRONMENT.XML", "BasicEnvironment", {"Environment"}, {{"First", 1}}, {}},
    {"PROJECTION.XML", "BasicProjection", {"Projection"}, {{"First", 1}}, {}},
};

class BuiltInEffectsTest : public CallLogTest {};

}  // namespace

// Every built-in fixed-function file loads without a message, with the name,
// Condition, techniques, pass counts and variables of the catalogue.
TEST_F(BuiltInEffectsTest, LoadAsCatalogued) {
  EffectManager manager(Storage::CMainStorage::Instance());
  LogWatch log;
  ASSERT_NE(manager.FindEffect("BasicDiffuse", {"Diffuse"}), nullptr);
  EXPECT_EQ(log.Text(), "") << "the files load without a message";
  EXPECT_EQ(manager.GetEffects().size(), std::size(kBuiltIns));
  EXPECT_EQ(device.liveVertexShaders.size() + device.livePixelShaders.size(), 0u) << "no shader in these files";

  for (const BuiltIn& b : kBuiltIns) {
    SCOPED_TRACE(b.file);
    const Effect* effect = nullptr;
    for (const auto& e : manager.GetEffects())
      if (e->GetSourceName() == b.file) effect = e.get();
    ASSERT_NE(effect, nullptr);
    EXPECT_EQ(effect->GetName(), b.name);
    std::vector<std::string> condition;
    for (const auto& c : effect->GetConditions()) condition.push_back(c.first);
    EXPECT_EQ(condition, b.condition);
    EXPECT_TRUE(effect->MatchesMaps(b.condition));
    ASSERT_EQ(effect->GetTechniqueCount(), b.techniques.size());

    std::set<std::string> others;
    for (uint32_t t = 0; t < effect->GetTechniqueCount(); ++t) {
      const EffectTechnique& technique = effect->GetTechnique(t);
      EXPECT_EQ(technique.GetName(), b.techniques[t].first);
      EXPECT_EQ(technique.GetPassCount(), b.techniques[t].second) << technique.GetName();
      // Every variable a pass names is a per-map one of a Condition kind or
      // one of the effect's others.
      auto check = [&](const EffectVariablePtr& variable) {
        ASSERT_TRUE(variable);
        if (variable->effectName.empty()) return;  // a literal
        const std::string& name = variable->name;
        for (const std::string& kind : b.condition)
          for (const char* suffix : kMapSuffixes)
            if (name == kind + suffix) return;
        EXPECT_TRUE(b.others.count(name)) << name << " in " << technique.GetName();
        others.insert(name);
      };
      for (uint32_t p = 0; p < technique.GetPassCount(); ++p) {
        const EffectPass& pass = technique.GetPass(p);
        for (const auto& e : pass.textureStageStates) check(e.variable);
        for (const auto& e : pass.renderStates) check(e.variable);
        for (const auto& e : pass.textures) check(e.variable);
        for (const auto& e : pass.transforms) check(e.variable);
        EXPECT_TRUE(pass.vertexShaders.empty() && pass.pixelShaders.empty());
        // Textures on stage n take the texture transform n of their map.
        for (const auto& texture : pass.textures) {
          if (texture.variable->name == "GreyTexture") continue;
          bool transformed = false;
          for (const auto& transform : pass.transforms)
            transformed |= transform.type == 16 + texture.stage &&
                           transform.variable->name == texture.variable->name + "TransformMatrix";
          EXPECT_TRUE(transformed) << texture.variable->name << " on stage " << texture.stage;
        }
      }
    }
    EXPECT_EQ(others, b.others);
  }

  // The two given in full, entry by entry.
  const EffectPass& diffuse = manager.FindEffect("BasicDiffuse", {"Diffuse"})->GetTechnique(0).GetPass(0);
  const EffectPass& light = manager.FindEffect("BasicDiffuseLight", {"Diffuse", "Light"})->GetTechnique(0).GetPass(0);
  auto stages = [](const EffectPass& pass) {
    std::vector<std::string> out;
    for (const auto& e : pass.textureStageStates)
      out.push_back(std::to_string(e.stage) + ":" + std::to_string(e.type) + "=" +
                    (e.variable->effectName.empty() ? std::to_string(e.variable->dwordValue) : e.variable->name));
    return out;
  };
  EXPECT_EQ(stages(diffuse), (std::vector<std::string>{"0:2=2", "0:3=1", "0:1=4", "0:5=2", "0:6=3", "0:4=4",
                                                        "0:11=DiffuseTexCoordIndex", "0:24=DiffuseTransformFlags",
                                                        "0:13=DiffuseAddressU", "0:14=DiffuseAddressV"}));
  EXPECT_EQ(stages(light), (std::vector<std::string>{"0:2=2", "0:3=1", "0:1=4", "0:5=2", "0:6=3", "0:4=4",
                                                      "0:11=DiffuseTexCoordIndex", "0:24=DiffuseTransformFlags",
                                                      "0:13=DiffuseAddressU", "0:14=DiffuseAddressV", "1:2=2",
                                                      "1:3=1", "1:1=5", "1:5=1", "1:4=2", "1:11=LightTexCoordIndex",
                                                      "1:24=LightTransformFlags", "1:13=LightAddressU",
                                                      "1:14=LightAddressV"}));
  ASSERT_EQ(light.renderStates.size(), 1u);
  EXPECT_EQ(light.renderStates[0].variable->name, "TextureFactor");
  ASSERT_EQ(light.transforms.size(), 2u);
  EXPECT_EQ(light.transforms[1].variable->name, "LightTransformMatrix");
}
