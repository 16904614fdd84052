// Meshes: one drawable piece of a geometry object. A mesh keeps a CPU copy of
// its vertices (in a Direct3D flexible vertex format) and of its 16-bit
// triangle list beside the GPU buffers, so that ray tests, bounds and
// morphing work without reading the GPU back; it draws once per pass of its
// material and tests its box against the view frustum and the occluders.
//
// GPU placement: a single-frame mesh without skin data gets a D3DX mesh
// (vertex-cache optimised, its reordered data read back); every other mesh
// gets a vertex buffer from the process-wide vertex-buffer list and an index
// range in the one shared index buffer, which grows by replacement while
// every mesh keeps its slot and start index.
//
// Meshes and morph shapes are shared by reference count (RefCounter).
//
// Tangent frames: a pass that needs them makes the mesh build a second
// vertex stream of 24 bytes per vertex (tangent, binormal) once; the build
// may split vertices, and then gives the mesh a vertex and an index buffer of
// its own for the split set. The smoothed-normal vertex set replaces the plain
// one while a mesh chosen by the scene's name patterns is drawn per light.
// The prepared data can go to cache files (switched off unless a caller
// switches it on): written whole in the current directory, read through the
// main storage with every size and index checked.
//
// Default-pool buffers (the lists', and a mesh's own from the unoptimised
// D3DX path) are read back and released before a device reset and made
// again with the same contents after it.
//
// Does not: prepare more than 65,535 vertices (the build is refused and
// logged).
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "d3d8.h"
#include "d3dx8math.h"
#include "scene/Tanvelder.h"

namespace FileStorage {
class CMemoryReader;
class CPackage;
}  // namespace FileStorage
class GeomObject;
class Material;
class OccluderSet;
class Scene;

// A count of holders; the holder that brings it to zero deletes the object.
class RefCounter {
 public:
  virtual ~RefCounter() = default;
  void AddRef() { ++m_RefCount; }
  // Deletes the object when the count reaches zero.
  void Release();
  uint32_t GetRefCount() const { return m_RefCount; }

 protected:
  uint32_t m_RefCount = 0;
};

// The skin part of a skinned vertex, as the skinning modifier reads it.
struct SkinVertexData {
  float weight[3];
  uint8_t bone[4];
};
static_assert(sizeof(SkinVertexData) == 16, "skin records are 16 bytes");

struct BoneRecord {
  std::string name;
  uint16_t index;
};

// FVF bits that mark a skinned record: three weights with packed indices.
constexpr uint32_t kSkinnedFvfBits = D3DFVF_XYZB4 | D3DFVF_LASTBETA_UBYTE4;

// Position and normal of every vertex of one morph shape.
class SoftwareMesh : public RefCounter {
 public:
  struct Vertex {
    D3DXVECTOR3 position;
    D3DXVECTOR3 normal;
  };
  SoftwareMesh() = default;
  // Reads one mesh record from the reader's position and leaves the reader
  // after it. False (error set) for a record that is cut or whose vertex
  // format has no position and normal at its start.
  bool Read(FileStorage::CMemoryReader& reader, std::string* error);

  std::vector<Vertex> vertices;
};

// The prepared data of one vertex set as the cache files hold it.
struct MeshCacheData {
  std::vector<uint32_t> vertexMapping;  // source vertex of each prepared vertex
  std::vector<uint32_t> tangentIndices;  // triangle list of the prepared set
  std::vector<float> frames;             // tangent x, y, z, binormal x, y, z per vertex
};

// Reads a vertex file (".mend") and a tangent file (".tbn"). False, with the
// reason, unless the counts fit the files, the set is not empty and fits
// 16-bit indices, every mapping entry is below sourceVertexCount, the index
// count is a multiple of 3 and every index is below the prepared count.
bool ParseMeshCacheFiles(const uint8_t* vertexFile, size_t vertexSize, const uint8_t* tangentFile,
                         size_t tangentSize, uint32_t sourceVertexCount, MeshCacheData* out, std::string* error);

class Mesh : public RefCounter {
 public:
  // The process-wide switch of the cache files; off at start.
  static void SetCacheEnabled(bool enabled);
  static bool IsCacheEnabled();

  // An empty mesh of that owner; Read fills it.
  Mesh(GeomObject* owner, Scene* scene, uint32_t meshIndex);
  // A member-wise copy that draws from the source's GPU buffers and never
  // releases them; its count of holders starts at 0 like any new mesh's.
  Mesh(const Mesh& source);
  Mesh& operator=(const Mesh&) = delete;
  ~Mesh() override;

  // Reads a mesh record, makes the GPU buffers and takes the material. A
  // record that is cut or inconsistent (a vertex block that is not vertex
  // count x stride, an index past the vertices, a skinned format other than
  // position with three weights and packed indices, a material with no
  // entry) is refused before anything is made: false, with the reason in
  // error. The reader is then left where the fault was found.
  bool Read(FileStorage::CMemoryReader& reader, FileStorage::CPackage& package, bool singleFrame,
            std::string* error);
  // A copy with GPU buffers of its own; no occluders.
  Mesh* CloneWithOwnBuffers() const;

  // Largest / smallest coordinates of the positions transformed by m.
  D3DXVECTOR3 GetMaxCorner(const D3DXMATRIX& m) const;
  D3DXVECTOR3 GetMinCorner(const D3DXMATRIX& m) const;
  void AppendToBoneNames(const std::string& suffix);

  // Drawing and visibility.
  void TestFrustum(IDirect3DDevice8* device);
  void TestOccluders(IDirect3DDevice8* device);
  void Draw(IDirect3DDevice8* device);
  // Debug drawing: the mesh as a white wireframe, and per vertex its normal
  // (red) and, when the drawn set has frames, its tangent (green) and
  // binormal (blue), two units long, as world lines of the text overlay.
  void DrawTangentFrames(IDirect3DDevice8* device);
  void SetUseMaterial(bool use) { useMaterial = use; }
  void SetOccluders(OccluderSet* set) { occluders = set; }
  bool IsInFrustum();
  bool IsOccluded();

  // Blends two shapes of this mesh into its vertex buffer (positions and
  // normals); the CPU copy keeps the first frame. Shapes hold the record's
  // vertices: a vertex the tangent preparation split off takes its source
  // vertex's blend.
  void Morph(const SoftwareMesh& from, const SoftwareMesh& to, float t);
  // The vertex count of the record the mesh was read from (what its morph
  // shapes hold), before any split of the tangent preparation.
  uint32_t GetRecordVertexCount() const { return recordMapping.empty() ? vertexCount : recordVertexCount; }
  // The hit nearest to origin over all triangles under world; false without.
  bool IntersectRay(D3DXVECTOR3* hit, const D3DXVECTOR3& origin, const D3DXVECTOR3& direction,
                    const D3DXMATRIX& world);

  // For a modifier that rewrites the mesh's vertices every frame: the vertex
  // buffer becomes a dynamic one in the default pool with the same bytes, in
  // the same slot (copies draw from it still), so that a discarding lock of
  // it replaces its contents without reading the old ones back. True when it
  // is dynamic now; a failure is logged and leaves the buffer as it was.
  bool MakeVertexBufferDynamic();

  // A new vertex buffer from the list, or a new range of the shared index
  // buffer, for the current CPU copy.
  void RecreateVertexBuffer();
  void RecreateIndexRange();

  // Tangent frames. LoadOrBuildTangents is what a material that needs them
  // calls: from the cache files when they are switched on and readable,
  // else computed (and then written to the cache). A build whose buffers
  // cannot be made leaves the mesh as it was and is not tried again.
  void LoadOrBuildTangents();
  void BuildTangentFrames(bool smoothed, bool fromCache);
  // Uploads the smoothed set (built on first need) or the plain one.
  void SelectVertexSet(bool useSmoothed);
  void BuildSmoothedVertexSet();
  bool WriteCache(bool smoothed);
  bool ReadCache(bool smoothed);
  // The tangent stream of the set drawn now, or null.
  IDirect3DVertexBuffer8* GetActiveTangentStream() const;

  // Its own default-pool buffers (from the unoptimised D3DX path, in use or
  // retired by a tangent build): read back and released before a device
  // reset, made again with those contents after it. The slots stay, so
  // copies that share them draw from the new buffers.
  void InvalidateOwnBuffers();
  HRESULT RestoreOwnBuffers(IDirect3DDevice8* device);

  uint32_t GetVertexCount() const { return vertexCount; }
  uint32_t GetFaceCount() const { return faceCount; }

  std::vector<uint8_t> vertexBytes;
  uint16_t vertexCount = 0;
  std::vector<uint16_t> indices;
  uint32_t faceCount = 0;
  Material* material = nullptr;
  uint32_t fvf = 0;
  std::vector<SkinVertexData> skinData;
  uint32_t baseVertex = 0;
  uint32_t startIndex = 0;
  bool transparent = false;
  bool ownsVertexBuffer = false;
  IDirect3DVertexBuffer8** vertexBuffer = nullptr;
  uint32_t stride = 0;
  bool ownsIndexBuffer = false;
  IDirect3DIndexBuffer8** indexBuffer = nullptr;
  uint32_t cullModeOverride = 0;
  D3DXVECTOR3 minCorner{0, 0, 0}, maxCorner{0, 0, 0};
  D3DXVECTOR3 corners[8];
  D3DXPLANE cachedPlanes[6];
  bool visible = true;
  D3DXMATRIX cachedWorld;
  bool visibilityTests = true;
  bool useMaterial = true;
  std::vector<BoneRecord> bones;
  bool dumpRenderInformation = false;
  GeomObject* owner;
  Scene* scene;
  uint32_t meshIndex;
  OccluderSet* occluders = nullptr;
  bool occluded = false;
  bool optimised = false;
  bool smoothNormals = false;
  // A "__none__" material made for this mesh alone; copies do not own it.
  bool ownsMaterial = false;

  // Tangent frames and the smoothed set. The streams live in the mesh
  // vertex-buffer list (released with the device).
  std::vector<uint8_t> smoothedVertexBytes;
  bool smoothedBuilt = false;
  bool smoothedUploaded = false;
  IDirect3DVertexBuffer8** tangentStream = nullptr;
  IDirect3DVertexBuffer8** smoothedTangentStream = nullptr;
  bool tangentBuildFailed = false;
  std::vector<uint32_t> vertexMapping;
  std::vector<uint32_t> tangentIndices;
  // The record's vertex of each vertex drawn now, once a preparation split
  // vertices (empty before: each vertex is its own), and the record's count.
  std::vector<uint32_t> recordMapping;
  uint32_t recordVertexCount = 0;
  // Buffers of the mesh's own (D3DX path) that a tangent build replaced:
  // copies may still draw from them, so they go with the mesh.
  IDirect3DVertexBuffer8** retiredVertexBuffer = nullptr;
  IDirect3DIndexBuffer8** retiredIndexBuffer = nullptr;

 private:
  void FillTangentVertices(bool smoothed, std::vector<Tanvelder::Vertex>* records) const;
  std::string CacheFileName(bool smoothed, bool tangentFile) const;
  HRESULT CreateD3DXMesh(bool optimise);
  void ComputeBounds();
  void ReleaseBuffers();
};

// Sets the mesh's transparency (an alpha or diffuse-alpha map is on) and its
// cull-mode override (none for a two-sided material) from its material.
void PrepareMesh(Material& material, Mesh& mesh);

// Moller-Trumbore over the whole line through origin: a triangle behind the
// origin is hit too; edges and corners count as inside.
bool IntersectRayTriangle(const D3DXVECTOR3& a, const D3DXVECTOR3& b, const D3DXVECTOR3& c,
                          const D3DXVECTOR3& origin, const D3DXVECTOR3& direction, D3DXVECTOR3* hit);

// The vertex buffers made for meshes; released when the render device lets
// go of its device.
class MeshVertexBufferList {
 public:
  // A new dynamic default-pool buffer filled with data; its slot, or null
  // (logged) when the buffer cannot be made.
  static IDirect3DVertexBuffer8** Create(const void* data, uint32_t size, uint32_t fvf);
  // A new default-pool buffer of that usage, not filled; null (logged) on
  // failure.
  static IDirect3DVertexBuffer8** CreateEmpty(uint32_t size, uint32_t usage, uint32_t fvf);
  static void ReleaseAll();
  // Before a device reset: every buffer read back and released (its slot
  // holds null); after it, made again with the same contents. The first
  // failure (logged; that slot stays null).
  static void InvalidateAll();
  static HRESULT RestoreAll();
  static size_t GetCount();

 private:
  static std::deque<IDirect3DVertexBuffer8*>& Slots();
};

// Index buffers made for single meshes (tangent builds); released when the
// render device lets go of its device.
class MeshIndexBufferList {
 public:
  static IDirect3DIndexBuffer8** CreateEmpty(uint32_t size, uint32_t usage);
  static void ReleaseAll();
  // As the vertex-buffer list's.
  static void InvalidateAll();
  static HRESULT RestoreAll();
  static size_t GetCount();

 private:
  static std::deque<IDirect3DIndexBuffer8*>& Slots();
};

// One managed 16-bit index buffer for the indices of all meshes outside the
// D3DX path, grown in steps of kGrowth bytes.
class SharedIndexBuffer {
 public:
  static constexpr uint32_t kGrowth = 1024000;
  // Appends the bytes; the slot (null when no buffer can be made) and the
  // start index of the data.
  static IDirect3DIndexBuffer8** Append(const void* data, uint32_t size, uint32_t* startIndex);
  static void ReleaseAll();
  static uint32_t GetCapacity() { return s_Used + s_Free; }
  static uint32_t GetUsed() { return s_Used; }
  static IDirect3DIndexBuffer8* GetBuffer() { return s_pBuffer; }

 private:
  static IDirect3DIndexBuffer8* s_pBuffer;
  static uint32_t s_Used, s_Free;
};
