// The skinning modifier on the null backend: the SSE blend against the
// scalar one on a generated skinned tube with animated bones, the blend's
// maths on single vertices, binding (formats refused, the two-set mesh's new
// buffer, bones by name), the throttle and the enable flag.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "MeshFixtures.h"
#include "SceneTestSupport.h"
#include "scene/Scene.h"
#include "scene/SkinningModifier.h"

namespace {

using mesh_test::LogSince;
using mesh_test::MakeMesh;
using mesh_test::ReadVertexBuffer;
using scene_test::ManualClock;

// Eight floats, 32 bytes: position at 0 to 2, normal at 3 to 5, texture coordinates at 6 and 7. A
// mesh of this format keeps that layout when skinned, so the tests below read its output in steps
// of 8.
constexpr uint32_t kOneSet = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1;

D3DXMATRIX Translation(float x, float y, float z) {
  D3DXMATRIX m;
  D3DXMatrixTranslation(&m, x, y, z);
  return m;
}

// Vectors are rows multiplied from the left, so a positive angle turns +x towards +y: a quarter
// turn takes (1, 0, 0) to (0, 1, 0).
D3DXMATRIX RotationZ(float angle) {
  D3DXMATRIX m;
  D3DXMatrixRotationZ(&m, angle);
  return m;
}

class SkinningModifierTest : public mesh_test::NullDeviceTest {
 protected:
  // The base class must run first, since the scene is built on its device; TearDown goes the other
  // way and drops the scene while the device still exists.
  void SetUp() override {
    NullDeviceTest::SetUp();
    m_Scene.reset(new Scene(device_));
  }
  void TearDown() override {
    m_Scene.reset();
    NullDeviceTest::TearDown();
  }

  // A bone object registered in the scene, at world matrix world.
  Object* AddBone(const std::string& name, const D3DXMATRIX& world) {
    // The world matrix is written directly, not derived from a local one. The tests here update
    // the object or the modifier and not the scene, so a bone stays exactly where a test puts it.
    Object* bone = new Object(name);
    bone->m_World = world;
    m_Scene->AddObject(bone);
    return bone;
  }

  // A skinned geometry object (not in the scene) with one mesh of the given
  // format and skin records, bound to bones "Bone<i>" with palette index i.
  GeomObject* Skinned(const std::string& name, uint32_t fvf, const std::vector<float>& floats,
                      const std::vector<SkinVertexData>& skin, uint32_t boneCount) {
    // Held by pointer, so the object returned stays valid when a test asks for more and the vector
    // grows.
    m_Objects.emplace_back(new GeomObject(name));
    GeomObject* object = m_Objects.back().get();
    D3DXMatrixIdentity(&object->m_World);
    std::vector<uint16_t> indices;
    // Floats to bytes, divided by the stride: 24 floats of the one-set format are 96 / 32 = 3
    // vertices.
    const uint32_t count = uint32_t(floats.size() * 4 / D3DXGetFVFVertexSize(fvf));
    // Consecutive vertices form triangles and a remainder gets none: seven vertices give two
    // triangles and leave out the last. Testing i + 2 < count, not i < count - 2, keeps the
    // unsigned arithmetic from wrapping on a tiny mesh.
    for (uint32_t i = 0; i + 2 < count; i += 3) indices.insert(indices.end(), {uint16_t(i), uint16_t(i + 1), uint16_t(i + 2)});
    Mesh* mesh = MakeMesh(object, fvf, floats, indices);
    mesh->skinData = skin;
    for (uint32_t i = 0; i < boneCount; ++i) mesh->bones.push_back({"Bone" + std::to_string(i), uint16_t(i)});
    return object;
  }

  // Starts at 0, so a first Apply before any Set binds the bones without skinning.
  ManualClock m_Clock;
  std::unique_ptr<Scene> m_Scene;
  std::vector<std::unique_ptr<GeomObject>> m_Objects;
};

// Only three weights are stored; the fourth influence gets what they leave of 1. Slots not given
// hold kNoBone.
SkinVertexData Skin(float w0, float w1, float w2, uint8_t i0, uint8_t i1 = kNoBone, uint8_t i2 = kNoBone,
                    uint8_t i3 = kNoBone) {
  return SkinVertexData{{w0, w1, w2}, {i0, i1, i2, i3}};
}

TEST_F(SkinningModifierTest, SseAndScalarBlendsAgreeOnAnAnimatedTube) {
  // A tube along x around a chain of four bones, each vertex weighted to
  // up to four of them (some slots empty), with a second texture set.
  constexpr int kRings = 40, kSides = 12;
  // A fixed seed, so a failure can be repeated with the same tube.
  std::mt19937 random(20);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  std::vector<float> floats;
  std::vector<SkinVertexData> skin;
  for (int r = 0; r < kRings; ++r)
    for (int s = 0; s < kSides; ++s) {
      // Dividing by kRings - 1 puts the last ring at exactly x = 8.
      const float a = 6.2831853f * s / kSides, x = 8.0f * r / (kRings - 1);
      // Ten floats a vertex: position, normal, then two texture sets. The second set is random, so
      // coordinates ending up at the wrong vertex would show in the comparison.
      floats.insert(floats.end(), {x, std::cos(a), std::sin(a), 0, std::cos(a), std::sin(a), x / 8, float(s) / kSides,
                                   unit(random), unit(random)});
      // The bones stand at x = 0, 2, 4 and 6. The last ring, at x = 8, would give 4 and is held to
      // bone 3.
      const int bone = std::min(3, int(x / 2));
      // Each weight is a share of what the earlier ones left, so the implied fourth weight does
      // not go negative beyond rounding.
      const float w0 = 0.4f + 0.4f * unit(random), w1 = (1 - w0) * unit(random), w2 = (1 - w0 - w1) * unit(random);
      const uint8_t slots = uint8_t(1 + random() % 4);
      // The offsets 1, 3 and 2 modulo 4 name three different other bones: bone 3 gets 0, 2 and 1.
      // With fewer than four slots the weights in use sum to less than 1, so the blend's rescaling
      // is exercised too.
      skin.push_back(Skin(w0, w1, w2, uint8_t(bone), slots > 1 ? uint8_t((bone + 1) % 4) : kNoBone,
                          slots > 2 ? uint8_t((bone + 3) % 4) : kNoBone, slots > 3 ? uint8_t((bone + 2) % 4) : kNoBone));
    }
  GeomObject* tube = Skinned("Tube", D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX2, floats, skin, 4);
  D3DXMatrixTranslation(&tube->m_World, 0, 2, 0);  // bound away from the origin
  std::vector<Object*> bones;
  for (int b = 0; b < 4; ++b) bones.push_back(AddBone("Bone" + std::to_string(b), Translation(2.0f * b, 2, 0)));

  SkeletalAnimationModifierSSE modifier(*m_Scene, &m_Clock);
  // Attached to the object, the modifier runs from UpdateTree; the other tests call Apply or Bind
  // themselves.
  tube->AddModifier(&modifier);
  tube->UpdateTree();  // binds at this pose; no time has passed
  Mesh* mesh = tube->GetMesh(0);
  for (int frame = 1; frame <= 5; ++frame) {
    SCOPED_TRACE("frame " + std::to_string(frame));
    // Each bone bends by its own angle about its root, down the chain.
    D3DXMATRIX parent = Translation(0, 2, 0);
    for (int b = 0; b < 4; ++b) {
      // Turns about the bone's own root first, then moves 2 along the parent's x axis. The first
      // bone moves by 0 because the starting parent already stands at the tube's root. Angles add
      // up down the chain: in frame 1 the bones turn by 0.2, 0.4, 0.6 and 0.8 on top of their
      // parents.
      D3DXMATRIX local = RotationZ(0.2f * frame * (b + 1)) * Translation(b == 0 ? 0.0f : 2.0f, 0, 0);
      bones[b]->m_World = local * parent;
      parent = bones[b]->m_World;
    }
    // A tenth of a second is far above the one-millisecond throttle, so each frame refreshes
    // exactly once, which the count below confirms.
    m_Clock.Set(0.1 * frame);
    tube->UpdateTree();
    ASSERT_EQ(modifier.GetRefreshCount(), uint32_t(frame));
    // Twelve floats, although the input had ten: binding widened the two-set vertices.
    ASSERT_EQ(mesh->stride, 48u);
    const SkinSourceArray* source = modifier.GetSourceArray(0);
    ASSERT_EQ(source->GetCount(), uint32_t(kRings * kSides));
    std::vector<float> scalar(mesh->vertexCount * 12, 0.0f);
    // Uses the source and the palette the modifier has just used, so it must run after UpdateTree
    // and before the bones move again. Any difference then comes from the blend alone.
    SkinVerticesScalar(source->GetData(), source->GetStride(), source->GetCount(),
                       reinterpret_cast<uint8_t*>(scalar.data()), 48, modifier.GetPalette());
    const std::vector<float> sse = ReadVertexBuffer(*mesh);
    ASSERT_EQ(sse.size(), scalar.size());
    float worst = 0.0f, moved = 0.0f;
    for (size_t i = 0; i < sse.size(); ++i) worst = std::max(worst, std::fabs(sse[i] - scalar[i]));
    // Input vertices are 10 floats apart and output ones 12; the 2 is the tube's own height in the
    // world. Without this check two blends that both left the tube unbent would pass.
    for (int v = 0; v < kRings * kSides; ++v) moved = std::max(moved, std::fabs(sse[v * 12 + 1] - (floats[v * 10 + 1] + 2)));
    EXPECT_LE(worst, 1e-5f);
    EXPECT_GT(moved, 0.1f) << "the bones bend the tube";
  }
}

TEST_F(SkinningModifierTest, SingleVerticesFollowTheirBonesByTheirWeights) {
  // Bones bound at the identity except bone 2 (bound at x = 10); bone 0 then
  // moves by (1, 0, 0), bone 1 turns a quarter about z, bone 2 moves to
  // x = 12. Index 7 is bound to no bone.
  const D3DXMATRIX quarter = RotationZ(1.5707963f);
  // Each case is one vertex of a single mesh. The second lies 1 beyond bone 2's binding place, so
  // it goes to 12 + 1 = 13. Half and half averages bone 0's shift of 1 and bone 2's shift of 2 to
  // 1.5.
  const struct {
    const char* name;
    D3DXVECTOR3 position;
    SkinVertexData skin;
    D3DXVECTOR3 expected;
  } cases[] = {
      {"one influence follows its bone exactly", {1, 2, 3}, Skin(1, 0, 0, 1), {-2, 1, 3}},
      {"one influence, bone bound away from the origin", {11, 0, 0}, Skin(1, 0, 0, 2), {13, 0, 0}},
      {"half and half", {0, 0, 0}, Skin(0.5f, 0.5f, 0, 0, 2), {1.5f, 0, 0}},
      // w3 = 0.3 belongs to no bone: B's row 4, column 4 is 0.7 and the
      // division restores the scale: (0.5 (2, 1, 1) + 0.2 (-1, 1, 1)) / 0.7.
      {"three weights summing to 0.7", {1, 1, 1}, Skin(0.3f, 0.2f, 0.2f, 0, 1, 0), {0.8f / 0.7f, 1, 1}},
      {"an empty slot before a used one is skipped", {0, 0, 0}, Skin(0.5f, 0, 0.5f, 0, kNoBone, 2), {1.5f, 0, 0}},
      {"no bone at all stays at its binding place", {4, 5, 6}, Skin(1, 0, 0, kNoBone), {4, 5, 6}},
      {"an index no bone was bound to stays put", {4, 5, 6}, Skin(1, 0, 0, 7), {4, 5, 6}},
  };
  std::vector<float> floats;
  std::vector<SkinVertexData> skin;
  for (const auto& c : cases) {
    // Every vertex has the normal (1, 0, 0) and the same texture coordinates, which must come
    // through the blend unchanged.
    floats.insert(floats.end(), {c.position.x, c.position.y, c.position.z, 1, 0, 0, 0.25f, 0.75f});
    skin.push_back(c.skin);
  }
  GeomObject* object = Skinned("Vertices", kOneSet, floats, skin, 3);
  // The bones must be in the scene, at their binding poses, before the first Apply: it finds them
  // by name and later movement is measured from there.
  Object* bone0 = AddBone("Bone0", Translation(0, 0, 0));
  Object* bone1 = AddBone("Bone1", Translation(0, 0, 0));
  Object* bone2 = AddBone("Bone2", Translation(10, 0, 0));
  SkeletalAnimationModifierSSE modifier(*m_Scene, &m_Clock);
  modifier.Apply(object);  // binds
  bone0->m_World = Translation(1, 0, 0);
  bone1->m_World = quarter;
  bone2->m_World = Translation(12, 0, 0);
  m_Clock.Set(1.0);
  modifier.Apply(object);
  // One refresh for two calls: the first, at time 0, only bound the bones.
  ASSERT_EQ(modifier.GetRefreshCount(), 1u);
  const std::vector<float> out = ReadVertexBuffer(*object->GetMesh(0));
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    SCOPED_TRACE(cases[i].name);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(out[i * 8 + k], cases[i].expected[k], 1e-5f) << "coordinate " << k;
    EXPECT_FLOAT_EQ(out[i * 8 + 6], 0.25f);
    EXPECT_FLOAT_EQ(out[i * 8 + 7], 0.75f);
  }
  // The normal turns with the bone: (1, 0, 0) becomes (0, 1, 0).
  EXPECT_NEAR(out[0 * 8 + 3], 0.0f, 1e-6f);
  EXPECT_NEAR(out[0 * 8 + 4], 1.0f, 1e-6f);
}

TEST_F(SkinningModifierTest, AtTheBindingPoseVerticesLandInWorldSpaceAndTheObjectMatrixIsTheIdentity) {
  // Three vertices on the unit axes, their normals equal to their positions; the middle one is
  // shared equally between both bones.
  GeomObject* object = Skinned("Pose", kOneSet, {1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0},
                               {Skin(1, 0, 0, 0), Skin(0.5f, 0.5f, 0, 0, 1), Skin(1, 0, 0, 1)}, 2);
  D3DXMATRIX world;
  D3DXMatrixRotationY(&world, 0.5f);
  world._41 = 5;
  object->m_World = world;
  // Both bones are away from the identity, so the result is right only if each bone's binding pose
  // cancels its current one.
  AddBone("Bone0", RotationZ(0.3f));
  AddBone("Bone1", Translation(0, 0, 9));
  SkeletalAnimationModifierSSE modifier(*m_Scene, &m_Clock);
  m_Clock.Set(1.0);
  // The clock has already moved on, so this one call both binds and skins.
  modifier.Apply(object);
  // The buffer now holds world positions; keeping the object's matrix would apply it a second time
  // when drawing.
  EXPECT_TRUE(object->m_World == scene_test::Identity());
  const std::vector<float> out = ReadVertexBuffer(*object->GetMesh(0));
  // The mesh's own byte copy still holds the unskinned local vertices, so the expected values can
  // be worked out from it.
  const float* in = reinterpret_cast<const float*>(object->GetMesh(0)->vertexBytes.data());
  for (int v = 0; v < 3; ++v) {
    D3DXVECTOR3 expected, n, local(in[v * 8], in[v * 8 + 1], in[v * 8 + 2]), normal(in[v * 8 + 3], in[v * 8 + 4], in[v * 8 + 5]);
    D3DXVec3TransformCoord(&expected, &local, &world);
    D3DXVec3TransformNormal(&n, &normal, &world);  // a rotation: its own normal matrix
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(out[v * 8 + k], expected[k], 1e-5f) << v;
      EXPECT_NEAR(out[v * 8 + 3 + k], n[k], 1e-5f) << v;
    }
  }
}

TEST_F(SkinningModifierTest, MeshesThatCannotBeSkinnedAreRefusedAtBindingAndDrawnAsTheyAre) {
  const struct {
    const char* name;
    uint32_t fvf;
    // 0 means the format alone is the reason for refusal; 3 leaves two weight records for three
    // vertices.
    int dropSkin;  // 1: no weights, 2: no bones
    const char* line;
  } cases[] = {
      {"no texture set", D3DFVF_XYZ | D3DFVF_NORMAL, 0, "cannot be skinned"},
      {"a diffuse colour", D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_TEX1, 0, "cannot be skinned"},
      {"a three-float texture set", D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1 | D3DFVF_TEXCOORDSIZE3(0), 0,
       "cannot be skinned"},
      {"no normal", D3DFVF_XYZ | D3DFVF_TEX1, 0, "cannot be skinned"},
      {"no weights", kOneSet, 1, "doesn't contain bone weights!"},
      {"fewer weights than vertices", kOneSet, 3, "doesn't contain bone weights!"},
      {"no bones", kOneSet, 2, "doesn't contain bones!"},
  };
  AddBone("Bone0", Translation(0, 0, 0));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t floatsPerVertex = D3DXGetFVFVertexSize(c.fvf) / 4;
    // All 0.5, so an untouched buffer is easy to tell from a skinned one, whose x becomes 1.5
    // under the world matrix set below.
    std::vector<float> floats(3 * floatsPerVertex, 0.5f);
    GeomObject* object = Skinned(std::string("Odd") + c.name, c.fvf, floats, {Skin(1, 0, 0, 0), Skin(1, 0, 0, 0), Skin(1, 0, 0, 0)}, 1);
    Mesh* mesh = object->GetMesh(0);
    if (c.dropSkin == 1) mesh->skinData.clear();
    if (c.dropSkin == 3) mesh->skinData.resize(2);
    // A second, well-formed mesh is skinned all the same.
    Mesh* good = MakeMesh(object, kOneSet, std::vector<float>(24, 0.5f), {0, 1, 2});
    good->skinData = {Skin(1, 0, 0, 0), Skin(1, 0, 0, 0), Skin(1, 0, 0, 0)};
    good->bones = {{"Bone0", 0}};
    if (c.dropSkin == 2) {
      mesh->bones.clear();
      std::swap(object->m_Meshes[0], object->m_Meshes[1]);  // bones come from the first mesh
    }
    // The index of the refused mesh: 0, or 1 after the swap above.
    const uint32_t refused = c.dropSkin == 2 ? 1 : 0;
    object->m_World = Translation(1, 0, 0);
    LogSince log;
    SkeletalAnimationModifierSSE modifier(*m_Scene, &m_Clock);
    // Each round has a new modifier, while the clock runs on from the previous round, so a single
    // Apply binds and skins.
    m_Clock.Set(m_Clock.GetPreciseTime() + 1.0);
    modifier.Apply(object);
    EXPECT_NE(log.Text().find(c.line), std::string::npos) << log.Text();
    EXPECT_TRUE(modifier.GetSourceArray(refused)->Empty());
    EXPECT_FALSE(modifier.GetSourceArray(1 - refused)->Empty());
    EXPECT_EQ(ReadVertexBuffer(*object->GetMesh(refused)), floats) << "left as it was";
    EXPECT_NE(ReadVertexBuffer(*object->GetMesh(1 - refused))[0], 0.5f) << "skinned into its world place";
  }
}

TEST_F(SkinningModifierTest, ATwoSetMeshMovesToAWiderBufferAndItsOldOneIsReleasedOnce) {
  std::vector<float> floats;
  for (int v = 0; v < 3; ++v) floats.insert(floats.end(), {float(v), 0, 0, 0, 0, 1, 0.1f * v, 0.2f, 0.3f, 0.4f * v});
  GeomObject* object = Skinned("TwoSets", D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX2, floats,
                               {Skin(1, 0, 0, 0), Skin(1, 0, 0, 0), Skin(1, 0, 0, 0)}, 1);
  AddBone("Bone0", Translation(0, 0, 0));
  Mesh* mesh = object->GetMesh(0);
  IDirect3DVertexBuffer8* old = *mesh->vertexBuffer;
  // Our reference also keeps the old buffer alive after the swap, so its address cannot be reused
  // and the comparison with the new buffer means something.
  ASSERT_EQ(old->AddRef(), 3u) << "the mesh list's, the device list's and ours";
  SkeletalAnimationModifierSSE modifier(*m_Scene, &m_Clock);
  m_Clock.Set(1.0);
  modifier.Apply(object);
  // Position 0x002, normal 0x010 and three texture sets 0x300: 12 + 12 + 3 * 8 = 48 bytes.
  EXPECT_EQ(mesh->fvf, 0x312u);
  EXPECT_EQ(mesh->stride, 48u);
  EXPECT_EQ(mesh->vertexBytes.size(), 3u * 48);
  EXPECT_NE(*mesh->vertexBuffer, old);
  const std::vector<float> out = ReadVertexBuffer(*mesh);
  for (int v = 0; v < 3; ++v) {
    EXPECT_FLOAT_EQ(out[v * 12 + 0], float(v));
    EXPECT_FLOAT_EQ(out[v * 12 + 9], 0.4f * v) << "texture set 1 travels with the vertex";
  }
  // The mesh list let go of it, and the device's clean-up lets go of the
  // device list's reference only.
  EXPECT_EQ(old->Release(), 1u);
  CRenderDevice::Instance()->ReleaseDevice();
  EXPECT_EQ(MeshVertexBufferList::GetCount(), 0u);
}

TEST_F(SkinningModifierTest, AWiderBufferThatCannotBeMadeLeavesTheMeshUnskinned) {
  std::vector<float> floats(30, 0.5f);
  GeomObject* object = Skinned("NoRoom", D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX2, floats,
                               {Skin(1, 0, 0, 0), Skin(1, 0, 0, 0), Skin(1, 0, 0, 0)}, 1);
  AddBone("Bone0", Translation(3, 0, 0));
  Mesh* mesh = object->GetMesh(0);
  IDirect3DVertexBuffer8** slot = mesh->vertexBuffer;
  SkeletalAnimationModifierSSE modifier(*m_Scene, &m_Clock);
  LogSince log;
  mesh_test::RationedDevice rationed(device_, 0);
  // The rationed device refuses the new buffer. It stands in for Bind only, and the real one goes
  // back before anything else uses the render device.
  CRenderDevice::Instance()->ResetCache(&rationed);
  modifier.Bind(object);
  CRenderDevice::Instance()->ResetCache(device_);
  EXPECT_NE(log.Text().find("gets no 48-byte buffer"), std::string::npos) << log.Text();
  EXPECT_TRUE(modifier.GetSourceArray(0)->Empty());
  // A failed binding must leave slot, stride and format all as they were, since drawing relies on
  // the three agreeing.
  EXPECT_EQ(mesh->vertexBuffer, slot);
  EXPECT_EQ(mesh->stride, 40u);
  EXPECT_EQ(mesh->fvf, uint32_t(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX2));
  m_Clock.Set(1.0);
  // The real device is back, yet the mesh stays unskinned. Writing three 48-byte vertices would
  // take 144 bytes in a buffer of 120.
  modifier.Apply(object);
  EXPECT_EQ(ReadVertexBuffer(*mesh), floats) << "40-byte vertices are never given 48-byte writes";
}

TEST_F(SkinningModifierTest, BonesBindByNameOnceAndRefreshesComeAtMostEveryMillisecond) {
  GeomObject* object = Skinned("Throttled", kOneSet, std::vector<float>(24, 0.0f),
                               {Skin(1, 0, 0, 0), Skin(1, 0, 0, 0), Skin(1, 0, 0, 0)}, 1);
  Mesh* mesh = object->GetMesh(0);
  mesh->bones.push_back({"Missing", 1});
  // Only the low eight bits are the palette index: 0x1FF gives 255.
  mesh->bones.push_back({"Far", 0x1FF});  // palette index 255: past the bones
  // A geometry object instead of a plain one, so that hiding it at binding can be seen.
  GeomObject* visibleBone = new GeomObject("Bone0");
  D3DXMatrixIdentity(&visibleBone->m_World);
  m_Scene->AddObject(visibleBone);
  AddBone("Far", Translation(0, 0, 0));
  SkeletalAnimationModifierSSE modifier(*m_Scene, &m_Clock);
  EXPECT_STREQ(modifier.GetTypeName(), "SkeletalAnimationModifierSSE");
  EXPECT_TRUE(modifier.IsEnabled());

  LogSince log;
  modifier.Apply(object);
  EXPECT_NE(log.Text().find("Error: can't find bone object Missing"), std::string::npos);
  EXPECT_NE(log.Text().find("Error: bone Far has palette index 255"), std::string::npos);
  EXPECT_FALSE(visibleBone->IsVisible()) << "a geometry bone is hidden";
  // Neither the missing bone nor the one out of range counts, and neither keeps Bone0 from being
  // bound.
  EXPECT_EQ(modifier.GetBoneCount(), 1u);
  EXPECT_EQ(modifier.GetRefreshCount(), 0u) << "no time has passed";

  m_Clock.Set(0.0005);
  modifier.Apply(object);
  EXPECT_EQ(modifier.GetRefreshCount(), 0u) << "half a millisecond";
  // Only 0.6 ms after the previous call but 1.1 ms after time 0: a call that comes too early must
  // not restart the wait.
  m_Clock.Set(0.0011);
  modifier.Apply(object);
  modifier.Apply(object);
  EXPECT_EQ(modifier.GetRefreshCount(), 1u) << "twice in the same millisecond skins once";

  // Off: nothing, not even the world matrix; Enable turns it back on.
  modifier.SetEnabled(false);
  object->m_World = Translation(1, 2, 3);
  m_Clock.Set(1.0);
  modifier.Apply(object);
  EXPECT_EQ(modifier.GetRefreshCount(), 1u);
  // A refresh would have reset the matrix to the identity, so the 1 shows that the disabled
  // modifier left the object alone.
  EXPECT_EQ(object->m_World._41, 1.0f);
  EXPECT_EQ(modifier.Enable(), &modifier);
  // The clock still reads 1.0: the call made while disabled must not have used up this moment.
  modifier.Apply(object);
  EXPECT_EQ(modifier.GetRefreshCount(), 2u);

  // Binding again keeps the first offsets and says so for each bone.
  LogSince again;
  modifier.Bind(object);
  EXPECT_NE(again.Text().find("Error: bone Bone0 with index 0 is already present!"), std::string::npos);
}

}  // namespace
