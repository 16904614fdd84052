// The effect manager over a storage of small effect texts.
#include <gtest/gtest.h>

#include <strings.h>

#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "CallLogDevice.h"
#include "MemoryStorage.h"
#include "TextTestSupport.h"
#include "graphics/effects/EffectManager.h"

using d3dapp_test::LogWatch;
using effects_test::CallLogTest;
using effects_test::MemoryStorage;

namespace {

// Exercises searching for effects by name pattern and set of texture maps, over files held in
// memory. The first search lists the storage and reads all its effect files; later searches use
// what was kept, until the render device lets its device go and the next search reads everything
// again. Files must therefore be added, and a log watch set up, before the first search of a test.
// The base fixture's device records the shaders that are alive, which lets the tests follow shader
// handles from one device to the next.
std::string EffectText(const std::string& name, const std::vector<std::string>& condition,
                       const std::string& body = "<Technique><Name>T</Name><Pass/></Technique>") {
  std::string text = "<?xml version='1.0'?><Effect><Name>" + name + "</Name><Condition>";
  for (const std::string& kind : condition) text += "<Texture>" + kind + "</Texture>";
  return text + "</Condition>" + body + "</Effect>";
}

// Each test gets its own manager and storage, so listing counts and kept effects start fresh and
// do not depend on other tests.
class EffectManagerTest : public CallLogTest {
 protected:
  // Appends, so files are listed in the order they were added. The test with two equally named
  // effects relies on that order.
  void Add(const std::string& file, const std::string& text) { storage.files.emplace_back(file, text); }
  // Turns the result into text with both name and source file, so that two effects of the same
  // name can be told apart; "none" stands for a null result.
  std::string Find(const char* pattern, const std::vector<std::string>& maps) {
    const Effect* effect = manager.FindEffect(pattern, maps);
    return effect ? effect->GetName() + " from " + effect->GetSourceName() : "none";
  }

  // Must stay declared before the manager, which takes its address. Members are destroyed in
  // reverse order, so the storage outlives the manager.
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
  // The text is a complete effect, so only the file name can keep it out. The count of 6 kept
  // effects out of 7 files shows that it was skipped.
  Add("notes.txt", EffectText("NotAnEffectFile", {}));

  // FindBasicDiffuse does not start the load; it gives a result only once a search has read the
  // files.
  EXPECT_EQ(manager.FindBasicDiffuse(), nullptr) << "nothing is read before the first search";
  EXPECT_EQ(Find("Basic.*", {"Diffuse"}), "BasicDiffuse from DIFFUSE.XML");
  EXPECT_EQ(Find("Basic.*", {"Bump", "Diffuse"}), "BasicDiffuseBumpOmni from BUMP.XML");
  // An effect with exactly these three maps exists, but its name does not begin with Basic:
  // pattern and maps must both fit.
  EXPECT_EQ(Find("Basic.*", {"Diffuse", "Environment", "Specular"}), "none");
  EXPECT_EQ(Find("Diffuse", {"Diffuse"}), "none") << "the whole name must match";
  EXPECT_EQ(Find("basic.*", {"Diffuse"}), "none") << "case-sensitive";
  EXPECT_EQ(Find(".*Light", {"Diffuse", "Light"}), "BasicDiffuseLight from LIGHT.XML");
  // The count alone is not enough: the SPECULAR files also ask for three maps, but for other
  // kinds.
  EXPECT_EQ(Find(".*", {"Diffuse", "Light", "Bump"}), "none");
  // An empty list of maps is not a wildcard. It fits only an effect whose Condition is empty.
  EXPECT_EQ(Find(".*", {}), "Plain from PLAIN.XML");
  // Two files with one name and Condition: the one listed first.
  EXPECT_EQ(Find("DiffuseEnvironmentSpecular", {"Specular", "Diffuse", "Environment"}),
            "DiffuseEnvironmentSpecular from SPECULAR1.XML");
  ASSERT_NE(manager.FindBasicDiffuse(), nullptr);
  EXPECT_EQ(manager.FindBasicDiffuse()->GetSourceName(), "DIFFUSE.XML");
  EXPECT_EQ(manager.GetEffects().size(), 6u);
  EXPECT_EQ(storage.listings, 1) << "the files are read once";

  LogWatch log;
  // The open parenthesis makes the pattern an invalid regular expression; the search then finds
  // nothing instead of throwing.
  EXPECT_EQ(Find("Basic(", {"Diffuse"}), "none");
  EXPECT_NE(log.Text().find("Basic("), std::string::npos) << "a bad pattern is logged";
}

TEST_F(EffectManagerTest, MessagesAreLoggedUnderTheFileName) {
  // Back is no value of CullMode. That costs a message, not the file: the search below still finds
  // the effect.
  Add("BAD.XML", EffectText("Bad", {"Diffuse"},
                            "<Technique><Pass><RenderState State='CullMode' Value='Back'/></Pass></Technique>"));
  Add("EMPTY.XML", "<Shader><Transform State='World' Value='Variable:W'/></Shader>");
  Add("TRUNCATED.XML", "<Effect><Name>Cut</Name><Technique><Pass><Rend");
  // Set up before the first search, because that search does the loading and writes the messages.
  LogWatch log;
  EXPECT_EQ(Find("Bad", {"Diffuse"}), "Bad from BAD.XML");
  const std::string text = log.Text();
  EXPECT_NE(text.find("Messages on load effect file BAD.XML:\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Error: Find: Back; expected: CCW, CW, NONE.\n"), std::string::npos) << text;
  // A file without an Effect element is not kept, silently; one cut off
  // inside an element is refused whole, with its name, row and the parser's
  // error in the log.
  EXPECT_EQ(text.find("EMPTY.XML"), std::string::npos);
  EXPECT_NE(text.find("Error: TRUNCATED.XML, row 1, column "), std::string::npos) << text;
  EXPECT_NE(text.find("; the file is refused\n"), std::string::npos) << text;
  for (const auto& effect : manager.GetEffects()) {
    EXPECT_NE(effect->GetSourceName(), "EMPTY.XML");
    EXPECT_NE(effect->GetSourceName(), "TRUNCATED.XML");
  }
}

TEST_F(EffectManagerTest, OneReadingContextForTheWholeLoad) {
  const std::string declaration =
      "<Declaration><Stream><Register Number='0' Type='Float3' Semantics='Tangent'/></Stream></Declaration>";
  // The vertex shader's code and declaration stand only in this file; B.XML refers to them by the
  // name BumpVS.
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
  // B has no declaration of its own, so the tangent use must have come along with the linked
  // shader.
  EXPECT_TRUE(b->GetTechnique(0).PassUsesTangent(0));
}

TEST_F(EffectManagerTest, MetaEffectsKeepTheirRawNameAndCondition) {
  // The Technique inside the print call is only script text at this point, so the count below
  // stays 0.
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
  // A refused listing still counts as the one load, which is why listings stays at 1 although the
  // storage would now answer.
  EXPECT_EQ(Find(".*", {"Diffuse"}), "none") << "the load is not tried again";
  EXPECT_EQ(storage.listings, 1);
  EXPECT_EQ(manager.FindBasicDiffuse(), nullptr);
}

// Shader handles belong to the device that made them: when the render device
// lets its device go, the shaders the effects made there are deleted on it,
// and the next search reads the files again and makes them on the next
// device, whose handles the effects then name.
TEST_F(EffectManagerTest, ADeviceThatGoesTakesTheEffectsShadersAndTheNextGetsItsOwn) {
  Add("A.XML", EffectText("A", {"Bump"},
                          "<Technique><Pass><VertexShader Name='AVS'><Code><![CDATA[vs.1.1\nmov oPos, v0]]></Code>"
                          "</VertexShader><PixelShader><Code><![CDATA[ps.1.1\nmov r0, v0]]></Code></PixelShader>"
                          "</Pass></Technique>"));
  Add("B.XML", EffectText("B", {"Diffuse"}, "<Technique><Pass><VertexShader Link='AVS'/></Pass></Technique>"));
  const Effect* a = manager.FindEffect("A", {"Bump"});
  ASSERT_NE(a, nullptr);
  ASSERT_NE(manager.FindEffect("B", {"Diffuse"}), nullptr);
  // Two passes use the vertex shader, but the link shares the handle, so only one was created.
  EXPECT_EQ(device.liveVertexShaders.size(), 1u);
  EXPECT_EQ(device.livePixelShaders.size(), 1u);

  CRenderDevice::Instance()->ReleaseDevice();
  EXPECT_TRUE(device.liveVertexShaders.empty()) << "deleted on the device that made them";
  EXPECT_TRUE(device.livePixelShaders.empty());
  EXPECT_EQ(manager.FindBasicDiffuse(), nullptr);

  effects_test::CallLogDevice next;
  CRenderDevice::Instance()->ResetCache(&next);
  // This search, not the device change, makes the shaders anew, so it has to come after
  // ResetCache.
  const Effect* b = manager.FindEffect("B", {"Diffuse"});
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(storage.listings, 2) << "read again for the next device";
  ASSERT_EQ(next.liveVertexShaders.size(), 1u);
  ASSERT_EQ(next.livePixelShaders.size(), 1u);
  ASSERT_EQ(b->GetTechnique(0).GetPass(0).vertexShaders.size(), 1u);
  EXPECT_EQ(b->GetTechnique(0).GetPass(0).vertexShaders[0].shader, next.liveVertexShaders[0]);
  // Looked up again, since the pointer from before the release belongs to the earlier load.
  a = manager.FindEffect("A", {"Bump"});
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->GetTechnique(0).GetPass(0).pixelShaders[0].shader, next.livePixelShaders[0]);
  // The second device is a local object, so the shaders must be deleted on it before it ends. The
  // last line then gives the shared render device the fixture's device back.
  CRenderDevice::Instance()->ReleaseDevice();
  EXPECT_TRUE(next.liveVertexShaders.empty());
  EXPECT_TRUE(next.livePixelShaders.empty());
  CRenderDevice::Instance()->ResetCache(&device);
}

// Holds only if nothing in the process called Instance earlier, as the first call fixes the
// storage.
TEST(EffectManagerInstanceTest, TheFirstStorageStays) {
  MemoryStorage first, second;
  EffectManager* manager = EffectManager::Instance(&first);
  EXPECT_EQ(EffectManager::Instance(&second), manager);
  EXPECT_EQ(manager->GetStorage(), &first);
}
