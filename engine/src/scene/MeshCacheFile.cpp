// The reader of a mesh's cache files: every count, size and index is checked
// before anything is taken.
#include <cstring>
#include <string>

#include "scene/Mesh.h"

namespace {

// Prepared sets are drawn with 16-bit indices.
constexpr size_t kMaxPreparedVertices = 65535;
// One vertex's frame is a tangent of three floats at byte 0 and a binormal of three floats at byte
// 12.
constexpr size_t kFrameBytes = 24;

// Builds the value byte by byte, lowest first, so neither alignment nor host byte order matters:
// 01 02 00 00 gives 513. The caller must have checked that four bytes are there.
uint32_t ReadU32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

bool Fail(std::string* error, const char* text) {
  if (error) *error = text;
  return false;
}

}  // namespace

bool ParseMeshCacheFiles(const uint8_t* vertexFile, size_t vertexSize, const uint8_t* tangentFile,
                         size_t tangentSize, uint32_t sourceVertexCount, MeshCacheData* out, std::string* error) {
  if (vertexSize < 4) return Fail(error, "vertex file cut before its vertex count");
  const uint32_t n = ReadU32(vertexFile);
  if (n == 0 || n > kMaxPreparedVertices) return Fail(error, "prepared vertex count of 0 or past 65535");
  // The 8 covers the two count fields. With n = 3 the mapping fills bytes 4 to 15 and the index
  // count sits at 16, so 20 bytes are needed before it can be read.
  if (vertexSize < 8 + size_t(n) * 4) return Fail(error, "vertex file cut in its mapping");
  const uint32_t m = ReadU32(vertexFile + 4 + size_t(n) * 4);
  if (m % 3 != 0) return Fail(error, "index count not a multiple of 3");
  // The match is exact, so trailing bytes are refused too: n = 3 and m = 6 need 44 bytes.
  if (vertexSize != 8 + size_t(n) * 4 + size_t(m) * 4) return Fail(error, "vertex file size does not match its counts");
  if (tangentSize != size_t(n) * kFrameBytes) return Fail(error, "tangent file size does not match the vertex count");
  // Filled locally and moved out at the end, so a failure in either loop leaves *out untouched.
  MeshCacheData data;
  data.vertexMapping.resize(n);
  for (uint32_t i = 0; i < n; ++i) {
    data.vertexMapping[i] = ReadU32(vertexFile + 4 + size_t(i) * 4);
    if (data.vertexMapping[i] >= sourceVertexCount) return Fail(error, "mapping entry past the mesh's vertices");
  }
  data.tangentIndices.resize(m);
  for (uint32_t i = 0; i < m; ++i) {
    data.tangentIndices[i] = ReadU32(vertexFile + 8 + size_t(n) * 4 + size_t(i) * 4);
    if (data.tangentIndices[i] >= n) return Fail(error, "index past the prepared vertices");
  }
  data.frames.resize(size_t(n) * 6);
  std::memcpy(data.frames.data(), tangentFile, tangentSize);
  *out = std::move(data);
  return true;
}
