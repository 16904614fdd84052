/*
 * Pins down the text format of tuning values: how lines are parsed, what gets logged about odd
 * ones, and which exact bytes a save writes. Text goes in through CControl::ParseLine, LoadFile or
 * the tuningtest helpers, builds a tree of branches and leaves, and is checked there or after
 * SaveValues and a second load. A LogWatch is made just before the step whose messages count.
 * Tests share no control, and those that write files use names from TempPath and unlink them at
 * the end. The rule that ties many cases together is that the first values loaded for a leaf stay,
 * so a user's file is loaded before the built-in defaults.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include <cfloat>
#include <cmath>

#include "TuningTestSupport.h"
#include "test_support/LogText.h"

using namespace TuningControl;
using tuningtest::LogWatch;

namespace {
// Log lines are compared whole, so the blank that ends each of these messages is part of the
// expected text.
const char kNonVector[] = "ошибка файла настроек: невекторный параметр содержит более одного значения ";
const char kUnknownDouble[] = "ошибка файла настроек: неизвестный тип параметра: double ";

// The process id keeps test programs running at the same time from overwriting each other's files.
// Within one process the name alone must be unique.
std::string TempPath(const std::string& name) {
  return std::string(::testing::TempDir()) + "tuning_" + std::to_string(getpid()) + "_" + name;
}

// Gives the built-in text in the form a save would have, since comments are not kept in the tree.
// Only a line whose very first character is ';' is dropped; an indented one, or one that starts
// with "//", would stay.
std::string WithoutComments(const std::string& text) {
  std::string out;
  size_t begin = 0;
  while (begin < text.size()) {
    size_t end = text.find('\n', begin);
    // Stepping past the '\n' keeps the line end with its line, so CR LF survives the copy. A last
    // line without '\n' runs to the end of the text.
    end = end == std::string::npos ? text.size() : end + 1;
    if (text[begin] != ';') out += text.substr(begin, end - begin);
    begin = end;
  }
  return out;
}
}  // namespace

TEST(TuningFileTest, LineCases) {
  const struct {
    const char* name;
    const char* line;
    // True does not mean that the line was without errors: "X 1.0 // note" returns true, keeps the
    // 1.0 and logs an error. False is for lines that give nothing usable, such as a name without a
    // value or a line of blanks, while a wholly empty line returns true.
    bool parses;
    const char* leaf;  // checked when not null
    // Compared exactly as floats. Without "[]" only the last value remains, so "X 1.0; 2.0" gives
    // {2.0} and a log line.
    std::vector<float> values;
    // Power of ten of the step: 0.1 gives -1, 10 gives 1, and a line without a step gives 0.
    int32_t stepExponent;
    // Defaults to -5 for float leaves and 0 for int and bool ones; a kind that is a number, as in
    // "(-3)", sets it.
    int32_t precision;
    int32_t type;
    std::vector<std::string> log;
  } cases[] = {
      {"plain leaf", "Fog.Mode 2.000000", true, "Fog.Mode", {2.0f}, 0, -5, kTypeFloat, {}},
      {"int with step and minimum", "Tuning.Pos.x 10.000000 10.000000 <0.000000, > (int)", true, "Tuning.Pos.x",
       {10.0f}, 1, 0, kTypeInt, {}},
      {"second value without []", "X 1.0; 2.0", true, "X", {2.0f}, 0, -5, kTypeFloat, {kNonVector}},
      {"vector with step", "X[] 1.0; 2.0; 3.0 0.1", true, "X", {1.0f, 2.0f, 3.0f}, -1, -5, kTypeFloat, {}},
      {"text after the leaf", "X 1.0 // note", true, "X", {1.0f}, 0, -5, kTypeFloat,
       {"Get : Error: Expected command or object tag [Line: 1; Column: 6]"}},
      {"unclosed kind keeps its type", "X 1.0 (int", true, "X", {1.0f}, 0, 0, kTypeInt,
       {"Get : Error: Expected command or object tag [Line: 1; Column: 6]"}},
      {"tab stops of four", "X\t1.0 junk", true, "X", {1.0f}, 0, -5, kTypeFloat,
       {"Get : Error: Expected command or object tag [Line: 1; Column: 8]"}},
      {"lone CR starts a line", "X\r1.0 junk", true, "X", {1.0f}, 0, -5, kTypeFloat,
       {"Get : Error: Expected command or object tag [Line: 2; Column: 4]"}},
      {"float kind", "X 1.0 (float)", true, "X", {1.0f}, 0, -5, kTypeFloat, {}},
      {"unknown kind", "X 1.0 (double)", true, "X", {1.0f}, 0, -5, kTypeFloat, {kUnknownDouble}},
      {"precision", "X 1.0 (-3)", true, "X", {1.0f}, 0, -3, kTypeFloat, {}},
      {"bool", "X 1.0 0.01 (bool)", true, "X", {1.0f}, 0, 0, kTypeBool, {}},
      {"number forms", "X[] -.5; 1.e2; +3; 1e-3", true, "X", {-0.5f, 100.0f, 3.0f, 0.001f}, 0, -5, kTypeFloat, {}},
      {"CR LF line end", "X 4.0 \r\n", true, "X", {4.0f}, 0, -5, kTypeFloat, {}},
      {"empty", "", true, nullptr, {}, 0, 0, 0, {}},
      {"line end only", "\r\n", true, nullptr, {}, 0, 0, 0, {}},
      {"blanks only", "   ", false, nullptr, {}, 0, 0, 0, {}},
      {"semicolon comment", "; comment", true, nullptr, {}, 0, 0, 0, {}},
      {"slash comment", "// comment", true, nullptr, {}, 0, 0, 0, {}},
      {"backslash comment", "\\ comment", true, nullptr, {}, 0, 0, 0, {}},
      {"hash is not a comment", "# comment", false, nullptr, {}, 0, 0, 0, {}},
      {"name without value", "X", false, nullptr, {}, 0, 0, 0, {}},
      {"no infinity", "X inf", false, nullptr, {}, 0, 0, 0, {}},
  };
  for (const auto& c : cases) {
    // A new control for each row, because nearly all rows use the name X and a repeated name would
    // be logged and keep its old values.
    CControl control;
    LogWatch log;
    EXPECT_EQ(CControl::ParseLine(c.line, control.GetLoader()), c.parses) << c.name;
    // Checked for refused lines too, and their expected log is empty: ParseLine itself says
    // nothing about a line it refuses. The message with the line number appears when a file is
    // loaded.
    EXPECT_EQ(log.Lines(), c.log) << c.name;
    if (!c.leaf) {
      // A comment or refused line must leave no trace, not even an empty node for the name it
      // began with: "X" without a value creates no leaf.
      EXPECT_TRUE(control.GetRoot().GetLeaves().empty() && control.GetRoot().GetBranches().empty()) << c.name;
      continue;
    }
    CLeaf* leaf = control.FindLeaf(c.leaf);
    ASSERT_NE(leaf, nullptr) << c.name;
    std::vector<float> values;
    for (const CValue& v : leaf->PeekValues()) values.push_back(v.Get());
    EXPECT_EQ(values, c.values) << c.name;
    EXPECT_EQ(leaf->GetDescription().m_StepExponent, c.stepExponent) << c.name;
    EXPECT_EQ(leaf->GetDescription().m_Precision, c.precision) << c.name;
    EXPECT_EQ(leaf->GetDescription().m_Type, c.type) << c.name;
  }
}

// Covers the optional parts of a leaf line: the '#' mark, a limit with one side left out, and
// presets in braces.
TEST(TuningFileTest, LimitsPresetsAndMarksOfALeafLine) {
  CControl control;
  LogWatch log;
  ASSERT_TRUE(tuningtest::LoadLines(control,
                                    "#A.B 0.5\n"
                                    "R 1.0 <, 2.0>\n"
                                    "P 1.6 {AR_4_3 = 1.33} {AR_16_10 = 1.6}\n"
                                    "Q 1.0 {A = 2.0\n"));
  EXPECT_TRUE(control.FindLeaf("A.B")->IsUnused());
  const CLeafDescription& r = control.FindLeaf("R")->GetDescription();
  // The side left empty before the comma means no limit, which is not the same as a limit of 0.
  EXPECT_FALSE(r.m_bHasMinimum);
  EXPECT_TRUE(r.m_bHasMaximum);
  EXPECT_EQ(r.m_Maximum, 2.0f);
  CLeaf* p = control.FindLeaf("P");
  ASSERT_EQ(p->GetDescription().m_Presets.size(), 2u);
  EXPECT_TRUE(p->PeekValues()[0].IsPresetMode()) << "a value matching a preset loads in preset mode";
  // 1.6 equals the second preset, not the first (1.33), so the value shows that preset's name
  // instead of a number.
  EXPECT_EQ(p->PeekValues()[0].GetText(), "AR_16_10");
  ASSERT_EQ(control.FindLeaf("Q")->GetDescription().m_Presets.size(), 1u) << "an unclosed preset is kept";
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{"Get : Error: Expected command or object tag [Line: 1; Column: 6]"}));
}

// The results follow the decimal logarithm cut toward zero, not rounded down: 0.05 has -1.3 and
// gives -1, 0.5 has -0.3 and gives 0, 50 has 1.7 and gives 1. Zero and negative steps give 0, and
// 1e39, which no float can hold, gives 38.
TEST(TuningFileTest, StepTable) {
  const struct {
    const char* step;
    int32_t exponent;
  } cases[] = {{"0.01", -2}, {"0.001", -3},     {"0.1", -1}, {"10", 1}, {"100", 2}, {"0.5", 0}, {"5", 0},
               {"50", 1},    {"0.05", -1},      {"0.0000005", -6}, {"0", 0}, {"-1", 0}, {"0.00000001", -8},
               {"1e-38", -38},  {"1e39", 38}};
  for (const auto& c : cases) {
    CControl control;
    ASSERT_TRUE(CControl::ParseLine(std::string("X 1.0 ") + c.step, control.GetLoader())) << c.step;
    EXPECT_EQ(control.FindLeaf("X")->GetDescription().m_StepExponent, c.exponent) << c.step;
  }
}

// A '%' line opens just the node it names, and a line in parentheses selects a leaf and opens the
// branches that lead to it. Both are accepted with a blank before the line end, which is how a
// save writes them.
TEST(TuningFileTest, OpenAndPositionLines) {
  CControl control;
  ASSERT_TRUE(tuningtest::LoadLines(control,
                                    "Water.HighQuality.Effect.RefractFOV 1.0\n"
                                    "Leaves.WaveDirX.a 1.0\n"
                                    "Leaves.V[] 1.0; 2.0\n"
                                    "ControlledCamera.Enable 0 (bool)\n"
                                    "%Water.HighQuality.Effect \n"
                                    "%Leaves.WaveDirX[]\n"
                                    "%Leaves.V[]\n"
                                    "%Nothing.Here\n"
                                    "(ControlledCamera.Enable) \n"));
  EXPECT_TRUE(control.GetRoot().FindBranch({"Water", "HighQuality", "Effect"})->IsOpen());
  // Opening Effect leaves its parent closed, so a node can be open inside a closed branch.
  EXPECT_FALSE(control.GetRoot().FindBranch({"Water", "HighQuality"})->IsOpen());
  EXPECT_TRUE(control.GetRoot().FindBranch({"ControlledCamera"})->IsOpen()) << "the selected path opens its way";
  EXPECT_FALSE(control.GetRoot().FindBranch({"Leaves", "WaveDirX"})->IsOpen()) << "[] looks for a leaf";
  EXPECT_TRUE(control.FindLeaf("Leaves.V")->IsOpen());
  EXPECT_EQ(control.GetRoot().FindBranch({"Nothing"}), nullptr) << "an open line creates nothing";
  EXPECT_EQ(control.GetSelection().path, "ControlledCamera.Enable");
  // The selection holds the path as text and also the node found for it; both must name the same
  // leaf.
  EXPECT_EQ(control.GetSelection().node, control.FindLeaf("ControlledCamera.Enable"));
}

// A repeated name is logged, its values are ignored, but its limits are taken over. Loading
// defaults over a user's file depends on this: the user's numbers stay.
TEST(TuningFileTest, RepeatedLineKeepsTheFirstValues) {
  CControl control;
  LogWatch log;
  ASSERT_TRUE(tuningtest::LoadLines(control, "X 1.0\nX 2.0 <0, 5>\nV[] 1; 2\nV[] 3\n"));
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{"ошибка файла настроек: неуникальное имя параметра ...X ",
                                                   "ошибка файла настроек: неуникальное имя параметра ...V "}));
  CLeaf* x = control.FindLeaf("X");
  ASSERT_EQ(x->PeekValues().size(), 1u);
  EXPECT_EQ(x->PeekValues()[0].Get(), 1.0f);
  EXPECT_TRUE(x->GetDescription().m_bHasMaximum) << "the later line's description is taken";
  // The later "V[] 3" neither replaces the two values nor adds a third.
  EXPECT_EQ(control.FindLeaf("V")->PeekValues().size(), 2u);

  const std::string path = TempPath("repeated.txt");
  ASSERT_TRUE(control.SaveValues(path));
  // The saved line joins both sources: the value 1 from the first line and the limits 0 to 5 from
  // the second. Neither a step exponent of 0 nor the default precision is written.
  EXPECT_EQ(tuningtest::ReadFile(path), "X 1.000000 <0.000000, 5.000000>\r\nV[] 1.000000; 2.000000\r\n");
  unlink(path.c_str());
}

// Fixes the writer's format byte for byte: six decimals, CR LF, then the open marks, then the
// selection. Numbers that six decimals would turn into zero use exponent form, so a step of
// 0.0000001 becomes 1e-07. "%ControlledCamera" is not in the input; it comes from the selection,
// which opened that branch. Water.HighQuality is both a leaf and a branch here, and both must
// survive.
TEST(TuningFileTest, SavedLinesAreWrittenExactly) {
  CControl control;
  ASSERT_TRUE(tuningtest::LoadLines(control,
                                    "Tuning.Colors.ActiveAdd.r 0.79 0.01 <0, 1> (-3)\n"
                                    "Tuning.Pos.x 10 10 <0, > (int)\n"
                                    "ControlledCamera.AspectRatio 1.6 {AR_4_3 = 1.33} {AR_5_4 = 1.25} "
                                    "{AR_16_9 = 1.78} {AR_16_10 = 1.6}\n"
                                    "ControlledCamera.Enable 0 (bool)\n"
                                    "#Water.HighQuality.Effect.RefractFOV 1 0.0000001\n"
                                    "Water.HighQuality.V[] 1; -0.0000001 0.000001\n"
                                    "Water.HighQuality 1\n"
                                    "%Water.HighQuality.Effect\n"
                                    "%Water.HighQuality.V[]\n"
                                    "(ControlledCamera.Enable)\n"));
  const std::string path = TempPath("exact.txt");
  ASSERT_TRUE(control.SaveValues(path));
  EXPECT_EQ(tuningtest::ReadFile(path),
            "Tuning.Colors.ActiveAdd.r 0.790000 0.010000 <0.000000, 1.000000> (-3)\r\n"
            "Tuning.Pos.x 10.000000 10.000000 <0.000000, > (int)\r\n"
            "ControlledCamera.AspectRatio 1.600000 {AR_4_3 = 1.330000} {AR_5_4 = 1.250000} {AR_16_9 = 1.780000} "
            "{AR_16_10 = 1.600000}\r\n"
            "ControlledCamera.Enable 0.000000 (bool)\r\n"
            "#Water.HighQuality.Effect.RefractFOV 1.000000 1e-07\r\n"
            "Water.HighQuality.V[] 1.000000; -1e-07 0.000001\r\n"
            "Water.HighQuality 1.000000\r\n"
            "%ControlledCamera \r\n"
            "%Water.HighQuality.Effect \r\n"
            "%Water.HighQuality.V[] \r\n"
            "(ControlledCamera.Enable) \r\n");
  // The text kept for the end without a display, which saves it from another
  // thread, is what a save writes.
  EXPECT_EQ(control.ValuesText(), tuningtest::ReadFile(path));
  EXPECT_NE(access((path + ".tmp").c_str(), F_OK), 0) << "no temporary file is left behind";
  unlink(path.c_str());
}

// Adds to the built-in tree what one file may combine: a vector with step, limits, precision and
// presets, an open leaf, a selection, and changes made after loading.
TEST(TuningFileTest, SaveThenLoadGivesTheSameTree) {
  CControl control;
  ASSERT_TRUE(tuningtest::LoadBuiltIn(control));
  ASSERT_TRUE(tuningtest::LoadLines(control,
                                    "Extra.V[] 1.5; -2.25; 3 0.000001 <-5, 5> (-2) {Low = -2.25} {High = 3}\n"
                                    "Extra.Hidden 7 100 (int)\n"
                                    "%Extra.V[]\n"
                                    "%Water.HighQuality.Effect\n"
                                    "(Extra.V)\n"));
  control.FindLeaf("Extra.Hidden")->MarkUnused();
  // The argument is a change, not the new exponent: it lowers the current one by three.
  control.FindLeaf("Snail.Speed")->ChangeStepExponent(-3);
  const std::string path = TempPath("roundtrip.txt");
  ASSERT_TRUE(control.SaveValues(path));

  CControl reloaded;
  LogWatch log;
  ASSERT_TRUE(reloaded.LoadFile(path));
  // Any message here would mean that the writer made something the parser objects to, such as a
  // name written twice.
  EXPECT_TRUE(log.Lines().empty());
  EXPECT_EQ(tuningtest::Dump(reloaded), tuningtest::Dump(control));
  unlink(path.c_str());
}

// Numbers that six decimals do not hold, steps below 10^-6 and numbers beyond
// the float range: a saved file loads back to exactly the same floats.
TEST(TuningFileTest, SavedNumbersLoadBackExactly) {
  const struct {
    const char* name;
    std::string text;
    const char* leaf;
    // Expected after the first load and again after the save. 1e39 is held at FLT_MAX, and
    // 0.1234567 must not come back as 0.123457, which plain six decimals would give.
    float value;
    int32_t stepExponent;
  } cases[] = {
      {"beyond the float range", tuningtest::ReadFile(QUILLOMER_TUNING_FIXTURES "/beyond-float-range.txt"), "Se.1",
       FLT_MAX, 0},
      {"below minus the float range", "Se.1 -1e39 1e39\n", "Se.1", -FLT_MAX, 38},
      {"tiny step", tuningtest::ReadFile(QUILLOMER_TUNING_FIXTURES "/tiny-step.txt"), "Fog.Density", 0.00001f, -7},
      {"tiny value", "A.B 0.0000001234 1e-30\n", "A.B", 1.234e-7f, -30},
      {"seven digits", "A.B 0.1234567\n", "A.B", 0.1234567f, 0},
  };
  for (const auto& c : cases) {
    CControl control;
    tuningtest::LoadLines(control, c.text);
    ASSERT_NE(control.FindLeaf(c.leaf), nullptr) << c.name;
    EXPECT_EQ(control.FindLeaf(c.leaf)->PeekValues()[0].Get(), c.value) << c.name;
    EXPECT_EQ(control.FindLeaf(c.leaf)->GetDescription().m_StepExponent, c.stepExponent) << c.name;
    const std::string path = TempPath("exact-numbers.txt");
    ASSERT_TRUE(control.SaveValues(path)) << c.name;
    const std::string saved = tuningtest::ReadFile(path);
    // The parser refuses "inf" as a number, so a value saved that way would be lost on the next
    // load.
    EXPECT_EQ(saved.find("inf"), std::string::npos) << c.name << ": " << saved;

    CControl reloaded;
    LogWatch log;
    EXPECT_TRUE(reloaded.LoadFile(path)) << c.name << ": " << saved;
    EXPECT_TRUE(log.Lines().empty()) << c.name << ": " << saved;
    ASSERT_NE(reloaded.FindLeaf(c.leaf), nullptr) << c.name;
    EXPECT_EQ(reloaded.FindLeaf(c.leaf)->PeekValues()[0].Get(), c.value) << c.name << ": " << saved;
    EXPECT_EQ(reloaded.FindLeaf(c.leaf)->GetDescription().m_StepExponent, c.stepExponent) << c.name << ": " << saved;
    unlink(path.c_str());
  }
}

// Stepping a value with a huge step, or the step itself past the float
// range, never makes a number that the file cannot hold.
TEST(TuningFileTest, EditorStepsStayWithinTheFloatRange) {
  CControl control;
  ASSERT_TRUE(tuningtest::LoadLines(control, "A.B 3e38 1e38\n"));
  CLeaf* leaf = control.FindLeaf("A.B");
  // Starts at exponent 38; the hundred raises must stop at the limit instead of going on.
  for (int i = 0; i < 100; ++i) leaf->ChangeStepExponent(1);
  EXPECT_EQ(leaf->GetDescription().m_StepExponent, kMaxStepExponent);
  // The step is at least 1e38, so from 3e38 the value passes FLT_MAX, about 3.4e38, and becomes
  // infinite in memory. The checks after the reload show that the file holds FLT_MAX instead.
  leaf->StepValue(0, 10);
  EXPECT_TRUE(std::isinf(leaf->PeekValues()[0].Get())) << "an unlimited leaf may overflow in memory";
  const std::string path = TempPath("stepped.txt");
  ASSERT_TRUE(control.SaveValues(path));
  CControl reloaded;
  EXPECT_TRUE(reloaded.LoadFile(path)) << tuningtest::ReadFile(path);
  EXPECT_EQ(reloaded.FindLeaf("A.B")->PeekValues()[0].Get(), FLT_MAX);
  EXPECT_EQ(reloaded.FindLeaf("A.B")->GetDescription().m_StepExponent, kMaxStepExponent);
  // More than enough to go from the upper limit to the lower one, which is the same number with a
  // minus sign.
  for (int i = 0; i < 200; ++i) leaf->ChangeStepExponent(-1);
  EXPECT_EQ(leaf->GetDescription().m_StepExponent, -kMaxStepExponent);
  unlink(path.c_str());
}

// Ties the built-in text to the writer's own format. A default edited by hand as "1.0" instead of
// "1.000000", or with a bare LF, fails here although it loads to the same value.
TEST(TuningFileTest, BuiltInFileLoadsCleanAndSavesBackUnchanged) {
  CControl control;
  LogWatch log;
  ASSERT_TRUE(tuningtest::LoadBuiltIn(control));
  EXPECT_TRUE(log.Lines().empty());
  const std::string path = TempPath("builtin.txt");
  ASSERT_TRUE(control.SaveValues(path));
  EXPECT_EQ(tuningtest::ReadFile(path), WithoutComments(tuningtest::BuiltInText()));
  unlink(path.c_str());
}

// A sample of defaults by full path, so a renamed leaf or a changed number shows up here. Change
// the table together with the built-in text.
TEST(TuningFileTest, BuiltInDefaultsThatOtherPartsRead) {
  CControl control;
  ASSERT_TRUE(tuningtest::LoadBuiltIn(control));
  const struct {
    const char* name;
    float value;
  } cases[] = {
      {"Fog.Density", 0.00001f},
      {"MipMapNumber", 5},
      {"Tuning.TabShift", 15},
      {"Tuning.BackgroundDispl.x", 3},
      {"Tuning.BackgroundDispl.y", 5},
      {"Tuning.Pos.x", 10},
      {"Tuning.Pos.y", 240},
      {"Tuning.ShowedParametersDispl", 7},
      {"NamesTextShadowShiftX", 1},
      {"LogoColorG", 211},
      {"Ambient.b", 0.440001f},
      {"CameraNo", -1},
      {"ControlledCamera.fForwardBackMoveSpeed", 20.100006f},
      {"Water.HighQuality.Extents.Left", 221},
      {"Water.LowQuality.Height", 36},
      {"Water.HighQuality.Effect.RefractPerVertexDisplFactor", 0.0017f},
      {"Water.LowQuality.Waves.Wave04.MaxSize", 7},
      {"Water.HighQuality.Waves.Wave07.MinTime", 3},
      {"Caustic.BrightBase", 0.45f},
      {"Shadow.Blur.TotalBlur", 100},
      {"RotationModifier.Snail_bone_shell01.Scale", 0.000007f},
      {"RotationModifier.Snail_bone_us_lb01.Frequency", 0.3f},
      {"Glass.FresnelParameters.Min", 0.35f},
      {"Snail.Speed", 5.700001f},
      {"Sounds.ClockSoundMaxDist", 100000},
  };
  for (const auto& c : cases) {
    CLeaf* leaf = control.FindLeaf(c.name);
    ASSERT_NE(leaf, nullptr) << c.name;
    // Allows a few units in the last place, unlike the exact comparisons of the save tests.
    EXPECT_FLOAT_EQ(leaf->PeekValues()[0].Get(), c.value) << c.name;
  }
  EXPECT_EQ(control.FindLeaf("Water.HighQuality.Waves.Number")->GetDescription().m_Type, kTypeInt);
  EXPECT_EQ(control.FindLeaf("ControlledCamera.Enable")->GetDescription().m_Type, kTypeBool);
  // Counts direct child branches only, not leaves, so a new group under Water.HighQuality changes
  // this number.
  EXPECT_EQ(control.GetRoot().FindBranch({"Water", "HighQuality"})->GetBranches().size(), 5u);
  EXPECT_TRUE(control.GetRoot().IsOpen());

  // Nodes that the file's open marks and the editor's users name.
  const auto* waveDirX = control.GetRoot().FindBranch({"Leaves", "WaveDirX"});
  ASSERT_NE(waveDirX, nullptr);
  EXPECT_TRUE(waveDirX->IsOpen());
  // WaveDirX is open while its parent is closed, as an open mark affects only the node it names.
  EXPECT_FALSE(control.GetRoot().FindBranch({"Leaves"})->IsOpen());
  const auto* preview = control.GetRoot().FindBranch({"RefractionTexturePreview"});
  ASSERT_NE(preview, nullptr);
  EXPECT_EQ(control.FindLeaf("RefractionTexturePreview.Enable")->GetDescription().m_Type, kTypeBool);
}

// A long vector line must load in full, while a line that is too long is refused as a whole and
// reading goes on with the next one.
TEST(TuningFileTest, LongLinesAreReadWhole) {
  std::string vector = "Long.V[]";
  for (int i = 0; i < 300; ++i) vector += (i ? "; " : " ") + std::to_string(i) + ".000000";
  // The line has 3497 characters: 8 for the name, 599 for separators, 790 for digits and 2100 for
  // the decimals. The check keeps it long enough to expose a reader that cuts lines at 1023.
  ASSERT_GT(vector.size(), 1023u);
  const std::string huge = "Huge.X 1.0 ;" + std::string(70000, ' ') + "\r\n";
  const std::string path = TempPath("long.txt");
  tuningtest::WriteFile(path, vector + "\r\n" + huge + "After.X 2.0\r\n");

  CControl control;
  LogWatch log;
  // One bad line makes the whole load return false, although the lines before and after it are in
  // the tree.
  EXPECT_FALSE(control.LoadFile(path));
  EXPECT_EQ(control.FindLeaf("Long.V")->PeekValues().size(), 300u);
  EXPECT_EQ(control.FindLeaf("Huge.X"), nullptr);
  EXPECT_NE(control.FindLeaf("After.X"), nullptr);
  const std::vector<std::string> lines = log.Lines();
  ASSERT_EQ(lines.size(), 2u) << "the overlong line is one bad line, not many";
  // rfind with position 0 tests only the beginning, so the test does not fix how much of the long
  // line is logged.
  EXPECT_EQ(lines[0].rfind("ошибка описания параметра в строке 2 'Huge.X 1.0 ;", 0), 0u);
  EXPECT_EQ(lines[1], "\t" + path);
  unlink(path.c_str());
}

// A bad line reaches the log escaped, and so does the file's name: both are
// whatever the file system holds, and a terminal's control sequence in
// either went into the log as it was.
TEST(TuningFileTest, ABadLineAndItsFileAreLoggedEscaped) {
  // Holds an escape character and a lone 0xE9 byte, which is not valid UTF-8.
  const std::string path = TempPath("values\x1B[31m\xE9.txt");
  tuningtest::WriteFile(path, "Snail.Speed \x1B[2J\xC2\x9B" "oops\xE2\x80\xAE\r\n");
  CControl control;
  LogWatch log;
  EXPECT_FALSE(control.LoadFile(path));
  const std::vector<std::string> lines = log.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "ошибка описания параметра в строке 1 'Snail.Speed \\x1B[2J\\u009Boops\\u202E'");
  EXPECT_EQ(lines[1], "\t" + TempPath("values\\x1B[31m\\xE9.txt"));
  for (const std::string& line : lines) EXPECT_EQ(test_support::UnsafeLogText(line), "");
  unlink(path.c_str());
}

// The third line is bad, and the line after it must still load. The order matters: the file comes
// first and the built-in text second, because the first values loaded for a name are the ones that
// stay.
TEST(TuningFileTest, DamagedValuesFileFallsBackWithoutLosingValidLines) {
  const std::string path = TempPath("values.txt");
  tuningtest::WriteFile(path,
                        "Snail.Speed 9.000000 0.100000 <0.000000, >\r\n"
                        "User.Extra 3.000000\r\n"
                        "Snail.Acceleration oops\r\n"
                        "CameraNo 2.000000 (int)\r\n");
  CControl control;
  LogWatch log;
  EXPECT_FALSE(control.LoadFile(path));
  EXPECT_EQ(log.Lines()[0], "ошибка описания параметра в строке 3 'Snail.Acceleration oops'");
  // What the engine does next: the built-in copy over what the file gave.
  EXPECT_TRUE(tuningtest::LoadBuiltIn(control));
  // The built-in value is 5.700001, so 9 shows that the file's number won; the next check shows
  // that the default was not added as a second value.
  EXPECT_FLOAT_EQ(control.FindLeaf("Snail.Speed")->PeekValues()[0].Get(), 9.0f);
  EXPECT_EQ(control.FindLeaf("Snail.Speed")->PeekValues().size(), 1u);
  EXPECT_FLOAT_EQ(control.FindLeaf("CameraNo")->PeekValues()[0].Get(), 2.0f);
  EXPECT_FLOAT_EQ(control.FindLeaf("User.Extra")->PeekValues()[0].Get(), 3.0f);
  EXPECT_FLOAT_EQ(control.FindLeaf("Snail.Acceleration")->PeekValues()[0].Get(), 2.0f) << "the bad line's leaf gets the default";
  // This name is not in the file, so it can only come from the built-in text.
  EXPECT_FLOAT_EQ(control.FindLeaf("Tuning.Pos.y")->PeekValues()[0].Get(), 240.0f);
  unlink(path.c_str());
}

TEST(TuningFileTest, MissingFileAndFailedSave) {
  CControl control;
  LogWatch log;
  EXPECT_FALSE(control.LoadFile(TempPath("missing.txt")));
  ASSERT_EQ(log.Lines().size(), 1u);
  // Even a failed load leaves the root open.
  EXPECT_TRUE(control.GetRoot().IsOpen());

  // A save that cannot make its temporary file (its folder is gone) is
  // logged once.
  control.GetLeaf("New.Value");
  // A second watch, so that the message from the failed load is not counted with those of the
  // save.
  LogWatch saveLog;
  EXPECT_FALSE(control.SaveValues(TempPath("gone") + "/values.txt"));
  ASSERT_EQ(saveLog.Lines().size(), 1u);
  EXPECT_NE(saveLog.Lines()[0].find("cannot save tuning values"), std::string::npos);

  // A target that cannot be replaced (a directory) fails the same way and
  // leaves no temporary file beside it.
  const std::string dir = TempPath("dir");
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  EXPECT_FALSE(control.SaveValues(dir));
  // Compares only the start of each entry, so a temporary file with something added after ".tmp"
  // is found as well.
  const std::string folder = dir.substr(0, dir.rfind('/')), name = dir.substr(dir.rfind('/') + 1) + ".tmp";
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    EXPECT_NE(entry.path().filename().string().compare(0, name.size(), name), 0) << entry.path();
  rmdir(dir.c_str());
}

// Covers what happens when typed text is applied to a value that stands on preset P = 4. A number
// replaces the value, within the limits, and ends preset mode: "25" becomes 10. Only the leading
// number counts, so "2.5.1" gives 2.5.
TEST(TuningFileTest, TypedValueCandidates) {
  CLeafDescription d;
  d.m_bHasMaximum = true;
  d.m_Maximum = 10.0f;
  d.m_Presets = {{"P", 4.0f}};
  const struct {
    const char* name;
    const char* typed;
    float expected;
    bool presetModeAfter;
  } cases[] = {
      {"number", "1.5", 1.5f, false},
      {"clamped", "25", 10.0f, false},
      {"text after the number", "2.5.1", 2.5f, false},
      {"not a number", "-", 4.0f, false},
      {"nothing typed", "", 4.0f, true},
  };
  for (const auto& c : cases) {
    CControl control;
    // Each row starts from the same state: value 4, in preset mode, with the shared description
    // passed by address.
    CValue value(4.0f, &d, true);
    ASSERT_TRUE(value.IsPresetMode());
    value.TypedText() = c.typed;
    control.ApplyValueCandidate(value);
    EXPECT_FLOAT_EQ(value.Get(), c.expected) << c.name;
    // "-" and empty text both keep the value 4, but they differ here: "-" ends preset mode, while
    // empty text leaves it on.
    EXPECT_EQ(value.IsPresetMode(), c.presetModeAfter) << c.name;
    // The typed text is used up in each case, even when no number could be read from it.
    EXPECT_TRUE(value.TypedText().empty()) << c.name;
  }
}
