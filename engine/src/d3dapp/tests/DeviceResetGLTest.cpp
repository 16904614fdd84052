// A windowed device that follows its window's size on the Direct3D layer
// (needs a display): the frame releases every default-pool object, resets
// the device and makes them again; releasing the device leaves nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "d3d8_platform.h"
#include "d3dapp/BitmapFont.h"
#include "d3dapp/BlurRender.h"
#include "d3dapp/D3DApp.h"
#include "d3dapp/DeviceObjects.h"
#include "d3dapp/RenderDevice.h"
#include "d3dapp/RenderToTexture.h"
#include "d3dapp/TextLayer.h"
#include "utils/Log.h"

namespace {
// The frame, windowed in a window the test makes, counting its hooks.
class ResizingApplication : public CD3DApplication {
 public:
  using CD3DApplication::EnumerateAdapters;
  using CD3DApplication::FollowWindowSize;
  using CD3DApplication::InitializeDevice;
  HRESULT InvalidateDeviceObjects() override {
    ++m_Invalidated;
    return S_OK;
  }
  HRESULT RestoreDeviceObjects() override {
    ++m_Restored;
    return S_OK;
  }
  int m_Invalidated = 0, m_Restored = 0;
};

LRESULT CALLBACK Proc(HWND w, UINT m, WPARAM wp, LPARAM lp) { return DefWindowProcA(w, m, wp, lp); }

::testing::AssertionResult SameCounts(const d3d8::LayerObjectCounts& a, const d3d8::LayerObjectCounts& b) {
  if (a.devices == b.devices && a.resources == b.resources && a.gpuTextures == b.gpuTextures &&
      a.gpuBuffers == b.gpuBuffers)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "devices " << a.devices << "/" << b.devices << ", resources "
                                       << a.resources << "/" << b.resources << ", GPU textures " << a.gpuTextures
                                       << "/" << b.gpuTextures << ", GPU buffers " << a.gpuBuffers << "/"
                                       << b.gpuBuffers;
}
}  // namespace

TEST(DeviceResetGLTest, AResizeWithEveryDefaultPoolOwnerAliveResetsAndRestoresThem) {
  unsetenv("QUILLOMER_D3D_BACKEND");
  unsetenv("QUILLOMER_D3D_CAPS");
  const d3d8::LayerObjectCounts before = d3d8::GetLayerObjectCounts();
  WNDCLASSA windowClass = {};
  windowClass.lpfnWndProc = Proc;
  windowClass.lpszClassName = "Device Reset Test";
  RegisterClassA(&windowClass);
  HWND window = CreateWindowExA(0, "Device Reset Test", "", WS_POPUP, 0, 0, 160, 120, nullptr, nullptr, nullptr,
                                nullptr);
  ASSERT_NE(window, nullptr);

  ResizingApplication app;
  app.m_hWnd = app.m_hWndFocus = window;
  app.m_pD3D = Direct3DCreate8(120);
  ASSERT_NE(app.m_pD3D, nullptr);
  ASSERT_EQ(app.EnumerateAdapters(), S_OK);
  app.m_bWindowed = TRUE;
  GetClientRect(window, &app.m_rcWindowClient);
  ASSERT_EQ(app.InitializeDevice(), S_OK);
  IDirect3DDevice8* device = app.m_pd3dDevice;
  CRenderDevice* renderDevice = CRenderDevice::Instance();
  {
    // Every kind of default-pool owner: a font, the logo, render targets of
    // the back buffer's size and of their own (with the shared depth
    // buffers), a blur, the overlay's buffers and font, a buffer of the
    // render device's list that its maker let go of.
    CBitmapFont font;
    ASSERT_TRUE(font.LoadFromResource("NEWFONT.FNT"));
    D3DXIMAGE_INFO logo{};
    ASSERT_EQ(renderDevice->CreateTextureFromResource(&logo), S_OK);
    RenderToTexture screenSized, ownSize;
    ASSERT_EQ(screenSized.Create(device, true, 0, 0), S_OK);
    ASSERT_EQ(ownSize.Create(device, true, 64, 64), S_OK);
    CRandomBlur blur(device, ownSize.texture, 0);
    blur.SetLevel(3);
    ASSERT_NE(blur.Update(), nullptr);
    const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    device->BeginScene();
    DrawRect(0, 0, 8, 8, 1.0f, 1.0f, 1.0f, 1.0f);
    CTextRenderer::Instance()->AddText(4, 4, "resize", white, 1.0f);
    CTextRenderer::Instance()->Render();
    device->EndScene();
    CTextRenderer::Instance()->Clear();
    IDirect3DVertexBuffer8* dynamic = nullptr;
    ASSERT_EQ(renderDevice->CreateVertexBuffer(256, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, D3DFVF_XYZ,
                                               D3DPOOL_DEFAULT, &dynamic),
              D3D_OK);
    dynamic->Release();

    const size_t mark = g_Log.GetText().size();
    app.m_Invalidated = app.m_Restored = 0;
    app.FollowWindowSize(200, 150);
    const std::string log = g_Log.GetText().substr(mark);
    EXPECT_EQ(log.find("Could not reset"), std::string::npos) << log;
    EXPECT_EQ(device->TestCooperativeLevel(), D3D_OK);
    EXPECT_EQ(app.m_d3dpp.BackBufferWidth, 200u);
    EXPECT_EQ(app.m_d3dsdBackBuffer.Height, 150u);
    EXPECT_EQ(app.m_Invalidated, 1);
    EXPECT_EQ(app.m_Restored, 1);

    // Everything is back; the render target of the back buffer's size took
    // the new size.
    EXPECT_NE(font.GetTexture(), nullptr);
    EXPECT_NE(g_pLogoTexture, nullptr);
    ASSERT_TRUE(screenSized.valid);
    EXPECT_EQ(screenSized.width, 200u);
    EXPECT_EQ(screenSized.height, 150u);
    ASSERT_TRUE(ownSize.valid);
    EXPECT_EQ(ownSize.width, 64u);
    EXPECT_EQ(screenSized.Begin(), S_OK);
    EXPECT_EQ(screenSized.End(), S_OK);
    // The blur's source was remade with its render target: it blurs again
    // once it is given the new one.
    EXPECT_EQ(blur.Update(), nullptr);
    blur.SetSource(ownSize.texture);
    EXPECT_NE(blur.Update(), nullptr);
    device->BeginScene();
    DrawRect(0, 0, 8, 8, 1.0f, 1.0f, 1.0f, 1.0f);
    CTextRenderer::Instance()->AddText(4, 4, "again", white, 1.0f);
    CTextRenderer::Instance()->Render();
    device->EndScene();
    CTextRenderer::Instance()->Clear();
    EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);

    // A second resize goes the same way.
    app.FollowWindowSize(120, 90);
    EXPECT_EQ(app.m_d3dpp.BackBufferWidth, 120u);
    EXPECT_EQ(screenSized.width, 120u);
    EXPECT_EQ(app.m_Restored, 2);

    // The frame's release takes every owner's objects with the device, so
    // nothing keeps the device past its window.
    app.ReleaseDirect3D();
    EXPECT_EQ(renderDevice->GetDevice(), nullptr);
    EXPECT_EQ(font.GetTexture(), nullptr);
    EXPECT_EQ(g_pLogoTexture, nullptr);
    EXPECT_FALSE(screenSized.valid);
  }
  EXPECT_TRUE(SameCounts(d3d8::GetLayerObjectCounts(), before)) << "nothing of the device is left";
}
