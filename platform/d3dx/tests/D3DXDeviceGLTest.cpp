// D3DX on the real device (OpenGL; Mesa under Xvfb in tests): textures D3DX
// made are sampled by draws and read back, meshes draw their subsets.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "DeviceFixture.h"
#include "ImageFixtures.h"
#include "d3dx8.h"

using d3d8test::ColorNear;
using d3d8test::TLTexVertex;
using d3d8test::TLVertex;
using fixtures::Bytes;

namespace {

class D3DXDeviceGLTest : public d3d8test::GLDeviceFixture {
 protected:
  // Draws the texture over the whole back buffer, unfiltered and unlit.
  void DrawTextured(IDirect3DBaseTexture8* texture) {
    ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0), D3D_OK);
    ASSERT_EQ(device_->BeginScene(), D3D_OK);
    device_->SetTexture(0, texture);
    device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    device_->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTEXF_POINT);
    device_->SetTextureStageState(0, D3DTSS_MINFILTER, D3DTEXF_POINT);
    device_->SetTextureStageState(0, D3DTSS_MIPFILTER, D3DTEXF_NONE);
    device_->SetRenderState(D3DRS_ZENABLE, FALSE);
    const float w = float(kWidth), h = float(kHeight);
    // Pixel centres sit at integers: the quad's edges at -0.5 map texels exactly.
    const TLTexVertex quad[4] = {{-0.5f, -0.5f, 0, 1, 0xFFFFFFFF, 0, 0},
                                 {w - 0.5f, -0.5f, 0, 1, 0xFFFFFFFF, 1, 0},
                                 {-0.5f, h - 0.5f, 0, 1, 0xFFFFFFFF, 0, 1},
                                 {w - 0.5f, h - 0.5f, 0, 1, 0xFFFFFFFF, 1, 1}};
    device_->SetVertexShader(d3d8test::kTLTexVertexFvf);
    ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(TLTexVertex)), D3D_OK);
    ASSERT_EQ(device_->EndScene(), D3D_OK);
    device_->SetTexture(0, nullptr);
  }
};

}  // namespace

// The font atlas path: a 32-bit TGA into a one-level default-pool texture,
// which reaches the GPU through a system-memory copy.
TEST_F(D3DXDeviceGLTest, DefaultPoolTextureSamplesAsLoaded) {
  const fixtures::Pixels pattern = fixtures::Pattern(4, 4, true);
  const Bytes tga = fixtures::WriteTga(pattern, 32, true, false, false, 8);
  IDirect3DTexture8* texture = nullptr;
  D3DXIMAGE_INFO info{};
  ASSERT_EQ(D3DXCreateTextureFromFileInMemoryEx(device_, tga.data(), UINT(tga.size()), D3DX_DEFAULT, D3DX_DEFAULT, 1,
                                                0, D3DFMT_UNKNOWN, D3DPOOL_DEFAULT,
                                                D3DX_FILTER_TRIANGLE | D3DX_FILTER_DITHER, D3DX_FILTER_BOX, 0, &info,
                                                nullptr, &texture),
            D3D_OK);
  D3DSURFACE_DESC desc;
  texture->GetLevelDesc(0, &desc);
  EXPECT_EQ(desc.Format, D3DFMT_A8R8G8B8);
  EXPECT_EQ(desc.Pool, D3DPOOL_DEFAULT);
  DrawTextured(texture);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x)
      EXPECT_TRUE(ColorNear(Pixel(x * 16 + 8, y * 16 + 8), pattern.at(x, y) | 0xFF000000u, 1)) << x << "," << y;
  EXPECT_EQ(texture->Release(), 0u);
}

// DXT blocks go to the device as they are; each 4x4 block here is one colour.
TEST_F(D3DXDeviceGLTest, DxtTexturesKeepTheirBlocks) {
  const uint16_t colours[4] = {0xF800, 0x07E0, 0x001F, 0xFFFF};
  // Each block: both end colours the same, every index 0.
  Bytes payload(4 * 8, 0);
  for (size_t block = 0; block < 4; ++block)
    for (size_t end = 0; end < 2; ++end) {
      payload[block * 8 + end * 2] = uint8_t(colours[block]);
      payload[block * 8 + end * 2 + 1] = uint8_t(colours[block] >> 8);
    }
  const Bytes dds = fixtures::WriteDds(8, 8, 1, false, {fixtures::kDdsFourCC, D3DFMT_DXT1, 0, 0, 0, 0, 0}, payload);
  IDirect3DTexture8* texture = nullptr;
  ASSERT_EQ(D3DXCreateTextureFromFileInMemory(device_, dds.data(), UINT(dds.size()), &texture), D3D_OK);
  D3DSURFACE_DESC desc;
  texture->GetLevelDesc(0, &desc);
  EXPECT_EQ(desc.Format, D3DFMT_DXT1);
  EXPECT_EQ(texture->GetLevelCount(), 4u);
  DrawTextured(texture);
  EXPECT_TRUE(ColorNear(Pixel(16, 16), 0xFFFF0000, 2));
  EXPECT_TRUE(ColorNear(Pixel(48, 16), 0xFF00FF00, 2));
  EXPECT_TRUE(ColorNear(Pixel(16, 48), 0xFF0000FF, 2));
  EXPECT_TRUE(ColorNear(Pixel(48, 48), 0xFFFFFFFF, 2));
  EXPECT_EQ(texture->Release(), 0u);
}

TEST_F(D3DXDeviceGLTest, CubeTexturesAndRenderTargets) {
  Bytes payload;
  for (uint32_t face = 0; face < 6; ++face)
    for (uint32_t i = 0; i < 16; ++i) payload.insert(payload.end(), {uint8_t(i), 0, uint8_t(face * 40), 0xFF});
  const Bytes dds = fixtures::WriteDds(4, 4, 1, true, {fixtures::kDdsRgb, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0}, payload);
  IDirect3DCubeTexture8* cube = nullptr;
  ASSERT_EQ(D3DXCreateCubeTextureFromFileInMemory(device_, dds.data(), UINT(dds.size()), &cube), D3D_OK);
  ASSERT_EQ(cube->GetLevelCount(), 3u);
  D3DLOCKED_RECT locked;
  ASSERT_EQ(cube->LockRect(D3DCUBEMAP_FACE_NEGATIVE_Y, 0, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
  DWORD texel;
  std::memcpy(&texel, static_cast<const BYTE*>(locked.pBits) + locked.Pitch + 4, 4);
  cube->UnlockRect(D3DCUBEMAP_FACE_NEGATIVE_Y, 0);
  EXPECT_EQ(texel & 0x00FFFFFFu, 0x00780005u);  // face 3, texel 5
  EXPECT_EQ(cube->Release(), 0u);

  IDirect3DTexture8* target = nullptr;
  ASSERT_EQ(D3DXCreateTexture(device_, 32, 32, 1, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, &target),
            D3D_OK);
  D3DSURFACE_DESC desc;
  target->GetLevelDesc(0, &desc);
  EXPECT_EQ(desc.Usage, DWORD(D3DUSAGE_RENDERTARGET));
  EXPECT_EQ(desc.Width, 32u);
  EXPECT_EQ(target->Release(), 0u);
}

// Two quads with different attributes: after sorting, drawing subset 1 covers
// only its quad.
TEST_F(D3DXDeviceGLTest, MeshDrawsOneSubset) {
  ID3DXMesh* mesh = nullptr;
  ASSERT_EQ(D3DXCreateMeshFVF(4, 8, D3DXMESH_MANAGED, d3d8test::kTLVertexFvf, device_, &mesh), D3D_OK);
  const float h = float(kHeight);
  const TLVertex vertices[8] = {
      {-0.5f, -0.5f, 0, 1, 0xFFFF0000}, {31.5f, -0.5f, 0, 1, 0xFFFF0000}, {-0.5f, h, 0, 1, 0xFFFF0000},
      {31.5f, h, 0, 1, 0xFFFF0000},     {31.5f, -0.5f, 0, 1, 0xFF00FF00}, {64.0f, -0.5f, 0, 1, 0xFF00FF00},
      {31.5f, h, 0, 1, 0xFF00FF00},     {64.0f, h, 0, 1, 0xFF00FF00}};
  const uint16_t indices[12] = {0, 1, 2, 2, 1, 3, 4, 5, 6, 6, 5, 7};
  BYTE* data = nullptr;
  ASSERT_EQ(mesh->LockVertexBuffer(0, &data), D3D_OK);
  std::memcpy(data, vertices, sizeof(vertices));
  mesh->UnlockVertexBuffer();
  ASSERT_EQ(mesh->LockIndexBuffer(0, &data), D3D_OK);
  std::memcpy(data, indices, sizeof(indices));
  mesh->UnlockIndexBuffer();
  DWORD* attributes = nullptr;
  ASSERT_EQ(mesh->LockAttributeBuffer(0, &attributes), D3D_OK);
  const DWORD ids[4] = {1, 0, 1, 0};  // interleaved: sorting has to group them
  std::memcpy(attributes, ids, sizeof(ids));
  mesh->UnlockAttributeBuffer();
  ASSERT_EQ(mesh->OptimizeInplace(D3DXMESHOPT_ATTRSORT, nullptr, nullptr, nullptr, nullptr), D3D_OK);

  ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0), D3D_OK);
  ASSERT_EQ(device_->BeginScene(), D3D_OK);
  device_->SetRenderState(D3DRS_ZENABLE, FALSE);
  device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  device_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  ASSERT_EQ(mesh->DrawSubset(1), D3D_OK);
  ASSERT_EQ(device_->EndScene(), D3D_OK);
  // Subset 1 holds faces 0 and 2: the red triangle pair's first and the green pair's first.
  EXPECT_TRUE(ColorNear(Pixel(4, 4), 0xFFFF0000, 1));
  EXPECT_TRUE(ColorNear(Pixel(28, 60), 0xFF000000, 1)) << "face 1 belongs to subset 0";
  EXPECT_TRUE(ColorNear(Pixel(36, 4), 0xFF00FF00, 1));
  // The device holds the buffers while they are set; unset them before the mesh goes.
  device_->SetStreamSource(0, nullptr, 0);
  device_->SetIndices(nullptr, 0);
  EXPECT_EQ(mesh->Release(), 0u);
}
