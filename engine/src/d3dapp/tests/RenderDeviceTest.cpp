// The render-device cache, counted by the calls that reach a recording device.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "FakeDirect3D.h"
#include "d3dapp/RenderDevice.h"

using testing_d3d::FakeDevice;

namespace {
class RenderDeviceTest : public ::testing::Test {
 protected:
  RenderDeviceTest() : m_Device(D3DPRESENT_PARAMETERS{}) {
    m_Cache = std::make_unique<CRenderDevice>();
    m_Cache->ResetCache(&m_Device);
  }

  size_t RenderStateCalls(D3DRENDERSTATETYPE state, DWORD value) const {
    size_t count = 0;
    for (const auto& call : m_Device.m_Calls)
      if (call.name == "SetRenderState" && call.a == DWORD(state) && call.b == value) ++count;
    return count;
  }

  static D3DMATRIX Perspective(float nearPlane, float farPlane) {
    D3DXMATRIX m;
    D3DXMatrixPerspectiveFovLH(&m, 0.8f, 1.25f, nearPlane, farPlane);
    return m;
  }

  FakeDevice m_Device;
  std::unique_ptr<CRenderDevice> m_Cache;
};

uint32_t Bits(float value) {
  uint32_t bits;
  memcpy(&bits, &value, sizeof(bits));
  return bits;
}
}  // namespace

TEST_F(RenderDeviceTest, ResetCacheKnowsANewDeviceWithoutAskingIt) {
  EXPECT_TRUE(m_Device.m_Calls.empty());
  EXPECT_EQ(m_Cache->GetRenderState(D3DRS_ZENABLE), 1u);
  EXPECT_EQ(m_Cache->GetRenderState(D3DRS_FOGSTART), Bits(0.0f));
  EXPECT_EQ(m_Cache->GetRenderState(D3DRS_DEBUGMONITORTOKEN), 0xBAADCAFEu);
  EXPECT_EQ(m_Cache->GetTextureStageState(3, D3DTSS_TEXCOORDINDEX), 3u);
  EXPECT_EQ(m_Cache->GetTextureStageState(0, D3DTSS_COLOROP), DWORD(D3DTOP_MODULATE));
  EXPECT_EQ(m_Cache->GetTextureStageState(1, D3DTSS_COLOROP), DWORD(D3DTOP_DISABLE));
  EXPECT_EQ(m_Cache->GetDevice(), &m_Device);
}

// The cache starts from what a new device holds (the reference device's
// values): a request for any other value reaches the device, even one the
// documentation's table gives as the start.
TEST_F(RenderDeviceTest, ANewDevicesValuesAreTheReferencesAndOthersReachIt) {
  const struct {
    D3DRENDERSTATETYPE state;
    DWORD initial, other;
  } cases[] = {
      {D3DRS_FOGSTART, Bits(0.0f), Bits(1.0f)},      {D3DRS_FOGEND, Bits(1.0f), Bits(0.0f)},
      {D3DRS_POINTSIZE_MIN, Bits(0.0f), Bits(1.0f)}, {D3DRS_POINTSCALE_B, Bits(0.0f), Bits(1.0f)},
      {D3DRS_POINTSCALE_C, Bits(0.0f), Bits(1.0f)},  {D3DRS_PATCHSEGMENTS, Bits(1.0f), Bits(0.0f)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    EXPECT_EQ(m_Cache->GetRenderState(c.state), c.initial);
    m_Cache->SetRenderState(c.state, c.other);
    EXPECT_EQ(RenderStateCalls(c.state, c.other), 1u);
  }
}

TEST_F(RenderDeviceTest, ARepeatedValueReachesTheDeviceOnce) {
  // The new device's value itself never reaches it.
  m_Cache->SetRenderState(D3DRS_ZENABLE, 1);
  EXPECT_TRUE(m_Device.m_Calls.empty());
  m_Cache->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  m_Cache->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  EXPECT_EQ(RenderStateCalls(D3DRS_ALPHABLENDENABLE, TRUE), 1u);
  m_Cache->SetTextureStageState(2, D3DTSS_ADDRESSU, D3DTADDRESS_CLAMP);
  m_Cache->SetTextureStageState(2, D3DTSS_ADDRESSU, D3DTADDRESS_CLAMP);
  EXPECT_EQ(m_Device.Count("SetTextureStageState"), 1u);
  EXPECT_EQ(m_Device.m_Calls.size(), 2u);
}

TEST_F(RenderDeviceTest, PopPutsBackExactlyWhatChangedInsideTheFrame) {
  m_Cache->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);  // before the frame: stays
  m_Device.ClearCalls();

  m_Cache->PushStates();
  m_Cache->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
  m_Cache->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);  // changed and changed back: nothing to undo
  m_Cache->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  m_Cache->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_INVSRCALPHA);  // one record, holding ONE
  m_Cache->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  m_Device.ClearCalls();
  m_Cache->PopStates();

  // Two calls, each back to the value from before the frame.
  ASSERT_EQ(m_Device.m_Calls.size(), 2u);
  EXPECT_EQ(RenderStateCalls(D3DRS_SRCBLEND, D3DBLEND_ONE), 1u);
  EXPECT_EQ(m_Device.Count("SetTextureStageState"), 1u);
  EXPECT_EQ(m_Cache->GetRenderState(D3DRS_SRCBLEND), DWORD(D3DBLEND_ONE));
  EXPECT_EQ(m_Cache->GetRenderState(D3DRS_ZWRITEENABLE), 1u);
  EXPECT_EQ(m_Cache->GetTextureStageState(0, D3DTSS_COLOROP), DWORD(D3DTOP_MODULATE));
  EXPECT_EQ(m_Cache->GetRenderState(D3DRS_CULLMODE), DWORD(D3DCULL_NONE));
}

TEST_F(RenderDeviceTest, NestedFramesRestoreLevelByLevel) {
  m_Cache->PushStates();
  m_Cache->SetRenderState(D3DRS_ALPHAREF, 10);
  m_Cache->PushStates();
  m_Cache->SetRenderState(D3DRS_ALPHAREF, 20);
  m_Cache->PopStates();
  EXPECT_EQ(m_Cache->GetRenderState(D3DRS_ALPHAREF), 10u);
  m_Cache->PopStates();
  EXPECT_EQ(m_Cache->GetRenderState(D3DRS_ALPHAREF), 0u);
  EXPECT_EQ(RenderStateCalls(D3DRS_ALPHAREF, 10), 2u);  // set, then put back by the inner pop
  EXPECT_EQ(RenderStateCalls(D3DRS_ALPHAREF, 0), 1u);
  EXPECT_EQ(m_Cache->GetOpenFrameCount(), 0u);
}

TEST_F(RenderDeviceTest, StateNumbersBeyondTheTablesPassThroughUncached) {
  const auto beyond = D3DRENDERSTATETYPE(200);
  m_Cache->SetRenderState(beyond, 5);
  m_Cache->SetRenderState(beyond, 5);
  EXPECT_EQ(RenderStateCalls(beyond, 5), 2u);
  EXPECT_EQ(m_Cache->GetRenderState(beyond), 0u);
  m_Cache->SetTextureStageState(8, D3DTSS_COLOROP, D3DTOP_ADD);
  m_Cache->SetTextureStageState(0, D3DTEXTURESTAGESTATETYPE(40), 1);
  EXPECT_EQ(m_Device.Count("SetTextureStageState"), 2u);
  EXPECT_EQ(m_Cache->GetTextureStageState(8, D3DTSS_COLOROP), 0u);
}

TEST_F(RenderDeviceTest, TooManyFramesAndUnmatchedPopsKeepTheStackIntact) {
  // A pop without a push changes nothing.
  m_Cache->PopStates();
  EXPECT_EQ(m_Cache->GetOpenFrameCount(), 0u);

  m_Cache->SetRenderState(D3DRS_FOGENABLE, TRUE);
  for (uint32_t i = 0; i < CRenderDevice::kMaxOpenFrames; ++i) m_Cache->PushStates();
  EXPECT_EQ(m_Cache->GetOpenFrameCount(), CRenderDevice::kMaxOpenFrames);
  m_Cache->SetRenderState(D3DRS_FOGENABLE, FALSE);  // recorded by the tenth frame
  m_Cache->PushStates();                             // refused
  m_Cache->SetRenderState(D3DRS_AMBIENT, 0x123456);  // lands in the tenth frame too
  m_Cache->PopStates();                              // matches the refused push: no restore
  EXPECT_EQ(m_Cache->GetRenderState(D3DRS_AMBIENT), 0x123456u);
  m_Cache->PopStates();  // the tenth frame
  EXPECT_EQ(m_Cache->GetRenderState(D3DRS_AMBIENT), 0u);
  EXPECT_EQ(m_Cache->GetRenderState(D3DRS_FOGENABLE), DWORD(TRUE));
  for (uint32_t i = 1; i < CRenderDevice::kMaxOpenFrames; ++i) m_Cache->PopStates();
  EXPECT_EQ(m_Cache->GetOpenFrameCount(), 0u);
  EXPECT_EQ(m_Cache->GetRenderState(D3DRS_FOGENABLE), DWORD(TRUE));
}

TEST_F(RenderDeviceTest, ProjectionNearBiasMovesOnlyTheDeviceCopy) {
  const D3DMATRIX projection = Perspective(1.0f, 100.0f);
  ASSERT_EQ(m_Cache->SetTransform(D3DTS_PROJECTION, &projection), S_OK);
  // No bias: the matrix reaches the device as given.
  EXPECT_EQ(memcmp(&m_Device.m_Transforms[D3DTS_PROJECTION], &projection, sizeof(projection)), 0);

  m_Device.ClearCalls();
  m_Cache->SetProjectionNearBias(0.001f);  // sets the rebuilt projection at once
  ASSERT_EQ(m_Device.Count("SetTransform"), 1u);
  EXPECT_EQ(memcmp(m_Cache->GetTransform(D3DTS_PROJECTION), &projection, sizeof(projection)), 0);
  // The device's matrix is the one with the near plane at 1.001.
  const D3DMATRIX expected = Perspective(1.001f, 100.0f);
  const D3DMATRIX& onDevice = m_Device.m_Transforms[D3DTS_PROJECTION];
  for (int row = 0; row < 4; ++row)
    for (int column = 0; column < 4; ++column)
      EXPECT_NEAR(onDevice.m[row][column], expected.m[row][column], 1e-4f) << row << ", " << column;
  EXPECT_NE(onDevice._43, projection._43);

  // The same bias again does nothing; an orthographic projection is never
  // rebuilt.
  m_Device.ClearCalls();
  m_Cache->SetProjectionNearBias(0.001f);
  EXPECT_TRUE(m_Device.m_Calls.empty());
  D3DXMATRIX ortho;
  D3DXMatrixOrthoLH(&ortho, 2.0f, 2.0f, 0.0f, 1.0f);
  ortho._33 = 0.0f;
  m_Cache->SetTransform(D3DTS_PROJECTION, &ortho);
  EXPECT_EQ(memcmp(&m_Device.m_Transforms[D3DTS_PROJECTION], &ortho, sizeof(D3DMATRIX)), 0);
}

TEST_F(RenderDeviceTest, TransformSlotsAreSharedOnlyByTheOtherTypes) {
  EXPECT_NE(m_Cache->TransformSlot(D3DTS_VIEW), m_Cache->TransformSlot(D3DTS_PROJECTION));
  EXPECT_NE(m_Cache->TransformSlot(D3DTS_WORLDMATRIX(0)), m_Cache->TransformSlot(D3DTS_WORLDMATRIX(3)));
  EXPECT_NE(m_Cache->TransformSlot(D3DTS_TEXTURE0), m_Cache->TransformSlot(D3DTS_TEXTURE7));
  EXPECT_EQ(m_Cache->TransformSlot(D3DTS_WORLDMATRIX(4)), m_Cache->TransformSlot(D3DTRANSFORMSTATETYPE(1)));
}

TEST_F(RenderDeviceTest, LightsAreCachedAndCounted) {
  D3DLIGHT8 light{};
  light.Type = D3DLIGHT_POINT;
  light.Range = 7.0f;
  ASSERT_EQ(m_Cache->SetLight(2, &light), S_OK);
  D3DLIGHT8 out{};
  EXPECT_EQ(m_Cache->GetLight(2, &out), E_FAIL);  // not enabled yet
  EXPECT_EQ(out.Range, 7.0f);
  EXPECT_EQ(m_Cache->LightEnable(2, TRUE), S_OK);
  EXPECT_EQ(m_Cache->LightEnable(2, TRUE), S_OK);  // no second call, no second count
  EXPECT_EQ(m_Device.Count("LightEnable"), 1u);
  EXPECT_EQ(m_Cache->GetEnabledLightCount(), 1u);
  EXPECT_EQ(m_Cache->GetLight(2, &out), S_OK);
  EXPECT_TRUE(m_Cache->IsLightEnabled(2));
  m_Cache->LightEnable(2, FALSE);
  EXPECT_EQ(m_Cache->GetEnabledLightCount(), 0u);
  // Beyond the cache: passed on, never counted.
  m_Cache->LightEnable(9, TRUE);
  EXPECT_EQ(m_Cache->GetEnabledLightCount(), 0u);
  EXPECT_FALSE(m_Cache->IsLightEnabled(9));
  EXPECT_EQ(m_Cache->GetLight(9, &out), E_FAIL);
}

TEST_F(RenderDeviceTest, ResourceWrappersPassTheirArgumentsOn) {
  IDirect3DVertexBuffer8* vertices = nullptr;
  EXPECT_EQ(m_Cache->CreateVertexBuffer(96, D3DUSAGE_WRITEONLY, 0x44, D3DPOOL_MANAGED, &vertices),
            D3DERR_NOTAVAILABLE);
  ASSERT_EQ(m_Device.Count("CreateVertexBuffer"), 1u);
  EXPECT_EQ(m_Device.m_Calls.back().a, 96u);
  EXPECT_EQ(m_Device.m_Calls.back().c, 0x44u);
  IDirect3DIndexBuffer8* indices = nullptr;
  m_Cache->CreateIndexBuffer(12, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &indices);
  EXPECT_EQ(m_Device.m_Calls.back().c, DWORD(D3DFMT_INDEX16));
}

TEST_F(RenderDeviceTest, CreatedBuffersAreListedAndReleasedBeforeTheDevice) {
  m_Device.m_MakeBuffers = true;
  IDirect3DVertexBuffer8* vertices = nullptr;
  IDirect3DIndexBuffer8* indices = nullptr;
  IDirect3DVertexBuffer8* kept = nullptr;
  ASSERT_EQ(m_Cache->CreateVertexBuffer(96, D3DUSAGE_DYNAMIC, 0x44, D3DPOOL_DEFAULT, &vertices), S_OK);
  ASSERT_EQ(m_Cache->CreateIndexBuffer(12, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &indices), S_OK);
  // A buffer its maker never lets go of (the scene's tangent streams).
  ASSERT_EQ(m_Cache->CreateVertexBuffer(40, 0, 0x12, D3DPOOL_MANAGED, &kept), S_OK);
  EXPECT_EQ(m_Cache->GetVertexBufferCount(), 2u);
  EXPECT_EQ(m_Cache->GetIndexBufferCount(), 1u);
  EXPECT_EQ(m_Cache->GetBufferBytes(), 148u);
  // The makers' own references go as they like; the list keeps the buffers.
  vertices->Release();
  indices->Release();
  EXPECT_EQ(m_Device.m_VertexBuffers[0]->m_Refs, 1u);
  EXPECT_EQ(m_Device.m_IndexBuffers[0]->m_Refs, 1u);

  // Before a reset only the default pool goes.
  m_Cache->ReleaseBuffers(true);
  EXPECT_EQ(m_Device.m_VertexBuffers[0]->m_Refs, 0u);
  EXPECT_EQ(m_Device.m_IndexBuffers[0]->m_Refs, 1u);
  EXPECT_EQ(m_Cache->GetBufferBytes(), 52u);
  EXPECT_EQ(m_Cache->GetVertexBufferCount(), 1u);

  // Before the device goes, everything goes; nothing reaches it afterwards.
  m_Cache->ReleaseDevice();
  EXPECT_EQ(m_Device.m_IndexBuffers[0]->m_Refs, 0u);
  EXPECT_EQ(m_Device.m_VertexBuffers[1]->m_Refs, 1u);  // only the maker's reference is left
  EXPECT_EQ(m_Cache->GetBufferBytes(), 0u);
  EXPECT_EQ(m_Cache->GetDevice(), nullptr);
  m_Device.ClearCalls();
  m_Cache->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  m_Cache->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_ADD);
  D3DMATRIX identity{};
  identity._11 = identity._22 = identity._33 = identity._44 = 1.0f;
  EXPECT_EQ(m_Cache->SetTransform(D3DTS_WORLD, &identity), D3DERR_INVALIDCALL);
  EXPECT_EQ(m_Cache->CreateVertexBuffer(16, 0, 0x42, D3DPOOL_MANAGED, &vertices), D3DERR_INVALIDCALL);
  IDirect3DTexture8* texture = nullptr;
  EXPECT_TRUE(FAILED(m_Cache->CreateRenderTargetTexture(64, 64, D3DFMT_X8R8G8B8, &texture)));
  EXPECT_TRUE(m_Device.m_Calls.empty());
  kept->Release();
}

TEST_F(RenderDeviceTest, ProjectionDepthBiasCanBeRead) {
  EXPECT_EQ(m_Cache->GetProjectionNearBias(), 0.0f);
  m_Cache->SetProjectionNearBias(0.001f);
  EXPECT_EQ(m_Cache->GetProjectionNearBias(), 0.001f);
}
