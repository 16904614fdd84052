// The tuning control: lookup by dotted name, change callbacks and the change
// notification, and the scanner shared by the tuning grammars.
#include "utils/TuningControl.h"

#include "Implementation/TuningGrammar.h"

namespace TuningControl {

// ---------------------------------------------------------------------------
// the shared scanner

namespace grammar {

Input::Input(const std::string& text)
    : m_WhiteSpace(" \t\n\v\f\r"),
      m_First(text.data(), text.data() + text.size(), sp::file_position("Get")),
      m_Last() {
  m_First.set_tabchars(4);
}

bool Input::Parse(const Rule& rule) {
  Iterator first = m_First;
  Scanner scan(first, m_Last, ScannerPolicies(IterationPolicy(m_WhiteSpace)));
  return bool(rule.parse(scan));
}

}  // namespace grammar

bool SplitPath(const std::string& name, PathParts& parts) {
  using namespace grammar;
  const TextAction addPart{[&parts](const std::string& text) { parts.push_back(text); }};
  const Rule split = PathPart()[addPart] >> *('.' >> PathPart()[addPart]) >> sp::end_p;
  return Input(name).Parse(split);
}

bool SplitPath(const std::string& name, CAccessManager& accessManager) {
  return SplitPath(name, accessManager.m_Path);
}

// ---------------------------------------------------------------------------
// construction

CControl::CControl()
    : m_pChangeHandler(nullptr), m_CursorLine(0), m_bDetails(true), m_ScratchLeaf("") {
  m_pLoader.reset(new CStructLoader(&m_Root));
  m_pAccessManager.reset(new CAccessManager(&m_Root));
  m_pFilter.reset(new CVisibleFilter(&m_Root));
  m_Root.SetRoot(true);
}

CControl::~CControl() {
  m_pLoader.reset();
  m_pAccessManager.reset();
  m_pFilter.reset();
}

// ---------------------------------------------------------------------------
// lookup

CLeaf* CControl::GetLeaf(const std::string& name) { return GetLeaf(name, 0.0f); }

CLeaf* CControl::GetLeaf(const std::string& name, float defaultValue) {
  PathParts& path = m_pAccessManager->m_Path;
  path.clear();
  SplitPath(name, *m_pAccessManager);  // trailing junk is ignored: the parts read are used
  if (path.empty()) {
    // Every name in the program is a constant; a bad one is a programmer's
    // mistake, but callers never check for null, so they get a harmless
    // stand-in that is not part of the tree and is never saved.
    g_Log.Printf("Error in %s, line %u\n\tinvalid tuning name \"%s\"\n", __FILE__, unsigned(__LINE__), name.c_str());
    // Reset in place: a pointer a caller got from an earlier bad name stays valid.
    m_ScratchLeaf.Assign(CLeafDescription(), {});
    CValueList& values = m_ScratchLeaf.GetValues();
    while (values.size() > 1) values.pop_back();
    values[0] = CValue(0.0f, &m_ScratchLeaf.GetDescription(), true);
    return &m_ScratchLeaf;
  }
  if (CLeaf* leaf = m_Root.FindLeaf(path)) return leaf;
  return m_Root.SetLeaf(path, CLeafDescription(), {defaultValue});
}

CLeaf* CControl::FindLeaf(const std::string& name) {
  PathParts& path = m_pAccessManager->m_Path;
  path.clear();
  SplitPath(name, *m_pAccessManager);
  return path.empty() ? nullptr : m_Root.FindLeaf(path);
}

float* CControl::GetValuePtr(const std::string& name) { return GetLeaf(name)->GetValues()[0].GetPtr(); }

float CControl::FirstValue(const std::string& name) { return GetLeaf(name)->GetValues()[0].Get(); }

// ---------------------------------------------------------------------------
// callbacks and notification

void CControl::AddChangeCallback(const std::string& name, const Callback& callback) {
  m_Callbacks.insert(std::make_pair(name, callback));
  callback(FirstValue(name));
}

void CControl::AddChangeCallback3(const std::string& first, const std::string& second, const std::string& third,
                                  const Callback3& callback) {
  const Callback3Record record{callback, first, second, third};
  m_Callbacks3.insert(std::make_pair(first, record));
  m_Callbacks3.insert(std::make_pair(second, record));
  m_Callbacks3.insert(std::make_pair(third, record));
  // Missing leaves are created third first: that decides their order.
  const float c = FirstValue(third);
  const float b = FirstValue(second);
  const float a = FirstValue(first);
  callback(a, b, c);
}

void CControl::NotifyChange(const std::string& path, float value) {
  if (m_pChangeHandler) m_pChangeHandler->OnTuningChanged(path, value);
  // Copies: a callback may register further callbacks.
  std::vector<Callback> callbacks;
  for (auto range = m_Callbacks.equal_range(path); range.first != range.second; ++range.first) {
    callbacks.push_back(range.first->second);
  }
  std::vector<Callback3Record> records;
  for (auto range = m_Callbacks3.equal_range(path); range.first != range.second; ++range.first) {
    records.push_back(range.first->second);
  }
  for (const Callback& callback : callbacks) callback(value);
  for (const Callback3Record& record : records) {
    const float a = FirstValue(record.first);
    const float b = FirstValue(record.second);
    const float c = FirstValue(record.third);
    record.callable(a, b, c);
  }
}

}  // namespace TuningControl
