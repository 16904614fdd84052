#include "packagewriter/PackageWriter.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace FileStorage {
namespace {
void PutU16(std::vector<uint8_t>& out, uint16_t value) {
  out.push_back(uint8_t(value));
  out.push_back(uint8_t(value >> 8));
}

void PutU32(std::vector<uint8_t>& out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(uint8_t(value >> shift));
}

void PatchU32(std::vector<uint8_t>& out, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[at + i] = uint8_t(value >> (8 * i));
}

void PutString(std::vector<uint8_t>& out, const std::string& text) {
  PutU16(out, uint16_t(text.size()));
  out.insert(out.end(), text.begin(), text.end());
}
}  // namespace

void CRecordWriter::WriteU16(uint16_t value) { PutU16(m_Bytes, value); }

void CRecordWriter::WriteU32(uint32_t value) { PutU32(m_Bytes, value); }

void CRecordWriter::WriteFloat(float value) {
  uint32_t bits;
  memcpy(&bits, &value, sizeof(bits));
  PutU32(m_Bytes, bits);
}

void CRecordWriter::WriteMatrix(const float values[16]) {
  for (int i = 0; i < 16; ++i) WriteFloat(values[i]);
}

bool CRecordWriter::WriteString(const std::string& text) {
  if (text.size() > 0xFFFF) return false;
  PutString(m_Bytes, text);
  return true;
}

void CRecordWriter::WriteBytes(const void* data, size_t size) {
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  m_Bytes.insert(m_Bytes.end(), bytes, bytes + size);
}

void CPackageWriter::SetHeader(uint32_t version) {
  m_bHeader = true;
  m_Version = version;
}

bool CPackageWriter::AddEntry(const std::string& name, const std::string& type, std::vector<uint8_t> bytes) {
  if (name.size() > 0xFFFF || type.size() > 0xFFFF || bytes.size() > 0xFFFFFFFFu) return false;
  auto key = std::make_pair(name, type);
  if (m_Entries.size() == 0xFFFF && !m_Entries.count(key)) return false;
  m_Entries[key] = std::move(bytes);
  return true;
}

std::vector<uint8_t> CPackageWriter::Build() const {
  std::vector<uint8_t> out;
  if (m_bHeader) {
    PutU32(out, 0);
    PutU32(out, m_Version);
  }
  const size_t lengthAt = out.size();
  PutU32(out, 0);  // directory length, patched below
  PutU16(out, uint16_t(m_Entries.size()));
  std::vector<size_t> offsetAt;
  for (const auto& entry : m_Entries) {
    PutString(out, entry.first.first);
    PutString(out, entry.first.second);
    offsetAt.push_back(out.size());
    PutU32(out, 0);
    PutU32(out, 0);
  }
  PatchU32(out, lengthAt, uint32_t(out.size() - lengthAt - 4));

  size_t i = 0;
  for (const auto& entry : m_Entries) {
    const uint64_t offset = out.size();
    PatchU32(out, offsetAt[i], uint32_t(offset));
    PatchU32(out, offsetAt[i] + 4, uint32_t(offset >> 32));
    PutU32(out, uint32_t(entry.second.size()));
    out.insert(out.end(), entry.second.begin(), entry.second.end());
    ++i;
  }
  return out;
}

bool CPackageWriter::WriteFile(const std::string& path) const {
  const std::vector<uint8_t> bytes = Build();
  const std::string temporary = path + ".tmp" + std::to_string(getpid());
  FILE* file = fopen(temporary.c_str(), "wb");
  if (!file) return false;
  bool written = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  written = fflush(file) == 0 && written;
  written = fsync(fileno(file)) == 0 && written;
  written = fclose(file) == 0 && written;
  if (!written || rename(temporary.c_str(), path.c_str()) != 0) {
    remove(temporary.c_str());
    return false;
  }
  return true;
}
}  // namespace FileStorage
