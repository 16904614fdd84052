#include "frontend/DialogModel.h"

#include <algorithm>
#include <cassert>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "frontend/DialogTranslation.h"
#include "utils/LanguageTable.h"
#include "utils/Log.h"

namespace frontend {

CDialogModel::CDialogModel(const DialogTemplate& dialogTemplate) : m_Template(dialogTemplate) {
  m_Caption = dialogTemplate.caption ? dialogTemplate.caption : "";
  for (size_t i = 0; i < dialogTemplate.controlCount; ++i) {
    const ControlTemplate& t = dialogTemplate.controls[i];
    Control control;
    control.id = t.id;
    control.kind = t.kind;
    // A trackbar's template text is never shown.
    if (t.kind != ControlKind::kTrackbar && t.text) control.text = t.text;
    m_Controls.push_back(control);
  }
}

CDialogModel::~CDialogModel() = default;

bool CDialogModel::HasItem(int id) const {
  if (id == kIdStatic) return false;
  return std::any_of(m_Controls.begin(), m_Controls.end(), [id](const Control& c) { return c.id == id; });
}

Control& CDialogModel::Item(int id) { return const_cast<Control&>(static_cast<const CDialogModel*>(this)->Item(id)); }

const Control& CDialogModel::Item(int id) const {
  for (const Control& control : m_Controls)
    if (control.id == id && id != kIdStatic) return control;
  assert(!"CDialogModel::Item(): no control with that id");
  static const Control kNone;
  return kNone;
}

void CDialogModel::UserClick(int id) {
  if (m_bEnded || !Item(id).enabled) return;
  Control& control = Item(id);
  if (control.kind == ControlKind::kCheckBox) control.checked = !control.checked;
  OnCommand(id, kBnClicked);
}

void CDialogModel::UserSelect(int id, int index) {
  Control& control = Item(id);
  if (m_bEnded || !control.enabled || index < 0 || index >= int(control.items.size())) return;
  control.selection = index;
  // Windows tells of a picked item twice: the selection changed, then the
  // pick was confirmed.
  OnCommand(id, kCbnSelChange);
  if (!m_bEnded) OnCommand(id, kCbnSelEndOk);
}

void CDialogModel::UserScroll(int id, int position) {
  Control& control = Item(id);
  if (m_bEnded || !control.enabled) return;
  control.position = std::clamp(position, control.rangeMin, control.rangeMax);
  OnHScroll(id);
}

void CDialogModel::UserSelectRows(int id, const std::vector<int>& rows) {
  Control& control = Item(id);
  if (m_bEnded || !control.enabled) return;
  for (ListItem& item : control.items) item.selected = false;
  for (int row : rows)
    if (row >= 0 && row < int(control.items.size())) control.items[row].selected = true;
}

void CDialogModel::EndDialog(int result) {
  m_bEnded = true;
  m_Result = result;
}

namespace {
// A text of the model as a window text: the model keeps UTF-8, the table
// answers in its language's code page.
class CTextWindow : public ITranslatableWindow {
 public:
  CTextWindow(std::string& text, unsigned codepage) : m_Text(text), m_Codepage(codepage) {}
  std::string GetText() const override { return m_Text; }
  void SetText(const std::string& text) override { m_Text = CLanguageTable::CodepageToUtf8(text, m_Codepage); }
  std::vector<ITranslatableWindow*> Children() override { return m_Children; }
  std::vector<ITranslatableWindow*> m_Children;

 private:
  std::string& m_Text;
  unsigned m_Codepage;
};
}  // namespace

void CDialogModel::TranslateTexts(const CLanguageTable& table) {
  const unsigned codepage = table.GetCodepage();
  CTextWindow dialog(m_Caption, codepage);
  std::vector<CTextWindow> controls;
  controls.reserve(m_Controls.size());
  for (Control& control : m_Controls) controls.emplace_back(control.text, codepage);
  for (CTextWindow& control : controls) dialog.m_Children.push_back(&control);
  TranslateDialog(table, dialog);
}

void CDialogModel::ClearItems(int id) {
  Control& control = Item(id);
  control.items.clear();
  control.selection = -1;
}

int CDialogModel::AddItem(int id, const std::string& text, intptr_t data) {
  Control& control = Item(id);
  ListItem item;
  item.text = text;
  item.data = data;
  control.items.push_back(item);
  return int(control.items.size()) - 1;
}

intptr_t CDialogModel::SelectedData(int id, intptr_t fallback) const {
  const Control& control = Item(id);
  if (control.selection < 0 || control.selection >= int(control.items.size())) return fallback;
  return control.items[control.selection].data;
}

void CDialogModel::SetRange(int id, int low, int high) {
  Control& control = Item(id);
  control.rangeMin = low;
  control.rangeMax = std::max(low, high);
  control.position = std::clamp(control.position, control.rangeMin, control.rangeMax);
}

void CDialogModel::SetPosition(int id, int position) {
  Control& control = Item(id);
  control.position = std::clamp(position, control.rangeMin, control.rangeMax);
}

std::string TranslateText(const CLanguageTable& table, const std::string& source) {
  return CLanguageTable::CodepageToUtf8(table.Translate(source), table.GetCodepage());
}

namespace {
// The conversions of a printf format in order ("%.2f" gives "f", "%%" gives
// "%"), with their flags and widths left out.
std::string Conversions(const std::string& format) {
  std::string result;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') continue;
    size_t j = i + 1;
    while (j < format.size() && strchr("-+ #0123456789.*lhLqjzt", format[j])) ++j;
    if (j < format.size()) result += format[j];
    // A '*' width reads an argument too.
    result += std::string(std::count(format.begin() + i, format.begin() + j, '*'), '*');
    i = j;
  }
  return result;
}
}  // namespace

std::string FormatTranslated(const CLanguageTable& table, const char* source, ...) {
  std::string format = table.Translate(source);
  if (Conversions(format) != Conversions(source)) {
    g_Log.Printf("The translation of \"%s\" takes other values; the English text is used\n", source);
    format = source;
  }
  va_list args;
  va_start(args, source);
  char buffer[2048];
  vsnprintf(buffer, sizeof(buffer), format.c_str(), args);
  va_end(args);
  return CLanguageTable::CodepageToUtf8(buffer, table.GetCodepage());
}

}  // namespace frontend
