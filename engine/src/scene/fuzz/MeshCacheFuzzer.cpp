// libFuzzer entry: any bytes as a mesh's pair of cache files. The first two
// bytes give the source vertex count, the third where the vertex file ends
// (as a share of the rest); the remainder is the vertex file, then the
// tangent file. A set that is taken must be safe to remap and draw: every
// mapping entry below the source count, every index below the prepared
// count, whole triangles, one frame per prepared vertex.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "scene/Mesh.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint32_t sourceCount = uint32_t(data[0]) | uint32_t(data[1]) << 8;
  const size_t rest = size - 3;
  const size_t split = rest * data[2] / 255;
  MeshCacheData out;
  std::string error;
  if (!ParseMeshCacheFiles(data + 3, split, data + 3 + split, rest - split, sourceCount, &out, &error)) {
    if (error.empty()) abort();
    return 0;
  }
  const size_t n = out.vertexMapping.size();
  if (n == 0 || n > 65535 || out.frames.size() != n * 6 || out.tangentIndices.size() % 3 != 0) abort();
  for (uint32_t v : out.vertexMapping)
    if (v >= sourceCount) abort();
  for (uint32_t i : out.tangentIndices)
    if (i >= n) abort();
  return 0;
}
