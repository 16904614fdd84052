// The grass modifier on a mesh in a null-backend vertex buffer.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "MeshFixtures.h"
#include "d3d8_platform.h"
#include "scene/GrassModifier.h"

namespace {

using mesh_test::MakeMesh;
using mesh_test::ReadVertexBuffer;
using mesh_test::WriteVertexBuffer;

constexpr uint32_t kPosNormal = D3DFVF_XYZ | D3DFVF_NORMAL;
constexpr float kPi = 3.14159265358979f;

class GrassModifierTest : public mesh_test::NullDeviceTest {};

TEST_F(GrassModifierTest, BladesSwayOnCirclesThatGrowWithHeight) {
  GeomObject grass("Grass01");
  // x, y, z, then a normal that the modifier must leave alone.
  const std::vector<float> vertices = {
      0, 0, 100, 0.1f, 0.2f, 0.3f,  // a tip at full height: radius 1, phase 2 pi
      5, 7, 0,   0.4f, 0.5f, 0.6f,  // a root
      0, 0, 50,  0.7f, 0.8f, 0.9f,  // half way up
      10, 0, 50, 1.0f, 1.1f, 1.2f,  // its neighbour, out of step
  };
  Mesh* mesh = MakeMesh(&grass, kPosNormal, vertices, {0, 1, 2, 1, 2, 3});
  GrassModifier modifier(100.0f, kPi);
  EXPECT_STREQ(modifier.GetTypeName(), "GrassModifier");
  grass.AddModifier(&modifier);
  grass.UpdateTree();
  ASSERT_TRUE(modifier.IsCaptured());

  const std::vector<float> v = ReadVertexBuffer(*mesh);
  const struct {
    const char* name;
    int vertex;
    float x, y;
  } cases[] = {
      {"tip at full height", 0, 1.0f, 0.0f},
      {"root", 1, 5.0f, 7.0f},
      {"half height", 2, 0.5f * std::cos(1.5f * kPi), 0.5f * std::sin(1.5f * kPi)},
      {"neighbour", 3, 10.0f + 0.5f * std::cos(1.5f * kPi + 0.1f), 0.5f * std::sin(1.5f * kPi + 0.1f)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(v[c.vertex * 6 + 0], c.x, 1e-5f);
    EXPECT_NEAR(v[c.vertex * 6 + 1], c.y, 1e-5f);
    for (int k = 2; k < 6; ++k) EXPECT_EQ(v[c.vertex * 6 + k], vertices[c.vertex * 6 + k]) << "float " << k;
  }
  // Neighbours at one height are not moved the same way.
  EXPECT_GT(std::fabs((v[18] - 10.0f) - v[12]) + std::fabs(v[19] - v[13]), 0.01f);

  // The next frames write the grass's own buffer whole, from the copy:
  // nothing is read back.
  d3d8::DeviceStatistics before, after;
  ASSERT_TRUE(d3d8::GetDeviceStatistics(device_, &before));
  grass.UpdateTree();
  ASSERT_TRUE(d3d8::GetDeviceStatistics(device_, &after));
  EXPECT_EQ(after.readBacks, before.readBacks);
  EXPECT_EQ(ReadVertexBuffer(*mesh), v);
}

TEST_F(GrassModifierTest, TheFirstCopyStaysAndAZeroAngleFreezesTheLastPose) {
  GeomObject grass("Grass02");
  Mesh* mesh = MakeMesh(&grass, kPosNormal, {0, 0, 100, 0, 0, 1, 1, 2, 3, 0, 0, 1, 2, 2, 2, 0, 0, 1}, {0, 1, 2});
  GrassModifier modifier(100.0f, 0.0f);
  modifier.Apply(&grass);
  EXPECT_TRUE(modifier.IsCaptured()) << "the copy is taken even while the angle is 0";
  EXPECT_EQ(ReadVertexBuffer(*mesh)[0], 0.0f) << "angle 0 writes nothing";

  modifier.SetAngle(kPi);
  modifier.Apply(&grass);
  const std::vector<float> swayed = ReadVertexBuffer(*mesh);
  EXPECT_NEAR(swayed[0], 1.0f, 1e-5f);

  // A change of the buffer after the copy is overwritten from the copy.
  std::vector<float> moved = swayed;
  moved[0] = 42.0f;
  WriteVertexBuffer(*mesh, moved);
  modifier.Apply(&grass);
  EXPECT_NEAR(ReadVertexBuffer(*mesh)[0], 1.0f, 1e-5f);

  // Angle 0 (and anything within FLT_EPSILON of it) keeps the last pose
  // instead of returning to rest.
  for (float angle : {0.0f, 1e-8f, -1e-8f}) {
    modifier.SetAngle(angle);
    modifier.Apply(&grass);
    EXPECT_NEAR(ReadVertexBuffer(*mesh)[0], 1.0f, 1e-5f) << angle;
  }
}

// A single-frame mesh comes in a managed buffer, whose contents Direct3D 8
// keeps through a discarding lock: the grass moves its own vertices to a
// dynamic buffer in the same slot on its first frame, and the frames after
// read nothing back and sway as before.
TEST_F(GrassModifierTest, AGrassMeshInAManagedBufferIsSwayedInADynamicOne) {
  GeomObject grass("Grass03");
  const std::vector<float> vertices = {0, 0, 100, 0, 0, 1, 1, 2, 3, 0, 0, 1, 2, 2, 2, 0, 0, 1};
  Mesh* mesh = MakeMesh(&grass, kPosNormal, vertices, {0, 1, 2});
  IDirect3DVertexBuffer8* managed = nullptr;
  ASSERT_EQ(device_->CreateVertexBuffer(UINT(vertices.size() * 4), 0, kPosNormal, D3DPOOL_MANAGED, &managed), D3D_OK);
  (*mesh->vertexBuffer)->Release();
  *mesh->vertexBuffer = managed;
  WriteVertexBuffer(*mesh, vertices);

  GrassModifier modifier(100.0f, kPi);
  modifier.Apply(&grass);
  ASSERT_TRUE(modifier.IsCaptured());
  D3DVERTEXBUFFER_DESC desc{};
  ASSERT_EQ((*mesh->vertexBuffer)->GetDesc(&desc), D3D_OK);
  EXPECT_EQ(desc.Pool, D3DPOOL_DEFAULT);
  EXPECT_TRUE(desc.Usage & D3DUSAGE_DYNAMIC);
  EXPECT_NEAR(ReadVertexBuffer(*mesh)[0], 1.0f, 1e-5f);

  d3d8::DeviceStatistics before, after;
  ASSERT_TRUE(d3d8::GetDeviceStatistics(device_, &before));
  modifier.SetAngle(kPi / 2);
  modifier.Apply(&grass);
  ASSERT_TRUE(d3d8::GetDeviceStatistics(device_, &after));
  EXPECT_EQ(after.readBacks, before.readBacks);
  const std::vector<float> swayed = ReadVertexBuffer(*mesh);
  // The tip at height 100 of 100 on its circle of radius 1: phase pi.
  EXPECT_NEAR(swayed[0], -1.0f, 1e-5f);
  EXPECT_NEAR(swayed[1], 0.0f, 1e-5f);
  EXPECT_EQ(swayed[2], 100.0f);
  EXPECT_EQ(swayed[5], 1.0f) << "the normal stays";
}

TEST_F(GrassModifierTest, ObjectsWithoutAMeshToSwayAreLeftAlone) {
  GrassModifier modifier(100.0f, kPi);
  Object plain("Plain");
  modifier.Apply(&plain);
  modifier.Apply(nullptr);
  GeomObject empty("Empty");
  modifier.Apply(&empty);
  EXPECT_FALSE(modifier.IsCaptured());
  // A mesh whose buffer went with the device is skipped, not read.
  GeomObject gone("Gone");
  Mesh* mesh = MakeMesh(&gone, kPosNormal, {0, 0, 1, 0, 0, 1}, {});
  CRenderDevice::Instance()->ReleaseDevice();
  ASSERT_EQ(*mesh->vertexBuffer, nullptr);
  modifier.Apply(&gone);
  EXPECT_FALSE(modifier.IsCaptured());
}

}  // namespace
