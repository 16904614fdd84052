// Objects that outlive their device and its window: released after both,
// they go quietly and take their GPU objects with them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "DeviceFixture.h"
#include "d3d8_platform.h"

namespace {
using d3d8test::kTLTexVertexFvf;
using d3d8test::TLTexVertex;

LRESULT CALLBACK Proc(HWND w, UINT m, WPARAM wp, LPARAM lp) { return DefWindowProcA(w, m, wp, lp); }

HWND MakeWindow() {
  static bool registered = false;
  if (!registered) {
    WNDCLASSA wc = {};
    wc.lpfnWndProc = Proc;
    wc.lpszClassName = "D3D8 Lifetime Test";
    registered = RegisterClassA(&wc) != 0;
  }
  return CreateWindowExA(0, "D3D8 Lifetime Test", "", WS_POPUP, 0, 0, 64, 64, nullptr, nullptr, nullptr, nullptr);
}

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

TEST(D3D8DeviceLifetimeGLTest, ObjectsReleasedAfterTheirDeviceAndWindowGoQuietly) {
  const struct {
    const char* name;
    const char* backend;  // QUILLOMER_D3D_BACKEND, null for GL
  } cases[] = {{"OpenGL", nullptr}, {"null backend", "null"}};
  unsetenv("QUILLOMER_D3D_CAPS");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.backend) setenv("QUILLOMER_D3D_BACKEND", c.backend, 1);
    else unsetenv("QUILLOMER_D3D_BACKEND");
    const d3d8::LayerObjectCounts before = d3d8::GetLayerObjectCounts();

    HWND window = MakeWindow();
    ASSERT_NE(window, nullptr);
    IDirect3D8* d3d = Direct3DCreate8(D3D_SDK_VERSION);
    ASSERT_NE(d3d, nullptr);
    D3DPRESENT_PARAMETERS pp = {};
    pp.BackBufferWidth = 64;
    pp.BackBufferHeight = 64;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.hDeviceWindow = window;
    pp.Windowed = TRUE;
    pp.EnableAutoDepthStencil = TRUE;
    pp.AutoDepthStencilFormat = D3DFMT_D24S8;
    IDirect3DDevice8* device = nullptr;
    ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, window, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device), D3D_OK);

    // One of every kind, each with its GPU copy made by a draw.
    IDirect3DVertexBuffer8* vertices = nullptr;
    IDirect3DVertexBuffer8* defaultVertices = nullptr;
    IDirect3DIndexBuffer8* indices = nullptr;
    IDirect3DTexture8* texture = nullptr;
    IDirect3DTexture8* target = nullptr;
    IDirect3DCubeTexture8* cube = nullptr;
    IDirect3DSurface8* renderTarget = nullptr;
    IDirect3DSurface8* depth = nullptr;
    IDirect3DSurface8* image = nullptr;
    IDirect3DSurface8* level = nullptr;
    ASSERT_EQ(device->CreateVertexBuffer(4 * sizeof(TLTexVertex), 0, kTLTexVertexFvf, D3DPOOL_MANAGED, &vertices),
              D3D_OK);
    ASSERT_EQ(device->CreateVertexBuffer(64, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, 0, D3DPOOL_DEFAULT,
                                         &defaultVertices),
              D3D_OK);
    ASSERT_EQ(device->CreateIndexBuffer(12, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &indices), D3D_OK);
    ASSERT_EQ(device->CreateTexture(8, 8, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture), D3D_OK);
    ASSERT_EQ(device->CreateTexture(16, 16, 1, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, &target),
              D3D_OK);
    ASSERT_EQ(device->CreateCubeTexture(8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &cube), D3D_OK);
    ASSERT_EQ(device->CreateRenderTarget(16, 16, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, TRUE, &renderTarget), D3D_OK);
    ASSERT_EQ(device->CreateDepthStencilSurface(16, 16, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, &depth), D3D_OK);
    ASSERT_EQ(device->CreateImageSurface(8, 8, D3DFMT_A8R8G8B8, &image), D3D_OK);
    ASSERT_EQ(target->GetSurfaceLevel(0, &level), D3D_OK);
    BYTE* data = nullptr;
    ASSERT_EQ(vertices->Lock(0, 0, &data, 0), D3D_OK);
    const TLTexVertex quad[] = {{0, 0, 0.5f, 1, 0xFFFFFFFF, 0, 0},
                                {16, 0, 0.5f, 1, 0xFFFFFFFF, 1, 0},
                                {0, 16, 0.5f, 1, 0xFFFFFFFF, 0, 1},
                                {16, 16, 0.5f, 1, 0xFFFFFFFF, 1, 1}};
    memcpy(data, quad, sizeof(quad));
    vertices->Unlock();
    ASSERT_EQ(indices->Lock(0, 0, &data, 0), D3D_OK);
    const WORD order[] = {0, 1, 2, 2, 1, 3};
    memcpy(data, order, sizeof(order));
    indices->Unlock();
    device->SetRenderTarget(level, depth);
    device->BeginScene();
    device->SetTexture(0, texture);
    device->SetStreamSource(0, vertices, sizeof(TLTexVertex));
    device->SetIndices(indices, 0);
    device->SetVertexShader(kTLTexVertexFvf);
    EXPECT_EQ(device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 4, 0, 2), D3D_OK);
    device->EndScene();
    // The device keeps nothing bound that the test does not hold.
    device->SetTexture(0, nullptr);
    device->SetStreamSource(0, nullptr, 0);
    device->SetIndices(nullptr, 0);

    // The application lets go of the device and the Direct3D object, and the
    // window goes; the objects keep the device alive.
    EXPECT_GT(device->Release(), 0u);
    d3d->Release();
    ASSERT_TRUE(DestroyWindow(window));

    // Released one by one, in an order unlike their creation's.
    for (IUnknown* object : std::vector<IUnknown*>{level, texture, vertices, depth, cube, image, indices,
                                                   renderTarget, defaultVertices})
      object->Release();
    EXPECT_EQ(target->Release(), 0u);
    EXPECT_TRUE(SameCounts(d3d8::GetLayerObjectCounts(), before)) << "nothing of the device is left";
  }
  unsetenv("QUILLOMER_D3D_BACKEND");
}
