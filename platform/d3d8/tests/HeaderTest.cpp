// The headers compile on their own and keep Direct3D 8's record layouts, which
// scene packages and effect files store byte for byte.
#include "d3d8.h"

#include <gtest/gtest.h>

#include <cstddef>

TEST(D3D8HeaderTest, RecordLayoutsMatchDirect3D8) {
  EXPECT_EQ(sizeof(D3DLIGHT8), 104u);
  EXPECT_EQ(sizeof(D3DMATERIAL8), 68u);
  EXPECT_EQ(sizeof(D3DMATRIX), 64u);
  EXPECT_EQ(sizeof(D3DVIEWPORT8), 24u);
  EXPECT_EQ(sizeof(D3DGAMMARAMP), 1536u);
  EXPECT_EQ(offsetof(D3DLIGHT8, Range), 76u);
  EXPECT_EQ(offsetof(D3DCAPS8, MaxTextureWidth), 88u);
  EXPECT_EQ(offsetof(D3DCAPS8, MaxPixelShaderValue), 208u);
  EXPECT_EQ(offsetof(D3DADAPTER_IDENTIFIER8, DriverVersion), 1024u);
}

TEST(D3D8HeaderTest, ConstantsHaveDirect3D8Values) {
  EXPECT_EQ(uint32_t(D3DERR_DEVICELOST), 0x88760868u);
  EXPECT_EQ(uint32_t(D3DERR_DEVICENOTRESET), 0x88760869u);
  EXPECT_EQ(uint32_t(D3DERR_OUTOFVIDEOMEMORY), 0x8876017Cu);
  EXPECT_EQ(uint32_t(D3DERR_INVALIDCALL), 0x8876086Cu);
  EXPECT_EQ(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX2 | D3DFVF_TEXCOORDSIZE1(1), 0xC0212u);
  EXPECT_EQ(uint32_t(D3DFMT_DXT1), 0x31545844u);
  EXPECT_EQ(D3DVSD_REG(D3DVSDE_NORMAL, D3DVSDT_FLOAT3), 0x40020003u);
  EXPECT_EQ(D3DVSD_STREAM(1), 0x20000001u);
  EXPECT_EQ(uint32_t(D3DTS_WORLDMATRIX(3)), 259u);
  EXPECT_EQ(D3DCOLOR_ARGB(0x80, 0x10, 0x20, 0x30), 0x80102030u);
}
