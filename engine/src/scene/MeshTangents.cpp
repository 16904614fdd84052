// Tangent frames of a mesh (a second vertex stream of tangent and binormal
// per vertex, on the vertex set that tangent-space preparation may split),
// the smoothed-normal vertex set, and the cache files of prepared sets.
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <tuple>

#include "d3dapp/RenderDevice.h"
#include "graphics/effects/Material.h"
#include "scene/GeomObject.h"
#include "scene/Mesh.h"
#include "scene/Tanvelder.h"
#include "utils/Log.h"
#include "utils/Storage.h"
#include "utils/WholeFile.h"

namespace {

// Off until SetCacheEnabled turns it on. It is one switch for all meshes, and LoadOrBuildTangents
// tests it before reading the cache files and again before writing them.
bool g_CacheEnabled = false;

// Prepared sets are drawn with 16-bit indices.
constexpr size_t kMaxPreparedVertices = 65535;
// One frame is a tangent of 12 bytes followed by a binormal of 12. The stream, the cache file and
// the copy loops all depend on this layout.
constexpr uint32_t kFrameBytes = 24;

// A position's cell of 0.25 units, each coordinate x 4 truncated toward 0.
using PositionCellKey = std::tuple<int32_t, int32_t, int32_t>;

// Truncation makes the cell at 0 twice as wide as the others: 0.2 gives 0.8 and -0.2 gives -0.8,
// and both land in cell 0, while 0.3 gives 1.2 and lands in cell 1.
int32_t CellOf(float coordinate) {
  const float scaled = coordinate * 4.0f;
  // Positions outside the int range (or NaN) share the end cells.
  if (!(scaled > -2147483520.0f)) return INT32_MIN;
  if (!(scaled < 2147483520.0f)) return INT32_MAX;
  // The two tests above must come first, because converting a float outside the int range is
  // undefined in C++.
  return int32_t(scaled);
}

PositionCellKey CellKey(const D3DXVECTOR3& p) { return PositionCellKey(CellOf(p.x), CellOf(p.y), CellOf(p.z)); }

// Low byte first, whatever the byte order of the machine, so the value 258 is stored as 2, 1, 0,
// 0.
void AppendU32(std::vector<uint8_t>& out, uint32_t value) {
  const uint8_t bytes[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
  out.insert(out.end(), bytes, bytes + 4);
}

// Written whole, so a reader never sees half a file. False (nothing left)
// on failure.
bool WriteCacheFile(const std::string& name, const std::vector<uint8_t>& bytes) {
  return WriteFileWhole(name, bytes.data(), bytes.size());
}

// The whole file through the main storage; false when it is not there.
bool ReadStorageFile(const std::string& name, std::vector<uint8_t>* bytes) {
  Storage::IStorage* storage = Storage::CMainStorage::Instance();
  Storage::IStorageFile* file = storage->OpenFile(name.c_str());
  if (!file) return false;
  bytes->resize(file->GetSize());
  // An empty file skips the read and still counts as a success with no bytes, so callers must
  // check the content themselves.
  const uint32_t read = bytes->empty() ? 0 : file->Read(bytes->data(), uint32_t(bytes->size()));
  storage->CloseFile(file);
  return read == bytes->size();
}

}  // namespace

void Mesh::SetCacheEnabled(bool enabled) { g_CacheEnabled = enabled; }
bool Mesh::IsCacheEnabled() { return g_CacheEnabled; }

// The streams are held as pointers to buffer pointers, so both levels count: null comes back when
// no stream was made and also when its slot holds null.
IDirect3DVertexBuffer8* Mesh::GetActiveTangentStream() const {
  IDirect3DVertexBuffer8** stream = smoothNormals ? smoothedTangentStream : tangentStream;
  return stream ? *stream : nullptr;
}

// The caller sizes records and guarantees that the chosen byte set holds that many vertices of
// stride bytes; nothing is checked here. BuildTangentFrames does both before it calls.
void Mesh::FillTangentVertices(bool smoothed, std::vector<Tanvelder::Vertex>* records) const {
  const std::vector<uint8_t>& source = smoothed ? smoothedVertexBytes : vertexBytes;
  // The bump map's coordinates: the second pair when its index is not 0.
  const Map* bump = material ? material->effect.GetMap(MaterialEffect::kBump) : nullptr;
  // Byte offsets within a vertex: position at 0, normal at 12, first coordinate pair at 24, second
  // at 32.
  const uint32_t texOffset = bump && bump->TexCoordIndex() != 0 ? 32 : 24;
  const bool hasNormal = (fvf & D3DFVF_NORMAL) != 0;
  for (size_t i = 0; i < records->size(); ++i) {
    Tanvelder::Vertex& v = (*records)[i];
    const uint8_t* p = source.data() + i * stride;
    std::memcpy(&v.position, p, 12);
    // This default stays when the format has no normal, or when the stored one has no usable
    // length, so the tangent build gets a direction for each vertex.
    v.normal = D3DXVECTOR3(0, 0, 1);
    if (hasNormal) {
      D3DXVECTOR3 n;
      std::memcpy(&n, p + 12, 12);
      if (std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z) > FLT_EPSILON) v.normal = n;
    }
    // A vertex too short for the pair has no coordinates: 0, 0.
    v.s = v.t = 0.0f;
    // With a stride of 32 the pair at 24 just fits (24 + 8 = 32), while the pair at 32 would need
    // 40 bytes and is left at 0, 0.
    if (texOffset + 8 <= stride) {
      std::memcpy(&v.s, p + texOffset, 4);
      std::memcpy(&v.t, p + texOffset + 4, 4);
    }
  }
}

// Moves the mesh onto its prepared vertex set. With fromCache, ReadCache must already have filled
// vertexMapping, tangentIndices and the tangent stream, and only the vertex and index data are
// rebuilt here. Otherwise the mapping and frames are computed first. vertexMapping[i] names the
// current vertex that prepared vertex i is copied from.
void Mesh::BuildTangentFrames(bool smoothed, bool fromCache) {
  if (smoothed && !smoothedBuilt) BuildSmoothedVertexSet();
  const std::vector<uint8_t>& source = smoothed ? smoothedVertexBytes : vertexBytes;
  // These returns do not set tangentBuildFailed, so a later call may try again once the mesh has
  // its data.
  if (vertexCount == 0 || stride < 12 || source.size() < size_t(vertexCount) * stride) return;
  std::vector<Tanvelder::Vertex> records(vertexCount, Tanvelder::Vertex{});
  if (!fromCache) {
    tangentIndices.assign(indices.begin(), indices.end());
    vertexMapping.clear();
  }
  FillTangentVertices(smoothed, &records);
  if (!fromCache) {
    Tanvelder tanvelder;
    if (!tanvelder.BuildTangentSpace(records, tangentIndices, vertexMapping, 0.0f, 0.0f, 0.0f, 1.0f)) return;
  }
  const std::string ownerName = owner ? owner->GetName() : std::string();
  // The count must also fit the 16-bit vertexCount that it is stored in below.
  if (vertexMapping.empty() || vertexMapping.size() > kMaxPreparedVertices) {
    g_Log.Printf("Error: mesh %u of object %s has %u prepared vertices; tangent frames need 1 to 65535\n",
                 meshIndex, ownerName.c_str(), unsigned(vertexMapping.size()));
    tangentBuildFailed = true;
    return;
  }

  // What the build may have to undo.
  const uint16_t oldVertexCount = vertexCount;
  const uint32_t oldFaceCount = faceCount, oldBaseVertex = baseVertex, oldStartIndex = startIndex;
  IDirect3DVertexBuffer8** const oldVertexBuffer = vertexBuffer;
  IDirect3DIndexBuffer8** const oldIndexBuffer = indexBuffer;
  const size_t oldSkinSize = skinData.size();
  const bool skinned = !skinData.empty();
  const uint32_t usage = D3DUSAGE_WRITEONLY | (skinned ? D3DUSAGE_DYNAMIC : 0);
  const uint32_t entries = uint32_t(vertexMapping.size());

  // The vertex buffer of the prepared set.
  if (skinned) skinData.resize(entries);
  IDirect3DVertexBuffer8** newVertexBuffer = MeshVertexBufferList::CreateEmpty(entries * stride, usage, fvf);
  BYTE* data = nullptr;
  if (!newVertexBuffer || FAILED((*newVertexBuffer)->Lock(0, entries * stride, &data, 0))) {
    skinData.resize(oldSkinSize);
    tangentBuildFailed = true;
    return;
  }
  for (uint32_t i = 0; i < entries; ++i) {
    std::memcpy(data + size_t(i) * stride, source.data() + size_t(vertexMapping[i]) * stride, stride);
    // The skin records are copied in place, so a source entry has to map to itself to be still
    // unchanged when it is read. With the mapping 0, 1, 2, 1, entry 3 takes record 1, which the
    // loop has left alone.
    if (skinned && vertexMapping[i] != i) skinData[i] = skinData[vertexMapping[i]];
  }
  (*newVertexBuffer)->Unlock();

  // Its index buffer.
  IDirect3DIndexBuffer8** newIndexBuffer = MeshIndexBufferList::CreateEmpty(uint32_t(tangentIndices.size() * 2), D3DUSAGE_WRITEONLY);
  if (!newIndexBuffer || FAILED((*newIndexBuffer)->Lock(0, uint32_t(tangentIndices.size() * 2), &data, 0))) {
    skinData.resize(oldSkinSize);
    tangentBuildFailed = true;
    return;
  }
  std::vector<uint16_t> narrow(tangentIndices.size());
  // The limit on prepared vertices keeps an index into the set at 65534 or less, so narrowing to
  // 16 bits loses nothing.
  for (size_t i = 0; i < tangentIndices.size(); ++i) narrow[i] = uint16_t(tangentIndices[i]);
  if (!narrow.empty()) std::memcpy(data, narrow.data(), narrow.size() * 2);
  (*newIndexBuffer)->Unlock();

  vertexBuffer = newVertexBuffer;
  indexBuffer = newIndexBuffer;
  vertexCount = uint16_t(entries);
  faceCount = uint32_t(tangentIndices.size() / 3);
  // The new buffers hold this mesh alone, so its ranges start at 0 instead of at an offset into a
  // larger buffer.
  baseVertex = startIndex = 0;

  // The CPU copies follow the prepared set.
  const std::vector<uint8_t> oldVertexBytes = vertexBytes;
  const std::vector<uint8_t> oldSmoothedBytes = smoothedVertexBytes;
  const std::vector<uint16_t> oldIndices = indices;
  // Both byte sets go through the same mapping and so stay parallel, which lets SelectVertexSet
  // upload either one over the other. A set that was never built is empty and stays empty.
  auto remap = [&](std::vector<uint8_t>& bytes) {
    if (bytes.empty()) return;
    std::vector<uint8_t> remapped(size_t(entries) * stride);
    for (uint32_t i = 0; i < entries; ++i)
      std::memcpy(remapped.data() + size_t(i) * stride, bytes.data() + size_t(vertexMapping[i]) * stride, stride);
    bytes.swap(remapped);
  };
  remap(vertexBytes);
  remap(smoothedVertexBytes);
  // From here on the indices refer to prepared vertices, so a later build starts from this set and
  // not from the original one.
  indices = narrow;

  // With fromCache the stream was already made and filled by ReadCache.
  if (!fromCache) {
    IDirect3DVertexBuffer8**& stream = smoothed ? smoothedTangentStream : tangentStream;
    IDirect3DVertexBuffer8** made = MeshVertexBufferList::CreateEmpty(entries * kFrameBytes, usage, 0);
    BYTE* frames = nullptr;
    if (!made || FAILED((*made)->Lock(0, entries * kFrameBytes, &frames, 0))) {
      vertexBuffer = oldVertexBuffer;
      indexBuffer = oldIndexBuffer;
      vertexCount = oldVertexCount;
      faceCount = oldFaceCount;
      baseVertex = oldBaseVertex;
      startIndex = oldStartIndex;
      skinData.resize(oldSkinSize);
      // Both streams are dropped, not just the one being built, so GetActiveTangentStream returns
      // null for either setting of smoothNormals.
      tangentStream = smoothedTangentStream = nullptr;
      vertexBytes = oldVertexBytes;
      smoothedVertexBytes = oldSmoothedBytes;
      indices = oldIndices;
      tangentBuildFailed = true;
      return;
    }
    // records is read by prepared vertex here, so this relies on BuildTangentSpace having grown it
    // along with vertexMapping.
    for (uint32_t i = 0; i < entries; ++i) {
      std::memcpy(frames + size_t(i) * kFrameBytes, &records[i].tangent, 12);
      std::memcpy(frames + size_t(i) * kFrameBytes + 12, &records[i].binormal, 12);
    }
    (*made)->Unlock();
    stream = made;
  }
  // Morph shapes hold the record's vertices: each prepared vertex keeps the
  // record vertex it came from, through any earlier preparation.
  std::vector<uint32_t> toRecord(entries);
  for (uint32_t i = 0; i < entries; ++i) {
    const uint32_t from = vertexMapping[i];
    // If an earlier pass made vertex 3 from record vertex 1, and this pass makes vertex 5 from
    // vertex 3, then vertex 5 also gets record vertex 1. On the first pass the mapping already
    // names record vertices.
    toRecord[i] = recordMapping.empty() ? from : (from < recordMapping.size() ? recordMapping[from] : from);
  }
  // Set on the first preparation only; later passes would store the count of an already split set.
  if (recordMapping.empty()) recordVertexCount = oldVertexCount;
  recordMapping.swap(toRecord);
  // Buffers of the mesh's own stay alive for copies drawing from them; the
  // mesh releases them when it goes.
  if (ownsVertexBuffer) {
    // Clearing the ownership flag means a second preparation cannot overwrite the retired pointer.
    retiredVertexBuffer = oldVertexBuffer;
    ownsVertexBuffer = false;
  }
  if (ownsIndexBuffer) {
    retiredIndexBuffer = oldIndexBuffer;
    ownsIndexBuffer = false;
  }
  // The smoothed set was uploaded into the old buffer: the new one holds the
  // set that was built.
  smoothedUploaded = smoothed;
}

// Tries the cache first and computes on a miss. ReadCache has to run before BuildTangentFrames
// with fromCache, which uses what it loaded. A build marked as failed is not tried again, so a bad
// mesh does not repeat the work and the log line on each call.
void Mesh::LoadOrBuildTangents() {
  if (tangentBuildFailed) return;
  if (g_CacheEnabled && ReadCache(smoothNormals)) {
    BuildTangentFrames(smoothNormals, true);
    return;
  }
  BuildTangentFrames(smoothNormals, false);
  if (g_CacheEnabled && !tangentBuildFailed) WriteCache(smoothNormals);
}

// Overwrites the mesh's part of the vertex buffer with the other byte set. smoothedUploaded
// changes only after the copy, so a call that could not lock the buffer leaves the next one free
// to retry.
void Mesh::SelectVertexSet(bool useSmoothed) {
  if (useSmoothed == smoothedUploaded) return;
  if (smoothNormals && !smoothedBuilt) BuildSmoothedVertexSet();
  const std::vector<uint8_t>& set = useSmoothed ? smoothedVertexBytes : vertexBytes;
  const uint32_t size = uint32_t(vertexCount) * stride;
  // Nothing to upload from (no smoothed set) or into.
  if (set.size() < size || !vertexBuffer || !*vertexBuffer) return;
  BYTE* data = nullptr;
  // Only the mesh's own range is locked, since the buffer may hold other vertices before it:
  // baseVertex 100 with a stride of 32 starts at byte 3200.
  if (FAILED((*vertexBuffer)->Lock(baseVertex * stride, size, &data, 0))) return;
  std::memcpy(data, set.data(), size);
  (*vertexBuffer)->Unlock();
  smoothedUploaded = useSmoothed;
}

// Gives all vertices that share a position cell one common normal, built from the triangles
// touching that cell. Vertices split for their texture coordinates thus get the same normal again,
// and the seam between them does not show in the lighting.
void Mesh::BuildSmoothedVertexSet() {
  smoothedVertexBytes = vertexBytes;
  // Set before the format test, so a mesh without normals is handled once and keeps a plain copy
  // as its smoothed set.
  smoothedBuilt = true;
  if (stride < 24 || !(fvf & D3DFVF_NORMAL)) return;
  struct Cell {
    std::vector<uint32_t> vertices;
    std::vector<D3DXVECTOR3> normals;
  };
  std::map<PositionCellKey, Cell> cells;
  auto positionOf = [&](uint32_t v) {
    D3DXVECTOR3 p;
    std::memcpy(&p, vertexBytes.data() + size_t(v) * stride, 12);
    return p;
  };
  for (uint32_t v = 0; v < vertexCount; ++v) cells[CellKey(positionOf(v))].vertices.push_back(v);
  for (size_t i = 0; i + 2 < indices.size(); i += 3) {
    const D3DXVECTOR3 p0 = positionOf(indices[i]), p1 = positionOf(indices[i + 1]), p2 = positionOf(indices[i + 2]);
    // The order of the edges sets the side the normal points to: corners (0,0,0), (1,0,0), (0,1,0)
    // give a = (0,1,0), b = (1,0,0) and a normal of (0,0,-1).
    const D3DXVECTOR3 a = p2 - p0, b = p1 - p0;
    D3DXVECTOR3 n, cross;
    D3DXVec3Cross(&cross, &a, &b);
    // Unit length makes a large and a small triangle count the same in the sum.
    D3DXVec3Normalize(&n, &cross);
    // Added once per corner, so a small triangle with two corners in one cell counts twice there.
    for (const D3DXVECTOR3* p : {&p0, &p1, &p2}) cells[CellKey(*p)].normals.push_back(n);
  }
  for (const auto& entry : cells) {
    // No triangle touches this cell, so its vertices keep the normals copied from vertexBytes.
    if (entry.second.normals.empty()) continue;
    D3DXVECTOR3 sum(0, 0, 0), normal;
    for (const D3DXVECTOR3& n : entry.second.normals) sum += n;
    D3DXVec3Normalize(&normal, &sum);
    for (uint32_t v : entry.second.vertices) std::memcpy(smoothedVertexBytes.data() + size_t(v) * stride + 12, &normal, 12);
  }
}

// For mesh 2 of an object named Box the plain set is Box2.mend and Box2.tbn, and the smoothed set
// Box2.mends and Box2.tbns. Reading and writing both take their names from here, so they cannot
// drift apart.
std::string Mesh::CacheFileName(bool smoothed, bool tangentFile) const {
  char name[1024];
  const std::string ownerName = owner ? owner->GetName() : std::string();
  const char* extension = tangentFile ? (smoothed ? "tbns" : "tbn") : (smoothed ? "mends" : "mend");
  std::snprintf(name, sizeof name, "%s%u.%s", ownerName.c_str(), meshIndex, extension);
  return name;
}

// Must follow a successful build. The first file holds the mapping count, the mapping, the index
// count and the indices, each as four bytes; the second holds the raw frames. Four vertices and
// six indices make 4 + 16 + 4 + 24 = 48 bytes and 96 bytes.
bool Mesh::WriteCache(bool smoothed) {
  IDirect3DVertexBuffer8** stream = smoothed ? smoothedTangentStream : tangentStream;
  if (tangentIndices.empty() || vertexMapping.empty() || !stream || !*stream) return false;
  std::vector<uint8_t> vertexFile;
  AppendU32(vertexFile, uint32_t(vertexMapping.size()));
  for (uint32_t v : vertexMapping) AppendU32(vertexFile, v);
  AppendU32(vertexFile, uint32_t(tangentIndices.size()));
  for (uint32_t i : tangentIndices) AppendU32(vertexFile, i);
  // By now vertexCount is the prepared count, the size the stream was created with.
  const uint32_t frameBytes = uint32_t(vertexCount) * kFrameBytes;
  BYTE* frames = nullptr;
  if (FAILED((*stream)->Lock(0, frameBytes, &frames, D3DLOCK_READONLY))) return false;
  const std::vector<uint8_t> tangentFile(frames, frames + frameBytes);
  (*stream)->Unlock();
  // Files that cannot be written are skipped: the next run computes again.
  return WriteCacheFile(CacheFileName(smoothed, false), vertexFile) &&
         WriteCacheFile(CacheFileName(smoothed, true), tangentFile);
}

// Loads mapping, indices and frames, but leaves the vertex and index buffers to
// BuildTangentFrames. On false the caller computes everything instead.
bool Mesh::ReadCache(bool smoothed) {
  std::vector<uint8_t> vertexFile, tangentFile;
  if (!ReadStorageFile(CacheFileName(smoothed, false), &vertexFile)) return false;
  if (!ReadStorageFile(CacheFileName(smoothed, true), &tangentFile)) return false;
  MeshCacheData data;
  std::string error;
  // vertexCount is still the count before preparation here, the set that the stored mapping refers
  // to.
  if (!ParseMeshCacheFiles(vertexFile.data(), vertexFile.size(), tangentFile.data(), tangentFile.size(), vertexCount,
                           &data, &error)) {
    g_Log.Printf("Error: cache files %s refused (%s); the tangent frames are computed\n",
                 CacheFileName(smoothed, false).c_str(), error.c_str());
    return false;
  }
  const bool skinned = !skinData.empty();
  const uint32_t n = uint32_t(data.vertexMapping.size());
  IDirect3DVertexBuffer8** made = MeshVertexBufferList::CreateEmpty(
      n * kFrameBytes, D3DUSAGE_WRITEONLY | (skinned ? D3DUSAGE_DYNAMIC : 0), 0);
  if (!made) return false;
  BYTE* frames = nullptr;
  if (FAILED((*made)->Lock(0, n * kFrameBytes, &frames, 0))) {
    tangentStream = smoothedTangentStream = nullptr;
    return false;
  }
  std::memcpy(frames, data.frames.data(), size_t(n) * kFrameBytes);
  (*made)->Unlock();
  (smoothed ? smoothedTangentStream : tangentStream) = made;
  // Handed over only after the frames are in the stream, so a refused file or a failed lock leaves
  // the mesh's mapping and indices as they were.
  vertexMapping = std::move(data.vertexMapping);
  tangentIndices = std::move(data.tangentIndices);
  return true;
}
