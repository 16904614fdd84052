#include <gtest/gtest.h>

#include "TuningTestSupport.h"

using namespace TuningControl;
using tuningtest::LogWatch;

namespace {
PathParts P(std::initializer_list<const char*> parts) { return PathParts(parts.begin(), parts.end()); }

CLeafDescription Limits(float lo, float hi, int32_t stepExponent, int32_t type = kTypeFloat) {
  CLeafDescription d;
  d.m_Minimum = lo;
  d.m_bHasMinimum = true;
  d.m_Maximum = hi;
  d.m_bHasMaximum = true;
  d.m_StepExponent = stepExponent;
  d.m_Type = type;
  return d;
}

CLeafDescription AspectPresets(int32_t precision = kNoPrecision) {
  CLeafDescription d;
  d.m_Precision = precision;
  d.m_Presets = {{"A", 1.33f}, {"B", 1.25f}, {"C", 1.78f}, {"D", 1.6f}};
  return d;
}
}  // namespace

TEST(TuningTreeTest, PathsCreateInOrderAndKeepBranchAndLeafNamesApart) {
  CBranch root;
  root.SetRoot(true);
  root.SetLeaf(P({"Water", "HighQuality", "Effect", "RefractFOV"}), CLeafDescription(), {1.0f});
  root.SetLeaf(P({"Water", "HighQuality"}), CLeafDescription(), {1.0f});
  CLeaf* leaf = root.FindLeaf(P({"Water", "HighQuality"}));
  CBranch* branch = root.FindBranch(P({"Water", "HighQuality"}));
  ASSERT_NE(leaf, nullptr);
  ASSERT_NE(branch, nullptr);
  EXPECT_NE(static_cast<CNode*>(leaf), static_cast<CNode*>(branch));
  EXPECT_NE(branch->FindLeaf(P({"Effect", "RefractFOV"})), nullptr);

  root.SetLeaf(P({"pos"}), CLeafDescription(), {1.0f});
  EXPECT_EQ(root.FindLeaf(P({"Pos"})), nullptr) << "names are case-sensitive";
  EXPECT_EQ(root.FindLeaf(P({"Water", "Missing"})), nullptr);
  EXPECT_EQ(root.FindBranch(P({"Missing", "Water"})), nullptr);

  CBranch order;
  order.SetLeaf(P({"A", "B"}), CLeafDescription(), {});
  order.SetLeaf(P({"C", "E"}), CLeafDescription(), {});
  order.SetLeaf(P({"A", "D"}), CLeafDescription(), {});
  std::string names;
  for (const CBranch& b : order.GetBranches()) names += b.GetName();
  for (const CLeaf& l : order.GetBranches().front().GetLeaves()) names += l.GetName();
  EXPECT_EQ(names, "ACBD");
  EXPECT_EQ(order.FindLeaf(P({"A", "B"}))->PeekValues().size(), 1u) << "an assigned leaf always holds a value";
}

TEST(TuningTreeTest, EmptyPathIsLoggedAndCreatesNothing) {
  CBranch root;
  LogWatch log;
  EXPECT_EQ(root.FindLeaf({}), nullptr);
  EXPECT_EQ(root.FindBranch({}), nullptr);
  EXPECT_EQ(root.SetLeaf({}, CLeafDescription(), {1.0f}), nullptr);
  ASSERT_EQ(log.Lines().size(), 3u);
  for (const std::string& line : log.Lines()) EXPECT_EQ(line.rfind("Error in engine/src/utils/TuningTree.cpp, line ", 0), 0u) << line;
  EXPECT_TRUE(root.GetBranches().empty());
  EXPECT_TRUE(root.GetLeaves().empty());
}

TEST(TuningTreeTest, LineLayoutFollowsOpenShownAndVectorFlags) {
  CBranch root;
  root.SetRoot(true);
  root.SetOpen(true);
  root.SetLeaf(P({"B", "x"}), CLeafDescription(), {1.0f});
  EXPECT_EQ(root.GetLineCount(), 2) << "open root, closed branch";
  root.FindBranch(P({"B"}))->SetOpen(true);
  EXPECT_EQ(root.GetLineCount(), 3);

  CLeafDescription vector;
  vector.m_bVector = true;
  root.SetLeaf(P({"L", "V"}), vector, {1.0f, 2.0f, 3.0f});
  root.FindBranch(P({"L"}))->SetOpen(true);
  CLeaf* v = root.FindLeaf(P({"L", "V"}));
  EXPECT_EQ(root.GetLineCount(), 5) << "closed vector leaf takes one line";
  v->SetOpen(true);
  EXPECT_EQ(root.GetLineCount(), 8);
  // Lines: 0 root, 1 B, 2 x, 3 L, 4 V, 5..7 its values.
  const struct {
    const char* name;
    int line;
    const CNode* node;
    int32_t index;
    const char* path;
  } items[] = {
      {"root", 0, &root, -1, ""},
      {"branch", 1, root.FindBranch(P({"B"})), -1, "B"},
      {"scalar leaf", 2, root.FindLeaf(P({"B", "x"})), 0, "B.x"},
      {"vector own line", 4, v, -1, "L.V"},
      {"second value", 6, v, 1, "L.V"},
      {"past the end", 8, nullptr, 0, ""},
  };
  for (const auto& c : items) {
    CSelection s = root.GetItemAt(c.line, "");
    EXPECT_EQ(s.node, c.node) << c.name;
    EXPECT_EQ(s.valueIndex, c.index) << c.name;
    EXPECT_EQ(s.path, c.path) << c.name;
  }

  const struct {
    const char* name;
    PathParts path;
    int32_t index;
    int expected;
  } lines[] = {
      {"empty path", {}, -1, 0},
      {"branch", P({"L"}), -1, 3},
      {"scalar", P({"B", "x"}), 0, 2},
      {"vector own line", P({"L", "V"}), -1, 4},
      {"vector value", P({"L", "V"}), 2, 7},
      {"one part naming nothing", P({"Nothing"}), -1, 0},
      {"first part names no branch", P({"Nothing", "x"}), -1, kHiddenLine},
  };
  for (const auto& c : lines) EXPECT_EQ(root.GetLineOf(c.path, c.index), c.expected) << c.name;

  root.FindLeaf(P({"B", "x"}))->MarkUnused();
  EXPECT_EQ(root.GetLineOf(P({"B", "x"}), 0), kHiddenLine);
  EXPECT_EQ(root.GetLineOf(P({"B"}), -1), kHiddenLine) << "a branch whose leaves are all unused is not listed";
  EXPECT_EQ(root.GetLineCount(), 6);
}

TEST(TuningTreeTest, ClampStepAndPresetsFollowTheDescription) {
  const struct {
    const char* name;
    CLeafDescription description;
    float start;
    std::vector<int> steps;
    float expected;
    bool presetMode = false;
  } cases[] = {
      {"one step of 0.1", Limits(0, 1, -1), 0.5f, {1}, 0.6f},
      {"stops at the maximum", Limits(0, 1, -1), 0.5f, {1, 1, 1, 1, 1, 1, 1}, 1.0f},
      {"stops at the minimum", Limits(0, 1, -1), 0.1f, {-1, -1}, 0.0f},
      {"maximum wins over a larger minimum", Limits(2, 1, 0), 0.0f, {1}, 1.0f},
      {"bool clamps to one", Limits(-10, 10, 0, kTypeBool), 0.3f, {0}, 1.0f},
      {"bool stays zero", Limits(-10, 10, 0, kTypeBool), 0.0f, {0}, 0.0f},
      {"preset after the match", AspectPresets(), 1.6f, {1}, 1.33f},
      {"preset back from the first", AspectPresets(), 1.33f, {-1}, 1.6f},
      {"no match steps to the first", AspectPresets(), 1.5f, {1}, 1.33f, true},
      {"precision -3 matches 1.3302", AspectPresets(-3), 1.3302f, {1}, 1.25f},
  };
  for (const auto& c : cases) {
    CBranch root;
    CLeaf* leaf = root.SetLeaf(P({"X"}), c.description, {c.start});
    if (c.presetMode) leaf->SetPresetMode(0, true);
    for (int s : c.steps) {
      if (s == 0) leaf->GetValues()[0].Clamp();
      leaf->StepValue(0, s);
    }
    EXPECT_NEAR(leaf->PeekValues()[0].Get(), c.expected, 1e-5) << c.name;
  }
}

TEST(TuningTreeTest, PresetModeWithoutPresetsStepsNumerically) {
  CBranch root;
  CLeaf* leaf = root.SetLeaf(P({"X"}), AspectPresets(), {1.6f});
  ASSERT_TRUE(leaf->PeekValues()[0].IsPresetMode());
  // A later line for the leaf drops the presets while the value is in preset mode.
  leaf->Assign(CLeafDescription(), {});
  EXPECT_FALSE(leaf->PeekValues()[0].IsPresetMode());
  leaf->StepValue(0, 1);
  EXPECT_NEAR(leaf->PeekValues()[0].Get(), 2.6f, 1e-5);
  EXPECT_EQ(leaf->PeekValues()[0].GetText(), "2.600000");
}

TEST(TuningTreeTest, TextShownForEachTypeAndMode) {
  CLeafDescription intType;
  intType.m_Type = kTypeInt;
  CLeafDescription boolType;
  boolType.m_Type = kTypeBool;
  CLeafDescription badType;
  badType.m_Type = 7;
  const CLeafDescription presets = AspectPresets();
  const struct {
    const char* name;
    const CLeafDescription* description;
    float value;
    bool presetMode;
    const char* typed;
    const char* expected;
  } cases[] = {
      {"float", &presets, 1.5f, false, "", "1.500000"},
      {"int truncates", &intType, 2.9f, false, "", "2"},
      {"int truncates toward zero", &intType, -2.9f, false, "", "-2"},
      {"int saturates", &intType, 1e20f, false, "", "2147483647"},
      {"bool true", &boolType, 1.0f, false, "", "true"},
      {"bool false", &boolType, 0.0f, false, "", "false"},
      {"preset name", &presets, 1.6f, true, "", "D"},
      {"no matching preset", &presets, 2.33f, true, "", "--Undefined--"},
      {"typed text wins", &presets, 1.6f, true, "1.5", "1.5"},
      {"unknown type", &badType, 1.0f, false, "", ""},
  };
  for (const auto& c : cases) {
    CValue value(c.value, c.description, true);
    value.SetPresetMode(c.presetMode);
    value.TypedText() = c.typed;
    EXPECT_EQ(value.GetText(), c.expected) << c.name;
  }
}

TEST(TuningTreeTest, InsertAndRemoveKeepTheFirstValuePointerValid) {
  CBranch root;
  CLeafDescription vector;
  vector.m_bVector = true;
  CLeaf* leaf = root.SetLeaf(P({"V"}), vector, {1.0f, 2.0f});
  float* first = leaf->GetValues()[0].GetPtr();

  leaf->InsertValue(-1);
  EXPECT_EQ(*first, 0.0f) << "the pointer names the leaf's first value";
  // Enough inserts to make the container grow many times.
  for (int i = 0; i < 1000; ++i) leaf->InsertValue(0);
  EXPECT_EQ(leaf->PeekValues().size(), 1003u);
  EXPECT_EQ(first, leaf->GetValues()[0].GetPtr());
  while (leaf->PeekValues().size() > 2) leaf->RemoveValue(0);
  EXPECT_EQ(*first, 1.0f);
  EXPECT_EQ(leaf->PeekValues()[1].Get(), 2.0f);
  leaf->RemoveValue(1);
  leaf->RemoveValue(0);
  EXPECT_EQ(leaf->PeekValues().size(), 1u) << "the last value stays";
  EXPECT_EQ(*first, 1.0f);

  leaf->InsertValue(5);
  leaf->RemoveValue(-1);
  EXPECT_EQ(leaf->PeekValues().size(), 1u) << "out-of-range indices change nothing";
}

TEST(TuningTreeTest, StepExponentFollowsTheTypeRule) {
  CBranch root;
  CLeafDescription intType;
  intType.m_Type = kTypeInt;
  intType.m_StepExponent = -2;
  intType.m_Precision = -5;
  CLeaf* leaf = root.SetLeaf(P({"I"}), intType, {1.0f});
  EXPECT_EQ(leaf->GetDescription().m_StepExponent, 0);
  EXPECT_EQ(leaf->GetDescription().m_Precision, 0);
  leaf->ChangeStepExponent(-1);
  EXPECT_EQ(leaf->GetDescription().m_StepExponent, 0);
  leaf->ChangeStepExponent(2);
  EXPECT_EQ(leaf->GetDescription().m_StepExponent, 2);

  CLeafDescription boolType;
  boolType.m_Type = kTypeBool;
  boolType.m_StepExponent = 3;
  CLeaf* b = root.SetLeaf(P({"B"}), boolType, {1.0f});
  b->ChangeStepExponent(1);
  EXPECT_EQ(b->GetDescription().m_StepExponent, 0);
}
