// Writes scene packages in the layout that FileStorage::CPackage reads
// (engine/include/utils/FileStorage.h): an optional header, the directory
// sorted by (name, type) in byte order, then the entry blocks without gaps in
// directory order. Used by the scene generator and by the tests.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace FileStorage {
// Builds one record's bytes with the steps CMemoryReader reads them with.
class CRecordWriter {
 public:
  void WriteU16(uint16_t value);
  void WriteU32(uint32_t value);
  void WriteFloat(float value);
  // 16 floats, row by row.
  void WriteMatrix(const float values[16]);
  // A u16 length, then the bytes; false (nothing written) beyond 65535 bytes.
  bool WriteString(const std::string& text);
  void WriteBytes(const void* data, size_t size);
  const std::vector<uint8_t>& GetBytes() const { return m_Bytes; }

 private:
  std::vector<uint8_t> m_Bytes;
};

class CPackageWriter {
 public:
  // Writes the header (marker 0, then the version); without a call the
  // package has none and reads back with the version 20070709.
  void SetHeader(uint32_t version);
  // Adds or replaces the entry (name, type). False (nothing added) when the
  // name or type is longer than 65535 bytes, the bytes are 4 GiB or more, or
  // the directory is full (65535 entries).
  bool AddEntry(const std::string& name, const std::string& type, std::vector<uint8_t> bytes);
  size_t GetEntryCount() const { return m_Entries.size(); }

  // The package's bytes.
  std::vector<uint8_t> Build() const;
  // Writes the package to a temporary file beside path and renames it over
  // path, so a reader never sees half a package. False when that fails.
  bool WriteFile(const std::string& path) const;

 private:
  bool m_bHeader = false;
  uint32_t m_Version = 0;
  std::map<std::pair<std::string, std::string>, std::vector<uint8_t>> m_Entries;
};
}  // namespace FileStorage
