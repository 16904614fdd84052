#include "frontend/DialogTranslation.h"

#include "settings/Language.h"
#include "settings/Product.h"

CLanguageTable g_ModuleLanguageTable("", CLanguageTable::kModuleResource);

namespace frontend {
namespace {
// Window texts are read into a buffer of 1024 characters with its terminator.
constexpr size_t kMaxWindowText = 1023;

void TranslateText(const CLanguageTable& table, ITranslatableWindow& window) {
  const std::string text = window.GetText().substr(0, kMaxWindowText);
  std::string translated;
  if (table.Lookup(translated, text)) window.SetText(translated);
}
}  // namespace

void TranslateDialog(const CLanguageTable& table, ITranslatableWindow& window) {
  TranslateText(table, window);
  for (ITranslatableWindow* child : window.Children())
    if (child) TranslateText(table, *child);
}

void SelectSettingsDialogLanguage(CLanguageTable& table) {
  table.SelectLanguage(settings::ChooseLanguage(kSettingsKey));
  table.SelectTextBlock(kModuleTextBlock);
}

void SelectPlaylistDialogTextBlock(CLanguageTable& table) { table.SelectTextBlock(kModuleTextBlock); }
}  // namespace frontend
