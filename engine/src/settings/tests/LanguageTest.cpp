/*
 * Pins down how a language is chosen from text, in two table-driven steps. The first feeds each
 * text to both pure mappings, the one for stored values and the one for locale names, so a row
 * also shows that neither accepts the other's format. The second runs the full choice with a
 * temporary registry and chosen locale variables. In both, a text that matches nothing ends as
 * English.
 */
#include "settings/Language.h"

#include <gtest/gtest.h>

#include "settings/Product.h"
#include "settings/RegistryTree.h"
#include "win32_testing/Locale.h"
#include "win32_testing/TempFolder.h"

namespace {

TEST(LanguageTest, StoredValuesAndLocaleNames) {
  // Matching is exact. "3: DE" and "3: de " both fall to "en" as stored values, since case and a
  // trailing blank count. For locales the language part must match whole up to "_" or ".", so
  // "dew_DE" is not German.
  const struct {
    const char* text;
    const char* stored;  // as a stored "Language" value
    const char* locale;  // as a locale name
  } cases[] = {
      {"3: de", "de", "en"},     {"3: fr", "fr", "en"},      {"3: ru", "ru", "en"},     {"3: en", "en", "en"},
      {"3: DE", "en", "en"},     {"3: es", "en", "en"},      {"3: de ", "en", "en"},    {"2: 1", "en", "en"},
      {"", "en", "en"},          {"ru", "en", "ru"},         {"de_DE.UTF-8", "en", "de"}, {"de_AT", "en", "de"},
      {"fr_CA.ISO-8859-1", "en", "fr"}, {"ru_RU.KOI8-R", "en", "ru"}, {"ru_UA@euro", "en", "ru"},
      {"fr.UTF-8", "en", "fr"},  {"en_US.UTF-8", "en", "en"}, {"C.UTF-8", "en", "en"},   {"C", "en", "en"},
      {"POSIX", "en", "en"},     {"es_ES.UTF-8", "en", "en"}, {"DE_de", "en", "en"},    {"dew_DE", "en", "en"},
      {"d", "en", "en"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(settings::LanguageOfStoredValue(c.text), c.stored) << '"' << c.text << '"';
    EXPECT_EQ(settings::LanguageOfLocale(c.text), c.locale) << '"' << c.text << '"';
  }
}

// The choice both programs make: the stored value when there is one, else
// the first of LC_ALL, LC_MESSAGES and LANG that is set and not empty.
TEST(LanguageTest, AStoredValueWinsAndWithoutOneTheLocaleChooses) {
  // A variable that is set decides even when it names no known language: LC_ALL "C" gives "en"
  // although LANG asks for German.
  const struct {
    const char *all, *messages, *lang;
    const char* stored;  // null: nothing stored
    const char* language;
  } cases[] = {
      {nullptr, nullptr, "de_DE.UTF-8", nullptr, "de"},
      {nullptr, nullptr, "fr_FR.UTF-8", nullptr, "fr"},
      {nullptr, nullptr, "ru_RU.UTF-8", nullptr, "ru"},
      {nullptr, nullptr, "en_GB.UTF-8", nullptr, "en"},
      {nullptr, nullptr, "es_ES.UTF-8", nullptr, "en"},
      {nullptr, nullptr, nullptr, nullptr, "en"},
      {nullptr, "fr_CA.UTF-8", "de_DE.UTF-8", nullptr, "fr"},
      {"ru_RU.UTF-8", "fr_FR.UTF-8", "de_DE.UTF-8", nullptr, "ru"},
      {"C", nullptr, "de_DE.UTF-8", nullptr, "en"},
      {"", "", "de_DE.UTF-8", nullptr, "de"},
      {"", "ru_RU.UTF-8", "", nullptr, "ru"},
      {nullptr, nullptr, "de_DE.UTF-8", "3: fr", "fr"},
      {nullptr, nullptr, "de_DE.UTF-8", "3: en", "en"},
      {"ru_RU.UTF-8", nullptr, nullptr, "ru", "en"},
      {nullptr, nullptr, "fr_FR.UTF-8", "", "en"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("LC_ALL=") + (c.all ? c.all : "(unset)") +
                 " LC_MESSAGES=" + (c.messages ? c.messages : "(unset)") + " LANG=" + (c.lang ? c.lang : "(unset)") +
                 " stored=" + (c.stored ? c.stored : "(none)"));
    win32_testing::TempRegistry registry;
    win32_testing::ScopedLocale locale(c.all, c.messages, c.lang);
    // Only a null pointer means nothing is stored. The row storing "ru" without its "3: " prefix
    // still beats the Russian LC_ALL and ends as "en".
    if (c.stored) {
      ASSERT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, frontend::kSettingsKey, "Language", c.stored, true), S_OK);
    }
    EXPECT_EQ(settings::ChooseLanguage(frontend::kSettingsKey), c.language);
  }
}

}  // namespace
