/*
 * Walks RIFF data in memory with one cursor, which Read, Seek, Descend and Ascend all share. A
 * caller descends into the outer chunk, then into a child, and ascends from it to reach the next.
 * The cursor never passes the size, which is why Read can subtract the two unsigned values.
 */
#include "Implementation/RiffFile.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

namespace sound_detail {
namespace {
// Little-endian whatever the machine; the top byte is widened first, as shifting it in a signed
// int could overflow.
uint32_t U32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
}  // namespace

void CRiffFile::OpenMemory(const uint8_t* data, uint32_t size) {
  m_Owned.clear();
  m_Data = data;
  m_Size = size;
  m_Position = 0;
}

bool CRiffFile::OpenFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  m_Owned.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad() || m_Owned.size() > 0xFFFFFFFFu) return false;
  m_Data = m_Owned.data();
  m_Size = uint32_t(m_Owned.size());
  m_Position = 0;
  return true;
}

bool CRiffFile::Seek(uint32_t position) {
  if (position > m_Size) return false;
  m_Position = position;
  return true;
}

uint32_t CRiffFile::Read(void* destination, uint32_t count) {
  const uint32_t n = std::min(count, m_Size - m_Position);
  if (n) memcpy(destination, m_Data + m_Position, n);
  m_Position += n;
  return n;
}

bool CRiffFile::Descend(RiffChunk& chunk, const RiffChunk* parent, uint32_t findId) {
  const uint64_t end = parent ? std::min<uint64_t>(uint64_t(parent->dataOffset) + parent->size, m_Size) : m_Size;
  while (true) {
    if (uint64_t(m_Position) + 8 > end) return false;
    chunk.id = U32(m_Data + m_Position);
    chunk.size = U32(m_Data + m_Position + 4);
    chunk.dataOffset = m_Position + 8;
    chunk.formType = 0;
    const bool container = chunk.id == FourCC('R', 'I', 'F', 'F') || chunk.id == FourCC('L', 'I', 'S', 'T');
    if (findId == 0 || chunk.id == findId) {
      // In a RIFF or LIST chunk the cursor ends past the form type, on the first child, ready for
      // the next Descend.
      m_Position += 8;
      if (container) {
        if (uint64_t(m_Position) + 4 > end) return false;
        chunk.formType = U32(m_Data + m_Position);
        m_Position += 4;
      }
      return true;
    }
    // Chunks are padded to an even length: 5 bytes of data at offset 20 put the next header at 26.
    // The 64-bit sum cannot wrap.
    const uint64_t next = uint64_t(chunk.dataOffset) + chunk.size + (chunk.size & 1);
    if (next > end) return false;
    m_Position = uint32_t(next);
  }
}

bool CRiffFile::Ascend(const RiffChunk& chunk) {
  const uint64_t next = uint64_t(chunk.dataOffset) + chunk.size + (chunk.size & 1);
  // A missing pad byte at the very end of the data is not an error.
  m_Position = uint32_t(std::min<uint64_t>(next, m_Size));
  return uint64_t(chunk.dataOffset) + chunk.size <= m_Size;
}

}  // namespace sound_detail
