#include "frontend/DialogTranslation.h"

#include "settings/Product.h"
#include "settings/RegistryTree.h"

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

std::string LanguageOfSetting(const std::string& stored) {
  for (const char* tag : {"de", "fr", "ru"})
    if (stored == std::string("3: ") + tag) return tag;
  return "en";
}

void SelectSettingsDialogLanguage(CLanguageTable& table) {
  std::string stored;
  ReadRegistryString(HKEY_LOCAL_MACHINE, kSettingsKey, "Language", stored, true);
  table.SelectLanguage(LanguageOfSetting(stored));
  table.SelectTextBlock(kModuleTextBlock);
}

void SelectPlaylistDialogTextBlock(CLanguageTable& table) { table.SelectTextBlock(kModuleTextBlock); }
}  // namespace frontend
