// The settings store: single text values (ReadRegistryString,
// WriteRegistryString) and CRegistryTree, a name-ordered tree of typed values
// read from and written to a registry key as a whole. Each typed value is a
// REG_SZ text of its type code, a colon, a blank and the value ("2: 50",
// "1: 0.500000", "3: de"); a subtree is a subkey. Values without such a prefix
// (the plain texts) never enter the tree and survive its Write untouched.
#pragma once

#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "windows.h"

class CRegistryTree;

namespace Node {
// A path runs through an entry that is not a subtree.
class KeyNotFound : public std::runtime_error {
 public:
  explicit KeyNotFound(const std::string& path) : std::runtime_error("registry path through a value: " + path) {}
};
}  // namespace Node

class CRegistryValue {
 public:
  enum Type : unsigned { kTree = 0, kFloat = 1, kInt = 2, kString = 3, kUnset = 4 };

  CRegistryValue();  // unset: reads as 0 and is never written
  // Takes ownership of the subtree; copies of the value share it.
  explicit CRegistryValue(CRegistryTree* tree);
  CRegistryValue(float value);
  CRegistryValue(int value);
  CRegistryValue(unsigned value);  // stored as the integer of the same bits
  CRegistryValue(const char* text);
  CRegistryValue(const std::string& text);

  unsigned GetType() const { return m_Type; }
  CRegistryTree* GetTree() const;
  float GetFloat() const;
  int GetInt() const;
  unsigned GetUInt() const;
  std::string GetString() const;

 private:
  std::shared_ptr<CRegistryTree> m_pTree;
  float m_Float = 0.0f;
  int m_Int = 0;
  std::string m_Text;
  unsigned m_Type = kUnset;
};

class CRegistryTree {
 public:
  CRegistryTree();
  ~CRegistryTree();
  CRegistryTree(const CRegistryTree&) = delete;
  CRegistryTree& operator=(const CRegistryTree&) = delete;

  void Clear();
  // The value at a "/"-separated path, created (unset, with subtrees on the
  // way) when missing. Throws Node::KeyNotFound when the path runs through a
  // value that is not a subtree.
  CRegistryValue& GetValue(const std::string& path);
  // Whether the path names an existing entry of exactly that type.
  bool HasValue(const std::string& path, unsigned type) const;
  // Writes every set entry under the key (created when missing), all in one
  // write of the settings file: when any entry fails, nothing is written.
  bool Write(HKEY root, const std::string& keyPath) const;
  // Reads the key and its subkeys over what the tree holds; false when the
  // key cannot be opened. A value that does not parse keeps the tree's entry
  // and is logged.
  bool Read(HKEY root, const std::string& keyPath);

  const std::map<std::string, CRegistryValue>& Entries() const { return m_Entries; }

 private:
  std::map<std::string, CRegistryValue> m_Entries;
  bool m_bUse64BitView;
};

// True only for a 32-bit process on a 64-bit system; registry calls then ask
// for the 64-bit view.
bool IsRunningOnWow64();
// Stores one plain REG_SZ text (no terminator), creating the key when needed.
// S_OK or E_FAIL.
HRESULT WriteRegistryString(HKEY root, const std::string& keyPath, const std::string& valueName,
                            const std::string& text, bool use64BitView);
// Reads one plain REG_SZ text: up to its first NUL or its stored length. The
// out text stays as it was when the value is missing, empty, of another type
// or unreadable (E_FAIL, but S_OK for an empty one), so callers preset the
// default.
HRESULT ReadRegistryString(HKEY root, const std::string& keyPath, const std::string& valueName, std::string& text,
                           bool use64BitView);
