// Tangent-space preparation on its own (a table of small meshes), and the
// tangent frames of meshes on the null backend: the split set in buffers of
// its own, the frame stream released with the device, failed buffers, the
// smoothed-normal set, and the cache files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <tuple>
#include <vector>

#include "MeshFixtures.h"
#include "d3dapp/TextLayer.h"
#include "graphics/effects/Material.h"
#include "scene/Tanvelder.h"
#include "utils/Storage.h"

namespace {

using mesh_test::LogSince;
using mesh_test::MakeMesh;
using mesh_test::ReadVertexBuffer;

constexpr uint32_t kPosNormalTex = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1;  // 32 bytes

struct Corner {
  float x, y, s, t;
};

std::vector<Tanvelder::Vertex> FlatVertices(const std::vector<Corner>& corners) {
  std::vector<Tanvelder::Vertex> out;
  for (const Corner& c : corners) {
    Tanvelder::Vertex v{};
    v.position = D3DXVECTOR3(c.x, c.y, 0);
    v.normal = D3DXVECTOR3(0, 0, 1);
    v.s = c.s;
    v.t = c.t;
    out.push_back(v);
  }
  return out;
}

::testing::AssertionResult Near(const D3DXVECTOR3& actual, const D3DXVECTOR3& expected) {
  if (std::fabs(actual.x - expected.x) < 1e-5f && std::fabs(actual.y - expected.y) < 1e-5f &&
      std::fabs(actual.z - expected.z) < 1e-5f)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "(" << actual.x << ", " << actual.y << ", " << actual.z << ") instead of ("
                                       << expected.x << ", " << expected.y << ", " << expected.z << ")";
}

TEST(TanvelderTest, FramesAreSmoothedWhereTrianglesAgreeAndSplitWhereTheyDoNot) {
  const D3DXVECTOR3 x(1, 0, 0), y(0, 1, 0), minusX(-1, 0, 0), minusY(0, -1, 0);
  const struct {
    const char* name;
    std::vector<Corner> corners;
    std::vector<uint32_t> indices;
    std::vector<uint32_t> mapping;      // expected, one per output vertex
    std::vector<uint32_t> outIndices;   // expected
    std::vector<D3DXVECTOR3> tangents;  // expected, one per output vertex
    std::vector<D3DXVECTOR3> binormals;
  } cases[] = {
      {"a quad mapped evenly: one group, nothing split",
       {{0, 0, 0, 0}, {1, 0, 1, 0}, {1, 1, 1, 1}, {0, 1, 0, 1}},
       {0, 1, 2, 0, 2, 3},
       {0, 1, 2, 3},
       {0, 1, 2, 0, 2, 3},
       {x, x, x, x},
       {y, y, y, y}},
      {"mirrored mapping across the shared edge: the edge's vertices split for the tangent",
       {{0, 0, 0, 0}, {1, 0, 1, 0}, {1, 1, 1, 1}, {2, 0, 0, 0}},
       {0, 1, 2, 1, 3, 2},
       {0, 1, 2, 3, 1, 2},
       {0, 1, 2, 4, 3, 5},
       {x, x, x, minusX, minusX, minusX},
       {y, y, y, y, y, y}},
      {"one vertex shared by triangles meeting only there: split although the frames agree",
       {{0, 0, 0, 0}, {1, 0, 1, 0}, {1, 1, 1, 1}, {-1, 0, -1, 0}, {-1, -1, -1, -1}},
       {0, 1, 2, 0, 3, 4},
       {0, 1, 2, 3, 4, 0},
       {0, 1, 2, 5, 3, 4},
       {x, x, x, x, x, x},
       {y, y, y, y, y, y}},
      {"degenerate mapping (one texel for all corners): zero frames smooth together, then the fall-back axes",
       {{0, 0, 0.5f, 0.5f}, {1, 0, 0.5f, 0.5f}, {1, 1, 0.5f, 0.5f}, {0, 1, 0.5f, 0.5f}},
       {0, 1, 2, 0, 2, 3},
       {0, 1, 2, 3},
       {0, 1, 2, 0, 2, 3},
       {minusX, minusX, minusX, minusX},
       {minusY, minusY, minusY, minusY}},
      {"a sheared mapping (s = x + y): the binormal is made square to the tangent",
       {{0, 0, 0, 0}, {1, 0, 1, 0}, {1, 1, 2, 1}, {0, 1, 1, 1}},
       {0, 1, 2, 0, 2, 3},
       {0, 1, 2, 3},
       {0, 1, 2, 0, 2, 3},
       {x, x, x, x},
       {y, y, y, y}},
      {"one t value everywhere: no tangent from the mapping, so it is made from the binormal",
       {{0, 0, 0, 0}, {1, 0, 1, 0}, {1, 1, 1, 0}, {0, 1, 0, 0}},
       {0, 1, 2, 0, 2, 3},
       {0, 1, 2, 3},
       {0, 1, 2, 0, 2, 3},
       {x, x, x, x},
       {y, y, y, y}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Tanvelder::Vertex> vertices = FlatVertices(c.corners);
    std::vector<uint32_t> indices = c.indices, mapping;
    Tanvelder tanvelder;
    ASSERT_TRUE(tanvelder.BuildTangentSpace(vertices, indices, mapping, 0.0f, 0.0f, 0.0f, 1.0f));
    EXPECT_EQ(mapping, c.mapping);
    EXPECT_EQ(indices, c.outIndices);
    ASSERT_EQ(vertices.size(), c.tangents.size());
    for (size_t v = 0; v < vertices.size(); ++v) {
      SCOPED_TRACE("vertex " + std::to_string(v));
      EXPECT_TRUE(Near(vertices[v].tangent, c.tangents[v]));
      EXPECT_TRUE(Near(vertices[v].binormal, c.binormals[v]));
      // Split copies carry their source's position, mapping and normal.
      EXPECT_TRUE(Near(vertices[v].position, vertices[mapping[v]].position));
      EXPECT_TRUE(Near(vertices[v].normal, D3DXVECTOR3(0, 0, 1)));
    }
  }
}

// Vertices of position, normal, one texture pair.
std::vector<float> TexturedVertices(const std::vector<Corner>& corners, const D3DXVECTOR3& normal = {0, 0, 1}) {
  std::vector<float> out;
  for (const Corner& c : corners) out.insert(out.end(), {c.x, c.y, 0, normal.x, normal.y, normal.z, c.s, c.t});
  return out;
}

const std::vector<Corner> kMirrored = {{0, 0, 0, 0}, {1, 0, 1, 0}, {1, 1, 1, 1}, {2, 0, 0, 0}};
const std::vector<uint16_t> kMirroredIndices = {0, 1, 2, 1, 3, 2};

std::vector<uint16_t> ReadIndexBuffer(const Mesh& mesh) {
  std::vector<uint16_t> out(size_t(mesh.faceCount) * 3);
  BYTE* data = nullptr;
  EXPECT_EQ((*mesh.indexBuffer)->Lock(mesh.startIndex * 2, uint32_t(out.size() * 2), &data, D3DLOCK_READONLY), D3D_OK);
  if (data) std::memcpy(out.data(), data, out.size() * 2);
  (*mesh.indexBuffer)->Unlock();
  return out;
}

std::vector<float> ReadFrames(const Mesh& mesh) {
  std::vector<float> out(size_t(mesh.vertexCount) * 6);
  IDirect3DVertexBuffer8* stream = mesh.GetActiveTangentStream();
  if (!stream) return {};
  BYTE* data = nullptr;
  EXPECT_EQ(stream->Lock(0, uint32_t(out.size() * 4), &data, D3DLOCK_READONLY), D3D_OK);
  if (data) std::memcpy(out.data(), data, out.size() * 4);
  stream->Unlock();
  return out;
}

class MeshTangentTest : public mesh_test::NullDeviceTest {};

TEST_F(MeshTangentTest, ASplitSetGetsBuffersOfItsOwnAndAFrameStreamThatGoesWithTheDevice) {
  GeomObject owner("Mirrored");
  Mesh* mesh = MakeMesh(&owner, kPosNormalTex, TexturedVertices(kMirrored), kMirroredIndices);
  // A skin record of its own for each vertex: the bone is the vertex number.
  for (uint8_t v = 0; v < 4; ++v) mesh->skinData.push_back(SkinVertexData{{1, 0, 0}, {v, 0xFF, 0xFF, 0xFF}});
  IDirect3DIndexBuffer8** shared = mesh->indexBuffer;
  const size_t listedBefore = CRenderDevice::Instance()->GetVertexBufferCount();
  mesh->LoadOrBuildTangents();
  ASSERT_FALSE(mesh->tangentBuildFailed);

  EXPECT_EQ(mesh->vertexCount, 6u);
  EXPECT_EQ(mesh->faceCount, 2u);
  EXPECT_EQ(mesh->baseVertex, 0u);
  EXPECT_EQ(mesh->startIndex, 0u);
  EXPECT_NE(mesh->indexBuffer, shared) << "no longer in the shared index buffer";
  EXPECT_EQ(mesh->vertexMapping, (std::vector<uint32_t>{0, 1, 2, 3, 1, 2}));
  ASSERT_EQ(mesh->skinData.size(), 6u);
  for (uint32_t v = 0; v < 6; ++v) EXPECT_EQ(uint32_t(mesh->skinData[v].bone[0]), mesh->vertexMapping[v]) << "skin of vertex " << v;
  EXPECT_EQ(ReadIndexBuffer(*mesh), (std::vector<uint16_t>{0, 1, 2, 4, 3, 5}));
  EXPECT_EQ(mesh->indices, (std::vector<uint16_t>{0, 1, 2, 4, 3, 5}));
  // The buffer and the CPU copy both hold the split set, vertex i being
  // source vertex mapping[i].
  const std::vector<float> source = TexturedVertices(kMirrored);
  const std::vector<float> gpu = ReadVertexBuffer(*mesh);
  ASSERT_EQ(gpu.size(), 6u * 8);
  ASSERT_EQ(mesh->vertexBytes.size(), 6u * 32);
  for (uint32_t v = 0; v < 6; ++v)
    for (int k = 0; k < 8; ++k) {
      EXPECT_EQ(gpu[v * 8 + k], source[mesh->vertexMapping[v] * 8 + k]) << v << "/" << k;
      float cpu;
      std::memcpy(&cpu, mesh->vertexBytes.data() + v * 32 + k * 4, 4);
      EXPECT_EQ(cpu, gpu[v * 8 + k]);
    }
  const std::vector<float> frames = ReadFrames(*mesh);
  ASSERT_EQ(frames.size(), 36u);
  EXPECT_EQ(frames[1 * 6 + 0], 1.0f) << "vertex 1 keeps the left triangle's tangent";
  EXPECT_EQ(frames[4 * 6 + 0], -1.0f) << "its copy takes the mirrored one";
  EXPECT_EQ(frames[4 * 6 + 4], 1.0f) << "binormal y";

  // The stream and the new buffers are in the render device's list and go
  // with the device; the mesh then draws nothing and is safe to delete.
  EXPECT_EQ(CRenderDevice::Instance()->GetVertexBufferCount(), listedBefore + 2);
  CRenderDevice::Instance()->ReleaseDevice();
  EXPECT_EQ(CRenderDevice::Instance()->GetVertexBufferCount(), 0u);
  EXPECT_EQ(CRenderDevice::Instance()->GetIndexBufferCount(), 0u);
  EXPECT_EQ(mesh->GetActiveTangentStream(), nullptr);
  EXPECT_EQ(MeshIndexBufferList::GetCount(), 0u);
}

TEST_F(MeshTangentTest, TheDebugDrawingShowsEveryVertexFrameAsWorldLines) {
  GeomObject owner("Framed");
  D3DXMatrixTranslation(&owner.m_World, 0, 0, 5);
  Mesh* mesh = MakeMesh(&owner, kPosNormalTex, TexturedVertices(kMirrored), kMirroredIndices);
  CTextRenderer* overlay = CTextRenderer::Instance();
  overlay->Clear();
  // Without frames: the normals alone (no camera here: no frustum test).
  mesh->visibilityTests = false;
  owner.SetDebugFlags(GeomObject::kDebugMesh);
  owner.Draw(device_, 0);
  EXPECT_EQ(overlay->GetWorldLines().GetVertices().size(), 4u * 2);
  overlay->Clear();
  mesh->LoadOrBuildTangents();
  mesh->DrawTangentFrames(device_);
  const std::vector<ColoredVertex>& lines = overlay->GetWorldLines().GetVertices();
  ASSERT_EQ(lines.size(), 6u * 3 * 2);
  // Vertex 4 is the mirrored copy of vertex 1 at (1, 0): normal up in red,
  // tangent -x in green, binormal +y in blue, two units each, in world space.
  const struct {
    int line;
    D3DCOLOR colour;
    float x, y, z;
  } ends[] = {{12, 0xFFFF0000, 1, 0, 7}, {13, 0xFF00FF00, -1, 0, 5}, {14, 0xFF0000FF, 1, 2, 5}};
  for (const auto& e : ends) {
    SCOPED_TRACE(e.line);
    const ColoredVertex& from = lines[e.line * 2];
    const ColoredVertex& to = lines[e.line * 2 + 1];
    EXPECT_TRUE(Near(D3DXVECTOR3(from.x, from.y, from.z), D3DXVECTOR3(1, 0, 5)));
    EXPECT_TRUE(Near(D3DXVECTOR3(to.x, to.y, to.z), D3DXVECTOR3(e.x, e.y, e.z)));
    EXPECT_EQ(to.colour, e.colour);
  }
  EXPECT_EQ(CRenderDevice::Instance()->GetOpenFrameCount(), 0u) << "its states are put back";
  overlay->Clear();
}

TEST_F(MeshTangentTest, TheBumpMapsSecondCoordinatePairAndZeroNormalsAreHonoured) {
  // Two texture pairs: the first maps u along x, the second along y.
  std::vector<float> floats;
  const float corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  for (const auto& p : corners) floats.insert(floats.end(), {p[0], p[1], 0, 0, 0, 0, p[0], p[1], p[1], p[0]});
  for (uint16_t index : {0, 1}) {
    SCOPED_TRACE(index == 0 ? "first pair" : "second pair");
    GeomObject owner("Bumpy");
    Material material;
    material.effect.bumpMap.m_TexCoordIndex = index;
    Mesh* mesh = MakeMesh(&owner, D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX2, floats, {0, 1, 2, 0, 2, 3});
    mesh->material = &material;
    mesh->BuildTangentFrames(false, false);
    const std::vector<float> frames = ReadFrames(*mesh);
    ASSERT_EQ(frames.size(), 24u);
    // A normal of length 0 counts as (0, 0, 1): the frames lie in the plane.
    EXPECT_TRUE(Near(D3DXVECTOR3(frames[0], frames[1], frames[2]), index == 0 ? D3DXVECTOR3(1, 0, 0) : D3DXVECTOR3(0, 1, 0)));
    EXPECT_TRUE(Near(D3DXVECTOR3(frames[3], frames[4], frames[5]), index == 0 ? D3DXVECTOR3(0, 1, 0) : D3DXVECTOR3(1, 0, 0)));
    mesh->material = nullptr;
  }
}

TEST_F(MeshTangentTest, AFailedBufferLeavesTheMeshAsItWasAndIsNotTriedAgain) {
  const struct {
    const char* name;
    int ration;  // buffers made before the refusal
  } cases[] = {{"vertex buffer refused", 0}, {"index buffer refused", 1}, {"frame stream refused", 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GeomObject owner("Refused");
    Mesh* mesh = MakeMesh(&owner, kPosNormalTex, TexturedVertices(kMirrored), kMirroredIndices);
    mesh->skinData.assign(4, SkinVertexData{{1, 0, 0}, {0, 0xFF, 0xFF, 0xFF}});
    IDirect3DVertexBuffer8** vertexBuffer = mesh->vertexBuffer;
    IDirect3DIndexBuffer8** indexBuffer = mesh->indexBuffer;
    const std::vector<uint8_t> bytes = mesh->vertexBytes;
    const uint32_t start = mesh->startIndex;

    mesh_test::RationedDevice rationed(device_, c.ration);
    CRenderDevice::Instance()->ResetCache(&rationed);
    mesh->LoadOrBuildTangents();
    CRenderDevice::Instance()->ResetCache(device_);

    EXPECT_TRUE(mesh->tangentBuildFailed);
    EXPECT_EQ(mesh->vertexBuffer, vertexBuffer);
    EXPECT_EQ(mesh->indexBuffer, indexBuffer);
    EXPECT_EQ(mesh->vertexCount, 4u);
    EXPECT_EQ(mesh->faceCount, 2u);
    EXPECT_EQ(mesh->startIndex, start);
    EXPECT_EQ(mesh->vertexBytes, bytes);
    EXPECT_EQ(mesh->skinData.size(), 4u);
    EXPECT_EQ(mesh->GetActiveTangentStream(), nullptr);
    // Once failed, a later request (with buffers to spare) builds nothing.
    mesh->LoadOrBuildTangents();
    EXPECT_EQ(mesh->GetActiveTangentStream(), nullptr);
    EXPECT_EQ(mesh->vertexCount, 4u);
  }
}

// Each triangle corner of the mesh as drawn: the triangle's position sum,
// the corner's position, and the tangent x and binormal y of its frame.
std::vector<std::vector<float>> CornerFrames(const Mesh& mesh) {
  const std::vector<float> frames = ReadFrames(mesh);
  std::vector<std::vector<float>> corners;
  auto position = [&](uint32_t v) {
    float p[3];
    std::memcpy(p, mesh.vertexBytes.data() + size_t(v) * mesh.stride, 12);
    return D3DXVECTOR3(p[0], p[1], p[2]);
  };
  for (size_t i = 0; i + 2 < mesh.indices.size(); i += 3) {
    const D3DXVECTOR3 sum = position(mesh.indices[i]) + position(mesh.indices[i + 1]) + position(mesh.indices[i + 2]);
    for (size_t k = 0; k < 3; ++k) {
      const uint32_t v = mesh.indices[i + k];
      const D3DXVECTOR3 p = position(v);
      corners.push_back({sum.x, sum.y, p.x, p.y, frames.at(v * 6 + 0), frames.at(v * 6 + 4)});
    }
  }
  std::sort(corners.begin(), corners.end());
  return corners;
}

// A clone with buffers of its own may have its vertices reordered by the
// optimiser: every triangle corner keeps the frame it has in the source.
TEST_F(MeshTangentTest, AReorderedCloneKeepsEachCornersFrame) {
  GeomObject owner("Mirrored");
  // The second triangle first, so that the optimiser's first-use order moves
  // the vertices.
  Mesh* mesh = MakeMesh(&owner, kPosNormalTex, TexturedVertices(kMirrored), {1, 3, 2, 0, 1, 2});
  mesh->LoadOrBuildTangents();
  ASSERT_FALSE(mesh->tangentBuildFailed);
  mesh->optimised = true;  // as a single-frame mesh read from a package is
  Mesh* clone = mesh->CloneWithOwnBuffers();
  clone->AddRef();
  ASSERT_NE(clone->vertexBytes, mesh->vertexBytes) << "the fixture must make the optimiser reorder";
  ASSERT_NE(clone->GetActiveTangentStream(), nullptr);
  EXPECT_NE(clone->GetActiveTangentStream(), mesh->GetActiveTangentStream());
  EXPECT_EQ(CornerFrames(*clone), CornerFrames(*mesh));
  clone->Release();
}

// A morphing mesh whose tangent preparation split vertices takes shapes of
// the record's vertex count, and each split-off vertex follows its source.
TEST_F(MeshTangentTest, MorphShapesHoldTheRecordsVerticesAndSplitCopiesFollowTheirSource) {
  GeomObject owner("Mirrored");
  Mesh* mesh = MakeMesh(&owner, kPosNormalTex, TexturedVertices(kMirrored), kMirroredIndices);
  mesh->LoadOrBuildTangents();
  ASSERT_EQ(mesh->vertexCount, 6u);
  EXPECT_EQ(mesh->GetRecordVertexCount(), 4u);
  // A second preparation (the smoothed set) keeps the way back to the record.
  mesh->BuildTangentFrames(false, false);
  EXPECT_EQ(mesh->GetRecordVertexCount(), 4u);

  SoftwareMesh from, to;
  for (const Corner& c : kMirrored) {
    from.vertices.push_back({D3DXVECTOR3(c.x, c.y, 0), D3DXVECTOR3(0, 0, 1)});
    to.vertices.push_back({D3DXVECTOR3(c.x, c.y, 10 * (c.x + 1)), D3DXVECTOR3(1, 0, 0)});
  }
  mesh->Morph(from, to, 0.5f);
  const std::vector<float> gpu = ReadVertexBuffer(*mesh);
  ASSERT_EQ(gpu.size(), 6u * 8);
  for (uint32_t v = 0; v < 6; ++v) {
    const Corner& c = kMirrored[mesh->recordMapping[v]];
    EXPECT_FLOAT_EQ(gpu[v * 8 + 0], c.x) << v;
    EXPECT_FLOAT_EQ(gpu[v * 8 + 2], 5 * (c.x + 1)) << v;
    EXPECT_FLOAT_EQ(gpu[v * 8 + 3], 0.5f) << v;
  }
}

// The smoothed normals computed the plain way: for every vertex, the sum of
// the unit face normals of every triangle corner in its 0.25-unit cell.
std::vector<D3DXVECTOR3> ComputedSmoothNormals(const std::vector<D3DXVECTOR3>& p, const std::vector<uint16_t>& indices) {
  auto cell = [](const D3DXVECTOR3& v) {
    return std::make_tuple(int(std::trunc(v.x * 4)), int(std::trunc(v.y * 4)), int(std::trunc(v.z * 4)));
  };
  std::vector<D3DXVECTOR3> out(p.size(), D3DXVECTOR3(0, 0, 0));
  for (size_t v = 0; v < p.size(); ++v) {
    D3DXVECTOR3 sum(0, 0, 0);
    bool any = false;
    for (size_t i = 0; i < indices.size(); i += 3) {
      const D3DXVECTOR3 &a = p[indices[i]], &b = p[indices[i + 1]], &c = p[indices[i + 2]];
      D3DXVECTOR3 n, e1 = c - a, e2 = b - a;
      D3DXVec3Cross(&n, &e1, &e2);
      D3DXVec3Normalize(&n, &n);
      for (const D3DXVECTOR3* corner : {&a, &b, &c})
        if (cell(*corner) == cell(p[v])) sum += n, any = true;
    }
    if (any) D3DXVec3Normalize(&out[v], &sum);
  }
  return out;
}

TEST_F(MeshTangentTest, TheSmoothedSetAveragesFaceNormalsPerCellAndIsUploadedOnlyWhenChosen) {
  // A roof: two slopes meeting along the ridge x = -0.1 / 0.1 (the same
  // cell, 0), with eaves at x = +-1; and a flat triangle with a corner at
  // 0.24 beside one at 0.25 (cells 0 and 1), the latter also a corner of an
  // upright triangle.
  const std::vector<D3DXVECTOR3> positions = {{-1, 0, 0},    {-1, 1, 0},    {-0.1f, 0, 1},  {-0.1f, 1, 1},
                                              {0.1f, 0, 1},  {0.1f, 1, 1},  {1, 0, 0},      {1, 1, 0},
                                              {0.24f, 2, 0}, {0.25f, 2, 0}, {0.24f, 3, 0},  {0.25f, 2, 1},
                                              {0.5f, 2, 0}};
  const std::vector<uint16_t> indices = {0, 1, 2, 1, 3, 2, 4, 5, 6, 5, 7, 6, 8, 9, 10, 9, 11, 12};
  std::vector<float> floats;
  for (const D3DXVECTOR3& p : positions) floats.insert(floats.end(), {p.x, p.y, p.z, 0, 0, 1});
  GeomObject owner("Roof");
  Mesh* mesh = MakeMesh(&owner, D3DFVF_XYZ | D3DFVF_NORMAL, floats, indices);
  mesh->smoothNormals = true;

  mesh->SelectVertexSet(true);
  ASSERT_TRUE(mesh->smoothedBuilt);
  const std::vector<D3DXVECTOR3> expected = ComputedSmoothNormals(positions, indices);
  const std::vector<float> uploaded = ReadVertexBuffer(*mesh);
  for (size_t v = 0; v < positions.size(); ++v) {
    SCOPED_TRACE("vertex " + std::to_string(v));
    D3DXVECTOR3 n;
    std::memcpy(&n, mesh->smoothedVertexBytes.data() + v * 24 + 12, 12);
    EXPECT_TRUE(Near(n, expected[v]));
    EXPECT_TRUE(Near(D3DXVECTOR3(uploaded[v * 6 + 3], uploaded[v * 6 + 4], uploaded[v * 6 + 5]), expected[v]));
  }
  // The ridge's two sides share a cell and so one normal, which is neither
  // slope's; 0.24 and 0.25 do not share one.
  EXPECT_TRUE(Near(expected[2], expected[4]));
  EXPECT_FALSE(Near(expected[2], expected[0]));
  EXPECT_FALSE(Near(expected[8], expected[9]));

  // Back to the plain set, and nothing uploaded while the choice stands.
  mesh->SelectVertexSet(false);
  EXPECT_EQ(ReadVertexBuffer(*mesh)[5], 1.0f);
  mesh_test::WriteVertexBuffer(*mesh, std::vector<float>(floats.size(), 7.0f));
  mesh->SelectVertexSet(false);
  EXPECT_EQ(ReadVertexBuffer(*mesh)[0], 7.0f);
}

// Serves files of one folder to the main storage (the cache files are read
// through it); lives as long as the main storage.
class FolderStorage : public Storage::IStorage {
 public:
  std::string folder;
  Storage::IStorageFile* OpenFile(const char* name) override {
    std::ifstream in(folder + "/" + name, std::ios::binary);
    if (!in || folder.empty()) return nullptr;
    auto bytes = std::make_shared<std::vector<uint8_t>>((std::istreambuf_iterator<char>(in)),
                                                        std::istreambuf_iterator<char>());
    return new Storage::CSSSFile(bytes);
  }
  void CloseFile(Storage::IStorageFile* file) override { delete file; }
  bool ListFiles(const char*, std::vector<std::string>*) override { return false; }
};

std::vector<uint8_t> ReadDiskFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteDiskFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

class MeshCacheTest : public MeshTangentTest {
 protected:
  void SetUp() override {
    MeshTangentTest::SetUp();
    static FolderStorage* storage = [] {
      auto* s = new FolderStorage;
      Storage::CMainStorage::Instance()->AddStorage(s);
      return s;
    }();
    m_Storage = storage;
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    m_Previous = here;
    m_Folder = ::testing::TempDir() + "mesh_cache_" + std::to_string(getpid());
    std::string command = "mkdir -p '" + m_Folder + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    ASSERT_EQ(chdir(m_Folder.c_str()), 0);
    m_Storage->folder = m_Folder;
    Mesh::SetCacheEnabled(true);
  }
  void TearDown() override {
    Mesh::SetCacheEnabled(false);
    m_Storage->folder.clear();
    EXPECT_EQ(chdir(m_Previous.c_str()), 0);
    std::system(("rm -rf '" + m_Folder + "'").c_str());
    MeshTangentTest::TearDown();
  }

  FolderStorage* m_Storage = nullptr;
  std::string m_Folder, m_Previous;
};

TEST_F(MeshCacheTest, ACachedSetIsTakenAsWrittenAndADamagedOneIsComputedAgain) {
  GeomObject owner("Cached");
  Mesh* computed = MakeMesh(&owner, kPosNormalTex, TexturedVertices(kMirrored), kMirroredIndices);
  const std::string mend = m_Folder + "/Cached0.mend", tbn = m_Folder + "/Cached0.tbn";
  // A link planted under a name one could guess for the temporary file is
  // never followed.
  const std::string victim = m_Folder + "/victim";
  WriteDiskFile(victim, {1, 2, 3});
  ASSERT_EQ(symlink(victim.c_str(), (mend + ".tmp").c_str()), 0);
  computed->LoadOrBuildTangents();
  const std::vector<uint8_t> vertexFile = ReadDiskFile(mend), tangentFile = ReadDiskFile(tbn);
  ASSERT_EQ(vertexFile.size(), 4u + 6 * 4 + 4 + 6 * 4) << "written whole";
  ASSERT_EQ(tangentFile.size(), 6u * 24);
  EXPECT_EQ(ReadDiskFile(victim), (std::vector<uint8_t>{1, 2, 3}));

  // A marked frame shows that the next mesh takes the file and computes
  // nothing.
  std::vector<uint8_t> marked = tangentFile;
  const float mark = 0.5f;
  std::memcpy(marked.data(), &mark, 4);
  WriteDiskFile(tbn, marked);
  GeomObject second("Cached");
  Mesh* cached = MakeMesh(&second, kPosNormalTex, TexturedVertices(kMirrored), kMirroredIndices);
  cached->LoadOrBuildTangents();
  EXPECT_EQ(cached->vertexCount, computed->vertexCount);
  EXPECT_EQ(cached->vertexMapping, computed->vertexMapping);
  EXPECT_EQ(cached->indices, computed->indices);
  EXPECT_EQ(cached->vertexBytes, computed->vertexBytes);
  std::vector<float> frames = ReadFrames(*cached), expected = ReadFrames(*computed);
  expected[0] = mark;
  EXPECT_EQ(frames, expected);

  // Damaged caches are refused with a line and the set is computed.
  auto withU32 = [&](size_t offset, uint32_t value) {
    std::vector<uint8_t> bytes = vertexFile;
    std::memcpy(bytes.data() + offset, &value, 4);
    return bytes;
  };
  const struct {
    const char* name;
    std::vector<uint8_t> vertexFile;
    std::vector<uint8_t> tangentFile;
  } damaged[] = {
      {"vertex file cut", std::vector<uint8_t>(vertexFile.begin(), vertexFile.end() - 4), tangentFile},
      {"tangent file cut", vertexFile, std::vector<uint8_t>(tangentFile.begin(), tangentFile.end() - 1)},
      {"mapping entry past the vertices", withU32(4 + 4 * 4, 4), tangentFile},
      {"index past the prepared vertices", withU32(8 + 6 * 4, 6), tangentFile},
      {"huge vertex count", withU32(0, 0xFFFFFFF0u), tangentFile},
      {"empty vertex file", {}, tangentFile},
  };
  for (const auto& d : damaged) {
    SCOPED_TRACE(d.name);
    WriteDiskFile(mend, d.vertexFile);
    WriteDiskFile(tbn, d.tangentFile);
    LogSince log;
    GeomObject third("Cached");
    Mesh* mesh = MakeMesh(&third, kPosNormalTex, TexturedVertices(kMirrored), kMirroredIndices);
    mesh->LoadOrBuildTangents();
    EXPECT_NE(log.Text().find("Cached0.mend refused"), std::string::npos) << log.Text();
    EXPECT_EQ(mesh->vertexMapping, computed->vertexMapping);
    EXPECT_EQ(ReadFrames(*mesh), ReadFrames(*computed));
    // The computed build wrote the cache again, whole.
    EXPECT_EQ(ReadDiskFile(mend), vertexFile);
  }
}

TEST_F(MeshTangentTest, TheCacheStaysSwitchedOffUnlessACallerSwitchesItOn) {
  EXPECT_FALSE(Mesh::IsCacheEnabled());
  GeomObject owner("NoCacheFiles");
  Mesh* mesh = MakeMesh(&owner, kPosNormalTex, TexturedVertices(kMirrored), kMirroredIndices);
  mesh->LoadOrBuildTangents();
  EXPECT_NE(mesh->GetActiveTangentStream(), nullptr);
  EXPECT_TRUE(ReadDiskFile("NoCacheFiles0.mend").empty());
}

}  // namespace
