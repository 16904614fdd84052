// The clock scene's metal, glass and specular-power set-up on the generated
// clock scene (and on a few hand-made materials), loaded on the Direct3D 8
// layer's null backend, with the built-in tuning values.
#include "product/SceneMaterials.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "DeviceFixture.h"
#include "d3dapp/RenderDevice.h"
#include "graphics/effects/Material.h"
#include "scene/GeomObject.h"
#include "scene/Mesh.h"
#include "scene/Scene.h"
#include "utils/TuningControl.h"

namespace {
// The lambda runs during static initialisation, before main, so the dummy video driver and the
// null backend are chosen before a test can create a device. The last argument 1 lets setenv
// replace values inherited from the shell.
const bool kHeadless = [] {
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  setenv("QUILLOMER_D3D_BACKEND", "null", 1);
  unsetenv("QUILLOMER_D3D_CAPS");
  return true;
}();

TEST(MetalFactorColourTest, FactorsBecomeFourEqualRoundedBytes) {
  const struct {
    float value;
    uint32_t colour;
  } cases[] = {{0.5f, 0x80808080}, {0.95f, 0xF2F2F2F2}, {0.71f, 0xB5B5B5B5}, {1.0f, 0xFFFFFFFF},
               {7.0f, 0xFFFFFFFF}, {0.0f, 0x00000000},  {-1.0f, 0x00000000}, {0.001f, 0x00000000}};
  for (const auto& c : cases) EXPECT_EQ(MetalFactorColour(c.value), c.colour) << c.value;
}

class SceneMaterialsTest : public d3d8test::DeviceFixture {
 protected:
  // The base set-up has to come first because it provides device_, which both the render device's
  // cache and the scene are then given.
  void SetUp() override {
    DeviceFixture::SetUp();
    CRenderDevice::Instance()->ResetCache(device_);
    scene = std::make_unique<Scene>(device_);
  }
  // Takes things down in the reverse order of their use: materials goes first because it keeps
  // pointers to the scene's materials, then the scene, and the device is let go only after both.
  // The cache is pointed at null before the base fixture ends.
  void TearDown() override {
    materials.reset();
    scene.reset();
    CRenderDevice::Instance()->ReleaseDevice();
    CRenderDevice::Instance()->ResetCache(nullptr);
    DeviceFixture::TearDown();
  }
  void LoadClockScene() {
    // No file of that name: the loader falls back to the built-in package.
    ASSERT_TRUE(scene->Load("no-such-file.SSS", 101, nullptr));
    // The built-in values that the tests compare with, such as 0.95 and 0.71 for bronze, come from
    // here, so this has to run before a set-up reads the tuning.
    ASSERT_TRUE(tuning.LoadControlResource());
  }
  // Searches the technique that is current at the time of the call, so call it after the set-up
  // that chooses the effect. Null comes back when the material has no current technique.
  static const EffectVariable* Variable(Material& material, const char* name) {
    EffectTechnique* technique = material.effect.CurrentTechnique();
    return technique ? technique->FindVariable(name) : nullptr;
  }

  std::unique_ptr<Scene> scene;
  // As a plain member this is still alive when TearDown resets materials, whose set-up makes
  // tuning changes reach the material variables.
  TuningControl::CControl tuning;
  std::unique_ptr<CSceneMaterials> materials = std::make_unique<CSceneMaterials>();
};

TEST_F(SceneMaterialsTest, MetalsReflectTheCubeMapsThroughTheMetalEffectAndFollowTheirFactors) {
  LoadClockScene();
  // False selects the environment bump path: the metals get GoldTechnique, their factors are float
  // vectors and no grey texture is made.
  materials->SetupMaterials(*scene, tuning, false);
  ASSERT_NE(materials->GetEnvironmentTexture(), nullptr);
  ASSERT_NE(materials->GetSpecularTexture(), nullptr);
  EXPECT_EQ(materials->GetGreyTexture(), nullptr) << "only without environment bump";
  // One material for each of the four metal prefixes: Bronze, Silver, Mechanism and Keys.
  for (const char* name : {"Bronze case", "Silver dial", "Mechanism hands", "Keys crown"}) {
    Material* metal = scene->FindMaterial(name);
    ASSERT_NE(metal, nullptr) << name;
    EXPECT_EQ(metal->effect.GetName(), "GoldTechnique") << name;
    // An assertion rather than an expectation, because the next line reads element 0.
    ASSERT_FALSE(metal->effect.GetMap(MaterialEffect::kEnvironment)->m_Textures.empty()) << name;
    EXPECT_EQ(metal->effect.GetMap(MaterialEffect::kEnvironment)->m_Textures[0], materials->GetEnvironmentTexture());
    EXPECT_EQ(metal->effect.GetMap(MaterialEffect::kSpecular)->m_Textures[0], materials->GetSpecularTexture());
  }
  EXPECT_EQ(scene->FindMaterial("Pebbles")->effect.GetName(), "BasicDiffuseBumpOmni") << "not a metal";

  Material& bronze = *scene->FindMaterial("Bronze case");
  // The pointer is kept and read again after each NotifyChange, so the test also shows that a
  // change is written into the existing variable, with no second SetupMaterials call.
  const EffectVariable* environment = Variable(bronze, "EnvironmentFactor");
  ASSERT_NE(environment, nullptr);
  EXPECT_FLOAT_EQ(environment->vectorValue[0], 0.95f) << "the built-in tuning value";
  EXPECT_FLOAT_EQ(Variable(bronze, "SpecularFactor")->vectorValue[3], 0.71f);
  tuning.NotifyChange("Metal.Bronze.EnvironmentFactor", 0.5f);
  EXPECT_FLOAT_EQ(environment->vectorValue[2], 0.5f);
  tuning.NotifyChange("Metal.Silver.EnvironmentFactor", 0.25f);
  EXPECT_FLOAT_EQ(environment->vectorValue[2], 0.5f) << "silver's factor leaves bronze alone";
}

TEST_F(SceneMaterialsTest, WithoutEnvironmentBumpMetalsUseTheFixedFunctionEffectWithColourFactors) {
  LoadClockScene();
  // True selects the path without environment bump, where the same factors are stored as packed
  // colours in dwordValue instead of as vectors: 0.95 arrives as 0xF2F2F2F2 and 0.5 as 0x80808080.
  materials->SetupMaterials(*scene, tuning, true);
  ASSERT_NE(materials->GetGreyTexture(), nullptr);
  Material& bronze = *scene->FindMaterial("Bronze case");
  EXPECT_EQ(bronze.effect.GetName(), "DiffuseLightEnvironmentSpecular");
  EXPECT_FALSE(bronze.effect.IsEnabled(MaterialEffect::kBump));
  const EffectVariable* grey = Variable(bronze, "GreyTexture");
  ASSERT_NE(grey, nullptr);
  EXPECT_EQ(grey->texture, materials->GetGreyTexture());
  const EffectVariable* environment = Variable(bronze, "EnvironmentFactor");
  ASSERT_NE(environment, nullptr);
  EXPECT_EQ(environment->dwordValue, 0xF2F2F2F2u);
  tuning.NotifyChange("Metal.Bronze.EnvironmentFactor", 0.5f);
  EXPECT_EQ(environment->dwordValue, 0x80808080u);
}

// The clock scene is not loaded here, so the materials added below are the ones that can match.
// "SilverKeys ring" contains two metal names but goes to Silver, which it begins with; "bronze
// plate" fails on its small b.
TEST_F(SceneMaterialsTest, AMaterialIsAMetalByTheFirstPrefixItsNameBeginsWithAndCaseCounts) {
  for (const char* name : {"Bronze plate", "bronze plate", "SilverKeys ring", "Keys bow", "Glass"}) {
    auto* material = new Material();
    material->name = name;
    // The scene is handed the raw pointer and the test does not delete it.
    scene->AddMaterial(name, material);
  }
  materials->SetupMaterials(*scene, tuning, false);
  const auto& metals = materials->GetMaterialCallbacks();
  // A group exists only once a material has matched it, so Mechanism is absent from the map rather
  // than present with an empty set.
  ASSERT_EQ(metals.size(), 3u);
  EXPECT_EQ(metals.at("Bronze"), std::set<Material*>{scene->FindMaterial("Bronze plate")});
  EXPECT_EQ(metals.at("Silver"), std::set<Material*>{scene->FindMaterial("SilverKeys ring")});
  EXPECT_EQ(metals.at("Keys"), std::set<Material*>{scene->FindMaterial("Keys bow")});
  EXPECT_EQ(metals.count("Mechanism"), 0u);
}

TEST_F(SceneMaterialsTest, TheGlassTakesTheTransparentCubeMapEffectAndItsFresnelRange) {
  LoadClockScene();
  materials->SetupMaterials(*scene, tuning, false);
  materials->SetupGlass(*scene, tuning);
  Material* glass = materials->GetGlassMaterial();
  ASSERT_NE(glass, nullptr);
  EXPECT_EQ(glass->effect.GetName(), "BasicEnvironmentSpecularTransparent");
  const EffectVariable* fresnel = Variable(*glass, "FresnelFactors");
  ASSERT_NE(fresnel, nullptr);
  // The first two components stay at 1 and 0, the third holds the tuned minimum and the fourth the
  // maximum. That is why the change of Max below moves only the fourth.
  EXPECT_FLOAT_EQ(fresnel->vectorValue[0], 1.0f);
  EXPECT_FLOAT_EQ(fresnel->vectorValue[1], 0.0f);
  EXPECT_FLOAT_EQ(fresnel->vectorValue[2], 0.35f);
  EXPECT_FLOAT_EQ(fresnel->vectorValue[3], 0.95f);
  tuning.NotifyChange("Glass.FresnelParameters.Max", 0.8f);
  EXPECT_FLOAT_EQ(fresnel->vectorValue[2], 0.35f);
  EXPECT_FLOAT_EQ(fresnel->vectorValue[3], 0.8f);

  // Without the keys in the tuning tree they are made with 0.3 and 0.95.
  TuningControl::CControl empty;
  CSceneMaterials fresh;
  fresh.SetupGlass(*scene, empty);
  // FindLeaf comes first because it shows that SetupGlass made the key; GetValuePtr can make a
  // missing key itself and would hide its absence.
  ASSERT_NE(empty.FindLeaf("Glass.FresnelParameters.Min"), nullptr);
  EXPECT_FLOAT_EQ(*empty.GetValuePtr("Glass.FresnelParameters.Min"), 0.3f);
  EXPECT_FLOAT_EQ(*empty.GetValuePtr("Glass.FresnelParameters.Max"), 0.95f);
}

TEST_F(SceneMaterialsTest, SpecularPowersGoToTheirGroupsTruncatedTowardsZero) {
  LoadClockScene();
  materials->SetupClockMaterials(*scene, tuning);
  const auto& groups = materials->GetSpecularPowers();
  ASSERT_EQ(groups.size(), 4u);
  EXPECT_EQ(groups.at("Arrows").size(), 5u);
  EXPECT_EQ(groups.at("Snail").size(), 1u);
  Material& hand = *scene->FindGeomObject("Arrow_hour01")->GetMesh(0)->material;
  Material& coin = *scene->FindGeomObject("Coin01")->GetMesh(0)->material;
  EXPECT_EQ(hand.metaVariables["SpecularPow"].value, 5) << "the built-in value";
  // -0.5 is the case that tells truncation from rounding down: truncated it becomes 0, floored it
  // would be -1. Likewise 5.9 gives 5, where rounding would give 6.
  for (const auto& c : {std::make_pair(5.9f, 5), std::make_pair(-0.5f, 0), std::make_pair(12.0f, 12)}) {
    tuning.NotifyChange("SpecularPow.Arrows", c.first);
    EXPECT_EQ(hand.metaVariables["SpecularPow"].value, c.second) << c.first;
  }
  // If both meshes share one material, the Arrows change shows on the coin too, so the check only
  // makes sense for two separate materials.
  if (&coin != &hand) {
    EXPECT_EQ(coin.metaVariables["SpecularPow"].value, 5) << "another group";
  }
}

}  // namespace
