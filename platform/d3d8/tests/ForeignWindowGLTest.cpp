// A device inside a foreign X window given by its id (the preview inside a
// host's window), on a display.
#include <gtest/gtest.h>

#include "d3d8.h"
#include "d3d8_platform.h"

namespace d3d8test {
unsigned long CreateHostWindow(int width, int height);
void DestroyHostWindow(unsigned long window);
}  // namespace d3d8test

TEST(D3D8ForeignWindowGLTest, DrawsIntoAnotherProgramsWindow) {
  const unsigned long host = d3d8test::CreateHostWindow(80, 60);
  ASSERT_NE(host, 0u);

  HWND window = win32::AttachForeignWindow(host, nullptr);
  ASSERT_NE(window, nullptr);
  RECT client;
  ASSERT_TRUE(GetClientRect(window, &client));
  EXPECT_EQ(client.right, 80);
  EXPECT_EQ(client.bottom, 60);
  IDirect3D8* d3d = Direct3DCreate8(D3D_SDK_VERSION);
  ASSERT_NE(d3d, nullptr);
  D3DPRESENT_PARAMETERS pp = {};
  pp.SwapEffect = D3DSWAPEFFECT_COPY;
  pp.hDeviceWindow = window;
  pp.Windowed = TRUE;
  IDirect3DDevice8* device = nullptr;
  ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, window, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &device), D3D_OK);
  // The back buffer takes the window's size.
  EXPECT_EQ(pp.BackBufferWidth, 0u);
  IDirect3DSurface8* back = nullptr;
  device->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back);
  D3DSURFACE_DESC desc;
  back->GetDesc(&desc);
  back->Release();
  EXPECT_EQ(desc.Width, 80u);
  EXPECT_EQ(desc.Height, 60u);
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xff00ff00, 1.0f, 0);
  ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  DWORD shown = 0;
  ASSERT_TRUE(d3d8::ReadPresentedPixel(device, 40, 30, &shown));
  EXPECT_EQ(shown, 0xff00ff00u);
  EXPECT_EQ(device->Release(), 0u);
  EXPECT_EQ(d3d->Release(), 0u);
  EXPECT_TRUE(DestroyWindow(window));
  d3d8test::DestroyHostWindow(host);
}
