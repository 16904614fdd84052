// Meshes, geometry objects and scenes on the Direct3D 8 layer's null backend
// (no display): mesh records (plain, skinned, damaged), the shared index
// buffer's growth, morphing into the vertex buffer, ray tests, the scene's
// registries and render lists, and loading packages built here, damaged
// entries included.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "DeviceFixture.h"
#include "SceneTestSupport.h"
#include "d3dapp/BitmapFont.h"
#include "d3dapp/RenderDevice.h"
#include "d3dapp/TextLayer.h"
#include "graphics/effects/Material.h"
#include "packagewriter/PackageWriter.h"
#include "scene/Camera.h"
#include "scene/GeomObject.h"
#include "scene/Light.h"
#include "scene/Mesh.h"
#include "scene/OccluderSet.h"
#include "scene/Scene.h"
#include "scene/SkinningModifier.h"
#include "utils/FileStorage.h"
#include "utils/Log.h"

namespace {

using scene_test::Identity;
using scene_test::RecordBytes;
using scene_test::Translation;

// This runs as a static initialiser, so the variables are set before main and before a fixture
// asks for a device. The final 1 overwrites a value inherited from the shell, and the capability
// variable is removed so that a developer's setting can't change what the tests see. The bool only
// gives the lambda something to initialise.
const bool kHeadless = [] {
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  setenv("QUILLOMER_D3D_BACKEND", "null", 1);
  unsetenv("QUILLOMER_D3D_CAPS");
  return true;
}();

constexpr uint32_t kPosNormal = D3DFVF_XYZ | D3DFVF_NORMAL;  // 24 bytes
constexpr uint32_t kPosColour = D3DFVF_XYZ | D3DFVF_DIFFUSE;  // 16 bytes

struct Vertex {
  float x, y, z, nx, ny, nz;
};

// A mesh record: vertices of the given format, the indices, the material.
struct MeshData {
  // Fits the six floats a vertex that Square writes. A test that changes the format must supply
  // floats for the new stride, or mean the mismatch as damage.
  uint32_t fvf = kPosNormal;
  std::vector<float> floats;  // vertexCount x stride / 4 values
  std::vector<uint16_t> indices;
  std::string material;
  // Bone name and number, written only when the format has a skinning bit.
  std::vector<std::pair<std::string, uint16_t>> bones;
  // Fields written as given instead of derived, to damage the record.
  int32_t vertexCount = -1;
  // Negative means derive the value from the data. Anything from 0 up is written as it stands, so
  // a count of zero can be forced too.
  int32_t vertexBytes = -1;
  int32_t indexCount = -1;
};

// Writes the fields in the order the mesh reader takes them. The vertex and index data go out
// whole even when a count or size is overridden, so a damaged record differs from a good one in
// that field alone. A Square has 96 vertex bytes at stride 24, so its derived count is 4.
void WriteMesh(RecordBytes& r, const MeshData& m) {
  // The format must have a stride above zero, because the vertex count is found by dividing by it.
  const uint32_t stride = D3DXGetFVFVertexSize(m.fvf);
  const uint32_t bytes = uint32_t(m.floats.size() * 4);
  r.U32(m.fvf);
  r.U16(uint16_t(m.vertexCount >= 0 ? m.vertexCount : bytes / stride));
  r.U32(m.vertexBytes >= 0 ? uint32_t(m.vertexBytes) : bytes);
  r.Raw(m.floats.data(), bytes);
  // Only the count can be overridden; the byte size after it is always the true one. The two can
  // therefore contradict each other, which the first mesh test uses to show which one the reader
  // follows.
  r.U16(uint16_t(m.indexCount >= 0 ? m.indexCount : m.indices.size()));
  r.U32(uint32_t(m.indices.size() * 2));
  r.Raw(m.indices.data(), m.indices.size() * 2);
  r.Str(m.material);
  // Any one of the skinning bits adds the bone list, even an empty one. A record with the bits but
  // no bones still carries a count of 0 here.
  if (m.fvf & kSkinnedFvfBits) {
    r.U16(uint16_t(m.bones.size()));
    for (const auto& bone : m.bones) r.Str(bone.first).U16(bone.second);
  }
}

// A square in the z = height plane from (x0, y0) to (x1, y1), normals up.
MeshData Square(float x0, float y0, float x1, float y1, float height, const std::string& material = "") {
  MeshData m;
  // The corners run (x0, y0), (x1, y0), (x1, y1), (x0, y1), each with six floats. Vertex v
  // therefore starts at float v * 6, with its normal at offsets 3 to 5, and tests that patch
  // single values rely on this.
  m.floats = {x0, y0, height, 0, 0, 1, x1, y0, height, 0, 0, 1, x1, y1, height, 0, 0, 1, x0, y1, height, 0, 0, 1};
  // Two triangles sharing the diagonal from corner 0 to corner 2, so a square counts as 4 vertices
  // and 2 faces.
  m.indices = {0, 1, 2, 0, 2, 3};
  m.material = material;
  return m;
}

// A "GO" record: object part at the given place, then the frames.
std::vector<uint8_t> GeomRecord(const std::string& parent, const D3DXMATRIX& local,
                                const std::vector<std::pair<uint32_t, std::vector<MeshData>>>& frames) {
  // The object part gets a single matrix, paired with 0, so the object's place has no animation of
  // its own. Each frame then holds its time, its mesh count and its meshes. An empty frame list
  // makes a valid object without meshes.
  RecordBytes r;
  r.ObjectPart(parent, {{0, local}});
  r.U16(uint16_t(frames.size()));
  for (const auto& frame : frames) {
    r.U32(frame.first);
    r.U16(uint16_t(frame.second.size()));
    for (const MeshData& mesh : frame.second) WriteMesh(r, mesh);
  }
  return r.bytes;
}

std::vector<uint8_t> CameraRecord(const std::string& parent, const D3DXMATRIX& local) {
  RecordBytes r;
  r.ObjectPart(parent, {{0, local}});
  D3DXMATRIX projection;
  // A 60 degree view with square aspect, near plane 1 and far plane 1000. At distance 10 the view
  // reaches 10 * tan(30 degrees) = 5.77 units to each side; the frustum and label tests choose
  // their positions by that figure.
  D3DXMatrixPerspectiveFovLH(&projection, D3DX_PI / 3, 1.0f, 1.0f, 1000.0f);
  r.Matrix(projection);
  return r.bytes;
}

std::vector<uint8_t> LightRecord(const std::vector<std::string>& excluded) {
  RecordBytes r;
  r.ObjectPart("Scene Root", {{0, Identity()}});
  // The braces zero the whole structure. It is written as raw bytes, so fields not set below would
  // otherwise carry stack garbage into the package.
  D3DLIGHT8 light{};
  light.Type = D3DLIGHT_DIRECTIONAL;
  light.Diffuse = {1, 1, 1, 1};
  light.Direction = {0, 0, -1};
  r.Raw(&light, sizeof light);
  r.U16(uint16_t(excluded.size()));
  for (const std::string& name : excluded) r.Str(name);
  return r.bytes;
}

std::vector<uint8_t> EnvRecord(uint8_t red, uint8_t green, uint8_t blue, const std::vector<std::string>& excluded) {
  RecordBytes r;
  // The fourth byte is deliberately not 0xFF. The loading test expects 0xFF123456 from the bytes
  // 12 34 56, which shows that this byte doesn't end up as the colour's alpha.
  const uint8_t colour[4] = {red, green, blue, 0x77};
  r.Raw(colour, 4);
  r.U16(uint16_t(excluded.size()));
  for (const std::string& name : excluded) r.Str(name);
  return r.bytes;
}

std::vector<uint8_t> MaterialBytes() {
  FileStorage::CRecordWriter w;
  // Seventeen floats, the first eight 1 and the remaining nine 0. The counts and flags that follow
  // are 16 bits wide, and the zero map count ends the record.
  for (int i = 0; i < 17; ++i) w.WriteFloat(i < 8 ? 1.0f : 0.0f);
  w.WriteU16(0);  // alpha reference
  w.WriteU16(0);  // one-sided
  w.WriteU16(0);  // no maps
  return w.GetBytes();
}

// Gives the part of the global log written since this object was made, so lines from earlier tests
// can't satisfy or spoil a search. The log must not be cleared meanwhile: a start beyond the end
// of the text makes substr throw.
class LogSince {
 public:
  LogSince() : m_Start(g_Log.GetText().size()) {}
  std::string Text() const { return g_Log.GetText().substr(m_Start); }

 private:
  size_t m_Start;
};

// Ties the render device singleton to each test's own device and owns the scene under test.
// Helpers that return a value use EXPECT rather than ASSERT, since ASSERT works only in functions
// returning void; callers must check the result themselves.
class GeometryTest : public d3d8test::DeviceFixture {
 protected:
  void SetUp() override {
    // The base class goes first because it provides device_, which the singleton is then pointed
    // at.
    DeviceFixture::SetUp();
    CRenderDevice::Instance()->ResetCache(device_);
  }
  void TearDown() override {
    // Undoes the set-up in reverse. The scene goes while the device still exists, then the
    // singleton lets go of the device, and only then does the base class take it down.
    m_Scene.reset();
    CRenderDevice::Instance()->ReleaseDevice();
    CRenderDevice::Instance()->ResetCache(nullptr);
    DeviceFixture::TearDown();
  }

  // Writes the package to a file and loads it into a new scene.
  bool LoadPackage(FileStorage::CPackageWriter& writer, Scene::CLoadingProgressHandler* progress = nullptr) {
    // One file a test: ctest runs the cases side by side.
    m_Path = ::testing::TempDir() + "geometry_" + ::testing::UnitTest::GetInstance()->current_test_info()->name() +
             ".SSS";
    EXPECT_TRUE(writer.WriteFile(m_Path));
    m_Scene.reset(new Scene(device_));
    // Resource number 0xFFFF has no built-in package behind it, so a file that can't be used makes
    // this fail rather than quietly loading another scene.
    return m_Scene->Load(m_Path, 0xFFFF, progress);
  }

  // One mesh read from a record on its own.
  Mesh* ReadMesh(const MeshData& data, bool singleFrame, std::string* error, GeomObject* owner) {
    RecordBytes r;
    WriteMesh(r, data);
    FileStorage::CMemoryReader reader(r.bytes);
    FileStorage::CPackageWriter writer;
    // The only material entry this package holds. A record naming another material, apart from
    // "__none__", has nothing to be resolved against.
    writer.AddEntry("Mat", "M", MaterialBytes());
    const std::vector<uint8_t> bytes = writer.Build();
    FileStorage::CPackage package;
    // The bytes are a named local declared before this point and live until the function returns,
    // so they outlast the read.
    EXPECT_TRUE(package.OpenMemory(bytes.data(), bytes.size(), "mesh"));
    // Kept between calls within a test, so a material registered by one mesh can be found by the
    // next. The first test below reads the same record twice this way.
    if (!m_Scene) m_Scene.reset(new Scene(device_));
    Mesh* mesh = new Mesh(owner, m_Scene.get(), 0);
    // A refused mesh is deleted here and the caller gets null with the reason in error. A mesh
    // that reads well is handed over as a raw pointer; callers take a reference with AddRef and
    // drop it with Release.
    if (!mesh->Read(reader, package, singleFrame, error)) {
      delete mesh;
      return nullptr;
    }
    EXPECT_EQ(reader.GetRemaining(), 0u) << "the record is read whole";
    return mesh;
  }

  // Declared in the fixture so that TearDown can delete it before the device goes, even when an
  // ASSERT has left the test body early.
  std::unique_ptr<Scene> m_Scene;
  std::string m_Path;
};

// ---------------------------------------------------------------------------
// Mesh records

TEST_F(GeometryTest, MeshRecordsAreReadIntoCpuCopiesBoundsAndBuffers) {
  GeomObject owner("Owner");
  MeshData data = Square(-1, -2, 3, 4, 5, "Mat");
  // The record still holds 12 index bytes, that is 6 indices and 2 faces, which is what the checks
  // below expect in place of 99.
  data.indexCount = 99;  // disagrees: the byte size decides
  for (bool singleFrame : {true, false}) {
    SCOPED_TRACE(singleFrame ? "single frame (D3DX path)" : "morphing (buffer list)");
    std::string error;
    Mesh* mesh = ReadMesh(data, singleFrame, &error, &owner);
    ASSERT_NE(mesh, nullptr) << error;
    mesh->AddRef();
    EXPECT_EQ(mesh->vertexCount, 4u);
    EXPECT_EQ(mesh->faceCount, 2u);
    EXPECT_EQ(mesh->stride, 24u);
    EXPECT_EQ(mesh->optimised, singleFrame);
    // A single-frame mesh has a vertex buffer to itself. A morphing one sits in a buffer from the
    // shared list and must not free it.
    EXPECT_EQ(mesh->ownsVertexBuffer, singleFrame);
    ASSERT_NE(mesh->vertexBuffer, nullptr);
    ASSERT_NE(*mesh->vertexBuffer, nullptr);
    ASSERT_NE(mesh->indexBuffer, nullptr);
    EXPECT_EQ(mesh->minCorner, D3DXVECTOR3(-1, -2, 5));
    EXPECT_EQ(mesh->maxCorner, D3DXVECTOR3(3, 4, 5));
    // The square is flat, so z is 5 at every corner and these two checks pin down x and y only:
    // corner 2 takes both minima, corner 4 the largest x with the smallest y.
    EXPECT_EQ(mesh->corners[2], D3DXVECTOR3(-1, -2, 5));
    EXPECT_EQ(mesh->corners[4], D3DXVECTOR3(3, -2, 5));
    ASSERT_NE(mesh->material, nullptr);
    EXPECT_EQ(mesh->material->GetName(), "Mat");
    EXPECT_EQ(m_Scene->FindMaterial("Mat"), mesh->material) << "registered for the next mesh";
    EXPECT_EQ(mesh->cullModeOverride, 0u) << "one-sided material";
    // The GPU copy holds what the CPU copy holds.
    BYTE* data = nullptr;
    // A buffer from the list can hold other meshes too, so the mesh's vertices begin at
    // baseVertex, not at 0. Four vertices of 24 bytes make the 96.
    ASSERT_EQ((*mesh->vertexBuffer)->Lock(mesh->baseVertex * 24, 96, &data, D3DLOCK_READONLY), D3D_OK);
    EXPECT_EQ(std::memcmp(data, mesh->vertexBytes.data(), 96), 0);
    (*mesh->vertexBuffer)->Unlock();
    mesh->Release();
  }
}

TEST_F(GeometryTest, SkinnedRecordsLoseTheirWeightsIntoSkinRecordsAndKeepTheirBones) {
  GeomObject owner("Skinned");
  MeshData data;
  // Twelve floats a vertex: position (3), weights (3), packed bone numbers (1), normal (3),
  // texture coordinates (2), hence 48 bytes. Taking out the weights and the bone numbers removes
  // 16 bytes and leaves position, normal and one texture set, which is 0x112 with stride 32.
  data.fvf = D3DFVF_XYZB4 | D3DFVF_LASTBETA_UBYTE4 | D3DFVF_NORMAL | D3DFVF_TEX1;  // 0x111c
  ASSERT_EQ(D3DXGetFVFVertexSize(data.fvf), 48u);
  for (int v = 0; v < 3; ++v) {
    // One bone number to a byte, lowest byte first. Vertex 2 gets 0x03020102, so its first bone is
    // 2 and its last is still 3, as checked below.
    uint32_t packed = 0x03020100u + uint32_t(v);
    float packedFloat;
    // Copies the bit pattern. Assigning the integer to the float would convert its value and
    // destroy the four bytes.
    std::memcpy(&packedFloat, &packed, 4);
    const float vertex[12] = {float(v), 1, 2, 0.5f, 0.25f, 0.125f, packedFloat, 0, 0, 1, 0.1f * v, 0.2f};
    data.floats.insert(data.floats.end(), vertex, vertex + 12);
  }
  data.indices = {0, 1, 2};
  data.material = "__none__";
  data.bones = {{"Hip", 0}, {"Knee", 1}};
  std::string error;
  Mesh* mesh = ReadMesh(data, true, &error, &owner);
  ASSERT_NE(mesh, nullptr) << error;
  mesh->AddRef();
  EXPECT_EQ(mesh->fvf, 0x112u);
  EXPECT_EQ(mesh->stride, 32u);
  EXPECT_FALSE(mesh->optimised) << "skinned meshes never take the D3DX path";
  ASSERT_EQ(mesh->skinData.size(), 3u);
  EXPECT_FLOAT_EQ(mesh->skinData[2].weight[1], 0.25f);
  EXPECT_EQ(mesh->skinData[2].bone[0], 2u);
  EXPECT_EQ(mesh->skinData[2].bone[3], 3u);
  // Vertex 2 in the stripped layout begins at 2 * 32 = 64. In the source layout it would be at 96,
  // so a reader that kept the old stride would fail the next three checks.
  const float* v2 = reinterpret_cast<const float*>(mesh->vertexBytes.data() + 64);
  EXPECT_FLOAT_EQ(v2[0], 2.0f);  // position
  EXPECT_FLOAT_EQ(v2[5], 1.0f);  // normal z follows it
  EXPECT_FLOAT_EQ(v2[6], 0.2f);  // texture u
  ASSERT_EQ(mesh->bones.size(), 2u);
  EXPECT_EQ(mesh->bones[1].name, "Knee");
  // Renames the bones of this mesh only, by adding the suffix to each name: "Hip" becomes "Hip_2".
  mesh->AppendToBoneNames("_2");
  EXPECT_EQ(mesh->bones[0].name, "Hip_2");
  ASSERT_NE(mesh->material, nullptr);
  EXPECT_EQ(mesh->material->GetName(), "__none__");
  EXPECT_EQ(m_Scene->GetMaterialCount(), 0u) << "\"__none__\" materials are not registered";
  mesh->Release();
}

TEST_F(GeometryTest, DamagedMeshRecordsAreRefusedWithTheirReason) {
  GeomObject owner("Owner");
  MeshData skinnedWithoutWeights = Square(0, 0, 1, 1, 0);
  // Sets the bit for packed bone numbers while the position stays plain XYZ, so the format
  // promises bones but has no weights.
  skinnedWithoutWeights.fvf |= D3DFVF_LASTBETA_UBYTE4;
  MeshData tooFewBytes = Square(0, 0, 1, 1, 0);
  // Four vertices at stride 24 need 96 bytes, so 90 is too small for the count.
  tooFewBytes.vertexBytes = 90;
  MeshData tooManyVertices = Square(0, 0, 1, 1, 0);
  // Five vertices would need 120 bytes where the block has 96.
  tooManyVertices.vertexCount = 5;
  MeshData indexPastEnd = Square(0, 0, 1, 1, 0);
  // The smallest bad index: four vertices allow 0 to 3. It catches a bounds check that is off by
  // one.
  indexPastEnd.indices[4] = 4;
  MeshData noPosition = Square(0, 0, 1, 1, 0);
  noPosition.fvf = D3DFVF_NORMAL;
  const struct {
    const char* name;
    MeshData data;
    const char* reason;
  } cases[] = {
      {"vertex block shorter than count x stride", tooFewBytes, "vertex block size"},
      {"vertex count past the block", tooManyVertices, "vertex block size"},
      {"index past the vertices", indexPastEnd, "index past"},
      {"material without entry", Square(0, 0, 1, 1, 0, "Nowhere"), "Nowhere"},
      {"skinned bits without three weights", skinnedWithoutWeights, "skinned"},
      {"no position", noPosition, "position"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    EXPECT_EQ(ReadMesh(c.data, true, &error, &owner), nullptr);
    // Only a part of the message is compared, enough to show that the record was refused for the
    // intended fault and not for another one met earlier.
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
  // Every cut of a good record is refused, never read past its end.
  RecordBytes whole;
  // With "__none__" the record needs no material entry, so the reads below manage with an unopened
  // package and no scene. A failure there comes from the cut and not from a missing material.
  WriteMesh(whole, Square(0, 0, 1, 1, 0, "__none__"));
  // Runs through each proper prefix, from no bytes up to one byte short. The full length is left
  // out because that record is good.
  for (size_t cut = 0; cut < whole.bytes.size(); ++cut) {
    FileStorage::CMemoryReader reader(std::vector<uint8_t>(whole.bytes.begin(), whole.bytes.begin() + cut));
    FileStorage::CPackage package;
    Mesh mesh(&owner, nullptr, 0);
    std::string error;
    EXPECT_FALSE(mesh.Read(reader, package, true, &error)) << "cut at " << cut;
    SoftwareMesh shape;
    // The first reader has already moved on, so the second mesh class gets a fresh one over the
    // same prefix. Both classes read the same record layout and must refuse the same cuts.
    FileStorage::CMemoryReader again(std::vector<uint8_t>(whole.bytes.begin(), whole.bytes.begin() + cut));
    EXPECT_FALSE(shape.Read(again, &error)) << "cut at " << cut;
  }
}

TEST_F(GeometryTest, TheSharedIndexBufferGrowsByWholeStepsAndKeepsEarlierIndices) {
  // The buffer is static and outlives a test. Without this, indices appended earlier would shift
  // the start values and capacities checked below.
  SharedIndexBuffer::ReleaseAll();
  const uint32_t step = SharedIndexBuffer::kGrowth;
  std::vector<uint16_t> first(100);
  for (size_t i = 0; i < first.size(); ++i) first[i] = uint16_t(i * 7);
  // Starts at a wrong value so that the expected 0 can only come from Append writing it.
  uint32_t start = 99;
  IDirect3DIndexBuffer8** slot = SharedIndexBuffer::Append(first.data(), 200, &start);
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(start, 0u);
  EXPECT_EQ(SharedIndexBuffer::GetCapacity(), step);
  // Exactly the free bytes still fit.
  std::vector<uint8_t> filler(step - 200, 0);
  SharedIndexBuffer::Append(filler.data(), uint32_t(filler.size()), &start);
  // Starts are counted in 16-bit indices, not bytes: the 200 bytes before it are 100 indices.
  EXPECT_EQ(start, 100u);
  EXPECT_EQ(SharedIndexBuffer::GetCapacity(), step);
  IDirect3DIndexBuffer8* before = *slot;
  // Two more bytes replace the buffer by one of a whole step more.
  const uint16_t last = 4242;
  IDirect3DIndexBuffer8** again = SharedIndexBuffer::Append(&last, 2, &start);
  // Append returns the address of the buffer pointer, not the buffer. Growth replaces the buffer
  // behind that address, so meshes must go through the slot and must not keep the pointer they
  // found in it.
  EXPECT_EQ(again, slot) << "every mesh keeps its slot";
  EXPECT_NE(*slot, before);
  EXPECT_EQ(start, step / 2);
  EXPECT_EQ(SharedIndexBuffer::GetCapacity(), 2 * step);
  BYTE* data = nullptr;
  // Covers the whole first step and the one index after it, so old and new contents are checked in
  // the same new buffer.
  ASSERT_EQ((*slot)->Lock(0, step + 2, &data, D3DLOCK_READONLY), D3D_OK);
  EXPECT_EQ(std::memcmp(data, first.data(), 200), 0) << "earlier start indices still find their data";
  EXPECT_EQ(reinterpret_cast<uint16_t*>(data)[step / 2], last);
  (*slot)->Unlock();

  // A first append of exactly one step takes two.
  SharedIndexBuffer::ReleaseAll();
  std::vector<uint8_t> big(step, 1);
  SharedIndexBuffer::Append(big.data(), step, &start);
  // An exact fit counts differently for the first append: 200 bytes took one step, yet a full
  // step's worth takes two, while filling the free bytes of an existing buffer exactly caused no
  // growth.
  EXPECT_EQ(SharedIndexBuffer::GetCapacity(), 2 * step);
  SharedIndexBuffer::ReleaseAll();
}

// ---------------------------------------------------------------------------
// Morphing and rays

TEST_F(GeometryTest, MorphFramesBlendPositionsAndNormalsIntoTheVertexBuffer) {
  FileStorage::CPackageWriter writer;
  MeshData a = Square(0, 0, 1, 1, 0, "__none__");
  MeshData b = Square(0, 0, 3, 3, 4, "__none__");
  // Offsets 3 and 5 are the normal's x and z. Turning it from z to x gives the blend something to
  // change; with equal normals in all frames a missing normal blend would go unseen.
  for (size_t v = 0; v < 4; ++v) b.floats[v * 6 + 3] = 1, b.floats[v * 6 + 5] = 0;  // normal along x
  MeshData c = Square(0, 0, 2, 2, 8, "__none__");
  // Frame times are in milliseconds, while the clock below is in seconds. At 1.5 s the position is
  // (1500 - 1000) / (3000 - 1000) = 0.25 of the way from b to c, so x = 3 * 0.75 + 2 * 0.25 = 2.75
  // and z = 4 * 0.75 + 8 * 0.25 = 5.
  writer.AddEntry("Blob", "GO", GeomRecord("Scene Root", Identity(), {{0, {a}}, {1000, {b}}, {3000, {c}}}));
  ASSERT_TRUE(LoadPackage(writer));
  GeomObject* blob = m_Scene->FindGeomObject("Blob");
  ASSERT_NE(blob, nullptr);
  ASSERT_EQ(blob->m_Frames.size(), 3u);
  ASSERT_EQ(blob->m_MeshAnimation.GetFrameCount(), 3u);
  Mesh* mesh = blob->GetMesh(0);
  EXPECT_FALSE(mesh->optimised) << "morphing meshes never take the D3DX path";

  scene_test::ManualClock clock;
  // Must come before the animation starts, so that start and progress are both measured on the
  // hand-set clock and the results don't depend on real time.
  blob->m_MeshAnimation.m_Timer = CLocalTimer(&clock, 1.0f, 0.0f);
  const struct {
    const char* name;
    double time;
    float x2, z2, nx2, nz2;  // vertex 2's position x, z and normal x, z
  } cases[] = {
      {"frame 0", 0.0, 1, 0, 0, 1},
      {"half way to frame 1", 0.5, 2, 2, 0.5f, 0.5f},
      {"frame 1", 1.0, 3, 4, 1, 0},
      {"a quarter on to frame 2", 1.5, 2.75f, 5, 0.75f, 0.25f},
      {"the last frame", 3.0, 2, 8, 0, 1},
      // The one loop is over: the object keeps the last frame's shape.
      {"after the end", 3.5, 2, 8, 0, 1},
  };
  blob->StartMeshAnimation(0, 3000, 0, 1.0f, 1, false);
  ASSERT_TRUE(blob->IsMeshAnimationPlaying());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clock.Set(c.time);
    // Works out the frame pair for the current time and writes the blend into the vertex buffer;
    // nothing needs to be drawn for it.
    blob->PreUpdate();
    BYTE* data = nullptr;
    ASSERT_EQ((*mesh->vertexBuffer)->Lock(0, 96, &data, D3DLOCK_READONLY), D3D_OK);
    // Vertex 2 begins at 2 * 24 = 48 bytes. It is the corner that moves in every frame, whereas
    // vertex 0 stays at x = y = 0.
    const float* v2 = reinterpret_cast<const float*>(data + 48);
    EXPECT_NEAR(v2[0], c.x2, 1e-5f);
    EXPECT_NEAR(v2[2], c.z2, 1e-5f);
    EXPECT_NEAR(v2[3], c.nx2, 1e-5f) << "normals are blended, not renormalised";
    EXPECT_NEAR(v2[5], c.nz2, 1e-5f);
    (*mesh->vertexBuffer)->Unlock();
  }
  // The vertices have been as far out as 3 by then, so the box doesn't enclose the shape while it
  // morphs. Code that uses the bounds has to allow for that.
  EXPECT_EQ(mesh->maxCorner, D3DXVECTOR3(1, 1, 0)) << "bounds keep the first frame";
  EXPECT_FALSE(blob->IsMeshAnimationPlaying()) << "one loop";

  // Starting with start >= end does nothing.
  GeomObject still("Still");
  still.AddFrameTime(0);
  still.AddFrameTime(1);
  still.StartMeshAnimation(500, 500, 0, 1, -1, false);
  EXPECT_FALSE(still.IsMeshAnimationPlaying());
}

// The triangle covers x >= 0, y >= 0, x + y <= 1 in the plane z = 0. The point (0.5, 0.5) lies
// exactly on the long edge and counts as a hit; (0.75, 0.75) has the sum 1.5 and misses. One
// direction has length 2, so callers need not normalise it. In the last case the hit lies at -3
// along the direction.
TEST(IntersectRayTriangleTest, EdgesCountAsInsideParallelRaysMissAndTheLineRunsBothWays) {
  const D3DXVECTOR3 p0(0, 0, 0), p1(1, 0, 0), p2(0, 1, 0);
  const struct {
    const char* name;
    D3DXVECTOR3 origin, direction;
    bool hit;
    D3DXVECTOR3 point;
  } cases[] = {
      {"straight down inside", {0.25f, 0.25f, 5}, {0, 0, -1}, true, {0.25f, 0.25f, 0}},
      {"through a corner", {0, 0, 5}, {0, 0, -1}, true, {0, 0, 0}},
      {"through the long edge", {0.5f, 0.5f, 5}, {0, 0, -2}, true, {0.5f, 0.5f, 0}},
      {"outside", {0.75f, 0.75f, 5}, {0, 0, -1}, false, {}},
      {"parallel to the plane", {0.25f, 0.25f, 1}, {1, 0, 0}, false, {}},
      {"triangle behind the origin", {0.25f, 0.25f, -3}, {0, 0, -1}, true, {0.25f, 0.25f, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // No expected point is near this value, so a hit that leaves the result unwritten is noticed.
    // After a miss its content isn't checked, and callers shouldn't rely on it.
    D3DXVECTOR3 hit(9, 9, 9);
    ASSERT_EQ(IntersectRayTriangle(p0, p1, p2, c.origin, c.direction, &hit), c.hit);
    if (c.hit) {
      EXPECT_NEAR(hit.x, c.point.x, 1e-6f);
      EXPECT_NEAR(hit.y, c.point.y, 1e-6f);
      EXPECT_NEAR(hit.z, c.point.z, 1e-6f);
    }
  }
}

TEST_F(GeometryTest, ObjectRaysFindTheNearestHitInWorldSpaceAndBoxesFollowTheWorldMatrix) {
  FileStorage::CPackageWriter writer;
  // Two layers, at z = 0 and z = 2, moved up by 10 in the world.
  writer.AddEntry("Layers", "GO",
                  GeomRecord("Scene Root", Translation(0, 0, 10),
                             {{0, {Square(0, 0, 1, 1, 0, "__none__"), Square(0, 0, 1, 1, 2, "__none__")}}}));
  ASSERT_TRUE(LoadPackage(writer));
  GeomObject* layers = m_Scene->FindGeomObject("Layers");
  ASSERT_NE(layers, nullptr);
  D3DXVECTOR3 hit;
  // From z = 20 downwards the layers lie at 12 and 10, at distances 8 and 10. From z = 0 upwards
  // the lower one at 10 is met first, so the answer depends on distance and not on mesh order.
  ASSERT_TRUE(layers->IntersectRay(D3DXVECTOR3(0.5f, 0.5f, 20), D3DXVECTOR3(0, 0, -1), &hit));
  EXPECT_NEAR(hit.z, 12.0f, 1e-5f) << "the upper layer is nearer";
  ASSERT_TRUE(layers->IntersectRay(D3DXVECTOR3(0.5f, 0.5f, 0), D3DXVECTOR3(0, 0, 1), &hit));
  EXPECT_NEAR(hit.z, 10.0f, 1e-5f);
  EXPECT_FALSE(layers->IntersectRay(D3DXVECTOR3(5, 5, 0), D3DXVECTOR3(0, 0, 1), &hit));
  // The world box is the local one, 0 to 2 in height, moved by the object's 10, and it spans both
  // meshes.
  EXPECT_EQ(layers->GetWorldBoxMin(), D3DXVECTOR3(0, 0, 10));
  EXPECT_EQ(layers->GetWorldBoxMax(), D3DXVECTOR3(1, 1, 12));
  EXPECT_EQ(layers->GetLocalBoxMax(), D3DXVECTOR3(1, 1, 2));
  EXPECT_EQ(layers->GetVertexCount(), 8u);
  EXPECT_EQ(layers->GetFaceCount(), 4u);
  GeomObject empty("Empty");
  // With no mesh the box is inside out: its minimum is the largest float and its maximum the most
  // negative. Code must not take it for a real extent, but merging another box into it gives that
  // other box.
  EXPECT_EQ(empty.GetWorldBoxMax(), D3DXVECTOR3(-FLT_MAX, -FLT_MAX, -FLT_MAX));
  EXPECT_EQ(empty.GetWorldBoxMin(), D3DXVECTOR3(FLT_MAX, FLT_MAX, FLT_MAX));
}

// ---------------------------------------------------------------------------
// Registries and render lists

TEST_F(GeometryTest, RegistriesAnswerByNameAndTypeAndListMeshesOpaqueOrTransparent) {
  m_Scene.reset(new Scene(device_));
  // Lives on the stack while the scene's mesh points at it. The pointer has to be cleared and the
  // scene deleted before this function ends, as the last lines do.
  Material glass;
  glass.name = "Glass";
  glass.effect.SetEnabled(MaterialEffect::kDiffuseAlpha, true);
  GeomObject* vase = new GeomObject("Vase");
  for (int i = 0; i < 3; ++i) {
    Mesh* mesh = new Mesh(vase, m_Scene.get(), uint32_t(i));
    // Only the middle mesh is glass, so the opaque list must skip from mesh 0 to mesh 2. Records
    // that held list positions instead of mesh indices would show up here.
    if (i == 1) {
      mesh->material = &glass;
      // Done before AddObject, because that is where the object's meshes are sorted into the two
      // lists.
      PrepareMesh(glass, *mesh);
    }
    vase->AddMesh(mesh);
  }
  m_Scene->AddObject(vase);
  m_Scene->AddObject(new Camera("Eye"));
  m_Scene->AddObject(new GeomObject("bb2_Sign"));
  ASSERT_EQ(m_Scene->GetOpaqueList().size(), 2u);
  ASSERT_EQ(m_Scene->GetTransparentList().size(), 1u);
  EXPECT_EQ(m_Scene->GetOpaqueList()[1].meshIndex, 2u);
  EXPECT_EQ(m_Scene->GetTransparentList()[0].meshIndex, 1u);
  EXPECT_TRUE(m_Scene->FindObject("Eye"));
  // The finders for one type give null when the name belongs to an object of another type, so
  // their results need no further type check.
  EXPECT_FALSE(m_Scene->FindCamera("Vase"));
  EXPECT_FALSE(m_Scene->FindGeomObject("Eye"));
  EXPECT_EQ(m_Scene->FindGeomObject("Vase"), vase);
  EXPECT_EQ(vase->m_pParent, m_Scene->GetRoot());
  // Written without a space, whereas the records built above name "Scene Root" as their parent.
  // Both end up at this object, but a search by name must use this spelling.
  EXPECT_EQ(m_Scene->GetRoot()->GetName(), "SceneRoot");
  // The name alone makes it a billboard; nothing else here asks for one. This prefix gives the
  // kind that doesn't turn around z only.
  EXPECT_TRUE(m_Scene->FindObject("bb2_Sign")->m_Billboard);
  EXPECT_FALSE(m_Scene->FindObject("bb2_Sign")->m_BillboardAroundZ);

  std::vector<std::string> names;
  m_Scene->FindObjectsByPattern(".*", [&](Object* o, uint32_t context) {
    EXPECT_EQ(context, 7u);
    names.push_back(o->GetName());
  }, 7);
  // Sorted by character code, so capitals come before small letters and "bb2_Sign" is last
  // although "Vase" was added first. The root is not among them.
  EXPECT_EQ(names, (std::vector<std::string>{"Eye", "Vase", "bb2_Sign"}));
  names.clear();
  m_Scene->FindObjectsByPattern("V", [&](Object* o, uint32_t) { names.push_back(o->GetName()); }, 0);
  EXPECT_TRUE(names.empty()) << "the whole name must match";

  // A second object of one name wins the registry; the first is still freed.
  GeomObject* second = new GeomObject("Vase");
  m_Scene->AddObject(second);
  EXPECT_EQ(m_Scene->FindObject("Vase"), second);
  // The scene still owns the first vase even though its name now leads to the second, so the old
  // pointer is valid until the reset below. The reset is explicit because TearDown runs only after
  // the stack material is gone.
  vase->GetMesh(1)->material = nullptr;
  m_Scene.reset();
}

TEST_F(GeometryTest, BlendedMeshesAreDrawnFarthestFromTheCameraFirst) {
  m_Scene.reset(new Scene(device_));
  Material glass;
  glass.name = "Glass";
  glass.effect.SetEnabled(MaterialEffect::kDiffuseAlpha, true);
  // Neither in nor against the order they were added; no active camera: the
  // distances are from the origin.
  const struct {
    const char* name;
    float x;
  } panes[] = {{"Near", 2}, {"Far", -30}, {"Middle", 10}};
  for (const auto& pane : panes) {
    GeomObject* object = new GeomObject(pane.name);
    // Only the local matrix is set. The world matrix that the distances depend on is brought up to
    // date by Render.
    object->m_Local = Translation(pane.x, 0, 0);
    Mesh* mesh = new Mesh(object, m_Scene.get(), 0);
    mesh->material = &glass;
    PrepareMesh(glass, *mesh);
    object->AddMesh(mesh);
    m_Scene->AddObject(object);
  }
  m_Scene->Render();
  std::vector<std::string> order;
  for (const auto& record : m_Scene->GetTransparentList()) order.push_back(record.object->GetName());
  // Distances are 30, 10 and 2. The sign of x plays no part: sorting by x itself would put "Far"
  // at the wrong end.
  EXPECT_EQ(order, (std::vector<std::string>{"Far", "Middle", "Near"}));
  for (const auto& pane : panes) m_Scene->FindGeomObject(pane.name)->GetMesh(0)->material = nullptr;
  m_Scene.reset();
}

TEST_F(GeometryTest, TheFrustumTestIsMadeAgainWhenOnlyTheWorldMatrixChanges) {
  // The camera at the origin looks down -z; the tile lies in view at z = -10.
  FileStorage::CPackageWriter writer;
  writer.AddEntry("Camera", "C", CameraRecord("Scene Root", Identity()));
  writer.AddEntry("Tile", "GO", GeomRecord("Scene Root", Identity(), {{0, {Square(-1, -1, 1, 1, -10, "__none__")}}}));
  ASSERT_TRUE(LoadPackage(writer));
  // Sets the view and projection from the camera, which the loop then leaves alone.
  m_Scene->Render();
  Mesh* mesh = m_Scene->FindGeomObject("Tile")->GetMesh(0);
  const struct {
    const char* name;
    float x;
    bool visible;
  } cases[] = {{"in view", 0, true}, {"moved aside, the planes unchanged", 100, false}, {"back in view", 0, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const D3DXMATRIX world = Translation(c.x, 0, 0);
    // Goes straight to the render device, past the object's own matrix. If the mesh reused its
    // last answer while the view and projection stay the same, the second case would still say
    // visible. At distance 10 the view ends at 5.77, so a shift of 100 is far outside.
    CRenderDevice::Instance()->SetTransform(D3DTS_WORLD, &world);
    EXPECT_EQ(mesh->IsInFrustum(), c.visible);
  }
}

// ---------------------------------------------------------------------------
// Loading

class CountingProgress : public Scene::CLoadingProgressHandler {
 public:
  // Keeps each call, so a test can check the order and the first and last values as well as the
  // number of calls.
  void OnProgress(uint32_t done, uint32_t total) override { calls.push_back({done, total}); }
  std::vector<std::pair<uint32_t, uint32_t>> calls;
};

TEST_F(GeometryTest, LoadingLinksTheHierarchyAndAppliesCameraLightsEnvironmentAndOccluders) {
  FileStorage::CPackageWriter writer;
  // The child comes before its parent in name order.
  writer.AddEntry("Arm", "GO", GeomRecord("Body", Translation(0, 0, 1), {{0, {Square(0, 0, 1, 1, 0, "Mat")}}}));
  writer.AddEntry("Body", "GO", GeomRecord("Scene Root", Translation(5, 0, 0), {{0, {Square(0, 0, 1, 1, 0, "Mat")}}}));
  writer.AddEntry("Mat", "M", MaterialBytes());
  // Both cameras are valid; the one that sorts first becomes the active one. "Zzz" is there to
  // show that a later camera doesn't take over.
  writer.AddEntry("Aaa", "C", CameraRecord("Scene Root", Translation(0, -10, 0)));  // first in name order
  writer.AddEntry("Zzz", "C", CameraRecord("Scene Root", Identity()));
  writer.AddEntry("Sun", "L", LightRecord({"Arm", "Nobody"}));
  // The object becomes an occluder through its name; its record has the same form as the others.
  writer.AddEntry("WallOccluder", "GO", GeomRecord("Scene Root", Identity(), {{0, {Square(0, 0, 4, 4, 0, "Mat")}}}));
  writer.AddEntry("Env", "Env", EnvRecord(0x12, 0x34, 0x56, {"Body"}));
  // An object with no frames at all still loads and counts as an entry.
  writer.AddEntry("Node", "GO", GeomRecord("Scene Root", Identity(), {}));
  CountingProgress progress;
  ASSERT_TRUE(LoadPackage(writer, &progress));
  EXPECT_EQ(Scene::CountEntries(m_Path), 9u);

  Scene& scene = *m_Scene;
  EXPECT_EQ(scene.GetName(), m_Path);
  GeomObject* arm = scene.FindGeomObject("Arm");
  GeomObject* body = scene.FindGeomObject("Body");
  ASSERT_TRUE(arm && body);
  EXPECT_EQ(arm->m_pParent, body);
  EXPECT_EQ(body->m_pParent, scene.GetRoot());
  // Arm's own offset is (0, 0, 1) and its parent's is (5, 0, 0), so the world position must be (5,
  // 0, 1). With the parent left out, x would be 0.
  EXPECT_FLOAT_EQ(arm->m_World._41, 5.0f) << "world matrices are current after loading";
  EXPECT_FLOAT_EQ(arm->m_World._43, 1.0f);
  EXPECT_EQ(scene.GetActiveCamera(), scene.FindCamera("Aaa"));
  EXPECT_EQ(arm->GetMesh(0)->material, body->GetMesh(0)->material) << "one material shared by name";
  EXPECT_EQ(scene.GetMaterialCount(), 1u);

  // The light: excluded from Arm only; the unknown name changes nothing.
  ASSERT_EQ(arm->m_ExcludedLights.size(), 1u);
  EXPECT_EQ(arm->m_ExcludedLights[0], scene.FindObject("Sun"));
  EXPECT_FALSE(body->m_HasExcludedLights);
  ASSERT_EQ(scene.GetLights().size(), 1u);
  EXPECT_TRUE(scene.GetLights()[0]->m_bEnabled);

  // The environment colour, except for the object the record names.
  EXPECT_EQ(scene.GetEnvironmentColour(), 0xFF123456u);
  EXPECT_TRUE(arm->m_OverrideAmbient);
  EXPECT_EQ(arm->m_AmbientColour, 0xFF123456u);
  EXPECT_FALSE(body->m_OverrideAmbient);

  // The occluder: hidden, not occludable, in the set; every mesh has the set.
  GeomObject* wall = scene.FindGeomObject("WallOccluder");
  ASSERT_NE(wall, nullptr);
  EXPECT_FALSE(wall->IsVisible());
  EXPECT_FALSE(wall->IsOccludable());
  ASSERT_EQ(scene.GetOccluders()->GetOccluders().size(), 1u);
  EXPECT_EQ(scene.GetOccluders()->GetOccluders()[0].object, wall);
  EXPECT_EQ(arm->GetMesh(0)->occluders, scene.GetOccluders());

  // One progress call per entry, materials included.
  ASSERT_EQ(progress.calls.size(), 9u);
  // Progress counts from 1 and is reported with the full total from the start, so the last call
  // has both numbers equal.
  EXPECT_EQ(progress.calls.front(), std::make_pair(1u, 9u));
  EXPECT_EQ(progress.calls.back(), std::make_pair(9u, 9u));
}

TEST_F(GeometryTest, DamagedEntriesAreRefusedByNameAndTheRestOfTheSceneLoads) {
  FileStorage::CPackageWriter writer;
  writer.AddEntry("Good", "GO", GeomRecord("Scene Root", Identity(), {{0, {Square(0, 0, 1, 1, 0, "__none__")}}}));
  MeshData badIndex = Square(0, 0, 1, 1, 0, "__none__");
  badIndex.indices[2] = 40;
  writer.AddEntry("BadIndex", "GO", GeomRecord("Scene Root", Identity(), {{0, {badIndex}}}));
  writer.AddEntry("NoMaterial", "GO", GeomRecord("Scene Root", Identity(), {{0, {Square(0, 0, 1, 1, 0, "Gone")}}}));
  std::vector<uint8_t> cut = GeomRecord("Scene Root", Identity(), {{0, {Square(0, 0, 1, 1, 0, "__none__")}}});
  // The record ends with the eight letters of "__none__", so five bytes less cuts into the
  // material name, after the vertices and indices have been read well.
  cut.resize(cut.size() - 5);
  writer.AddEntry("Cut", "GO", cut);
  MeshData smaller = Square(0, 0, 1, 1, 0, "__none__");
  // Eighteen floats are three vertices, against four in the first frame. Each frame is valid by
  // itself; blending needs the same vertices in both, so the object as a whole is refused.
  smaller.floats.resize(18);
  smaller.indices = {0, 1, 2};
  writer.AddEntry("OddMorph", "GO",
                  GeomRecord("Scene Root", Identity(), {{0, {Square(0, 0, 1, 1, 0, "__none__")}}, {100, {smaller}}}));
  MeshData skinned;
  skinned.fvf = D3DFVF_XYZB4 | D3DFVF_LASTBETA_UBYTE4 | D3DFVF_NORMAL;
  // Ten floats a vertex: position 3, weights 3, packed bone numbers 1, normal 3. The record itself
  // is sound, so the missing bone is what gets it refused.
  skinned.floats.assign(3 * 10, 0.0f);
  skinned.indices = {0, 1, 2};
  // One bone can be found and one can't, which shows that a single unknown bone is enough to
  // refuse the object.
  skinned.bones = {{"Good", 0}, {"Missing", 1}};
  writer.AddEntry("Puppet", "GO", GeomRecord("Scene Root", Identity(), {{0, {skinned}}}));
  writer.AddEntry("ShortCam", "C", std::vector<uint8_t>{1, 0, 'x'});
  writer.AddEntry("ShortEnv", "Env", std::vector<uint8_t>{1, 2});
  writer.AddEntry("Other", "XYZ", std::vector<uint8_t>{1, 2, 3});
  LogSince log;
  // Loading still succeeds with seven entries refused: one bad entry costs only itself.
  ASSERT_TRUE(LoadPackage(writer));
  EXPECT_NE(m_Scene->FindGeomObject("Good"), nullptr);
  EXPECT_EQ(m_Scene->GetEnvironmentColour(), 0u);
  const struct {
    const char* name;
    const char* type;
    const char* reason;
  } refused[] = {
      {"BadIndex", "GO", "index past the vertex count"},
      {"NoMaterial", "GO", "\"Gone\""},
      {"Cut", "GO", ""},
      {"OddMorph", "GO", "another vertex count"},
      {"Puppet", "GO", "bone \"Missing\""},
      {"ShortCam", "C", "cut short"},
      {"ShortEnv", "Env", "cut short"},
  };
  const std::string text = log.Text();
  for (const auto& r : refused) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(m_Scene->FindObject(r.name), nullptr);
    const std::string line =
        std::string("Error: scene entry \"") + r.name + "\" of type \"" + r.type + "\" refused (";
    const size_t at = text.find(line);
    ASSERT_NE(at, std::string::npos) << text;
    // The search starts at this entry's own line, so a reason logged for an earlier entry can't
    // pass for this one.
    EXPECT_NE(text.find(r.reason, at), std::string::npos);
  }
  EXPECT_EQ(text.find("\"Other\""), std::string::npos) << "unknown types are skipped quietly";
}

TEST_F(GeometryTest, AMissingPackageIsLoggedAndLeavesTheSceneEmpty) {
  m_Scene.reset(new Scene(device_));
  LogSince log;
  // The log shows the resource number in decimal, 0xFFFE being 65534. The message names both
  // places that were tried.
  EXPECT_FALSE(m_Scene->Load("/nonexistent/none.SSS", 0xFFFE, nullptr));
  EXPECT_NE(log.Text().find("Error: Can't load scene file from \"/nonexistent/none.SSS\" and from resource "
                            "{ResID: 65534}\n"),
            std::string::npos);
  EXPECT_EQ(Scene::CountEntries("/nonexistent/none.SSS", 0xFFFE), 0u);
  EXPECT_TRUE(m_Scene->GetObjects().empty());
  EXPECT_EQ(m_Scene->GetActiveCamera(), nullptr);
}

// A package file that reads but lists no geometry object is refused by name,
// and the scene comes from the built-in package as if the file were not there.
TEST_F(GeometryTest, APackageWithoutASceneObjectIsRefusedByNameForTheBuiltInOne) {
  // The path doesn't exist, so this counts the entries of built-in package 101. The same number
  // coming back for the bad files below shows that the count falls back just as loading does.
  const uint32_t builtIn = Scene::CountEntries("no such file.SSS", 101);
  ASSERT_GT(builtIn, 0u);
  FileStorage::CPackageWriter empty, noObject;
  noObject.AddEntry("Mat", "M", MaterialBytes());
  noObject.AddEntry("Aaa", "C", CameraRecord("Scene Root", Identity()));
  noObject.AddEntry("Sun", "L", LightRecord({}));
  const struct {
    const char* name;
    FileStorage::CPackageWriter* writer;  // null: sixteen zero bytes
  } cases[] = {
      {"sixteen zero bytes", nullptr},
      {"a package with no entry", &empty},
      {"a package with a material, a camera and a light only", &noObject},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The process number keeps test runs side by side from writing to one another's file.
    const std::string path = ::testing::TempDir() + "geometry_no_scene_" + std::to_string(getpid()) + ".SSS";
    if (c.writer) {
      ASSERT_TRUE(c.writer->WriteFile(path));
    } else {
      // The stream is a temporary, so the file is flushed and closed at the end of this statement,
      // before it is opened for reading below.
      std::ofstream(path, std::ios::binary) << std::string(16, '\0');
    }
    EXPECT_EQ(Scene::CountEntries(path, 101), builtIn);
    m_Scene.reset(new Scene(device_));
    LogSince log;
    // With no built-in package to fall back on, nothing loads.
    EXPECT_FALSE(m_Scene->Load(path, 0xFFFF, nullptr));
    EXPECT_NE(log.Text().find("Error: the scene package \"" + path + "\" holds no scene object; it is not used\n"),
              std::string::npos)
        << log.Text();
    EXPECT_TRUE(m_Scene->GetObjects().empty());
    // The built-in scene is loaded once, for the first case: it takes a while.
    if (!c.writer) {
      m_Scene.reset(new Scene(device_));
      ASSERT_TRUE(m_Scene->Load(path, 101, nullptr));
      EXPECT_NE(m_Scene->FindGeomObject("Snail01"), nullptr) << "the built-in scene";
    }
    std::remove(path.c_str());
  }
}

TEST_F(GeometryTest, TheBuiltInClockSceneLoadsWithoutARefusedEntry) {
  m_Scene.reset(new Scene(device_));
  CountingProgress progress;
  LogSince log;
  ASSERT_TRUE(m_Scene->Load("no such file.SSS", 101, &progress));
  const std::string text = log.Text();
  EXPECT_EQ(text.find("refused"), std::string::npos) << text;
  const uint32_t entries = Scene::CountEntries("no such file.SSS");
  ASSERT_GT(entries, 0u);
  // Ties the two ways of counting together: the progress calls during loading and the count made
  // without loading must agree.
  EXPECT_EQ(progress.calls.size(), entries);
  EXPECT_NE(m_Scene->GetActiveCamera(), nullptr);
  uint32_t geometry = 0, meshes = 0;
  // The pattern matches all names, which makes the search a walk over the registered objects. The
  // type is checked before the cast because cameras and lights come through here too.
  m_Scene->FindObjectsByPattern(".*", [&](Object* object, uint32_t) {
    if (object->GetType() != Object::kGeomObject) return;
    ++geometry;
    meshes += static_cast<GeomObject*>(object)->GetMeshCount();
  }, 0);
  EXPECT_GT(geometry, 0u);
  // Each mesh belongs in exactly one of the two lists. A mesh left out or listed twice would upset
  // the sum.
  EXPECT_EQ(m_Scene->GetOpaqueList().size() + m_Scene->GetTransparentList().size(), meshes);
}

TEST_F(GeometryTest, TheBuiltInSnailIsSkinnedToItsBones) {
  m_Scene.reset(new Scene(device_));
  ASSERT_TRUE(m_Scene->Load("no such file.SSS", 101, nullptr));
  GeomObject* snail = m_Scene->FindGeomObject("Snail01");
  ASSERT_NE(snail, nullptr);
  scene_test::ManualClock clock;
  SkeletalAnimationModifierSSE modifier(*m_Scene, &clock);
  LogSince log;
  // The first call sets the modifier up for this object; the bone count and source arrays checked
  // next are available only after it.
  modifier.Apply(snail);
  EXPECT_EQ(log.Text().find("Error"), std::string::npos) << log.Text();
  EXPECT_EQ(modifier.GetBoneCount(), 16u);
  for (uint32_t j = 0; j < snail->GetMeshCount(); ++j) EXPECT_FALSE(modifier.GetSourceArray(j)->Empty()) << j;

  // Moving every bone by the same step moves the whole skin by it.
  Mesh* mesh = snail->GetMesh(0);
  // Changes the world matrices directly. Through the local ones a child would get its parent's
  // step as well as its own, and the skin would stretch instead of moving as one. The scene must
  // not be updated before the next Apply, or the change would be lost.
  for (const BoneRecord& record : mesh->bones) m_Scene->FindObject(record.name)->m_World._43 += 2.0f;
  clock.Set(1.0);
  modifier.Apply(snail);
  BYTE* data = nullptr;
  ASSERT_EQ((*mesh->vertexBuffer)->Lock(0, mesh->vertexCount * mesh->stride, &data, D3DLOCK_READONLY), D3D_OK);
  const SkinSourceArray* source = modifier.GetSourceArray(0);
  float worst = 0.0f;
  for (uint32_t v = 0; v < mesh->vertexCount; ++v) {
    const float* out = reinterpret_cast<const float*>(data + v * mesh->stride);
    const SkinSourceVertex& in = *reinterpret_cast<const SkinSourceVertex*>(source->GetData() + v * source->GetStride());
    // Keeps the largest error over all vertices and axes: x and y must equal the source, z must be
    // 2 more. A vertex whose weights didn't add up to one would get only a part of the step and
    // show here.
    worst = std::max({worst, std::fabs(out[0] - in.position[0]), std::fabs(out[1] - in.position[1]),
                      std::fabs(out[2] - in.position[2] - 2.0f)});
  }
  (*mesh->vertexBuffer)->Unlock();
  EXPECT_LT(worst, 1e-4f);
}

// Name labels of the debug flags: the camera at the origin looks down -z
// onto the plane z = -10 (a 64 x 64 viewport, 11.5 units across there, so
// 5.54 pixels a unit). Each object's square lies in view wherever the object
// itself is, so that its mesh is drawn.
TEST_F(GeometryTest, NameLabelsShowAtTheObjectOrAtTheScreenEdgeAndNeverBehindTheCamera) {
  const struct {
    const char* name;
    float x, y, z;  // the object's place
    uint32_t flags;
    int meshes;
    bool labelled;
    bool clamped;  // at the edge, in the off-screen colour
  } cases[] = {
      {"Here", 1, 1, -10, GeomObject::kDebugLabel, 1, true, false},
      {"EdgeOnly", 1, 1, -10, GeomObject::kDebugLabelClamped, 1, false, false},
      // Short names: the font is large beside a 64-pixel screen.
      {"Rb", 9, -9, -10, GeomObject::kDebugLabelClamped, 1, true, true},
      {"La", -9, 9, -10, GeomObject::kDebugLabel | GeomObject::kDebugLabelClamped, 1, true, true},
      {"OffScreen", 9, 0, -10, GeomObject::kDebugLabel, 1, false, false},
      {"Behind", 0, 0, 10, GeomObject::kDebugLabel | GeomObject::kDebugLabelClamped, 1, false, false},
      {"TwoMeshes", -2, -2, -10, GeomObject::kDebugLabel, 2, true, false},
  };
  FileStorage::CPackageWriter writer;
  writer.AddEntry("Camera", "C", CameraRecord("Scene Root", Identity()));
  writer.AddEntry("Mat", "M", MaterialBytes());
  for (const auto& c : cases) {
    // The square around the view's centre, in the object's own space.
    std::vector<MeshData> meshes(c.meshes, Square(-c.x - 1, -c.y - 1, -c.x + 1, -c.y + 1, -10 - c.z, "Mat"));
    writer.AddEntry(c.name, "GO", GeomRecord("Scene Root", Translation(c.x, c.y, c.z), {{0, meshes}}));
  }
  ASSERT_TRUE(LoadPackage(writer));
  for (const auto& c : cases) m_Scene->FindGeomObject(c.name)->SetDebugFlags(c.flags);
  CTextRenderer* text = CTextRenderer::Instance();
  // The text layer belongs to a singleton, so labels left by earlier work would be counted as
  // well. It is cleared again once the items have been copied.
  text->Clear();
  m_Scene->Render();
  // A copy, not a reference: the Clear on the next line would empty the layer's own list.
  const std::vector<CTextLayer::Item> items = text->GetLayer().GetItems();
  text->Clear();
  // The overlay's device objects live outside the scene, so deleting the scene in TearDown
  // wouldn't free them.
  ReleaseOverlayDeviceObjects();

  const float lineHeight = float(text->GetFont().GetLineHeight());
  ASSERT_GT(lineHeight, 0.0f) << "the font is there";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(m_Scene->FindGeomObject(c.name)->GetMesh(0)->visible) << "the square is drawn";
    std::vector<CTextLayer::Item> labels;
    for (const CTextLayer::Item& item : items)
      if (item.text == c.name) labels.push_back(item);
    // "TwoMeshes" would have two labels if each mesh drew one. "EdgeOnly" is in view with just the
    // clamped flag and gets none: that flag covers only places outside the screen.
    ASSERT_EQ(labels.size(), c.labelled ? 1u : 0u) << "one label, for the first mesh only";
    if (!c.labelled) continue;
    const CTextLayer::Item& label = labels[0];
    EXPECT_FLOAT_EQ(label.r, 1.0f);
    EXPECT_FLOAT_EQ(label.g, c.clamped ? 0.7f : 1.0f);
    EXPECT_FLOAT_EQ(label.b, c.clamped ? 0.7f : 1.0f);
    const float width = float(text->GetFont().GetTextWidth(c.name, 1.0f));
    if (c.clamped) {
      ASSERT_LT(width, 48.0f) << "the name fits the screen";
    }
    // Half the viewport, 32 pixels, over half the view's width at distance 10, which is 5.77
    // units.
    const float pixelsPerUnit = 32 / (10 * std::tan(float(D3DX_PI) / 6));
    // Screen y runs downwards, hence the minus. "Here" at (1, 1) comes to about (37.5, 26.5). "Rb"
    // at (9, -9) comes to about (82, 82), which clamps to 64 and is then pulled back by the text
    // size; "La" at (-9, 9) clamps to 0 and stays there.
    float x = 32 + c.x * pixelsPerUnit, y = 32 - c.y * pixelsPerUnit;
    if (c.clamped) {
      // Clamped to the edge; pulled back in by the name's size where it
      // would run off the right or bottom edge.
      x = std::min(std::max(x, 0.0f), 64.0f);
      y = std::min(std::max(y, 0.0f), 64.0f);
      if (x + width > 64) x -= width;
      if (y + lineHeight > 64) y -= lineHeight;
    }
    EXPECT_NEAR(label.x, x, 1.0f);
    EXPECT_NEAR(label.y, y, 1.0f);
  }
}

TEST_F(GeometryTest, ClonesShareOrDuplicateBuffersAndTakePrivateMaterials) {
  FileStorage::CPackageWriter writer;
  writer.AddEntry("Lamp", "GO", GeomRecord("Scene Root", Identity(), {{0, {Square(0, 0, 1, 1, 0, "Mat")}}}));
  writer.AddEntry("Shade", "GO", GeomRecord("Lamp", Identity(), {{0, {Square(0, 0, 1, 1, 1, "Mat")}}}));
  writer.AddEntry("Mat", "M", MaterialBytes());
  // Excludes nobody, so the lamp takes the environment colour. Without that, the check that the
  // clone lacks it would prove nothing.
  writer.AddEntry("Env", "Env", EnvRecord(1, 2, 3, {}));
  ASSERT_TRUE(LoadPackage(writer));
  GeomObject* lamp = m_Scene->FindGeomObject("Lamp");
  ASSERT_NE(lamp, nullptr);
  ASSERT_TRUE(lamp->m_OverrideAmbient);
  // With true and false as the first two flags, the clone shares the vertex buffers and gets
  // private materials named with the suffix. With false and true, as for "_b" below, it has its
  // own buffers and keeps the original material.
  GeomObject* shared = lamp->Clone("_a", m_Scene.get(), nullptr, true, false, true);
  EXPECT_EQ(shared->GetName(), "Lamp_a");
  EXPECT_FALSE(shared->m_OverrideAmbient) << "a clone takes no environment colour";
  EXPECT_EQ(m_Scene->FindGeomObject("Lamp_a"), shared);
  EXPECT_NE(m_Scene->FindGeomObject("Shade_a"), nullptr) << "descendants are cloned and registered";
  EXPECT_EQ(m_Scene->FindGeomObject("Shade_a")->m_pParent, shared);
  // The mesh holds the address of a buffer pointer. Equal addresses mean real sharing; the "_b"
  // check below looks through them, because two different addresses could still lead to one
  // buffer.
  EXPECT_EQ(shared->GetMesh(0)->vertexBuffer, lamp->GetMesh(0)->vertexBuffer);
  ASSERT_NE(shared->GetMesh(0)->material, nullptr);
  EXPECT_EQ(shared->GetMesh(0)->material->GetName(), "Mat_a");
  EXPECT_EQ(m_Scene->FindMaterial("Mat_a"), shared->GetMesh(0)->material);
  EXPECT_EQ(m_Scene->FindGeomObject("Shade_a")->GetMesh(0)->material, shared->GetMesh(0)->material)
      << "one private copy per suffix";

  GeomObject* own = lamp->Clone("_b", m_Scene.get(), nullptr, false, true, true);
  EXPECT_NE(*own->GetMesh(0)->vertexBuffer, *lamp->GetMesh(0)->vertexBuffer);
  EXPECT_EQ(own->GetMesh(0)->material, lamp->GetMesh(0)->material);
  EXPECT_EQ(own->GetMesh(0)->vertexBytes, lamp->GetMesh(0)->vertexBytes);
}

// Children that are plain objects (hooks a unit or a script hangs things
// from) are cloned with what hangs below them; lights are left out.
TEST_F(GeometryTest, ClonesCarryPlainChildrenAndWhatHangsBelowThem) {
  FileStorage::CPackageWriter writer;
  writer.AddEntry("Lamp", "GO", GeomRecord("Scene Root", Identity(), {{0, {Square(0, 0, 1, 1, 0, "__none__")}}}));
  writer.AddEntry("Bulb", "GO", GeomRecord("Scene Root", Identity(), {{0, {Square(0, 0, 1, 1, 1, "__none__")}}}));
  writer.AddEntry("Glow", "L", LightRecord({}));
  ASSERT_TRUE(LoadPackage(writer));
  GeomObject* lamp = m_Scene->FindGeomObject("Lamp");
  Object* bulb = m_Scene->FindObject("Bulb");
  Object* glow = m_Scene->FindObject("Glow");
  ASSERT_TRUE(lamp && bulb && glow);
  Object* hook = new Object("Hook");
  // Loading has hung both from the root. They must leave it before they get a new parent, or they
  // would be children of two objects at once.
  for (Object* object : {bulb, glow}) object->m_pParent->RemoveChild(object);
  lamp->AddChild(hook);
  hook->AddChild(bulb);
  lamp->AddChild(glow);
  // The hook is already linked under the lamp here. AddObject hangs an object without a parent
  // from the root, so the link is made first.
  m_Scene->AddObject(hook);

  GeomObject* clone = lamp->Clone("_a", m_Scene.get(), nullptr, false, false, true);
  Object* hookCopy = m_Scene->FindObject("Hook_a");
  ASSERT_NE(hookCopy, nullptr);
  EXPECT_EQ(hookCopy->GetType(), Object::kPlainObject);
  EXPECT_EQ(hookCopy->m_pParent, clone);
  ASSERT_NE(m_Scene->FindGeomObject("Bulb_a"), nullptr);
  EXPECT_EQ(m_Scene->FindGeomObject("Bulb_a")->m_pParent, hookCopy);
  EXPECT_EQ(m_Scene->FindObject("Glow_a"), nullptr);
  // Comparing the whole list also rules out a light copied without being registered, which the
  // name search above would not find.
  EXPECT_EQ(clone->m_Children, std::vector<Object*>{hookCopy});
}

// A package whose parent names go round in a circle loads with the circle
// broken and one line saying where: every object hangs from the root.
TEST_F(GeometryTest, AParentCycleInAPackageIsBrokenWithALogLine) {
  FileStorage::CPackageWriter writer;
  // Egg and Hen name each other, Loop names itself and Chick hangs from the circle without being
  // part of it. The circle is cut at Egg, so Hen keeps Egg as its parent and Chick's link stays as
  // written.
  writer.AddEntry("Egg", "GO", GeomRecord("Hen", Identity(), {{0, {Square(0, 0, 1, 1, 0, "__none__")}}}));
  writer.AddEntry("Hen", "GO", GeomRecord("Egg", Identity(), {{0, {Square(0, 0, 1, 1, 0, "__none__")}}}));
  writer.AddEntry("Loop", "GO", GeomRecord("Loop", Identity(), {{0, {Square(0, 0, 1, 1, 0, "__none__")}}}));
  writer.AddEntry("Chick", "GO", GeomRecord("Egg", Identity(), {{0, {Square(0, 0, 1, 1, 0, "__none__")}}}));
  const size_t logStart = g_Log.GetText().size();
  ASSERT_TRUE(LoadPackage(writer));
  EXPECT_EQ(g_Log.GetText().substr(logStart).find("Error: scene entry \"Egg\" of type \"GO\": its parent \"Hen\" "
                                                   "leads back to it; it hangs from the root\n") != std::string::npos,
            true)
      << g_Log.GetText().substr(logStart);
  GeomObject* egg = m_Scene->FindGeomObject("Egg");
  GeomObject* hen = m_Scene->FindGeomObject("Hen");
  ASSERT_TRUE(egg && hen);
  EXPECT_EQ(egg->m_pParent, m_Scene->GetRoot());
  EXPECT_EQ(hen->m_pParent, egg);
  EXPECT_EQ(m_Scene->FindGeomObject("Chick")->m_pParent, egg);
  EXPECT_EQ(m_Scene->FindGeomObject("Loop")->m_pParent, m_Scene->GetRoot()) << "its own parent is none";
  // Walks down from the root, which also checks the child lists; the checks above follow only the
  // parent pointers.
  for (const char* name : {"Egg", "Hen", "Chick", "Loop"})
    EXPECT_TRUE(m_Scene->GetRoot()->HasInTree(m_Scene->FindObject(name))) << name;
  // Goes down through the children, so with a circle left in the tree it would not return.
  m_Scene->FindObject("Egg")->SetVisibleRecursive(true);  // ends
}

TEST_F(GeometryTest, ReleasingTheDeviceFirstLeavesTheSceneSafeToDelete) {
  FileStorage::CPackageWriter writer;
  writer.AddEntry("Quad", "GO", GeomRecord("Scene Root", Identity(), {{0, {Square(0, 0, 1, 1, 0, "__none__")}}}));
  // Needs two frames: only morphing meshes take their vertex buffers from the list whose count is
  // checked below.
  writer.AddEntry("Morph", "GO",
                  GeomRecord("Scene Root", Identity(),
                             {{0, {Square(0, 0, 1, 1, 0, "__none__")}}, {10, {Square(0, 0, 2, 2, 0, "__none__")}}}));
  ASSERT_TRUE(LoadPackage(writer));
  EXPECT_GT(MeshVertexBufferList::GetCount(), 0u);
  // Releases while the scene and its meshes are still alive, the reverse of TearDown's order.
  // TearDown calls it once more, so a second release has to do no harm.
  CRenderDevice::Instance()->ReleaseDevice();
  EXPECT_EQ(MeshVertexBufferList::GetCount(), 0u) << "list buffers go with the device";
  EXPECT_EQ(SharedIndexBuffer::GetBuffer(), nullptr);
  // Drawing and morphing after that reach no buffer.
  m_Scene->FindGeomObject("Morph")->GetMesh(0)->Draw(device_);
  // The meshes are deleted after their buffers have gone, so their clean-up must not release a
  // list or index buffer again.
  m_Scene.reset();
}

}  // namespace
