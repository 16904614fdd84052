#include "settings/RegistryTree.h"

#include <locale.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform_utf8.h"
#include "utils/Log.h"

namespace {
// Names and texts of the registry calls below are bounded as the stored
// layout assumes; longer data is read with a buffer of its own size.
constexpr DWORD kNameBuffer = 2048;
constexpr DWORD kDataBuffer = 2048;

// The typed texts use '.' as the decimal point whatever locale a dialog
// toolkit switched the program to.
class CLocaleScope {
 public:
  CLocaleScope() : m_C(newlocale(LC_ALL_MASK, "C", nullptr)), m_Previous(m_C ? uselocale(m_C) : nullptr) {}
  ~CLocaleScope() {
    if (m_C) {
      uselocale(m_Previous);
      freelocale(m_C);
    }
  }

 private:
  locale_t m_C;
  locale_t m_Previous;
};

REGSAM ViewFlag(bool use64BitView) { return use64BitView && IsRunningOnWow64() ? KEY_WOW64_64KEY : 0; }

void SplitPath(const std::string& path, std::string& head, std::string& rest) {
  const size_t slash = path.find('/');
  head = path.substr(0, slash);
  rest = slash == std::string::npos ? std::string() : path.substr(slash + 1);
}

std::string Format(unsigned code, const CRegistryValue& value) {
  CLocaleScope c;
  char number[512];
  switch (code) {
    case CRegistryValue::kFloat: snprintf(number, sizeof(number), "%u: %f", code, double(value.GetFloat())); break;
    case CRegistryValue::kInt: snprintf(number, sizeof(number), "%u: %i", code, value.GetInt()); break;
    default: return std::to_string(code) + ": " + value.GetString();
  }
  return number;
}

// The value text of "N: text": blanks after the colon skipped, cut at the
// first tab (what "%u: %[^\t]" takes).
std::string ValueText(const std::string& data) {
  size_t start = 2;
  while (start < data.size() && isspace(static_cast<unsigned char>(data[start]))) ++start;
  const size_t tab = data.find('\t', start);
  return data.substr(start, tab == std::string::npos ? std::string::npos : tab - start);
}

bool ParseFloat(const std::string& text, float& out) {
  CLocaleScope c;
  return sscanf(text.c_str(), "%f", &out) == 1;
}

// "%i": decimal, "0x" hexadecimal, leading "0" octal. The 32 bits are kept
// whether the text was written signed or unsigned.
bool ParseInt(const std::string& text, int& out) {
  CLocaleScope c;
  const char* start = text.c_str();
  char* end = nullptr;
  errno = 0;
  const long long value = strtoll(start, &end, 0);
  if (end == start || errno == ERANGE || value < INT32_MIN || value > int64_t(UINT32_MAX)) return false;
  out = int(uint32_t(value));
  return true;
}

// The stored data of one enumerated value, bounded by the returned length
// and the first NUL.
bool EnumValue(HKEY key, DWORD index, std::string& name, std::string& data) {
  char nameBuffer[kNameBuffer];
  std::vector<BYTE> buffer(kDataBuffer);
  for (int attempt = 0; attempt < 2; ++attempt) {
    DWORD nameSize = kNameBuffer;
    DWORD dataSize = DWORD(buffer.size());
    const LONG status = RegEnumValueA(key, index, nameBuffer, &nameSize, nullptr, nullptr, buffer.data(), &dataSize);
    if (status == ERROR_MORE_DATA && dataSize > buffer.size()) {
      // A long text is read whole rather than skipped, so that the next
      // Write cannot replace it with a default.
      buffer.resize(dataSize);
      continue;
    }
    if (status != ERROR_SUCCESS) return false;
    name.assign(nameBuffer, nameSize);
    data.assign(reinterpret_cast<const char*>(buffer.data()), dataSize);
    const size_t nul = data.find('\0');
    if (nul != std::string::npos) data.resize(nul);
    return true;
  }
  return false;
}
}  // namespace

// ---------------------------------------------------------------------------
// CRegistryValue

CRegistryValue::CRegistryValue() = default;
CRegistryValue::CRegistryValue(CRegistryTree* tree) : m_pTree(tree), m_Type(kTree) {}
CRegistryValue::CRegistryValue(float value) : m_Float(value), m_Type(kFloat) {}
CRegistryValue::CRegistryValue(int value) : m_Int(value), m_Type(kInt) {}
CRegistryValue::CRegistryValue(unsigned value) : m_Int(int(value)), m_Type(kInt) {}
CRegistryValue::CRegistryValue(const char* text) : m_Text(text ? text : ""), m_Type(kString) {}
CRegistryValue::CRegistryValue(const std::string& text) : m_Text(text), m_Type(kString) {}

CRegistryTree* CRegistryValue::GetTree() const { return m_Type == kTree ? m_pTree.get() : nullptr; }
float CRegistryValue::GetFloat() const { return m_Type == kFloat ? m_Float : 0.0f; }
int CRegistryValue::GetInt() const { return m_Type == kInt ? m_Int : 0; }
unsigned CRegistryValue::GetUInt() const { return unsigned(GetInt()); }
std::string CRegistryValue::GetString() const { return m_Type == kString ? m_Text : std::string(); }

// ---------------------------------------------------------------------------
// CRegistryTree

CRegistryTree::CRegistryTree() : m_bUse64BitView(IsRunningOnWow64()) {}
CRegistryTree::~CRegistryTree() { Clear(); }

void CRegistryTree::Clear() { m_Entries.clear(); }

CRegistryValue& CRegistryTree::GetValue(const std::string& path) {
  std::string head, rest;
  SplitPath(path, head, rest);
  auto it = m_Entries.find(head);
  if (it == m_Entries.end()) {
    if (rest.empty()) return m_Entries[head];
    CRegistryTree* subtree = new CRegistryTree;
    m_Entries[head] = CRegistryValue(subtree);
    return subtree->GetValue(rest);
  }
  if (rest.empty()) return it->second;
  if (it->second.GetType() != CRegistryValue::kTree) throw Node::KeyNotFound(path);
  return it->second.GetTree()->GetValue(rest);
}

bool CRegistryTree::HasValue(const std::string& path, unsigned type) const {
  std::string head, rest;
  SplitPath(path, head, rest);
  auto it = m_Entries.find(head);
  if (it == m_Entries.end()) return false;
  if (rest.empty()) return it->second.GetType() == type;
  if (it->second.GetType() != CRegistryValue::kTree) return false;
  return it->second.GetTree()->HasValue(rest, type);
}

bool CRegistryTree::Write(HKEY root, const std::string& keyPath) const {
  // One save is one write of the settings file: a save that fails half way,
  // or a program killed during it, leaves every stored value as it was. The
  // subtrees' writes join this batch.
  win32::RegistryBatch batch;
  HKEY key;
  char noClass[] = "";
  if (RegCreateKeyExA(root, keyPath.c_str(), 0, noClass, 0, KEY_SET_VALUE | ViewFlag(m_bUse64BitView), nullptr,
                      &key, nullptr) != ERROR_SUCCESS)
    return false;
  for (const auto& entry : m_Entries) {
    const CRegistryValue& value = entry.second;
    bool ok = true;
    if (value.GetType() == CRegistryValue::kTree) {
      ok = value.GetTree()->Write(key, entry.first);
    } else if (value.GetType() <= CRegistryValue::kString) {
      // An empty text is written too ("3: "), so that clearing a text
      // setting is kept rather than leaving the old text in place.
      const std::string text = Format(value.GetType(), value);
      ok = RegSetValueExA(key, entry.first.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.data()),
                          DWORD(text.size())) == ERROR_SUCCESS;
    }
    if (!ok) {
      RegCloseKey(key);
      return false;
    }
  }
  RegCloseKey(key);
  return batch.Commit() == ERROR_SUCCESS;
}

bool CRegistryTree::Read(HKEY root, const std::string& keyPath) {
  HKEY key;
  if (RegOpenKeyExA(root, keyPath.c_str(), 0, KEY_READ | ViewFlag(m_bUse64BitView), &key) != ERROR_SUCCESS)
    return false;
  DWORD valueCount = 0;
  if (RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &valueCount, nullptr, nullptr,
                       nullptr, nullptr) != ERROR_SUCCESS) {
    RegCloseKey(key);
    return false;
  }

  char subkey[kNameBuffer];
  for (DWORD index = 0; RegEnumKeyA(key, index, subkey, sizeof(subkey)) == ERROR_SUCCESS; ++index) {
    // The name is one entry even when it holds a '/': no path walk here.
    CRegistryValue& entry = m_Entries[subkey];
    if (entry.GetType() != CRegistryValue::kTree) entry = CRegistryValue(new CRegistryTree);
    if (!entry.GetTree()->Read(key, subkey)) {
      RegCloseKey(key);
      return false;
    }
  }

  for (DWORD index = 0; index < valueCount; ++index) {
    std::string name, data;
    if (!EnumValue(key, index, name, data)) continue;
    if (data.size() < 3 || data[1] != ':' || data[2] != ' ' || data[0] < '1' || data[0] > '3') continue;
    const unsigned code = unsigned(data[0] - '0');
    const std::string text = ValueText(data);
    if (code == CRegistryValue::kString) {
      m_Entries[name] = CRegistryValue(text);
      continue;
    }
    float f = 0.0f;
    int i = 0;
    if (code == CRegistryValue::kFloat && ParseFloat(text, f)) {
      m_Entries[name] = CRegistryValue(f);
    } else if (code == CRegistryValue::kInt && ParseInt(text, i)) {
      m_Entries[name] = CRegistryValue(i);
    } else {
      g_Log.Printf("Setting \"%s\" of %s holds \"%s\", not a %s; keeping %s\n", platform::EscapedText(name).c_str(),
                   keyPath.c_str(), platform::EscapedText(data).c_str(),
                   code == CRegistryValue::kFloat ? "number" : "whole number",
                   m_Entries.count(name) ? "its default" : "it unset");
    }
  }
  RegCloseKey(key);
  return true;
}

// ---------------------------------------------------------------------------
// Single text values

bool IsRunningOnWow64() {
  // A Linux process runs natively: there is no 32-bit view to step out of.
  return false;
}

HRESULT WriteRegistryString(HKEY root, const std::string& keyPath, const std::string& valueName,
                            const std::string& text, bool use64BitView) {
  HKEY key;
  char noClass[] = "";
  if (RegCreateKeyExA(root, keyPath.c_str(), 0, noClass, 0, KEY_SET_VALUE | ViewFlag(use64BitView), nullptr, &key,
                      nullptr) != ERROR_SUCCESS)
    return E_FAIL;
  if (RegSetValueExA(key, valueName.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.data()),
                     DWORD(text.size())) != ERROR_SUCCESS) {
    RegCloseKey(key);
    return E_FAIL;
  }
  RegFlushKey(key);
  RegCloseKey(key);
  return S_OK;
}

HRESULT ReadRegistryString(HKEY root, const std::string& keyPath, const std::string& valueName, std::string& text,
                           bool use64BitView) {
  HKEY key;
  if (RegOpenKeyExA(root, keyPath.c_str(), 0, KEY_READ | ViewFlag(use64BitView), &key) != ERROR_SUCCESS)
    return E_FAIL;
  DWORD type = 0, size = 0;
  if (RegQueryValueExA(key, valueName.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_SZ) {
    RegCloseKey(key);
    return E_FAIL;
  }
  std::vector<BYTE> buffer(size + 1);
  const LONG status = RegQueryValueExA(key, valueName.c_str(), nullptr, &type, buffer.data(), &size);
  if (RegCloseKey(key) != ERROR_SUCCESS || status != ERROR_SUCCESS) return E_FAIL;
  if (size != 0) {
    std::string data(reinterpret_cast<const char*>(buffer.data()), size);
    text = data.substr(0, data.find('\0'));
  }
  return S_OK;
}
