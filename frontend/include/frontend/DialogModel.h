// The module's dialogs as models: a dialog template (the controls with their
// ids, kinds, texts and positions in dialog units) and the live state of each
// control (text, enabled, checked, list items with their data, selection,
// slider range and position), driven by the dialog's message handling.
//
// A view (the GTK one in GtkDialogView.h, or a test) turns a person's input
// into the same calls: UserClick, UserSelect, UserScroll, UserSelectRows,
// UserClose. The model answers as the dialog procedure would and the view
// shows the state again. Nothing here needs a display.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "windows.h"

class CLanguageTable;

namespace frontend {

// Notification codes the dialogs handle.
constexpr int kBnClicked = 0;   // BN_CLICKED
constexpr int kCbnSelChange = 1;  // CBN_SELCHANGE
constexpr int kCbnSelEndOk = 9;   // CBN_SELENDOK
// Ids with a fixed meaning.
constexpr int kIdOk = 1;
constexpr int kIdCancel = 2;
constexpr int kIdStatic = -1;  // controls no code refers to

enum class ControlKind {
  kGroupBox,
  kCheckBox,       // auto check box: a click flips it
  kPushButton,
  kDefPushButton,  // the default button: Enter presses it
  kStatic,         // a left-aligned label
  kDropDownList,   // a combo box that only picks from its list
  kTrackbar,
  kListView,       // report view without header, several rows selectable
};

// Style details the views draw.
enum ControlFlags : unsigned {
  kAutoTicksTop = 1u << 0,  // a trackbar with a tick per step above it
  kStaticEdge = 1u << 1,
};

struct ControlTemplate {
  int id;
  ControlKind kind;
  const char* text;
  // Dialog units: x, y, width, height. A drop-down list's height is that of
  // its open list; the closed box is one line high.
  int x, y, cx, cy;
  unsigned flags;
};

struct DialogTemplate {
  int id;
  const char* caption;
  int cx, cy;  // dialog units
  const ControlTemplate* controls;
  size_t controlCount;
  bool toolWindow;
};

struct ListItem {
  std::string text;
  intptr_t data = 0;
  bool selected = false;  // list views; a drop-down list keeps one selection
};

// One control's state. Texts are UTF-8: translations are converted from the
// language's code page as they are set.
struct Control {
  int id = kIdStatic;
  ControlKind kind = ControlKind::kStatic;
  std::string text;
  bool enabled = true;
  bool checked = false;
  std::vector<ListItem> items;
  int selection = -1;  // drop-down list; -1 for none
  int rangeMin = 0, rangeMax = 100, position = 0;  // trackbar
};

class CDialogModel {
 public:
  explicit CDialogModel(const DialogTemplate& dialogTemplate);
  virtual ~CDialogModel();
  CDialogModel(const CDialogModel&) = delete;
  CDialogModel& operator=(const CDialogModel&) = delete;

  const DialogTemplate& Template() const { return m_Template; }

  // The dialog procedure. Init runs once, before the dialog is shown.
  virtual void OnInitDialog() = 0;
  virtual void OnCommand(int id, int code) = 0;
  virtual void OnHScroll(int id) {}
  // The window's close box: ends without saving.
  virtual void OnClose() { EndDialog(0); }

  // A person's input, as the view or a test gives it. Each changes the
  // control as Windows would before the dialog hears of it.
  void UserClick(int id);                      // a button; a check box flips first
  void UserSelect(int id, int index);          // a drop-down list's item
  void UserScroll(int id, int position);       // a trackbar, clamped to its range
  void UserSelectRows(int id, const std::vector<int>& rows);  // a list view
  void UserClose() { OnClose(); }

  // Control state by id (a programmer's error when the id is unknown).
  Control& Item(int id);
  const Control& Item(int id) const;
  bool HasItem(int id) const;
  // Every control in template order, those without an id included.
  std::vector<Control>& Controls() { return m_Controls; }
  const std::vector<Control>& Controls() const { return m_Controls; }

  const std::string& Caption() const { return m_Caption; }
  void SetCaption(const std::string& text) { m_Caption = text; }

  // The dialog's code asks for its end; the view closes the window.
  void EndDialog(int result);
  bool Ended() const { return m_bEnded; }
  int Result() const { return m_Result; }

  // Pixels taken off the window's height at initialisation, at the standard
  // dialog font's scale (the view rescales for its own font).
  int ShortenBy() const { return m_ShortenBy; }

  // Replaces the caption's and every control's text by its translation in
  // the table's current language and block, where it has one.
  void TranslateTexts(const CLanguageTable& table);

  // Helpers for the dialog code.
  void SetCheck(int id, bool checked) { Item(id).checked = checked; }
  bool IsChecked(int id) const { return Item(id).checked; }
  void Enable(int id, bool enabled) { Item(id).enabled = enabled; }
  void SetText(int id, const std::string& text) { Item(id).text = text; }
  void ClearItems(int id);
  int AddItem(int id, const std::string& text, intptr_t data);
  // The data of the drop-down list's selected item, or fallback when none.
  intptr_t SelectedData(int id, intptr_t fallback = -1) const;
  void SetRange(int id, int low, int high);
  void SetPosition(int id, int position);

 protected:
  int m_ShortenBy = 0;

 private:
  const DialogTemplate& m_Template;
  std::vector<Control> m_Controls;
  std::string m_Caption;
  bool m_bEnded = false;
  int m_Result = 0;
};

// The translation of an English text, as UTF-8.
std::string TranslateText(const CLanguageTable& table, const std::string& source);
// printf with a format that came through the language table, as UTF-8. The
// translation is used only when its conversions are those of the English
// source, so a damaged translation cannot read arguments never passed.
std::string FormatTranslated(const CLanguageTable& table, const char* source, ...);

}  // namespace frontend
