// Materials on the Direct3D 8 layer's null backend (no display): "M" records
// read into materials, effect and technique choice under each capability
// profile (the layer's ValidateDevice answers from the profile), the passes
// of a per-light draw, the variables written before each pass and the
// normalization cube map. Besides the built-in effect files the test program
// carries three effects of its own (tests/fixtures/material): "TestThreeStages"
// (three stages, beyond a two-texture card), "TestOmni" (a per-light
// technique without shaders) and "TestTwoPass".
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "DeviceFixture.h"
#include "d3dapp/RenderDevice.h"
#include "d3dapp/TextureCache.h"
#include "graphics/effects/EffectManager.h"
#include "graphics/effects/Material.h"
#include "imagewriter/Bmp.h"
#include "packagewriter/MaterialRecord.h"
#include "test_support/LogText.h"
#include "utils/FileStorage.h"
#include "utils/Log.h"

namespace {

// Before anything starts SDL: no display, and the backend that draws nothing.
const bool kHeadless = [] {
  // The lambda runs while this file's globals are initialised, which is before main and so before
  // a fixture creates a device. A capability profile left in the shell is removed, because the
  // rows marked "default" expect the backend's own one.
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  setenv("QUILLOMER_D3D_BACKEND", "null", 1);
  unsetenv("QUILLOMER_D3D_CAPS");
  return true;
}();

using K = MaterialEffect::Kind;

// The log's new text without the time stamps.
class LogSince {
 public:
  // Keeps the length of the log at construction, and Text() cuts from there, so repeated calls
  // return all that was added since. The log must not shrink in between: substr throws once the
  // start lies beyond the end.
  LogSince() : m_Start(g_Log.GetText().size()) {}
  std::string Text() const { return test_support::WithoutLogStamps(g_Log.GetText().substr(m_Start)); }

 private:
  size_t m_Start;
};

// Ties the fixture's device to the CRenderDevice singleton and to a texture cache. Since the
// singleton outlives each test, Bind() clears what an earlier test left in it and TearDown()
// detaches it before the base class ends the device.
class MaterialTest : public d3d8test::DeviceFixture {
 protected:
  // The base class goes first because Bind() hands device_ to the render device and to the cache.
  void SetUp() override {
    DeviceFixture::SetUp();
    Bind();
  }
  // References go before the device they belong to: the test's textures, the cache, the objects
  // the render device manages, and last the base class's own share.
  void TearDown() override {
    for (IDirect3DTexture8* texture : m_Textures) texture->Release();
    m_Textures.clear();
    m_Cache.reset();
    // The cube map and the other managed objects go with the device.
    CRenderDevice::Instance()->ReleaseDevice();
    // The singleton lives on after the test, so it must not keep a pointer to a device that is
    // about to go.
    CRenderDevice::Instance()->ResetCache(nullptr);
    DeviceFixture::TearDown();
  }

  // A device of that capability profile in place of the default one.
  void UseProfile(const char* profile) {
    // The old device has to be gone before the next one is made. The variable is set just around
    // Direct3DCreate8, so the profile is taken up by that call, and later tests find the
    // environment without it.
    TearDownDevice();
    setenv("QUILLOMER_D3D_CAPS", profile, 1);
    d3d_ = Direct3DCreate8(D3D_SDK_VERSION);
    unsetenv("QUILLOMER_D3D_CAPS");
    // A failed ASSERT leaves this helper but not the test that called it; Bind() is skipped then.
    ASSERT_NE(CreateDevice(), nullptr);
    Bind();
    // The effect files are read again for each device; a weaker card's
    // refusal of their shaders is logged then, before what a test watches.
    EffectManager::Instance(Storage::CMainStorage::Instance())->FindEffect("", {});
  }
  // Unlike TearDown(), this ends the device in the middle of a test and leaves null pointers and
  // an empty texture list behind, so that Bind() and the later TearDown() work on the new device
  // and release nothing twice.
  void TearDownDevice() {
    for (IDirect3DTexture8* texture : m_Textures) texture->Release();
    m_Textures.clear();
    CRenderDevice::Instance()->ReleaseDevice();
    if (device_) {
      // Release returns the count that remains. Resources hold a reference to their device in
      // Direct3D 8, so a texture or managed object still alive would show here as a count above 0.
      EXPECT_EQ(device_->Release(), 0u);
    }
    device_ = nullptr;
    if (d3d_) d3d_->Release();
    d3d_ = nullptr;
  }
  // Points the singleton at the current device and puts back what a former test may have changed:
  // all light slots off and no near bias. Lights left on would add passes to per-light draws and
  // alter the light values that tests expect.
  void Bind() {
    CRenderDevice* rd = CRenderDevice::Instance();
    rd->ResetCache(device_);
    for (DWORD i = 0; i < CRenderDevice::kLightCount; ++i) rd->LightEnable(i, FALSE);
    rd->SetProjectionNearBias(0.0f);
    m_Cache.reset(new CTextureCache(device_));
  }

  // Makes a 4 x 4 one-level texture filled with one colour. The reference from CreateTexture
  // belongs to m_Textures and is released at teardown, so callers must not release the pointer
  // they get. Rows are stepped by Pitch, which counts bytes and may exceed 4 x 4 = 16.
  IDirect3DTexture8* Texture(DWORD colour = 0xFF808080) {
    IDirect3DTexture8* texture = nullptr;
    EXPECT_EQ(device_->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture), D3D_OK);
    D3DLOCKED_RECT locked;
    if (texture && SUCCEEDED(texture->LockRect(0, &locked, nullptr, 0))) {
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
          reinterpret_cast<DWORD*>(static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch)[x] = colour;
      texture->UnlockRect(0);
    }
    m_Textures.push_back(texture);
    return texture;
  }

  // Gives each kind a texture and switches them on; only the last switch
  // selects.
  void Enable(Material& material, const std::vector<int32_t>& kinds) {
    // For {Diffuse, Light} the loop flags Diffuse through the effect, without a selection, and the
    // material's switch for Light then selects with both flags set. Selecting after each flag
    // would try partial sets and could add lines to the log that tests compare. The list must not
    // be empty, as back() is taken from it.
    for (size_t i = 0; i < kinds.size(); ++i) {
      material.effect.GetMap(kinds[i])->AddTexture(Texture());
      if (i + 1 < kinds.size()) material.effect.SetEnabled(kinds[i], true);
    }
    material.SetMapEnabled(kinds.back(), true);
  }

  // Goes through the render device and not straight to device_, so that its record of enabled
  // lights, which Bind() clears the same way, agrees with the device.
  void EnableLight(DWORD slot, const D3DLIGHT8& light) {
    CRenderDevice* rd = CRenderDevice::Instance();
    ASSERT_EQ(rd->SetLight(slot, &light), D3D_OK);
    ASSERT_EQ(rd->LightEnable(slot, TRUE), D3D_OK);
  }

  // The memset leaves direction and cone fields at 0, which a point light does not use. The
  // diffuse parts are powers of two, so products with simple material colours are exact and tests
  // can compare them with EXPECT_EQ.
  static D3DLIGHT8 PointLight(float x, float y, float z) {
    D3DLIGHT8 light;
    std::memset(&light, 0, sizeof light);
    light.Type = D3DLIGHT_POINT;
    light.Diffuse = {0.5f, 0.25f, 0.125f, 1.0f};
    light.Specular = {0.9f, 0.9f, 0.9f, 1.0f};
    light.Ambient = {0.1f, 0.2f, 0.3f, 1.0f};
    light.Position = {x, y, z};
    light.Range = 100.0f;
    light.Attenuation0 = 1.0f;
    light.Attenuation1 = 0.02f;
    light.Attenuation2 = 0.0f;
    return light;
  }

  std::unique_ptr<CTextureCache> m_Cache;
  // One reference for each texture made by Texture(), kept until teardown so that the maps'
  // textures stay alive for the whole test.
  std::vector<IDirect3DTexture8*> m_Textures;
};

// Gives "(none)" when no technique is chosen, so a table row can state that outcome as text and a
// failed selection does not end in a null pointer.
const char* TechniqueName(const Material& material) {
  const EffectTechnique* technique = material.effect.CurrentTechnique();
  return technique ? technique->GetName().c_str() : "(none)";
}

// Copies the four floats of a variable. A missing variable gives an empty vector, which fails a
// comparison with four values without a crash; a caller that indexes the result needs the variable
// to exist.
std::vector<float> Vector(const EffectTechnique& technique, const char* name) {
  const EffectVariable* v = technique.FindVariable(name);
  return v ? std::vector<float>(v->vectorValue, v->vectorValue + 4) : std::vector<float>();
}

}  // namespace

// ---- Choice of effect and technique ----

TEST_F(MaterialTest, EachProfileChoosesItsTechniqueAndLogsTheFallBacks) {
  // Each row names the profile, the pattern that limits the effects and the maps switched on, then
  // the outcome. "validated" is false both when the basic effect stands in after all techniques
  // failed and when no effect was found at all.
  const struct {
    const char* name;
    const char* profile;
    const char* pattern;
    std::vector<int32_t> kinds;
    const char* effect;
    const char* technique;
    bool validated;
    const char* log;
  } cases[] = {
      {"three stages fit the full card", "default", "Test.*", {K::kDiffuse, K::kLight}, "TestThreeStages", "First",
       true, ""},
      {"no technique fits two stages: the basic diffuse effect", "dx7", "Test.*", {K::kDiffuse, K::kLight},
       "BasicDiffuse", "Simple", false,
       "Can't find valid technique in selected effect TestThreeStages\n"
       "\tFirst(Pass 0): D3DERR_TOOMANYOPERATIONS\n"
       "\tSecond(Pass 1): D3DERR_TOOMANYOPERATIONS\n"},
      {"the second technique fits two stages", "dx7", "Basic.*", {K::kDiffuse, K::kLight, K::kAlpha},
       "BasicDiffuseAlphaLight", "Without lightmap", true, ""},
      {"the first technique on the full card", "default", "Basic.*", {K::kDiffuse, K::kLight, K::kAlpha},
       "BasicDiffuseAlphaLight", "First", true, ""},
      {"a two-pass fall-back on a two-texture card", "dx7", "Basic.*", {K::kDiffuse, K::kLight, K::kProjection},
       "BasicDiffuseLightProjection", "Second", true, ""},
      {"an environment map is taken without asking the device", "default", "Basic.*",
       {K::kDiffuse, K::kEnvironment, K::kEnvironmentAlpha}, "BasicDiffuseEnvironmentAlpha", "First", true, ""},
      {"an environment map's three stages do not fit two: the two-pass technique", "dx7", "Basic.*",
       {K::kDiffuse, K::kEnvironment, K::kEnvironmentAlpha}, "BasicDiffuseEnvironmentAlpha", "Second", true, ""},
      {"no effect for the maps", "default", "Basic.*", {K::kBump}, "", "(none)", false,
       "Error: Can't find suitable effect \"Basic.*\" with maps: Bump\n"},
      {"a diffuse map with alpha counts as diffuse", "dx7", "Basic.*", {K::kDiffuseAlpha}, "BasicDiffuse", "Simple",
       true, ""},
  };
  // Each row gets a new device and a new material, so no choice made under one profile can carry
  // over to the next row.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UseProfile(c.profile);
    Material material;
    material.effect.pattern = c.pattern;
    // Starts after UseProfile(), whose reading of the effect files may log shader refusals, and
    // before Enable(), so the text holds the messages of the selection alone.
    LogSince log;
    Enable(material, c.kinds);
    EXPECT_EQ(material.effect.GetName(), c.effect);
    EXPECT_STREQ(TechniqueName(material), c.technique);
    EXPECT_EQ(material.effect.validated, c.validated);
    // The whole text is compared, so an empty expectation also proves that the selection logged
    // nothing.
    EXPECT_EQ(log.Text(), c.log);
  }
}

TEST_F(MaterialTest, SelectionLeavesNoStateBehindAndKeepsAnEffectWhenNothingMatches) {
  CRenderDevice* rd = CRenderDevice::Instance();
  // Trying a technique sets device states. Stage 1 is watched because the two-map effect chosen
  // below uses it; its operation must read the same after the selection as before.
  const DWORD stage1Op = rd->GetTextureStageState(1, D3DTSS_COLOROP);
  Material material;
  Enable(material, {K::kDiffuse, K::kLight});
  ASSERT_EQ(material.effect.GetName(), "BasicDiffuseLight");
  EXPECT_EQ(rd->GetTextureStageState(1, D3DTSS_COLOROP), stage1Op);
  // State frames opened for the trial must all be closed again, or later state changes would land
  // in a frame that is still open.
  EXPECT_EQ(rd->GetOpenFrameCount(), 0u);

  // A kind that no effect's Condition completes: the old effect stays,
  // silently.
  LogSince log;
  // The set is now Diffuse, Light and Specular. The selection runs and finds no match, yet the
  // material keeps a usable effect and can still be drawn.
  material.effect.GetMap(K::kSpecular)->AddTexture(Texture());
  material.SetMapEnabled(K::kSpecular, true);
  EXPECT_EQ(material.effect.GetName(), "BasicDiffuseLight");
  EXPECT_EQ(log.Text(), "");
  // Asking again with the same value re-selects nothing.
  material.SetMapEnabled(K::kSpecular, true);
  EXPECT_EQ(material.effect.GetName(), "BasicDiffuseLight");
}

// With no maps on, stage 0 passes the vertex colour and alpha through and stage 1 is disabled,
// which ends the stage cascade. Culling is off here, in contrast to the record with twoSided = 0
// further down.
TEST_F(MaterialTest, ADefaultMaterialDrawsTheVertexColourInOnePass) {
  Material material;
  EXPECT_EQ(material.GetPassCount(), 1);
  EXPECT_FALSE(material.PassUsesTangent(0));
  material.Apply(device_, 0);
  CRenderDevice* rd = CRenderDevice::Instance();
  EXPECT_EQ(rd->GetTextureStageState(0, D3DTSS_COLOROP), DWORD(D3DTOP_SELECTARG1));
  EXPECT_EQ(rd->GetTextureStageState(0, D3DTSS_COLORARG1), DWORD(D3DTA_DIFFUSE));
  EXPECT_EQ(rd->GetTextureStageState(0, D3DTSS_ALPHAARG1), DWORD(D3DTA_DIFFUSE));
  EXPECT_EQ(rd->GetTextureStageState(1, D3DTSS_COLOROP), DWORD(D3DTOP_DISABLE));
  EXPECT_EQ(rd->GetRenderState(D3DRS_CULLMODE), DWORD(D3DCULL_NONE));
}

// ---- The "M" record ----

class MaterialRecordTest : public MaterialTest {
 protected:
  // Adds the record under the given name, builds the package from everything added so far and
  // reads the material back; images must therefore be added first. The writer keeps its entries,
  // so a second call in one test needs another name. The caller owns the result, which is null if
  // the entry can't be found.
  Material* Read(const FileStorage::MaterialRecord& record, const std::string& name = "Stone") {
    m_Writer.AddEntry(name, "M", FileStorage::WriteMaterialRecord(record));
    // The former package is dropped before m_Bytes is overwritten, because it was opened on that
    // memory.
    m_Package.reset(new FileStorage::CPackage);
    m_Bytes = m_Writer.Build();
    EXPECT_TRUE(m_Package->OpenMemory(m_Bytes.data(), m_Bytes.size(), "materials"));
    FileStorage::CMemoryReader* reader = m_Package->GetFile(name, "M");
    EXPECT_NE(reader, nullptr);
    if (!reader) return nullptr;
    return Material::CreateFromStream(*reader, name, *m_Package, *m_Cache);
  }
  // A 4 x 4 24-bit BMP in one colour.
  void AddImage(const std::string& name, uint32_t rgb) {
    // Sixteen equal pixels, one for each of the 4 x 4 positions.
    m_Writer.AddEntry(name, "BMP", imagewriter::EncodeBmp24(4, 4, std::vector<uint32_t>(16, rgb)));
  }
  static FileStorage::MapRecord MapOf(const std::string& file, uint16_t texCoordIndex = 0, uint16_t flags = 0) {
    FileStorage::MapRecord map;
    map.flags = flags;
    map.texCoordIndex = texCoordIndex;
    map.textures.push_back({file, 0, 0});
    return map;
  }

  FileStorage::CPackageWriter m_Writer;
  // Backs the opened package. It is declared before m_Package, so it is destroyed after it and the
  // package does not outlive its memory.
  std::vector<uint8_t> m_Bytes;
  std::unique_ptr<FileStorage::CPackage> m_Package;
};

TEST_F(MaterialRecordTest, ARecordGivesTheMaterialItsValuesMapsAndEffect) {
  AddImage("stone.bmp", 0xFF806040);
  AddImage("stone_light.bmp", 0xFFFFFFFF);
  FileStorage::MaterialRecord record;
  // Few fields are set, each to a value of its own, so the checks below can tell a copied value
  // from a default and one colour part from another.
  record.diffuse[0] = 0.5f;
  record.specular[2] = 0.25f;
  record.power = 12.0f;
  record.alphaReference = 0x80;
  record.twoSided = 0;
  // Address modes clamp (3) in U and mirror (2) in V.
  record.maps.push_back({FileStorage::kMaterialMapDiffuse, MapOf("stone.bmp", 1, (2 << 2) | (1 << 4))});
  record.maps.push_back({FileStorage::kMaterialMapLight, MapOf("stone_light.bmp", 2)});
  std::unique_ptr<Material> material(Read(record));
  ASSERT_TRUE(material);
  EXPECT_EQ(material->GetName(), "Stone");
  EXPECT_EQ(material->material.Diffuse.r, 0.5f);
  // The test never sets the ambient colour, so this 1 is the record's default arriving in the
  // material.
  EXPECT_EQ(material->material.Ambient.g, 1.0f);
  EXPECT_EQ(material->material.Specular.b, 0.25f);
  EXPECT_EQ(material->material.Power, 12.0f);
  EXPECT_EQ(material->alphaReference, 0x80u);
  EXPECT_EQ(material->twoSided, 0u);
  EXPECT_TRUE(material->effect.IsEnabled(K::kDiffuse));
  EXPECT_TRUE(material->effect.IsEnabled(K::kLight));
  // The flags (2 << 2) | (1 << 4) = 24 store each address mode less one: the 2 from bit 2 up
  // becomes clamp (3) and the 1 from bit 4 up becomes mirror (2).
  EXPECT_EQ(material->effect.diffuseMap.m_AddressU, DWORD(D3DTADDRESS_CLAMP));
  EXPECT_EQ(material->effect.diffuseMap.m_AddressV, DWORD(D3DTADDRESS_MIRROR));
  EXPECT_EQ(material->effect.lightMap.TexCoordIndex(), 2u);
  EXPECT_EQ(material->effect.GetName(), "BasicDiffuseLight");
  EXPECT_STREQ(TechniqueName(*material), "First");

  // Drawing: the material goes to the device, one-sided culls.
  material->Apply(device_, 0);
  D3DMATERIAL8 set;
  // Read from the device itself, which shows that Apply() passed the material on and did not just
  // keep it.
  device_->GetMaterial(&set);
  EXPECT_EQ(set.Power, 12.0f);
  CRenderDevice* rd = CRenderDevice::Instance();
  EXPECT_EQ(rd->GetRenderState(D3DRS_CULLMODE), DWORD(D3DCULL_CCW));
  EXPECT_EQ(rd->GetRenderState(D3DRS_ALPHAREF), 0x80u);
  // Each stage takes the index of its own map: 1 from the diffuse map at stage 0, 2 from the light
  // map at stage 1. Different numbers make a mix-up visible.
  EXPECT_EQ(rd->GetTextureStageState(0, D3DTSS_TEXCOORDINDEX), 1u);
  EXPECT_EQ(rd->GetTextureStageState(1, D3DTSS_TEXCOORDINDEX), 2u);
  EXPECT_EQ(rd->GetTextureStageState(0, D3DTSS_ADDRESSU), DWORD(D3DTADDRESS_CLAMP));
  EXPECT_EQ(rd->GetRenderState(D3DRS_TEXTUREFACTOR), 0xFF000000u);  // the diffuse map's alpha, colour 0
  IDirect3DBaseTexture8* bound = nullptr;
  device_->GetTexture(1, &bound);
  EXPECT_EQ(bound, material->effect.lightMap.CurrentTexture());
  // GetTexture adds a reference for the caller. Kept, it would hold the texture, and with it the
  // device, past the teardown.
  if (bound) bound->Release();
}

TEST_F(MaterialRecordTest, AnAlphaRecordJoinsADiffuseMapThatAsksForIt) {
  AddImage("leaf.bmp", 0xFF30A030);
  AddImage("leaf_mask.bmp", 0xFFFFFFFF);
  FileStorage::MaterialRecord record;
  record.maps.push_back({FileStorage::kMaterialMapDiffuse, MapOf("leaf.bmp", 0, kMapFlagCombineWithAlpha)});
  record.maps.push_back({FileStorage::kMaterialMapAlpha, MapOf("leaf_mask.bmp")});
  std::unique_ptr<Material> material(Read(record));
  ASSERT_TRUE(material);
  // The joined map moves from the Diffuse kind to DiffuseAlpha, and the Alpha kind stays off
  // because its record was used up. The name list still says "Diffuse", so the effect is
  // BasicDiffuse and not BasicDiffuseAlpha.
  EXPECT_FALSE(material->effect.IsEnabled(K::kDiffuse));
  EXPECT_TRUE(material->effect.IsEnabled(K::kDiffuseAlpha));
  EXPECT_FALSE(material->effect.IsEnabled(K::kAlpha));
  EXPECT_EQ(material->effect.EnabledMapNames(), std::vector<std::string>{"Diffuse"});
  EXPECT_EQ(material->effect.GetName(), "BasicDiffuse");

  // Without the flag the alpha record is a map of its own.
  FileStorage::MaterialRecord plain;
  plain.maps.push_back({FileStorage::kMaterialMapDiffuse, MapOf("leaf.bmp")});
  plain.maps.push_back({FileStorage::kMaterialMapAlpha, MapOf("leaf_mask.bmp")});
  // The first material's entry "Stone" is still in the writer, hence the other name.
  std::unique_ptr<Material> separate(Read(plain, "Leaf2"));
  ASSERT_TRUE(separate);
  EXPECT_TRUE(separate->effect.IsEnabled(K::kDiffuse));
  EXPECT_TRUE(separate->effect.IsEnabled(K::kAlpha));
  EXPECT_EQ(separate->effect.GetName(), "BasicDiffuseAlpha");
}

// A material comes back in all these cases; what is lost is the damaged map and those after it. In
// the last row the list has three maps: the first is read, the second has the unknown code 9, and
// 3 - 2 = 1 remains to be skipped.
TEST_F(MaterialRecordTest, DamagedRecordsEndTheirMapListWithoutHarm) {
  AddImage("stone.bmp", 0xFF806040);
  const struct {
    const char* name;
    std::vector<std::pair<uint16_t, FileStorage::MapRecord>> maps;
    size_t cut;  // bytes taken off the end
    bool diffuse;
    const char* log;
  } cases[] = {
      {"no maps: only an effect without Condition qualifies", {}, 0, false,
       "Error: Can't find suitable effect \"Basic.*\" with maps:\n"},
      {"a map whose texture is missing stays off", {{FileStorage::kMaterialMapDiffuse, MapOf("absent.bmp")}}, 0, false,
       "Error: Can't find suitable effect \"Basic.*\" with maps:\n"},
      {"an unknown kind code ends the list",
       {{FileStorage::kMaterialMapDiffuse, MapOf("stone.bmp")}, {9, MapOf("stone.bmp")},
        {FileStorage::kMaterialMapLight, MapOf("stone.bmp")}},
       0, true, "Error: unknown map kind 9 in material record; its remaining 1 maps are skipped\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FileStorage::MaterialRecord record;
    record.maps = c.maps;
    LogSince log;
    // The row's name serves as the entry name, which keeps the entries in the shared writer apart.
    std::unique_ptr<Material> material(Read(record, c.name));
    ASSERT_TRUE(material);
    EXPECT_EQ(material->effect.IsEnabled(K::kDiffuse), c.diffuse);
    // In the third row a light map follows the unknown code, so it must not have been read.
    EXPECT_FALSE(material->effect.IsEnabled(K::kLight));
    // A search and not a full comparison, since reading the record may log other lines as well,
    // such as one for the absent texture.
    EXPECT_NE(log.Text().find(c.log), std::string::npos) << log.Text();
  }

  // A record cut inside its map list.
  FileStorage::MaterialRecord record;
  record.maps.push_back({FileStorage::kMaterialMapDiffuse, MapOf("stone.bmp")});
  std::vector<uint8_t> bytes = FileStorage::WriteMaterialRecord(record);
  // Six bytes less puts the end inside the one map entry. The reader then reports failure, but a
  // material is still made, with that map off.
  bytes.resize(bytes.size() - 6);
  FileStorage::CMemoryReader reader(bytes);
  // Uses the package opened by the last turn of the loop above, so this part depends on running
  // after it.
  std::unique_ptr<Material> material(Material::CreateFromStream(reader, "Cut", *m_Package, *m_Cache));
  EXPECT_TRUE(reader.Failed());
  EXPECT_FALSE(material->effect.IsEnabled(K::kDiffuse));
}

TEST_F(MaterialRecordTest, ACopyOwnsItsVariablesAndMapsButSharesTheTextures) {
  AddImage("stone.bmp", 0xFF806040);
  FileStorage::MaterialRecord record;
  record.maps.push_back({FileStorage::kMaterialMapDiffuse, MapOf("stone.bmp", 1)});
  std::unique_ptr<Material> source(Read(record));
  ASSERT_TRUE(source);
  std::unique_ptr<Material> copy(Material::CopyWithName(*source, "Stone.copy"));
  EXPECT_EQ(copy->GetName(), "Stone.copy");
  EXPECT_EQ(copy->effect.GetName(), "BasicDiffuse");
  // The lookup by kind has to lead to the copy's own map. A pointer carried over from the source
  // would make changes to the copy show up in the source, or dangle once the source is deleted.
  EXPECT_EQ(copy->effect.GetMap(K::kDiffuse), &copy->effect.diffuseMap);
  // The lists hold equal texture pointers: the images are shared, not loaded again.
  EXPECT_EQ(copy->effect.diffuseMap.m_Textures, source->effect.diffuseMap.m_Textures);
  // Changed in the copy alone; the two draws below must then use 1 for the source and 3 for the
  // copy.
  copy->effect.diffuseMap.m_TexCoordIndex = 3;
  source->Apply(device_, 0);
  EXPECT_EQ(CRenderDevice::Instance()->GetTextureStageState(0, D3DTSS_TEXCOORDINDEX), 1u);
  copy->Apply(device_, 0);
  EXPECT_EQ(CRenderDevice::Instance()->GetTextureStageState(0, D3DTSS_TEXCOORDINDEX), 3u);
  // Each material writes its values into its technique's variables before a pass, so shared
  // variable objects would let one material's draw overwrite the other's values.
  EXPECT_NE(copy->effect.CurrentTechnique()->FindVariable("DiffuseTexCoordIndex"),
            source->effect.CurrentTechnique()->FindVariable("DiffuseTexCoordIndex"));
}

// ---- Passes ----

TEST_F(MaterialTest, PerLightPassesNumberLightsAndBiasEveryPassAfterTheFirst) {
  // Slots 2 and 5 leave gaps, so a pass that took its own number for the light slot would fail:
  // passes 1 and 2 must find slots 2 and 5.
  EnableLight(2, PointLight(1, 2, 3));
  EnableLight(5, PointLight(4, 5, 6));
  Material material;
  material.effect.pattern = "Test.*";
  Enable(material, {K::kDiffuse, K::kBump});
  ASSERT_EQ(material.effect.GetName(), "TestOmni");
  ASSERT_STREQ(TechniqueName(material), "OmniPass");
  MaterialEffect& effect = material.effect;
  EXPECT_TRUE(effect.perLight);
  EXPECT_EQ(effect.baseTechnique.GetName(), "Simple");  // BasicDiffuse's, for the maps {Diffuse}
  // One base pass plus one pass for each of the two enabled lights: 1 + 2 x 1 = 3.
  ASSERT_EQ(material.GetPassCount(), 3);

  CRenderDevice* rd = CRenderDevice::Instance();
  // Set before drawing because the base pass takes the ambient colour as its texture factor, which
  // is checked below.
  rd->SetRenderState(D3DRS_AMBIENT, 0xFF404040);
  // "local" is the pass within its own technique: overall pass 2 is pass 0 of OmniPass for the
  // light in slot 5. A light of -1 marks the base pass. The light passes redraw the same surface,
  // so they leave depth writes off and carry a bias.
  const struct {
    int32_t pass;
    int32_t local, light;
    DWORD zwrite, zbias;
    float depthBias;
    DWORD colorArg2;  // of stage 0: the base pass multiplies by the ambient colour
    float lightX;
  } passes[] = {
      {0, 0, -1, 1, 0, 0.0f, D3DTA_TFACTOR, 0.0f},
      {1, 0, 2, 0, 1, 0.001f, D3DTA_DIFFUSE, 1.0f},
      {2, 0, 5, 0, 1, 0.001f, D3DTA_DIFFUSE, 4.0f},
  };
  for (const auto& p : passes) {
    SCOPED_TRACE(p.pass);
    EXPECT_EQ(effect.GetLocalPassIndex(p.pass), p.local);
    EXPECT_EQ(effect.LightIndexForPass(p.pass), p.light);
    material.Apply(device_, p.pass);
    EXPECT_EQ(rd->GetRenderState(D3DRS_ZWRITEENABLE), p.zwrite);
    EXPECT_EQ(rd->GetRenderState(D3DRS_ZBIAS), p.zbias);
    EXPECT_FLOAT_EQ(rd->GetProjectionNearBias(), p.depthBias);
    EXPECT_EQ(rd->GetTextureStageState(0, D3DTSS_COLORARG2), p.colorArg2);
    if (p.pass == 0) {
      EXPECT_EQ(rd->GetRenderState(D3DRS_LIGHTING), 0u);
      EXPECT_EQ(rd->GetRenderState(D3DRS_TEXTUREFACTOR), 0xFF404040u);
    } else {
      // The x of the light's position tells the lights apart: 1 for slot 2, 4 for slot 5.
      EXPECT_EQ(Vector(*effect.CurrentTechnique(), "LightPosition")[0], p.lightX);
      // A light pass blends with what the base pass drew; without blending it would replace it.
      EXPECT_EQ(rd->GetRenderState(D3DRS_ALPHABLENDENABLE), 1u);
    }
  }

  // Outside per-light drawing nothing is biased.
  Material plain;
  // The last light pass left a near bias of 0.001, so this draw shows that an ordinary material
  // sets it back to 0.
  Enable(plain, {K::kDiffuse});
  plain.Apply(device_, 0);
  EXPECT_FLOAT_EQ(rd->GetProjectionNearBias(), 0.0f);
  EXPECT_EQ(rd->GetRenderState(D3DRS_ZBIAS), 1u);  // left as the light pass set it
}

TEST_F(MaterialTest, PerLightDrawingNeedsOneOfItsMapSets) {
  EnableLight(0, PointLight(0, 0, 0));
  const struct {
    std::vector<int32_t> kinds;
    bool perLight;
  } sets[] = {
      {{K::kDiffuse, K::kBump}, true},
      {{K::kDiffuse, K::kBump, K::kLight}, true},
      {{K::kBump, K::kDiffuseAlpha}, true},
      {{K::kDiffuse, K::kBump, K::kEnvironmentAlpha}, true},
      {{K::kDiffuse, K::kBump, K::kAlpha}, false},
      {{K::kDiffuse}, false},
  };
  // Sets flags alone, without textures or a selection, because the answer depends on which kinds
  // are on. Diffuse may come with or without alpha and in either order, while an extra Alpha map
  // takes the set out of per-light drawing.
  for (const auto& s : sets) {
    Material material;
    for (int32_t kind : s.kinds) material.effect.SetEnabled(kind, true);
    EXPECT_EQ(material.effect.IsPerLightCombination(), s.perLight) << s.kinds.size() << " kinds";
  }
}

TEST_F(MaterialTest, MapVariablesAreBoundPerPassAndSharedOnesForTheWholeTechnique) {
  EnableLight(3, PointLight(7, 8, 9));
  EnableLight(6, PointLight(-1, -1, -1));
  Material material;
  material.effect.pattern = "Test.*";
  material.effect.diffuseMap.m_TexCoordIndex = 1;
  // Comes back as the top byte of the texture factor in pass 1: 0x40 << 24 = 0x40000000, with the
  // colour part 0.
  material.effect.diffuseMap.SetAlphaFactor(0x40);
  Enable(material, {K::kDiffuse});
  ASSERT_EQ(material.effect.GetName(), "TestTwoPass");
  // Indexed by pass, then by map kind; within a kind, entry 0 is the texture and entry 1 the
  // coordinate index. An entry is bound only in a pass that uses it, so each of the two passes
  // here has one of the two.
  const auto& bindings = material.effect.mapBindings;
  ASSERT_EQ(bindings.size(), 2u);
  EXPECT_TRUE(bindings[0][K::kDiffuse].entries[0].bound);   // the texture in pass 0
  EXPECT_FALSE(bindings[0][K::kDiffuse].entries[1].bound);  // the index only in pass 1
  EXPECT_FALSE(bindings[1][K::kDiffuse].entries[0].bound);
  EXPECT_TRUE(bindings[1][K::kDiffuse].entries[1].bound);
  std::vector<std::string> shared;
  // Collected in stored order and compared as a list, so the expected names have to stay in
  // alphabetical order.
  for (const auto& binding : material.effect.sharedBindings) shared.push_back(binding.variable->GetName());
  EXPECT_EQ(shared, (std::vector<std::string>{"EyePosition", "FogColor", "FogDensity", "InverseTransposeWorldMatrix",
                                              "LightMaterialDiffuse", "NormalizationCubeMap", "TextureFactor",
                                              "WorldViewProjectionMatrix"}));

  // Pass 0 never writes the index; pass 1 does, with the shared values.
  EffectTechnique& technique = *material.effect.CurrentTechnique();
  CRenderDevice* rd = CRenderDevice::Instance();
  rd->SetRenderState(D3DRS_FOGCOLOR, 0x00112233);
  technique.FindVariable("DiffuseTexCoordIndex")->dwordValue = 7;  // what the selection's trial left, marked
  material.Apply(device_, 0);
  // Still the marker 7: pass 0 did not write a variable that it does not use. Pass 1 below
  // replaces it with the map's index 1.
  EXPECT_EQ(technique.FindVariable("DiffuseTexCoordIndex")->dwordValue, 7u);
  D3DMATERIAL8 m;
  std::memset(&m, 0, sizeof m);
  // Only green differs from 1, so the product with the light's diffuse colour changes in one
  // place: 0.25 x 0.5 = 0.125, while red stays 0.5 and blue 0.125.
  m.Diffuse = {1.0f, 0.5f, 1.0f, 1.0f};
  // The same values go to the device and, on the next line, into the material, so the two cannot
  // disagree when pass 1 works out the light colours.
  device_->SetMaterial(&m);
  material.material = m;
  material.Apply(device_, 1);
  EXPECT_EQ(technique.FindVariable("DiffuseTexCoordIndex")->dwordValue, 1u);
  EXPECT_EQ(rd->GetTextureStageState(0, D3DTSS_TEXCOORDINDEX), 1u);
  EXPECT_EQ(rd->GetRenderState(D3DRS_TEXTUREFACTOR), 0x40000000u);
  EXPECT_EQ(rd->GetRenderState(D3DRS_FOGCOLOR), 0x00112233u);
  EXPECT_EQ(technique.FindVariable("FogDensity")->vectorValue[3], 1.0f);  // a new device's density
  // The first enabled light, slot 3: diffuse x material diffuse (an effect
  // without "Light" in its name takes the light once).
  EXPECT_EQ(Vector(technique, "LightMaterialDiffuse"), (std::vector<float>{0.5f, 0.125f, 0.125f, 1.0f}));
  EXPECT_NE(technique.FindVariable("NormalizationCubeMap")->texture, nullptr);
  EXPECT_EQ(technique.FindVariable("NormalizationCubeMap")->texture, GetNormalizationCubeMap());
}

TEST_F(MaterialTest, LightValuesComeFromTheLightTheMaterialAndTheEffectsName) {
  D3DLIGHT8 light = PointLight(1, 2, 3);
  // Clears the linear term that PointLight() sets; the infinite range at the end of the test
  // depends on it.
  light.Attenuation1 = 0.0f;
  EnableLight(0, light);
  D3DMATERIAL8 m;
  std::memset(&m, 0, sizeof m);
  m.Diffuse = {1.0f, 1.0f, 1.0f, 1.0f};
  m.Ambient = {0.5f, 0.5f, 0.5f, 1.0f};
  m.Specular = {1.0f, 0.0f, 1.0f, 1.0f};
  device_->SetMaterial(&m);
  const struct {
    const char* effectName;
    float factor;
  } cases[] = {{"TestOmni", 1.0f}, {"TestLightOmni", 3.0f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.effectName);
    Material material;
    material.effect.pattern = "Test.*";
    Enable(material, {K::kDiffuse, K::kBump});
    ASSERT_TRUE(material.effect.CurrentTechnique());
    // Changes the name and nothing else, so both rows use the same technique and the factor can
    // come only from the name: one that contains "Light" takes the light three times.
    material.effect.SetName(c.effectName);
    material.effect.SetLightVariables(0);
    const EffectTechnique& t = *material.effect.CurrentTechnique();
    EXPECT_EQ(Vector(t, "LightPosition"), (std::vector<float>{1, 2, 3, 0}));
    // The ambient product, 0.1 x 0.5 = 0.05 in red, is the same in both rows; the factor does not
    // apply to it.
    EXPECT_EQ(Vector(t, "LightMaterialAmbient"), (std::vector<float>{0.05f, 0.1f, 0.15f, 1.0f}));
    EXPECT_EQ(Vector(t, "LightMaterialDiffuse"),
              (std::vector<float>{0.5f * c.factor, 0.25f * c.factor, 0.125f * c.factor, c.factor}));
    // The product uses the light's diffuse colour, not its specular 0.9: green is 0.25 x 0 = 0 and
    // blue 0.125 x 1. With the factor 3 the result is 1.5, 0, 0.375 and 3, alpha included.
    EXPECT_EQ(Vector(t, "LightMaterialSpecular"), (std::vector<float>{0.5f * c.factor, 0.0f, 0.125f * c.factor, c.factor}));
    const std::vector<float> range = Vector(t, "LightRangeValues");
    EXPECT_EQ(range[0], 1.0f);
    EXPECT_TRUE(std::isinf(range[3]));  // no linear attenuation: no end
  }
}

// ---- The normalization cube map ----

TEST_F(MaterialTest, NormalizationCubeMapTexelsPointTheirOwnWay) {
  ASSERT_TRUE(CreateNormalizationCubeMap());
  // The pointer is borrowed: the map belongs to the render device's managed objects, so the test
  // does not release it.
  IDirect3DCubeTexture8* cube = GetNormalizationCubeMap();
  ASSERT_NE(cube, nullptr);
  D3DSURFACE_DESC desc;
  cube->GetLevelDesc(0, &desc);
  EXPECT_EQ(desc.Width, 256u);
  EXPECT_EQ(desc.Format, D3DFMT_X8R8G8B8);
  EXPECT_EQ(cube->GetLevelCount(), 1u);
  // Red, green and blue hold x, y and z, with -1 to 1 spread over 0 to 255. Texel 128 of 256 is
  // the middle of a face, so +X gives FF, 80, 80. The corner of +X points to (1, 1, 1), in unit
  // length 0.577 each: 127.5 + 0.577 x 127.5 is about 201, or C9. On +Z the corner's x is -0.577,
  // which gives about 54, or 36.
  const struct {
    D3DCUBEMAP_FACES face;
    UINT x, y;
    DWORD texel;
  } cases[] = {
      {D3DCUBEMAP_FACE_POSITIVE_X, 128, 128, 0xFF8080},  {D3DCUBEMAP_FACE_NEGATIVE_X, 128, 128, 0x008080},
      {D3DCUBEMAP_FACE_POSITIVE_Y, 128, 128, 0x80FF80},  {D3DCUBEMAP_FACE_NEGATIVE_Y, 128, 128, 0x800080},
      {D3DCUBEMAP_FACE_POSITIVE_Z, 128, 128, 0x8080FF},  {D3DCUBEMAP_FACE_NEGATIVE_Z, 128, 128, 0x808000},
      {D3DCUBEMAP_FACE_POSITIVE_X, 0, 0, 0xC9C9C9},      {D3DCUBEMAP_FACE_POSITIVE_Z, 0, 0, 0x36C9C9},
  };
  for (const auto& c : cases) {
    D3DLOCKED_RECT locked;
    ASSERT_EQ(cube->LockRect(c.face, 0, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    const DWORD texel = reinterpret_cast<const DWORD*>(static_cast<const uint8_t*>(locked.pBits) +
                                                       ptrdiff_t(locked.Pitch) * c.y)[c.x];
    // The texel was copied out first, as the locked pointer is not valid after this call.
    cube->UnlockRect(c.face, 0);
    // The whole DWORD is compared, so the unused top byte of the X8 format has to be 0 too.
    EXPECT_EQ(texel, c.texel) << "face " << c.face << " at " << c.x << ", " << c.y;
  }
  // It goes with the device, and the next device gets a new one.
  CRenderDevice::Instance()->ReleaseDevice();
  EXPECT_EQ(GetNormalizationCubeMap(), nullptr);
}

// ---- Meta effects ----

TEST_F(MaterialTest, MetaEffectsExpandWithTheMaterialsIndicesAndVariables) {
  Material material;
  material.effect.bumpMap.m_TexCoordIndex = 0;
  material.effect.lightMap.m_TexCoordIndex = 1;
  Enable(material, {K::kDiffuse, K::kBump, K::kLight});
  ASSERT_EQ(material.effect.GetName(), "BasicDiffuseBumpLightmapOmni");
  ASSERT_STREQ(TechniqueName(material), "OmniPass");
  // A reference on purpose: the later checks look at the text again after it has been expanded
  // anew.
  const std::string& expanded = material.effect.GetMetaText().expandedText;
  // The vertex declaration reaches the largest coordinate set the maps use.
  EXPECT_NE(expanded.find("Semantics=\"TexCoord2\""), std::string::npos);
  // The semantics count from 1 and the indices from 0, so the largest index in use, 1, needs
  // TexCoord2 and no more. Index 2, set below, brings in TexCoord3.
  EXPECT_EQ(expanded.find("Semantics=\"TexCoord3\""), std::string::npos);
  // Checked with count() first because operator[] on the next line would insert an empty entry for
  // a missing name.
  ASSERT_NE(material.metaPointers.count("BumpTexCoordIndex"), 0u);
  EXPECT_EQ(material.metaPointers["BumpTexCoordIndex"], &material.effect.texCoordWatch[K::kBump]);

  // A changed index is seen at the next draw, which expands again.
  material.effect.bumpMap.m_TexCoordIndex = 2;
  // The index was assigned directly to the map's field, without a call that could report the
  // change, so the draw itself has to notice it.
  material.Apply(device_, 0);
  EXPECT_NE(expanded.find("Semantics=\"TexCoord3\""), std::string::npos);
  EXPECT_FALSE(material.effect.metaDirty);
  EXPECT_STREQ(TechniqueName(material), "OmniPass");

  // A variable the blocks read: first 0 (no sharpening of 8), then, once
  // set, its value.
  EXPECT_EQ(expanded.find("mul_x4_sat"), std::string::npos);
  // No draw comes between this call and the check, so setting a variable that the blocks read
  // expands the text at once.
  material.SetMetaVariable("SpecularPow", 8);
  EXPECT_NE(expanded.find("mul_x4_sat"), std::string::npos);
  // One the blocks never read is only pushed at the next draw, also into a
  // technique chosen after it was first pushed.
  material.SetMetaVariable("Fresnel", 1);
  material.Apply(device_, 0);
  EXPECT_EQ(material.effect.CurrentTechnique()->FindVariable("Fresnel")->dwordValue, 1u);
  // Leaves Diffuse and Bump, which selects another effect with a technique and variables of its
  // own. Neither meta variable is set again after this, so the values found below must have come
  // from the material.
  material.SetMapEnabled(K::kLight, false);
  ASSERT_EQ(material.effect.GetName(), "BasicDiffuseBumpOmni");
  material.Apply(device_, 0);
  const EffectVariable* fresnel = material.effect.CurrentTechnique()->FindVariable("Fresnel");
  // Stops here if the new technique lacks the variable, since the next line reads through the
  // pointer.
  ASSERT_NE(fresnel, nullptr);
  EXPECT_EQ(fresnel->dwordValue, 1u);
  EXPECT_EQ(material.effect.CurrentTechnique()->FindVariable("SpecularPow")->dwordValue, 8u);
}
