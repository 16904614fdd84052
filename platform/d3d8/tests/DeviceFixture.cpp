#include "DeviceFixture.h"

#include <cstdio>
#include <cstdlib>

namespace d3d8test {
namespace {
LRESULT CALLBACK Proc(HWND w, UINT m, WPARAM wp, LPARAM lp) { return DefWindowProcA(w, m, wp, lp); }
}  // namespace

void DeviceFixture::SetUp() {
  static bool registered = false;
  if (!registered) {
    WNDCLASSA wc = {};
    wc.lpfnWndProc = Proc;
    wc.lpszClassName = "D3D8 Test";
    registered = RegisterClassA(&wc) != 0;
  }
  window_ = CreateWindowExA(0, "D3D8 Test", "D3D8 Test", WS_POPUP, 0, 0, kWidth, kHeight, nullptr, nullptr, nullptr,
                            nullptr);
  ASSERT_NE(window_, nullptr);
  d3d_ = Direct3DCreate8(D3D_SDK_VERSION);
  ASSERT_NE(d3d_, nullptr);
  ASSERT_NE(CreateDevice(), nullptr);
}

IDirect3DDevice8* DeviceFixture::CreateDevice(D3DFORMAT backBuffer, D3DFORMAT depth, bool windowed) {
  if (device_) {
    EXPECT_EQ(device_->Release(), 0u);
    device_ = nullptr;
  }
  D3DPRESENT_PARAMETERS pp = PresentParameters(backBuffer, depth, windowed);
  const HRESULT hr = d3d_->CreateDevice(0, D3DDEVTYPE_HAL, window_, behaviorFlags_, &pp, &device_);
  EXPECT_EQ(hr, D3D_OK);
  return device_;
}

D3DPRESENT_PARAMETERS DeviceFixture::PresentParameters(D3DFORMAT backBuffer, D3DFORMAT depth, bool windowed) const {
  D3DPRESENT_PARAMETERS pp = {};
  pp.BackBufferWidth = kWidth;
  pp.BackBufferHeight = kHeight;
  pp.BackBufferFormat = backBuffer;
  pp.BackBufferCount = 1;
  pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
  pp.hDeviceWindow = window_;
  pp.Windowed = windowed;
  pp.EnableAutoDepthStencil = depth != D3DFMT_UNKNOWN;
  pp.AutoDepthStencilFormat = depth;
  pp.Flags = D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
  return pp;
}

void DeviceFixture::TearDown() {
  if (device_) {
    EXPECT_EQ(device_->Release(), 0u) << "the device outlived the test";
  }
  if (d3d_) {
    EXPECT_EQ(d3d_->Release(), 0u);
  }
  if (window_) DestroyWindow(window_);
}

DWORD DeviceFixture::Pixel(int x, int y) {
  IDirect3DSurface8* back = nullptr;
  if (FAILED(device_->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back))) return 0xdeadbeef;
  D3DLOCKED_RECT locked;
  DWORD value = 0xdeadbeef;
  D3DSURFACE_DESC desc;
  back->GetDesc(&desc);
  if (SUCCEEDED(back->LockRect(&locked, nullptr, D3DLOCK_READONLY))) {
    const BYTE* row = static_cast<const BYTE*>(locked.pBits) + y * locked.Pitch;
    if (desc.Format == D3DFMT_R5G6B5) {
      const WORD v = reinterpret_cast<const WORD*>(row)[x];
      const DWORD r = (v >> 11) * 255 / 31, g = ((v >> 5) & 63) * 255 / 63, b = (v & 31) * 255 / 31;
      value = 0xff000000 | (r << 16) | (g << 8) | b;
    } else {
      value = reinterpret_cast<const DWORD*>(row)[x];
    }
    back->UnlockRect();
  }
  back->Release();
  return value;
}

void DeviceFixture::FillRect(float left, float top, float right, float bottom, DWORD color, float z) {
  const TLVertex quad[] = {{left, top, z, 1.0f, color},
                           {right, top, z, 1.0f, color},
                           {left, bottom, z, 1.0f, color},
                           {right, bottom, z, 1.0f, color}};
  device_->SetVertexShader(kTLVertexFvf);
  device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(TLVertex));
}

::testing::AssertionResult ColorNear(DWORD actual, DWORD expected, int tolerance, bool compareAlpha) {
  for (int shift = 0; shift < (compareAlpha ? 32 : 24); shift += 8) {
    const int a = int((actual >> shift) & 0xFF), e = int((expected >> shift) & 0xFF);
    if (std::abs(a - e) > tolerance) {
      char text[96];
      snprintf(text, sizeof(text), "colour %08x, expected %08x (within %d)", unsigned(actual), unsigned(expected),
               tolerance);
      return ::testing::AssertionFailure() << text;
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace d3d8test
