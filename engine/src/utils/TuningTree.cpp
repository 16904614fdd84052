// The tuning tree as a structure: values and their limits, leaves, branches,
// path walks and the editor's line layout. Drawing lives in TuningEditor.cpp,
// writing in TuningFile.cpp.
#include <algorithm>
#include <cfloat>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "Implementation/TuningGrammar.h"
#include "utils/TuningControl.h"

namespace TuningControl {

// Writes with six decimals and a '.' whatever the locale, because std::to_chars ignores it. The
// buffer gets no terminating zero, so the string is built from result.ptr.
std::string FormatFixed(double value) {
  char buffer[400];  // 1e308 with six decimals fits
  auto result = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::fixed, 6);
  if (result.ec != std::errc()) return "0.000000";
  return std::string(buffer, result.ptr);
}

// Prefers the six-decimal form and falls back to the shortest exact one when rounding would lose
// the value. 0.1f gives "0.100000", which reads back equal and is kept; 1e-7f gives "0.000000",
// which reads back as 0, so "1e-07" is written instead. NaN becomes 0 and an infinity becomes the
// largest float of its sign.
std::string FormatForFile(float value) {
  if (std::isnan(value)) value = 0.0f;
  if (std::isinf(value)) value = std::copysign(FLT_MAX, value);
  const std::string fixed = FormatFixed(value);
  if (std::strtof(fixed.c_str(), nullptr) == value) return fixed;
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);  // shortest text that reads back
  return std::string(buffer, result.ptr);
}

// Truncates toward zero, so -2.7 gives -2. The bounds are compared as doubles before the cast,
// since converting an out-of-range double to an integer is undefined. NaN gives 0 without looking
// at low and high.
int32_t SaturatedInt(double value, int32_t low, int32_t high) {
  if (std::isnan(value)) return 0;
  const double t = std::trunc(value);
  if (t <= double(low)) return low;
  if (t >= double(high)) return high;
  return int32_t(t);
}

std::string FormatTruncated(float value) { return std::to_string(SaturatedInt(value)); }

// ---------------------------------------------------------------------------
// CValue

CValue::CValue(float value, const CLeafDescription* description, bool presetsAllowed)
    : m_Value(value), m_pDescription(description), m_bPresetMode(false), m_bPresetsAllowed(presetsAllowed) {
  // Done in the body because FindPreset reads m_Value and m_pDescription, which must be set first.
  // The value is not clamped here, so a number loaded outside its limits stays as written until
  // the next Set.
  m_bPresetMode = presetsAllowed && FindPreset() >= 0;
}

void CValue::Set(float value) {
  m_Value = value;
  Clamp();
}

void CValue::Clamp() {
  // The maximum is applied second and wins if the limits cross: with minimum 5 and maximum 1, a 3
  // becomes 5 and then 1. The bool rule comes last, so a bool ends as exactly 0 or 1 whatever the
  // limits did.
  const CLeafDescription& d = *m_pDescription;
  // "Not above" and "not below" also catch a NaN typed into the editor.
  if (d.m_bHasMinimum && !(m_Value > d.m_Minimum)) m_Value = d.m_Minimum;
  if (d.m_bHasMaximum && !(m_Value < d.m_Maximum)) m_Value = d.m_Maximum;
  if (d.m_Type == kTypeBool) m_Value = IsTrue() ? 1.0f : 0.0f;
}

bool CValue::MatchesPreset(const CPreset& preset) const {
  // Half a unit of the last significant digit: precision -3 gives a tolerance of 0.0005, precision
  // 0 gives 0.5. The comparison is strict, so 2.5 does not match a preset of 2 at precision 0.
  const float tolerance = 0.5f * std::pow(10.0f, float(m_pDescription->m_Precision));
  return std::fabs(m_Value - preset.value) < tolerance;
}

// When tolerances overlap, the first preset in file order wins. -1 means that the value lies on no
// preset.
int32_t CValue::FindPreset() const {
  const std::vector<CPreset>& presets = m_pDescription->m_Presets;
  for (size_t i = 0; i < presets.size(); ++i) {
    if (MatchesPreset(presets[i])) return int32_t(i);
  }
  return -1;
}

// Negative numbers count as true; NaN fails the comparison and counts as false.
bool CValue::IsTrue() const { return std::fabs(double(m_Value)) > 1e-10; }

bool CValue::IsPresetMode() const { return m_bPresetMode && !m_pDescription->m_Presets.empty(); }

std::string CValue::GetText() const {
  // Text being typed hides everything else, then the preset name, then the number in the form of
  // its type. Preset mode can be on while the value matches no preset, hence the placeholder name.
  if (!m_TypedText.empty()) return m_TypedText;
  if (IsPresetMode()) {
    const int32_t preset = FindPreset();
    return preset >= 0 ? m_pDescription->m_Presets[size_t(preset)].name : "--Undefined--";
  }
  switch (m_pDescription->m_Type) {
    case kTypeFloat:
      return FormatFixed(m_Value);
    case kTypeInt:
      return FormatTruncated(m_Value);
    case kTypeBool:
      return IsTrue() ? "true" : "false";
    default:
      TUNING_LOG_ERROR_HERE();
      return std::string();
  }
}

// ---------------------------------------------------------------------------
// CLeaf

void CLeaf::ApplyTypeRule() {
  // An int leaf cannot step by less than 1 or have a precision finer than whole numbers: a step of
  // 0.01 (exponent -2) becomes exponent 0, which is a step of 1.
  if (m_Description.m_Type == kTypeInt) {
    if (m_Description.m_StepExponent < 0) m_Description.m_StepExponent = 0;
    if (m_Description.m_Precision < 0) m_Description.m_Precision = 0;
  } else if (m_Description.m_Type == kTypeBool) {
    m_Description.m_StepExponent = 0;
    m_Description.m_Precision = 0;
  }
}

// Replaces the description but appends the values. A leaf that already has values keeps them when
// the list is empty, which CommitLeaf relies on for duplicate lines. The values point at
// m_Description, so they see the new limits and presets at once.
void CLeaf::Assign(const CLeafDescription& description, const std::vector<float>& values) {
  m_Description = description;
  // Must come before the values are built: their constructor matches presets using the corrected
  // precision.
  ApplyTypeRule();
  for (float v : values) m_Values.emplace_back(v, &m_Description, true);
  // Callers may read the first value of any leaf they get; never leave none.
  if (m_Values.empty()) m_Values.emplace_back(0.0f, &m_Description, true);
}

CValueList& CLeaf::GetValues() {
  // Asking for the values counts as use, so the leaf loses its "#" mark the next time the tree is
  // written.
  m_Description.m_bUnused = false;
  return m_Values;
}

void CLeaf::StepValue(int32_t index, int32_t steps) {
  if (index < 0 || size_t(index) >= m_Values.size()) return;
  CValue& value = m_Values[size_t(index)];
  const std::vector<CPreset>& presets = m_Description.m_Presets;
  if (!value.IsPresetMode()) {
    // Exponent -2 makes a step of 0.01, so three steps add 0.03 before Set clamps the result.
    const float step = float(std::pow(10.0, double(m_Description.m_StepExponent)));
    value.Set(value.Get() + float(steps) * step);
    return;
  }
  const int32_t count = int32_t(presets.size());
  // count cannot be 0, as IsPresetMode requires presets. The remainder may be negative and is
  // wrapped: with 3 presets, one step back from index 0 gives -1, then 2. From no preset (-1), one
  // step forward gives index 0.
  int32_t next = (value.FindPreset() + steps) % count;
  if (next < 0) next += count;
  value.Set(presets[size_t(next)].value);
}

void CLeaf::ChangeStepExponent(int32_t delta) {
  // Steps stay within what a float holds (10^-38 .. 10^38), so that a step
  // never turns a value infinite and every step is saved as itself.
  m_Description.m_StepExponent =
      std::max(-kMaxStepExponent, std::min(kMaxStepExponent, m_Description.m_StepExponent + delta));
  // Runs after the change, so an int leaf at exponent 0 asked to go to -1 returns to 0, and a bool
  // leaf stays at 0.
  ApplyTypeRule();
}

void CLeaf::InsertValue(int32_t index) {
  // The new 0 goes after index; -1 puts it in front of all values. Inserting after index 0 in 1,
  // 2, 3 gives 1, 0, 2, 3.
  if (index < -1 || index >= int32_t(m_Values.size())) return;
  // Grow at the back, then move the values after the slot one place on, so
  // no existing slot changes its address.
  const size_t slot = size_t(index + 1);
  // back() needs at least one value, which Assign guarantees.
  m_Values.push_back(m_Values.back());
  for (size_t i = m_Values.size() - 1; i > slot; --i) m_Values[i] = m_Values[i - 1];
  m_Values[slot] = CValue(0.0f, &m_Description, true);
}

void CLeaf::RemoveValue(int32_t index) {
  // The only remaining value is not removed, which keeps the rule that a leaf has a first value to
  // read.
  if (m_Values.size() < 2 || index < 0 || size_t(index) >= m_Values.size()) return;
  for (size_t i = size_t(index); i + 1 < m_Values.size(); ++i) m_Values[i] = m_Values[i + 1];
  m_Values.pop_back();
}

void CLeaf::SetPresetMode(int32_t index, bool on) {
  if (index < 0 || size_t(index) >= m_Values.size()) return;
  m_Values[size_t(index)].SetPresetMode(on && !m_Description.m_Presets.empty());
}

int CLeaf::GetLineCount() const {
  if (!IsShown()) return 0;
  if (!IsVector() || !IsOpen()) return 1;
  // An open vector takes a heading line plus one line per value; GetItemAt relies on this layout.
  return 1 + int(m_Values.size());
}

CSelection CLeaf::GetItemAt(int line, const std::string& path) {
  CSelection selection;
  selection.node = this;
  selection.valueIndex = IsVector() ? line - 1 : 0;
  selection.path = path;
  return selection;
}

// ---------------------------------------------------------------------------
// CBranch: flags

void CBranch::SetOpen(bool open) {
  m_bOpen = open;
  // Without this, a branch opened by the filter could not be closed, because IsOpen also looks at
  // the filter flags of everything below.
  ClearFilterOpen();
}

bool CBranch::IsOpen() const { return m_bOpen || HasFilterOpen(); }

void CBranch::ClearFilterOpen() {
  m_bFilterOpen = false;
  for (CBranch& child : m_Branches) child.ClearFilterOpen();
}

bool CBranch::HasFilterOpen() const {
  // A flag deep in the tree opens all branches above it, so the filter need not touch their own
  // m_bOpen.
  if (m_bFilterOpen) return true;
  for (const CBranch& child : m_Branches) {
    if (child.HasFilterOpen()) return true;
  }
  return false;
}

bool CBranch::IsUnused() const {
  if (m_bRoot) return false;
  for (const CBranch& child : m_Branches) {
    if (!child.IsUnused()) return false;
  }
  for (const CLeaf& leaf : m_Leaves) {
    if (!leaf.IsUnused()) return false;
  }
  return true;
}

bool CBranch::IsShown() const {
  // The root is shown even when a filter hides everything. Other branches store no visibility:
  // they appear only while some leaf below is shown, so an empty branch stays hidden.
  if (m_bRoot) return true;
  for (const CBranch& child : m_Branches) {
    if (child.IsShown()) return true;
  }
  for (const CLeaf& leaf : m_Leaves) {
    if (leaf.IsShown()) return true;
  }
  return false;
}

void CBranch::MarkUnused() {
  for (CBranch& child : m_Branches) child.MarkUnused();
  for (CLeaf& leaf : m_Leaves) leaf.MarkUnused();
}

void CBranch::SetVisible(bool visible) {
  for (CBranch& child : m_Branches) child.SetVisible(visible);
  for (CLeaf& leaf : m_Leaves) leaf.SetVisible(visible);
}

void CBranch::SetOpenAll(bool open) {
  if (!m_bRoot) m_bOpen = open;
  for (CBranch& child : m_Branches) child.SetOpenAll(open);
  for (CLeaf& leaf : m_Leaves) leaf.SetOpen(open);
}

void CBranch::ClearSelected() {
  m_bSelected = false;
  for (CBranch& child : m_Branches) child.ClearSelected();
  for (CLeaf& leaf : m_Leaves) leaf.SetSelected(false);
}

// ---------------------------------------------------------------------------
// CBranch: path walks

CBranch* CBranch::ChildBranch(const std::string& name) {
  for (CBranch& child : m_Branches) {
    if (child.GetName() == name) return &child;
  }
  return nullptr;
}

CLeaf* CBranch::ChildLeaf(const std::string& name) {
  for (CLeaf& leaf : m_Leaves) {
    if (leaf.GetName() == name) return &leaf;
  }
  return nullptr;
}

// Stops before last, which names the item itself. With create set, missing branches are added on
// the way and the result is never null.
CBranch* CBranch::WalkToParent(PartIt begin, PartIt last, bool create) {
  CBranch* branch = this;
  for (PartIt part = begin; part != last; ++part) {
    CBranch* child = branch->ChildBranch(*part);
    if (!child) {
      if (!create) return nullptr;
      branch->m_Branches.emplace_back(*part);
      child = &branch->m_Branches.back();
    }
    branch = child;
  }
  return branch;
}

CLeaf* CBranch::FindLeaf(const PathParts& path) {
  // An empty path is refused early because path.end() - 1 and back() need at least one part.
  if (path.empty()) {
    TUNING_LOG_ERROR_HERE();
    return nullptr;
  }
  CBranch* parent = WalkToParent(path.begin(), path.end() - 1, false);
  return parent ? parent->ChildLeaf(path.back()) : nullptr;
}

CBranch* CBranch::FindBranch(const PathParts& path) {
  if (path.empty()) {
    TUNING_LOG_ERROR_HERE();
    return nullptr;
  }
  CBranch* parent = WalkToParent(path.begin(), path.end() - 1, false);
  return parent ? parent->ChildBranch(path.back()) : nullptr;
}

CLeaf* CBranch::SetLeaf(const PathParts& path, const CLeafDescription& description, const std::vector<float>& values) {
  if (path.empty()) {
    TUNING_LOG_ERROR_HERE();
    return nullptr;
  }
  CBranch* parent = WalkToParent(path.begin(), path.end() - 1, true);
  CLeaf* leaf = parent->ChildLeaf(path.back());
  if (!leaf) {
    parent->m_Leaves.emplace_back(path.back());
    leaf = &parent->m_Leaves.back();
  }
  // For an existing leaf this adds to its values, so CommitLeaf looks the path up first.
  leaf->Assign(description, values);
  return leaf;
}

void CBranch::OpenPath(const PathParts& path) {
  CBranch* branch = this;
  for (const std::string& part : path) {
    branch = branch->ChildBranch(part);
    // Stops at the first part that is not a branch, such as a closing leaf name; the branches
    // before it stay open.
    if (!branch) return;
    branch->SetOpen(true);
  }
}

// ---------------------------------------------------------------------------
// CBranch: line layout

int CBranch::GetLineCount() const {
  if (!IsShown()) return 0;
  if (!IsOpen()) return 1;
  int count = 1;
  for (const CBranch& child : m_Branches) count += child.GetLineCount();
  for (const CLeaf& leaf : m_Leaves) count += leaf.GetLineCount();
  return count;
}

CSelection CBranch::GetItemAt(int line, const std::string& path) {
  if (line == 0) {
    CSelection selection;
    selection.node = this;
    selection.valueIndex = -1;
    selection.path = path;
    return selection;
  }
  auto childPath = [&path](const std::string& name) { return path.empty() ? name : path + "." + name; };
  int running = 1;
  for (CBranch& child : m_Branches) {
    const int n = child.GetLineCount();
    if (line < running + n) return child.GetItemAt(line - running, childPath(child.GetName()));
    running += n;
  }
  for (CLeaf& leaf : m_Leaves) {
    const int n = leaf.GetLineCount();
    if (line < running + n) return leaf.GetItemAt(line - running, childPath(leaf.GetName()));
    running += n;
  }
  return CSelection();
}

int CBranch::GetLineOf(const PathParts& path, int32_t valueIndex) const {
  return GetLineOf(path.begin(), path.end(), valueIndex);
}

// The reverse of GetItemAt, so both must walk the children in the same order. It does not check
// whether the branches on the path are open; the number fits the layout only if they are.
int CBranch::GetLineOf(PartIt begin, PartIt end, int32_t valueIndex) const {
  if (begin == end) return 0;
  int running = 0;
  for (const CBranch& child : m_Branches) {
    if (child.GetName() == *begin) {
      if (!child.IsShown()) return kHiddenLine;
      const int below = child.GetLineOf(begin + 1, end, valueIndex);
      // A hidden node further down stays hidden rather than becoming a line
      // number near INT_MIN.
      return below == kHiddenLine ? kHiddenLine : running + 1 + below;
    }
    running += child.GetLineCount();
  }
  // Only the last part can name a leaf, so more parts here mean a branch that does not exist.
  if (end - begin > 1) return kHiddenLine;
  for (const CLeaf& leaf : m_Leaves) {
    if (leaf.GetName() == *begin) {
      if (!leaf.IsShown()) return kHiddenLine;
      // Index -1 gives the heading of a vector, running + 1, and index 0 the line below it.
      return leaf.IsVector() ? running + 2 + valueIndex : running + 1;
    }
    running += leaf.GetLineCount();
  }
  // An unknown last name falls back to this branch's own line.
  return 0;
}

// ---------------------------------------------------------------------------
// CBranch: the editor's name filter

void CBranch::ApplyFilter(const PathParts& words) {
  // Words match in order down the path, and only names are converted to upper case, so the words
  // must arrive that way. With WATER and EFF, a branch Water uses up the first word and a leaf
  // Effect below it is shown. Once no words are left, the whole subtree is visible. Filter flags
  // are only set here; ClearFilterOpen drops those of an earlier filter.
  if (words.empty()) {
    SetVisible(true);
    return;
  }
  auto upper = [](std::string text) {
    for (char& c : text) c = char(std::toupper(static_cast<unsigned char>(c)));
    return text;
  };
  const PathParts rest(words.begin() + 1, words.end());
  for (CBranch& child : m_Branches) {
    if (upper(child.GetName()).find(words.front()) != std::string::npos) {
      child.ApplyFilter(rest);
      // The last word matched the child, so this branch opens to reveal it, while the child itself
      // is not opened.
      if (rest.empty()) m_bFilterOpen = true;
    } else {
      child.ApplyFilter(words);
    }
  }
  for (CLeaf& leaf : m_Leaves) {
    // A leaf can use up only one word, so it stays hidden while earlier words are still unmatched.
    const bool visible = words.size() == 1 && upper(leaf.GetName()).find(words.front()) != std::string::npos;
    leaf.SetVisible(visible);
    if (visible) m_bFilterOpen = true;
  }
}

}  // namespace TuningControl
