#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "FakeDevice.h"
#include "ImageFixtures.h"
#include "d3dapp/RenderDevice.h"
#include "d3dapp/TexMap.h"
#include "d3dapp/TextureCache.h"
#include "packagewriter/PackageWriter.h"
#include "utils/FileStorage.h"
#include "utils/Log.h"

namespace {

using d3dapp_test::FakeDevice;
using d3dapp_test::MemoryCubeTexture;
using d3dapp_test::MemoryTexture;

struct Entry {
  std::string file;
  uint32_t width = 0, height = 0;
};

// A map record: flags, texture-coordinate index, the entries (count given
// separately so that a record can promise more than it holds).
std::vector<uint8_t> Record(uint16_t flags, uint16_t texCoordIndex, const std::vector<Entry>& entries,
                            int count = -1) {
  FileStorage::CRecordWriter w;
  w.WriteU16(flags);
  w.WriteU16(texCoordIndex);
  w.WriteU16(uint16_t(count < 0 ? entries.size() : size_t(count)));
  for (const Entry& e : entries) {
    w.WriteString(e.file);
    w.WriteU32(e.width);
    w.WriteU32(e.height);
  }
  return w.GetBytes();
}

fixtures::Pixels Solid(uint32_t width, uint32_t height, uint32_t rgb) {
  return fixtures::Pixels{width, height, std::vector<uint32_t>(size_t(width) * height, 0xFF000000u | rgb)};
}

// What the log gained since the watch began.
class LogSince {
 public:
  LogSince() : m_Mark(g_Log.GetText().size()) {}
  std::string Text() const { return g_Log.GetText().substr(m_Mark); }
  bool Has(const std::string& piece) const { return Text().find(piece) != std::string::npos; }

 private:
  size_t m_Mark;
};

class MapLoadingTest : public ::testing::Test {
 protected:
  void SetUp() override { CRenderDevice::Instance()->ResetCache(&m_Device); }
  void TearDown() override {
    g_TextureMipLevels = 1;
    Map::SetTextureSizeModifier(nullptr);
  }

  void AddImage(const std::string& name, const fixtures::Pixels& pixels) {
    m_Writer.AddEntry(name, "BMP", fixtures::WriteBmp(pixels, 24, false));
  }
  void AddBytes(const std::string& name, std::vector<uint8_t> bytes) { m_Writer.AddEntry(name, "BMP", bytes); }

  // Reads one record into the map (the package is built on first use).
  void Load(Map& map, const std::vector<uint8_t>& record, const std::string& prefix = "") {
    FileStorage::CMemoryReader reader = Open(record);
    Map::Load(map, reader, Package(), m_Cache, prefix);
    m_bLastFailed = reader.Failed();
  }
  void LoadCombined(Map& map, Map* partner, const std::vector<uint8_t>& record) {
    FileStorage::CMemoryReader reader = Open(record);
    Map::LoadCombined(map, partner, reader, Package(), m_Cache);
  }

  static MemoryTexture* Texture(const Map& map, size_t i) { return static_cast<MemoryTexture*>(map.m_Textures[i]); }
  static uint32_t Texel(const Map& map, size_t i, UINT x, UINT y, UINT level = 0) {
    return Texture(map, i)->levels[level]->At<uint32_t>(x, y);
  }

  FakeDevice m_Device;
  CTextureCache m_Cache{&m_Device};
  bool m_bLastFailed = false;

 private:
  FileStorage::CMemoryReader Open(const std::vector<uint8_t>& record) {
    FileStorage::CMemoryReader reader(record);
    reader.SetName("material record");
    return reader;
  }
  FileStorage::CPackage& Package() {
    if (!m_Package.IsOpen()) {
      m_Bytes = m_Writer.Build();
      m_Package.OpenMemory(m_Bytes.data(), m_Bytes.size(), "test package");
    }
    return m_Package;
  }

  FileStorage::CPackageWriter m_Writer;
  std::vector<uint8_t> m_Bytes;
  FileStorage::CPackage m_Package;
};

class CountingMap : public DiffuseMap {
 public:
  void OnLoaded(IDirect3DDevice8*) override { ++loaded; }
  int loaded = 0;
};

TEST_F(MapLoadingTest, RecordFieldsGiveIndexAndAddressModes) {
  const struct {
    const char* name;
    uint16_t flags;
    uint32_t addressU, addressV;
  } cases[] = {
      {"wrap, wrap", 0x0000, D3DTADDRESS_WRAP, D3DTADDRESS_WRAP},
      {"mirror, border", 0x0034, D3DTADDRESS_MIRROR, D3DTADDRESS_BORDER},
      {"clamp, mirror, two-level bit kept", 0x0019, D3DTADDRESS_CLAMP, D3DTADDRESS_MIRROR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CountingMap map;
    Load(map, Record(c.flags, 3, {}));
    EXPECT_EQ(map.m_Flags, c.flags);
    EXPECT_EQ(map.m_AddressU, c.addressU);
    EXPECT_EQ(map.m_AddressV, c.addressV);
    EXPECT_EQ(map.TexCoordIndex(), 3u);
    // An empty record still names the map and tells it loading is over.
    EXPECT_EQ(map.GetName(), "Unloaded");
    EXPECT_TRUE(map.m_Textures.empty());
    EXPECT_EQ(map.loaded, 1);
  }
}

TEST_F(MapLoadingTest, TexturesAreSharedByFileAndKind) {
  AddImage("stone.bmp", Solid(4, 4, 0x808080));
  DiffuseMap first, second;
  LightMap light;
  Load(first, Record(0, 0, {{"stone.bmp"}}));
  EXPECT_TRUE(first.m_bCreatedFromFile);
  Load(second, Record(0, 0, {{"stone.bmp"}}));
  EXPECT_FALSE(second.m_bCreatedFromFile);
  Load(light, Record(0, 1, {{"stone.bmp"}}));

  ASSERT_EQ(first.m_Textures.size(), 1u);
  EXPECT_EQ(first.GetName(), "stone.bmp");
  EXPECT_EQ(second.m_Textures, first.m_Textures);
  ASSERT_EQ(light.m_Textures.size(), 1u);
  EXPECT_NE(light.m_Textures[0], first.m_Textures[0]);
  EXPECT_EQ(m_Device.texturesCreated, 2);
  EXPECT_EQ(m_Cache.FindTexture(kDiffuseMapKind, "stone.bmp"), first.m_Textures[0]);
  EXPECT_EQ(m_Cache.FindTexture(kLightMapKind, "stone.bmp"), light.m_Textures[0]);
  // Colour textures of the other displays: opaque X8R8G8B8 for the diffuse
  // map, A8R8G8B8 for the light map.
  EXPECT_EQ(Texture(first, 0)->levels[0]->At<uint32_t>(1, 1) & 0xFFFFFF, 0x808080u);
  D3DSURFACE_DESC desc;
  Texture(light, 0)->GetLevelDesc(0, &desc);
  EXPECT_EQ(desc.Format, D3DFMT_A8R8G8B8);
}

TEST_F(MapLoadingTest, MipLevelsFollowTheSettingForColourKinds) {
  AddImage("grass.bmp", Solid(8, 8, 0x20A020));
  g_TextureMipLevels = 3;
  DiffuseMap diffuse;
  LightMap light;
  Load(diffuse, Record(0, 0, {{"grass.bmp"}}));
  Load(light, Record(0, 0, {{"grass.bmp"}}));
  EXPECT_EQ(Texture(diffuse, 0)->GetLevelCount(), 3u);
  EXPECT_EQ(Texture(light, 0)->GetLevelCount(), 1u);
}

TEST_F(MapLoadingTest, TheSizeModifierChangesRequestedSizesOnly) {
  struct Halve : Map::CTextureSizeModifier {
    void ModifyTextureSize(const std::string& file, uint32_t& w, uint32_t& h) override {
      files.push_back(file);
      w >>= 1;
      h >>= 1;
    }
    std::vector<std::string> files;
  } halve;
  Map::SetTextureSizeModifier(&halve);
  AddImage("wood.bmp", Solid(8, 8, 0x604020));
  DiffuseMap asked, unasked;
  Load(asked, Record(0, 0, {{"wood.bmp", 8, 8}}));
  Load(unasked, Record(0, 0, {{"wood.bmp", 0, 0}}), "other ");
  D3DSURFACE_DESC desc;
  Texture(asked, 0)->GetLevelDesc(0, &desc);
  EXPECT_EQ(desc.Width, 4u);
  Texture(unasked, 0)->GetLevelDesc(0, &desc);
  EXPECT_EQ(desc.Width, 8u) << "0 x 0 still lets the image decide";
  EXPECT_EQ(halve.files, (std::vector<std::string>{"wood.bmp", "wood.bmp"}));
}

// A scene package of the user's own may ask for another size than its
// image's, or for none: the image is scaled to the size asked (after the
// modifier halved it), the file's own size stands in for a side of 0 (or of
// D3DX_DEFAULT), and a size beyond the device's largest texture (2048 on
// this device) is made at that largest.
TEST_F(MapLoadingTest, AnImageIsScaledToTheSizeItsRecordAsks) {
  const struct {
    const char* name;
    uint32_t width, height;  // asked by the record
    bool halve;
    UINT textureWidth, textureHeight;
  } cases[] = {
      {"the image's own size", 8, 4, false, 8, 4},
      {"the image's own size, halved", 8, 4, true, 4, 2},
      {"larger than the image", 32, 64, false, 32, 64},
      {"smaller and of another shape, halved", 4, 8, true, 2, 4},
      {"none: the image's own", 0, 0, false, 8, 4},
      {"none, halved: still the image's own", 0, 0, true, 8, 4},
      {"one side: the image's other", 0, 16, true, 8, 8},
      {"D3DX_DEFAULT: the image's own", D3DX_DEFAULT, D3DX_DEFAULT, false, 8, 4},
      {"beyond the device's largest", 100000, 70000, false, 2048, 2048},
      {"beyond the device's largest, halved", 100000, 70000, true, 2048, 2048},
  };
  AddImage("wood.bmp", Solid(8, 4, 0x604020));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    struct Halve : Map::CTextureSizeModifier {
      void ModifyTextureSize(const std::string&, uint32_t& w, uint32_t& h) override {
        w >>= 1;
        h >>= 1;
      }
    } halve;
    Map::SetTextureSizeModifier(c.halve ? &halve : nullptr);
    DiffuseMap map;
    // A prefix of its own: each case makes its texture anew.
    Load(map, Record(0, 0, {{"wood.bmp", c.width, c.height}}), c.name);
    Map::SetTextureSizeModifier(nullptr);
    ASSERT_EQ(map.m_Textures.size(), 1u);
    D3DSURFACE_DESC desc;
    Texture(map, 0)->GetLevelDesc(0, &desc);
    EXPECT_EQ(desc.Width, c.textureWidth);
    EXPECT_EQ(desc.Height, c.textureHeight);
    EXPECT_EQ(Texel(map, 0, desc.Width / 2, desc.Height / 2) & 0xFFFFFF, 0x604020u);
  }
}

TEST_F(MapLoadingTest, EntriesWithoutTextureAreLeftOut) {
  AddImage("stone.bmp", Solid(4, 4, 0x808080));
  AddBytes("junk.bmp", {'B', 'M', 1, 2, 3});
  DiffuseMap map;
  LogSince log;
  Load(map, Record(0, 0, {{"missing.bmp"}, {"stone.bmp"}, {"junk.bmp"}}));
  ASSERT_EQ(map.m_Textures.size(), 1u);
  // Only the first entry names the map.
  EXPECT_EQ(map.GetName(), "Unloaded");
  EXPECT_TRUE(log.Has("Error in engine/src/d3dapp/MapLoading.cpp, line ")) << log.Text();
  EXPECT_TRUE(log.Has("Error: ")) << log.Text();
  EXPECT_FALSE(log.Has("missing.bmp")) << "a missing entry is skipped silently";
}

TEST_F(MapLoadingTest, ARecordThatEndsEarlyStopsAtTheDamage) {
  AddImage("stone.bmp", Solid(4, 4, 0x808080));
  std::vector<uint8_t> record = Record(0, 0, {{"stone.bmp"}, {"stone2.bmp"}}, 60000);
  record.resize(record.size() - 5);  // the second entry loses its height
  DiffuseMap map;
  Load(map, record);
  EXPECT_TRUE(m_bLastFailed);
  EXPECT_EQ(map.m_Textures.size(), 1u);
  EXPECT_EQ(map.GetName(), "stone.bmp");
}

TEST_F(MapLoadingTest, FormatChoiceFollowsTheDisplayAndTheDevice) {
  using Choose = D3DFORMAT (*)(IDirect3DDevice8*);
  const std::set<D3DFORMAT> all = {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_R8G8B8, D3DFMT_R5G6B5,
                                   D3DFMT_X1R5G5B5, D3DFMT_A4R4G4B4, D3DFMT_A8R3G3B2, D3DFMT_R3G3B2};
  const struct {
    const char* name;
    Choose choose;
    bool sixteenBit;
    std::set<D3DFORMAT> supported;
    D3DFORMAT expected;
  } cases[] = {
      {"colour, 32-bit display", ChooseColorFormat, false, all, D3DFMT_A8R8G8B8},
      {"colour, 16-bit display without A8R8G8B8", ChooseColorFormat, true, {D3DFMT_A4R4G4B4, D3DFMT_R5G6B5},
       D3DFMT_A4R4G4B4},
      {"colour never takes X8R8G8B8 on 16-bit", ChooseColorFormat, true, {D3DFMT_X8R8G8B8}, D3DFMT_UNKNOWN},
      {"opaque", ChooseOpaqueFormat, false, all, D3DFMT_X8R8G8B8},
      {"opaque falls back to R8G8B8", ChooseOpaqueFormat, false, {D3DFMT_R8G8B8, D3DFMT_R5G6B5}, D3DFMT_R8G8B8},
      {"opaque, 16-bit skips R8G8B8", ChooseOpaqueFormat, true, {D3DFMT_R8G8B8, D3DFMT_R5G6B5}, D3DFMT_R5G6B5},
      {"diffuse alpha", ChooseDiffuseAlphaFormat, false, all, D3DFMT_A8R8G8B8},
      {"diffuse alpha, 16-bit", ChooseDiffuseAlphaFormat, true, all, D3DFMT_A4R4G4B4},
      {"alpha prefers A8R3G3B2 to A4R4G4B4", ChooseAlphaFormat, false, {D3DFMT_A4R4G4B4, D3DFMT_A8R3G3B2},
       D3DFMT_A8R3G3B2},
      {"alpha, 16-bit, A4R4G4B4 first", ChooseAlphaFormat, true, all, D3DFMT_A4R4G4B4},
      {"alpha, 16-bit, then A8R3G3B2", ChooseAlphaFormat, true, {D3DFMT_A8R3G3B2, D3DFMT_A8R8G8B8},
       D3DFMT_A8R3G3B2},
      {"alpha, 16-bit, never A8R8G8B8", ChooseAlphaFormat, true, {D3DFMT_A8R8G8B8}, D3DFMT_UNKNOWN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m_Device.displayFormat = c.sixteenBit ? D3DFMT_R5G6B5 : D3DFMT_X8R8G8B8;
    m_Device.d3d.textureFormats = c.supported;
    EXPECT_EQ(c.choose(&m_Device), c.expected);
  }
}

TEST_F(MapLoadingTest, WithoutAFormatTheKindLogsAndMakesNothing) {
  AddImage("mask.bmp", Solid(4, 4, 0xFFFFFF));
  m_Device.displayFormat = D3DFMT_R5G6B5;
  m_Device.d3d.textureFormats = {D3DFMT_A8R8G8B8};
  AlphaMap map;
  LogSince log;
  Load(map, Record(0, 0, {{"mask.bmp"}}));
  EXPECT_TRUE(map.m_Textures.empty());
  EXPECT_EQ(m_Device.texturesCreated, 0);
  EXPECT_TRUE(log.Has("Error in engine/src/d3dapp/MapLoading.cpp")) << log.Text();
}

TEST_F(MapLoadingTest, TheDisplayFormatIsReadOnceAndOnRefresh) {
  IsTextureFormatSupported(&m_Device, D3DFMT_A8R8G8B8, true);
  const int reads = m_Device.d3d.displayModeReads;
  m_Device.displayFormat = D3DFMT_X8R8G8B8;
  ChooseOpaqueFormat(&m_Device);
  ChooseAlphaFormat(&m_Device);
  EXPECT_EQ(m_Device.d3d.displayModeReads, reads);
  m_Device.displayFormat = D3DFMT_R5G6B5;
  ChooseColorFormat(&m_Device);  // its first check on a 16-bit display refreshes
  EXPECT_EQ(m_Device.d3d.displayModeReads, reads + 1);
  FakeDevice other;
  IsTextureFormatSupported(&other, D3DFMT_A8R8G8B8, false);
  EXPECT_EQ(other.d3d.displayModeReads, 1) << "a new device reads its own display format";
}

TEST_F(MapLoadingTest, WithoutADeviceNoFormatIsChosen) {
  // Before the first device, or after the frame released it.
  EXPECT_EQ(ChooseColorFormat(nullptr), D3DFMT_UNKNOWN);
  EXPECT_EQ(ChooseOpaqueFormat(nullptr), D3DFMT_UNKNOWN);
  EXPECT_EQ(ChooseDiffuseAlphaFormat(nullptr), D3DFMT_UNKNOWN);
  EXPECT_EQ(ChooseAlphaFormat(nullptr), D3DFMT_UNKNOWN);
  EXPECT_FALSE(IsTextureFormatSupported(nullptr, D3DFMT_A8R8G8B8, true));
}

TEST_F(MapLoadingTest, LuminanceBecomesAlpha) {
  const struct {
    const char* name;
    D3DFORMAT format;
    uint32_t texel;
    bool twoLevel;
    uint32_t expected;
  } cases[] = {
      {"8-bit channels, mean 5, two-level", D3DFMT_A8R8G8B8, 0x00060504u, true, 0xFF060504u},
      {"8-bit channels, mean 4, two-level", D3DFMT_A8R8G8B8, 0x00050504u, true, 0x00050504u},
      {"8-bit channels, mean 4", D3DFMT_A8R8G8B8, 0xFF050504u, false, 0x04050504u},
      {"X byte takes the value", D3DFMT_X8R8G8B8, 0x00303030u, false, 0x30303030u},
      {"no alpha bits: unchanged", D3DFMT_R5G6B5, 0x0000F81Fu, false, 0x0000F81Fu},
      {"4-bit channels in raw units", D3DFMT_A4R4G4B4, 0x00000FFFu, false, 0x0000FFFFu},
      {"4-bit, mean 1, two-level", D3DFMT_A4R4G4B4, 0x0000F111u, true, 0x00000111u},
      {"3-3-2 channels, mean 5, two-level", D3DFMT_A8R3G3B2, 0x000000FFu, true, 0x0000FFFFu},
      {"3-3-2 channels, mean 5", D3DFMT_A8R3G3B2, 0x000000FFu, false, 0x000005FFu},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto* texture = new MemoryTexture(2, 2, 2, 0, c.format, D3DPOOL_MANAGED);
    const UINT bytes = d3dapp_test::BytesPerTexel(c.format);
    for (auto& level : texture->levels) {
      if (bytes == 4) level->Set<uint32_t>(0, 0, c.texel);
      else level->Set<uint16_t>(0, 0, uint16_t(c.texel));
    }
    LuminanceToAlpha(texture, c.twoLevel);
    for (auto& level : texture->levels)
      EXPECT_EQ(bytes == 4 ? level->At<uint32_t>(0, 0) : level->At<uint16_t>(0, 0), c.expected);
    texture->Release();
  }
}

TEST_F(MapLoadingTest, LuminanceWithoutLayoutIsLoggedAndLeftAlone) {
  auto* texture = new MemoryTexture(2, 2, 1, 0, D3DFMT_L8, D3DPOOL_MANAGED);
  texture->levels[0]->Fill(0x42);
  LogSince log;
  LuminanceToAlpha(texture, false);
  EXPECT_TRUE(log.Has("Error in engine/src/d3dapp/MapLoading.cpp")) << log.Text();
  EXPECT_EQ(texture->levels[0]->Row(1)[1], 0x42);
  LuminanceToAlpha(nullptr, true);
  texture->Release();
}

TEST_F(MapLoadingTest, DiffuseAlphaMapsDeriveAlphaFromTheirImage) {
  fixtures::Pixels pixels = Solid(2, 1, 0);
  pixels.argb = {0xFF060504u, 0xFF050504u};
  AddImage("leaf.bmp", pixels);
  DiffuseAlphaMap twoLevel, smooth;
  AlphaMap alpha;
  Load(twoLevel, Record(kMapFlagTwoLevelAlpha, 0, {{"leaf.bmp"}}));
  Load(smooth, Record(0, 0, {{"leaf.bmp"}}), "smooth ");
  Load(alpha, Record(kMapFlagTwoLevelAlpha, 0, {{"leaf.bmp"}}));
  EXPECT_EQ(Texel(twoLevel, 0, 0, 0), 0xFF060504u);
  EXPECT_EQ(Texel(twoLevel, 0, 1, 0), 0x00050504u);
  EXPECT_EQ(Texel(smooth, 0, 1, 0), 0x04050504u);
  // Alpha maps never use two levels.
  EXPECT_EQ(Texel(alpha, 0, 0, 0), 0x05060504u);
}

TEST_F(MapLoadingTest, CombinedMapsTakeTheColourOfThePartner) {
  AddImage("bark.bmp", Solid(4, 4, 0x402010));
  AddImage("mask.bmp", Solid(4, 4, 0xFFFFFF));
  AddImage("bigmask.bmp", Solid(8, 8, 0xFFFFFF));
  DiffuseMap diffuse;
  Load(diffuse, Record(kMapFlagCombineWithAlpha, 0, {{"bark.bmp"}}));

  DiffuseAlphaMap combined;
  LoadCombined(combined, &diffuse, Record(0, 0, {{"mask.bmp"}}));
  EXPECT_EQ(Texel(combined, 0, 2, 2), 0xFF402010u);
  EXPECT_NE(m_Cache.FindTexture(kDiffuseAlphaMapKind, "bark.bmpmask.bmp"), nullptr);

  // A second material with the same pair finds the combined texture.
  DiffuseAlphaMap again;
  LoadCombined(again, &diffuse, Record(0, 0, {{"mask.bmp"}}));
  EXPECT_FALSE(again.m_bCreatedFromFile);
  EXPECT_EQ(again.m_Textures, combined.m_Textures);

  // Different sizes: the common quarter takes the colour, the rest keeps its
  // own, and the pair is logged.
  DiffuseAlphaMap big;
  LogSince log;
  LoadCombined(big, &diffuse, Record(0, 0, {{"bigmask.bmp"}}));
  EXPECT_EQ(Texel(big, 0, 3, 3), 0xFF402010u);
  EXPECT_EQ(Texel(big, 0, 4, 4), 0xFFFFFFFFu);
  EXPECT_TRUE(log.Has("Can't combine two textures: 'bigmask.bmp' and 'bark.bmp'. There are have different sizes: "
                      "(8, 8) and (4, 4).\n"))
      << log.Text();

  // A partner whose texture is no plain texture cannot give its colour.
  auto* cube = new MemoryCubeTexture(4, D3DFMT_X8R8G8B8);
  DiffuseMap odd;
  odd.m_Name = "odd";
  odd.AddTexture(cube);
  DiffuseAlphaMap target;
  target.m_Name = "target";
  target.AddTexture(big.m_Textures[0]);
  LogSince refused;
  CombineMaps(target, &odd);
  EXPECT_TRUE(refused.Has("Can't combine two textures: 'target' and 'odd'. \n")) << refused.Text();
  cube->Release();

  // Without a partner the map loads alone.
  DiffuseAlphaMap alone;
  LoadCombined(alone, nullptr, Record(0, 0, {{"mask.bmp"}}));
  EXPECT_EQ(Texel(alone, 0, 0, 0), 0xFFFFFFFFu);
}

class EnvironmentLoadingTest : public MapLoadingTest {
 protected:
  // sky0.bmp ... sky7.bmp, each its own colour.
  void SetUp() override {
    MapLoadingTest::SetUp();
    for (uint32_t i = 0; i < 8; ++i) AddImage(Sky(i).file, Solid(4, 4, Colour(i)));
  }
  static Entry Sky(uint32_t i) { return Entry{"sky" + std::to_string(i) + ".bmp"}; }
  static uint32_t Colour(uint32_t i) { return 0x102030u * (i + 1); }
  static std::vector<Entry> Skies(uint32_t first, uint32_t count) {
    std::vector<Entry> list;
    for (uint32_t i = first; i < first + count; ++i) list.push_back(Sky(i));
    return list;
  }
  static uint32_t FaceColour(const EnvironmentMap& map, int face) {
    auto* cube = static_cast<MemoryCubeTexture*>(map.GetCubeTexture());
    return cube->faces[face]->At<uint32_t>(1, 1) & 0xFFFFFF;
  }
};

TEST_F(EnvironmentLoadingTest, SevenTexturesMakeACubeOfTheLastSix) {
  EnvironmentMap map, same;
  Load(map, Record(0, 0, Skies(0, 7)));
  ASSERT_NE(map.GetCubeTexture(), nullptr);
  for (int face = 0; face < 6; ++face) EXPECT_EQ(FaceColour(map, face), Colour(face + 1)) << "face " << face;
  EXPECT_EQ(map.CurrentTexture(), map.GetCubeTexture());

  Load(same, Record(0, 0, Skies(0, 7)));
  EXPECT_EQ(same.GetCubeTexture(), map.GetCubeTexture());
  EXPECT_EQ(m_Device.cubesCreated, 1);
}

TEST_F(EnvironmentLoadingTest, SixTexturesAreTheFacesInOrder) {
  EnvironmentMap map;
  Load(map, Record(0, 0, Skies(2, 6)));
  ASSERT_NE(map.GetCubeTexture(), nullptr);
  for (int face = 0; face < 6; ++face) EXPECT_EQ(FaceColour(map, face), Colour(face + 2)) << "face " << face;
}

TEST_F(EnvironmentLoadingTest, FewerTexturesStayASphereMap) {
  EnvironmentMap map;
  Load(map, Record(0, 0, Skies(0, 3)));
  EXPECT_EQ(map.GetCubeTexture(), nullptr);
  EXPECT_EQ(map.CurrentTexture(), map.m_Textures[0]);
  EXPECT_EQ(map.TexCoordIndex(), DWORD(D3DTSS_TCI_CAMERASPACENORMAL));
  EXPECT_EQ(m_Device.cubesCreated, 0);
}

TEST_F(EnvironmentLoadingTest, ACubeOfTheSameFacesIsReusedUntilItsLastMapGoes) {
  const int alive = MemoryCubeTexture::alive;
  {
    EnvironmentMap first;
    Load(first, Record(0, 0, Skies(0, 7)));
    // Three textures whose second is the cube's key texture.
    EnvironmentMap partial;
    Load(partial, Record(0, 0, Skies(0, 3)));
    EXPECT_EQ(partial.GetCubeTexture(), first.GetCubeTexture());
  }
  EXPECT_EQ(MemoryCubeTexture::alive, alive);
  EnvironmentMap later;
  Load(later, Record(0, 0, Skies(0, 3)));
  EXPECT_EQ(later.GetCubeTexture(), nullptr) << "a freed cube is never handed out";
}

TEST_F(EnvironmentLoadingTest, FailedFaceCopiesAreLogged) {
  m_Device.refuseCopies = true;
  EnvironmentMap map;
  LogSince log;
  Load(map, Record(0, 0, Skies(0, 6)));
  EXPECT_NE(map.GetCubeTexture(), nullptr);
  size_t warnings = 0;
  for (size_t at = 0; (at = log.Text().find("Warning: Can't load cube environment map!\n", at)) != std::string::npos;
       ++at)
    ++warnings;
  EXPECT_EQ(warnings, 6u);
}

}  // namespace
