#include <gtest/gtest.h>

#include <boost/bind/bind.hpp>

#include "TuningTestSupport.h"

using namespace TuningControl;
using tuningtest::LogWatch;

namespace {
struct Recorder : CChangeHandler {
  void OnTuningChanged(const std::string& path, const float& value) override {
    calls.push_back(path + "=" + std::to_string(value));
  }
  std::vector<std::string> calls;
};
}  // namespace

TEST(TuningControlTest, SplitPathTakesWhatFits) {
  const struct {
    const char* name;
    const char* text;
    PathParts parts;
    bool whole;
  } cases[] = {
      {"dotted", "Shadow.Color.r", {"Shadow", "Color", "r"}, true},
      {"blanks around tokens", " Shadow . Color\t. r  ", {"Shadow", "Color", "r"}, true},
      {"digits and underscores", "1a._x", {"1a", "_x"}, true},
      {"trailing minus", "A.b-", {"A", "b"}, false},
      {"trailing dot", "A.", {"A"}, false},
      {"empty", "", {}, false},
      {"starts with junk", "-A", {}, false},
      {"inner blank ends a part", "Sha dow", {"Sha"}, false},
  };
  for (const auto& c : cases) {
    PathParts parts;
    EXPECT_EQ(SplitPath(c.text, parts), c.whole) << c.name;
    EXPECT_EQ(parts, c.parts) << c.name;
  }
}

TEST(TuningControlTest, GetLeafCreatesMissingLeavesOnce) {
  CControl control;
  LogWatch log;
  CLeaf* leaf = control.GetLeaf("New.Branch.Leaf");
  ASSERT_NE(leaf, nullptr);
  EXPECT_EQ(control.GetLeaf("New.Branch.Leaf"), leaf);
  EXPECT_EQ(control.GetLeaf(" New . Branch . Leaf-junk"), leaf) << "the parts that fit are used";
  EXPECT_EQ(leaf->PeekValues().size(), 1u);
  EXPECT_EQ(leaf->PeekValues()[0].Get(), 0.0f);
  EXPECT_EQ(leaf->GetDescription().m_Type, kTypeFloat);
  EXPECT_EQ(leaf->GetDescription().m_Precision, kNoPrecision);
  ASSERT_EQ(control.GetRoot().GetBranches().size(), 1u);
  EXPECT_EQ(control.GetRoot().GetBranches().front().GetName(), "New");

  EXPECT_EQ(control.GetLeaf("Other", 0.3f)->PeekValues()[0].Get(), 0.3f);
  EXPECT_EQ(control.GetLeaf("Other", 0.9f)->PeekValues()[0].Get(), 0.3f) << "an existing leaf keeps its value";
  EXPECT_EQ(control.FindLeaf("Missing.Leaf"), nullptr);
  EXPECT_EQ(control.GetRoot().FindBranch({"Missing"}), nullptr) << "FindLeaf creates nothing";
  EXPECT_TRUE(log.Lines().empty());
}

TEST(TuningControlTest, BadNamesGetAScratchLeafNeverNull) {
  const char* names[] = {"", "   ", "-x", ".a"};
  for (const char* name : names) {
    CControl control;
    LogWatch log;
    CLeaf* leaf = control.GetLeaf(name);
    ASSERT_NE(leaf, nullptr) << name;
    ASSERT_NE(control.GetValuePtr(name), nullptr) << name;
    *control.GetValuePtr(name) = 5.0f;
    EXPECT_EQ(*control.GetValuePtr(name), 0.0f) << "each bad lookup starts from 0: " << name;
    EXPECT_TRUE(control.GetRoot().GetLeaves().empty()) << name;
    EXPECT_TRUE(control.GetRoot().GetBranches().empty()) << name;
    ASSERT_FALSE(log.Lines().empty()) << name;
    EXPECT_EQ(log.Lines()[0].rfind("Error in engine/src/utils/TuningControl.cpp, line ", 0), 0u) << name;
  }
}

TEST(TuningControlTest, GetValuePtrClearsTheUnusedMark) {
  CControl control;
  ASSERT_TRUE(tuningtest::LoadLines(control, "#Fog.Density 0.000010\n"));
  ASSERT_TRUE(control.FindLeaf("Fog.Density")->IsUnused());
  float* density = control.GetValuePtr("Fog.Density");
  EXPECT_FLOAT_EQ(*density, 0.00001f);
  EXPECT_FALSE(control.FindLeaf("Fog.Density")->IsUnused());
  EXPECT_FALSE(control.GetLeaf("Fog.Density")->IsUnused());
}

TEST(TuningControlTest, OneValueCallbacksRunAtOnceAndInRegistrationOrder) {
  using boost::placeholders::_1;
  CControl control;
  Recorder handler;
  control.SetChangeHandler(&handler);
  std::vector<std::string> calls;
  auto record = [&calls](const char* who, float v) { calls.push_back(std::string(who) + std::to_string(v)); };
  control.AddChangeCallback("A.b", boost::bind<void>(record, "first ", _1));
  control.AddChangeCallback("A.b", boost::bind<void>(record, "second ", _1));
  control.AddChangeCallback("A.B", boost::bind<void>(record, "upper ", _1));
  EXPECT_EQ(calls, (std::vector<std::string>{"first 0.000000", "second 0.000000", "upper 0.000000"}));
  EXPECT_NE(control.FindLeaf("A.b"), nullptr) << "registration creates the leaf";
  EXPECT_TRUE(handler.calls.empty()) << "registration notifies nobody";

  calls.clear();
  control.NotifyChange("A.b", 2.0f);
  EXPECT_EQ(calls, (std::vector<std::string>{"first 2.000000", "second 2.000000"}));
  EXPECT_EQ(handler.calls, (std::vector<std::string>{"A.b=2.000000"}));

  calls.clear();
  control.NotifyChange("Nobody", 1.0f);
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(handler.calls.back(), "Nobody=1.000000") << "the handler hears every change";
}

TEST(TuningControlTest, ThreeValueCallbacksReadTheTree) {
  CControl control;
  std::vector<std::string> calls;
  auto record = [&calls](float a, float b, float c) {
    calls.push_back(std::to_string(int(a)) + "," + std::to_string(int(b)) + "," + std::to_string(int(c)));
  };
  control.AddChangeCallback3("C.x", "C.y", "C.h", record);
  EXPECT_EQ(calls, (std::vector<std::string>{"0,0,0"}));
  std::string order;
  for (const CLeaf& leaf : control.GetRoot().FindBranch({"C"})->GetLeaves()) order += leaf.GetName();
  EXPECT_EQ(order, "hyx") << "created third, second, first";

  *control.GetValuePtr("C.x") = 10.0f;
  *control.GetValuePtr("C.y") = 20.0f;
  *control.GetValuePtr("C.h") = 16.0f;
  calls.clear();
  control.NotifyChange("C.y", 99.0f);
  EXPECT_EQ(calls, (std::vector<std::string>{"10,20,16"})) << "values come from the tree, in name order";

  control.AddChangeCallback3("D.a", "D.a", "D.b", record);
  calls.clear();
  control.NotifyChange("D.a", 0.0f);
  EXPECT_EQ(calls.size(), 2u) << "a name given twice is registered twice";
}
