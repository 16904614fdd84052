// The scene package: one block of bytes holding a directory of named, typed
// entries, each entry a length-prefixed block. Read from a file, a built-in
// data resource or a storage file through one byte source; the directory is
// read at open time, each entry on its first request.
//
// Package layout (little-endian):
//   [u32 0, u32 version]        optional header; without it the version is 20070709
//   u32 L, then L bytes:        directory: u16 N, N x {u16 n, name, u16 t, type,
//                               u32 offset low, u32 offset high}
//   at each offset:             u32 m, then m bytes of the entry's record
//
// Every read is checked against the block or the package it reads from: a
// truncated or corrupt package fails to open (or its damaged entry reads as
// null) with one log line that names the package, never a crash, an
// over-sized allocation or a short read reported as full.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "windows.h"

namespace Storage {
class IStorageFile;
}

namespace FileStorage {
// A file cannot be opened for reading.
class ErrorReadFromFile {};
// The program has no data resource of that number.
class ErrorReadFromResource {};
// A block or the directory does not fit the bytes that are there.
class ErrorCorruptPackage : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Version of a package without header.
constexpr uint32_t kHeaderlessVersion = 20070709;

// Where the package's bytes come from: a file, a data resource (or any bytes
// in memory that outlive the source) or a file of a storage.
class CFileSource {
 public:
  CFileSource();
  ~CFileSource();
  CFileSource(const CFileSource&) = delete;
  CFileSource& operator=(const CFileSource&) = delete;

  // Throws ErrorReadFromFile when the path is empty or cannot be opened.
  void OpenFile(const char* path);
  // The RCDATA resource with that number; throws ErrorReadFromResource.
  void OpenResource(WORD id);
  // Bytes that stay valid while the source is open (tests, the fuzzer).
  void OpenMemory(const void* data, uint64_t size, const char* name);
  // A storage file, not owned: the caller closes it after the source.
  void OpenStorageFile(Storage::IStorageFile* file, const char* name);

  // Reads size bytes at offset into out; with size 0 the block is
  // length-prefixed: a u32 length at offset, the bytes after it. Returns the
  // block's size. Throws ErrorCorruptPackage when the block does not lie
  // inside the source or the source delivers fewer bytes.
  uint32_t ReadBlock(std::vector<uint8_t>& out, uint64_t offset, uint32_t size);
  void Close();

  uint64_t GetSize() const { return m_Size; }
  // The file path, escaped as messages show names (platform::EscapedText), or
  // "resource <id>": for messages only.
  const std::string& GetName() const { return m_Name; }

 private:
  enum Kind { kNone, kFile, kMemory, kStorage };
  void ReadAt(void* out, uint64_t offset, uint32_t size);

  Kind m_Kind;
  FILE* m_pFile;
  const uint8_t* m_pMemory;
  HGLOBAL m_hResource;  // the data resource read, freed when the source closes
  Storage::IStorageFile* m_pStorageFile;
  uint64_t m_Size;
  std::string m_Name;
};

// A reader over one block. Values are little-endian; each step advances the
// position by what it read. A step that would pass the end of the block reads
// zeros (an empty string), moves to the end and marks the reader failed;
// record readers check Failed() after a record. A named reader (every package
// entry is one) also logs its first overrun with its name.
class CMemoryReader {
 public:
  CMemoryReader();
  explicit CMemoryReader(std::vector<uint8_t> bytes);

  // Reads the block (see CFileSource::ReadBlock, which may throw) and rewinds.
  void Load(CFileSource& source, uint64_t offset, uint32_t size);
  bool IsLoaded() const { return m_bLoaded; }

  // False (destination zero-filled) when fewer than n bytes are left.
  bool ReadBlock(void* destination, uint32_t n);
  uint16_t ReadU16();
  uint32_t ReadU32();
  float ReadFloat();
  // 64 bytes: a 4x4 matrix of 32-bit floats, row by row.
  void ReadMatrix(float destination[16]);
  // A u16 length, then that many bytes.
  std::string ReadString();

  uint32_t GetPosition() const { return m_Position; }
  // False, position unchanged, when the position lies beyond the end.
  bool SetPosition(uint32_t position);
  uint32_t GetSize() const { return uint32_t(m_Bytes.size()); }
  uint32_t GetRemaining() const { return GetSize() - m_Position; }
  // The whole block ("BMP" entries hold a complete image file).
  const uint8_t* GetData() const { return m_Bytes.data(); }
  bool Failed() const { return m_bFailed; }
  // Forgets an earlier overrun, for a reader that is read again.
  void ClearFailed() { m_bFailed = false; }
  // What the overrun log line calls this block.
  void SetName(const std::string& name);

 private:
  bool Take(uint32_t n, const char* what);

  std::vector<uint8_t> m_Bytes;
  uint32_t m_Position;
  bool m_bLoaded;
  bool m_bFailed;
  std::string m_Name;
};

class CPackage {
 public:
  using Key = std::pair<std::string, std::string>;  // (name, type)

  CPackage();
  ~CPackage();
  CPackage(const CPackage&) = delete;
  CPackage& operator=(const CPackage&) = delete;

  // Open the source and read the directory; false when the source is missing
  // (nothing logged: callers try their next source) or damaged (logged).
  // Opening again first closes what was open.
  bool OpenFile(const char* path);
  bool OpenResource(WORD id);
  bool OpenMemory(const void* data, uint64_t size, const char* name);
  bool OpenStorageFile(Storage::IStorageFile* file, const char* name);

  // The entry's reader, rewound to its start; loaded on the first request and
  // the same object on every later one. Null when there is no such entry, or
  // when its block is damaged (logged).
  CMemoryReader* GetFile(const std::string& name, const std::string& type);
  // Every (name, type) in ascending order.
  std::vector<Key> ListFiles() const;
  uint32_t GetVersion() const { return m_Version; }
  bool IsOpen() const { return m_pSource != nullptr; }
  void Close();

 private:
  struct Entry {
    uint64_t offset;
    std::unique_ptr<CMemoryReader> reader;
  };
  template <class OpenFn>
  bool Open(OpenFn open);
  void ReadDirectory();

  std::map<Key, Entry> m_Directory;
  std::unique_ptr<CFileSource> m_pSource;
  uint32_t m_Version;
};
}  // namespace FileStorage
