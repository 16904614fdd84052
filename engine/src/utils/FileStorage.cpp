#include "utils/FileStorage.h"

#include <sys/types.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform_utf8.h"
#include "utils/Log.h"
#include "utils/Storage.h"

namespace FileStorage {
namespace {
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  int n = vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text(n > 0 ? size_t(n) : 0, '\0');
  if (n > 0) vsnprintf(&text[0], text.size() + 1, format, again);
  va_end(again);
  return text;
}

uint32_t LittleU32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

using ull = unsigned long long;
}  // namespace

// ---------------------------------------------------------------------------
// CFileSource

CFileSource::CFileSource()
    : m_Kind(kNone), m_pFile(nullptr), m_pMemory(nullptr), m_hResource(nullptr), m_pStorageFile(nullptr), m_Size(0) {}

CFileSource::~CFileSource() { Close(); }

void CFileSource::OpenFile(const char* path) {
  Close();
  if (!path || !*path) throw ErrorReadFromFile();
  FILE* file = fopen(path, "rb");
  if (!file) throw ErrorReadFromFile();
  if (fseeko(file, 0, SEEK_END) != 0) {
    fclose(file);
    throw ErrorReadFromFile();
  }
  off_t size = ftello(file);
  if (size < 0) {
    fclose(file);
    throw ErrorReadFromFile();
  }
  m_Kind = kFile;
  m_pFile = file;
  m_Size = uint64_t(size);
  m_Name = platform::EscapedText(path);
}

void CFileSource::OpenResource(WORD id) {
  Close();
  HRSRC found = FindResourceA(nullptr, MAKEINTRESOURCE(id), RT_RCDATA);
  if (!found) throw ErrorReadFromResource();
  HGLOBAL loaded = LoadResource(nullptr, found);
  const void* data = LockResource(loaded);
  if (!data) throw ErrorReadFromResource();
  m_Kind = kMemory;
  m_hResource = loaded;
  m_pMemory = static_cast<const uint8_t*>(data);
  m_Size = SizeofResource(nullptr, found);
  m_Name = Format("resource %u", unsigned(id));
}

void CFileSource::OpenMemory(const void* data, uint64_t size, const char* name) {
  Close();
  m_Kind = kMemory;
  m_pMemory = static_cast<const uint8_t*>(data);
  m_Size = data ? size : 0;
  m_Name = name ? name : "memory";
}

void CFileSource::OpenStorageFile(Storage::IStorageFile* file, const char* name) {
  Close();
  if (!file) throw ErrorReadFromFile();
  m_Kind = kStorage;
  m_pStorageFile = file;
  m_Size = file->GetSize();
  m_Name = name ? platform::EscapedText(name) : "storage file";
}

void CFileSource::Close() {
  if (m_pFile) fclose(m_pFile);
  // Every entry has been copied out by now: the package's pages need not stay.
  if (m_hResource) FreeResource(m_hResource);
  m_hResource = nullptr;
  m_pFile = nullptr;
  m_pMemory = nullptr;
  m_pStorageFile = nullptr;
  m_Kind = kNone;
  m_Size = 0;
}

// The caller has checked that the range lies inside the source.
void CFileSource::ReadAt(void* out, uint64_t offset, uint32_t size) {
  switch (m_Kind) {
    case kFile:
      // The file may have shrunk since it was opened.
      if (fseeko(m_pFile, off_t(offset), SEEK_SET) != 0 || fread(out, 1, size, m_pFile) != size)
        throw ErrorCorruptPackage(Format("reading %u bytes at offset %llu failed", size, ull(offset)));
      return;
    case kMemory:
      memcpy(out, m_pMemory + offset, size);
      return;
    case kStorage:
      if (!m_pStorageFile->Seek(uint32_t(offset)) || m_pStorageFile->Read(out, size) != size)
        throw ErrorCorruptPackage(Format("reading %u bytes at offset %llu failed", size, ull(offset)));
      return;
    case kNone:
      break;
  }
  throw ErrorCorruptPackage("no source is open");
}

uint32_t CFileSource::ReadBlock(std::vector<uint8_t>& out, uint64_t offset, uint32_t size) {
  uint64_t start = offset;
  if (size == 0) {
    if (m_Size < 4 || offset > m_Size - 4)
      throw ErrorCorruptPackage(
          Format("the block length at offset %llu lies outside the %llu bytes", ull(offset), ull(m_Size)));
    uint8_t length[4];
    ReadAt(length, offset, 4);
    size = LittleU32(length);
    start = offset + 4;
  }
  // Checked before anything is allocated: a damaged length must not ask for
  // gigabytes.
  if (start > m_Size || size > m_Size - start)
    throw ErrorCorruptPackage(Format("the %u-byte block at offset %llu runs past the end of the %llu bytes", size,
                                     ull(start), ull(m_Size)));
  out.assign(size, 0);
  if (size) ReadAt(out.data(), start, size);
  return size;
}

// ---------------------------------------------------------------------------
// CMemoryReader

CMemoryReader::CMemoryReader() : m_Position(0), m_bLoaded(false), m_bFailed(false) {}

CMemoryReader::CMemoryReader(std::vector<uint8_t> bytes)
    : m_Bytes(std::move(bytes)), m_Position(0), m_bLoaded(true), m_bFailed(false) {}

void CMemoryReader::Load(CFileSource& source, uint64_t offset, uint32_t size) {
  std::vector<uint8_t> bytes;
  source.ReadBlock(bytes, offset, size);
  m_Bytes.swap(bytes);
  m_Position = 0;
  m_bFailed = false;
  m_bLoaded = true;
}

void CMemoryReader::SetName(const std::string& name) { m_Name = name; }

bool CMemoryReader::Take(uint32_t n, const char* what) {
  if (n <= GetRemaining()) return true;
  if (!m_bFailed && !m_Name.empty())
    g_Log.Printf("Error reading %s: %s of %u bytes at position %u passes the end of its %u bytes\n", m_Name.c_str(),
                 what, n, m_Position, GetSize());
  m_bFailed = true;
  m_Position = GetSize();
  return false;
}

bool CMemoryReader::ReadBlock(void* destination, uint32_t n) {
  if (!Take(n, "a block")) {
    if (n) memset(destination, 0, n);
    return false;
  }
  if (n) memcpy(destination, m_Bytes.data() + m_Position, n);
  m_Position += n;
  return true;
}

uint16_t CMemoryReader::ReadU16() {
  if (!Take(2, "a u16")) return 0;
  const uint8_t* p = m_Bytes.data() + m_Position;
  m_Position += 2;
  return uint16_t(p[0] | p[1] << 8);
}

uint32_t CMemoryReader::ReadU32() {
  if (!Take(4, "a u32")) return 0;
  uint32_t value = LittleU32(m_Bytes.data() + m_Position);
  m_Position += 4;
  return value;
}

float CMemoryReader::ReadFloat() {
  uint32_t bits = ReadU32();
  float value;
  memcpy(&value, &bits, sizeof(value));
  return value;
}

void CMemoryReader::ReadMatrix(float destination[16]) {
  if (!Take(64, "a matrix")) {
    memset(destination, 0, 64);
    return;
  }
  for (int i = 0; i < 16; ++i) destination[i] = ReadFloat();
}

std::string CMemoryReader::ReadString() {
  uint16_t length = ReadU16();
  if (!Take(length, "a string")) return std::string();
  std::string text(reinterpret_cast<const char*>(m_Bytes.data() + m_Position), length);
  m_Position += length;
  return text;
}

bool CMemoryReader::SetPosition(uint32_t position) {
  if (position > GetSize()) return false;
  m_Position = position;
  return true;
}

// ---------------------------------------------------------------------------
// CPackage

CPackage::CPackage() : m_Version(0) {}

CPackage::~CPackage() { Close(); }

void CPackage::Close() {
  m_Directory.clear();
  m_pSource.reset();
  m_Version = 0;
}

template <class OpenFn>
bool CPackage::Open(OpenFn open) {
  Close();
  auto source = std::make_unique<CFileSource>();
  try {
    open(*source);
  } catch (const ErrorReadFromFile&) {
    return false;
  } catch (const ErrorReadFromResource&) {
    return false;
  }
  m_pSource = std::move(source);
  try {
    ReadDirectory();
    return true;
  } catch (const ErrorCorruptPackage& error) {
    g_Log.Printf("Error reading the package %s: %s\n", m_pSource->GetName().c_str(), error.what());
  } catch (const std::bad_alloc&) {
    g_Log.Printf("Error reading the package %s: out of memory\n", m_pSource->GetName().c_str());
  }
  Close();
  return false;
}

bool CPackage::OpenFile(const char* path) {
  return Open([&](CFileSource& source) { source.OpenFile(path); });
}

bool CPackage::OpenResource(WORD id) {
  return Open([&](CFileSource& source) { source.OpenResource(id); });
}

bool CPackage::OpenMemory(const void* data, uint64_t size, const char* name) {
  return Open([&](CFileSource& source) { source.OpenMemory(data, size, name); });
}

bool CPackage::OpenStorageFile(Storage::IStorageFile* file, const char* name) {
  return Open([&](CFileSource& source) { source.OpenStorageFile(file, name); });
}

void CPackage::ReadDirectory() {
  CFileSource& source = *m_pSource;
  const uint64_t total = source.GetSize();
  // A package without header may be as short as its empty directory (6 bytes).
  if (total < 4) throw ErrorCorruptPackage(Format("%llu bytes are too few for a package", ull(total)));
  std::vector<uint8_t> bytes;
  source.ReadBlock(bytes, 0, total < 8 ? uint32_t(total) : 8);
  CMemoryReader header(std::move(bytes));
  uint64_t directoryOffset = 0;
  if (header.ReadU32() == 0) {
    m_Version = header.ReadU32();
    if (header.Failed()) throw ErrorCorruptPackage("the header is cut off");
    directoryOffset = 8;
  } else {
    m_Version = kHeaderlessVersion;
  }

  CMemoryReader directory;
  directory.Load(source, directoryOffset, 0);
  const unsigned count = directory.ReadU16();
  for (unsigned i = 0; i < count; ++i) {
    std::string name = directory.ReadString();
    std::string type = directory.ReadString();
    uint64_t offset = directory.ReadU32();
    offset |= uint64_t(directory.ReadU32()) << 32;
    if (directory.Failed())
      throw ErrorCorruptPackage(Format("the directory ends inside entry %u of %u", i + 1, count));
    if (offset > total - 4)
      throw ErrorCorruptPackage(Format("entry \"%s\" (%s) points to offset %llu, where no block of the %llu bytes fits",
                                       platform::EscapedText(name).c_str(), platform::EscapedText(type).c_str(),
                                       ull(offset), ull(total)));
    // A later entry with the same key replaces the earlier one.
    Entry& entry = m_Directory[Key(std::move(name), std::move(type))];
    entry.offset = offset;
    entry.reader = std::make_unique<CMemoryReader>();
  }
}

CMemoryReader* CPackage::GetFile(const std::string& name, const std::string& type) {
  auto found = m_Directory.find(Key(name, type));
  if (found == m_Directory.end() || !m_pSource) return nullptr;
  // The entry's names as messages show them: they come from the package.
  const std::string shownName = platform::EscapedText(name), shownType = platform::EscapedText(type);
  CMemoryReader& reader = *found->second.reader;
  if (reader.IsLoaded()) {
    reader.SetPosition(0);
    reader.ClearFailed();
    return &reader;
  }
  try {
    reader.Load(*m_pSource, found->second.offset, 0);
  } catch (const ErrorCorruptPackage& error) {
    g_Log.Printf("Error reading entry \"%s\" (%s) of the package %s: %s\n", shownName.c_str(), shownType.c_str(),
                 m_pSource->GetName().c_str(), error.what());
    return nullptr;
  } catch (const std::bad_alloc&) {
    g_Log.Printf("Error reading entry \"%s\" (%s) of the package %s: out of memory\n", shownName.c_str(),
                 shownType.c_str(), m_pSource->GetName().c_str());
    return nullptr;
  }
  reader.SetName(Format("entry \"%s\" (%s) of the package %s", shownName.c_str(), shownType.c_str(),
                        m_pSource->GetName().c_str()));
  return &reader;
}

std::vector<CPackage::Key> CPackage::ListFiles() const {
  std::vector<Key> keys;
  keys.reserve(m_Directory.size());
  for (const auto& item : m_Directory) keys.push_back(item.first);
  return keys;
}
}  // namespace FileStorage
