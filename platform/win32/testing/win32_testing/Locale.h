// Test support: the locale variables that name the user's language (LC_ALL,
// LC_MESSAGES, LANG), set for the scope's life and restored after it.
#pragma once

#include <stdlib.h>

#include <optional>
#include <string>

namespace win32_testing {
class ScopedLocale {
 public:
  // Null leaves a variable unset.
  ScopedLocale(const char* all, const char* messages, const char* lang) {
    const char* values[3] = {all, messages, lang};
    for (int i = 0; i < 3; ++i) {
      if (const char* old = getenv(kNames[i])) m_Saved[i] = old;
      if (values[i]) setenv(kNames[i], values[i], 1);
      else unsetenv(kNames[i]);
    }
  }
  ~ScopedLocale() {
    for (int i = 0; i < 3; ++i) {
      if (m_Saved[i]) setenv(kNames[i], m_Saved[i]->c_str(), 1);
      else unsetenv(kNames[i]);
    }
  }
  ScopedLocale(const ScopedLocale&) = delete;
  ScopedLocale& operator=(const ScopedLocale&) = delete;

 private:
  static constexpr const char* kNames[3] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  std::optional<std::string> m_Saved[3];
};
}  // namespace win32_testing
