#include "d3dapp/RenderToTexture.h"

#include <gtest/gtest.h>

#include <vector>

#include "FakeDevice.h"
#include "d3dapp/RenderDevice.h"
#include "utils/Log.h"

namespace {

using d3dapp_test::FakeDevice;
using d3dapp_test::MemoryTexture;

class RenderToTextureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CRenderDevice::Instance()->ResetCache(&device);
    m_Mark = g_Log.GetText().size();
  }
  void TearDown() override { RenderToTexture::ReleaseDepthBuffers(); }
  std::string Log() const { return g_Log.GetText().substr(m_Mark); }
  static UINT TextureWidth(const RenderToTexture& r) {
    D3DSURFACE_DESC desc;
    r.texture->GetLevelDesc(0, &desc);
    return desc.Width;
  }

  FakeDevice device;

 private:
  size_t m_Mark = 0;
};

TEST(PowerOfTwoTest, NearestAndExact) {
  const struct {
    uint32_t n, nearest;
    bool exact;
  } cases[] = {{1, 1, true},       {2, 2, true},        {3, 4, false},      {600, 512, false},
               {768, 1024, false}, {1024, 1024, true},  {1400, 1024, false}, {1500, 2048, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(NearestPowerOfTwo(c.n), c.nearest) << c.n;
    EXPECT_EQ(IsPowerOfTwo(c.n), c.exact) << c.n;
  }
}

TEST_F(RenderToTextureTest, SizesFollowTheBackBufferAndTheDevice) {
  const struct {
    const char* name;
    bool powerOfTwo;
    UINT width, height;
    std::pair<UINT, UINT> (*real)(UINT, UINT);
    UINT expectedWidth, expectedHeight;
    std::vector<const char*> logged;  // each on one line
  } cases[] = {
      {"the back buffer's size", false, 0, 0, nullptr, 1024, 768,
       {" RenderToTexture: Creating render target 1024 x 768 x D3DFMT_X8R8G8B8... real params 1024 x 768\n"}},
      {"rounded where the device needs powers of two", true, 0, 0, nullptr, 1024, 1024,
       {" RenderToTexture: Creating render target 1024 x 1024 x D3DFMT_X8R8G8B8... real params 1024 x 1024\n"}},
      {"kept where it does not", false, 600, 600, nullptr, 600, 600, {"real params 600 x 600\n"}},
      {"the device's nearest power of two stands", false, 600, 600,
       [](UINT, UINT) { return std::make_pair(512u, 512u); }, 512, 512, {"real params 512 x 512\n"}},
      {"another size: asked again at the powers of two", false, 600, 300,
       [](UINT w, UINT h) { return w == 600 ? std::make_pair(640u, 320u) : std::make_pair(w, h); }, 512, 256,
       {"600 x 300 x D3DFMT_X8R8G8B8... real params 640 x 320\n",
        " RenderToTexture:  adjusting params to 512 x 256 x D3DFMT_X8R8G8B8... real params 512 x 256\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t mark = g_Log.GetText().size();
    device.caps.TextureCaps = c.powerOfTwo ? D3DPTEXTURECAPS_POW2 : 0;
    device.renderTargetSize = c.real;
    RenderToTexture target;
    ASSERT_EQ(target.Create(&device, false, c.width, c.height), S_OK);
    EXPECT_TRUE(target.valid);
    EXPECT_EQ(target.width, c.expectedWidth);
    EXPECT_EQ(target.height, c.expectedHeight);
    EXPECT_EQ(TextureWidth(target), c.expectedWidth);
    EXPECT_EQ(target.format, D3DFMT_X8R8G8B8);
    for (const char* line : c.logged)
      EXPECT_NE(g_Log.GetText().find(line, mark), std::string::npos) << g_Log.GetText().substr(mark);
  }
}

// A record asked for a format of its own has it where the device makes
// render-target textures of it, else the back buffer's; a device reset
// makes it again in the same.
TEST_F(RenderToTextureTest, APreferredFormatIsTakenWhereTheDeviceDrawsIntoIt) {
  const struct {
    const char* name;
    D3DFORMAT preferred;
    bool offered;
    D3DFORMAT expected;
  } cases[] = {
      {"none asked for", D3DFMT_UNKNOWN, false, D3DFMT_X8R8G8B8},
      {"not offered", D3DFMT_A2B10G10R10, false, D3DFMT_X8R8G8B8},
      {"offered", D3DFMT_A2B10G10R10, true, D3DFMT_A2B10G10R10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.offered) device.d3d.textureFormats.insert(c.preferred);
    else device.d3d.textureFormats.erase(D3DFMT_A2B10G10R10);
    RenderToTexture target;
    ASSERT_EQ(target.Create(&device, false, 256, 256, c.preferred), S_OK);
    EXPECT_EQ(target.format, c.expected);
    D3DSURFACE_DESC desc{};
    target.texture->GetLevelDesc(0, &desc);
    EXPECT_EQ(desc.Format, c.expected);
    target.InvalidateDeviceObjects();
    ASSERT_EQ(target.RestoreDeviceObjects(&device), S_OK);
    ASSERT_TRUE(target.valid);
    target.texture->GetLevelDesc(0, &desc);
    EXPECT_EQ(desc.Format, c.expected) << "after a reset";
  }
}

TEST_F(RenderToTextureTest, RecordsOfOneSizeShareADepthBuffer) {
  RenderToTexture first, second, other;
  ASSERT_EQ(first.Create(&device, true, 256, 256), S_OK);
  ASSERT_EQ(second.Create(&device, true, 256, 256), S_OK);
  ASSERT_EQ(other.Create(&device, true, 128, 128), S_OK);
  EXPECT_EQ(first.ownDepthSurface, second.ownDepthSurface);
  EXPECT_NE(first.ownDepthSurface, other.ownDepthSurface);
  EXPECT_EQ(device.depthSurfaces.size(), 2u);
  EXPECT_NE(Log().find(" RenderToTexture:  creating depth buffer 256 x 256 x D3DFMT_D24S8... found in cache\n"),
            std::string::npos)
      << Log();
}

TEST_F(RenderToTextureTest, GivingBackTheCacheLeavesLiveRecordsTheirBuffer) {
  {
    RenderToTexture target;
    ASSERT_EQ(target.Create(&device, true, 64, 64), S_OK);
    auto* depth = device.depthSurfaces[0].get();
    EXPECT_EQ(depth->References(), 2u);
    RenderToTexture::ReleaseDepthBuffers();
    EXPECT_EQ(depth->References(), 1u);
    ASSERT_EQ(target.Begin(), S_OK);
    EXPECT_EQ(device.depthSurface, depth);
    target.End();
    // A new record after the cache was given back makes a buffer of its own.
    RenderToTexture later;
    ASSERT_EQ(later.Create(&device, true, 64, 64), S_OK);
    EXPECT_NE(later.ownDepthSurface, depth);
  }
  RenderToTexture::ReleaseDepthBuffers();
  for (const auto& surface : device.depthSurfaces) EXPECT_EQ(surface->References(), 0u);
}

TEST_F(RenderToTextureTest, DepthFallsBackToD16) {
  device.depthFormats = {D3DFMT_D16};
  RenderToTexture target;
  ASSERT_EQ(target.Create(&device, true, 64, 64), S_OK);
  D3DSURFACE_DESC desc;
  target.ownDepthSurface->GetDesc(&desc);
  EXPECT_EQ(desc.Format, D3DFMT_D16);

  device.depthFormats.clear();
  RenderToTexture without;
  EXPECT_EQ(without.Create(&device, true, 32, 32), D3DERR_INVALIDCALL);
  EXPECT_FALSE(without.valid);
  EXPECT_EQ(without.texture, nullptr);
}

TEST_F(RenderToTextureTest, BeginDrawsIntoTheTextureAndEndPutsTheCallerBack) {
  const ULONG backBufferReferences = device.backBuffer.References();
  const struct {
    const char* name;
    bool depth, clear;
  } cases[] = {
      {"without depth buffer", false, true},
      {"with its own depth buffer", true, true},
      {"keeping what the texture holds", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool depth = c.depth;
    device.clears.clear();
    RenderToTexture target;
    ASSERT_EQ(target.Create(&device, depth, 128, 64), S_OK);
    ASSERT_EQ(target.Begin(c.clear), S_OK);
    EXPECT_EQ(device.renderTarget, static_cast<MemoryTexture*>(target.texture)->levels[0].get());
    EXPECT_EQ(device.depthSurface, depth ? target.ownDepthSurface : nullptr);
    EXPECT_EQ(device.viewport.Width, 128u);
    EXPECT_EQ(device.viewport.Height, 64u);
    ASSERT_EQ(device.clears.size(), c.clear ? 1u : 0u);
    if (c.clear) {
      EXPECT_EQ(device.clears[0], depth ? DWORD(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER) : DWORD(D3DCLEAR_TARGET));
    }
    ASSERT_EQ(target.End(), S_OK);
    EXPECT_EQ(device.renderTarget, &device.backBuffer);
    EXPECT_EQ(device.depthSurface, &device.depthBuffer);
    EXPECT_EQ(device.viewport.Width, 1024u);
  }
  EXPECT_EQ(device.backBuffer.References(), backBufferReferences);
  EXPECT_EQ(device.depthBuffer.References(), backBufferReferences);
  EXPECT_EQ(device.references, 1u);
}

TEST_F(RenderToTextureTest, InvalidRecordsRefuse) {
  device.d3d.textureFormats.clear();  // no render-target format
  RenderToTexture target;
  EXPECT_NE(target.Create(&device, false, 64, 64), S_OK);
  EXPECT_NE(Log().find(" RenderToTexture: Creating render target 64 x 64 x D3DFMT_X8R8G8B8... "), std::string::npos);
  EXPECT_NE(Log().find("error 8876086a -  D3DERR_NOTAVAILABLE\n"), std::string::npos) << Log();
  const size_t mark = g_Log.GetText().size();
  EXPECT_EQ(target.Begin(), E_FAIL);
  EXPECT_NE(g_Log.GetText().find("Error in engine/src/d3dapp/RenderToTexture.cpp, line ", mark), std::string::npos);
  const size_t afterBegin = g_Log.GetText().size();
  EXPECT_EQ(target.End(), E_FAIL);
  EXPECT_EQ(g_Log.GetText().size(), afterBegin) << "End on an invalid record says nothing";
  EXPECT_EQ(device.references, 2u) << "the record keeps its device until it goes";
}

TEST_F(RenderToTextureTest, AFailedBeginLeavesTheRecordInvalid) {
  RenderToTexture target;
  ASSERT_EQ(target.Create(&device, false, 64, 64), S_OK);
  device.renderTargetFailures = 1;
  EXPECT_EQ(target.Begin(), D3DERR_INVALIDCALL);
  EXPECT_FALSE(target.valid);
  EXPECT_EQ(device.renderTarget, &device.backBuffer);
  EXPECT_EQ(target.Begin(), E_FAIL);
}

}  // namespace
