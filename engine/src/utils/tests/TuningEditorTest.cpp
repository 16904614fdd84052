#include <gtest/gtest.h>

#include <cmath>

#include "TuningTestSupport.h"
#include "windows.h"

using namespace TuningControl;
using tuningtest::RecordingSink;

namespace {
enum Modifier { kPlain = 0, kCtrl = 1, kShift = 2 };

struct Key {
  int code;
  int modifiers = kPlain;
};

std::string Fixed(float value) {
  char buffer[64];
  snprintf(buffer, sizeof(buffer), "%f", double(value));
  return buffer;
}

struct Recorder : CChangeHandler {
  void OnTuningChanged(const std::string& path, const float& value) override {
    calls.push_back(path + "=" + Fixed(value));
  }
  std::vector<std::string> calls;
};

// The editor over the built-in control file, driven by scripted keys through
// the same entry point and key-state table that real input uses.
class TuningEditorTest : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void Reset() {
    control.reset(new CControl);
    ASSERT_TRUE(tuningtest::LoadBuiltIn(*control));
    control->SetChangeHandler(&handler);
    handler.calls.clear();
  }
  void TearDown() override { platform::ResetVirtualKeyStates(); }

  void Press(const std::vector<Key>& keys) {
    for (const Key& key : keys) {
      platform::SetVirtualKeyState(VK_LCONTROL, (key.modifiers & kCtrl) != 0);
      platform::SetVirtualKeyState(VK_LSHIFT, (key.modifiers & kShift) != 0);
      control->OnKey(key.code);
    }
    platform::ResetVirtualKeyStates();
  }
  void Select(const std::string& name, int32_t valueIndex = 0) {
    PathParts parts;
    SplitPath(name, parts);
    control->SelectPath(parts, valueIndex);
    ASSERT_EQ(control->GetSelection().path, name);
  }
  // The dotted paths of every listed line, root first.
  std::vector<std::string> Listing() {
    std::vector<std::string> paths;
    for (int line = 0; line < control->GetRoot().GetLineCount(); ++line) {
      paths.push_back(control->GetRoot().GetItemAt(line, "").path);
    }
    return paths;
  }
  float Value(const std::string& name) { return control->FindLeaf(name)->PeekValues()[0].Get(); }

  std::unique_ptr<CControl> control;
  Recorder handler;
};

std::vector<Key> Keys(const char* text) {
  std::vector<Key> keys;
  for (const char* c = text; *c; ++c) keys.push_back(Key{*c == '.' ? VK_OEM_PERIOD : int(*c)});
  return keys;
}
}  // namespace

TEST_F(TuningEditorTest, CursorStaysInsideTheList) {
  EXPECT_EQ(control->GetCursorLine(), 0);
  EXPECT_EQ(control->GetSelection().node, &control->GetRoot());
  Press({{'Q'}});
  EXPECT_EQ(control->GetCursorLine(), 0);
  Press({{'A'}, {'A'}, {'A'}, {'A'}, {'A'}, {'A'}, {'A'}});
  EXPECT_EQ(control->GetCursorLine(), 7);
  const int last = control->GetRoot().GetLineCount() - 1;
  for (int i = 0; i < last + 5; ++i) Press({{'A'}});
  EXPECT_EQ(control->GetCursorLine(), last);
  EXPECT_EQ(control->GetSelection().path, "NamesTextShadowShiftY");
  EXPECT_TRUE(control->GetSelection().node->IsSelected());
}

TEST_F(TuningEditorTest, TabAndFunctionKeysOpenAndClose) {
  const int closed = control->GetRoot().GetLineCount();
  Press({{'A'}});
  ASSERT_EQ(control->GetSelection().path, "Tuning");
  Press({{VK_TAB}});
  EXPECT_TRUE(control->GetSelection().node->IsOpen());
  EXPECT_GT(control->GetRoot().GetLineCount(), closed);
  EXPECT_EQ(control->GetRoot().GetItemAt(2, "").path, "Tuning.Colors") << "children follow the branch";
  Press({{VK_TAB}});
  EXPECT_EQ(control->GetRoot().GetLineCount(), closed);
  EXPECT_EQ(control->GetCursorLine(), 1);

  Press({{VK_F5}});
  EXPECT_EQ(control->GetCursorLine(), 0);
  EXPECT_TRUE(control->GetRoot().FindBranch({"Water", "HighQuality", "Waves", "Wave09"})->IsOpen());
  const int open = control->GetRoot().GetLineCount();
  EXPECT_GT(open, 250);
  Press({{VK_F6}});
  EXPECT_EQ(control->GetRoot().GetLineCount(), closed);
  EXPECT_TRUE(control->GetRoot().IsOpen()) << "the root keeps its flag";

  Select("Tuning.Pos.x");
  const int before = control->GetRoot().GetLineCount();
  Press({{VK_TAB}});
  EXPECT_EQ(control->GetRoot().GetLineCount(), before) << "Tab on a scalar leaf does nothing";
}

TEST_F(TuningEditorTest, ValueKeySequences) {
  const struct {
    const char* name;
    const char* leaf;
    std::vector<Key> keys;
    float value;
    const char* text;
    size_t notifications;
  } cases[] = {
      {"step up", "Tuning.Colors.ActiveAdd.r", {{'W'}}, 0.80f, "0.800000", 1},
      {"up then down twice", "Tuning.Colors.ActiveAdd.r", {{'W'}, {'S'}, {'S'}}, 0.78f, "0.780000", 3},
      {"ten times larger step", "Tuning.Colors.ActiveAdd.r", {{'E'}, {'S'}}, 0.69f, "0.690000", 1},
      {"from 0.1 down to 0.001", "Tuning.Colors.ActiveAdd.r", {{'E'}, {'D'}, {'D'}, {'W'}}, 0.791f, "0.791000", 1},
      {"stays at the maximum", "Tuning.Colors.ActiveAdd.r", {{'1'}, {VK_RETURN}, {'W'}}, 1.0f, "1.000000", 2},
      {"typed value", "ControlledCamera.FOV", {{'1'}, {VK_OEM_PERIOD}, {'5'}, {VK_RETURN}}, 1.5f, "1.500000", 1},
      {"typed value is clamped", "Tuning.Colors.ActiveAdd.r", {{'2'}, {VK_RETURN}}, 1.0f, "1.000000", 1},
      {"keypad minus", "CameraNo", {{VK_SUBTRACT}, {'5'}, {VK_RETURN}}, -1.0f, "-1", 1},
      {"typed text that is no number", "Tuning.Colors.ActiveAdd.r", {{VK_OEM_PERIOD}, {VK_RETURN}}, 0.79f,
       "0.790000", 1},
      {"typed text shows before Enter", "ControlledCamera.FOV", {{'2'}, {VK_OEM_MINUS}}, 0.5f, "2-", 0},
      {"int steps", "Tuning.Pos.x", {{'W'}}, 20.0f, "20", 1},
      {"bool steps stay boolean", "ControlledCamera.Enable", {{'W'}, {'W'}}, 1.0f, "true", 2},
      {"bool back to false", "ControlledCamera.Enable", {{'W'}, {'S'}}, 0.0f, "false", 2},
      {"presets cycle", "ControlledCamera.AspectRatio", {{'W'}}, 1.33f, "AR_4_3", 1},
      {"preset mode off", "ControlledCamera.AspectRatio", {{'W'}, {'N'}}, 1.33f, "1.330000", 2},
      {"numeric step", "ControlledCamera.AspectRatio", {{'W'}, {'N'}, {'W'}}, 2.33f, "2.330000", 3},
      {"no preset matches", "ControlledCamera.AspectRatio", {{'W'}, {'N'}, {'W'}, {'N'}}, 2.33f, "--Undefined--", 4},
      {"N without presets", "Tuning.Pos.x", {{'N'}, {'W'}}, 20.0f, "20", 2},
      {"Enter without typed text", "Snail.Speed", {{VK_RETURN}}, 5.700001f, "5.700001", 1},
  };
  for (const auto& c : cases) {
    Reset();
    Select(c.leaf);
    handler.calls.clear();
    Press(c.keys);
    CLeaf* leaf = control->FindLeaf(c.leaf);
    EXPECT_NEAR(leaf->PeekValues()[0].Get(), c.value, 1e-5) << c.name;
    EXPECT_EQ(leaf->PeekValues()[0].GetText(), c.text) << c.name;
    ASSERT_EQ(handler.calls.size(), c.notifications) << c.name;
    if (c.notifications) {
      EXPECT_EQ(handler.calls.back(), std::string(c.leaf) + "=" + Fixed(leaf->PeekValues()[0].Get())) << c.name;
    }
  }
}

TEST_F(TuningEditorTest, ValueKeysIgnoreBranchesAndKeepTypedTextWhileMoving) {
  Select("Tuning.Colors");
  Press({{'W'}, {'5'}, {VK_RETURN}, {'N'}});
  EXPECT_TRUE(handler.calls.empty());

  Select("ControlledCamera.FOV");
  Press(Keys("1.5"));
  EXPECT_EQ(control->FindLeaf("ControlledCamera.FOV")->PeekValues()[0].GetText(), "1.5");
  Press({{'A'}, {'Q'}});
  EXPECT_EQ(control->GetSelection().path, "ControlledCamera.FOV");
  EXPECT_EQ(Value("ControlledCamera.FOV"), 0.5f);
  Press({{VK_RETURN}});
  EXPECT_EQ(Value("ControlledCamera.FOV"), 1.5f);
}

TEST_F(TuningEditorTest, NameFilterNarrowsAndWidensTheList) {
  const std::vector<std::string> all = Listing();
  Select("Snail");
  Press({{'W', kCtrl}, {'A', kCtrl}, {'T', kCtrl}});
  EXPECT_EQ(control->GetFilter().GetText(), "WAT");
  EXPECT_EQ(Listing(), (std::vector<std::string>{"", "Water"}));
  Press({{VK_TAB}});  // the list shrank under the cursor, which now stands on Water
  std::vector<std::string> wat = Listing();
  EXPECT_EQ(wat, (std::vector<std::string>{"", "Water", "Water.HighQuality", "Water.LowQuality", "Water.Enable",
                                           "Water.HighQuality"}))
      << "a matching branch shows its whole subtree";

  Press({{VK_OEM_PERIOD, kCtrl}, {'H', kCtrl}, {'I', kCtrl}, {'G', kCtrl}});
  EXPECT_EQ(control->GetFilter().GetText(), "WAT.HIG");
  EXPECT_EQ(Listing(), (std::vector<std::string>{"", "Water", "Water.HighQuality", "Water.HighQuality"}));

  Press({{VK_BACK}, {VK_BACK}, {VK_BACK}});
  EXPECT_EQ(control->GetFilter().GetText(), "WAT.");
  EXPECT_EQ(Listing(), wat);

  Select("Water.HighQuality.CellSize");
  Press({{VK_DELETE}});
  EXPECT_EQ(control->GetFilter().GetText(), "");
  EXPECT_EQ(control->GetSelection().path, "Water.HighQuality.CellSize") << "the cursor stays on its node";

  Press({{VK_OEM_PERIOD, kCtrl}});
  EXPECT_EQ(control->GetFilter().GetText(), ".");
  Press({{VK_F6}});
  EXPECT_EQ(Listing(), all) << "a lone period lists everything";

  Press({{VK_DELETE}, {'Z', kCtrl}, {'Q', kCtrl}, {'X', kCtrl}});
  EXPECT_EQ(Listing(), (std::vector<std::string>{""})) << "no match leaves the root's line";
  Press({{VK_F1, kCtrl}, {VK_OEM_MINUS, kCtrl}});
  EXPECT_EQ(control->GetFilter().GetText(), "ZQXp_") << "F1 reads as a lower-case letter";
}

TEST_F(TuningEditorTest, HideVectorValuesAndToggles) {
  ASSERT_TRUE(tuningtest::LoadLines(*control, "Extra.V[] 1; 2\n%Extra\n%Extra.V[]\n(Extra.V)\n"));
  ASSERT_EQ(control->GetSelection().valueIndex, -1);
  const int line = control->GetCursorLine();
  Press({{VK_ADD}});
  CLeaf* v = control->FindLeaf("Extra.V");
  ASSERT_EQ(v->PeekValues().size(), 3u);
  EXPECT_EQ(v->PeekValues()[0].Get(), 0.0f);
  EXPECT_EQ(control->GetCursorLine(), line + 1);
  EXPECT_EQ(control->GetSelection().valueIndex, 0);
  Press({{'A'}, {VK_DELETE, kShift}});
  ASSERT_EQ(v->PeekValues().size(), 2u);
  EXPECT_EQ(v->PeekValues()[1].Get(), 2.0f);
  Select("Extra.V", 0);
  Press({{VK_DELETE, kShift}});
  Select("Extra.V", 0);
  Press({{VK_DELETE, kShift}});
  ASSERT_EQ(v->PeekValues().size(), 1u) << "the last value stays";
  EXPECT_EQ(v->PeekValues()[0].Get(), 2.0f);
  EXPECT_EQ(handler.calls.size(), 4u) << "also the refused removal is reported";

  Select("Snail.Speed");
  Press({{VK_DELETE, kShift}});
  EXPECT_TRUE(control->FindLeaf("Snail.Speed")->IsUnused());
  EXPECT_EQ(control->GetRoot().GetLineOf({"Snail", "Speed"}, 0), kHiddenLine);

  Press({{'Z'}, {'X'}});
  EXPECT_EQ(Value("Tuning.EnableBackground"), 0.0f);
  EXPECT_EQ(Value("Tuning.EnableDraw"), 0.0f);
  Press({{'Z'}});
  EXPECT_EQ(Value("Tuning.EnableBackground"), 1.0f);
  Press({{'I'}});
  EXPECT_FALSE(control->GetDetails());
}

TEST_F(TuningEditorTest, DrawsTheLinesAroundTheCursor) {
  const CDrawStyle style = control->ReadDrawStyle(1.0f);
  ASSERT_EQ(style.lineRadius, 7);
  ASSERT_EQ(style.indent, 15);
  Select("Tuning.Colors.ActiveAdd.r");
  RecordingSink sink;
  control->Draw(sink, style);
  // Pos.y 240 is the cursor line; lines are 16 pixels high; the header sits
  // two lines above the topmost line the radius allows.
  EXPECT_EQ(sink.LineAt(240), "r = 0.790000 (0.010000 [0.000000 - 1.000000])");
  EXPECT_EQ(sink.LineAt(256), "g = 0.600000 (..)");
  EXPECT_EQ(sink.LineAt(224), "- ActiveAdd");
  EXPECT_EQ(sink.LineAt(240 - 9 * 16), "Tuning.Colors.ActiveAdd.r");
  const std::vector<std::string> lines = sink.Lines();
  ASSERT_EQ(lines.size(), 4u + 8u + 1u) << "root, Tuning, Colors, ActiveAdd above; r and 7 lines below; header";

  // Colours: the current line is lifted by the active add, capped at 1.
  for (const RecordingSink::Text& t : sink.texts) {
    if (t.text == "r") {
      EXPECT_FLOAT_EQ(t.colour[0], std::min(1.0f, style.leafColor[0] + style.activeAdd[0]));
      EXPECT_FLOAT_EQ(t.colour[2], std::min(1.0f, style.leafColor[2] + style.activeAdd[2]));
    }
    if (t.text == "g") {
      EXPECT_FLOAT_EQ(t.colour[0], style.leafColor[0]);
    }
  }
  // One box per line: margins 3 and 5 around the text, from the depth's indent.
  ASSERT_EQ(sink.rects.size(), lines.size());
  bool found = false;
  for (const RecordingSink::Rect& r : sink.rects) {
    if (r.top != 240 - 5) continue;
    found = true;
    const int x0 = 10 + 4 * 15;
    EXPECT_EQ(r.left, x0 - 3);
    EXPECT_EQ(r.right, x0 + int(sink.LineAt(240).size()) * 8 + 3);
    EXPECT_EQ(r.bottom, 240 + 16 + 5);
  }
  EXPECT_TRUE(found);

  CDrawStyle plain = style;
  plain.backgroundEnabled = false;
  RecordingSink noBoxes;
  control->Draw(noBoxes, plain);
  EXPECT_TRUE(noBoxes.rects.empty());
}

TEST_F(TuningEditorTest, DrawsTypesFiltersAndVectorValues) {
  const CDrawStyle style = control->ReadDrawStyle(2.0f);
  const struct {
    const char* leaf;
    const char* line;
  } cases[] = {
      {"Tuning.Pos.x", "x = 10 (10 [0 - ..])"},
      {"ControlledCamera.Enable", "Enable = false "},
      {"ControlledCamera.AspectRatio", "AspectRatio = AR_16_10 (1.000000)"},
      {"CameraNo", "CameraNo = -1 (1 [-1 - ..])"},
  };
  for (const auto& c : cases) {
    Select(c.leaf);
    RecordingSink sink;
    control->Draw(sink, style);
    EXPECT_EQ(sink.LineAt(240), c.line) << c.leaf;
  }

  Press({{'I'}});
  Select("Tuning.Pos.x");
  RecordingSink brief;
  control->Draw(brief, style);
  EXPECT_EQ(brief.LineAt(240), "x = 10 (..)") << "details off";

  ASSERT_TRUE(tuningtest::LoadLines(*control, "Extra.V[] 1; 2\n%Extra\n%Extra.V[]\n"));
  Press({{'E', kCtrl}});
  Select("Extra.V", -1);
  RecordingSink sink;
  control->Draw(sink, style);
  // Scale 2: lines 32 pixels apart, header 9 lines up.
  EXPECT_EQ(sink.LineAt(240), "- V (..)");
  EXPECT_EQ(sink.LineAt(272), "[0] = 1.000000");
  EXPECT_EQ(sink.LineAt(304), "[1] = 2.000000");
  EXPECT_EQ(sink.LineAt(240 - 9 * 32), "Extra.V (E)");
  for (const RecordingSink::Text& t : sink.texts) {
    if (t.text == "[") {
      EXPECT_EQ(t.x, 10 + 3 * 15) << "value lines are indented once more";
    }
  }
}

// A control file may hold any number where the editor expects pixels or a
// line count. Each fixture is control-file text followed, after its last line
// end, by the virtual-key codes pressed before drawing (0xFF is no key, "t" is
// F5, "A" one line down).
TEST(TuningEditorFileTest, HugePositionsAndRadiusFromTheFileAreSaturated) {
  const struct {
    const char* fixture;
    const char* leaf;
    bool everyLineInRadius;
  } cases[] = {
      {"editor-huge-position.bin", "Tuning.Pos.x", false},
      {"editor-huge-radius.bin", "Tuning.ShowedParametersDispl", true},
  };
  for (const auto& c : cases) {
    const std::string bytes = tuningtest::ReadFile(std::string(QUILLOMER_TUNING_FIXTURES "/") + c.fixture);
    const size_t textEnd = bytes.rfind("\r\n");
    ASSERT_NE(textEnd, std::string::npos) << c.fixture;
    CControl control;
    ASSERT_TRUE(tuningtest::LoadLines(control, bytes.substr(0, textEnd + 2))) << c.fixture;
    ASSERT_GE(control.FindLeaf(c.leaf)->PeekValues()[0].Get(), 1e10f) << c.fixture;
    for (size_t i = textEnd + 2; i < bytes.size(); ++i) control.OnKey(static_cast<unsigned char>(bytes[i]));

    CDrawStyle style = control.ReadDrawStyle(1.0f);
    style.backgroundEnabled = true;
    style.backgroundMargin[0] = 1e30f;  // margins too come from the file
    RecordingSink sink;
    control.Draw(sink, style);
    // A huge radius takes in every line of the opened tree, and the header.
    if (c.everyLineInRadius)
      EXPECT_EQ(sink.Lines().size(), size_t(1 + control.GetRoot().GetLineCount())) << c.fixture;
    else
      EXPECT_FALSE(sink.texts.empty()) << c.fixture;
    // A huge x puts the text far to the right, never to the left.
    for (const RecordingSink::Text& t : sink.texts) {
      EXPECT_GE(t.x, 0.0f) << c.fixture << ": " << t.text;
      EXPECT_LE(std::fabs(t.y), 1e8f) << c.fixture << ": " << t.text;
    }
    for (const RecordingSink::Rect& r : sink.rects) EXPECT_LE(r.left, r.right) << c.fixture;
  }
}
