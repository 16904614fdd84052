// The user's language, as both programs choose it: the stored "Language"
// value ("3: de", "3: fr", "3: ru"), which an installer writes, and without
// one the desktop's locale. The codes are "en", "de", "fr" and "ru".
#pragma once

#include <string>

namespace settings {

// The language of a stored "Language" text: "de", "fr" or "ru" for exactly
// "3: de", "3: fr" or "3: ru"; anything else is "en".
std::string LanguageOfStoredValue(const std::string& stored);

// The language of a locale name ("de_DE.UTF-8", "fr_CA", "ru", "C"): its
// language part, before any '_', '.' or '@', when that is de, fr or ru;
// anything else is "en".
std::string LanguageOfLocale(const std::string& locale);

// The language of the locale that names messages: the first of LC_ALL,
// LC_MESSAGES and LANG that is set and not empty, as the C library takes it.
std::string LanguageOfEnvironment();

// The stored "Language" value under the settings key (HKEY_LOCAL_MACHINE)
// when there is one, whatever it holds; else the locale's language.
std::string ChooseLanguage(const std::string& settingsKey);

}  // namespace settings
