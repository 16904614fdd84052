// The render-information dump on the Direct3D 8 layer's null backend: the
// state texts, the pictures of bound textures, the folder and the switch.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "DeviceFixture.h"
#include "d3dapp/RenderDevice.h"
#include "graphics/effects/RenderInformation.h"
#include "test_support/Files.h"
#include "utils/Log.h"

namespace {

// Sets device states and textures, dumps them into a temporary folder and compares the text and
// BMP files with exact expected contents; state names and values are also checked without a dump.
// This initialiser sets the environment before main runs, so the video driver and backend are
// chosen before a fixture creates a device. The fixture hands its device to the shared
// CRenderDevice and takes it back after each test, together with the dump switch.
const bool kHeadless = [] {
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  setenv("QUILLOMER_D3D_BACKEND", "null", 1);
  unsetenv("QUILLOMER_D3D_CAPS");
  return true;
}();

namespace fs = std::filesystem;

using test_support::ReadFile;

// Reads a little-endian number, as BMP headers store them, from the highest byte down: 46 00 00 00
// gives 0x46, or 70. The caller must make sure that four bytes exist from the offset on.
uint32_t U32(const std::string& bytes, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | uint8_t(bytes[at + size_t(i)]);
  return v;
}

class RenderInformationTest : public d3d8test::DeviceFixture {
 protected:
  void SetUp() override {
    DeviceFixture::SetUp();
    CRenderDevice::Instance()->ResetCache(device_);
    // A writable array, since mkdtemp replaces the X's in place.
    char pattern[] = "/tmp/render-information-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_Folder = pattern;
  }
  void TearDown() override {
    // Empties all eight stages, so a test that stopped at a failed assertion leaves no texture
    // bound for the next steps.
    for (DWORD stage = 0; stage < 8; ++stage) device_->SetTexture(stage, nullptr);
    SetRenderInformationDumpEnabled(false);
    // Done before the base class tears down, so that the shared object no longer has this device
    // when it goes.
    CRenderDevice::Instance()->ResetCache(nullptr);
    fs::remove_all(m_Folder);
    DeviceFixture::TearDown();
  }

  fs::path m_Folder;
};

}  // namespace

TEST_F(RenderInformationTest, StatesAreWrittenByNameAndValue) {
  device_->SetRenderState(D3DRS_ZENABLE, D3DZB_USEW);
  device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
  device_->SetRenderState(D3DRS_TEXTUREFACTOR, 0x80FF0010);
  device_->SetRenderState(D3DRS_FOGDENSITY, 0x3F000000);  // 0.5
  device_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE | D3DTA_ALPHAREPLICATE);
  device_->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_MODULATEALPHA_ADDCOLOR);
  D3DMATERIAL8 material = {};
  material.Diffuse = {1.0f, 0.5f, 0.25f, 1.0f};
  material.Power = 8.0f;
  device_->SetMaterial(&material);
  D3DMATRIX view = {};
  view._11 = view._22 = view._33 = view._44 = 1.0f;
  // First element of the fourth row, where row-vector matrices keep the translation; it must show
  // up as the start of the last View line.
  view._41 = 2.5f;
  CRenderDevice::Instance()->SetTransform(D3DTS_VIEW, &view);

  const fs::path folder = m_Folder / "a" / "b";  // made with its parents
  DumpRenderInformation(folder.string());
  const std::string states = ReadFile(folder / "RenderStates.txt");
  for (const char* line : {"ZEnable = True\n", "CullMode = Back\n", "TextureFactor = 0x80ff0010\n",
                           "FogDensity = 0.500000\n", "MustisampleMask = 0xffffffff\n"})
    EXPECT_NE(states.find(line), std::string::npos) << line;
  // Searching backwards from position 0 can match only there, so this is a test for how the text
  // starts.
  EXPECT_EQ(states.rfind("ZEnable", 0), 0u);  // the first of the list
  EXPECT_EQ(std::count(states.begin(), states.end(), '\n'), 73);

  const std::string stages = ReadFile(folder / "TextureStageStates.txt");
  // ColorArg1 was set to two flags combined, and such a value is written as an empty text after
  // the equals sign.
  EXPECT_EQ(stages.rfind("Stage: 0\n\tColorOp = Modulate\n\tColorArg1 = \n", 0), 0u) << stages.substr(0, 80);
  EXPECT_NE(stages.find("Stage: 1\n\tColorOp = ModulateAlpha_AddColor\n"), std::string::npos);
  EXPECT_NE(stages.find("\tBumpenvLoffSet = 0.000000\n"), std::string::npos);
  // Each of the 8 stages takes 28 lines, its heading included, 224 in all.
  EXPECT_EQ(std::count(stages.begin(), stages.end(), '\n'), 8 * 28);

  const std::string matrices = ReadFile(folder / "Matrices.txt");
  EXPECT_NE(matrices.find("View:\n1.000000 0.000000 0.000000 0.000000 \n"), std::string::npos);
  // The last View row runs straight into the next heading, so this also fixes the order of the
  // matrices and the space that ends each row.
  EXPECT_NE(matrices.find("2.500000 0.000000 0.000000 1.000000 \nProjections:\n"), std::string::npos);
  EXPECT_NE(matrices.find("Texture00:\n"), std::string::npos);
  EXPECT_NE(matrices.find("Texture07:\n"), std::string::npos);

  EXPECT_EQ(ReadFile(folder / "Material.txt"),
            "Ambient: R:0.000000 G:0.000000 B:0.000000 A:0.000000\n"
            "Diffuse: R:1.000000 G:0.500000 B:0.250000 A:1.000000\n"
            "Emissive: R:0.000000 G:0.000000 B:0.000000 A:0.000000\n"
            "Specular: R:0.000000 G:0.000000 B:0.000000 A:0.000000\n"
            "Power: 8.000000\n");
  EXPECT_EQ(ReadFile(folder / "Shaders.txt"), "VertexShader: 0x0\nPixelShader: 0x0\n");
}

TEST_F(RenderInformationTest, NamesAndValuesOfSingleStates) {
  // The flag picks the texture stage functions over the render state ones, as the two number their
  // states separately. Values are matched whole, not split into flags: 256 is Projected, but 258,
  // which is 256 plus 2, gives an empty text. A switch such as Lighting reads True for 7 as well.
  const struct {
    bool stage;
    uint32_t number, value;
    const char* name;
    const char* text;
  } cases[] = {
      {false, D3DRS_SRCBLEND, D3DBLEND_INVSRCALPHA, "SrcBlend", "InvSrcAlpha"},
      {false, D3DRS_ZFUNC, 9, "ZFunc", ""},  // a value the table lacks
      {false, D3DRS_VERTEXBLEND, 256, "VertexBlend", "0Weights"},
      {false, D3DRS_LIGHTING, 7, "Lighting", "True"},
      {false, 172, 0, "PositionOrder", "Undefined: 172"},  // named, of no kind
      {false, 200, 0, "Undefined: 200", "Undefined: 200"},
      {true, D3DTSS_COLORARG2, D3DTA_TFACTOR, "ColorArg2", "TFactor"},
      {true, D3DTSS_TEXCOORDINDEX, 0x30001, "TexcoordIndex", "0x00030001"},
      {true, D3DTSS_TEXTURETRANSFORMFLAGS, 256, "TextureTransformFlags", "Projected"},
      {true, D3DTSS_TEXTURETRANSFORMFLAGS, 258, "TextureTransformFlags", ""},
      {true, 12, 0, "Undefined: 12", "Undefined: 12"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.stage ? GetTextureStageStateName(c.number) : GetRenderStateName(c.number), c.name);
    EXPECT_EQ(c.stage ? FormatTextureStageStateValue(c.number, c.value) : FormatRenderStateValue(c.number, c.value),
              c.text)
        << c.name;
  }
}

TEST_F(RenderInformationTest, BoundTexturesArePicturedLevelByLevel) {
  IDirect3DTexture8* flat = nullptr;
  ASSERT_EQ(device_->CreateTexture(2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &flat), D3D_OK);
  D3DLOCKED_RECT locked;
  ASSERT_EQ(flat->LockRect(0, &locked, nullptr, 0), D3D_OK);
  const DWORD texels[2][2] = {{0xFF102030, 0xFF405060}, {0xFF708090, 0xFFA0B0C0}};
  // Rows are stepped by the pitch in bytes, which may be more than the 8 bytes that two texels
  // need.
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x)
      reinterpret_cast<DWORD*>(static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch)[x] = texels[y][x];
  flat->UnlockRect(0);
  IDirect3DCubeTexture8* cube = nullptr;
  // Edge 4 with three levels gives faces of 4, 2 and 1 texels.
  ASSERT_EQ(device_->CreateCubeTexture(4, 3, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &cube), D3D_OK);
  device_->SetTexture(0, flat);
  device_->SetTexture(1, cube);

  // An existing folder is reused and its files overwritten.
  const fs::path folder = m_Folder / "dump";
  fs::create_directories(folder);
  // Stale content that the size check below would catch if the dump did not replace it.
  std::ofstream(folder / "Texture_0_0.bmp") << "old";
  DumpRenderInformation(folder.string());

  const std::string bmp = ReadFile(folder / "Texture_0_0.bmp");
  // 54 header bytes plus two rows of 8.
  ASSERT_EQ(bmp.size(), 70u);  // rows of 6 pixel bytes padded to 8
  EXPECT_EQ(bmp.substr(0, 2), "BM");
  EXPECT_EQ(U32(bmp, 2), 70u);
  EXPECT_EQ(U32(bmp, 10), 54u);
  EXPECT_EQ(U32(bmp, 18), 2u);
  EXPECT_EQ(U32(bmp, 22), 2u);
  EXPECT_EQ(U32(bmp, 34), 16u);
  // Bottom row first, blue green red, two bytes of padding.
  const std::string rows = bmp.substr(54);
  // Texel 0xFF708090 becomes 90 80 70, its alpha dropped. The length of 16 is passed because the
  // padding holds zero bytes, at which a plain literal would end.
  EXPECT_EQ(rows, std::string("\x90\x80\x70\xC0\xB0\xA0\0\0\x30\x20\x10\x60\x50\x40\0\0", 16));

  int cubeFiles = 0;
  for (const char* face : {"PosX", "NegX", "PosY", "NegY", "PosZ", "NegZ"})
    for (int level = 0; level < 3; ++level)
      cubeFiles += fs::exists(folder / ("Texture_1_" + std::string(face) + "_" + std::to_string(level) + ".bmp"));
  // Six faces of three levels each.
  EXPECT_EQ(cubeFiles, 18);
  EXPECT_EQ(ReadFile(folder / "Texture_1_NegZ_2.bmp").size(), 54u + 4u);  // one texel: 3 bytes padded to 4
  for (const auto& entry : fs::directory_iterator(folder))
    EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << "a temporary file was left";

  // A bound texture is referenced by its stage in Direct3D 8, so the stages are emptied first. The
  // counts then reach zero only if the dump gave back every reference it took.
  device_->SetTexture(0, nullptr);
  device_->SetTexture(1, nullptr);
  EXPECT_EQ(cube->Release(), 0u);
  EXPECT_EQ(flat->Release(), 0u);
}

TEST_F(RenderInformationTest, MeshDumpsOnlyWhenSwitchedOn) {
  const fs::path previous = fs::current_path();
  // The mesh dump names its folder relative to the working directory, so the test moves into the
  // temporary folder to keep the output there.
  fs::current_path(m_Folder);
  DumpMeshRenderInformation("Clock", 1, 2);
  EXPECT_FALSE(fs::exists("Clock_Mesh01_Pass02"));

  SetRenderInformationDumpEnabled(true);
  // The log may already hold text, so only what is added past this mark is searched.
  const size_t mark = g_Log.GetText().size();
  DumpMeshRenderInformation("Clock", 1, 2);
  EXPECT_TRUE(fs::exists("Clock_Mesh01_Pass02/RenderStates.txt"));
  EXPECT_NE(g_Log.GetText().substr(mark).find("Out render information 1 mesh of Clock object\n"), std::string::npos);
  // Must come before TearDown, which deletes the folder that is the working directory until here.
  // The checks above are not fatal, so this line is reached even when one of them fails.
  fs::current_path(previous);
}
