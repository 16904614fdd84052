// The name files read word by word, the caustic rule for shadows, which
// objects of the built-in clock scene go under the water, above it or both,
// lowest first, and which meshes the above-water list leaves out as unseen.
#include "product/ObjectLists.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ProductSceneFixture.h"
#include "d3d8_platform.h"
#include "d3d8shader.h"
#include "graphics/effects/Material.h"
#include "product/SceneMaterials.h"
#include "product/Water.h"
#include "scene/GeomObject.h"
#include "scene/Mesh.h"
#include "utils/Log.h"
#include "utils/Storage.h"
#include "utils/TuningControl.h"

namespace {

using producttest::SceneFixture;

// Files held in memory by name.
class MemoryStorage : public Storage::IStorage {
 public:
  Storage::IStorageFile* OpenFile(const char* name) override {
    auto found = m_Files.find(name);
    if (found == m_Files.end()) return nullptr;
    return new Storage::CResourceFile(reinterpret_cast<const uint8_t*>(found->second.data()),
                                      uint32_t(found->second.size()));
  }
  void CloseFile(Storage::IStorageFile* file) override { delete file; }
  bool ListFiles(const char*, std::vector<std::string>*) override { return false; }

  std::map<std::string, std::string> m_Files;
};

TEST(ObjectListsTest, NameFilesAreReadWordByWordAndAppended) {
  MemoryStorage storage;
  storage.m_Files["names.txt"] = "  Leaf01  \r\nGrass02\t\r\n\r\n\tCoin01 Chain01\r\nLast";
  storage.m_Files["zero.txt"] = std::string("Before\0After\r\n", 14);
  storage.m_Files["empty.txt"] = "";
  std::vector<std::string> list = {"Kept"};
  ReadStringsFile(storage, "names.txt", list);
  EXPECT_EQ(list, (std::vector<std::string>{"Kept", "Leaf01", "Grass02", "Coin01", "Chain01", "Last"}));

  list.clear();
  ReadStringsFile(storage, "zero.txt", list);
  EXPECT_EQ(list, (std::vector<std::string>{"Before"})) << "the text ends at a zero byte";
  ReadStringsFile(storage, "empty.txt", list);
  EXPECT_EQ(list.size(), 1u);

  const size_t logged = g_Log.GetText().size();
  ReadStringsFile(storage, "missing.txt", list);
  EXPECT_EQ(list.size(), 1u);
  EXPECT_NE(g_Log.GetText().find("Error: Failed to open strings file name \"missing.txt\".\n", logged),
            std::string::npos);
}

TEST(ObjectListsTest, ShadowsTakeNoCaustic) {
  const struct {
    const char* name;
    bool caustic;
  } cases[] = {{"Arrow_hour01shadow", false}, {"Arrow_sec_shadow01", false}, {"xshadow", false},
               {"shadow01", true},            {"Arrow_Shadow01", true},      {"Coin01", true}};
  for (const auto& c : cases) EXPECT_EQ(TakesCaustic(c.name), c.caustic) << c.name;
}

// Tokens of ps.1.4 shaders: which stage's alpha the result keeps.
TEST(ObjectListsTest, TheResultAlphaOfAPixelShaderIsFoundByItsLastWrite) {
  constexpr DWORD kVersion = D3DPS_VERSION(1, 4), kEnd = D3DPS_END();
  // Destinations and sources: the register type, its number and a mask.
  constexpr DWORD r0 = 0x80000000u | (D3DSPR_TEMP << D3DSP_REGTYPE_SHIFT);
  constexpr DWORD r1 = r0 | 1;
  constexpr DWORD rgb = D3DSP_WRITEMASK_0 | D3DSP_WRITEMASK_1 | D3DSP_WRITEMASK_2;
  constexpr DWORD all = rgb | D3DSP_WRITEMASK_3;
  constexpr DWORD t0 = 0x80000000u | (D3DSPR_TEXTURE << D3DSP_REGTYPE_SHIFT) | 0xE40000u;
  constexpr DWORD c0 = 0x80000000u | (D3DSPR_CONST << D3DSP_REGTYPE_SHIFT) | 0xE40000u;
  constexpr DWORD texld = D3DSIO_TEX, mov = D3DSIO_MOV, mul = D3DSIO_MUL, phase = D3DSIO_PHASE;
  const struct {
    const char* name;
    std::vector<DWORD> tokens;
    int stage;
  } cases[] = {
      {"the texture read into r0 last", {kVersion, texld, r0 | all, t0, mul, r0 | rgb, r0, c0, kEnd}, 0},
      {"after the phase", {kVersion, texld, r1 | all, t0, phase, texld, r0 | all, t0, mul, r0 | rgb, r0, r1, kEnd}, 0},
      {"a comment and a constant skipped",
       {kVersion, D3DSHADER_COMMENT(2), DWORD(D3DSIO_MOV), 0x12345678u, D3DSIO_DEF, 0x80000000u | 2 | all, 0x3F800000u,
        0x00000000u, 0x3F000000u, 0x3F800000u, texld, r0 | all, t0, kEnd},
       0},
      {"alpha computed after the read", {kVersion, texld, r0 | all, t0, mul, r0 | all, r0, c0, kEnd}, -1},
      {"alpha from a constant", {kVersion, texld, r0 | rgb, t0, mov, r0 | D3DSP_WRITEMASK_3, c0, kEnd}, -1},
      {"alpha read before the phase only", {kVersion, texld, r0 | all, t0, phase, mul, r0 | rgb, r0, c0, kEnd}, -1},
      {"a discard", {kVersion, texld, r0 | all, t0, D3DSIO_TEXKILL, r1 | all, kEnd}, -1},
      {"alpha never written", {kVersion, mov, r0 | rgb, c0, kEnd}, -1},
      {"ps.1.1", {D3DPS_VERSION(1, 1), texld, r0 | all, kEnd}, -1},
      {"no end", {kVersion, texld, r0 | all, t0}, -1},
      {"a parameter where an instruction belongs", {kVersion, r0 | all, kEnd}, -1},
      {"empty", {}, -1},
  };
  for (const auto& c : cases) EXPECT_EQ(ResultAlphaStage(c.tokens.data(), c.tokens.size()), c.stage) << c.name;
}

class ObjectListsSceneTest : public SceneFixture {
 protected:
  std::vector<UnderWaterObject> under;
  std::vector<GeomObject*> above;

  bool IsUnder(const std::string& name) const {
    return std::any_of(under.begin(), under.end(), [&](const UnderWaterObject& u) { return u.object->GetName() == name; });
  }
  bool IsAbove(const std::string& name) const {
    return std::any_of(above.begin(), above.end(), [&](const GeomObject* o) { return o->GetName() == name; });
  }
};

TEST_F(ObjectListsSceneTest, TheBuiltInFilesSplitTheClockSceneLowestFirst) {
  LoadBuiltInScene();
  // Culling marks the lists must undo.
  GeomObject* coin = scene->FindGeomObject("Coin01");
  coin->m_Culled = true;
  ReadObjectLists(*scene, *Storage::CMainStorage::Instance(), under, above);

  const struct {
    const char* name;
    bool under, above;
  } cases[] = {
      {"Coin01", true, false},   {"Leaf01", true, false},   {"Grass02", true, false},
      {"Chain01", true, false},  {"Zentrova_logo01", true, false},
      {"Snail01", false, true},  {"Shell01", false, true},  {"Grass01", false, true},
      {"Arrow_sec01", true, true}, {"W_face01", true, true}, {"Arrow_hour01shadow", true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsUnder(c.name), c.under) << c.name;
    EXPECT_EQ(IsAbove(c.name), c.above) << c.name;
  }
  size_t geometry = 0;
  for (const auto& entry : scene->GetObjects()) {
    if (entry.second->GetType() != Object::kGeomObject) continue;
    ++geometry;
    EXPECT_TRUE(IsUnder(entry.first) || IsAbove(entry.first)) << entry.first;
    const auto* object = static_cast<const GeomObject*>(entry.second);
    EXPECT_FALSE(object->m_Culled) << entry.first;
    for (const Mesh* mesh : object->m_Meshes) EXPECT_FALSE(mesh->visibilityTests) << entry.first;
  }
  EXPECT_EQ(under.size(), geometry - 3);
  EXPECT_EQ(above.size(), geometry - 5);
  for (const UnderWaterObject& u : under)
    EXPECT_EQ(u.caustic, TakesCaustic(u.object->GetName())) << u.object->GetName();
  EXPECT_FALSE(std::find_if(under.begin(), under.end(), [](const UnderWaterObject& u) {
                 return u.object->GetName() == "Arrow_min01shadow";
               })->caustic);
  for (size_t i = 1; i < under.size(); ++i)
    EXPECT_LE(under[i - 1].object->m_World._43, under[i].object->m_World._43) << i;
  for (size_t i = 1; i < above.size(); ++i) EXPECT_LE(above[i - 1]->m_World._43, above[i]->m_World._43) << i;
}

// The refraction pass draws the opaque objects nearest first, so that what
// they cover is not shaded, and everything seen through (the glass, cut-out
// leaves, shadows) afterwards in the list's own order.
TEST_F(ObjectListsSceneTest, TheRefractionOrderPutsTheOpaqueObjectsFirstHighestFirst) {
  LoadBuiltInScene();
  ReadObjectLists(*scene, *Storage::CMainStorage::Instance(), under, above);
  std::vector<UnderWaterObject> ordered = {{nullptr, false}};
  OrderNearestOpaqueFirst(under, ordered);
  ASSERT_EQ(ordered.size(), under.size()) << "the order starts from an empty list";
  size_t opaque = 0;
  while (opaque < ordered.size() && DrawsOpaque(*ordered[opaque].object)) ++opaque;
  EXPECT_GT(opaque, 0u);
  EXPECT_LT(opaque, ordered.size());
  for (size_t i = opaque; i < ordered.size(); ++i)
    EXPECT_FALSE(DrawsOpaque(*ordered[i].object)) << ordered[i].object->GetName();
  for (size_t i = 1; i < opaque; ++i)
    EXPECT_GE(ordered[i - 1].object->m_World._43, ordered[i].object->m_World._43) << i;
  for (size_t i = opaque + 1; i < ordered.size(); ++i)
    EXPECT_LE(ordered[i - 1].object->m_World._43, ordered[i].object->m_World._43) << i;
  for (const UnderWaterObject& u : under) {
    const auto found = std::find_if(ordered.begin(), ordered.end(),
                                    [&](const UnderWaterObject& o) { return o.object == u.object; });
    ASSERT_NE(found, ordered.end()) << u.object->GetName();
    EXPECT_EQ(found->caustic, u.caustic) << u.object->GetName();
  }
}

// Whatever lets what lies behind show through makes an object count as seen
// through: its own blend, alpha-test or depth-write choice, a material's
// translucent diffuse colour or alpha map, a mesh without a material.
TEST_F(ObjectListsSceneTest, AnythingThatShowsWhatLiesBehindIsNotOpaque) {
  LoadBuiltInScene();
  GeomObject* face = scene->FindGeomObject("W_face01");
  ASSERT_NE(face, nullptr);
  ASSERT_TRUE(DrawsOpaque(*face));
  const struct {
    const char* name;
    void (*change)(GeomObject&, Material&);
  } cases[] = {
      {"no depth writes", [](GeomObject& o, Material&) { o.m_ZWriteEnable = FALSE; }},
      {"its own source blend", [](GeomObject& o, Material&) { o.m_OverrideSrcBlend = true; }},
      {"its own destination blend", [](GeomObject& o, Material&) { o.m_OverrideDestBlend = true; }},
      {"its own alpha test", [](GeomObject& o, Material&) { o.m_OverrideAlphaTest = true; }},
      {"a translucent diffuse colour", [](GeomObject&, Material& m) { m.material.Diffuse.a = 0.5f; }},
      {"an alpha map", [](GeomObject&, Material& m) { m.effect.SetEnabled(MaterialEffect::kAlpha, true); }},
      {"a mesh without a material", [](GeomObject& o, Material&) { o.GetMesh(0)->material = nullptr; }},
  };
  for (const auto& c : cases) {
    // A copy with meshes and materials of its own (the scene keeps the
    // materials).
    std::unique_ptr<GeomObject> copy(
        face->Clone(std::string(" seen through with ") + c.name, scene.get(), nullptr, true, true, false));
    Material* own = copy->GetMesh(0)->material;
    ASSERT_NE(own, nullptr);
    ASSERT_NE(own, face->GetMesh(0)->material);
    ASSERT_TRUE(DrawsOpaque(*copy)) << c.name;
    c.change(*copy, *own);
    EXPECT_FALSE(DrawsOpaque(*copy)) << c.name;
  }
  EXPECT_TRUE(DrawsOpaque(*face)) << "the copies changed nothing of the original";
}

// With the bump maps and the metals' cube maps, as at the highest quality:
// the metals switch blending off and the pebbles' pixel shader keeps the
// alpha of a diffuse texture that has none, so both cover what lies behind
// them; an alpha in that texture, or blending in the metals' pass, makes
// them seen through.
TEST_F(ObjectListsSceneTest, PassesThatBlendNothingOrKeepFullAlphaAreOpaque) {
  LoadBuiltInScene();
  TuningControl::CControl tuning;
  ASSERT_TRUE(tuning.LoadControlResource());
  CSceneMaterials materials;
  materials.SetupMaterials(*scene, tuning, false);
  materials.SetupClockMaterials(*scene, tuning);
  materials.SetupGlass(*scene, tuning);
  GeomObject* face = scene->FindGeomObject("W_face01");
  GeomObject* ground = scene->FindGeomObject("Ground01");
  GeomObject* glass = scene->FindGeomObject("W_glass01");
  ASSERT_TRUE(face && ground && glass);
  Material& silver = *face->GetMesh(0)->material;
  Material& pebbles = *ground->GetMesh(0)->material;
  ASSERT_FALSE(silver.effect.CurrentTechnique()->GetPass(0).pixelShaders.empty());
  ASSERT_FALSE(pebbles.effect.CurrentTechnique()->GetPass(0).pixelShaders.empty());
  EXPECT_TRUE(DrawsOpaque(*face)) << silver.effect.CurrentTechnique()->GetName();
  EXPECT_TRUE(DrawsOpaque(*ground)) << pebbles.effect.CurrentTechnique()->GetName();
  EXPECT_FALSE(DrawsOpaque(*glass));

  // The same pebbles with an alpha channel in their diffuse texture.
  Map* diffuse = pebbles.effect.GetMap(MaterialEffect::kDiffuse);
  ASSERT_TRUE(diffuse && !diffuse->m_Textures.empty());
  IDirect3DTexture8* withAlpha = nullptr;
  ASSERT_EQ(device_->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &withAlpha), D3D_OK);
  const std::vector<IDirect3DBaseTexture8*> textures = diffuse->m_Textures;
  diffuse->m_Textures.assign(textures.size(), withAlpha);
  EXPECT_FALSE(DrawsOpaque(*ground));
  diffuse->m_Textures = textures;
  withAlpha->Release();
  EXPECT_TRUE(DrawsOpaque(*ground));

  // The metals' pass blending after all.
  const EffectPass& pass = silver.effect.CurrentTechnique()->GetPass(0);
  for (const EffectPass::RenderState& entry : pass.renderStates)
    if (entry.state == D3DRS_ALPHABLENDENABLE) entry.variable->dwordValue = TRUE;
  EXPECT_FALSE(DrawsOpaque(*face));
  materials.Release();
}

TEST_F(ObjectListsSceneTest, WithoutTheFilesEveryObjectIsInBothLists) {
  for (float z : {30.0f, -10.0f, 20.0f}) {
    D3DXMATRIX at;
    D3DXMatrixTranslation(&at, 0, 0, z);
    GeomObject* object = AddGeom("Object" + std::to_string(int(z)), at);
    object->m_World = at;
  }
  scene->AddObject(new Object("PlainObject"));
  MemoryStorage empty;
  ReadObjectLists(*scene, empty, under, above);
  ASSERT_EQ(under.size(), 3u);
  ASSERT_EQ(above.size(), 3u);
  EXPECT_EQ(under[0].object->GetName(), "Object-10");
  EXPECT_EQ(above[2]->GetName(), "Object30");
}

TEST_F(ObjectListsSceneTest, DrawingTheAboveWaterListTurnsBlendingOn) {
  CRenderDevice::Instance()->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
  DrawAboveWater(device_, above);
  EXPECT_EQ(CRenderDevice::Instance()->GetRenderState(D3DRS_ALPHABLENDENABLE), DWORD(TRUE));
}

// The above-water list hands on no triangle of a mesh that cannot reach a
// pixel: one wholly beside or behind the view, or wholly under the water's
// depth where every line of sight to it crosses the surface. Any other mesh,
// and a skinned one whose box does not follow what it draws, is drawn whole.
TEST_F(ObjectListsSceneTest, TheAboveWaterListLeavesOutWhatNoPixelShows) {
  LoadBuiltInScene();
  ReadObjectLists(*scene, *Storage::CMainStorage::Instance(), under, above);
  scene->Update();
  CRenderDevice& rd = *CRenderDevice::Instance();
  auto primitives = [&] {
    d3d8::DeviceStatistics statistics;
    EXPECT_TRUE(d3d8::GetDeviceStatistics(device_, &statistics));
    return statistics.primitives;
  };
  // The box of an object's meshes in the world: its centre, its top and its
  // size.
  struct Box {
    D3DXVECTOR3 centre;
    float top, size;
  };
  auto boxOf = [](const GeomObject& object) {
    D3DXVECTOR3 low(1e30f, 1e30f, 1e30f), high(-1e30f, -1e30f, -1e30f);
    for (const Mesh* mesh : object.m_Meshes)
      for (const D3DXVECTOR3& corner : mesh->corners) {
        D3DXVECTOR3 p;
        D3DXVec3TransformCoord(&p, &corner, &object.m_World);
        D3DXVec3Minimize(&low, &low, &p);
        D3DXVec3Maximize(&high, &high, &p);
      }
    const D3DXVECTOR3 extent = high - low;
    return Box{(low + high) * 0.5f, high.z, D3DXVec3Length(&extent)};
  };
  GeomObject* snail = scene->FindGeomObject("Snail01");
  ASSERT_NE(snail, nullptr);
  ASSERT_FALSE(snail->GetMesh(0)->skinData.empty()) << "the case of a skinned mesh needs the snail skinned";

  enum Look { kDown, kUp, kAside };
  enum Water { kNone, kOver, kOverGridAside, kOverEyeUnder, kHalfOver };
  const struct {
    const char* name;
    const char* object;
    Look look;
    Water water;
    bool drawn;
  } cases[] = {
      {"the dial seen from above", "W_face01", kDown, kNone, true},
      {"the dial behind the eye", "W_face01", kUp, kNone, false},
      {"the dial beside the view", "W_face01", kAside, kNone, false},
      {"the dial under the water's depth", "W_face01", kDown, kOver, false},
      {"the dial under water whose grid ends before it", "W_face01", kDown, kOverGridAside, true},
      {"the dial seen from under the surface's crests", "W_face01", kDown, kOverEyeUnder, true},
      {"the dial reaching up through the water", "W_face01", kDown, kHalfOver, true},
      {"the glass, blended, under the water's depth", "W_glass01", kDown, kOver, false},
      {"the skinned snail behind the eye", "Snail01", kUp, kNone, true},
      {"the skinned snail under the water's depth", "Snail01", kDown, kOver, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GeomObject* object = scene->FindGeomObject(c.object);
    ASSERT_NE(object, nullptr);
    const Box box = boxOf(*object);
    const D3DXVECTOR3 eye = box.centre + D3DXVECTOR3(0, 0, 4 * box.size);
    const D3DXVECTOR3 at = c.look == kDown ? box.centre
                           : c.look == kUp ? eye + D3DXVECTOR3(0, 0, box.size)
                                           : eye + D3DXVECTOR3(box.size, 0, 0);
    D3DXMATRIX view, projection;
    const D3DXVECTOR3 up = c.look == kAside ? D3DXVECTOR3(0, 0, 1) : D3DXVECTOR3(0, 1, 0);
    D3DXMatrixLookAtLH(&view, &eye, &at, &up);
    D3DXMatrixPerspectiveFovLH(&projection, 3.14159265f / 3.0f, 1.25f, 1.0f, 100.0f * box.size);
    rd.SetTransform(D3DTS_VIEW, &view);
    rd.SetTransform(D3DTS_PROJECTION, &projection);

    // The surface well over the object's top, its grid reaching far around.
    WaterCover cover;
    cover.low = box.top + 0.5f * box.size;
    cover.high = cover.low + 0.1f * box.size;
    const float reach = 50.0f * box.size;
    cover.minX = box.centre.x - reach, cover.maxX = box.centre.x + reach;
    cover.minY = box.centre.y - reach, cover.maxY = box.centre.y + reach;
    if (c.water == kOverGridAside) cover.maxX = box.centre.x;
    if (c.water == kOverEyeUnder) cover.high = eye.z + 1.0f;
    if (c.water == kHalfOver) cover.low = box.centre.z;

    // What the object's meshes hand on when drawn one by one, untested.
    uint64_t before = primitives();
    for (uint32_t i = 0; i < object->GetMeshCount(); ++i) object->Draw(device_, i);
    const uint64_t whole = primitives() - before;
    ASSERT_GT(whole, 0u);
    before = primitives();
    DrawAboveWater(device_, {object}, c.water == kNone ? nullptr : &cover);
    EXPECT_EQ(primitives() - before, c.drawn ? whole : 0u);
  }
}

}  // namespace
