// Effect records: variables and their type rule, the typed setters, the
// technique copy, map conditions and vertex semantics.
#include <gtest/gtest.h>

#include "TextTestSupport.h"
#include "graphics/effects/Effect.h"

using d3dapp_test::LogWatch;

namespace {

// Tests the effect records built directly in code, without a parser or a device. A technique holds
// named variables, and its passes point at the same variables, so a value set by name is what a
// pass reads. The helper sets up that link for each name by noting its use in pass 0 and handing
// the variable to a render state of the pass. The tests then check what setters may change and
// that copies keep the link within themselves. Map conditions, vertex semantics and the splitting
// of script text are covered separately.
EffectTechnique TechniqueWith(const std::vector<std::string>& names, const char* effectName = "Fx") {
  EffectTechnique technique;
  technique.SetEffectName(effectName);
  EffectPass pass;
  for (const std::string& name : names) {
    technique.NoteVariableUse(name, 0);
    pass.AddRenderState(60, 0, technique.GetVariable(name));
  }
  technique.AddPass(pass);
  return technique;
}

}  // namespace

TEST(EffectTest, UnwrittenVariablesReadAsZeroIdentityAndNoTexture) {
  const EffectVariable v("Name", "Fx");
  EXPECT_EQ(v.dwordValue, 0u);
  EXPECT_EQ(v.vectorValue[0] + v.vectorValue[1] + v.vectorValue[2] + v.vectorValue[3], 0.0f);
  EXPECT_EQ(v.matrixValue._11, 1.0f);
  EXPECT_EQ(v.matrixValue._44, 1.0f);
  EXPECT_EQ(v.matrixValue._12, 0.0f);
  EXPECT_EQ(v.matrixValue._41, 0.0f);
  EXPECT_EQ(v.texture, nullptr);
  EXPECT_EQ(v.type, EffectVariable::kUnset);
  EXPECT_EQ(v.GetName(), "Name");
  EXPECT_EQ(v.effectName, "Fx");
}

TEST(EffectTest, FirstTypedWriteFixesTheType) {
  EffectTechnique technique = TechniqueWith({"A", "B"});
  LogWatch log;
  technique.SetDword("A", 7);
  const float vector[4] = {1, 2, 3, 4};
  // The write is dropped whole: the type stays as the first write set it, and the vector part
  // keeps its zeros.
  technique.SetVector("A", vector);  // another type: ignored without a word
  EXPECT_EQ(technique.FindVariable("A")->type, EffectVariable::kDword);
  EXPECT_EQ(technique.FindVariable("A")->dwordValue, 7u);
  EXPECT_EQ(technique.FindVariable("A")->vectorValue[0], 0.0f);
  technique.SetDword("A", 9);
  EXPECT_EQ(technique.FindVariable("A")->dwordValue, 9u);

  float matrix[16] = {};
  // Index 12 is 3 * 4 + 0, the first element of the fourth row, which is why _41 reads 5 below.
  matrix[12] = 5;
  technique.SetMatrix("B", matrix);
  technique.SetDword("B", 3);
  EXPECT_EQ(technique.FindVariable("B")->type, EffectVariable::kMatrix);
  EXPECT_EQ(technique.FindVariable("B")->matrixValue._41, 5.0f);
  EXPECT_EQ(technique.FindVariable("B")->dwordValue, 0u);
  // Checked after both mismatched writes, one on each variable, so it covers the two of them.
  EXPECT_EQ(log.Text(), "");
}

// Setters never make a variable; a name no pass of this technique named is
// logged with the technique's effect name.
TEST(EffectTest, SetterOnAMissingNameLogsAndChangesNothing) {
  EffectTechnique first = TechniqueWith({"Shared"}, "Water");
  // Has the same effect name as the first technique but no variables. A setter looks only in its
  // own technique, so sharing the effect name does not help.
  EffectTechnique second = TechniqueWith({}, "Water");
  LogWatch log;
  second.SetDword("Shared", 1);
  EXPECT_NE(log.Text().find("Error: Can't find variable \"Shared\" in effect \"Water\"\n"), std::string::npos)
      << log.Text();
  EXPECT_EQ(second.FindVariable("Shared"), nullptr);
  EXPECT_EQ(second.GetVariableCount(), 0u);
  EXPECT_EQ(first.FindVariable("Shared")->dwordValue, 0u);
}

TEST(EffectTest, TechniqueCopiesOwnTheirNamedVariables) {
  EffectTechnique source = TechniqueWith({"TextureFactor"});
  // GetPass gives read-only access. The cast lets the test add a second state to the pass that is
  // already inside the technique, before any copy is made.
  EffectPass& pass = const_cast<EffectPass&>(source.GetPass(0));
  // With a null variable the state makes its own, named LocalRenderState, and stores the literal 1
  // in it.
  pass.AddRenderState(27, 1, EffectVariablePtr());  // a literal: local variable
  source.SetDword("TextureFactor", 0x11);

  // Covers both ways of copying: a goes through the copy constructor, b through assignment over an
  // existing technique.
  EffectTechnique a(source), b;
  b = source;
  // Three different values in source, a and b would expose any variable still shared between them.
  a.SetDword("TextureFactor", 0xAA);
  b.SetDword("TextureFactor", 0xBB);
  EXPECT_EQ(source.FindVariable("TextureFactor")->dwordValue, 0x11u);
  EXPECT_EQ(a.FindVariable("TextureFactor")->dwordValue, 0xAAu);
  EXPECT_EQ(b.FindVariable("TextureFactor")->dwordValue, 0xBBu);
  // The copy's pass reads the copy's variable.
  EXPECT_EQ(a.GetPass(0).renderStates[0].variable.get(), a.FindVariable("TextureFactor"));
  EXPECT_EQ(b.GetPass(0).renderStates[0].variable->dwordValue, 0xBBu);
  // The literal keeps its value in both copies.
  EXPECT_EQ(a.GetPass(0).renderStates[1].variable->dwordValue, 1u);
  EXPECT_EQ(b.GetPass(0).renderStates[1].variable->dwordValue, 1u);
  EXPECT_EQ(a.GetPass(0).renderStates[1].variable->name, "LocalRenderState");
  EXPECT_TRUE(a.UsesVariable("TextureFactor"));
  ASSERT_NE(a.VariableUse("TextureFactor"), nullptr);
  // The set holds pass indices; the helper noted the use for pass 0 only.
  EXPECT_EQ(*a.VariableUse("TextureFactor"), std::set<int32_t>{0});

  // Assigning a technique to itself changes nothing.
  EffectTechnique& self = a;
  // Assignment must not drop the technique's own variables before reading them; otherwise the
  // value 0xAA or the link from the pass would be lost.
  a = self;
  EXPECT_EQ(a.GetPass(0).renderStates[0].variable.get(), a.FindVariable("TextureFactor"));
  EXPECT_EQ(a.FindVariable("TextureFactor")->dwordValue, 0xAAu);

  // An effect copy copies its techniques the same way.
  Effect effect;
  effect.SetName("Fx");
  effect.AddTechnique(source);
  Effect copy;
  copy = effect;
  copy.GetTechnique(0).SetDword("TextureFactor", 5);
  EXPECT_EQ(effect.GetTechnique(0).FindVariable("TextureFactor")->dwordValue, 0x11u);
}

TEST(EffectTest, EffectNameReachesEveryVariable) {
  EffectTechnique technique = TechniqueWith({"A"}, "Old");
  Effect effect;
  effect.SetName("New");
  // Adds a copy and gives that copy the effect's name, down to its variables. The technique passed
  // in keeps its old name, as the last check shows.
  effect.AddTechnique(technique);
  EXPECT_EQ(effect.GetTechnique(0).GetEffectName(), "New");
  EXPECT_EQ(effect.GetTechnique(0).FindVariable("A")->effectName, "New");
  EXPECT_EQ(technique.FindVariable("A")->effectName, "Old");
}

TEST(EffectTest, MapConditions) {
  const struct {
    std::vector<const char*> conditions;
    std::vector<std::string> maps;
    bool matches;
  } cases[] = {
      {{"Diffuse"}, {"Diffuse"}, true},
      {{"Diffuse", "Light"}, {"Light", "Diffuse"}, true},
      {{"Diffuse"}, {"Diffuse", "Light"}, false},
      {{"Diffuse", "Light", "Bump"}, {"Diffuse", "Light"}, false},
      {{"Diffuse", "Diffuse"}, {"Diffuse", "Bump"}, true},  // counts equal, every kind present
      {{"diffuse"}, {"Diffuse"}, false},
      {{}, {}, true},
      {{}, {"Diffuse"}, false},
      {{"Diffuse"}, {}, false},
  };
  // The counts must be equal and each condition's kind must be among the maps. With conditions
  // Diffuse, Diffuse and maps Diffuse, Bump, both tests pass, so the match succeeds although
  // nothing asks for Bump.
  for (const auto& c : cases) {
    Effect effect;
    for (const char* kind : c.conditions) effect.AddCondition(kind, nullptr);
    EXPECT_EQ(effect.MatchesMaps(c.maps), c.matches) << c.conditions.size() << " conditions, " << c.maps.size() << " maps";
  }
  Effect typed;
  typed.AddCondition("Diffuse", "Cube");
  typed.AddCondition("Light", nullptr);
  EXPECT_EQ(typed.GetConditions()[0], Effect::Condition("Diffuse", "Cube"));
  // A null type is stored as an empty string, so conditions can be compared as plain pairs of
  // strings.
  EXPECT_EQ(typed.GetConditions()[1], Effect::Condition("Light", ""));
}

TEST(EffectTest, VertexSemantics) {
  EffectPass pass;
  pass.SetVertexSemantics({"Normal", "Tangent"});
  EXPECT_EQ(pass.vertexSemantics.to_ulong(), 0b01010u);
  EXPECT_TRUE(pass.UsesTangent());
  // Calls add to the set instead of replacing it: the bit for Normal from the first call is still
  // there, and Color adds bit 0, turning 0b01010 into 0b01011.
  pass.SetVertexSemantics({"tangent", "Color"});  // unknown names count as Position
  EXPECT_EQ(pass.vertexSemantics.to_ulong(), 0b01011u);
  // Clears the bits. Without it the next result would still contain those for Normal and Tangent.
  pass.Clear();
  EXPECT_EQ(pass.vertexSemantics.size(), 5u);
  EXPECT_EQ(pass.vertexSemantics.to_ulong(), 0u);
  pass.SetVertexSemantics({"Binormal", "TexCoord1", "Position"});
  EXPECT_EQ(pass.vertexSemantics.to_ulong(), 0b10101u);

  EffectTechnique empty;
  // A pass index that does not exist answers false.
  EXPECT_FALSE(empty.PassUsesTangent(0));
  EffectTechnique technique;
  technique.AddPass(EffectPass());
  EffectPass tangent;
  tangent.SetVertexSemantics({"Tangent"});
  technique.AddPass(tangent);
  EXPECT_FALSE(technique.PassUsesTangent(0));
  EXPECT_TRUE(technique.PassUsesTangent(1));
}

TEST(EffectTest, MetaTextSplitsIntoPiecesAndBlocks) {
  CLuaMetaText text;
  text.SetSource("a<lua>print('x')</lua>b<lua>\nprint(1, 2.5)\n</lua>");
  ASSERT_EQ(text.pieces, (std::vector<std::string>{"a", "b"}));
  ASSERT_EQ(text.blocks.size(), 2u);
  EXPECT_EQ(text.blocks[1].first, "\nprint(1, 2.5)\n");
  // The order is piece "a", block 0, piece "b", block 1. An index counts within its own list, so
  // the third entry is piece 1.
  ASSERT_EQ(text.order.size(), 4u);
  EXPECT_TRUE(text.order[1].isBlock);
  EXPECT_FALSE(text.order[2].isBlock);
  EXPECT_EQ(text.order[2].index, 1);

  // Replaces the earlier pieces and blocks. A tag that is never closed makes no block; the whole
  // text stays one piece.
  text.SetSource("<lua> never closed");
  EXPECT_FALSE(text.HasBlocks());
  EXPECT_EQ(text.pieces, std::vector<std::string>{"<lua> never closed"});

  // A meta effect keeps its name and Condition from the raw text; the first
  // block of each counts.
  Effect effect;
  LogWatch log;
  EXPECT_TRUE(effect.LoadMeta(
      "<Effect><Name>Meta</Name><Name>Other</Name><Condition><Texture>Diffuse</Texture></Condition>"
      "<Condition><Texture>Bump</Texture></Condition><lua>print('<Technique/>')</lua></Effect>"));
  EXPECT_TRUE(effect.IsMeta());
  EXPECT_FALSE(effect.IsCompiled());
  EXPECT_EQ(effect.GetName(), "Meta");
  EXPECT_EQ(effect.GetConditions(), (std::vector<Effect::Condition>{{"Diffuse", ""}}));
  EXPECT_EQ(effect.GetTechniqueCount(), 0u);
  // A second Condition is reported and its Bump ignored, while a second Name is passed over
  // without a message.
  EXPECT_NE(log.Text().find("Error: second Condition block in meta effect \n"), std::string::npos);
  EXPECT_EQ(log.Text().find("second Name"), std::string::npos);

  Effect plain;
  plain.SetName("Kept");
  // Without a script block the call returns false and leaves the effect untouched, including the
  // name set before.
  EXPECT_FALSE(plain.LoadMeta("<Effect><Name>Plain</Name></Effect>"));
  EXPECT_FALSE(plain.IsMeta());
  EXPECT_EQ(plain.GetName(), "Kept");
}
