// The D3DX mesh over a device's vertex and index buffers, and the FVF helpers.
//
// Sections: FVF layouts and declarations | the mesh object | creation.
#include <algorithm>
#include <cfloat>
#include <cstring>
#include <new>
#include <numeric>
#include <vector>

#include "d3d8_platform.h"
#include "d3dx8mesh.h"
#include "Implementation/Buffer.h"
#include "Implementation/ComObject.h"
#include "Implementation/MeshAlgorithms.h"
#include "platform_log.h"

using namespace quillomer::d3dx;

namespace {

// ---- FVF layouts and declarations --------------------------------------------------------------------------------

// One element of a vertex: which (position, weights, normal, ...) and where.
struct Element {
  DWORD reg;  // D3DVSDE_ register
  DWORD type;  // D3DVSDT_ type
  UINT offset, size;
};

// The elements of an FVF in vertex order; false for FVFs no declaration can say.
bool Elements(DWORD fvf, std::vector<Element>* out) {
  out->clear();
  UINT offset = 0;
  auto add = [&](DWORD reg, DWORD type) {
    out->push_back({reg, type, offset, d3d8::DeclarationTypeSize(type)});
    offset += d3d8::DeclarationTypeSize(type);
  };
  if (fvf & (D3DFVF_RESERVED0 | D3DFVF_RESERVED2)) return false;
  const DWORD position = fvf & D3DFVF_POSITION_MASK;
  if (position == D3DFVF_XYZRHW) {
    add(D3DVSDE_POSITION, D3DVSDT_FLOAT4);
  } else if (position != 0) {
    add(D3DVSDE_POSITION, D3DVSDT_FLOAT3);
    int betas = position == D3DFVF_XYZ ? 0 : int((position - D3DFVF_XYZB1) / 2 + 1);
    const bool indices = betas > 0 && (fvf & D3DFVF_LASTBETA_UBYTE4);
    if (indices) --betas;
    if (betas > 4) return false;
    if (betas > 0) add(D3DVSDE_BLENDWEIGHT, D3DVSDT_FLOAT1 + DWORD(betas - 1));
    if (indices) add(D3DVSDE_BLENDINDICES, D3DVSDT_UBYTE4);
  }
  if (fvf & D3DFVF_NORMAL) add(D3DVSDE_NORMAL, D3DVSDT_FLOAT3);
  if (fvf & D3DFVF_PSIZE) add(D3DVSDE_PSIZE, D3DVSDT_FLOAT1);
  if (fvf & D3DFVF_DIFFUSE) add(D3DVSDE_DIFFUSE, D3DVSDT_D3DCOLOR);
  if (fvf & D3DFVF_SPECULAR) add(D3DVSDE_SPECULAR, D3DVSDT_D3DCOLOR);
  const DWORD sets = (fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT;
  if (sets > 8) return false;
  for (DWORD i = 0; i < sets; ++i) {
    static const DWORD kTypes[4] = {D3DVSDT_FLOAT2, D3DVSDT_FLOAT3, D3DVSDT_FLOAT4, D3DVSDT_FLOAT1};
    add(D3DVSDE_TEXCOORD0 + i, kTypes[(fvf >> (16 + 2 * i)) & 3]);
  }
  return true;
}

bool IsStreamData(DWORD token) {
  return (token & D3DVSD_TOKENTYPEMASK) == D3DVSD_MAKETOKENTYPE(D3DVSD_TOKEN_STREAMDATA);
}

}  // namespace

UINT WINAPI D3DXGetFVFVertexSize(DWORD fvf) {
  // Counted directly rather than through Elements: sizes exist even for
  // layouts a declaration cannot express (five betas).
  UINT size = 0;
  switch (fvf & D3DFVF_POSITION_MASK) {
    case D3DFVF_XYZ: size = 12; break;
    case D3DFVF_XYZRHW: size = 16; break;
    case D3DFVF_XYZB1: size = 16; break;
    case D3DFVF_XYZB2: size = 20; break;
    case D3DFVF_XYZB3: size = 24; break;
    case D3DFVF_XYZB4: size = 28; break;
    case D3DFVF_XYZB5: size = 32; break;
    default: break;
  }
  if (fvf & D3DFVF_NORMAL) size += 12;
  if (fvf & D3DFVF_PSIZE) size += 4;
  if (fvf & D3DFVF_DIFFUSE) size += 4;
  if (fvf & D3DFVF_SPECULAR) size += 4;
  const DWORD sets = std::min<DWORD>((fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT, 8);
  static const UINT kSetSize[4] = {8, 12, 16, 4};
  for (DWORD i = 0; i < sets; ++i) size += kSetSize[(fvf >> (16 + 2 * i)) & 3];
  return size;
}

HRESULT WINAPI D3DXDeclaratorFromFVF(DWORD fvf, DWORD declaration[MAX_FVF_DECL_SIZE]) {
  std::vector<Element> elements;
  if (!declaration || !Elements(fvf, &elements)) return D3DERR_INVALIDCALL;
  size_t n = 0;
  declaration[n++] = D3DVSD_STREAM(0);
  for (const Element& e : elements) declaration[n++] = D3DVSD_REG(e.reg, e.type);
  declaration[n++] = D3DVSD_END();
  return D3D_OK;
}

HRESULT WINAPI D3DXFVFFromDeclarator(const DWORD* declaration, DWORD* fvf) {
  if (!declaration || !fvf) return D3DERR_INVALIDCALL;
  // Read the stream-0 registers in order, then find the FVF whose declaration
  // is exactly that: the FVF order is fixed, so any other order has none.
  std::vector<std::pair<DWORD, DWORD>> regs;
  size_t i = 0;
  if (declaration[i++] != D3DVSD_STREAM(0)) return D3DERR_INVALIDCALL;
  for (; declaration[i] != D3DVSD_END(); ++i) {
    if (i >= 64 || !IsStreamData(declaration[i]) || (declaration[i] & 0x10000000u)) return D3DERR_INVALIDCALL;
    regs.push_back({declaration[i] & D3DVSD_VERTEXREGMASK,
                    (declaration[i] & D3DVSD_DATATYPEMASK) >> D3DVSD_DATATYPESHIFT});
  }
  DWORD result = 0;
  size_t k = 0;
  auto next = [&](DWORD reg) { return k < regs.size() && regs[k].first == reg; };
  if (next(D3DVSDE_POSITION)) {
    const DWORD type = regs[k++].second;
    if (type == D3DVSDT_FLOAT4) {
      result |= D3DFVF_XYZRHW;
    } else if (type == D3DVSDT_FLOAT3) {
      DWORD betas = 0;
      if (next(D3DVSDE_BLENDWEIGHT)) {
        const DWORD w = regs[k++].second;
        if (w > D3DVSDT_FLOAT4) return D3DERR_INVALIDCALL;
        betas = w + 1;
      }
      if (next(D3DVSDE_BLENDINDICES)) {
        if (regs[k++].second != D3DVSDT_UBYTE4) return D3DERR_INVALIDCALL;
        ++betas;
        result |= D3DFVF_LASTBETA_UBYTE4;
      }
      result |= betas == 0 ? D3DFVF_XYZ : D3DFVF_XYZB1 + 2 * (betas - 1);
    } else {
      return D3DERR_INVALIDCALL;
    }
  }
  const struct {
    DWORD reg, type, flag;
  } kSingles[] = {{D3DVSDE_NORMAL, D3DVSDT_FLOAT3, D3DFVF_NORMAL},
                  {D3DVSDE_PSIZE, D3DVSDT_FLOAT1, D3DFVF_PSIZE},
                  {D3DVSDE_DIFFUSE, D3DVSDT_D3DCOLOR, D3DFVF_DIFFUSE},
                  {D3DVSDE_SPECULAR, D3DVSDT_D3DCOLOR, D3DFVF_SPECULAR}};
  for (const auto& s : kSingles)
    if (next(s.reg)) {
      if (regs[k++].second != s.type) return D3DERR_INVALIDCALL;
      result |= s.flag;
    }
  DWORD sets = 0;
  while (next(D3DVSDE_TEXCOORD0 + sets)) {
    static const DWORD kFormats[4] = {D3DFVF_TEXTUREFORMAT1, D3DFVF_TEXTUREFORMAT2, D3DFVF_TEXTUREFORMAT3,
                                      D3DFVF_TEXTUREFORMAT4};
    const DWORD type = regs[k++].second;
    if (type > D3DVSDT_FLOAT4) return D3DERR_INVALIDCALL;
    result |= kFormats[type] << (16 + 2 * sets);
    ++sets;
  }
  if (k != regs.size()) return D3DERR_INVALIDCALL;
  *fvf = result | (sets << D3DFVF_TEXCOUNT_SHIFT);
  return D3D_OK;
}

HRESULT WINAPI D3DXComputeBoundingBox(PVOID pointsFVF, DWORD numVertices, DWORD fvf, D3DXVECTOR3* min,
                                      D3DXVECTOR3* max) {
  if (!pointsFVF || !min || !max || (fvf & D3DFVF_POSITION_MASK) == 0) return D3DERR_INVALIDCALL;
  const UINT stride = D3DXGetFVFVertexSize(fvf);
  *min = D3DXVECTOR3(FLT_MAX, FLT_MAX, FLT_MAX);
  *max = D3DXVECTOR3(-FLT_MAX, -FLT_MAX, -FLT_MAX);
  for (DWORD i = 0; i < numVertices; ++i) {
    D3DXVECTOR3 p;
    std::memcpy(&p.x, static_cast<const BYTE*>(pointsFVF) + size_t(i) * stride, 12);
    D3DXVec3Minimize(min, min, &p);
    D3DXVec3Maximize(max, max, &p);
  }
  return D3D_OK;
}

HRESULT WINAPI D3DXComputeBoundingSphere(PVOID pointsFVF, DWORD numVertices, DWORD fvf, D3DXVECTOR3* center,
                                         FLOAT* radius) {
  if (!pointsFVF || !center || !radius || numVertices == 0 || (fvf & D3DFVF_POSITION_MASK) == 0)
    return D3DERR_INVALIDCALL;
  // The centroid and the farthest point from it.
  const UINT stride = D3DXGetFVFVertexSize(fvf);
  auto at = [&](DWORD i) {
    D3DXVECTOR3 p;
    std::memcpy(&p.x, static_cast<const BYTE*>(pointsFVF) + size_t(i) * stride, 12);
    return p;
  };
  D3DXVECTOR3 sum(0, 0, 0);
  for (DWORD i = 0; i < numVertices; ++i) sum += at(i);
  *center = sum / FLOAT(numVertices);
  FLOAT farthest = 0;
  for (DWORD i = 0; i < numVertices; ++i) {
    const D3DXVECTOR3 d = at(i) - *center;
    farthest = std::max(farthest, D3DXVec3Length(&d));
  }
  *radius = farthest;
  return D3D_OK;
}

namespace {

// ---- The mesh object ---------------------------------------------------------------------------------------------

struct BufferPlacement {
  D3DPOOL pool;
  DWORD usage;
};

BufferPlacement Placement(DWORD options, bool indices) {
  const DWORD shift = indices ? 4 : 0;  // the IB_ flags are the VB_ flags moved up by four bits
  BufferPlacement p{D3DPOOL_DEFAULT, 0};
  if (options & (D3DXMESH_VB_MANAGED << shift)) p.pool = D3DPOOL_MANAGED;
  else if (options & (D3DXMESH_VB_SYSTEMMEM << shift)) p.pool = D3DPOOL_SYSTEMMEM;
  if (options & (D3DXMESH_VB_WRITEONLY << shift)) p.usage |= D3DUSAGE_WRITEONLY;
  if (options & (D3DXMESH_VB_DYNAMIC << shift)) p.usage |= D3DUSAGE_DYNAMIC;
  if (options & (indices ? D3DXMESH_IB_SOFTWAREPROCESSING : D3DXMESH_VB_SOFTWAREPROCESSING))
    p.usage |= D3DUSAGE_SOFTWAREPROCESSING;
  if (options & D3DXMESH_DONOTCLIP) p.usage |= D3DUSAGE_DONOTCLIP;
  if (options & D3DXMESH_POINTS) p.usage |= D3DUSAGE_POINTS;
  if (options & D3DXMESH_RTPATCHES) p.usage |= D3DUSAGE_RTPATCHES;
  if (options & D3DXMESH_NPATCHES) p.usage |= D3DUSAGE_NPATCHES;
  return p;
}

class Mesh final : public ComObject<ID3DXMesh> {
 public:
  static HRESULT Create(DWORD faces, DWORD vertices, DWORD options, DWORD fvf, IDirect3DDevice8* device,
                        Mesh** out) {
    if (!device || !out || faces == 0 || vertices == 0) return D3DERR_INVALIDCALL;
    std::vector<Element> elements;
    if (!Elements(fvf, &elements) || (fvf & D3DFVF_POSITION_MASK) == 0) return D3DERR_INVALIDCALL;
    if (!(options & D3DXMESH_32BIT) && vertices > 0xFFFF) return D3DERR_INVALIDCALL;
    Mesh* mesh = new (std::nothrow) Mesh(device, options, fvf, faces, vertices);
    if (!mesh) return E_OUTOFMEMORY;
    HRESULT hr = mesh->CreateVertexBuffer(vertices, &mesh->vertexBuffer_);
    if (SUCCEEDED(hr)) hr = mesh->CreateIndexBuffer(faces, &mesh->indexBuffer_);
    if (FAILED(hr)) {
      mesh->Release();
      return hr;
    }
    *out = mesh;
    return D3D_OK;
  }

  // ID3DXBaseMesh
  HRESULT STDMETHODCALLTYPE DrawSubset(DWORD attribId) override {
    HRESULT hr = EnsureAttributeTable();
    if (FAILED(hr)) return hr;
    for (const D3DXATTRIBUTERANGE& range : table_) {
      if (range.AttribId != attribId || range.FaceCount == 0) continue;
      if (FAILED(hr = device_->SetVertexShader(fvf_))) return hr;
      if (FAILED(hr = device_->SetStreamSource(0, vertexBuffer_, stride_))) return hr;
      if (FAILED(hr = device_->SetIndices(indexBuffer_, 0))) return hr;
      hr = device_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, range.VertexStart, range.VertexCount,
                                         range.FaceStart * 3, range.FaceCount);
      if (FAILED(hr)) return hr;
    }
    return D3D_OK;
  }
  DWORD STDMETHODCALLTYPE GetNumFaces() override { return faces_; }
  DWORD STDMETHODCALLTYPE GetNumVertices() override { return vertices_; }
  DWORD STDMETHODCALLTYPE GetFVF() override { return fvf_; }
  HRESULT STDMETHODCALLTYPE GetDeclaration(DWORD declaration[MAX_FVF_DECL_SIZE]) override {
    return D3DXDeclaratorFromFVF(fvf_, declaration);
  }
  DWORD STDMETHODCALLTYPE GetOptions() override { return options_; }
  HRESULT STDMETHODCALLTYPE GetDevice(LPDIRECT3DDEVICE8* device) override {
    if (!device) return D3DERR_INVALIDCALL;
    device_->AddRef();
    *device = device_;
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE CloneMeshFVF(DWORD options, DWORD fvf, LPDIRECT3DDEVICE8 device,
                                         LPD3DXMESH* cloneMesh) override {
    if (!cloneMesh || !device) return D3DERR_INVALIDCALL;
    std::vector<BYTE> vertices;
    std::vector<DWORD> indices;
    HRESULT hr = ReadVertices(&vertices);
    if (SUCCEEDED(hr)) hr = ReadIndices(&indices);
    if (FAILED(hr)) return hr;
    Mesh* clone = nullptr;
    if (FAILED(hr = Create(faces_, vertices_, options, fvf, device, &clone))) return hr;
    // Elements both layouts have are copied; new ones start as zeros.
    std::vector<Element> from, to;
    Elements(fvf_, &from);
    Elements(fvf, &to);
    std::vector<BYTE> converted(size_t(vertices_) * clone->stride_, 0);
    for (const Element& t : to)
      for (const Element& f : from)
        if (f.reg == t.reg)
          for (DWORD v = 0; v < vertices_; ++v)
            std::memcpy(&converted[size_t(v) * clone->stride_ + t.offset], &vertices[size_t(v) * stride_ + f.offset],
                        std::min(f.size, t.size));
    clone->attributes_ = attributes_;
    clone->table_ = table_;
    clone->tableValid_ = tableValid_;
    if (SUCCEEDED(hr)) hr = clone->WriteVertices(converted);
    if (SUCCEEDED(hr)) hr = clone->WriteIndices(indices);
    if (FAILED(hr)) {
      clone->Release();
      return hr;
    }
    *cloneMesh = clone;
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE CloneMesh(DWORD options, const DWORD* declaration, LPDIRECT3DDEVICE8 device,
                                      LPD3DXMESH* cloneMesh) override {
    DWORD fvf = 0;
    HRESULT hr = D3DXFVFFromDeclarator(declaration, &fvf);
    if (FAILED(hr)) return hr;
    return CloneMeshFVF(options, fvf, device, cloneMesh);
  }
  HRESULT STDMETHODCALLTYPE GetVertexBuffer(LPDIRECT3DVERTEXBUFFER8* vertexBuffer) override {
    if (!vertexBuffer) return D3DERR_INVALIDCALL;
    vertexBuffer_->AddRef();
    *vertexBuffer = vertexBuffer_;
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE GetIndexBuffer(LPDIRECT3DINDEXBUFFER8* indexBuffer) override {
    if (!indexBuffer) return D3DERR_INVALIDCALL;
    indexBuffer_->AddRef();
    *indexBuffer = indexBuffer_;
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE LockVertexBuffer(DWORD flags, BYTE** data) override {
    return vertexBuffer_->Lock(0, 0, data, flags);
  }
  HRESULT STDMETHODCALLTYPE UnlockVertexBuffer() override { return vertexBuffer_->Unlock(); }
  HRESULT STDMETHODCALLTYPE LockIndexBuffer(DWORD flags, BYTE** data) override {
    if (!(flags & D3DLOCK_READONLY)) tableValid_ = false;  // the vertex ranges may change
    return indexBuffer_->Lock(0, 0, data, flags);
  }
  HRESULT STDMETHODCALLTYPE UnlockIndexBuffer() override { return indexBuffer_->Unlock(); }
  HRESULT STDMETHODCALLTYPE GetAttributeTable(D3DXATTRIBUTERANGE* table, DWORD* size) override {
    if (!size) return D3DERR_INVALIDCALL;
    // Only an optimised mesh has a table; others report none, as D3DX does.
    if (!sorted_) {
      *size = 0;
      return D3D_OK;
    }
    HRESULT hr = EnsureAttributeTable();
    if (FAILED(hr)) return hr;
    if (table) std::copy(table_.begin(), table_.end(), table);
    *size = DWORD(table_.size());
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE ConvertPointRepsToAdjacency(const DWORD* pointReps, DWORD* adjacency) override {
    if (!adjacency) return D3DERR_INVALIDCALL;
    std::vector<DWORD> indices;
    HRESULT hr = ReadIndices(&indices);
    if (FAILED(hr)) return hr;
    std::vector<uint32_t> reps(vertices_);
    if (pointReps) {
      for (DWORD v = 0; v < vertices_; ++v) reps[v] = pointReps[v] < vertices_ ? pointReps[v] : v;
    } else {
      std::iota(reps.begin(), reps.end(), 0u);
    }
    const std::vector<uint32_t> result = AdjacencyFromRepresentatives(indices, reps);
    std::copy(result.begin(), result.end(), adjacency);
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE ConvertAdjacencyToPointReps(const DWORD* adjacency, DWORD* pointReps) override {
    if (!adjacency || !pointReps) return D3DERR_INVALIDCALL;
    std::vector<DWORD> indices;
    HRESULT hr = ReadIndices(&indices);
    if (FAILED(hr)) return hr;
    const std::vector<uint32_t> reps =
        RepresentativesFromAdjacency(indices, std::vector<uint32_t>(adjacency, adjacency + 3 * faces_), vertices_);
    std::copy(reps.begin(), reps.end(), pointReps);
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE GenerateAdjacency(FLOAT epsilon, DWORD* adjacency) override {
    if (!adjacency || epsilon < 0) return D3DERR_INVALIDCALL;
    std::vector<BYTE> vertices;
    std::vector<DWORD> indices;
    HRESULT hr = ReadVertices(&vertices);
    if (SUCCEEDED(hr)) hr = ReadIndices(&indices);
    if (FAILED(hr)) return hr;
    std::vector<Position> positions(vertices_);
    for (DWORD v = 0; v < vertices_; ++v) std::memcpy(&positions[v], &vertices[size_t(v) * stride_], 12);
    const std::vector<uint32_t> result =
        AdjacencyFromRepresentatives(indices, PointRepresentatives(positions, epsilon));
    std::copy(result.begin(), result.end(), adjacency);
    return D3D_OK;
  }

  // ID3DXMesh
  HRESULT STDMETHODCALLTYPE LockAttributeBuffer(DWORD flags, DWORD** data) override {
    if (!data) return D3DERR_INVALIDCALL;
    if (!(flags & D3DLOCK_READONLY)) tableValid_ = false;
    *data = attributes_.data();
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE UnlockAttributeBuffer() override { return D3D_OK; }
  HRESULT STDMETHODCALLTYPE Optimize(DWORD flags, const DWORD* adjacencyIn, DWORD* adjacencyOut, DWORD* faceRemap,
                                     LPD3DXBUFFER* vertexRemap, LPD3DXMESH* optMesh) override {
    if (!optMesh) return D3DERR_INVALIDCALL;
    LPD3DXMESH clone = nullptr;
    // The low bits are mesh options for the copy, the high ones optimisations.
    HRESULT hr = CloneMeshFVF(flags & 0x00FFFFFFu, fvf_, device_, &clone);
    if (FAILED(hr)) return hr;
    hr = clone->OptimizeInplace(flags & 0xFF000000u, adjacencyIn, adjacencyOut, faceRemap, vertexRemap);
    if (FAILED(hr)) {
      clone->Release();
      return hr;
    }
    *optMesh = clone;
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE OptimizeInplace(DWORD flags, const DWORD* adjacencyIn, DWORD* adjacencyOut,
                                            DWORD* faceRemap, LPD3DXBUFFER* vertexRemap) override {
    if (flags & D3DXMESHOPT_STRIPREORDER) {
      platform::LogOnce("D3DXMESHOPT_STRIPREORDER",
                        "D3DX: OptimizeInplace: strip reordering is done as vertex-cache reordering\n");
      flags = (flags & ~DWORD(D3DXMESHOPT_STRIPREORDER)) | D3DXMESHOPT_VERTEXCACHE;
    }
    // Ordering for the cache implies grouping by attribute and dropping unused vertices.
    if (flags & D3DXMESHOPT_VERTEXCACHE) flags |= D3DXMESHOPT_ATTRSORT | D3DXMESHOPT_COMPACT;
    const bool moveVertices = !(flags & D3DXMESHOPT_IGNOREVERTS);

    std::vector<BYTE> vertices;
    std::vector<DWORD> indices;
    HRESULT hr = ReadVertices(&vertices);
    if (SUCCEEDED(hr)) hr = ReadIndices(&indices);
    if (FAILED(hr)) return hr;
    for (DWORD index : indices)
      if (index >= vertices_) {
        platform::Log("D3DX: OptimizeInplace: index %u is past the %u vertices\n", index, vertices_);
        return D3DXERR_INVALIDMESH;
      }

    // Faces: grouped by attribute (stable), each group in cache order.
    std::vector<uint32_t> order(faces_);
    std::iota(order.begin(), order.end(), 0u);
    if (flags & D3DXMESHOPT_ATTRSORT)
      std::stable_sort(order.begin(), order.end(),
                       [&](uint32_t a, uint32_t b) { return attributes_[a] < attributes_[b]; });
    if (flags & D3DXMESHOPT_VERTEXCACHE) {
      for (size_t start = 0; start < order.size();) {
        size_t end = start;
        while (end < order.size() && attributes_[order[end]] == attributes_[order[start]]) ++end;
        const std::vector<uint32_t> group(order.begin() + start, order.begin() + end);
        const std::vector<uint32_t> cached = VertexCacheOrder(indices, group, vertices_);
        std::copy(cached.begin(), cached.end(), order.begin() + start);
        start = end;
      }
    }
    std::vector<DWORD> newIndices(indices.size()), newAttributes(faces_);
    for (DWORD f = 0; f < faces_; ++f) {
      for (int k = 0; k < 3; ++k) newIndices[f * 3 + k] = indices[order[f] * 3 + k];
      newAttributes[f] = attributes_[order[f]];
    }

    // Vertices: in order of first use; unused ones dropped (COMPACT) or kept at the end.
    std::vector<uint32_t> vertexOrder;  // new -> old
    if (moveVertices) {
      std::vector<uint32_t> newIndexOf(vertices_, kNoFace);
      for (DWORD& index : newIndices) {
        if (newIndexOf[index] == kNoFace) {
          newIndexOf[index] = uint32_t(vertexOrder.size());
          vertexOrder.push_back(index);
        }
        index = newIndexOf[index];
      }
      if (!(flags & D3DXMESHOPT_COMPACT))
        for (DWORD v = 0; v < vertices_; ++v)
          if (newIndexOf[v] == kNoFace) vertexOrder.push_back(v);
    } else {
      vertexOrder.resize(vertices_);
      std::iota(vertexOrder.begin(), vertexOrder.end(), 0u);
    }
    std::vector<BYTE> newVertices(vertexOrder.size() * stride_);
    for (size_t v = 0; v < vertexOrder.size(); ++v)
      std::memcpy(&newVertices[v * stride_], &vertices[size_t(vertexOrder[v]) * stride_], stride_);

    if (vertexOrder.size() != vertices_) {
      // Fewer vertices: a buffer of the exact size, so its size tells the count.
      IDirect3DVertexBuffer8* smaller = nullptr;
      if (FAILED(hr = CreateVertexBuffer(DWORD(vertexOrder.size()), &smaller))) return hr;
      vertexBuffer_->Release();
      vertexBuffer_ = smaller;
      vertices_ = DWORD(vertexOrder.size());
    }
    if (FAILED(hr = WriteVertices(newVertices)) || FAILED(hr = WriteIndices(newIndices))) return hr;
    attributes_ = newAttributes;
    sorted_ = sorted_ || (flags & D3DXMESHOPT_ATTRSORT);
    tableValid_ = false;

    if (faceRemap) std::copy(order.begin(), order.end(), faceRemap);
    if (vertexRemap && FAILED(hr = MakeBuffer(vertexOrder.data(), vertexOrder.size() * 4, vertexRemap))) return hr;
    if (adjacencyOut) {
      std::vector<uint32_t> newFaceOf(faces_);
      for (DWORD f = 0; f < faces_; ++f) newFaceOf[order[f]] = f;
      std::vector<uint32_t> adjacency;
      if (adjacencyIn) {
        adjacency.assign(adjacencyIn, adjacencyIn + 3 * faces_);
      } else {
        // Without the caller's adjacency, faces meet only at shared indices.
        adjacency = AdjacencyFromRepresentatives(indices, {});
      }
      for (DWORD f = 0; f < faces_; ++f)
        for (int k = 0; k < 3; ++k) {
          const uint32_t old = adjacency[order[f] * 3 + k];
          adjacencyOut[f * 3 + k] = old < faces_ ? newFaceOf[old] : kNoFace;
        }
    }
    return D3D_OK;
  }

 private:
  Mesh(IDirect3DDevice8* device, DWORD options, DWORD fvf, DWORD faces, DWORD vertices)
      : device_(device), options_(options), fvf_(fvf), stride_(D3DXGetFVFVertexSize(fvf)), faces_(faces),
        vertices_(vertices), attributes_(faces, 0) {
    device_->AddRef();
  }
  bool Implements(REFIID riid) const override { return riid == IID_ID3DXBaseMesh || riid == IID_ID3DXMesh; }
  ~Mesh() override {
    if (vertexBuffer_) vertexBuffer_->Release();
    if (indexBuffer_) indexBuffer_->Release();
    device_->Release();
  }

  bool Wide() const { return options_ & D3DXMESH_32BIT; }

  HRESULT CreateVertexBuffer(DWORD vertices, IDirect3DVertexBuffer8** out) {
    const BufferPlacement p = Placement(options_, false);
    HRESULT hr = device_->CreateVertexBuffer(vertices * stride_, p.usage, fvf_, p.pool, out);
    if (FAILED(hr)) platform::Log("D3DX: mesh vertex buffer of %u vertices: creation failed\n", vertices);
    return hr;
  }
  HRESULT CreateIndexBuffer(DWORD faces, IDirect3DIndexBuffer8** out) {
    const BufferPlacement p = Placement(options_, true);
    HRESULT hr = device_->CreateIndexBuffer(faces * 3 * (Wide() ? 4 : 2), p.usage,
                                            Wide() ? D3DFMT_INDEX32 : D3DFMT_INDEX16, p.pool, out);
    if (FAILED(hr)) platform::Log("D3DX: mesh index buffer of %u faces: creation failed\n", faces);
    return hr;
  }

  HRESULT ReadVertices(std::vector<BYTE>* out) {
    BYTE* data = nullptr;
    HRESULT hr = vertexBuffer_->Lock(0, 0, &data, D3DLOCK_READONLY);
    if (FAILED(hr)) return hr;
    out->assign(data, data + size_t(vertices_) * stride_);
    return vertexBuffer_->Unlock();
  }
  HRESULT WriteVertices(const std::vector<BYTE>& bytes) {
    BYTE* data = nullptr;
    HRESULT hr = vertexBuffer_->Lock(0, 0, &data, 0);
    if (FAILED(hr)) return hr;
    std::memcpy(data, bytes.data(), bytes.size());
    return vertexBuffer_->Unlock();
  }
  HRESULT ReadIndices(std::vector<DWORD>* out) {
    BYTE* data = nullptr;
    HRESULT hr = indexBuffer_->Lock(0, 0, &data, D3DLOCK_READONLY);
    if (FAILED(hr)) return hr;
    out->resize(size_t(faces_) * 3);
    for (size_t i = 0; i < out->size(); ++i) {
      if (Wide()) std::memcpy(&(*out)[i], data + 4 * i, 4);
      else (*out)[i] = DWORD(data[2 * i] | data[2 * i + 1] << 8);
    }
    return indexBuffer_->Unlock();
  }
  HRESULT WriteIndices(const std::vector<DWORD>& indices) {
    if (!Wide())
      for (DWORD index : indices)
        if (index > 0xFFFF) return D3DERR_INVALIDCALL;
    BYTE* data = nullptr;
    HRESULT hr = indexBuffer_->Lock(0, 0, &data, 0);
    if (FAILED(hr)) return hr;
    for (size_t i = 0; i < indices.size(); ++i) {
      if (Wide()) {
        std::memcpy(data + 4 * i, &indices[i], 4);
      } else {
        const uint16_t v = uint16_t(indices[i]);
        std::memcpy(data + 2 * i, &v, 2);
      }
    }
    return indexBuffer_->Unlock();
  }

  // Runs of equal attributes in face order, with the vertex range each uses.
  HRESULT EnsureAttributeTable() {
    if (tableValid_) return D3D_OK;
    std::vector<DWORD> indices;
    HRESULT hr = ReadIndices(&indices);
    if (FAILED(hr)) return hr;
    table_.clear();
    for (DWORD f = 0; f < faces_; ++f) {
      if (table_.empty() || table_.back().AttribId != attributes_[f] ||
          table_.back().FaceStart + table_.back().FaceCount != f)
        table_.push_back({attributes_[f], f, 0, 0, 0});
      ++table_.back().FaceCount;
    }
    for (D3DXATTRIBUTERANGE& range : table_) {
      DWORD low = 0xFFFFFFFFu, high = 0;
      for (DWORD i = range.FaceStart * 3; i < (range.FaceStart + range.FaceCount) * 3; ++i) {
        low = std::min(low, indices[i]);
        high = std::max(high, indices[i]);
      }
      range.VertexStart = low;
      range.VertexCount = high - low + 1;
    }
    tableValid_ = true;
    return D3D_OK;
  }

  IDirect3DDevice8* device_;
  DWORD options_, fvf_, stride_, faces_, vertices_;
  IDirect3DVertexBuffer8* vertexBuffer_ = nullptr;
  IDirect3DIndexBuffer8* indexBuffer_ = nullptr;
  std::vector<DWORD> attributes_;
  std::vector<D3DXATTRIBUTERANGE> table_;
  bool tableValid_ = false;
  bool sorted_ = false;
};

}  // namespace

// ---- Creation ----------------------------------------------------------------------------------------------------

HRESULT WINAPI D3DXCreateMeshFVF(DWORD numFaces, DWORD numVertices, DWORD options, DWORD fvf,
                                 LPDIRECT3DDEVICE8 device, LPD3DXMESH* mesh) {
  if (!mesh) return D3DERR_INVALIDCALL;
  Mesh* created = nullptr;
  const HRESULT hr = Mesh::Create(numFaces, numVertices, options, fvf, device, &created);
  if (SUCCEEDED(hr)) *mesh = created;
  return hr;
}

HRESULT WINAPI D3DXCreateMesh(DWORD numFaces, DWORD numVertices, DWORD options, const DWORD* declaration,
                              LPDIRECT3DDEVICE8 device, LPD3DXMESH* mesh) {
  DWORD fvf = 0;
  const HRESULT hr = D3DXFVFFromDeclarator(declaration, &fvf);
  if (FAILED(hr)) {
    platform::Log("D3DX: D3DXCreateMesh: the declaration has no FVF equivalent\n");
    return hr;
  }
  return D3DXCreateMeshFVF(numFaces, numVertices, options, fvf, device, mesh);
}
