// Test support: the locale variables that name the user's language (LC_ALL,
// LC_MESSAGES, LANG), set for the scope's life and restored after it.
#pragma once

#include "test_support/Environment.h"

namespace win32_testing {
class ScopedLocale {
 public:
  // Null leaves a variable unset.
  ScopedLocale(const char* all, const char* messages, const char* lang)
      : m_All("LC_ALL", all), m_Messages("LC_MESSAGES", messages), m_Lang("LANG", lang) {}

 private:
  test_support::ScopedVariable m_All, m_Messages, m_Lang;
};
}  // namespace win32_testing
