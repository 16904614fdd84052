// Texture loading and render-to-texture on the Direct3D 8 layer over GL:
// what the in-memory device cannot show (the layer's own texture formats,
// locks, CopyRects into cube faces, depth buffers of render targets,
// textures from the main storage).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DeviceFixture.h"
#include "GLTestSupport.h"
#include "ImageFixtures.h"
#include "d3dapp/GraphicsUtils.h"
#include "d3dapp/RenderDevice.h"
#include "d3dapp/RenderToTexture.h"
#include "d3dapp/TexMap.h"
#include "d3dapp/TextureCache.h"
#include "packagewriter/PackageWriter.h"
#include "utils/FileStorage.h"

namespace {

class TextureGLTest : public d3d8test::DeviceFixture {
 protected:
  void SetUp() override {
    DeviceFixture::SetUp();
    if (!HasFatalFailure()) CRenderDevice::Instance()->ResetCache(device_);
  }
  void TearDown() override {
    RenderToTexture::ReleaseDepthBuffers();
    DeviceFixture::TearDown();
  }

  // A package of solid-colour images, one per name.
  void OpenPackage(const std::vector<std::pair<std::string, DWORD>>& images) {
    FileStorage::CPackageWriter writer;
    for (const auto& image : images)
      writer.AddEntry(image.first, "BMP",
                      fixtures::WriteBmp(fixtures::Pixels{8, 8, std::vector<uint32_t>(64, image.second)}, 24, false));
    m_Bytes = writer.Build();
    ASSERT_TRUE(m_Package.OpenMemory(m_Bytes.data(), m_Bytes.size(), "test package"));
  }
  void Load(Map& map, ITextureCache& cache, const std::vector<std::string>& files, uint16_t flags = 0) {
    FileStorage::CRecordWriter w;
    w.WriteU16(flags);
    w.WriteU16(0);
    w.WriteU16(uint16_t(files.size()));
    for (const std::string& f : files) {
      w.WriteString(f);
      w.WriteU32(0);
      w.WriteU32(0);
    }
    FileStorage::CMemoryReader reader(w.GetBytes());
    Map::Load(map, reader, m_Package, cache, "");
  }

  FileStorage::CPackage m_Package;
  std::vector<uint8_t> m_Bytes;
};

DWORD TexelOf(IDirect3DTexture8* texture, UINT x, UINT y) {
  D3DLOCKED_RECT locked{};
  if (FAILED(texture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY))) return 0xDEADBEEF;
  const DWORD texel = reinterpret_cast<const DWORD*>(static_cast<BYTE*>(locked.pBits) + y * locked.Pitch)[x];
  texture->UnlockRect(0);
  return texel;
}

TEST_F(TextureGLTest, MapsLoadDeriveAlphaAndBuildCubes) {
  std::vector<std::pair<std::string, DWORD>> images = {{"leaf.bmp", 0xFF060504u}};
  std::vector<std::string> faces;
  for (int i = 0; i < 7; ++i) {
    faces.push_back("sky" + std::to_string(i) + ".bmp");
    images.push_back({faces.back(), 0xFF000000u | DWORD(0x102030 * (i + 1))});
  }
  OpenPackage(images);
  {
    CTextureCache cache(device_);
    DiffuseAlphaMap leaf;
    Load(leaf, cache, {"leaf.bmp"}, kMapFlagTwoLevelAlpha);
    ASSERT_EQ(leaf.m_Textures.size(), 1u);
    auto* texture = static_cast<IDirect3DTexture8*>(leaf.m_Textures[0]);
    D3DSURFACE_DESC desc{};
    texture->GetLevelDesc(0, &desc);
    EXPECT_EQ(desc.Format, D3DFMT_A8R8G8B8);
    EXPECT_EQ(TexelOf(texture, 3, 3), 0xFF060504u) << "mean 5 of the raw channels: full alpha";

    EnvironmentMap sky;
    Load(sky, cache, faces);
    IDirect3DCubeTexture8* cube = sky.GetCubeTexture();
    ASSERT_NE(cube, nullptr);
    for (int face = 0; face < 6; ++face) {
      D3DLOCKED_RECT locked{};
      ASSERT_EQ(cube->LockRect(D3DCUBEMAP_FACES(face), 0, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
      EXPECT_EQ(static_cast<const DWORD*>(locked.pBits)[9] & 0xFFFFFF, DWORD(0x102030 * (face + 2)))
          << "face " << face;
      cube->UnlockRect(D3DCUBEMAP_FACES(face), 0);
    }
  }
}

TEST_F(TextureGLTest, RenderTargetsWithTheirOwnDepthBufferKeepTheNearerSurface) {
  CRenderDevice& states = *CRenderDevice::Instance();
  states.SetRenderState(D3DRS_LIGHTING, FALSE);
  RenderToTexture first, second;
  ASSERT_EQ(first.Create(device_, true, 32, 32), S_OK);
  ASSERT_EQ(second.Create(device_, true, 32, 32), S_OK);
  ASSERT_EQ(first.ownDepthSurface, second.ownDepthSurface);

  for (RenderToTexture* target : {&first, &second}) {
    ASSERT_EQ(target->Begin(), S_OK);
    device_->BeginScene();
    // A near red quad, then a far green one over all of it: depth keeps red.
    const d3d8test::TLVertex nearQuad[] = {{0, 0, 0.2f, 1, 0xFFFF0000u}, {16, 0, 0.2f, 1, 0xFFFF0000u},
                                           {0, 32, 0.2f, 1, 0xFFFF0000u}, {16, 32, 0.2f, 1, 0xFFFF0000u}};
    const d3d8test::TLVertex farQuad[] = {{0, 0, 0.8f, 1, 0xFF00FF00u}, {32, 0, 0.8f, 1, 0xFF00FF00u},
                                          {0, 32, 0.8f, 1, 0xFF00FF00u}, {32, 32, 0.8f, 1, 0xFF00FF00u}};
    device_->SetVertexShader(d3d8test::kTLVertexFvf);
    device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, nearQuad, sizeof(d3d8test::TLVertex));
    device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, farQuad, sizeof(d3d8test::TLVertex));
    device_->EndScene();
    ASSERT_EQ(target->End(), S_OK);

    const std::vector<DWORD> texels = d3dapp_test::ReadRenderTarget(device_, target->texture);
    ASSERT_EQ(texels.size(), 32u * 32u);
    EXPECT_TRUE(d3d8test::ColorNear(texels[16 * 32 + 8], 0xFFFF0000u, 0));
    EXPECT_TRUE(d3d8test::ColorNear(texels[16 * 32 + 24], 0xFF00FF00u, 0));
  }
  EXPECT_TRUE(d3dapp_test::DrawsIntoTheBackBuffer(device_));
}

// The program's cube map and grey texture as data resources of the main
// storage (the test carries fixtures under their names).
TEST_F(TextureGLTest, TexturesFromTheMainStorage) {
  IDirect3DCubeTexture8* cube = LoadCubeTextureFromStorage("Cube.dds");
  ASSERT_NE(cube, nullptr);
  D3DSURFACE_DESC desc;
  cube->GetLevelDesc(0, &desc);
  EXPECT_EQ(desc.Width, 4u);
  cube->Release();
  IDirect3DTexture8* grey = LoadGreyTexture();
  ASSERT_NE(grey, nullptr);
  grey->GetLevelDesc(0, &desc);
  EXPECT_EQ(desc.Width, 2u);
  grey->Release();
  EXPECT_EQ(LoadCubeTextureFromStorage("Missing.dds"), nullptr);
}

}  // namespace
