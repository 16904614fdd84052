// The on-screen tuning editor: cursor, keys, name filter and drawing.
//
// Keys (Windows virtual-key codes):
//   A / Q          cursor down / up         Tab        open or close
//   W / S          step value up / down     E / D      step x10 / x0.1
//   N              preset mode on / off     I          details on / off
//   0-9 - .        type a value             Enter      apply typed value
//   keypad +       insert vector value      Shift+Del  remove value / hide
//   F5 / F6        open / close all         Z / X      background / drawing
//   Ctrl+letters   name filter              Del / Back clear / shorten filter
#include <algorithm>
#include <cctype>
#include <cmath>

#include "Implementation/TuningGrammar.h"
#include "utils/TuningControl.h"
#include "windows.h"

namespace TuningControl {

namespace {

// Editor positions come from tuning values, which a file may set to any
// float: they are cut to a range far beyond any screen before they become
// pixels, so that sums of them stay within int.
constexpr int32_t kPixelLimit = 1 << 24;
int Pixel(float value) { return SaturatedInt(value, -kPixelLimit, kPixelLimit); }

// Lays out one editor line: texts side by side from a start x, then one
// background box over all of them.
class LineWriter {
 public:
  LineWriter(CTextSink& sink, const CDrawStyle& style, float x, float y)
      : m_Sink(sink), m_Style(style), m_X0(Pixel(x)), m_X(float(Pixel(x))), m_Y(Pixel(y)) {}

  void Add(const std::string& text, const float colour[4], bool active) {
    float c[4] = {colour[0], colour[1], colour[2], colour[3]};
    if (active) {
      for (int i = 0; i < 3; ++i) c[i] = std::min(1.0f, colour[i] + m_Style.activeAdd[i]);
      c[3] = 1.0f;
    }
    const float pos[2] = {m_X, float(m_Y)};
    m_X = float(Pixel(m_X + float(m_Sink.AddText(text.c_str(), pos, c, m_Style.textScale))));
  }

  // Boxes are drawn at once and the text only later by the layer, so the
  // text lands on top whatever the order of the calls.
  void Finish() {
    if (!m_Style.backgroundEnabled) return;
    const float mx = m_Style.backgroundMargin[0];
    const float my = m_Style.backgroundMargin[1];
    const float h = float(m_Sink.GetLineHeight()) * m_Style.textScale;
    m_Sink.DrawRect(Pixel(float(m_X0) - mx), Pixel(float(m_Y) - my), Pixel(m_X + mx), Pixel(float(m_Y) + h + my),
                    m_Style.backgroundColor);
  }

 private:
  CTextSink& m_Sink;
  const CDrawStyle& m_Style;
  int m_X0;
  float m_X;
  int m_Y;
};

float LineStep(CTextSink& sink, const CDrawStyle& style) { return float(sink.GetLineHeight()) * style.textScale; }

bool InRadius(int line, int cursorLine, const CDrawStyle& style) {
  return std::abs(int64_t(line) - int64_t(cursorLine)) <= int64_t(style.lineRadius);
}

float LineY(CTextSink& sink, const CDrawStyle& style, int line, int cursorLine) {
  return float(line - cursorLine) * LineStep(sink, style) + style.pos[1];
}

// "(step [min - max])" on the current line with details on, "(..)" elsewhere;
// nothing for a bool leaf.
std::string DetailsText(const CLeafDescription& d, bool full) {
  if (d.m_Type == kTypeBool) return std::string();
  if (!full) return "(..)";
  // Steps and limits are shown like values of the leaf.
  auto asValue = [&d](float v) { return CValue(v, &d, false).GetText(); };
  std::string text = "(" + asValue(float(std::pow(10.0, double(d.m_StepExponent))));
  if (d.m_bHasMinimum || d.m_bHasMaximum) {
    text += " [";
    text += d.m_bHasMinimum ? asValue(d.m_Minimum) : "..";
    text += " - ";
    text += d.m_bHasMaximum ? asValue(d.m_Maximum) : "..";
    text += "]";
  }
  return text + ")";
}

}  // namespace

// ---------------------------------------------------------------------------
// drawing

void CBranch::Draw(CTextSink& layer, const CDrawStyle& style, int line, int depth, const std::string& name,
                   int cursorLine, bool details) {
  if (!IsShown()) return;
  const bool open = IsOpen();
  if (InRadius(line, cursorLine, style)) {
    LineWriter writer(layer, style, float(depth) * float(style.indent) + style.pos[0],
                      LineY(layer, style, line, cursorLine));
    writer.Add(open ? "- " : "+ ", style.branchColor, m_bSelected);
    writer.Add(name, style.branchColor, m_bSelected);
    writer.Finish();
  }
  if (!open) return;
  int running = line + 1;
  for (CBranch& child : m_Branches) {
    child.Draw(layer, style, running, depth + 1, child.GetName(), cursorLine, details);
    running += child.GetLineCount();
  }
  for (CLeaf& leaf : m_Leaves) {
    leaf.Draw(layer, style, running, depth + 1, leaf.GetName(), cursorLine, details);
    running += leaf.GetLineCount();
  }
}

void CLeaf::Draw(CTextSink& layer, const CDrawStyle& style, int line, int depth, const std::string& name,
                 int cursorLine, bool details) {
  if (!IsShown()) return;
  const float x = float(depth) * float(style.indent) + style.pos[0];
  float y = float(Pixel(LineY(layer, style, line, cursorLine)));
  const bool ownLineActive = m_bSelected && (!IsVector() || m_SelectedValueIndex == -1);
  const std::string detailsText = DetailsText(m_Description, details && line == cursorLine);

  if (InRadius(line, cursorLine, style)) {
    LineWriter writer(layer, style, x, y);
    if (IsVector()) {
      writer.Add(m_bOpen ? "- " : "+ ", style.leafColor, ownLineActive);
      writer.Add(name, style.leafColor, ownLineActive);
      writer.Add(" ", style.leafColor, false);
    } else {
      writer.Add(name, style.leafColor, ownLineActive);
      writer.Add(" = ", style.leafColor, ownLineActive);
      writer.Add(m_Values.empty() ? std::string() : m_Values[0].GetText(), style.valueColor, ownLineActive);
      writer.Add(" ", style.leafColor, false);
    }
    if (!detailsText.empty()) writer.Add(detailsText, style.detailsColor, ownLineActive);
    writer.Finish();
  }
  if (!IsVector() || !m_bOpen) return;
  const float valueX = x + float(style.indent);
  for (size_t i = 0; i < m_Values.size(); ++i) {
    y = float(Pixel(y + LineStep(layer, style)));
    const int valueLine = line + 1 + int(i);
    if (!InRadius(valueLine, cursorLine, style)) continue;
    const bool active = m_bSelected && m_SelectedValueIndex == int32_t(i);
    LineWriter writer(layer, style, valueX, y);
    writer.Add("[", style.leafColor, active);
    writer.Add(std::to_string(i), style.leafColor, active);
    writer.Add("] = ", style.leafColor, active);
    writer.Add(m_Values[i].GetText(), style.valueColor, active);
    writer.Finish();
  }
}

void CControl::Draw(CTextSink& textLayer, const CDrawStyle& style) {
  const float step = LineStep(textLayer, style);
  LineWriter header(textLayer, style, style.pos[0], (-2.0f - float(style.lineRadius)) * step + style.pos[1]);
  header.Add(m_Selection.path, style.pathColor, false);
  if (!m_pFilter->GetText().empty()) header.Add(" (" + m_pFilter->GetText() + ")", style.filterColor, false);
  header.Finish();
  m_Root.Draw(textLayer, style, 0, 0, " --------", m_CursorLine, m_bDetails);
}

CDrawStyle CControl::ReadDrawStyle(float textScale) {
  CDrawStyle style;
  auto colour = [this](const char* name, float out[4]) {
    const std::string base = std::string("Tuning.Colors.") + name;
    out[0] = FirstValue(base + ".r");
    out[1] = FirstValue(base + ".g");
    out[2] = FirstValue(base + ".b");
    out[3] = 1.0f;
  };
  colour("ActiveAdd", style.activeAdd);
  colour("Branches", style.branchColor);
  colour("Leaves", style.leafColor);
  colour("Values", style.valueColor);
  colour("Details", style.detailsColor);
  colour("BackgroundColor", style.backgroundColor);
  colour("Filter", style.filterColor);
  colour("Path", style.pathColor);
  style.backgroundEnabled = FirstValue("Tuning.EnableBackground") != 0.0f;
  style.backgroundMargin[0] = FirstValue("Tuning.BackgroundDispl.x");
  style.backgroundMargin[1] = FirstValue("Tuning.BackgroundDispl.y");
  style.indent = SaturatedInt(FirstValue("Tuning.TabShift"), -kPixelLimit, kPixelLimit);
  style.textScale = textScale;
  style.pos[0] = FirstValue("Tuning.Pos.x");
  style.pos[1] = FirstValue("Tuning.Pos.y");
  style.lineRadius = SaturatedInt(FirstValue("Tuning.ShowedParametersDispl"));
  return style;
}

// ---------------------------------------------------------------------------
// cursor

void CControl::MoveCursor(int delta) {
  m_Root.ClearSelected();
  const int64_t last = int64_t(m_Root.GetLineCount()) - 1;
  // Widened: the hidden-line marker plus a delta must not overflow.
  const int64_t line = std::max<int64_t>(0, std::min<int64_t>(int64_t(m_CursorLine) + delta, last));
  m_CursorLine = int32_t(line);
  m_Selection = m_Root.GetItemAt(m_CursorLine, std::string());
  if (!m_Selection.node) return;
  m_Selection.node->SetSelected(true);
  if (m_Selection.node->GetKind() == kKindLeaf) {
    static_cast<CLeaf*>(m_Selection.node)->SetSelectedValueIndex(m_Selection.valueIndex);
  }
}

void CControl::SelectPath(const PathParts& path, int32_t valueIndex) {
  if (!path.empty()) {
    m_Root.OpenPath(PathParts(path.begin(), path.end() - 1));
    m_CursorLine = m_Root.GetLineOf(path, valueIndex);
  }
  MoveCursor(0);
}

void CControl::OpenAll(bool open) {
  m_Root.SetOpenAll(open);
  m_CursorLine = 0;
  MoveCursor(0);
}

// ---------------------------------------------------------------------------
// keys

CLeaf* CControl::CurrentLeaf() {
  if (!m_Selection.node || m_Selection.node->GetKind() != kKindLeaf) return nullptr;
  return static_cast<CLeaf*>(m_Selection.node);
}

void CControl::NotifyCurrent() {
  CLeaf* leaf = CurrentLeaf();
  NotifyChange(m_Selection.path, leaf->GetValues()[0].Get());
}

void CControl::OnKey(int key) {
  const bool ctrl = (GetKeyState(VK_CONTROL) & 0x8000) != 0;
  const bool shift = (GetKeyState(VK_SHIFT) & 0x8000) != 0;
  CLeaf* leaf = CurrentLeaf();
  const int32_t index = m_Selection.valueIndex;
  // Value keys act on a value line (or a scalar leaf), never on a branch or a
  // vector leaf's own line.
  CValue* value = leaf ? leaf->ValueAt(index) : nullptr;

  if (ctrl) {
    // A virtual-key code read as a character: letters arrive upper case.
    if (key >= 0 && key < 128 && (std::isalpha(key) || std::isdigit(key))) {
      m_pFilter->AddChar(char(key));
    } else if (key == VK_OEM_PERIOD) {
      m_pFilter->AddChar('.');
    } else if (key == VK_OEM_MINUS) {
      m_pFilter->AddChar('_');
    } else {
      return;
    }
    MoveCursor(0);
    return;
  }

  if (shift) {
    if (key != VK_DELETE || !m_Selection.node) return;
    if (leaf && leaf->IsVector() && index >= 0) {
      leaf->RemoveValue(index);
      leaf->ClearUnused();
      NotifyCurrent();
    } else {
      m_Selection.node->MarkUnused();
    }
    MoveCursor(0);
    return;
  }

  auto typeChar = [&](char c) {
    if (!value) return;
    leaf->ClearUnused();
    value->TypedText() += c;
  };
  auto toggle = [this](const char* name) {
    CValue& v = GetLeaf(name)->GetValues()[0];
    *v.GetPtr() = v.Get() == 0.0f ? 1.0f : 0.0f;
  };
  auto reselect = [this]() {
    PathParts parts;
    SplitPath(m_Selection.path, parts);
    SelectPath(parts, m_Selection.valueIndex);
  };

  switch (key) {
    case 'A':
      MoveCursor(1);
      break;
    case 'Q':
      MoveCursor(-1);
      break;
    case VK_TAB:
      if (m_Selection.node && (m_Selection.node->GetKind() == kKindBranch || (leaf->IsVector() && index == -1))) {
        m_Selection.node->SetOpen(!m_Selection.node->IsOpen());
        MoveCursor(0);
      }
      break;
    case 'I':
      m_bDetails = !m_bDetails;
      break;
    case 'N':
      if (value) {
        leaf->SetPresetMode(index, !value->IsPresetMode());
        leaf->ClearUnused();
        NotifyCurrent();
      }
      break;
    case 'W':
    case 'S':
      if (value) {
        leaf->StepValue(index, key == 'W' ? 1 : -1);
        leaf->ClearUnused();
        NotifyCurrent();
      }
      break;
    case 'E':
    case 'D':
      if (leaf) leaf->ChangeStepExponent(key == 'E' ? 1 : -1);
      break;
    case 'Z':
      toggle("Tuning.EnableBackground");
      break;
    case 'X':
      toggle("Tuning.EnableDraw");
      break;
    case VK_DELETE:
      m_pFilter->Clear();
      reselect();
      break;
    case VK_BACK:
      m_pFilter->Backspace();
      reselect();
      break;
    case VK_ADD:
      if (leaf && leaf->IsVector() && leaf->IsOpen()) {
        leaf->InsertValue(index);
        leaf->ClearUnused();
        NotifyCurrent();
        MoveCursor(1);
      }
      break;
    case VK_SUBTRACT:
    case VK_OEM_MINUS:
      typeChar('-');
      break;
    case VK_OEM_PERIOD:
      typeChar('.');
      break;
    case VK_RETURN:
      if (value) {
        leaf->ClearUnused();
        ApplyValueCandidate(*value);
        NotifyCurrent();
      }
      break;
    case VK_F5:
      OpenAll(true);
      break;
    case VK_F6:
      OpenAll(false);
      break;
    default:
      if (key >= '0' && key <= '9') typeChar(char(key));
      break;
  }
}

// ---------------------------------------------------------------------------
// the name filter

void CVisibleFilter::AddChar(char c) {
  m_Text += c;
  Apply();
}

bool CVisibleFilter::Backspace() {
  if (m_Text.empty()) return true;
  m_Text.pop_back();
  return Apply();
}

void CVisibleFilter::Clear() {
  m_Text.clear();
  Apply();
}

bool CVisibleFilter::Apply() {
  using namespace grammar;
  m_Words.clear();
  const TextAction addWord{[this](const std::string& text) { AddWord(text); }};
  // Words are kept as they match, also from a group whose "." is missing.
  const Rule filter = *(!PathPart()[addWord] >> '.') >> sp::end_p;
  const bool parsed = Input(m_Text).Parse(filter);

  m_pRoot->SetFilterOpen(false);
  m_pRoot->ClearFilterOpen();
  m_pRoot->ApplyFilter(m_Words);

  const bool trailingDot = !m_Text.empty() && m_Text.back() == '.';
  std::string text;
  for (const std::string& word : m_Words) text += (text.empty() ? "" : ".") + word;
  if (trailingDot) text += ".";
  m_Text = text;
  return parsed;
}

}  // namespace TuningControl
