// A small virtual file system over the program's built-in data: a storage
// opens a file by name, which then reads like a memory stream, and lists the
// names that match a regular expression. The program's one main storage
// (CMainStorage::Instance) serves its data resources (RCDATA), whose names
// compare without regard to case. A name that is not there gives a null file
// and no log line: callers say what was missing.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "utils/FileStorage.h"
#include "windows.h"

namespace Storage {
class IStorageFile {
 public:
  virtual uint32_t GetSize() = 0;
  // Copies count bytes from the position and advances it. Bytes beyond the
  // end are not there: they read as zeros, the position stops at the end, and
  // the result is the count actually copied.
  virtual uint32_t Read(void* buffer, uint32_t count) = 0;
  virtual uint32_t Tell() = 0;
  // Sets the position from the start; false (unchanged) beyond the end.
  virtual bool Seek(uint32_t position) = 0;
  virtual ~IStorageFile() = default;
};

class IStorage {
 public:
  // The file, or null when the storage has none of that name.
  virtual IStorageFile* OpenFile(const char* name) = 0;
  // Destroys a file this storage opened; null is ignored.
  virtual void CloseFile(IStorageFile* file) = 0;
  // Appends the names that the pattern (a case-insensitive Perl expression
  // that must match the whole name) matches; with a null list, only says
  // whether any matches. A pattern that does not compile is logged and
  // matches nothing.
  virtual bool ListFiles(const char* pattern, std::vector<std::string>* names) = 0;
  virtual ~IStorage() = default;
};

// Asks its children in the order added; the first that has the file wins.
class CMetaStorage : public IStorage {
 public:
  void AddStorage(IStorage* child);  // not owned
  IStorageFile* OpenFile(const char* name) override;
  void CloseFile(IStorageFile* file) override;
  bool ListFiles(const char* pattern, std::vector<std::string>* names) override;

 protected:
  std::vector<IStorage*> m_Children;
  std::map<IStorageFile*, IStorage*> m_OpenFiles;
};

// The program's data resources (type RCDATA), read in place.
class CResourceStorage : public IStorage {
 public:
  IStorageFile* OpenFile(const char* name) override;
  void CloseFile(IStorageFile* file) override;
  // Lists the names of every resource type, in the program's resource
  // directory order; a numbered resource as its decimal number.
  bool ListFiles(const char* pattern, std::vector<std::string>* names) override;

 private:
  std::vector<std::string> m_NameCache;
};

class CMainStorage : public CMetaStorage {
 public:
  // Built on the first call; destroyed at process exit.
  static CMainStorage* Instance();
  CMainStorage();

 private:
  CResourceStorage m_Resources;
};

// Reads bytes that another object keeps alive.
class CResourceFile : public IStorageFile {
 public:
  CResourceFile(const uint8_t* data, uint32_t size);
  uint32_t GetSize() override { return m_Size; }
  uint32_t Read(void* buffer, uint32_t count) override;
  uint32_t Tell() override { return m_Position; }
  bool Seek(uint32_t position) override;

 protected:
  const uint8_t* m_pData;
  uint32_t m_Position;
  uint32_t m_Size;
};

// One package entry's bytes, owned.
class CSSSFile : public CResourceFile {
 public:
  explicit CSSSFile(std::shared_ptr<const std::vector<uint8_t>> bytes);

 private:
  std::shared_ptr<const std::vector<uint8_t>> m_Bytes;
};

// The entries of a scene package that is itself a file of a parent storage,
// opened by entry name (any type).
class CSSSFileStorage : public IStorage {
 public:
  // Opens packageName in parent; IsOpen() tells whether that worked (a
  // damaged package is logged).
  CSSSFileStorage(IStorage* parent, const char* packageName);
  ~CSSSFileStorage() override;
  bool IsOpen() const { return m_Package.IsOpen(); }

  IStorageFile* OpenFile(const char* name) override;
  void CloseFile(IStorageFile* file) override;
  // Over the entry names in ascending byte order.
  bool ListFiles(const char* pattern, std::vector<std::string>* names) override;

 private:
  IStorage* m_pParent;
  IStorageFile* m_pPackageFile;
  FileStorage::CPackage m_Package;
};

// A file on disk.
class CDiskFile : public IStorageFile {
 public:
  // Null when the file cannot be opened for reading.
  static CDiskFile* Open(const char* path);
  ~CDiskFile() override;
  uint32_t GetSize() override;
  uint32_t Read(void* buffer, uint32_t count) override;
  uint32_t Tell() override;
  bool Seek(uint32_t position) override;

 private:
  explicit CDiskFile(FILE* file) : m_pFile(file) {}
  FILE* m_pFile;
};
}  // namespace Storage
