// The D3DX mesh on the in-memory device, along the path a scene's static
// meshes take: create from a declaration, fill, adjacency, optimise for the
// vertex cache, keep the buffers, read the reordered data back.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <set>

#include "Implementation/MeshAlgorithms.h"
#include "MemoryDevice.h"
#include "d3dx8.h"

using memory_device::Device;

namespace {

struct Vertex {
  float x, y, z, nx, ny, nz, u, v;
};

// An n x n grid of quads in row-skipping order, plus one vertex no face uses.
void MakeGrid(uint32_t n, std::vector<Vertex>* vertices, std::vector<uint16_t>* indices) {
  for (uint32_t y = 0; y <= n; ++y)
    for (uint32_t x = 0; x <= n; ++x)
      vertices->push_back({float(x), float(y), 0, 0, 0, -1, x / float(n), y / float(n)});
  vertices->push_back({99, 99, 99, 0, 0, -1, 0, 0});
  for (uint32_t pass = 0; pass < 2; ++pass)
    for (uint32_t y = pass; y < n; y += 2)
      for (uint32_t x = 0; x < n; ++x) {
        const uint16_t a = uint16_t(y * (n + 1) + x), b = uint16_t(a + 1), c = uint16_t(a + n + 1),
                       d = uint16_t(c + 1);
        indices->insert(indices->end(), {a, c, b, b, c, d});
      }
}

using Triangle = std::array<float, 9>;

std::multiset<Triangle> Triangles(const std::vector<Vertex>& vertices, const uint16_t* indices, size_t faces) {
  std::multiset<Triangle> out;
  for (size_t f = 0; f < faces; ++f) {
    Triangle t;
    for (int k = 0; k < 3; ++k) {
      const Vertex& v = vertices[indices[f * 3 + k]];
      t[k * 3] = v.x, t[k * 3 + 1] = v.y, t[k * 3 + 2] = v.z;
    }
    out.insert(t);
  }
  return out;
}

ID3DXMesh* CreateFilled(Device& device, DWORD options, const std::vector<Vertex>& vertices,
                        const std::vector<uint16_t>& indices) {
  DWORD declaration[MAX_FVF_DECL_SIZE];
  EXPECT_EQ(D3DXDeclaratorFromFVF(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1, declaration), D3D_OK);
  ID3DXMesh* mesh = nullptr;
  EXPECT_EQ(D3DXCreateMesh(DWORD(indices.size() / 3), DWORD(vertices.size()), options, declaration, &device, &mesh),
            D3D_OK);
  if (!mesh) return nullptr;
  BYTE* data = nullptr;
  EXPECT_EQ(mesh->LockVertexBuffer(0, &data), D3D_OK);
  std::memcpy(data, vertices.data(), vertices.size() * sizeof(Vertex));
  mesh->UnlockVertexBuffer();
  EXPECT_EQ(mesh->LockIndexBuffer(0, &data), D3D_OK);
  std::memcpy(data, indices.data(), indices.size() * 2);
  mesh->UnlockIndexBuffer();
  return mesh;
}

}  // namespace

TEST(D3DXMeshTest, OptimisedStaticMeshKeepsItsTrianglesAndDropsUnusedVertices) {
  Device device;
  std::vector<Vertex> vertices;
  std::vector<uint16_t> indices;
  MakeGrid(12, &vertices, &indices);
  const DWORD faces = DWORD(indices.size() / 3);
  ID3DXMesh* mesh = CreateFilled(device, D3DXMESH_MANAGED, vertices, indices);
  ASSERT_NE(mesh, nullptr);
  EXPECT_EQ(mesh->GetFVF(), DWORD(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1));
  EXPECT_EQ(D3DXGetFVFVertexSize(mesh->GetFVF()), sizeof(Vertex));

  std::vector<DWORD> adjacency(faces * 3);
  ASSERT_EQ(mesh->GenerateAdjacency(0.001f, adjacency.data()), D3D_OK);
  std::vector<DWORD> faceRemap(faces);
  ID3DXBuffer* vertexRemap = nullptr;
  ASSERT_EQ(mesh->OptimizeInplace(D3DXMESHOPT_VERTEXCACHE, adjacency.data(), nullptr, faceRemap.data(), &vertexRemap),
            D3D_OK);
  EXPECT_EQ(mesh->GetNumFaces(), faces);
  EXPECT_EQ(mesh->GetNumVertices(), DWORD(vertices.size() - 1)) << "the unused vertex is dropped";
  ASSERT_EQ(vertexRemap->GetBufferSize(), (vertices.size() - 1) * 4);

  IDirect3DVertexBuffer8* vb = nullptr;
  IDirect3DIndexBuffer8* ib = nullptr;
  ASSERT_EQ(mesh->GetVertexBuffer(&vb), D3D_OK);
  ASSERT_EQ(mesh->GetIndexBuffer(&ib), D3D_OK);
  D3DVERTEXBUFFER_DESC vbDesc;
  vb->GetDesc(&vbDesc);
  EXPECT_EQ(vbDesc.Size, mesh->GetNumVertices() * sizeof(Vertex)) << "its size tells the vertex count";
  EXPECT_EQ(vbDesc.Pool, D3DPOOL_MANAGED);
  EXPECT_EQ(mesh->Release(), 0u);

  // The buffers outlive the mesh; read back what a mesh keeps as its CPU copy.
  BYTE* data = nullptr;
  ASSERT_EQ(vb->Lock(0, 0, &data, D3DLOCK_READONLY), D3D_OK);
  std::vector<Vertex> newVertices(vbDesc.Size / sizeof(Vertex));
  std::memcpy(newVertices.data(), data, vbDesc.Size);
  vb->Unlock();
  ASSERT_EQ(ib->Lock(0, 0, &data, D3DLOCK_READONLY), D3D_OK);
  std::vector<uint16_t> newIndices(faces * 3);
  std::memcpy(newIndices.data(), data, faces * 6);
  ib->Unlock();
  EXPECT_EQ(Triangles(newVertices, newIndices.data(), faces), Triangles(vertices, indices.data(), faces));
  const auto* remap = static_cast<const DWORD*>(vertexRemap->GetBufferPointer());
  for (size_t v = 0; v < newVertices.size(); ++v) EXPECT_EQ(newVertices[v].x, vertices[remap[v]].x);
  for (DWORD f = 0; f < faces; ++f)
    EXPECT_EQ(newVertices[newIndices[f * 3]].x, vertices[indices[faceRemap[f] * 3]].x) << f;
  // And it is better for the cache than the row-skipping order it came in.
  std::vector<uint32_t> before(indices.begin(), indices.end()), after(newIndices.begin(), newIndices.end());
  EXPECT_LT(quillomer::d3dx::AverageCacheMissRatio(after, 16), quillomer::d3dx::AverageCacheMissRatio(before, 16));
  vertexRemap->Release();
  EXPECT_EQ(static_cast<memory_device::VertexBuffer*>(vb)->Release(), 0u);
  EXPECT_EQ(ib->Release(), 0u);
  EXPECT_EQ(device.references, 1u) << "the mesh released its device";
}

TEST(D3DXMeshTest, OptionsChooseBufferPlacement) {
  Device device;
  ID3DXMesh* mesh = nullptr;
  ASSERT_EQ(D3DXCreateMeshFVF(2, 4, D3DXMESH_WRITEONLY | D3DXMESH_DYNAMIC, D3DFVF_XYZ, &device, &mesh), D3D_OK);
  IDirect3DVertexBuffer8* vb = nullptr;
  IDirect3DIndexBuffer8* ib = nullptr;
  mesh->GetVertexBuffer(&vb);
  mesh->GetIndexBuffer(&ib);
  D3DVERTEXBUFFER_DESC vbDesc;
  D3DINDEXBUFFER_DESC ibDesc;
  vb->GetDesc(&vbDesc);
  ib->GetDesc(&ibDesc);
  EXPECT_EQ(vbDesc.Pool, D3DPOOL_DEFAULT);
  EXPECT_EQ(vbDesc.Usage, DWORD(D3DUSAGE_WRITEONLY | D3DUSAGE_DYNAMIC));
  EXPECT_EQ(ibDesc.Format, D3DFMT_INDEX16);
  EXPECT_EQ(ibDesc.Size, 12u);
  vb->Release();
  ib->Release();
  mesh->Release();
  ASSERT_EQ(D3DXCreateMeshFVF(1, 3, D3DXMESH_32BIT | D3DXMESH_SYSTEMMEM, D3DFVF_XYZ, &device, &mesh), D3D_OK);
  mesh->GetIndexBuffer(&ib);
  ib->GetDesc(&ibDesc);
  EXPECT_EQ(ibDesc.Format, D3DFMT_INDEX32);
  EXPECT_EQ(ibDesc.Pool, D3DPOOL_SYSTEMMEM);
  ib->Release();
  mesh->Release();
  // 16-bit indices cannot address more than 65535 vertices; no faces is no mesh.
  EXPECT_EQ(D3DXCreateMeshFVF(1, 70000, 0, D3DFVF_XYZ, &device, &mesh), D3DERR_INVALIDCALL);
  EXPECT_EQ(D3DXCreateMeshFVF(0, 3, 0, D3DFVF_XYZ, &device, &mesh), D3DERR_INVALIDCALL);
  const DWORD unordered[] = {D3DVSD_STREAM(0), D3DVSD_REG(D3DVSDE_NORMAL, D3DVSDT_FLOAT3),
                             D3DVSD_REG(D3DVSDE_POSITION, D3DVSDT_FLOAT3), D3DVSD_END()};
  EXPECT_EQ(D3DXCreateMesh(1, 3, 0, unordered, &device, &mesh), D3DERR_INVALIDCALL);
}

TEST(D3DXMeshTest, AttributesSortIntoSubsetsThatDrawSeparately) {
  Device device;
  std::vector<Vertex> vertices;
  std::vector<uint16_t> indices;
  MakeGrid(2, &vertices, &indices);  // 8 faces
  ID3DXMesh* mesh = CreateFilled(device, D3DXMESH_MANAGED, vertices, indices);
  ASSERT_NE(mesh, nullptr);
  DWORD* attributes = nullptr;
  ASSERT_EQ(mesh->LockAttributeBuffer(0, &attributes), D3D_OK);
  for (DWORD f = 0; f < 8; ++f) attributes[f] = f % 2 ? 7 : 3;
  mesh->UnlockAttributeBuffer();
  DWORD entries = 99;
  ASSERT_EQ(mesh->GetAttributeTable(nullptr, &entries), D3D_OK);
  EXPECT_EQ(entries, 0u) << "no table before the mesh is sorted";

  ID3DXMesh* sorted = nullptr;
  ASSERT_EQ(mesh->Optimize(D3DXMESH_MANAGED | D3DXMESHOPT_ATTRSORT, nullptr, nullptr, nullptr, nullptr, &sorted),
            D3D_OK);
  ASSERT_EQ(sorted->GetAttributeTable(nullptr, &entries), D3D_OK);
  ASSERT_EQ(entries, 2u);
  D3DXATTRIBUTERANGE table[2];
  sorted->GetAttributeTable(table, &entries);
  EXPECT_EQ(table[0].AttribId, 3u);
  EXPECT_EQ(table[0].FaceStart, 0u);
  EXPECT_EQ(table[0].FaceCount, 4u);
  EXPECT_EQ(table[1].AttribId, 7u);
  EXPECT_EQ(table[1].FaceStart, 4u);
  ASSERT_EQ(sorted->DrawSubset(7), D3D_OK);
  EXPECT_EQ(device.draws, 1);
  EXPECT_EQ(device.drawnFaceStarts.back(), 4u);
  EXPECT_EQ(device.drawnFaceCounts.back(), 4u);
  EXPECT_EQ(device.vertexShader, sorted->GetFVF());
  ASSERT_EQ(sorted->DrawSubset(5), D3D_OK);
  EXPECT_EQ(device.draws, 1) << "an attribute without faces draws nothing";
  sorted->Release();

  // The original is untouched by Optimize; a clone with another FVF keeps positions.
  ID3DXMesh* clone = nullptr;
  ASSERT_EQ(mesh->CloneMeshFVF(D3DXMESH_SYSTEMMEM, D3DFVF_XYZ | D3DFVF_DIFFUSE, &device, &clone), D3D_OK);
  BYTE* data = nullptr;
  ASSERT_EQ(clone->LockVertexBuffer(D3DLOCK_READONLY, &data), D3D_OK);
  float position[3];
  DWORD diffuse = 1;
  std::memcpy(position, data + 16 * 4, 12);
  std::memcpy(&diffuse, data + 16 * 4 + 12, 4);
  clone->UnlockVertexBuffer();
  EXPECT_EQ(position[0], vertices[4].x);
  EXPECT_EQ(position[1], vertices[4].y);
  EXPECT_EQ(diffuse, 0u);
  clone->Release();
  mesh->Release();
}

TEST(D3DXMeshTest, PointRepresentativesAndAdjacencyConvert) {
  Device device;
  // Two triangles sharing an edge through duplicated vertices (4 = 2, 5 = 1).
  const std::vector<Vertex> vertices = {{0, 0, 0, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 0, 0, 0, 0}, {0, 1, 0, 0, 0, 0, 0, 0},
                                        {1, 1, 0, 0, 0, 0, 0, 0}, {0, 1, 0, 0, 0, 0, 1, 1}, {1, 0, 0, 0, 0, 0, 1, 1}};
  const std::vector<uint16_t> indices = {0, 1, 2, 4, 5, 3};
  ID3DXMesh* mesh = CreateFilled(device, D3DXMESH_MANAGED, vertices, indices);
  ASSERT_NE(mesh, nullptr);
  DWORD adjacency[6];
  ASSERT_EQ(mesh->GenerateAdjacency(0.0f, adjacency), D3D_OK);
  EXPECT_EQ(adjacency[1], 1u);
  EXPECT_EQ(adjacency[3], 0u);
  DWORD reps[6];
  ASSERT_EQ(mesh->ConvertAdjacencyToPointReps(adjacency, reps), D3D_OK);
  EXPECT_EQ(reps[4], 2u);
  EXPECT_EQ(reps[5], 1u);
  DWORD back[6];
  ASSERT_EQ(mesh->ConvertPointRepsToAdjacency(reps, back), D3D_OK);
  EXPECT_EQ(std::vector<DWORD>(back, back + 6), std::vector<DWORD>(adjacency, adjacency + 6));
  ASSERT_EQ(mesh->ConvertPointRepsToAdjacency(nullptr, back), D3D_OK);
  EXPECT_EQ(back[1], 0xFFFFFFFFu) << "without representatives the copies do not meet";
  mesh->Release();
}
