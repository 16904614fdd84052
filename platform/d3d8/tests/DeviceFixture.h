// A window and a windowed device for the layer's tests, with read-back of the
// back buffer. Released resources and the device must reach a count of zero.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "d3d8.h"
#include "d3d8_platform.h"

namespace d3d8test {

struct TLVertex {
  float x, y, z, rhw;
  DWORD color;
};
constexpr DWORD kTLVertexFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE;

struct TLTexVertex {
  float x, y, z, rhw;
  DWORD color;
  float u, v;
};
constexpr DWORD kTLTexVertexFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;

class DeviceFixture : public ::testing::Test {
 protected:
  static constexpr int kWidth = 64;
  static constexpr int kHeight = 64;

  void SetUp() override;
  void TearDown() override;
  // Creates the device again with other parameters (the old one is released).
  IDirect3DDevice8* CreateDevice(D3DFORMAT backBuffer = D3DFMT_X8R8G8B8, D3DFORMAT depth = D3DFMT_D24S8,
                                 bool windowed = true);
  // The presentation parameters CreateDevice gives.
  D3DPRESENT_PARAMETERS PresentParameters(D3DFORMAT backBuffer = D3DFMT_X8R8G8B8, D3DFORMAT depth = D3DFMT_D24S8,
                                          bool windowed = true) const;
  // The back buffer's pixel as A8R8G8B8.
  DWORD Pixel(int x, int y);
  // A screen-space rectangle in one colour.
  void FillRect(float left, float top, float right, float bottom, DWORD color, float z = 0.5f);

  HWND window_ = nullptr;
  // What CreateDevice asks for; a card without transform and lighting takes
  // only software vertex processing.
  DWORD behaviorFlags_ = D3DCREATE_HARDWARE_VERTEXPROCESSING;
  IDirect3D8* d3d_ = nullptr;
  IDirect3DDevice8* device_ = nullptr;
};

// The device on the GL backend with the default capabilities, whatever
// backend or profile the environment or an earlier test chose.
class GLDeviceFixture : public DeviceFixture {
 protected:
  void SetUp() override {
    unsetenv("QUILLOMER_D3D_BACKEND");
    unsetenv("QUILLOMER_D3D_CAPS");
    DeviceFixture::SetUp();
  }
};

// Per-channel comparison of two A8R8G8B8 colours.
::testing::AssertionResult ColorNear(DWORD actual, DWORD expected, int tolerance, bool compareAlpha = false);

}  // namespace d3d8test
