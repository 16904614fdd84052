// Tuning variables: the engine's adjustable numbers (colours, speeds, sizes,
// switches), kept in one tree of named leaves addressed by dotted names such
// as "Shadow.Color.r", loaded from the tuning control file (built in, or
// "values.txt"), edited on screen with the keyboard and written back.
//
// Sections of this header:
//   values and descriptions  CLeafDescription, CPreset, CValue
//   the tree                 CNode, CBranch, CLeaf, CSelection
//   editor drawing           CTextSink, CDrawStyle
//   lookup helpers           CAccessManager, SplitPath, CVisibleFilter
//   file loader              CStructLoader
//   the owner                CChangeHandler, CControl
//
// Nothing here locks: the tree, the editor and the lookups all run on the
// engine's window thread.
#pragma once

#include <boost/function.hpp>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace TuningControl {

// A dotted name split at its dots.
typedef std::vector<std::string> PathParts;

enum ValueType { kTypeFloat = 0, kTypeInt = 1, kTypeBool = 2 };
enum NodeKind { kKindBranch = 0, kKindLeaf = 1 };

// The smallest int32: GetLineOf's answer for a node that is not listed.
constexpr int32_t kHiddenLine = INT32_MIN;
// A precision of -5 stands for "none given" (writes no precision).
constexpr int32_t kNoPrecision = -5;
// Step exponents run from -38 to 38: every such step is a finite float.
constexpr int32_t kMaxStepExponent = 38;

// ---------------------------------------------------------------------------
// values and descriptions

struct CPreset {
  std::string name;
  float value;
};

// Everything a control-file line says about a leaf except its values.
struct CLeafDescription {
  int32_t m_StepExponent = 0;  // the editor steps by 10^m_StepExponent
  int32_t m_Precision = kNoPrecision;
  float m_Maximum = 0.0f;
  bool m_bHasMaximum = false;
  float m_Minimum = 0.0f;
  bool m_bHasMinimum = false;
  std::vector<CPreset> m_Presets;
  int32_t m_Type = kTypeFloat;
  bool m_bVector = false;
  // Set by "#" in the file and the editor's hide command; cleared whenever
  // code reads the leaf, so a saved file shows which marked leaves went unused.
  bool m_bUnused = false;

  void Reset() { *this = CLeafDescription(); }
};

class CValue {
 public:
  // Stored unclamped. Preset mode starts on when presets are allowed and the
  // value matches one.
  CValue(float value, const CLeafDescription* description, bool presetsAllowed);

  float Get() const { return m_Value; }
  float* GetPtr() { return &m_Value; }
  void Set(float value);  // stores, then clamps
  void Clamp();           // limits (maximum wins over minimum), then the bool rule
  int32_t FindPreset() const;
  bool MatchesPreset(const CPreset& preset) const;
  bool IsTrue() const;
  // The editor's text: typed text, else the preset name (preset mode), else
  // the number by type ("%f", "%i" truncated, "true"/"false").
  std::string GetText() const;

  // Preset mode counts only while the description has presets: a later line
  // for the same leaf may have dropped them.
  bool IsPresetMode() const;
  void SetPresetMode(bool on) { m_bPresetMode = on; }
  std::string& TypedText() { return m_TypedText; }
  const std::string& TypedText() const { return m_TypedText; }
  const CLeafDescription& GetDescription() const { return *m_pDescription; }

 private:
  float m_Value;
  const CLeafDescription* m_pDescription;  // the owning leaf's, not owned
  bool m_bPresetMode;
  bool m_bPresetsAllowed;
  std::string m_TypedText;
};

// A deque, and values are moved between slots rather than slots between
// values: the address of the first value (GetValuePtr) stays valid and keeps
// naming the first value while the editor inserts and removes values.
typedef std::deque<CValue> CValueList;

// ---------------------------------------------------------------------------
// the tree

class CNode;
class CTextSink;
struct CDrawStyle;

// Which node stands on an editor line.
struct CSelection {
  CNode* node = nullptr;
  int32_t valueIndex = 0;  // -1: a branch or a vector leaf's own line
  std::string path;        // dotted, empty for the root
};

class CNode {
 public:
  explicit CNode(const std::string& name) : m_Name(name) {}
  CNode(const CNode&) = delete;
  CNode& operator=(const CNode&) = delete;
  virtual ~CNode() = default;

  virtual int GetKind() const = 0;
  virtual void SetOpen(bool open) { m_bOpen = open; }
  virtual bool IsOpen() const { return m_bOpen; }
  virtual int GetLineCount() const = 0;
  virtual CSelection GetItemAt(int line, const std::string& path) = 0;
  virtual void Draw(CTextSink& layer, const CDrawStyle& style, int line, int depth, const std::string& name,
                    int cursorLine, bool details) = 0;
  // Control-file lines of this subtree; the name is the full dotted name.
  virtual void Print(FILE* file, const std::string& name) const = 0;
  virtual void PrintOpen(FILE* file, const std::string& name) const = 0;
  virtual bool IsUnused() const = 0;
  virtual bool IsShown() const = 0;
  virtual void MarkUnused() = 0;
  virtual void SetVisible(bool visible) = 0;

  const std::string& GetName() const { return m_Name; }
  bool IsSelected() const { return m_bSelected; }
  void SetSelected(bool selected) { m_bSelected = selected; }

 protected:
  std::string m_Name;
  bool m_bOpen = false;
  bool m_bSelected = false;
};

class CLeaf : public CNode {
 public:
  explicit CLeaf(const std::string& name) : CNode(name) {}

  int GetKind() const override { return kKindLeaf; }
  int GetLineCount() const override;
  CSelection GetItemAt(int line, const std::string& path) override;
  void Draw(CTextSink& layer, const CDrawStyle& style, int line, int depth, const std::string& name, int cursorLine,
            bool details) override;
  void Print(FILE* file, const std::string& name) const override;
  void PrintOpen(FILE* file, const std::string& name) const override;
  bool IsUnused() const override { return m_Description.m_bUnused; }
  bool IsShown() const override { return m_bVisible && !m_Description.m_bUnused; }
  void MarkUnused() override { m_Description.m_bUnused = true; }
  void SetVisible(bool visible) override { m_bVisible = visible; }

  // Copies the description (int: step exponent and precision raised to 0;
  // bool: both 0) and appends the values unclamped. A leaf always ends up
  // with at least one value.
  void Assign(const CLeafDescription& description, const std::vector<float>& values);
  // Program access to the values: clears the unused mark.
  CValueList& GetValues();
  // Read access for the writer and the editor's display: leaves the mark.
  const CValueList& PeekValues() const { return m_Values; }
  // The editor's access to one value (null when out of range): leaves the
  // mark, which the editor clears only when it changes something.
  CValue* ValueAt(int32_t index) {
    return index >= 0 && size_t(index) < m_Values.size() ? &m_Values[size_t(index)] : nullptr;
  }
  const CLeafDescription& GetDescription() const { return m_Description; }
  void ClearUnused() { m_Description.m_bUnused = false; }
  bool IsVector() const { return m_Description.m_bVector; }
  bool IsVisible() const { return m_bVisible; }

  // Editor operations. Out-of-range indices change nothing.
  void StepValue(int32_t index, int32_t steps);
  void ChangeStepExponent(int32_t delta);
  void InsertValue(int32_t index);  // new 0.0 after index; -1 at the front
  void RemoveValue(int32_t index);  // the last value stays
  void SetPresetMode(int32_t index, bool on);

  int32_t GetSelectedValueIndex() const { return m_SelectedValueIndex; }
  void SetSelectedValueIndex(int32_t index) { m_SelectedValueIndex = index; }

 private:
  void ApplyTypeRule();

  bool m_bVisible = true;
  CLeafDescription m_Description;
  CValueList m_Values;
  int32_t m_SelectedValueIndex = 0;
};

class CBranch : public CNode {
 public:
  explicit CBranch(const std::string& name = std::string()) : CNode(name) {}

  int GetKind() const override { return kKindBranch; }
  void SetOpen(bool open) override;  // also clears the filter-open flags below
  bool IsOpen() const override;      // open, or a filter match at or below
  int GetLineCount() const override;
  CSelection GetItemAt(int line, const std::string& path) override;
  void Draw(CTextSink& layer, const CDrawStyle& style, int line, int depth, const std::string& name, int cursorLine,
            bool details) override;
  void Print(FILE* file, const std::string& name) const override;
  void PrintOpen(FILE* file, const std::string& name) const override;
  bool IsUnused() const override;
  bool IsShown() const override;
  void MarkUnused() override;
  void SetVisible(bool visible) override;

  // Path walks. An empty path is a caller's mistake: logged, null.
  CLeaf* FindLeaf(const PathParts& path);
  CBranch* FindBranch(const PathParts& path);
  // Creates the missing branches and leaf (appended), then Assign.
  CLeaf* SetLeaf(const PathParts& path, const CLeafDescription& description, const std::vector<float>& values);

  // Editor line of the named node relative to this branch's line; kHiddenLine
  // when a node on the way is not listed.
  int GetLineOf(const PathParts& path, int32_t valueIndex) const;
  void OpenPath(const PathParts& path);
  void SetOpenAll(bool open);
  void ClearSelected();
  void ClearFilterOpen();
  bool HasFilterOpen() const;
  void ApplyFilter(const PathParts& words);

  void SetRoot(bool root) { m_bRoot = root; }
  bool IsRoot() const { return m_bRoot; }
  void SetFilterOpen(bool open) { m_bFilterOpen = open; }

  // Children in creation order; node addresses never change.
  const std::list<CBranch>& GetBranches() const { return m_Branches; }
  const std::list<CLeaf>& GetLeaves() const { return m_Leaves; }

 private:
  typedef PathParts::const_iterator PartIt;
  CBranch* ChildBranch(const std::string& name);
  CLeaf* ChildLeaf(const std::string& name);
  CBranch* WalkToParent(PartIt begin, PartIt last, bool create);
  int GetLineOf(PartIt begin, PartIt end, int32_t valueIndex) const;

  std::list<CBranch> m_Branches;
  std::list<CLeaf> m_Leaves;
  bool m_bRoot = false;
  bool m_bFilterOpen = false;
};

// ---------------------------------------------------------------------------
// editor drawing

// What the editor draws on; the engine's text layer implements it.
class CTextSink {
 public:
  virtual ~CTextSink() = default;
  // Queues text with its top-left corner at pos (pixels); returns the width
  // in pixels of what was queued.
  virtual int AddText(const char* text, const float pos[2], const float colour[4], float scale) = 0;
  // Line height of the font in pixels, before scaling.
  virtual int GetLineHeight() = 0;
  // A filled, alpha-blended rectangle in screen pixels, drawn at once.
  virtual void DrawRect(int left, int top, int right, int bottom, const float colour[4]) = 0;
};

// The editor's appearance, filled by the caller each frame (ReadDrawStyle
// fills it from the "Tuning." values). Colours are r, g, b, a.
struct CDrawStyle {
  float activeAdd[4];  // added to every element of the current line
  float branchColor[4];
  float leafColor[4];
  float valueColor[4];
  float detailsColor[4];
  float backgroundColor[4];
  float filterColor[4];
  float pathColor[4];
  bool backgroundEnabled;
  float backgroundMargin[2];
  int32_t indent;  // pixels per depth
  float textScale;
  float pos[2];        // where the cursor line is drawn
  int32_t lineRadius;  // lines farther from the cursor are not drawn
};
typedef CDrawStyle CDrawParameters;

// ---------------------------------------------------------------------------
// lookup helpers

class CAccessManager {
 public:
  explicit CAccessManager(CBranch* root) : m_pRoot(root) {}
  void AddPart(const std::string& text) { m_Path.push_back(text); }
  CBranch* m_pRoot;  // not owned
  PathParts m_Path;  // reused by every lookup
};

// Appends the dotted name's parts (runs of letters, digits and "_" between
// dots, blanks allowed around tokens); stops at the first character that does
// not fit, keeping what it appended. True when the whole name was consumed.
bool SplitPath(const std::string& name, PathParts& parts);
bool SplitPath(const std::string& name, CAccessManager& accessManager);

// The editor's name filter, typed with Ctrl held.
class CVisibleFilter {
 public:
  explicit CVisibleFilter(CBranch* root) : m_pRoot(root) {}
  void AddChar(char c);
  bool Backspace();
  void Clear();
  bool Apply();  // true when the whole text parsed
  void AddWord(const std::string& text) { m_Words.push_back(text); }
  const std::string& GetText() const { return m_Text; }
  const PathParts& GetWords() const { return m_Words; }

 private:
  CBranch* m_pRoot;  // not owned
  PathParts m_Words;
  std::string m_Text;
};

// ---------------------------------------------------------------------------
// file loader: the target of the control-file grammar, one line at a time

class CStructLoader {
 public:
  explicit CStructLoader(CBranch* root) : m_pRoot(root) {}

  // Grammar actions.
  void BeginLine();
  void SetMark();
  void AddPathPart(const std::string& text);
  void SetVector();
  void AddValue(float value);
  void SetStep(float step);
  void SetMin(float value);
  void SetMax(float value);
  void SetType(const std::string& word);
  void SetPrecision(int32_t precision);
  void SetPresetName(const std::string& word);
  void AddPreset(float value);
  void BeginOpenLine();
  void CommitLeaf();
  void CommitOpen();
  void CommitCurrentPath();

  // Survives lines and loads: the last "(path)" line read.
  const PathParts& GetCurrentPath() const { return m_CurrentPath; }

 private:
  CBranch* m_pRoot;  // not owned
  CLeafDescription m_Description;
  std::vector<float> m_Values;
  PathParts m_Path;
  std::string m_PresetName;
  PathParts m_CurrentPath;
};

// ---------------------------------------------------------------------------
// the owner

class CChangeHandler {
 public:
  virtual ~CChangeHandler() = default;
  // After every change made with the editor: the editor's current path and
  // the leaf's first value.
  virtual void OnTuningChanged(const std::string& path, const float& value) = 0;
};

class CControl {
 public:
  typedef boost::function<void(float)> Callback;
  typedef boost::function<void(float, float, float)> Callback3;

  CControl();
  ~CControl();
  CControl(const CControl&) = delete;
  CControl& operator=(const CControl&) = delete;

  void SetChangeHandler(CChangeHandler* handler) { m_pChangeHandler = handler; }

  // --- lookup (TuningControl.cpp)
  // The leaf of a dotted name, created with 0.0 when missing. Never null: a
  // name without any part is logged and answered with a scratch leaf outside
  // the tree holding 0.0.
  CLeaf* GetLeaf(const std::string& name);
  // The same, but a missing leaf is created with defaultValue.
  CLeaf* GetLeaf(const std::string& name, float defaultValue);
  // Existence test: null when missing; creates nothing.
  CLeaf* FindLeaf(const std::string& name);
  // GetLeaf, clears the unused mark, and points at the first value. The
  // pointer lives as long as the tree; stores through it are neither clamped
  // nor notified.
  float* GetValuePtr(const std::string& name);
  // Registers and calls the callable once at once with the current value(s).
  void AddChangeCallback(const std::string& name, const Callback& callback);
  void AddChangeCallback3(const std::string& first, const std::string& second, const std::string& third,
                          const Callback3& callback);
  // The change handler, then the callbacks registered under exactly path.
  void NotifyChange(const std::string& path, float value);

  // --- control file (TuningFile.cpp)
  // The built-in copy: resource "CONTROLFILE" 108. True when it exists and
  // every line parsed.
  bool LoadControlResource();
  // True when the file opened and every line parsed; bad lines are logged and
  // skipped, the good ones stay.
  bool LoadFile(const std::string& path);
  // Parses control-file text held in memory; sourceName goes into the log
  // line of a bad line.
  bool LoadText(const char* data, size_t size, const char* sourceName);
  // Writes the whole tree (CR LF line ends) to a temporary file and renames
  // it over path, so a failed save leaves the previous file as it was.
  bool SaveValues(const std::string& path);
  // What SaveValues writes.
  std::string ValuesText() const;
  static bool ParseLine(const std::string& line, CStructLoader& loader);
  void ApplyValueCandidate(CValue& value);

  // --- editor (TuningEditor.cpp)
  // One key-down, a Windows virtual-key code; Shift and Ctrl are read with
  // GetKeyState.
  void OnKey(int key);
  void Draw(CTextSink& textLayer, const CDrawStyle& style);
  void MoveCursor(int delta);
  void SelectPath(const PathParts& path, int32_t valueIndex);
  void OpenAll(bool open);
  // The appearance from the "Tuning." values (alpha 1.0); textScale is the
  // application's.
  CDrawStyle ReadDrawStyle(float textScale);

  // --- state
  CBranch& GetRoot() { return m_Root; }
  const CSelection& GetSelection() const { return m_Selection; }
  int32_t GetCursorLine() const { return m_CursorLine; }
  bool GetDetails() const { return m_bDetails; }
  CVisibleFilter& GetFilter() { return *m_pFilter; }
  CStructLoader& GetLoader() { return *m_pLoader; }

 private:
  struct Callback3Record {
    Callback3 callable;
    std::string first, second, third;
  };
  void PrintValues(FILE* file) const;
  bool LoadLines(const std::vector<std::string>& lines, const char* sourceName);
  void FinishLoad();
  CLeaf* CurrentLeaf();
  void NotifyCurrent();
  float FirstValue(const std::string& name);

  std::unique_ptr<CStructLoader> m_pLoader;
  std::unique_ptr<CAccessManager> m_pAccessManager;
  std::unique_ptr<CVisibleFilter> m_pFilter;
  CBranch m_Root;
  CChangeHandler* m_pChangeHandler;  // not owned
  CSelection m_Selection;
  int32_t m_CursorLine;
  bool m_bDetails;
  std::multimap<std::string, Callback> m_Callbacks;
  std::multimap<std::string, Callback3Record> m_Callbacks3;
  CLeaf m_ScratchLeaf;  // handed out for names without a part
};

}  // namespace TuningControl
