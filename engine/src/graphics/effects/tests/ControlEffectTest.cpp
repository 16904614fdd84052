/*
 * Exercises the control-effect language from its tokens up to a diffuse effect drawing on a
 * recording device. Text is parsed into techniques whose passes hold render-state, stage-state and
 * texture entries, and a placeholder such as <ATF> becomes a variable that points at one of those
 * entries. Choosing a technique then validates the parsed ones against the device, and applying a
 * pass sends its entries to it. The chosen diffuse technique is shared state kept with the diffuse
 * text, so the device fixture clears it before and after a test.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "TextTestSupport.h"
#include "d3dapp/TexMap.h"
#include "graphics/effects/ControlEffect.h"
#include "graphics/effects/ControlEffectLanguage.h"
#include "graphics/effects/ControlEffectTables.h"
#include "utils/Log.h"

using d3dapp_test::kRenderState;
using d3dapp_test::LogWatch;
using d3dapp_test::StateCall;

namespace {

// Reads until NextControlToken returns an empty string, which marks the end of the input; a text
// of nothing but a comment therefore gives an empty list.
std::vector<std::string> Tokens(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> tokens;
  for (std::string t = NextControlToken(in); !t.empty(); t = NextControlToken(in)) tokens.push_back(t);
  return tokens;
}

// Parses a whole text; returns the error lines.
std::string Parse(const std::string& text, ControlTechniqueList* list) {
  std::istringstream in(text);
  return ParseControlTechniques(in, *list);
}

// Plain-value copy of a pass's entries that gtest can compare and print as a whole. A render row
// is {state, value}, a stage row is {stage, type, value}, and a texture row is {stage, pointer}.
struct Entries {
  std::vector<std::pair<uint32_t, uint32_t>> render;
  std::vector<std::vector<uint32_t>> stage;
  std::vector<std::pair<uint32_t, IDirect3DBaseTexture8*>> textures;
};

// Keeps the order of the pass's lists, so a comparison with the result also checks the order in
// which the parser recorded the entries.
Entries EntriesOf(const ControlPass& pass) {
  Entries e;
  for (const auto& r : pass.renderStates) e.render.emplace_back(r.state, r.value);
  for (const auto& s : pass.stageStates) e.stage.push_back({s.stage, s.type, s.value});
  for (const auto& t : pass.textures) e.textures.emplace_back(t.stage, t.texture);
  return e;
}

// Each test starts with the diffuse kind not yet chosen.
class ControlEffectDeviceTest : public d3dapp_test::DeviceTest {
 protected:
  // The chosen technique outlives the effect that chose it. Without this reset a technique
  // accepted under another test's device settings would be reused, and the validation a test wants
  // to watch would not run.
  void SetUp() override {
    DeviceTest::SetUp();
    ControlEffectTexts(kControlDiffuse).technique = ControlTechnique();
  }
  // Clears the technique once more, so that the next user of the diffuse kind finds nothing chosen
  // on this test's device.
  void TearDown() override {
    ControlEffectTexts(kControlDiffuse).technique = ControlTechnique();
    DeviceTest::TearDown();
  }
};

// A texture the tests only compare by address.
d3dapp_test::MemoryTexture* NewTexture() {
  // The object is made with new, and a test that uses it calls Release() once at its end instead
  // of deleting it.
  return new d3dapp_test::MemoryTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED);
}

}  // namespace

// ---------------------------------------------------------------------------
// the language

TEST(ControlEffectLanguageTest, Tokens) {
  // Letters and digits run together into one token, while other visible characters stand alone.
  // That is why "-1" gives "-" and "1", and why "a_b" gives three tokens. A comment runs to the
  // end of its line, so "y" on the next line is read again.
  const struct {
    const char* text;
    std::vector<std::string> tokens;
  } cases[] = {
      {"ColorArg1[0]=Texture;", {"ColorArg1", "[", "0", "]", "=", "Texture", ";"}},
      {"tech t0{", {"tech", "t0", "{"}},
      {"  Zbias=-1 ;\t", {"Zbias", "=", "-", "1", ";"}},
      {"a_b", {"a", "_", "b"}},
      {"x // a comment ; { \n y", {"x", "y"}},
      {"x/y", {"x", "/", "y"}},
      {"// only a comment", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(Tokens(c.text), c.tokens) << c.text;
  // A comment line longer than any buffer is dropped whole; reading goes on.
  EXPECT_EQ(Tokens("a //" + std::string(5000, 'x') + "\nb"), (std::vector<std::string>{"a", "b"}));
}

// The result is exactly -1, 0 or 1, not just a number of the right sign. A word that is the
// beginning of another sorts before it, as "pass" does before "passes".
TEST(ControlEffectLanguageTest, CompareNoCase) {
  EXPECT_EQ(CompareNoCase("tech", "TECH"), 0);
  EXPECT_EQ(CompareNoCase("pass", "passes"), -1);
  EXPECT_EQ(CompareNoCase("b", "A"), 1);
  EXPECT_EQ(ToUpperCopy("ZEnable_1"), "ZENABLE_1");
}

// The expected numbers are raw Direct3D 8 state ids and values: {27, 1} is D3DRS_ALPHABLENDENABLE
// set to TRUE. A value word without an entry for its state goes through atoi and gives 0.
TEST(ControlEffectLanguageTest, Statements) {
  using R = std::vector<std::pair<uint32_t, uint32_t>>;
  using S = std::vector<std::vector<uint32_t>>;
  // Failing rows still list what was recorded before the error. In "Zbias=-1;" the value token is
  // "-", which gives {47, 0}, and then "1" stands where ";" is expected. "ModulateAlpha_AddColor"
  // fails the same way: "ModulateAlpha" gives 0, and "_" follows it.
  const struct {
    const char* statement;
    const char* error;  // empty: parsed to the end
    R render;
    S stage;
    // A count is enough here, as parsing leaves texture pointers null; DiffuseTechniqueRecords
    // checks the stages and pointers.
    size_t textures;
  } cases[] = {
      {"ZENABLE = usew ;", "", {{7, 2}}, {}, 0},
      {"AlphaBlendEnable=1;", "", {{27, 1}}, {}, 0},
      {"AlphaBlendEnable=True;", "", {{27, 1}}, {}, 0},
      {"RangeFogEnable=True;", "", {{48, 0}}, {}, 0},  // no TRUE for this state: atoi
      {"cullmode=none;", "", {{22, 1}}, {}, 0},
      {"CullMode=2;", "", {{22, 2}}, {}, 0},
      {"ZFunc=Less;", "", {{23, 0}}, {}, 0},
      {"SrcBlend=InvSrcAlpha; DestBlend=One;", "", {{19, 6}, {20, 2}}, {}, 0},
      {"TextureTransformFlags[1]=Disable;", "", {}, {{1, 24, 0}}, 0},
      {"ColorOp[1]=Disable;", "", {}, {{1, 1, 1}}, 0},
      {"MagFilter[0]=True;", "", {}, {{0, 16, 1}}, 0},
      {"ColorArg1[0]=TextureComplement;", "", {}, {{0, 2, 18}}, 0},
      {"TexCoordIndex[2]=CameraSpaceReflectionVector;", "", {}, {{2, 11, 0x30000}}, 0},
      {"AddressU[0]=Clamp;", "", {}, {{0, 13, 3}}, 0},
      {"Texture[1]=Anything;", "", {}, {}, 1},
      {"FogEnable=False;", "", {}, {}, 0},  // no keyword: its tokens are skipped
      {"ColorOp[0]=ModulateAlpha_AddColor;", "\";\" not found", {}, {{0, 1, 0}}, 0},
      {"Zbias=-1;", "\";\" not found", {{47, 0}}, {}, 0},
      {"ZEnable 1;", "\"=\" not found", {}, {}, 0},
      {"ColorOp 0]=Modulate;", "\"[\" not found", {}, {}, 0},
      {"ColorOp[0=Modulate;", "\"]\" not found", {}, {}, 0},
      {"Texture[0]=<Diff;", "\">\" not found", {}, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.statement);
    ControlTechniqueList list;
    // The closing braces are always present, so a technique that is not ready can be blamed on the
    // statement alone.
    const std::string errors = Parse(std::string("tech T { pass p0 { ") + c.statement + " } }", &list);
    ASSERT_EQ(list.techniques.size(), 1u);
    const ControlTechnique& t = list.techniques[0];
    // An error line ends with a newline, and a row with an empty error expects no output at all.
    EXPECT_EQ(errors, *c.error ? std::string(c.error) + "\n" : "");
    EXPECT_EQ(t.ready, !*c.error);
    ASSERT_EQ(t.passes.size(), 1u);
    const Entries e = EntriesOf(t.passes[0]);
    EXPECT_EQ(e.render, c.render);
    EXPECT_EQ(e.stage, c.stage);
    EXPECT_EQ(e.textures.size(), c.textures);
  }
}

TEST(ControlEffectLanguageTest, TechniquesAndTheirErrors) {
  // A broken technique stays in the list with ready false, and the parser looks for the next
  // "tech" word, so t1 can still be complete after t0 failed. Reading on after t0 leaves an extra
  // newline in the expected errors. A lone "tech" is listed too, with an empty name, because the
  // text ends where the name should be.
  const struct {
    const char* text;
    std::vector<std::pair<std::string, bool>> techniques;  // name, ready
    const char* errors;
  } cases[] = {
      {"tech a { pass p { } } TECH b{Pass p{}}", {{"a", true}, {"b", true}}, ""},
      {"tech t0 pass p0 { } } tech t1 { pass p0 { } }", {{"t0", false}, {"t1", true}}, "\"{\" not found\n\n"},
      // The text ends inside a technique: it stays incomplete, the loop ends.
      {"tech t0 { pass p0 { ZEnable=1;", {{"t0", false}}, "\"}\" not found\n"},
      {"tech t0 { pass p0 { ZEnable=1; }", {{"t0", false}}, "\"}\" not found\n"},
      {"tech", {{"", false}}, "\"{\" not found\n"},
      // A statement before any pass has nowhere to go.
      {"tech t0 { ZEnable=1; pass p0 { } }", {{"t0", false}}, "\"pass\" not found\n"},
      {"words before // tech x {\n tech y { pass q { } }", {{"y", true}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ControlTechniqueList list;
    EXPECT_EQ(Parse(c.text, &list), c.errors);
    // The sizes must agree before the loop below indexes both lists.
    ASSERT_EQ(list.techniques.size(), c.techniques.size());
    for (size_t i = 0; i < c.techniques.size(); ++i) {
      EXPECT_EQ(list.techniques[i].name, c.techniques[i].first);
      EXPECT_EQ(list.techniques[i].ready, c.techniques[i].second);
    }
  }
}

TEST(ControlEffectLanguageTest, PlaceholdersBecomeVariablesOfTheirEntries) {
  // Variables are numbered in text order across the passes of the technique: 0 is ATF in pass 0,
  // while 1 and 2 are Tex and op in pass 1.
  ControlTechniqueList list;
  ASSERT_EQ(Parse("tech t { pass p0 { TextureFactor=0; TextureFactor=<ATF>; } pass p1 { Texture[2]=<Tex>; "
                  "ColorOp[1]=<op>; } }",
                  &list),
            "");
  const ControlTechnique& t = list.techniques[0];
  ASSERT_EQ(t.variables.size(), 3u);
  // The placeholder's (60, 0) equals the literal entry, so both share it.
  EXPECT_EQ(t.passes[0].renderStates.size(), 1u);
  // An entry number counts within the list of the variable's own kind, here the render states of
  // pass 0.
  EXPECT_EQ(t.variables[0]->entry, 0);
  EXPECT_EQ(t.variables[0]->GetType(), CVariable::kRenderState);
  EXPECT_EQ(t.variables[1]->pass, 1);
  EXPECT_EQ(t.variables[1]->GetType(), CVariable::kTexture);
  // The cast relies on the kTexture check just before it; a static_cast to the wrong variable
  // class would read foreign memory.
  EXPECT_EQ(static_cast<CVariableTexture&>(*t.variables[1]).stage, 2u);
  // Type 1 is ColorOp, the same number the statement table expects for "ColorOp[1]=Disable;".
  EXPECT_EQ(static_cast<CVariableTextureStageState&>(*t.variables[2]).type, 1u);
  EXPECT_EQ(FindControlVariable(t, "op"), t.variables[2].get());
  EXPECT_EQ(FindControlVariable(t, "OP"), nullptr) << "names compare with case";
  // A name that is not found gives the number of variables, not -1. Passing that index on to
  // SetControlVariable is harmless, since an index beyond the variables changes nothing.
  EXPECT_EQ(FindControlVariableIndex(t, "missing"), 3u);
}

// ---------------------------------------------------------------------------
// tables and built-in texts

TEST(ControlEffectTablesTest, TableSizesAndLookups) {
  // The counts pin the tables, so an entry added or lost shows up here even if no statement case
  // uses it.
  EXPECT_EQ(RenderStateKeywords().size(), 21u);
  EXPECT_EQ(StageStateKeywords().size(), 15u);
  EXPECT_EQ(StateValueNames().size(), 97u);
  uint32_t value = 0;
  // The same word can mean different values, so the lookup needs the state number too: DISABLE is
  // 0 for state 24 but 1 for state 1.
  EXPECT_TRUE(FindStateValue("DISABLE", 24, &value));
  EXPECT_EQ(value, 0u) << "the transform-flags entry comes first";
  EXPECT_TRUE(FindStateValue("DISABLE", 1, &value));
  EXPECT_EQ(value, 1u);
  EXPECT_TRUE(FindStateValue("LERP", 4, &value));
  EXPECT_EQ(value, 26u);
  // This miss is what sends "RangeFogEnable=True;" to atoi and gives it the value 0 in the
  // statement table.
  EXPECT_FALSE(FindStateValue("TRUE", 48, &value));
  // The operation names apply to every state; a control text cannot reach
  // this one, though, as the tokenizer splits it at the underscore (see the
  // statement cases).
  EXPECT_TRUE(FindStateValue("MODULATEALPHA_ADDCOLOR", 99, &value));
  EXPECT_EQ(value, 18u);
  EXPECT_TRUE(FindRenderStateKeyword("ZBIAS", &value));
  EXPECT_EQ(value, 47u);
  // With no such keyword the parser skips the tokens of "FogEnable=False;" and records nothing,
  // without an error.
  EXPECT_FALSE(FindRenderStateKeyword("FOGENABLE", &value));
}

TEST(ControlEffectTablesTest, EveryBuiltInTextParsesComplete) {
  const struct {
    int kind;
    std::vector<std::pair<std::string, size_t>> techniques;  // name, passes
    // The union over the techniques of one kind, compared as a set: neither the order nor the
    // repeated use of a name matters.
    std::vector<std::string> placeholders;
  } kinds[] = {
      {0, {{"t0", 1}, {"t1", 1}, {"t2", 1}, {"atirage128", 1}}, {"ATF", "Diff", "DTCC"}},
      {1, {{"t0", 1}, {"t1", 1}, {"atirage128", 1}, {"tnotsupported", 1}}, {"ATF", "Diff", "DTCC", "Alpha", "ATCC"}},
      {2, {{"t0", 1}, {"t1", 1}, {"t2", 1}, {"atirage128", 1}}, {"ATF", "Diff", "DTCC", "Light", "LTCC"}},
      {3, {{"t0", 1}, {"t1", 1}, {"t2", 1}}, {"ATF", "Diff", "DTCC", "Env"}},
      {4, {{"t0", 1}}, {"Env"}},
      {5, {{"t0", 1}, {"t1", 2}, {"SimpleEnvironment", 1}}, {"ATF", "Diff", "DTCC", "Env", "EnvAlpha", "EATCC"}},
      {6, {{"t0", 1}, {"t1", 1}}, {"ATF", "Diff", "DTCC", "Projection"}},
      {7, {{"t0", 1}}, {"ATF", "DTCC", "Projection", "Alpha"}},
      {8, {{"t0", 1}, {"t1", 1}}, {"Projection"}},
      {9, {{"t0", 2}, {"t1", 2}, {"t2", 1}}, {"ATF", "Diff", "DTCC", "Projection", "Env", "EnvAlpha", "EATCC"}},
      {10, {{"t0", 2}, {"t1", 1}}, {"ATF", "Diff", "DTCC", "Env", "Light", "LightTCI"}},
      {11, {{"t0", 1}, {"t1", 2}, {"t2", 1}}, {"ATF", "Diff", "DTCC", "Projection", "Light", "LTCC"}},
  };
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.kind);
    ControlTechniqueList list;
    EXPECT_EQ(Parse(ControlEffectTexts(k.kind).text, &list), "");
    ASSERT_EQ(list.techniques.size(), k.techniques.size());
    std::set<std::string> placeholders;
    for (size_t i = 0; i < list.techniques.size(); ++i) {
      const ControlTechnique& t = list.techniques[i];
      EXPECT_TRUE(t.ready) << t.name;
      EXPECT_EQ(t.name, k.techniques[i].first);
      EXPECT_EQ(t.passes.size(), k.techniques[i].second) << t.name;
      for (const auto& v : t.variables) {
        placeholders.insert(v->name);
        // A variable's pass is an index into the technique's passes, so a larger number would make
        // a setter write outside the list.
        EXPECT_LT(v->pass, t.GetPassCount());
      }
      // Direct3D 8 has eight texture stages, numbered 0 to 7.
      for (const ControlPass& pass : t.passes)
        for (const StageStateEntry& e : pass.stageStates) EXPECT_LT(e.stage, 8u) << t.name;
    }
    EXPECT_EQ(placeholders, std::set<std::string>(k.placeholders.begin(), k.placeholders.end()));
  }
  // Technique 3 of this kind has no placeholders, so setting variables on it can change nothing.
  ControlTechniqueList kind1;
  Parse(ControlEffectTexts(1).text, &kind1);
  EXPECT_TRUE(kind1.techniques[3].variables.empty()) << "tnotsupported";
}

TEST(ControlEffectTablesTest, DiffuseTechniqueRecords) {
  ControlTechniqueList list;
  Parse(ControlEffectTexts(kControlDiffuse).text, &list);
  const ControlTechnique& t0 = list.techniques[0];
  const Entries e = EntriesOf(t0.passes[0]);
  // State 60 is the texture factor; its value stays 0 until the ATF variable is set.
  EXPECT_EQ(e.render, (std::vector<std::pair<uint32_t, uint32_t>>{{60, 0}}));
  EXPECT_EQ(e.stage, (std::vector<std::vector<uint32_t>>{
                         {0, 2, 2}, {0, 3, 0}, {0, 1, 4}, {0, 5, 2}, {0, 6, 3}, {0, 4, 4}, {0, 11, 0}, {1, 1, 1},
                         {1, 4, 1}}));
  // Both stages are recorded with null pointers. Stage 0 gets its texture later through the Diff
  // variable.
  EXPECT_EQ(e.textures, (std::vector<std::pair<uint32_t, IDirect3DBaseTexture8*>>{{0, nullptr}, {1, nullptr}}));
  ASSERT_EQ(t0.variables.size(), 3u);
  EXPECT_EQ(t0.variables[0]->name, "ATF");
  EXPECT_EQ(static_cast<CVariableRenderState&>(*t0.variables[0]).state, 60u);
  EXPECT_EQ(t0.variables[0]->entry, 0);
  EXPECT_EQ(t0.variables[1]->name, "Diff");
  EXPECT_EQ(t0.variables[1]->entry, 0);
  EXPECT_EQ(t0.variables[2]->name, "DTCC");
  // Counting from 0, entry 6 is the row {0, 11, 0} above, the texture coordinate index of stage 0.
  EXPECT_EQ(t0.variables[2]->entry, 6);
  EXPECT_EQ(static_cast<CVariableTextureStageState&>(*t0.variables[2]).type, 11u);

  const ControlTechnique& t1 = list.techniques[1];
  // This technique has no ATF variable, so Diff moves up to index 0; callers have to look
  // variables up by name.
  ASSERT_EQ(t1.variables.size(), 2u);
  EXPECT_EQ(t1.variables[0]->name, "Diff");
  EXPECT_EQ(t1.variables[1]->name, "DTCC");
  EXPECT_EQ(t1.variables[1]->entry, 4);
}

// ---------------------------------------------------------------------------
// entries, variables, copies

TEST(ControlTechniqueTest, EntriesAreFoundOrAppended) {
  ControlPass pass;
  // With index -1 the call searches for an equal entry and returns its index, or appends a new
  // one. The repeated call thus returns 0 again and leaves the list as it was.
  EXPECT_EQ(AddStageStateEntry(pass, -1, 0, 1, 4), 0);
  EXPECT_EQ(AddStageStateEntry(pass, -1, 0, 1, 4), 0);
  EXPECT_EQ(AddStageStateEntry(pass, -1, 0, 1, 1), 1) << "same state, other value: both stay";
  EXPECT_EQ(pass.stageStates.size(), 2u);
  // An index of 0 or more overwrites that entry in place: the value 4 becomes 7 and no entry is
  // added.
  EXPECT_EQ(AddStageStateEntry(pass, 0, 0, 1, 7), 0);
  EXPECT_EQ(pass.stageStates[0].value, 7u);
  EXPECT_EQ(AddRenderStateEntry(pass, -1, 60, 0), 0);
  EXPECT_EQ(AddTextureEntry(pass, -1, 1, nullptr), 0);
  EXPECT_EQ(AddTextureEntry(pass, -1, 1, nullptr), 0);
}

TEST(ControlTechniqueTest, VariablesWriteTheirEntriesAndCopiesOwnClones) {
  ControlTechniqueList list;
  Parse("tech t { pass p { TextureFactor=<ATF>; ColorOp[0]=<Op>; Texture[0]=<Tex>; } }", &list);
  ControlTechnique& t = list.techniques[0];
  // Setting a variable writes straight into the pass entry it points at. The indexes follow the
  // text: 0 is ATF, 1 is Op, 2 is Tex.
  SetControlVariable(t, 0, 0x80000000u);
  SetControlVariable(t, 1, 5);
  SetControlVariable(t, 2, 9);  // a texture variable takes no value
  SetControlVariable(t, 3, 9);  // beyond the variables
  auto* texture = NewTexture();
  SetTextureVariable(t, 2, texture);
  SetTextureVariable(t, 0, texture);  // not a texture variable
  EXPECT_EQ(t.passes[0].renderStates[0].value, 0x80000000u);
  EXPECT_EQ(t.passes[0].stageStates[0].value, 5u);
  EXPECT_EQ(t.passes[0].textures[0].texture, texture);
  // Still one entry: the new value replaced the placeholder's 0 instead of being appended beside
  // it.
  EXPECT_EQ(t.passes[0].renderStates.size(), 1u);

  // Variables are held by pointer, so a copy has to clone them; the loop checks for new objects
  // with the same name and type.
  ControlTechnique copy = t;
  ASSERT_EQ(copy.variables.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_NE(copy.variables[i].get(), t.variables[i].get());
    EXPECT_EQ(copy.variables[i]->name, t.variables[i]->name);
    EXPECT_EQ(copy.variables[i]->GetType(), t.variables[i]->GetType());
  }
  // A variable finds its entry by pass and index, not by address, so the clone writes 6 into the
  // copy's pass while the original keeps 5.
  SetControlVariable(copy, 1, 6);
  EXPECT_EQ(t.passes[0].stageStates[0].value, 5u) << "the copy's passes are its own";
  texture->Release();
}

// ---------------------------------------------------------------------------
// applying, validating, choosing

TEST_F(ControlEffectDeviceTest, PassAppliesStatesInOrderThroughTheCache) {
  ControlPass pass;
  AddRenderStateEntry(pass, -1, D3DRS_ZFUNC, D3DCMP_GREATER);
  AddStageStateEntry(pass, -1, 0, D3DTSS_COLOROP, D3DTOP_ADD);
  AddStageStateEntry(pass, -1, 0, D3DTSS_COLOROP, D3DTOP_DISABLE);
  AddTextureEntry(pass, -1, 1, nullptr);
  ApplyControlPass(pass, &device);
  // Render states go out before stage states, each group in list order. Both ColorOp values are
  // sent, and the later one is what the device ends up with.
  EXPECT_EQ(device.stateCalls, (std::vector<StateCall>{{kRenderState, D3DRS_ZFUNC, D3DCMP_GREATER},
                                                       {0, D3DTSS_COLOROP, D3DTOP_ADD},
                                                       {0, D3DTSS_COLOROP, D3DTOP_DISABLE}}));
  EXPECT_EQ(device.textureCalls.size(), 1u);
  device.ClearRecords();
  ApplyControlPass(pass, &device);
  // Each of the two ColorOp values differs from the one set just before it, so even a cache of the
  // last value could not skip either.
  EXPECT_EQ(device.stateCalls,
            (std::vector<StateCall>{{0, D3DTSS_COLOROP, D3DTOP_ADD}, {0, D3DTSS_COLOROP, D3DTOP_DISABLE}}))
      << "the cache skips the render state it already holds";
  EXPECT_EQ(device.textureCalls.size(), 1u) << "textures always reach the device";
}

TEST_F(ControlEffectDeviceTest, ValidationAndChoice) {
  ControlTechniqueList list;
  Parse("tech wide { pass p { Texture[0]=NULL; Texture[1]=<T>; Texture[2]=NULL; } }"
        "tech failing { pass p { ColorOp[0]=Modulate; } }"
        "tech good { pass p { TextureFactor=<ATF>; Texture[0]=<T>; Texture[1]=NULL; } }",
        &list);
  // "good" binds as many textures as the card takes, "wide" one more.
  device.caps.MaxSimultaneousTextures = 2;
  // One refusal is queued. "wide" has three textures for a limit of two and is dropped without
  // using it up; otherwise "failing" would pass and be chosen before "good".
  device.validateResults = {D3DERR_UNSUPPORTEDCOLOROPERATION};
  LogWatch log;
  const ControlTechnique chosen = ChooseControlTechnique(list, &device);
  EXPECT_EQ(chosen.name, "good");
  EXPECT_TRUE(chosen.ready);
  ASSERT_EQ(chosen.variables.size(), 2u);
  // The choice is a copy with its own variables, so setting them leaves the parsed list unchanged.
  EXPECT_NE(chosen.variables[0].get(), list.techniques[2].variables[0].get());
  EXPECT_NE(log.Text().find("Validation technique failed\n"), std::string::npos);
  EXPECT_NE(log.Text().find("ValidateDevice on tech failing failed(Error: "), std::string::npos) << log.Text();

  // The queued result was used up by the first choice and has to be set again. With "good"
  // excluded, no candidate is left and the returned technique is not ready.
  list.excluded.insert("good");
  device.validateResults = {D3DERR_UNSUPPORTEDCOLOROPERATION};
  EXPECT_FALSE(ChooseControlTechnique(list, &device).ready);
  EXPECT_TRUE(ValidateControlTechnique(ControlTechnique(), &device)) << "no passes, nothing to refuse";
}

// ---------------------------------------------------------------------------
// the diffuse control effect

TEST_F(ControlEffectDeviceTest, DiffuseEffectBindsTheMapAndItsAlpha) {
  DiffuseMap map;
  auto* first = NewTexture();
  map.AddTexture(first);
  map.m_TexCoordIndex = 1;
  // The alpha factor goes into the top byte of the texture factor: 0x80 becomes 0x80000000.
  map.SetAlphaFactor(0x80);
  CDiffuseEffect effect(&device, &map);
  // IsReady is static because the technique belongs to the class, not to one effect.
  ASSERT_TRUE(CDiffuseEffect::IsReady());
  EXPECT_EQ(effect.GetPassCount(), 1);
  device.ClearRecords();
  effect.Apply(&device, 0);
  EXPECT_EQ(device.RenderState(D3DRS_TEXTUREFACTOR), 0x80000000u);
  EXPECT_EQ(device.BoundTexture(0), first);
  EXPECT_EQ(device.StageState(0, D3DTSS_TEXCOORDINDEX), 1u);
  EXPECT_EQ(device.StageState(0, D3DTSS_COLOROP), DWORD(D3DTOP_MODULATE));
  EXPECT_EQ(device.RenderState(D3DRS_ALPHABLENDENABLE), 0u) << "no pass blends";

  // A second effect reuses the technique without validating again.
  const int validations = device.validations;
  DiffuseMap other;
  auto* second = NewTexture();
  other.AddTexture(second);
  CDiffuseEffect another(&device, &other);
  EXPECT_EQ(device.validations, validations);
  // Both effects share one technique, so Apply has to write its own map's texture and factor into
  // it each time; otherwise the first map's values would still be there.
  another.Apply(&device, 0);
  EXPECT_EQ(device.BoundTexture(0), second);
  // A map whose alpha factor was never set counts as opaque, 0xFF in the top byte.
  EXPECT_EQ(device.RenderState(D3DRS_TEXTUREFACTOR), 0xFF000000u);

  device.ClearRecords();
  effect.Apply(&device, 1);  // no such pass
  effect.Apply(&device, -1);
  EXPECT_TRUE(device.stateCalls.empty());
  EXPECT_TRUE(device.textureCalls.empty());
  first->Release();
  second->Release();
}

TEST_F(ControlEffectDeviceTest, DiffuseEffectOnADeviceThatTakesOnlyT2) {
  device.validateResults = {E_FAIL, E_FAIL};  // t0 and t1 refused
  DiffuseMap map;
  auto* texture = NewTexture();
  map.AddTexture(texture);
  // If t2 did write the factor, this value would show up as 0x10000000 in the last check.
  map.SetAlphaFactor(0x10);
  CDiffuseEffect effect(&device, &map);
  ASSERT_TRUE(CDiffuseEffect::IsReady());
  EXPECT_EQ(ControlEffectTexts(kControlDiffuse).technique.name, "t2");
  // A marker value, set through the shared render device so that its cache knows the value too. It
  // must survive Apply.
  CRenderDevice::Instance()->SetRenderState(D3DRS_TEXTUREFACTOR, 0x12345678);
  effect.Apply(&device, 0);
  EXPECT_EQ(device.BoundTexture(0), texture);
  EXPECT_EQ(device.RenderState(D3DRS_TEXTUREFACTOR), 0x12345678u) << "t2 has no texture factor";
  texture->Release();
}

TEST_F(ControlEffectDeviceTest, NoValidatedTechniqueMakesApplyDoNothing) {
  device.caps.MaxSimultaneousTextures = 1;  // every diffuse technique binds two stages
  DiffuseMap map;
  // The log watch has to exist before the effects, since the messages are written while they are
  // constructed.
  LogWatch log;
  CDiffuseEffect effect(&device, &map);
  CDiffuseEffect again(&device, &map);
  EXPECT_FALSE(CDiffuseEffect::IsReady());
  const std::string text = log.Text();
  const size_t first = text.find("DiffuseEffect: no techniques were validated!\n");
  ASSERT_NE(first, std::string::npos);
  // Starting one character after the first hit finds a second message, not the same one again.
  EXPECT_NE(text.find("DiffuseEffect: no techniques were validated!\n", first + 1), std::string::npos)
      << "each construction tries again";
  device.ClearRecords();
  effect.Apply(&device, 0);
  EXPECT_TRUE(device.stateCalls.empty());
  EXPECT_TRUE(device.textureCalls.empty());
}
