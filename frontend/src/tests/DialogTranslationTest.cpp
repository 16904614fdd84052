/*
 * Checks how dialog texts get translated: which language the settings dialog picks, which windows
 * have their text replaced, and how captions are looked up. A tree of in-memory windows stands in
 * for real ones, so a test builds a dialog, passes it with a CLanguageTable to TranslateDialog and
 * reads the texts back. The table carries state between calls: the language and text block
 * selected beforehand decide what a lookup gives. Most expected texts are written in UTF-8 and
 * converted to code page 1252 before they are compared.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "frontend/DialogTranslation.h"
#include "settings/Product.h"
#include "settings/RegistryTree.h"
#include "win32_testing/Locale.h"
#include "win32_testing/TempFolder.h"

namespace {
class FakeWindow : public frontend::ITranslatableWindow {
 public:
  explicit FakeWindow(std::string text) : m_Text(std::move(text)) {}
  std::string GetText() const override { return m_Text; }
  void SetText(const std::string& text) override {
    m_Text = text;
    // Counts calls, not changes, so a test can tell a window that was left alone from one given
    // its own text again.
    ++sets;
  }
  // The pointers are borrowed: this window keeps ownership of its children, so they are valid only
  // while it lives.
  std::vector<ITranslatableWindow*> Children() override {
    std::vector<ITranslatableWindow*> children;
    for (auto& child : m_Children) children.push_back(child.get());
    return children;
  }
  // The reference stays good when further children are added, because growing the vector moves the
  // unique_ptrs and not the windows they own.
  FakeWindow& Add(const std::string& text) {
    m_Children.push_back(std::make_unique<FakeWindow>(text));
    return *m_Children.back();
  }
  const std::string& Text() const { return m_Text; }
  int sets = 0;

 private:
  std::string m_Text;
  std::vector<std::unique_ptr<FakeWindow>> m_Children;
};

std::string Latin1(const char* utf8) { return CLanguageTable::Utf8ToCodepage(utf8, 1252); }
}  // namespace

// The settings dialog's language over a table of desktops: the stored
// value when an installer wrote one, else the user's locale.
TEST(DialogTranslationTest, StoredLanguageOrElseTheLocaleChoosesTheDialogsLanguage) {
  // The rows fix the precedence: a stored value beats the locale, then LC_ALL beats LC_MESSAGES,
  // which beats LANG. With LC_ALL "C" and LANG "de_DE.UTF-8", for instance, the result is "en". A
  // stored "3: fr" selects "fr".
  const struct {
    const char *all, *messages, *lang;
    const char* stored;  // null: nothing stored
    const char* language;
    const char* soundOptions;  // the group box's text, UTF-8
  } cases[] = {
      {nullptr, nullptr, nullptr, nullptr, "en", "Sound options"},
      {nullptr, nullptr, "C.UTF-8", nullptr, "en", "Sound options"},
      {nullptr, nullptr, "de_DE.UTF-8", nullptr, "de", "Klangoptionen"},
      {nullptr, nullptr, "fr_FR.UTF-8", nullptr, "fr", "Options sonores"},
      {nullptr, "ru_RU.UTF-8", "de_DE.UTF-8", nullptr, "ru", nullptr},
      {"C", nullptr, "de_DE.UTF-8", nullptr, "en", "Sound options"},
      {nullptr, nullptr, "de_DE.UTF-8", "3: fr", "fr", "Options sonores"},
      {nullptr, nullptr, "ru_RU.UTF-8", "3: en", "en", "Sound options"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("LC_ALL=") + (c.all ? c.all : "(unset)") + " LC_MESSAGES=" +
                 (c.messages ? c.messages : "(unset)") + " LANG=" + (c.lang ? c.lang : "(unset)") +
                 " stored=" + (c.stored ? c.stored : "(none)"));
    // Built anew for each row, so a language stored by one row cannot decide the next.
    win32_testing::TempRegistry registry;
    win32_testing::ScopedLocale locale(c.all, c.messages, c.lang);
    if (c.stored) {
      ASSERT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, frontend::kSettingsKey, "Language", c.stored, true), S_OK);
    }
    CLanguageTable table("", CLanguageTable::kModuleResource);
    frontend::SelectSettingsDialogLanguage(table);
    EXPECT_EQ(table.GetLanguage(), c.language);
    if (c.soundOptions) {
      EXPECT_EQ(table.Translate("Sound options"), Latin1(c.soundOptions));
    } else {
      // The Russian row has no expected text, as code page 1252 has no Cyrillic letters; it checks
      // for code page 1251 and a text that differs from the English.
      EXPECT_EQ(table.GetCodepage(), 1251u);
      EXPECT_NE(table.Translate("Sound options"), "Sound options");
    }
  }
}

TEST(DialogTranslationTest, DialogAndDirectChildrenAreTranslated) {
  CLanguageTable table("", CLanguageTable::kModuleResource);
  ASSERT_TRUE(table.SelectLanguage("de"));
  frontend::SelectPlaylistDialogTextBlock(table);

  FakeWindow dialog("Playlist");
  FakeWindow& group = dialog.Add("Sound options");
  FakeWindow& trackbar = dialog.Add("Slider3");
  FakeWindow& empty = dialog.Add("");
  FakeWindow& grandchild = group.Add("Enable music");
  frontend::TranslateDialog(table, dialog);

  EXPECT_EQ(group.Text(), "Klangoptionen");
  EXPECT_EQ(trackbar.Text(), "Slider3");
  // The text alone would not show whether an untranslated caption had been written back unchanged.
  EXPECT_EQ(trackbar.sets, 0);
  EXPECT_EQ(empty.Text(), "");
  EXPECT_EQ(grandchild.Text(), "Enable music");  // grandchildren are not visited
  EXPECT_NE(dialog.Text(), "Playlist");
  // Formats are translated before they are filled in.
  EXPECT_EQ(table.Translate("Music volume: %.01i%%"), Latin1("Musiklautstärke: %.01i%%"));
}

TEST(DialogTranslationTest, LongCaptionIsLookedUpByItsFirst1023Characters) {
  win32_testing::TempFolder folder("language");
  const std::string key(1023, 'k');
  {
    // The enclosing block closes the stream, which flushes the XML to disk before the table below
    // reads it.
    std::ofstream xml(folder / "Languages.xml");
    xml << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Root><Languages>"
        << "<Language Tag=\"en\" Codepage=\"1252\" Name=\"English\" /></Languages>"
        << "<TextBlock Tag=\"Screensaver Settings Dialog\"><Var Tag=\"" << key << "\">"
        << "<String Lang=\"en\" Text=\"short\" /></Var></TextBlock></Root>\n";
  }
  CLanguageTable table(folder / "Languages.xml", CLanguageTable::kModuleResource);
  ASSERT_TRUE(table.SelectTextBlock(frontend::kModuleTextBlock));
  // The caption is 1023 + 22 = 1045 characters long, while the table's key is just the first 1023,
  // so "short" can only come from a lookup by the cut text.
  FakeWindow dialog(key + "tail beyond the buffer");
  frontend::TranslateDialog(table, dialog);
  EXPECT_EQ(dialog.Text(), "short");
}

TEST(DialogTranslationTest, TheModuleTableIsBuiltInAndEnglish) {
  EXPECT_EQ(g_ModuleLanguageTable.GetLanguage(), "en");
  EXPECT_EQ(g_ModuleLanguageTable.Translate("Can't find the main file! Please reinstall screensaver."),
            "Can't find the main file! Please reinstall screensaver.");
  // A separate table is switched to German, which leaves the shared global one in English for
  // other tests.
  CLanguageTable german("", CLanguageTable::kModuleResource);
  ASSERT_TRUE(german.SelectLanguage("de"));
  ASSERT_TRUE(german.SelectTextBlock(frontend::kModuleTextBlock));
  EXPECT_NE(german.Translate("Can't find the main file! Please reinstall screensaver."),
            "Can't find the main file! Please reinstall screensaver.");
}
