// The module's texts in the user's language: its own language table, the
// choice of the user's language, and TranslateDialog,
// which replaces the texts of a dialog and its controls by their
// translations.
#pragma once

#include <string>
#include <vector>

#include "utils/LanguageTable.h"

// Built before main from the module's data resource 11 (no language file
// beside the program is tried); English until a dialog selects a language.
extern CLanguageTable g_ModuleLanguageTable;

namespace frontend {

// The text block of every text of the module.
inline const std::string kModuleTextBlock = "Screensaver Settings Dialog";

// What TranslateDialog needs of a window. Texts are in the language's code
// page, as the table gives them.
class ITranslatableWindow {
 public:
  virtual ~ITranslatableWindow() = default;
  virtual std::string GetText() const = 0;
  virtual void SetText(const std::string& text) = 0;
  // The direct children, first to last.
  virtual std::vector<ITranslatableWindow*> Children() = 0;
};

// Translates the window's own text and those of its direct children (not
// their children) that the table knows in the current block and language;
// the others keep their text. A text is looked up by its first 1023
// characters.
void TranslateDialog(const CLanguageTable& table, ITranslatableWindow& window);

// The settings dialog's start: the user's language (the stored "Language"
// value, else the desktop's locale), then the module's text block.
void SelectSettingsDialogLanguage(CLanguageTable& table);
// The playlist dialog's start: the text block only; the language stays.
void SelectPlaylistDialogTextBlock(CLanguageTable& table);

}  // namespace frontend
