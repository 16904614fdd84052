#include "settings/Language.h"

#include <cstdlib>

#include "settings/RegistryTree.h"

namespace settings {

std::string LanguageOfStoredValue(const std::string& stored) {
  for (const char* code : {"de", "fr", "ru"})
    if (stored == std::string("3: ") + code) return code;
  return "en";
}

std::string LanguageOfLocale(const std::string& locale) {
  const std::string language = locale.substr(0, locale.find_first_of("_.@"));
  for (const char* code : {"de", "fr", "ru"})
    if (language == code) return code;
  return "en";
}

std::string LanguageOfEnvironment() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value && *value) return LanguageOfLocale(value);
  }
  return "en";
}

std::string ChooseLanguage(const std::string& settingsKey) {
  std::string stored;
  // An installer writes the value; on a desktop without one the locale
  // stands for what the user would have chosen there.
  if (SUCCEEDED(ReadRegistryString(HKEY_LOCAL_MACHINE, settingsKey, "Language", stored, true)))
    return LanguageOfStoredValue(stored);
  return LanguageOfEnvironment();
}

}  // namespace settings
