// A small RIFF chunk reader over bytes in memory (a resource, or a file read
// whole): descend into a chunk, optionally searching for one by id, ascend out
// of it, read and seek. Chunk sizes are checked against the bytes present.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sound_detail {

constexpr uint32_t FourCC(char a, char b, char c, char d) {
  return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 | uint32_t(uint8_t(d)) << 24;
}

struct RiffChunk {
  uint32_t id = 0;
  uint32_t size = 0;
  uint32_t formType = 0;    // RIFF and LIST chunks only
  uint32_t dataOffset = 0;  // offset of the chunk's data (after id and size)
};

class CRiffFile {
 public:
  // The bytes must outlive the reader.
  void OpenMemory(const uint8_t* data, uint32_t size);
  // False when the file cannot be read.
  bool OpenFile(const std::string& path);

  uint32_t Size() const { return m_Size; }
  uint32_t Tell() const { return m_Position; }
  // False beyond the end.
  bool Seek(uint32_t position);
  // Reads up to count bytes; returns how many.
  uint32_t Read(void* destination, uint32_t count);

  // Reads the chunk header at the position (parent null: anywhere), or, with
  // id set, skips chunks until one of that id inside the parent. False when
  // none is found or a header is cut short.
  bool Descend(RiffChunk& chunk, const RiffChunk* parent, uint32_t findId = 0);
  // Moves past the end of the chunk (with its pad byte).
  bool Ascend(const RiffChunk& chunk);

 private:
  std::vector<uint8_t> m_Owned;
  const uint8_t* m_Data = nullptr;
  uint32_t m_Size = 0;
  uint32_t m_Position = 0;
};

}  // namespace sound_detail
