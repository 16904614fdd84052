#include "utils/Storage.h"

#include <algorithm>
#include <boost/regex.hpp>
#include <cstring>

#include "utils/Log.h"

namespace Storage {
namespace {
// Appends the candidates that the pattern matches as a whole; with a null
// list, stops at the first match.
bool MatchNames(const char* pattern, const std::vector<std::string>& candidates, std::vector<std::string>* names) {
  boost::regex expression;
  try {
    expression.assign(pattern ? pattern : "", boost::regex::perl | boost::regex::icase);
  } catch (const boost::regex_error& error) {
    g_Log.Printf("Error in the file pattern \"%s\": %s\n", pattern ? pattern : "", error.what());
    return false;
  }
  bool any = false;
  for (const std::string& candidate : candidates) {
    if (!boost::regex_match(candidate, expression)) continue;
    if (!names) return true;
    names->push_back(candidate);
    any = true;
  }
  return any;
}

std::string ResourceText(LPCSTR value) {
  if (IS_INTRESOURCE(value)) return std::to_string(unsigned(LOWORD(value)));
  return value;
}

BOOL CALLBACK CollectName(HMODULE, LPCSTR, LPSTR name, LONG_PTR param) {
  reinterpret_cast<std::vector<std::string>*>(param)->push_back(ResourceText(name));
  return TRUE;
}

BOOL CALLBACK CollectNamesOfType(HMODULE module, LPSTR type, LONG_PTR param) {
  EnumResourceNamesA(module, type, CollectName, param);
  return TRUE;
}
}  // namespace

// ---------------------------------------------------------------------------
// CMetaStorage

void CMetaStorage::AddStorage(IStorage* child) {
  if (child) m_Children.push_back(child);
}

IStorageFile* CMetaStorage::OpenFile(const char* name) {
  for (IStorage* child : m_Children) {
    if (IStorageFile* file = child->OpenFile(name)) {
      m_OpenFiles[file] = child;
      return file;
    }
  }
  return nullptr;
}

void CMetaStorage::CloseFile(IStorageFile* file) {
  auto found = m_OpenFiles.find(file);
  if (found == m_OpenFiles.end()) return;
  IStorage* child = found->second;
  m_OpenFiles.erase(found);
  child->CloseFile(file);
}

bool CMetaStorage::ListFiles(const char* pattern, std::vector<std::string>* names) {
  bool any = false;
  for (IStorage* child : m_Children) {
    if (child->ListFiles(pattern, names)) any = true;
  }
  return any;
}

// ---------------------------------------------------------------------------
// CResourceStorage and CMainStorage

namespace {
// A data resource read in place. Closing it frees the resource, which lets
// the pages of its bytes leave resident memory: what was read at load time
// (the environment images) costs nothing afterwards.
class CDataResourceFile : public CResourceFile {
 public:
  CDataResourceFile(HGLOBAL loaded, const uint8_t* data, uint32_t size) : CResourceFile(data, size), m_hLoaded(loaded) {}
  ~CDataResourceFile() override { FreeResource(m_hLoaded); }

 private:
  HGLOBAL m_hLoaded;
};
}  // namespace

IStorageFile* CResourceStorage::OpenFile(const char* name) {
  if (!name) return nullptr;
  HRSRC found = FindResourceA(nullptr, name, RT_RCDATA);
  if (!found) return nullptr;
  HGLOBAL loaded = LoadResource(nullptr, found);
  const auto* data = static_cast<const uint8_t*>(LockResource(loaded));
  return new CDataResourceFile(loaded, data, SizeofResource(nullptr, found));
}

void CResourceStorage::CloseFile(IStorageFile* file) { delete file; }

bool CResourceStorage::ListFiles(const char* pattern, std::vector<std::string>* names) {
  // The resources never change while the program runs: enumerate once.
  if (m_NameCache.empty()) EnumResourceTypesA(nullptr, CollectNamesOfType, LONG_PTR(&m_NameCache));
  return MatchNames(pattern, m_NameCache, names);
}

CMainStorage::CMainStorage() { AddStorage(&m_Resources); }

CMainStorage* CMainStorage::Instance() {
  static CMainStorage instance;
  return &instance;
}

// ---------------------------------------------------------------------------
// Files over bytes in memory

CResourceFile::CResourceFile(const uint8_t* data, uint32_t size) : m_pData(data), m_Position(0), m_Size(size) {}

uint32_t CResourceFile::Read(void* buffer, uint32_t count) {
  uint32_t available = m_Size - m_Position;
  uint32_t n = count < available ? count : available;
  if (n) memcpy(buffer, m_pData + m_Position, n);
  if (n < count) memset(static_cast<uint8_t*>(buffer) + n, 0, count - n);
  m_Position += n;
  return n;
}

bool CResourceFile::Seek(uint32_t position) {
  if (position > m_Size) return false;
  m_Position = position;
  return true;
}

CSSSFile::CSSSFile(std::shared_ptr<const std::vector<uint8_t>> bytes)
    : CResourceFile(bytes->data(), uint32_t(bytes->size())), m_Bytes(std::move(bytes)) {}

// ---------------------------------------------------------------------------
// CSSSFileStorage

CSSSFileStorage::CSSSFileStorage(IStorage* parent, const char* packageName)
    : m_pParent(parent), m_pPackageFile(parent && packageName ? parent->OpenFile(packageName) : nullptr) {
  if (m_pPackageFile) m_Package.OpenStorageFile(m_pPackageFile, packageName);
}

CSSSFileStorage::~CSSSFileStorage() {
  m_Package.Close();
  if (m_pPackageFile) m_pParent->CloseFile(m_pPackageFile);
}

IStorageFile* CSSSFileStorage::OpenFile(const char* name) {
  if (!name) return nullptr;
  // The directory is ordered by (name, type): the first key not below
  // (name, "") is the first entry of that name, if there is one.
  std::vector<FileStorage::CPackage::Key> keys = m_Package.ListFiles();
  auto found = std::lower_bound(keys.begin(), keys.end(), FileStorage::CPackage::Key(name, std::string()));
  if (found == keys.end() || found->first != name) return nullptr;
  FileStorage::CMemoryReader* reader = m_Package.GetFile(found->first, found->second);
  if (!reader) return nullptr;
  auto bytes = std::make_shared<const std::vector<uint8_t>>(reader->GetData(), reader->GetData() + reader->GetSize());
  return new CSSSFile(std::move(bytes));
}

void CSSSFileStorage::CloseFile(IStorageFile* file) { delete file; }

bool CSSSFileStorage::ListFiles(const char* pattern, std::vector<std::string>* names) {
  std::vector<std::string> entryNames;
  for (const auto& key : m_Package.ListFiles()) {
    if (entryNames.empty() || entryNames.back() != key.first) entryNames.push_back(key.first);
  }
  return MatchNames(pattern, entryNames, names);
}

// ---------------------------------------------------------------------------
// CDiskFile

CDiskFile* CDiskFile::Open(const char* path) {
  FILE* file = path ? fopen(path, "rb") : nullptr;
  return file ? new CDiskFile(file) : nullptr;
}

CDiskFile::~CDiskFile() { fclose(m_pFile); }

uint32_t CDiskFile::GetSize() {
  long position = ftell(m_pFile);
  fseek(m_pFile, 0, SEEK_END);
  long size = ftell(m_pFile);
  fseek(m_pFile, position, SEEK_SET);
  return size < 0 ? 0 : uint32_t(size);
}

uint32_t CDiskFile::Read(void* buffer, uint32_t count) {
  size_t n = fread(buffer, 1, count, m_pFile);
  if (n < count) memset(static_cast<uint8_t*>(buffer) + n, 0, count - n);
  return uint32_t(n);
}

uint32_t CDiskFile::Tell() {
  long position = ftell(m_pFile);
  return position < 0 ? 0 : uint32_t(position);
}

bool CDiskFile::Seek(uint32_t position) {
  if (position > GetSize()) return false;
  return fseek(m_pFile, long(position), SEEK_SET) == 0;
}
}  // namespace Storage
