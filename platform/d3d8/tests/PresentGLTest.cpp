// Presentation on OpenGL (needs a display): the swap chain's back buffers,
// what a present costs, presents after the window is gone, full screen on an
// X server without a window manager.
// Expected values marked "reference" were measured with tests/probes/present.cpp.
#include <malloc.h>

#include <cstring>
#include <iterator>

#include "DeviceFixture.h"
#include "XScreen.h"

namespace {
using d3d8test::GLDeviceFixture;

class D3D8PresentGLTest : public GLDeviceFixture {
 protected:
  // The device again, with a chain of lockable back buffers of the fixture's size.
  HRESULT CreateChain(UINT count, D3DSWAPEFFECT effect) {
    if (device_) {
      EXPECT_EQ(device_->Release(), 0u);
    }
    device_ = nullptr;
    D3DPRESENT_PARAMETERS pp = {};
    pp.BackBufferWidth = kWidth;
    pp.BackBufferHeight = kHeight;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.BackBufferCount = count;
    pp.SwapEffect = effect;
    pp.hDeviceWindow = window_;
    pp.Windowed = TRUE;
    pp.Flags = D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
    return d3d_->CreateDevice(0, D3DDEVTYPE_HAL, window_, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &device_);
  }
  static void Fill(IDirect3DSurface8* surface, DWORD color) {
    D3DLOCKED_RECT locked;
    ASSERT_EQ(surface->LockRect(&locked, nullptr, 0), D3D_OK);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x)
        reinterpret_cast<DWORD*>(static_cast<BYTE*>(locked.pBits) + y * locked.Pitch)[x] = color;
    surface->UnlockRect();
  }
  static DWORD Read(IDirect3DSurface8* surface) {
    D3DLOCKED_RECT locked;
    if (FAILED(surface->LockRect(&locked, nullptr, D3DLOCK_READONLY))) return 0xdeadbeef;
    const DWORD value = *static_cast<const DWORD*>(locked.pBits) & 0xFFFFFF;
    surface->UnlockRect();
    return value;
  }
  // The front buffer's pixel at a point of the window, as 0xRRGGBB.
  DWORD Front(int x, int y) {
    D3DDISPLAYMODE mode;
    device_->GetDisplayMode(&mode);
    IDirect3DSurface8* front = nullptr;
    if (FAILED(device_->CreateImageSurface(mode.Width, mode.Height, D3DFMT_A8R8G8B8, &front))) return 0xdeadbeef;
    DWORD value = 0xdeadbeef;
    POINT origin = {x, y};
    ClientToScreen(window_, &origin);
    D3DLOCKED_RECT locked;
    if (SUCCEEDED(device_->GetFrontBuffer(front)) &&
        SUCCEEDED(front->LockRect(&locked, nullptr, D3DLOCK_READONLY))) {
      value = reinterpret_cast<DWORD*>(static_cast<BYTE*>(locked.pBits) + origin.y * locked.Pitch)[origin.x] & 0xFFFFFF;
      front->UnlockRect();
    }
    front->Release();
    return value;
  }
};

// Each present moves every back buffer's image one place towards the front,
// and the surfaces stay the same objects, back buffer 0 the render target.
TEST_F(D3D8PresentGLTest, BackBuffersRotateOnEachPresent) {
  const DWORD kBlue = 0x0000ff, kGreen = 0x00ff00, kRed = 0xff0000;
  const struct {
    const char* name;
    UINT count;
    D3DSWAPEFFECT effect;
    DWORD back0[3];  // back buffer 0 after each of three presents (reference)
    DWORD last[3];   // the last back buffer after each present (reference)
  } cases[] = {
      {"flip, three back buffers", 3, D3DSWAPEFFECT_FLIP, {kGreen, kRed, kBlue}, {kBlue, kGreen, kRed}},
      {"flip, two back buffers", 2, D3DSWAPEFFECT_FLIP, {kGreen, kBlue, kGreen}, {kBlue, kGreen, kBlue}},
      // Discarded back buffers hold no defined image past back buffer 0.
      {"discard, two back buffers", 2, D3DSWAPEFFECT_DISCARD, {kGreen, kBlue, kGreen}, {0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(CreateChain(c.count, c.effect), D3D_OK);
    IDirect3DSurface8* back[3] = {};
    const DWORD colors[3] = {kBlue, kGreen, kRed};
    for (UINT i = 0; i < c.count; ++i) {
      ASSERT_EQ(device_->GetBackBuffer(i, D3DBACKBUFFER_TYPE_MONO, &back[i]), D3D_OK);
      Fill(back[i], colors[i]);
    }
    EXPECT_NE(back[0], back[1]) << "each back buffer is a surface of its own";
    IDirect3DSurface8* extra = nullptr;
    EXPECT_EQ(device_->GetBackBuffer(c.count, D3DBACKBUFFER_TYPE_MONO, &extra), D3DERR_INVALIDCALL);
    DWORD shown = colors[0];
    for (int present = 0; present < 3; ++present) {
      ASSERT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
      EXPECT_EQ(Front(5, 5), shown) << "present " << present;
      shown = c.back0[present];
      for (UINT i = 0; i < c.count; ++i) {
        IDirect3DSurface8* now = nullptr;
        device_->GetBackBuffer(i, D3DBACKBUFFER_TYPE_MONO, &now);
        EXPECT_EQ(now, back[i]);
        now->Release();
      }
      EXPECT_EQ(Read(back[0]), c.back0[present]) << "present " << present;
      if (c.effect == D3DSWAPEFFECT_FLIP) {
        EXPECT_EQ(Read(back[c.count - 1]), c.last[present]) << "present " << present;
      }
      IDirect3DSurface8* target = nullptr;
      device_->GetRenderTarget(&target);
      EXPECT_EQ(target, back[0]);
      target->Release();
    }
    // Drawing after a present goes to the image now in back buffer 0.
    device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xff808080, 1.0f, 0);
    EXPECT_EQ(Read(back[0]), 0x808080u);
    for (UINT i = 0; i < c.count; ++i) back[i]->Release();
  }
}

TEST_F(D3D8PresentGLTest, CopySwapEffectsTakeOneBackBufferAndKeepIt) {
  // reference: D3DERR_INVALIDCALL for COPY and COPY_VSYNC with two back buffers
  EXPECT_EQ(CreateChain(2, D3DSWAPEFFECT_COPY), D3DERR_INVALIDCALL);
  EXPECT_EQ(CreateChain(2, D3DSWAPEFFECT_COPY_VSYNC), D3DERR_INVALIDCALL);
  ASSERT_EQ(CreateChain(1, D3DSWAPEFFECT_COPY), D3D_OK);
  device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xff0000ff, 1.0f, 0);
  for (int present = 0; present < 2; ++present) {
    ASSERT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    EXPECT_EQ(Pixel(5, 5), 0xff0000ffu) << "a copy leaves the back buffer as it was";
    EXPECT_EQ(Front(5, 5), 0x0000ffu);
  }
}

// A present hands the frame over without copying it, except where the swap
// effect asks for a copy, and it asks the X server nothing about the window.
TEST_F(D3D8PresentGLTest, PresentsCopyOnlyForTheCopySwapEffectAndAskTheServerNothing) {
  const struct {
    const char* name;
    UINT count;
    D3DSWAPEFFECT effect;
    uint64_t copies;
  } cases[] = {
      {"discard", 1, D3DSWAPEFFECT_DISCARD, 0},
      {"flip", 1, D3DSWAPEFFECT_FLIP, 0},
      {"flip, three back buffers", 3, D3DSWAPEFFECT_FLIP, 0},
      {"copy", 1, D3DSWAPEFFECT_COPY, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(CreateChain(c.count, c.effect), D3D_OK);
    d3d8::DeviceStatistics before, after;
    ASSERT_TRUE(d3d8::GetDeviceStatistics(device_, &before));
    for (DWORD color : {0xff102030u, 0xff405060u}) {
      device_->Clear(0, nullptr, D3DCLEAR_TARGET, color, 1.0f, 0);
      ASSERT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
      DWORD shown = 0;
      ASSERT_TRUE(d3d8::ReadPresentedPixel(device_, 20, 20, &shown));
      EXPECT_EQ(shown, color);
      EXPECT_EQ(Front(20, 20), color & 0xFFFFFF);
    }
    ASSERT_TRUE(d3d8::GetDeviceStatistics(device_, &after));
    EXPECT_EQ(after.presentCopies - before.presentCopies, 2 * c.copies);
    EXPECT_EQ(after.drawableQueries - before.drawableQueries, 0u);
  }
}

// A present hands its frame to a thread of its own and returns: the next
// frame is drawn (here: cleared black) while the window gets the last one,
// which shows whole, whichever image the swap chain draws into next.
TEST_F(D3D8PresentGLTest, TheWindowShowsEachFrameWhileTheNextIsDrawn) {
  const struct {
    const char* name;
    UINT count;
    D3DSWAPEFFECT effect;
  } cases[] = {
      // The image shown becomes the back buffer of the frame after next.
      {"discard", 1, D3DSWAPEFFECT_DISCARD},
      {"flip, three back buffers", 3, D3DSWAPEFFECT_FLIP},
      // The front buffer is written again by the next present's copy.
      {"copy", 1, D3DSWAPEFFECT_COPY},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(CreateChain(c.count, c.effect), D3D_OK);
    d3d8::DeviceStatistics before, after;
    ASSERT_TRUE(d3d8::GetDeviceStatistics(device_, &before));
    const DWORD colors[] = {0xff00ff00u, 0xffff0000u, 0xff0000ffu, 0xffffff00u};
    for (DWORD color : colors) {
      device_->Clear(0, nullptr, D3DCLEAR_TARGET, color, 1.0f, 0);
      ASSERT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
      device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xff000000u, 1.0f, 0);
      DWORD shown = 0;
      ASSERT_TRUE(d3d8::ReadPresentedPixel(device_, 20, 20, &shown));
      EXPECT_EQ(shown, color);
    }
    ASSERT_TRUE(d3d8::GetDeviceStatistics(device_, &after));
    EXPECT_EQ(after.threadedPresents - before.threadedPresents, std::size(colors));
  }
}

// The window's size comes from its size events: a window made larger shows
// the frame stretched over all of it.
TEST_F(D3D8PresentGLTest, PresentsFollowTheWindowsSize) {
  ASSERT_TRUE(SetWindowPos(window_, nullptr, 0, 0, 2 * kWidth, 2 * kHeight, SWP_NOMOVE | SWP_NOZORDER | SWP_SHOWWINDOW));
  MSG message;
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
  // The driver takes the new size at the first present (whose picture the
  // read-back may then miss); the second shows it at that size.
  const D3DRECT quarter = {kWidth / 2, kHeight / 2, kWidth, kHeight};
  for (int present = 0; present < 2; ++present) {
    device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xff00ff00, 1.0f, 0);
    device_->Clear(1, &quarter, D3DCLEAR_TARGET, 0xffff0000, 1.0f, 0);
    ASSERT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  }
  DWORD shown = 0;
  ASSERT_TRUE(d3d8::ReadPresentedPixel(device_, 2 * kWidth - 8, 2 * kHeight - 8, &shown));
  EXPECT_EQ(shown, 0xffff0000u);
  ASSERT_TRUE(d3d8::ReadPresentedPixel(device_, kWidth - 8, kHeight - 8, &shown));
  EXPECT_EQ(shown, 0xff00ff00u);
}

// A device whose window was destroyed has nowhere to show its frames: its
// presents fail as those of a lost device and it stays lost; drawing and the
// release still work.
TEST_F(D3D8PresentGLTest, PresentsAfterTheWindowIsDestroyedFailAsLost) {
  ASSERT_EQ(device_->Release(), 0u);
  device_ = nullptr;
  HWND window = CreateWindowExA(0, "D3D8 Test", "Destroyed", WS_POPUP | WS_VISIBLE, 0, 0, kWidth, kHeight, nullptr,
                                nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  D3DPRESENT_PARAMETERS pp = {};
  pp.BackBufferFormat = D3DFMT_X8R8G8B8;
  pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
  pp.hDeviceWindow = window;
  pp.Windowed = TRUE;
  pp.Flags = D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
  ASSERT_EQ(d3d_->CreateDevice(0, D3DDEVTYPE_HAL, window, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &device_), D3D_OK);
  ASSERT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  ASSERT_TRUE(DestroyWindow(window));
  for (int present = 0; present < 2; ++present) {
    EXPECT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xff00ff00, 1.0f, 0), D3D_OK);
    EXPECT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
    EXPECT_EQ(device_->TestCooperativeLevel(), D3DERR_DEVICELOST);
  }
  EXPECT_EQ(device_->Reset(&pp), D3DERR_DEVICELOST);
  EXPECT_EQ(Pixel(5, 5), 0xff00ff00u);
  EXPECT_EQ(device_->Release(), 0u);
  device_ = nullptr;
}

// The frames' heap stays with the process: blocks of a frame's size neither
// come from their own mappings nor go back to the system when freed (that
// costs page faults on every frame).
TEST_F(D3D8PresentGLTest, TheHeapKeepsFrameSizedBlocksAfterDeviceCreation) {
  const size_t kFrame = size_t(16) << 20;
  const struct mallinfo2 before = mallinfo2();
  void* block = malloc(kFrame);
  ASSERT_NE(block, nullptr);
  memset(block, 1, kFrame);
  const struct mallinfo2 held = mallinfo2();
  EXPECT_EQ(held.hblkhd, before.hblkhd) << "a frame-sized block was mapped on its own";
  free(block);
  const struct mallinfo2 after = mallinfo2();
  EXPECT_GE(after.arena, held.arena) << "the heap was trimmed";
}

TEST_F(D3D8PresentGLTest, FullScreenDeviceTakesTheDisplayAndResetsToWindowed) {
  D3DDISPLAYMODE desktop;
  ASSERT_EQ(d3d_->GetAdapterDisplayMode(0, &desktop), D3D_OK);
  device_->Release();
  device_ = nullptr;
  D3DPRESENT_PARAMETERS pp = {};
  pp.BackBufferWidth = desktop.Width;
  pp.BackBufferHeight = desktop.Height;
  pp.BackBufferFormat = D3DFMT_X8R8G8B8;
  pp.BackBufferCount = 1;
  pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
  pp.hDeviceWindow = window_;
  pp.EnableAutoDepthStencil = TRUE;
  pp.AutoDepthStencilFormat = D3DFMT_D16;
  pp.FullScreen_PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
  ASSERT_EQ(d3d_->CreateDevice(0, D3DDEVTYPE_HAL, window_, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &device_), D3D_OK);
  EXPECT_TRUE(IsWindowVisible(window_));
  EXPECT_EQ(device_->TestCooperativeLevel(), D3D_OK);
  D3DDISPLAYMODE mode;
  device_->GetDisplayMode(&mode);
  EXPECT_EQ(mode.Width, desktop.Width);
  // The window took the display's size: the driver takes it at the first
  // present, whose picture the read-back below may miss.
  for (int present = 0; present < 2; ++present) {
    device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xff00ff00, 1.0f, 0);
    EXPECT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  }
  DWORD shown = 0;
  ASSERT_TRUE(d3d8::ReadPresentedPixel(device_, 10, 10, &shown));
  EXPECT_EQ(shown, 0xff00ff00u);
  RECT client;
  GetClientRect(window_, &client);
  EXPECT_EQ(client.right, LONG(desktop.Width));
  // Back to a window, as the engine does before a message box.
  pp.Windowed = TRUE;
  pp.BackBufferWidth = pp.BackBufferHeight = 0;
  pp.FullScreen_PresentationInterval = 0;
  ASSERT_EQ(device_->Reset(&pp), D3D_OK);
  EXPECT_EQ(pp.BackBufferWidth, UINT(desktop.Width));
  EXPECT_EQ(device_->TestCooperativeLevel(), D3D_OK);
}

// On an X server without a window manager nobody acts on the full-screen
// request: the device places its window over the display itself.
TEST_F(D3D8PresentGLTest, FullScreenWithoutAWindowManagerCoversTheDisplay) {
  if (d3d8test::WindowManagerNamed()) GTEST_SKIP() << "a window manager places full-screen windows";
  D3DDISPLAYMODE desktop;
  ASSERT_EQ(d3d_->GetAdapterDisplayMode(0, &desktop), D3D_OK);
  if (desktop.Width <= 1024 || desktop.Height <= 768) GTEST_SKIP() << "the display is not larger than 1024 x 768";
  ASSERT_EQ(device_->Release(), 0u);
  device_ = nullptr;
  // A window of 1024 x 768 at first, as the engine makes its window.
  HWND window = CreateWindowExA(WS_EX_TOPMOST, "D3D8 Test", "Full screen test", WS_POPUP | WS_VISIBLE, 0, 0, 1024,
                                768, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  D3DPRESENT_PARAMETERS pp = {};
  pp.BackBufferWidth = desktop.Width;
  pp.BackBufferHeight = desktop.Height;
  pp.BackBufferFormat = D3DFMT_X8R8G8B8;
  pp.BackBufferCount = 1;
  pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
  pp.hDeviceWindow = window;
  pp.FullScreen_PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
  ASSERT_EQ(d3d_->CreateDevice(0, D3DDEVTYPE_HAL, window, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &device_), D3D_OK);
  // The picture: one colour, and another in the bottom-right corner, which
  // a window of 1024 x 768 would squeeze inside its own.
  const DWORD kBody = 0xff3070b0, kCorner = 0xffb07030;
  const D3DRECT corner = {LONG(desktop.Width) - 64, LONG(desktop.Height) - 64, LONG(desktop.Width),
                          LONG(desktop.Height)};
  d3d8test::ScreenWindow shownWindow;
  bool covered = false;
  uint32_t body = 0, bottomRight = 0;
  // The server draws what other clients send in its own time: a few frames,
  // many on a loaded machine, whose server runs in pieces; 200 frames 50 ms
  // and more apart are a hang.
  for (int frame = 0; frame < 200; ++frame) {
    device_->Clear(0, nullptr, D3DCLEAR_TARGET, kBody, 1.0f, 0);
    device_->Clear(1, &corner, D3DCLEAR_TARGET, kCorner, 1.0f, 0);
    ASSERT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    covered = d3d8test::ScreenWindowAt(int(desktop.Width) - 32, int(desktop.Height) - 32, &shownWindow);
    ASSERT_TRUE(d3d8test::ScreenPixel(1100, 200, &body));
    ASSERT_TRUE(d3d8test::ScreenPixel(int(desktop.Width) - 32, int(desktop.Height) - 32, &bottomRight));
    if (body == (kBody & 0xFFFFFF) && bottomRight == (kCorner & 0xFFFFFF)) break;
    Sleep(50);
  }
  EXPECT_TRUE(covered) << "no window shows at the display's bottom-right corner";
  EXPECT_EQ(shownWindow.title, "Full screen test");
  EXPECT_EQ(shownWindow.x, 0);
  EXPECT_EQ(shownWindow.y, 0);
  EXPECT_EQ(shownWindow.width, int(desktop.Width));
  EXPECT_EQ(shownWindow.height, int(desktop.Height));
  EXPECT_EQ(body, kBody & 0xFFFFFF) << "beyond 1024 x 768";
  EXPECT_EQ(bottomRight, kCorner & 0xFFFFFF);
  EXPECT_EQ(device_->Release(), 0u);
  device_ = nullptr;
  DestroyWindow(window);
}

}  // namespace
