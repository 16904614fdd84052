#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "d3dx8.h"

TEST(D3DXCoreTest, ErrorStringsNameTheCode) {
  const struct {
    HRESULT code;
    const char* text;
  } cases[] = {
      {D3D_OK, "D3D_OK"},
      {D3DERR_INVALIDCALL, "D3DERR_INVALIDCALL"},
      {D3DERR_DEVICELOST, "D3DERR_DEVICELOST"},
      {D3DERR_OUTOFVIDEOMEMORY, "D3DERR_OUTOFVIDEOMEMORY"},
      {D3DXERR_INVALIDDATA, "D3DXERR_INVALIDDATA"},
      {E_OUTOFMEMORY, "E_OUTOFMEMORY"},
      {HRESULT(0x8765ABCD), "Unknown error 0x8765ABCD"},
  };
  for (const auto& c : cases) {
    char text[200];
    EXPECT_EQ(D3DXGetErrorStringA(c.code, text, sizeof(text)), D3D_OK);
    EXPECT_STREQ(text, c.text);
  }
  // Cut to the buffer and terminated; no buffer is an invalid call.
  char small[6];
  std::memset(small, 'x', sizeof(small));
  D3DXGetErrorStringA(D3DERR_INVALIDCALL, small, sizeof(small));
  EXPECT_STREQ(small, "D3DER");
  EXPECT_EQ(D3DXGetErrorStringA(D3DERR_INVALIDCALL, nullptr, 10), D3DERR_INVALIDCALL);
  EXPECT_EQ(D3DXGetErrorStringA(D3DERR_INVALIDCALL, small, 0), D3DERR_INVALIDCALL);
  EXPECT_EQ(D3DXERR_INVALIDDATA, HRESULT(0x88760B59));
}

TEST(D3DXCoreTest, BufferHoldsZeroedBytesAndCountsReferences) {
  ID3DXBuffer* buffer = nullptr;
  ASSERT_EQ(D3DXCreateBuffer(16, &buffer), D3D_OK);
  ASSERT_EQ(buffer->GetBufferSize(), 16u);
  const auto* bytes = static_cast<const unsigned char*>(buffer->GetBufferPointer());
  for (int i = 0; i < 16; ++i) EXPECT_EQ(bytes[i], 0);
  IUnknown* unknown = nullptr;
  ASSERT_EQ(buffer->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
  EXPECT_EQ(unknown->Release(), 1u);
  void* other = nullptr;
  EXPECT_EQ(buffer->QueryInterface(IID_IDirect3D8, &other), E_NOINTERFACE);
  EXPECT_EQ(buffer->Release(), 0u);
  EXPECT_EQ(D3DXCreateBuffer(4, nullptr), D3DERR_INVALIDCALL);
}

TEST(D3DXCoreTest, FvfSizesAndDeclarations) {
  const DWORD pos3 = D3DVSD_REG(D3DVSDE_POSITION, D3DVSDT_FLOAT3);
  const struct {
    const char* name;
    DWORD fvf;
    UINT size;
    std::vector<DWORD> declaration;  // empty: no declaration can express it
  } cases[] = {
      {"position normal uv", D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1, 32,
       {pos3, D3DVSD_REG(D3DVSDE_NORMAL, D3DVSDT_FLOAT3), D3DVSD_REG(D3DVSDE_TEXCOORD0, D3DVSDT_FLOAT2)}},
      {"skinned with packed indices", 0x111c, 48,
       {pos3, D3DVSD_REG(D3DVSDE_BLENDWEIGHT, D3DVSDT_FLOAT3), D3DVSD_REG(D3DVSDE_BLENDINDICES, D3DVSDT_UBYTE4),
        D3DVSD_REG(D3DVSDE_NORMAL, D3DVSDT_FLOAT3), D3DVSD_REG(D3DVSDE_TEXCOORD0, D3DVSDT_FLOAT2)}},
      {"pre-transformed diffuse uv", 0x144, 28,
       {D3DVSD_REG(D3DVSDE_POSITION, D3DVSDT_FLOAT4), D3DVSD_REG(D3DVSDE_DIFFUSE, D3DVSDT_D3DCOLOR),
        D3DVSD_REG(D3DVSDE_TEXCOORD0, D3DVSDT_FLOAT2)}},
      {"point size and specular", D3DFVF_XYZ | D3DFVF_PSIZE | D3DFVF_SPECULAR, 20,
       {pos3, D3DVSD_REG(D3DVSDE_PSIZE, D3DVSDT_FLOAT1), D3DVSD_REG(D3DVSDE_SPECULAR, D3DVSDT_D3DCOLOR)}},
      {"texture coordinate sizes", D3DFVF_XYZ | D3DFVF_TEX3 | D3DFVF_TEXCOORDSIZE1(0) | D3DFVF_TEXCOORDSIZE3(1) |
                                       D3DFVF_TEXCOORDSIZE4(2), 44,
       {pos3, D3DVSD_REG(D3DVSDE_TEXCOORD0, D3DVSDT_FLOAT1), D3DVSD_REG(D3DVSDE_TEXCOORD1, D3DVSDT_FLOAT3),
        D3DVSD_REG(D3DVSDE_TEXCOORD2, D3DVSDT_FLOAT4)}},
      {"two weights", D3DFVF_XYZB2 | D3DFVF_DIFFUSE, 24,
       {pos3, D3DVSD_REG(D3DVSDE_BLENDWEIGHT, D3DVSDT_FLOAT2), D3DVSD_REG(D3DVSDE_DIFFUSE, D3DVSDT_D3DCOLOR)}},
      {"five weights have no declaration", D3DFVF_XYZB5, 32, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(D3DXGetFVFVertexSize(c.fvf), c.size) << c.name;
    DWORD declaration[MAX_FVF_DECL_SIZE];
    const HRESULT hr = D3DXDeclaratorFromFVF(c.fvf, declaration);
    if (c.declaration.empty()) {
      EXPECT_EQ(hr, D3DERR_INVALIDCALL) << c.name;
      continue;
    }
    ASSERT_EQ(hr, D3D_OK) << c.name;
    std::vector<DWORD> expected = {D3DVSD_STREAM(0)};
    expected.insert(expected.end(), c.declaration.begin(), c.declaration.end());
    expected.push_back(D3DVSD_END());
    EXPECT_EQ(std::vector<DWORD>(declaration, declaration + expected.size()), expected) << c.name;
    DWORD back = 0;
    ASSERT_EQ(D3DXFVFFromDeclarator(declaration, &back), D3D_OK) << c.name;
    EXPECT_EQ(back, c.fvf) << c.name;
  }
  // Out of FVF order: no FVF says it.
  const DWORD swapped[] = {D3DVSD_STREAM(0), D3DVSD_REG(D3DVSDE_NORMAL, D3DVSDT_FLOAT3), pos3, D3DVSD_END()};
  DWORD fvf = 0;
  EXPECT_EQ(D3DXFVFFromDeclarator(swapped, &fvf), D3DERR_INVALIDCALL);
}

TEST(D3DXCoreTest, BoundingVolumesOfStridedPositions) {
  struct Vertex {
    float x, y, z;
    DWORD colour;
  } points[] = {{1, 2, 3, 0}, {-1, 0, 5, 0}, {3, -2, 1, 0}};
  D3DXVECTOR3 low, high, centre;
  ASSERT_EQ(D3DXComputeBoundingBox(points, 3, D3DFVF_XYZ | D3DFVF_DIFFUSE, &low, &high), D3D_OK);
  EXPECT_EQ(low, D3DXVECTOR3(-1, -2, 1));
  EXPECT_EQ(high, D3DXVECTOR3(3, 2, 5));
  float radius = 0;
  ASSERT_EQ(D3DXComputeBoundingSphere(points, 3, D3DFVF_XYZ | D3DFVF_DIFFUSE, &centre, &radius), D3D_OK);
  EXPECT_EQ(centre, D3DXVECTOR3(1, 0, 3));
  for (const Vertex& p : points) {
    const D3DXVECTOR3 d = D3DXVECTOR3(p.x, p.y, p.z) - centre;
    EXPECT_LE(D3DXVec3Length(&d), radius + 1e-6f);
  }
}
