// The scene record writers, checked field by field against the record layouts
// with a reader of the test's own.
#include "packagewriter/SceneRecords.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {
using namespace FileStorage;

// Steps through written bytes the way the layouts describe them.
class Cursor {
 public:
  explicit Cursor(const std::vector<uint8_t>& bytes) : m_Bytes(bytes) {}
  uint16_t U16() {
    Need(2);
    const uint16_t v = uint16_t(m_Bytes[m_At] | m_Bytes[m_At + 1] << 8);
    m_At += 2;
    return v;
  }
  uint32_t U32() {
    Need(4);
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t(m_Bytes[m_At + i]) << (8 * i);
    m_At += 4;
    return v;
  }
  float Float() {
    const uint32_t bits = U32();
    float v;
    memcpy(&v, &bits, 4);
    return v;
  }
  std::string String() {
    const uint16_t n = U16();
    Need(n);
    std::string s(m_Bytes.begin() + m_At, m_Bytes.begin() + m_At + n);
    m_At += n;
    return s;
  }
  uint8_t Byte() {
    Need(1);
    return m_Bytes[m_At++];
  }
  size_t Left() const { return m_Bytes.size() - m_At; }

 private:
  void Need(size_t n) {
    ASSERT_LE(m_At + n, m_Bytes.size()) << "record ends early";
  }
  const std::vector<uint8_t>& m_Bytes;
  size_t m_At = 0;
};

ObjectPart TwoKeys(const std::string& parent) {
  ObjectPart part;
  part.parent = parent;
  ObjectKey first, second;
  first.timeMs = 100;
  first.matrix[12] = 5.0f;
  second.timeMs = 2500;
  second.matrix[13] = -7.0f;
  part.keys = {first, second};
  return part;
}

void ExpectTwoKeys(Cursor& c, const std::string& parent) {
  EXPECT_EQ(c.String(), parent);
  EXPECT_EQ(c.U32(), 100u) << "start time is the first key's";
  EXPECT_EQ(c.U32(), 2500u) << "end time is the last key's";
  ASSERT_EQ(c.U16(), 2u);
  for (int k = 0; k < 2; ++k) {
    EXPECT_EQ(c.U32(), k == 0 ? 100u : 2500u);
    float m[16];
    for (float& v : m) v = c.Float();
    EXPECT_EQ(m[0], 1.0f);
    EXPECT_EQ(m[15], 1.0f);
    EXPECT_EQ(m[12], k == 0 ? 5.0f : 0.0f) << "translation sits in the fourth row";
    EXPECT_EQ(m[13], k == 0 ? 0.0f : -7.0f);
  }
}

MeshRecord Triangle(uint32_t fvf, const std::string& material) {
  MeshRecord mesh;
  mesh.fvf = fvf;
  mesh.vertexCount = 3;
  mesh.vertices.resize(3 * FvfStride(fvf));
  for (size_t i = 0; i < mesh.vertices.size(); ++i) mesh.vertices[i] = uint8_t(i * 7);
  mesh.indices = {0, 2, 1};
  mesh.material = material;
  return mesh;
}

TEST(SceneRecordsTest, FvfStridesFollowTheFormatBits) {
  const struct {
    const char* name;
    uint32_t fvf;
    uint32_t stride;
  } cases[] = {
      {"position", 0x002, 12},
      {"position normal texture", 0x112, 32},
      {"skinned position normal texture", 0x111c, 48},
      {"position diffuse", 0x042, 16},
      {"two texture sets", 0x212, 40},
      {"one-float second set", 0xC0212, 36},
      {"three-float first set", 0x10112, 36},
      {"no position", 0x010, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(FvfStride(c.fvf), c.stride) << c.name;
}

TEST(SceneRecordsTest, GeometryRecordHoldsObjectPartFramesAndMeshes) {
  GeomObjectRecord record;
  record.object = TwoKeys("Parent01");
  MeshFrame frame;
  frame.timeMs = 33;
  frame.meshes = {Triangle(0x112, "Bronze01"), Triangle(0x002, "")};
  record.frames = {frame};
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(WriteGeomObjectRecord(record, bytes));

  Cursor c(bytes);
  ExpectTwoKeys(c, "Parent01");
  ASSERT_EQ(c.U16(), 1u) << "frame count";
  EXPECT_EQ(c.U32(), 33u) << "frame time";
  ASSERT_EQ(c.U16(), 2u) << "mesh count";
  for (const MeshRecord& mesh : frame.meshes) {
    EXPECT_EQ(c.U32(), mesh.fvf);
    EXPECT_EQ(c.U16(), 3u) << "vertex count";
    ASSERT_EQ(c.U32(), mesh.vertices.size()) << "vertex block size";
    for (uint8_t expected : mesh.vertices) EXPECT_EQ(c.Byte(), expected);
    EXPECT_EQ(c.U16(), 3u) << "index count";
    EXPECT_EQ(c.U32(), 6u) << "index block size in bytes";
    EXPECT_EQ(c.U16(), 0u);
    EXPECT_EQ(c.U16(), 2u);
    EXPECT_EQ(c.U16(), 1u);
    EXPECT_EQ(c.String(), mesh.material) << "an unskinned mesh ends with its material";
  }
  EXPECT_EQ(c.Left(), 0u);
}

TEST(SceneRecordsTest, SkinnedMeshEndsWithItsBoneList) {
  GeomObjectRecord record;
  record.object.keys.resize(1);
  MeshRecord mesh = Triangle(0x111c, "Snail");
  mesh.bones = {{"Snail_bone_tail01", 0}, {"Snail_bone_body02", 6}};
  record.frames = {MeshFrame{0, {mesh}}};
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(WriteGeomObjectRecord(record, bytes));

  Cursor c(bytes);
  EXPECT_EQ(c.String(), "Scene Root") << "top-level objects name the root";
  EXPECT_EQ(c.U32(), 0u);
  EXPECT_EQ(c.U32(), 0u);
  ASSERT_EQ(c.U16(), 1u);
  for (int i = 0; i < 17; ++i) c.U32();
  ASSERT_EQ(c.U16(), 1u);
  EXPECT_EQ(c.U32(), 0u);
  ASSERT_EQ(c.U16(), 1u);
  EXPECT_EQ(c.U32(), 0x111cu);
  EXPECT_EQ(c.U16(), 3u);
  ASSERT_EQ(c.U32(), 3u * 48u) << "skinned stride: position, three weights, packed indices, normal, uv";
  for (int i = 0; i < 3 * 48; ++i) c.Byte();
  c.U16();
  ASSERT_EQ(c.U32(), 6u);
  for (int i = 0; i < 3; ++i) c.U16();
  EXPECT_EQ(c.String(), "Snail");
  ASSERT_EQ(c.U16(), 2u) << "bone count";
  EXPECT_EQ(c.String(), "Snail_bone_tail01");
  EXPECT_EQ(c.U16(), 0u);
  EXPECT_EQ(c.String(), "Snail_bone_body02");
  EXPECT_EQ(c.U16(), 6u);
  EXPECT_EQ(c.Left(), 0u);
}

TEST(SceneRecordsTest, HierarchyNodeHasNoFrames) {
  GeomObjectRecord record;
  record.object.keys.resize(1);
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(WriteGeomObjectRecord(record, bytes));
  EXPECT_EQ(bytes.size(), 2u + 10u + 4u + 4u + 2u + 68u + 2u);
  Cursor c(bytes);
  c.String();
  c.U32();
  c.U32();
  c.U16();
  for (int i = 0; i < 17; ++i) c.U32();
  EXPECT_EQ(c.U16(), 0u) << "frame count";
}

TEST(SceneRecordsTest, CameraRecordIsObjectPartAndProjection) {
  CameraRecord record;
  record.object = TwoKeys("Scene Root");
  for (int i = 0; i < 16; ++i) record.projection[i] = float(i) * 0.5f;
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(WriteCameraRecord(record, bytes));
  Cursor c(bytes);
  ExpectTwoKeys(c, "Scene Root");
  for (int i = 0; i < 16; ++i) EXPECT_EQ(c.Float(), float(i) * 0.5f) << "projection element " << i;
  EXPECT_EQ(c.Left(), 0u);
}

TEST(SceneRecordsTest, LightRecordHoldsTheLightAndItsExcludedNames) {
  LightRecord record;
  record.object = TwoKeys("Sun");
  record.type = 3;
  const float diffuse[4] = {0.9f, 0.8f, 0.7f, 1.0f};
  memcpy(record.diffuse, diffuse, sizeof(diffuse));
  record.direction[0] = 0.25f;
  record.range = 1000.0f;
  record.phi = 0.75f;
  record.excluded = {"Leaf01", "Coin01"};
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(WriteLightRecord(record, bytes));

  Cursor c(bytes);
  ExpectTwoKeys(c, "Sun");
  const size_t lightStart = c.Left();
  EXPECT_EQ(c.U32(), 3u) << "type";
  for (float v : diffuse) EXPECT_EQ(c.Float(), v) << "diffuse";
  for (int i = 0; i < 4; ++i) EXPECT_EQ(c.Float(), 1.0f) << "specular";
  for (int i = 0; i < 4; ++i) EXPECT_EQ(c.Float(), 0.0f) << "ambient";
  for (int i = 0; i < 3; ++i) EXPECT_EQ(c.Float(), 0.0f) << "position";
  EXPECT_EQ(c.Float(), 0.25f) << "direction x";
  EXPECT_EQ(c.Float(), 0.0f);
  EXPECT_EQ(c.Float(), -1.0f);
  EXPECT_EQ(c.Float(), 1000.0f) << "range";
  EXPECT_EQ(c.Float(), 0.0f) << "falloff";
  EXPECT_EQ(c.Float(), 1.0f) << "attenuation 0";
  EXPECT_EQ(c.Float(), 0.0f);
  EXPECT_EQ(c.Float(), 0.0f);
  EXPECT_EQ(c.Float(), 0.0f) << "theta";
  EXPECT_EQ(c.Float(), 0.75f) << "phi";
  EXPECT_EQ(lightStart - c.Left(), 104u) << "the light description's size";
  ASSERT_EQ(c.U16(), 2u);
  EXPECT_EQ(c.String(), "Leaf01");
  EXPECT_EQ(c.String(), "Coin01");
  EXPECT_EQ(c.Left(), 0u);
}

TEST(SceneRecordsTest, EnvironmentRecordIsColourBytesAndNames) {
  EnvironmentRecord record;
  record.red = 0x12;
  record.green = 0x34;
  record.blue = 0x56;
  record.excluded = {"W_glass01"};
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(WriteEnvironmentRecord(record, bytes));
  const std::vector<uint8_t> expected = {0x12, 0x34, 0x56, 0x00, 1, 0, 9, 0,
                                         'W', '_', 'g', 'l', 'a', 's', 's', '0', '1'};
  EXPECT_EQ(bytes, expected);
}

TEST(SceneRecordsTest, DataTheLayoutCannotHoldIsRefusedWithoutOutput) {
  auto geom = [](void (*spoil)(GeomObjectRecord&)) {
    GeomObjectRecord record;
    record.object.keys.resize(1);
    record.frames = {MeshFrame{0, {Triangle(0x112, "M")}}};
    spoil(record);
    return record;
  };
  const struct {
    const char* name;
    GeomObjectRecord record;
  } cases[] = {
      {"no key", geom([](GeomObjectRecord& r) { r.object.keys.clear(); })},
      {"keys out of order",
       geom([](GeomObjectRecord& r) {
         r.object.keys.resize(2);
         r.object.keys[0].timeMs = 10;
       })},
      {"vertex block of the wrong size", geom([](GeomObjectRecord& r) { r.frames[0].meshes[0].vertices.pop_back(); })},
      {"index beyond the vertices", geom([](GeomObjectRecord& r) { r.frames[0].meshes[0].indices[1] = 3; })},
      {"indices not in threes", geom([](GeomObjectRecord& r) { r.frames[0].meshes[0].indices.push_back(0); })},
      {"more indices than the count holds",
       geom([](GeomObjectRecord& r) { r.frames[0].meshes[0].indices.resize(65535 + 3, 0); })},
      {"bones on an unskinned mesh", geom([](GeomObjectRecord& r) { r.frames[0].meshes[0].bones = {{"b", 0}}; })},
      {"material name too long", geom([](GeomObjectRecord& r) { r.frames[0].meshes[0].material.assign(70000, 'x'); })},
      {"format without position", geom([](GeomObjectRecord& r) { r.frames[0].meshes[0].fvf = 0x010; })},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> out = {42};
    EXPECT_FALSE(WriteGeomObjectRecord(c.record, out)) << c.name;
    EXPECT_EQ(out, std::vector<uint8_t>{42}) << c.name;
  }
  CameraRecord camera;
  std::vector<uint8_t> out;
  EXPECT_FALSE(WriteCameraRecord(camera, out)) << "a camera without key";
  LightRecord light;
  light.object.keys.resize(1);
  light.excluded = {std::string(70000, 'x')};
  EXPECT_FALSE(WriteLightRecord(light, out)) << "an excluded name too long";
  EXPECT_TRUE(out.empty());
}
}  // namespace
