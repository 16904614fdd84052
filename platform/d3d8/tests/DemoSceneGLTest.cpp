// The demo scene of probes/demo_scene.h (lit, mip-mapped, fogged, textured,
// alpha-blended, drawn from vertex and index buffers) against the image the
// reference implementation rendered of it (data/demo_reference.ppm, from
// probes/demo.cpp). On a mismatch the actual image and the difference are
// written beside the test binary.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "DeviceFixture.h"
// clang-format off
#include "probes/demo_scene.h"
// clang-format on

namespace {

bool ReadPpm(const std::string& path, int& width, int& height, std::vector<unsigned char>& pixels) {
  std::ifstream file(path, std::ios::binary);
  std::string magic;
  int maxValue = 0;
  file >> magic >> width >> height >> maxValue;
  file.get();
  if (!file || magic != "P6" || maxValue != 255) return false;
  pixels.resize(size_t(width) * height * 3);
  file.read(reinterpret_cast<char*>(pixels.data()), std::streamsize(pixels.size()));
  return bool(file);
}

void WritePpm(const std::string& path, int width, int height, const std::vector<unsigned char>& pixels) {
  std::ofstream file(path, std::ios::binary);
  file << "P6 " << width << " " << height << " 255\n";
  file.write(reinterpret_cast<const char*>(pixels.data()), std::streamsize(pixels.size()));
}

class D3D8DemoSceneGLTest : public ::testing::Test {};

TEST_F(D3D8DemoSceneGLTest, MatchesTheReferenceImage) {
  unsetenv("QUILLOMER_D3D_BACKEND");
  unsetenv("QUILLOMER_D3D_CAPS");
  int width = 0, height = 0;
  std::vector<unsigned char> expected;
  ASSERT_TRUE(ReadPpm(QUILLOMER_D3D8_TEST_DATA "/demo_reference.ppm", width, height, expected));
  ASSERT_EQ(width, demo::kWidth);
  ASSERT_EQ(height, demo::kHeight);

  WNDCLASSA wc = {};
  wc.lpfnWndProc = DefWindowProcA;
  wc.lpszClassName = "D3D8 Demo";
  RegisterClassA(&wc);
  HWND window = CreateWindowExA(0, "D3D8 Demo", "Demo", WS_POPUP, 0, 0, width, height, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  IDirect3D8* d3d = Direct3DCreate8(D3D_SDK_VERSION);
  ASSERT_NE(d3d, nullptr);
  D3DPRESENT_PARAMETERS pp = {};
  pp.BackBufferWidth = UINT(width);
  pp.BackBufferHeight = UINT(height);
  pp.BackBufferFormat = D3DFMT_X8R8G8B8;
  pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
  pp.hDeviceWindow = window;
  pp.Windowed = TRUE;
  pp.EnableAutoDepthStencil = TRUE;
  pp.AutoDepthStencilFormat = D3DFMT_D24S8;
  pp.Flags = D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
  IDirect3DDevice8* device = nullptr;
  ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, window, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device), D3D_OK);
  demo::Render(device);

  std::vector<unsigned char> actual(expected.size());
  IDirect3DSurface8* back = nullptr;
  device->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back);
  D3DLOCKED_RECT locked;
  ASSERT_EQ(back->LockRect(&locked, nullptr, D3DLOCK_READONLY), D3D_OK);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const DWORD p = reinterpret_cast<const DWORD*>(static_cast<const BYTE*>(locked.pBits) + y * locked.Pitch)[x];
      unsigned char* out = &actual[(size_t(y) * width + x) * 3];
      out[0] = (p >> 16) & 0xFF, out[1] = (p >> 8) & 0xFF, out[2] = p & 0xFF;
    }
  back->UnlockRect();
  back->Release();
  EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  EXPECT_EQ(device->Release(), 0u);
  EXPECT_EQ(d3d->Release(), 0u);
  DestroyWindow(window);

  int maxDifference = 0;
  double sum = 0;
  std::vector<unsigned char> difference(actual.size());
  for (size_t i = 0; i < actual.size(); ++i) {
    const int d = std::abs(int(actual[i]) - int(expected[i]));
    maxDifference = std::max(maxDifference, d);
    sum += d;
    difference[i] = (unsigned char)std::min(255, d * 8);
  }
  const double mean = sum / double(actual.size());
  // A few edge pixels land differently between rasterisers (up to ~30 on a
  // channel where the pane's edge crosses the box); everywhere else the two
  // agree within rounding, so the mean stays far below one step.
  const int kMaxDifference = 48;
  const double kMeanDifference = 0.5;
  if (maxDifference > kMaxDifference || mean > kMeanDifference) {
    WritePpm("demo_actual.ppm", width, height, actual);
    WritePpm("demo_difference.ppm", width, height, difference);
  }
  EXPECT_LE(maxDifference, kMaxDifference);
  EXPECT_LE(mean, kMeanDifference);
}

}  // namespace
