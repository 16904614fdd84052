// Mesh records, GPU placement, bounds, copies, morphing and ray tests.
#include "scene/Mesh.h"

#include <cfloat>
#include <cmath>
#include <algorithm>
#include <cstring>
#include <map>
#include <type_traits>

#include "d3dapp/DeviceObjects.h"
#include "d3dapp/RenderDevice.h"
#include "d3dx8mesh.h"
#include "graphics/effects/Material.h"
#include "scene/GeomObject.h"
#include "scene/Scene.h"
#include "utils/FileStorage.h"
#include "utils/Log.h"

namespace {

std::string ErrorText(HRESULT hr) {
  char text[201] = "";
  D3DXGetErrorStringA(hr, text, sizeof text);
  return text;
}

D3DXVECTOR3 TransformCoord(const D3DXVECTOR3& v, const D3DXMATRIX& m) {
  D3DXVECTOR3 out;
  D3DXVec3TransformCoord(&out, &v, &m);
  return out;
}

// Relies on the position being the first 12 bytes of a vertex, as in every vertex format that has
// one. The copy avoids reading floats from bytes that may not be aligned for them.
D3DXVECTOR3 PositionAt(const std::vector<uint8_t>& bytes, uint32_t stride, uint32_t vertex) {
  D3DXVECTOR3 p;
  std::memcpy(&p, bytes.data() + size_t(vertex) * stride, sizeof p);
  return p;
}

// Lets go of the mesh buffers made through the list and the shared index
// buffer before the device goes.
void ReleaseMeshBuffersHook() {
  MeshVertexBufferList::ReleaseAll();
  MeshIndexBufferList::ReleaseAll();
  SharedIndexBuffer::ReleaseAll();
}

// A default-pool buffer's description and contents, kept over a device
// reset. Format is the FVF of a vertex buffer, the index format of an index
// buffer.
struct SavedBuffer {
  // The address of the owner's pointer, not of the buffer. It must stay valid over the reset,
  // because the new buffer is written back through it.
  void* slot;  // IDirect3DVertexBuffer8** or IDirect3DIndexBuffer8**
  UINT size;
  DWORD usage;
  DWORD format;
  std::vector<uint8_t> data;
};

// Copies a buffer's description and contents into saved, then releases it and clears its slot;
// false means nothing was saved. Direct3D 8 refuses a reset while default-pool buffers are alive.
// If the lock fails the entry is still saved without data, so the buffer comes back at its size
// but with undefined contents.
template <class Buffer, class Description>
bool SaveAndRelease(Buffer** slot, std::vector<SavedBuffer>& saved, bool defaultPoolOnly) {
  if (!slot || !*slot) return false;
  Description description{};
  (*slot)->GetDesc(&description);
  if (defaultPoolOnly && description.Pool != D3DPOOL_DEFAULT) return false;
  SavedBuffer s{slot, description.Size, description.Usage, 0, {}};
  // Only the vertex description has an FVF member, so the branch must be chosen at compile time.
  if constexpr (std::is_same<Description, D3DVERTEXBUFFER_DESC>::value) s.format = description.FVF;
  else s.format = description.Format;
  BYTE* data = nullptr;
  if (SUCCEEDED((*slot)->Lock(0, 0, &data, D3DLOCK_READONLY))) {
    s.data.assign(data, data + description.Size);
    (*slot)->Unlock();
  }
  (*slot)->Release();
  *slot = nullptr;
  saved.push_back(std::move(s));
  return true;
}

// Makes the saved buffer again into its slot: through the render device's
// list for the lists' buffers, straight on the device for a mesh's own.
HRESULT RestoreBuffer(const SavedBuffer& s, bool vertex, IDirect3DDevice8* device) {
  HRESULT hr;
  BYTE* data = nullptr;
  CRenderDevice* renderDevice = CRenderDevice::Instance();
  if (vertex) {
    auto slot = static_cast<IDirect3DVertexBuffer8**>(s.slot);
    hr = device ? device->CreateVertexBuffer(s.size, s.usage, s.format, D3DPOOL_DEFAULT, slot)
                : renderDevice->CreateVertexBuffer(s.size, s.usage, s.format, D3DPOOL_DEFAULT, slot);
    if (SUCCEEDED(hr) && *slot && SUCCEEDED((*slot)->Lock(0, 0, &data, 0))) {
      std::memcpy(data, s.data.data(), std::min<size_t>(s.size, s.data.size()));
      (*slot)->Unlock();
    }
  } else {
    auto slot = static_cast<IDirect3DIndexBuffer8**>(s.slot);
    hr = device ? device->CreateIndexBuffer(s.size, s.usage, D3DFORMAT(s.format), D3DPOOL_DEFAULT, slot)
                : renderDevice->CreateIndexBuffer(s.size, s.usage, D3DFORMAT(s.format), D3DPOOL_DEFAULT, slot);
    if (SUCCEEDED(hr) && *slot && SUCCEEDED((*slot)->Lock(0, 0, &data, 0))) {
      std::memcpy(data, s.data.data(), std::min<size_t>(s.size, s.data.size()));
      (*slot)->Unlock();
    }
  }
  // An empty slot is what the users of these buffers test for, so a failed restore must not leave
  // anything else in it.
  if (FAILED(hr)) {
    if (vertex) *static_cast<IDirect3DVertexBuffer8**>(s.slot) = nullptr;
    else *static_cast<IDirect3DIndexBuffer8**>(s.slot) = nullptr;
    g_Log.Printf("Failed to restore a mesh %s buffer of %u bytes: %s\n", vertex ? "vertex" : "index",
                 unsigned(s.size), ErrorText(hr).c_str());
  }
  return hr;
}

std::vector<SavedBuffer>& SavedListVertexBuffers() {
  static std::vector<SavedBuffer> saved;
  return saved;
}
std::vector<SavedBuffer>& SavedListIndexBuffers() {
  static std::vector<SavedBuffer> saved;
  return saved;
}

// Meshes holding default-pool buffers of their own, with what they saved
// over a reset (vertex buffers, then index buffers).
struct OwnSaved {
  std::vector<SavedBuffer> vertex, index;
};
// Keyed by address. ReleaseBuffers, which the destructor calls, erases the entry, so a reset does
// not visit a destroyed mesh.
std::map<Mesh*, OwnSaved>& DefaultPoolMeshes() {
  static std::map<Mesh*, OwnSaved> meshes;
  return meshes;
}

// Takes the meshes' default-pool buffers through a device reset (the shared
// index buffer is managed and survives it).
class MeshBufferOwner : public CDeviceObjectOwner {
 public:
  void InvalidateDeviceObjects() override {
    MeshVertexBufferList::InvalidateAll();
    MeshIndexBufferList::InvalidateAll();
    // InvalidateOwnBuffers looks itself up with operator[]. The key exists here, so the map does
    // not change while it is walked.
    for (auto& entry : DefaultPoolMeshes()) entry.first->InvalidateOwnBuffers();
  }
  // A failure does not stop the rest: each buffer is tried, and the first failed result is
  // returned.
  HRESULT RestoreDeviceObjects(IDirect3DDevice8* device) override {
    HRESULT first = MeshVertexBufferList::RestoreAll();
    const HRESULT indexResult = MeshIndexBufferList::RestoreAll();
    if (FAILED(indexResult) && SUCCEEDED(first)) first = indexResult;
    for (auto& entry : DefaultPoolMeshes()) {
      const HRESULT hr = entry.first->RestoreOwnBuffers(device);
      if (FAILED(hr) && SUCCEEDED(first)) first = hr;
    }
    return first;
  }
};

void RegisterReleaseHook() {
  CRenderDevice::Instance()->AddReleaseHook(&ReleaseMeshBuffersHook);
  // Made on the first mesh buffer, kept to the end of the process.
  static MeshBufferOwner owner;
}

// The fields of a mesh record, read whole before anything is made from it.
struct MeshRecordFields {
  uint32_t fvf = 0;
  uint32_t stride = 0;
  uint16_t vertexCount = 0;
  std::vector<uint8_t> vertices;
  std::vector<uint16_t> indices;
  std::string material;
  // Filled for skinned formats only; the reader expects no bone block in other records.
  std::vector<BoneRecord> bones;
};

// Returns false so that a caller can store the text and leave in one statement. The error pointer
// may be null.
bool Fail(std::string* error, const std::string& text) {
  if (error) *error = text;
  return false;
}

// Reads one mesh record; checks that its blocks fit the entry and its vertex
// format. Index values are not checked here.
bool ReadMeshRecord(FileStorage::CMemoryReader& reader, MeshRecordFields& r, std::string* error) {
  r.fvf = reader.ReadU32();
  r.vertexCount = reader.ReadU16();
  const uint32_t vertexByteSize = reader.ReadU32();
  if (reader.Failed()) return Fail(error, "mesh record cut before its vertices");
  r.stride = D3DXGetFVFVertexSize(r.fvf);
  if (r.stride < 12 || (r.fvf & D3DFVF_POSITION_MASK) == 0)
    return Fail(error, "vertex format without position");
  // The 28 bytes are 12 for the position, 12 for three weights and 4 for the indices. Mesh::Read
  // cuts the vertex at exactly these offsets.
  if (r.fvf & kSkinnedFvfBits) {
    // The skin split reads position, three weights and four packed indices.
    if ((r.fvf & D3DFVF_POSITION_MASK) != D3DFVF_XYZB4 || !(r.fvf & D3DFVF_LASTBETA_UBYTE4) || r.stride < 28)
      return Fail(error, "skinned vertex format other than three weights with packed indices");
  }
  // The size is held against the vertex count and then against the remaining data before the
  // resize, so memory is taken only for bytes that are there. 100 vertices of 32 bytes must
  // announce 3200.
  if (uint64_t(vertexByteSize) != uint64_t(r.vertexCount) * r.stride)
    return Fail(error, "vertex block size does not match vertex count and format");
  if (vertexByteSize > reader.GetRemaining()) return Fail(error, "vertex block runs past the entry");
  r.vertices.resize(vertexByteSize);
  reader.ReadBlock(r.vertices.data(), vertexByteSize);
  reader.ReadU16();  // the index count: the byte size decides
  const uint32_t indexByteSize = reader.ReadU32();
  if (reader.Failed()) return Fail(error, "mesh record cut before its indices");
  if (indexByteSize > reader.GetRemaining()) return Fail(error, "index block runs past the entry");
  if (indexByteSize % 2 != 0) return Fail(error, "index block of an odd byte size");
  r.indices.resize(indexByteSize / 2);
  reader.ReadBlock(r.indices.data(), indexByteSize);
  r.material = reader.ReadString();
  if (r.fvf & kSkinnedFvfBits) {
    const uint16_t boneCount = reader.ReadU16();
    for (uint16_t i = 0; i < boneCount && !reader.Failed(); ++i) {
      BoneRecord bone;
      bone.name = reader.ReadString();
      bone.index = reader.ReadU16();
      r.bones.push_back(bone);
    }
  }
  if (reader.Failed()) return Fail(error, "mesh record cut in its material or bone names");
  return true;
}

}  // namespace

// The object may be gone when this returns, so the caller must not use it afterwards. A count
// already at zero is left alone and deletes nothing.
void RefCounter::Release() {
  if (m_RefCount > 0 && --m_RefCount == 0) delete this;
}

// ---------------------------------------------------------------------------
// SoftwareMesh

bool SoftwareMesh::Read(FileStorage::CMemoryReader& reader, std::string* error) {
  MeshRecordFields r;
  if (!ReadMeshRecord(reader, r, error)) return false;
  // The loop below copies the start of each vertex as position and normal in one block. That holds
  // only for the plain XYZ format, where no weights stand between the two.
  if ((r.fvf & D3DFVF_POSITION_MASK) != D3DFVF_XYZ || !(r.fvf & D3DFVF_NORMAL))
    return Fail(error, "morph shape without position and normal");
  vertices.resize(r.vertexCount);
  for (uint32_t i = 0; i < r.vertexCount; ++i)
    std::memcpy(&vertices[i], r.vertices.data() + size_t(i) * r.stride, sizeof(Vertex));
  return true;
}

// ---------------------------------------------------------------------------
// Construction and reading

Mesh::Mesh(GeomObject* owner_, Scene* scene_, uint32_t meshIndex_) : owner(owner_), scene(scene_), meshIndex(meshIndex_) {
  D3DXMatrixIdentity(&cachedWorld);
  for (D3DXPLANE& plane : cachedPlanes) plane = D3DXPLANE(0, 0, 0, 0);
  for (D3DXVECTOR3& corner : corners) corner = D3DXVECTOR3(0, 0, 0);
  if (scene && owner) smoothNormals = scene->MatchesNamePattern(owner->GetName());
}

// Copies the CPU data but only points at the source's GPU buffers and material, so whatever the
// source owns must outlive the copy. The reference count starts anew, and the retired buffers stay
// with the source.
Mesh::Mesh(const Mesh& s)
    : RefCounter(),
      vertexBytes(s.vertexBytes),
      vertexCount(s.vertexCount),
      indices(s.indices),
      faceCount(s.faceCount),
      material(s.material),
      fvf(s.fvf),
      skinData(s.skinData),
      baseVertex(s.baseVertex),
      startIndex(s.startIndex),
      transparent(s.transparent),
      ownsVertexBuffer(false),
      vertexBuffer(s.vertexBuffer),
      stride(s.stride),
      ownsIndexBuffer(false),
      indexBuffer(s.indexBuffer),
      cullModeOverride(s.cullModeOverride),
      minCorner(s.minCorner),
      maxCorner(s.maxCorner),
      visible(s.visible),
      cachedWorld(s.cachedWorld),
      visibilityTests(s.visibilityTests),
      useMaterial(s.useMaterial),
      bones(s.bones),
      dumpRenderInformation(s.dumpRenderInformation),
      owner(s.owner),
      scene(s.scene),
      meshIndex(s.meshIndex),
      occluders(s.occluders),
      occluded(s.occluded),
      optimised(s.optimised),
      smoothNormals(s.smoothNormals),
      ownsMaterial(false),
      smoothedVertexBytes(s.smoothedVertexBytes),
      smoothedBuilt(s.smoothedBuilt),
      smoothedUploaded(s.smoothedUploaded),
      tangentStream(s.tangentStream),
      smoothedTangentStream(s.smoothedTangentStream),
      tangentBuildFailed(s.tangentBuildFailed),
      vertexMapping(s.vertexMapping),
      tangentIndices(s.tangentIndices),
      recordMapping(s.recordMapping),
      recordVertexCount(s.recordVertexCount) {
  std::memcpy(corners, s.corners, sizeof corners);
  std::memcpy(cachedPlanes, s.cachedPlanes, sizeof cachedPlanes);
}

Mesh::~Mesh() {
  ReleaseBuffers();
  // Set only for the placeholder material made in Read; materials from the scene are not the
  // mesh's to delete.
  if (ownsMaterial) delete material;
}

// Indices and material are checked before the first member is written, so a false return leaves
// the mesh as it was, though the reader has moved on. The bounds come last because splitting and
// optimising may both rewrite the vertex bytes and the stride.
bool Mesh::Read(FileStorage::CMemoryReader& reader, FileStorage::CPackage& package, bool singleFrame,
                std::string* error) {
  MeshRecordFields r;
  if (!ReadMeshRecord(reader, r, error)) return false;
  // IntersectRay later uses the indices to address vertex memory without testing them, so a bad
  // one has to be refused here.
  for (uint16_t index : r.indices)
    if (index >= r.vertexCount) return Fail(error, "index past the vertex count");
  if (!r.material.empty() && r.material != "__none__" && (!scene || !scene->HasMaterial(r.material)) &&
      !package.GetFile(r.material, "M"))
    return Fail(error, "material \"" + r.material + "\" has no entry");

  fvf = r.fvf;
  stride = r.stride;
  vertexCount = r.vertexCount;
  vertexBytes = std::move(r.vertices);
  if (fvf & kSkinnedFvfBits) {
    // Position, then the rest of the vertex; weights and indices go aside.
    const uint32_t newFvf = (fvf ^ kSkinnedFvfBits) | D3DFVF_XYZ;
    const uint32_t newStride = D3DXGetFVFVertexSize(newFvf);
    std::vector<uint8_t> split(size_t(vertexCount) * newStride);
    skinData.assign(vertexCount, SkinVertexData{});
    for (uint32_t v = 0; v < vertexCount; ++v) {
      const uint8_t* from = vertexBytes.data() + size_t(v) * stride;
      uint8_t* to = split.data() + size_t(v) * newStride;
      // Bytes 0 to 11 stay, 12 to 27 go to skinData, and the rest closes up behind the position. A
      // 60-byte vertex becomes 44 bytes.
      std::memcpy(to, from, 12);
      std::memcpy(&skinData[v], from + 12, 16);
      std::memcpy(to + 12, from + 28, stride - 28);
    }
    fvf = newFvf;
    stride = newStride;
    vertexBytes = std::move(split);
  }
  indices = std::move(r.indices);
  // Leftover indices form no face: 7 indices give 2 faces.
  faceCount = uint32_t(indices.size() / 3);
  bones = std::move(r.bones);

  ownsVertexBuffer = ownsIndexBuffer = true;
  optimised = false;
  // Only an unskinned single-frame mesh gets optimised buffers of its own. Others, and those D3DX
  // fails on, take a vertex buffer from the list and a range of the shared index buffer, neither
  // of which the mesh owns. CreateD3DXMesh changes no member when it fails, so falling back needs
  // no clean-up.
  if (!(singleFrame && skinData.empty() && SUCCEEDED(CreateD3DXMesh(true)))) {
    ownsVertexBuffer = ownsIndexBuffer = false;
    baseVertex = 0;
    // Null when the buffer cannot be made. Later users therefore test both the slot pointer and
    // what it points to.
    vertexBuffer = MeshVertexBufferList::Create(vertexBytes.data(), uint32_t(vertexBytes.size()), fvf);
    indexBuffer = SharedIndexBuffer::Append(indices.data(), uint32_t(indices.size() * 2), &startIndex);
  }

  if (r.material == "__none__") {
    material = new Material();
    material->name = "__none__";
    ownsMaterial = true;
  } else if (!r.material.empty() && scene) {
    material = scene->GetOrLoadMaterial(r.material, package);
  }
  if (material) PrepareMesh(*material, *this);
  ComputeBounds();
  return true;
}

// Works in model space from the CPU vertices. Corners 0 and 1 are the two opposite ends of the
// box. Without vertices the box is inside out, with its minimum at FLT_MAX and its maximum at
// -FLT_MAX.
void Mesh::ComputeBounds() {
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  minCorner = GetMinCorner(identity);
  maxCorner = GetMaxCorner(identity);
  const D3DXVECTOR3& a = minCorner;
  const D3DXVECTOR3& b = maxCorner;
  corners[0] = D3DXVECTOR3(a.x, a.y, a.z);
  corners[1] = D3DXVECTOR3(b.x, b.y, b.z);
  corners[2] = D3DXVECTOR3(a.x, a.y, b.z);
  corners[3] = D3DXVECTOR3(a.x, b.y, b.z);
  corners[4] = D3DXVECTOR3(b.x, a.y, b.z);
  corners[5] = D3DXVECTOR3(b.x, a.y, a.z);
  corners[6] = D3DXVECTOR3(b.x, b.y, a.z);
  corners[7] = D3DXVECTOR3(a.x, b.y, a.z);
}

// Builds a D3DX mesh from the CPU data and keeps only its two buffers. With optimise they are
// managed and ordered for the vertex cache; without it they are dynamic and must be carried over a
// reset. The slots are overwritten without a release, so the caller must have cleared them and set
// the ownership flags. An empty mesh is refused.
HRESULT Mesh::CreateD3DXMesh(bool optimise) {
  IDirect3DDevice8* device = CRenderDevice::Instance()->GetDevice();
  if (!device || faceCount == 0 || vertexCount == 0) return D3DERR_INVALIDCALL;
  DWORD declaration[MAX_FVF_DECL_SIZE];
  HRESULT hr = D3DXDeclaratorFromFVF(fvf, declaration);
  if (FAILED(hr)) return hr;
  ID3DXMesh* mesh = nullptr;
  hr = D3DXCreateMesh(faceCount, vertexCount, optimise ? D3DXMESH_MANAGED : (D3DXMESH_WRITEONLY | D3DXMESH_DYNAMIC),
                      declaration, device, &mesh);
  if (FAILED(hr)) {
    g_Log.Printf("Failed to create D3DXMESH: %s\n", ErrorText(hr).c_str());
    return hr;
  }
  const uint32_t meshStride = D3DXGetFVFVertexSize(mesh->GetFVF());
  BYTE* data = nullptr;
  if (FAILED(hr = mesh->LockVertexBuffer(0, &data))) {
    mesh->Release();
    return hr;
  }
  std::memcpy(data, vertexBytes.data(), size_t(vertexCount) * meshStride);
  mesh->UnlockVertexBuffer();
  if (FAILED(hr = mesh->LockIndexBuffer(0, &data))) {
    mesh->Release();
    return hr;
  }
  // Three 16-bit indices make 6 bytes a face. The mesh is created without the 32-bit option, so
  // its index buffer has the same layout.
  std::memcpy(data, indices.data(), size_t(faceCount) * 6);
  mesh->UnlockIndexBuffer();

  if (optimise) {
    std::vector<DWORD> adjacency(size_t(faceCount) * 3);
    // Vertices closer than 0.001 count as one point when neighbouring faces are sought. A failure
    // here or in the optimising is logged and does not stop the creation.
    if (FAILED(hr = mesh->GenerateAdjacency(0.001f, adjacency.data())))
      g_Log.Printf("Failed to GenerateAdjacency: %s\n", ErrorText(hr).c_str());
    if (FAILED(hr = mesh->OptimizeInplace(D3DXMESHOPT_VERTEXCACHE, adjacency.data(), nullptr, nullptr, nullptr)))
      g_Log.Printf("Failed to optimize: %s\n", ErrorText(hr).c_str());
  }

  vertexBuffer = new IDirect3DVertexBuffer8*(nullptr);
  indexBuffer = new IDirect3DIndexBuffer8*(nullptr);
  // Both getters add a reference, which keeps the buffers alive after the D3DX mesh is released
  // below.
  mesh->GetVertexBuffer(vertexBuffer);
  mesh->GetIndexBuffer(indexBuffer);
  baseVertex = startIndex = 0;
  stride = meshStride;
  vertexCount = uint16_t(mesh->GetNumVertices());
  faceCount = mesh->GetNumFaces();

  // The CPU copy follows the reordered GPU data.
  if (SUCCEEDED(mesh->LockVertexBuffer(D3DLOCK_READONLY, &data))) {
    vertexBytes.assign(data, data + size_t(vertexCount) * stride);
    mesh->UnlockVertexBuffer();
  }
  if (SUCCEEDED(mesh->LockIndexBuffer(D3DLOCK_READONLY, &data))) {
    indices.resize(size_t(faceCount) * 3);
    std::memcpy(indices.data(), data, size_t(faceCount) * 6);
    mesh->UnlockIndexBuffer();
  }
  mesh->Release();
  optimised = optimise;
  if (!optimise) {
    // A dynamic D3DX mesh lives in the default pool.
    RegisterReleaseHook();
    // Looking the key up creates an empty entry, and that alone enrols the mesh for the next
    // reset.
    DefaultPoolMeshes()[this];
  }
  return D3D_OK;
}

// Gives the copy vertices of its own, so writing to its buffer leaves the source's alone. If D3DX
// cannot make the mesh, the vertices go into a new list buffer and the indices are still shared
// with the source.
Mesh* Mesh::CloneWithOwnBuffers() const {
  Mesh* copy = new Mesh(*this);
  copy->occluders = nullptr;
  copy->occluded = false;
  copy->vertexBuffer = nullptr;
  copy->indexBuffer = nullptr;
  copy->ownsVertexBuffer = copy->ownsIndexBuffer = true;
  if (FAILED(copy->CreateD3DXMesh(optimised))) {
    copy->ownsVertexBuffer = copy->ownsIndexBuffer = false;
    copy->baseVertex = 0;
    copy->vertexBuffer = MeshVertexBufferList::Create(vertexBytes.data(), uint32_t(vertexBytes.size()), fvf);
    // Borrowed, not owned: if the source owns this slot, it must outlive the copy.
    copy->indexBuffer = indexBuffer;
    copy->startIndex = startIndex;
  } else if (optimised && copy->vertexBytes != vertexBytes) {
    // The optimiser put the vertices in another order: the source's frame
    // stream (one frame per vertex, in its order) and its prepared sets fit
    // the copy no longer. The copy prepares its own set as the source did;
    // the record it came from is then the copy's own vertex set.
    const bool hadFrames = GetActiveTangentStream() != nullptr;
    copy->tangentStream = copy->smoothedTangentStream = nullptr;
    copy->tangentBuildFailed = false;
    copy->vertexMapping.clear();
    copy->tangentIndices.clear();
    copy->recordMapping.clear();
    copy->smoothedVertexBytes.clear();
    copy->smoothedBuilt = copy->smoothedUploaded = false;
    if (hadFrames) copy->BuildTangentFrames(smoothNormals, false);
  }
  return copy;
}

void Mesh::ReleaseBuffers() {
  // This also drops saved contents, whose slot addresses would dangle once the slots are deleted
  // below.
  DefaultPoolMeshes().erase(this);
  // Copies that share the source's buffers hold no ownership; a released
  // device has already taken the buffers back through its hooks.
  if (ownsVertexBuffer && vertexBuffer) {
    // The buffer may already be gone after a device loss, but the slot was allocated on its own
    // and still has to be deleted.
    if (*vertexBuffer) (*vertexBuffer)->Release();
    delete vertexBuffer;
    vertexBuffer = nullptr;
  }
  if (ownsIndexBuffer && indexBuffer) {
    if (*indexBuffer) (*indexBuffer)->Release();
    delete indexBuffer;
    indexBuffer = nullptr;
  }
  // Retired buffers have no ownership flag: a slot that is not null belongs to the mesh.
  if (retiredVertexBuffer) {
    if (*retiredVertexBuffer) (*retiredVertexBuffer)->Release();
    delete retiredVertexBuffer;
    retiredVertexBuffer = nullptr;
  }
  if (retiredIndexBuffer) {
    if (*retiredIndexBuffer) (*retiredIndexBuffer)->Release();
    delete retiredIndexBuffer;
    retiredIndexBuffer = nullptr;
  }
}

// Skips borrowed buffers, since the lists save their own. Managed buffers stay in place because
// Direct3D brings them through a reset itself. The slots are emptied but not deleted, so pointers
// to them stay good.
void Mesh::InvalidateOwnBuffers() {
  OwnSaved& saved = DefaultPoolMeshes()[this];
  if (ownsVertexBuffer) SaveAndRelease<IDirect3DVertexBuffer8, D3DVERTEXBUFFER_DESC>(vertexBuffer, saved.vertex, true);
  SaveAndRelease<IDirect3DVertexBuffer8, D3DVERTEXBUFFER_DESC>(retiredVertexBuffer, saved.vertex, true);
  if (ownsIndexBuffer) SaveAndRelease<IDirect3DIndexBuffer8, D3DINDEXBUFFER_DESC>(indexBuffer, saved.index, true);
  SaveAndRelease<IDirect3DIndexBuffer8, D3DINDEXBUFFER_DESC>(retiredIndexBuffer, saved.index, true);
}

HRESULT Mesh::RestoreOwnBuffers(IDirect3DDevice8* device) {
  // RestoreBuffer takes a null device as a request for the render device's path, which is meant
  // for the lists' buffers.
  if (!device) return D3DERR_INVALIDCALL;
  OwnSaved& saved = DefaultPoolMeshes()[this];
  HRESULT first = D3D_OK;
  for (const SavedBuffer& s : saved.vertex) {
    const HRESULT hr = RestoreBuffer(s, true, device);
    if (FAILED(hr) && SUCCEEDED(first)) first = hr;
  }
  for (const SavedBuffer& s : saved.index) {
    const HRESULT hr = RestoreBuffer(s, false, device);
    if (FAILED(hr) && SUCCEEDED(first)) first = hr;
  }
  // Frees the saved contents but keeps the map entry, so the mesh is handled at the next reset
  // too. A buffer that failed to come back is not tried again.
  saved = OwnSaved();
  return first;
}

// Replaces the buffer with a dynamic one of the same size and contents in the default pool;
// returns true at once if it already is one. The new buffer goes into the same slot, so copies
// sharing the slot see it as well. On failure the old buffer stays in use.
bool Mesh::MakeVertexBufferDynamic() {
  if (!vertexBuffer || !*vertexBuffer) return false;
  IDirect3DVertexBuffer8* old = *vertexBuffer;
  D3DVERTEXBUFFER_DESC desc{};
  if (FAILED(old->GetDesc(&desc))) return false;
  if (desc.Pool == D3DPOOL_DEFAULT && (desc.Usage & D3DUSAGE_DYNAMIC)) return true;
  IDirect3DDevice8* device = nullptr;
  if (FAILED(old->GetDevice(&device)) || !device) return false;
  IDirect3DVertexBuffer8* dynamic = nullptr;
  HRESULT hr = device->CreateVertexBuffer(desc.Size, desc.Usage | D3DUSAGE_DYNAMIC, desc.FVF, D3DPOOL_DEFAULT, &dynamic);
  // GetDevice added a reference, which is given back as soon as the buffer is made.
  device->Release();
  BYTE* from = nullptr;
  BYTE* to = nullptr;
  // Each lock stores its result in hr, so the single test below covers creation and copying alike.
  if (SUCCEEDED(hr) && dynamic && SUCCEEDED(hr = old->Lock(0, 0, &from, D3DLOCK_READONLY))) {
    if (SUCCEEDED(hr = dynamic->Lock(0, 0, &to, D3DLOCK_DISCARD))) {
      std::memcpy(to, from, desc.Size);
      dynamic->Unlock();
    }
    old->Unlock();
  }
  if (FAILED(hr) || !dynamic) {
    g_Log.Printf("Failed to make a dynamic vertex buffer of %u bytes for a mesh of %s: %s\n", unsigned(desc.Size),
                 owner ? owner->GetName().c_str() : "no object", ErrorText(hr).c_str());
    if (dynamic) dynamic->Release();
    return false;
  }
  old->Release();
  *vertexBuffer = dynamic;
  // A buffer of the mesh's own now lives in the default pool: it is taken
  // through a device reset with the mesh's others.
  if (ownsVertexBuffer) {
    // A buffer from the vertex list needs no entry, because the list saves whatever its slots
    // hold.
    RegisterReleaseHook();
    DefaultPoolMeshes()[this];
  }
  return true;
}

// ReleaseBuffers also frees an index buffer the mesh owns. Such a mesh has no indices on the
// device until RecreateIndexRange is called, so call that second.
void Mesh::RecreateVertexBuffer() {
  ReleaseBuffers();
  ownsVertexBuffer = false;
  baseVertex = 0;
  vertexBuffer = MeshVertexBufferList::Create(vertexBytes.data(), uint32_t(vertexBytes.size()), fvf);
}

// Appends the current indices as a new range and updates startIndex. A range used before stays
// occupied in the shared buffer, which only grows until ReleaseAll.
void Mesh::RecreateIndexRange() {
  if (ownsIndexBuffer && indexBuffer) {
    if (*indexBuffer) (*indexBuffer)->Release();
    delete indexBuffer;
  }
  ownsIndexBuffer = false;
  indexBuffer = SharedIndexBuffer::Append(indices.data(), uint32_t(indices.size() * 2), &startIndex);
}

// ---------------------------------------------------------------------------
// Bounds, bones

D3DXVECTOR3 Mesh::GetMaxCorner(const D3DXMATRIX& m) const {
  // Starts below any coordinate so that the first vertex replaces it. Each vertex is transformed
  // before comparing, which gives a tighter box than transforming the corners of the model's box.
  // The CPU copy is read, so morphing does not show here.
  D3DXVECTOR3 r(-FLT_MAX, -FLT_MAX, -FLT_MAX);
  for (uint32_t v = 0; v < vertexCount; ++v) {
    const D3DXVECTOR3 p = TransformCoord(PositionAt(vertexBytes, stride, v), m);
    r.x = std::max(r.x, p.x), r.y = std::max(r.y, p.y), r.z = std::max(r.z, p.z);
  }
  return r;
}

D3DXVECTOR3 Mesh::GetMinCorner(const D3DXMATRIX& m) const {
  D3DXVECTOR3 r(FLT_MAX, FLT_MAX, FLT_MAX);
  for (uint32_t v = 0; v < vertexCount; ++v) {
    const D3DXVECTOR3 p = TransformCoord(PositionAt(vertexBytes, stride, v), m);
    r.x = std::min(r.x, p.x), r.y = std::min(r.y, p.y), r.z = std::min(r.z, p.z);
  }
  return r;
}

void Mesh::AppendToBoneNames(const std::string& suffix) {
  for (BoneRecord& bone : bones) bone.name += suffix;
}

// ---------------------------------------------------------------------------
// Morphing and rays

void Mesh::Morph(const SoftwareMesh& from, const SoftwareMesh& to, float t) {
  // Writes only to the GPU buffer. The CPU copy keeps its shape, so each blend starts from the two
  // given shapes and the bounds do not follow.
  if (!vertexBuffer || !*vertexBuffer) return;
  // Shapes of another vertex count than the mesh's are not blended.
  const uint32_t shapeVertices = GetRecordVertexCount();
  if (from.vertices.size() < shapeVertices || to.vertices.size() < shapeVertices || stride < 24) return;
  BYTE* data = nullptr;
  if (FAILED((*vertexBuffer)->Lock(baseVertex * stride, uint32_t(vertexCount) * stride, &data, 0))) return;
  // At t = 0.25 a vertex is three quarters of the first shape and one quarter of the second. t is
  // not clamped, and the blended normals are not brought back to unit length.
  const float s = 1.0f - t;
  for (uint32_t v = 0; v < vertexCount; ++v) {
    // Several mesh vertices may come from one record vertex: if recordMapping[5] is 2, vertex 5
    // takes shape vertex 2. Past the end of the mapping a vertex stands for itself.
    const uint32_t source = v < recordMapping.size() ? recordMapping[v] : v;
    if (source >= shapeVertices) continue;
    const SoftwareMesh::Vertex& a = from.vertices[source];
    const SoftwareMesh::Vertex& b = to.vertices[source];
    SoftwareMesh::Vertex blended;
    blended.position = a.position * s + b.position * t;
    blended.normal = a.normal * s + b.normal * t;
    std::memcpy(data + size_t(v) * stride, &blended, sizeof blended);
  }
  (*vertexBuffer)->Unlock();
}

// Solves for the hit as a + u * e1 + v * e2 by the Möller-Trumbore method. Either sign of the
// determinant passes, so both sides of the triangle count. t is not limited: the whole line
// through the origin is tested, points behind it included.
bool IntersectRayTriangle(const D3DXVECTOR3& a, const D3DXVECTOR3& b, const D3DXVECTOR3& c,
                          const D3DXVECTOR3& origin, const D3DXVECTOR3& direction, D3DXVECTOR3* hit) {
  const D3DXVECTOR3 e1 = b - a, e2 = c - a;
  D3DXVECTOR3 p, q;
  D3DXVec3Cross(&p, &direction, &e2);
  const float det = D3DXVec3Dot(&e1, &p);
  // Near zero the ray runs parallel to the triangle or the triangle has no area, and the division
  // below would blow up. The value also grows with the triangle and with the length of the
  // direction.
  if (det > -FLT_EPSILON && det < FLT_EPSILON) return false;
  const float inv = 1.0f / det;
  const D3DXVECTOR3 s = origin - a;
  const float u = D3DXVec3Dot(&s, &p) * inv;
  if (u < 0.0f || u > 1.0f) return false;
  D3DXVec3Cross(&q, &s, &e1);
  const float v = D3DXVec3Dot(&direction, &q) * inv;
  // For corners (0,0,0), (1,0,0), (0,1,0), origin (0.25,0.25,-1) and direction (0,0,1), det is -1,
  // u and v are 0.25 and t is 1, so the hit is (0.25,0.25,0).
  if (v < 0.0f || u + v > 1.0f) return false;
  const float t = D3DXVec3Dot(&e2, &q) * inv;
  if (hit) *hit = origin + direction * t;
  return true;
}

// Tests every triangle in world space and keeps the hit nearest to the origin. With
// visibilityTests off it reads the GPU vertices, so a morphed shape is hit where it is drawn; a
// failed lock falls back to the CPU copy. The hit pointer may be null and is written only when
// something is hit.
bool Mesh::IntersectRay(D3DXVECTOR3* hit, const D3DXVECTOR3& origin, const D3DXVECTOR3& direction,
                        const D3DXMATRIX& world) {
  const uint8_t* source = vertexBytes.data();
  bool locked = false;
  if (!visibilityTests && vertexBuffer && *vertexBuffer) {
    BYTE* data = nullptr;
    // The lock begins at the mesh's first vertex, so indices counted from 0 fit the locked data
    // and the CPU copy alike.
    if (SUCCEEDED((*vertexBuffer)->Lock(baseVertex * stride, uint32_t(vertexCount) * stride, &data,
                                        D3DLOCK_READONLY))) {
      source = data;
      locked = true;
    }
  }
  bool any = false;
  float best = 0.0f;
  for (size_t i = 0; i + 2 < indices.size(); i += 3) {
    D3DXVECTOR3 corner[3];
    for (int k = 0; k < 3; ++k) {
      D3DXVECTOR3 p;
      std::memcpy(&p, source + size_t(indices[i + k]) * stride, sizeof p);
      corner[k] = TransformCoord(p, world);
    }
    D3DXVECTOR3 point;
    if (!IntersectRayTriangle(corner[0], corner[1], corner[2], origin, direction, &point)) continue;
    const D3DXVECTOR3 d = point - origin;
    // Measured in world units rather than as a multiple of the direction, so the direction need
    // not have unit length.
    const float distance = D3DXVec3Length(&d);
    if (!any || distance < best) {
      best = distance;
      if (hit) *hit = point;
      any = true;
    }
  }
  // The loop reads straight from the locked memory, so the buffer can be unlocked only after it.
  if (locked) (*vertexBuffer)->Unlock();
  return any;
}

// ---------------------------------------------------------------------------
// Process-wide buffers

std::deque<IDirect3DVertexBuffer8*>& MeshVertexBufferList::Slots() {
  // Addresses of elements are handed out as slots. A deque does not move its elements when one is
  // added at the end; a vector could.
  static std::deque<IDirect3DVertexBuffer8*> slots;
  return slots;
}

// Returns the address of the slot rather than the buffer, so a mesh finds the new buffer there
// after a reset. Null means creation failed. An empty mesh gets a buffer of 1 byte so that it
// still has a slot.
IDirect3DVertexBuffer8** MeshVertexBufferList::Create(const void* data, uint32_t size, uint32_t fvf) {
  RegisterReleaseHook();
  IDirect3DVertexBuffer8* buffer = nullptr;
  const HRESULT hr = CRenderDevice::Instance()->CreateVertexBuffer(size ? size : 1, D3DUSAGE_DYNAMIC, fvf,
                                                                   D3DPOOL_DEFAULT, &buffer);
  if (FAILED(hr) || !buffer) {
    g_Log.Printf("%s    ", ErrorText(hr).c_str());
    g_Log.Printf("Error in %s, line %u\n", __FILE__, unsigned(__LINE__));
    return nullptr;
  }
  BYTE* target = nullptr;
  // A lock size of 0 would mean the whole buffer to Direct3D, so an empty mesh skips the lock.
  if (size && SUCCEEDED(buffer->Lock(0, size, &target, 0))) {
    std::memcpy(target, data, size);
    buffer->Unlock();
  }
  Slots().push_back(buffer);
  return &Slots().back();
}

// Contents are undefined until the caller fills them, and the usage flags are the caller's choice.
// Otherwise the buffer is listed, saved and restored like one from Create.
IDirect3DVertexBuffer8** MeshVertexBufferList::CreateEmpty(uint32_t size, uint32_t usage, uint32_t fvf) {
  RegisterReleaseHook();
  IDirect3DVertexBuffer8* buffer = nullptr;
  const HRESULT hr =
      CRenderDevice::Instance()->CreateVertexBuffer(size ? size : 1, usage, fvf, D3DPOOL_DEFAULT, &buffer);
  if (FAILED(hr) || !buffer) {
    g_Log.Printf("%s    ", ErrorText(hr).c_str());
    g_Log.Printf("Error in %s, line %u\n", __FILE__, unsigned(__LINE__));
    return nullptr;
  }
  Slots().push_back(buffer);
  return &Slots().back();
}

void MeshVertexBufferList::ReleaseAll() {
  // The slots stay (meshes point at them) but hold nothing, and nothing
  // brings them back.
  for (IDirect3DVertexBuffer8*& buffer : Slots()) {
    if (buffer) buffer->Release();
    buffer = nullptr;
  }
  // Without the saved contents a later RestoreAll has nothing to rebuild.
  SavedListVertexBuffers().clear();
}

// The last argument skips the pool test: the list creates its buffers in the default pool, and
// RestoreBuffer puts them back there.
void MeshVertexBufferList::InvalidateAll() {
  for (IDirect3DVertexBuffer8*& buffer : Slots())
    SaveAndRelease<IDirect3DVertexBuffer8, D3DVERTEXBUFFER_DESC>(&buffer, SavedListVertexBuffers(), false);
}

// Slots that were empty at InvalidateAll have no saved entry and stay empty. The saved list is
// cleared even after a failure, so a second call does nothing and returns D3D_OK.
HRESULT MeshVertexBufferList::RestoreAll() {
  HRESULT first = D3D_OK;
  for (const SavedBuffer& s : SavedListVertexBuffers()) {
    const HRESULT hr = RestoreBuffer(s, true, nullptr);
    if (FAILED(hr) && SUCCEEDED(first)) first = hr;
  }
  SavedListVertexBuffers().clear();
  return first;
}

// Counts live buffers rather than slots, so it drops to 0 after ReleaseAll or InvalidateAll.
size_t MeshVertexBufferList::GetCount() {
  size_t n = 0;
  for (IDirect3DVertexBuffer8* buffer : Slots()) n += buffer != nullptr;
  return n;
}

std::deque<IDirect3DIndexBuffer8*>& MeshIndexBufferList::Slots() {
  static std::deque<IDirect3DIndexBuffer8*> slots;
  return slots;
}

// A request for 0 bytes gets 2, the size of one 16-bit index.
IDirect3DIndexBuffer8** MeshIndexBufferList::CreateEmpty(uint32_t size, uint32_t usage) {
  RegisterReleaseHook();
  IDirect3DIndexBuffer8* buffer = nullptr;
  const HRESULT hr =
      CRenderDevice::Instance()->CreateIndexBuffer(size ? size : 2, usage, D3DFMT_INDEX16, D3DPOOL_DEFAULT, &buffer);
  if (FAILED(hr) || !buffer) {
    g_Log.Printf("%s    ", ErrorText(hr).c_str());
    g_Log.Printf("Error in %s, line %u\n", __FILE__, unsigned(__LINE__));
    return nullptr;
  }
  Slots().push_back(buffer);
  return &Slots().back();
}

// As with the vertex list, the slots outlive their buffers because their addresses have been
// handed out.
void MeshIndexBufferList::ReleaseAll() {
  for (IDirect3DIndexBuffer8*& buffer : Slots()) {
    if (buffer) buffer->Release();
    buffer = nullptr;
  }
  SavedListIndexBuffers().clear();
}

void MeshIndexBufferList::InvalidateAll() {
  for (IDirect3DIndexBuffer8*& buffer : Slots())
    SaveAndRelease<IDirect3DIndexBuffer8, D3DINDEXBUFFER_DESC>(&buffer, SavedListIndexBuffers(), false);
}

HRESULT MeshIndexBufferList::RestoreAll() {
  HRESULT first = D3D_OK;
  for (const SavedBuffer& s : SavedListIndexBuffers()) {
    const HRESULT hr = RestoreBuffer(s, false, nullptr);
    if (FAILED(hr) && SUCCEEDED(first)) first = hr;
  }
  SavedListIndexBuffers().clear();
  return first;
}

size_t MeshIndexBufferList::GetCount() {
  size_t n = 0;
  for (IDirect3DIndexBuffer8* buffer : Slots()) n += buffer != nullptr;
  return n;
}

// One slot serves every range. Its address is handed out, so a grown buffer reaches all users
// without telling them. s_Used and s_Free count bytes and add up to the capacity.
IDirect3DIndexBuffer8* SharedIndexBuffer::s_pBuffer = nullptr;
uint32_t SharedIndexBuffer::s_Used = 0;
uint32_t SharedIndexBuffer::s_Free = 0;

// Puts b bytes behind the ranges already there and reports where they start, counted in indices. b
// must be even, because the start is s_Used / 2. On failure it returns null with startIndex 0 and
// keeps the existing ranges.
IDirect3DIndexBuffer8** SharedIndexBuffer::Append(const void* data, uint32_t b, uint32_t* startIndex) {
  RegisterReleaseHook();
  *startIndex = 0;
  CRenderDevice* renderDevice = CRenderDevice::Instance();
  if (!s_pBuffer) {
    const uint32_t capacity = (b / kGrowth + 1) * kGrowth;
    if (FAILED(renderDevice->CreateIndexBuffer(capacity, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &s_pBuffer)) ||
        !s_pBuffer) {
      s_pBuffer = nullptr;
      return nullptr;
    }
    s_Free = capacity;
    s_Used = 0;
  }
  BYTE* target = nullptr;
  // If kGrowth were 1000, with 600 bytes used and 400 free, a range of 900 would grow the buffer
  // to 2000. It would start at index 300 and leave 1500 used and 500 free.
  if (b > s_Free) {
    const uint32_t capacity = ((s_Used + b) / kGrowth + 1) * kGrowth;
    IDirect3DIndexBuffer8* grown = nullptr;
    if (FAILED(renderDevice->CreateIndexBuffer(capacity, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &grown)) || !grown)
      return nullptr;
    BYTE* old = nullptr;
    if (SUCCEEDED(grown->Lock(0, s_Used + b, &target, 0))) {
      // The old bytes keep their offsets, so start indices given out earlier still point at the
      // right ranges.
      if (s_Used && SUCCEEDED(s_pBuffer->Lock(0, s_Used, &old, D3DLOCK_READONLY))) {
        std::memcpy(target, old, s_Used);
        s_pBuffer->Unlock();
      }
      std::memcpy(target + s_Used, data, b);
      grown->Unlock();
    }
    s_pBuffer->Release();
    s_pBuffer = grown;
    *startIndex = s_Used / 2;
    s_Free = capacity - (s_Used + b);
    s_Used += b;
    return &s_pBuffer;
  }
  // An empty range takes no space and skips the lock, since size 0 would lock the whole buffer.
  if (b && SUCCEEDED(s_pBuffer->Lock(s_Used, b, &target, 0))) {
    std::memcpy(target, data, b);
    s_pBuffer->Unlock();
  }
  *startIndex = s_Used / 2;
  s_Used += b;
  s_Free -= b;
  return &s_pBuffer;
}

// Clearing the pointer sends the next Append through first creation, starting at index 0. Ranges
// handed out before are gone with the buffer.
void SharedIndexBuffer::ReleaseAll() {
  if (s_pBuffer) s_pBuffer->Release();
  s_pBuffer = nullptr;
  s_Used = s_Free = 0;
}
