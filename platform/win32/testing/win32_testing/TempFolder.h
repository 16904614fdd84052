// Test support: a private temporary folder, and a registry kept in one.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "test_support/Environment.h"

namespace win32_testing {
// A fresh folder under /tmp, removed with everything in it at the end.
class TempFolder {
 public:
  explicit TempFolder(const char* tag = "test") {
    std::string pattern = std::string("/tmp/quillomer-") + tag + "-XXXXXX";
    if (mkdtemp(&pattern[0])) m_Path = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    if (!m_Path.empty()) std::filesystem::remove_all(m_Path, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& Path() const { return m_Path; }
  std::string operator/(const std::string& name) const { return m_Path + "/" + name; }

 private:
  std::string m_Path;
};

// Points the registry at an empty folder of its own for the scope's life.
class TempRegistry {
 public:
  TempRegistry() : m_Folder("registry"), m_Variable("QUILLOMER_REGISTRY_DIR", m_Folder.Path()) {}
  const std::string& Path() const { return m_Folder.Path(); }

 private:
  TempFolder m_Folder;
  test_support::ScopedVariable m_Variable;
};
}  // namespace win32_testing
