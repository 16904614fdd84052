// The process's environment as the tests change it: a variable set or unset
// for a scope's life and put back as it was after it (unset when it was
// unset), however the scope ends, so that the cases that run after it in the
// same program start from the environment they would start from alone
// (testing/TestMain.cpp fails a case that leaves it changed).
#pragma once

#include <stdlib.h>

#include <optional>
#include <string>

namespace test_support {

class ScopedVariable {
 public:
  // Keeps the variable as it is until Set or Unset.
  explicit ScopedVariable(const char* name) : m_Name(name) {
    if (const char* value = getenv(name)) m_Saved = value;
  }
  // Sets the variable, or unsets it for a null value.
  ScopedVariable(const char* name, const char* value) : ScopedVariable(name) { Set(value); }
  ScopedVariable(const char* name, const std::string& value) : ScopedVariable(name, value.c_str()) {}
  ~ScopedVariable() { Set(m_Saved ? m_Saved->c_str() : nullptr); }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

  // A null value unsets the variable.
  void Set(const char* value) {
    if (value)
      setenv(m_Name.c_str(), value, 1);
    else
      unsetenv(m_Name.c_str());
  }
  void Set(const std::string& value) { Set(value.c_str()); }
  void Unset() { Set(nullptr); }

 private:
  std::string m_Name;
  std::optional<std::string> m_Saved;
};

}  // namespace test_support
