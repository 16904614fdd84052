// Objects that outlive their device and its window: released after both,
// they go quietly and take their GPU objects with them; a device whose
// window the program destroyed is lost, and ends nothing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "DeviceFixture.h"
#include "XHostWindow.h"
#include "d3d8_platform.h"
#include "win32_testing/XServer.h"

namespace {
using d3d8test::kTLTexVertexFvf;
using d3d8test::TLTexVertex;

LRESULT CALLBACK Proc(HWND w, UINT m, WPARAM wp, LPARAM lp) { return DefWindowProcA(w, m, wp, lp); }

HWND MakeWindow(const char* title = "") {
  static bool registered = false;
  if (!registered) {
    WNDCLASSA wc = {};
    wc.lpfnWndProc = Proc;
    wc.lpszClassName = "D3D8 Lifetime Test";
    registered = RegisterClassA(&wc) != 0;
  }
  return CreateWindowExA(0, "D3D8 Lifetime Test", title, WS_POPUP, 0, 0, 64, 64, nullptr, nullptr, nullptr, nullptr);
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

namespace {
// How the device's window goes, against the device's own start.
const struct {
  const char* what;
  int presentsBefore;  // frames shown before the window goes
} kWindowEnds[] = {
    {"destroyed as soon as the device is made", 0},
    {"destroyed after a frame", 1},
};
constexpr int kRoundsPerProcess = 5;
constexpr int kProcesses = 12;

// In a death test's process of its own (each GL function the first time it
// is called there is looked up by the current context): devices whose
// window the program destroys, presents after that, and their release.
// Failures are said on stderr and in the exit code.
int PresentsAfterTheWindowIsDestroyed() {
  alarm(120);  // a hang fails as a signal rather than holding the suite
  unsetenv("QUILLOMER_D3D_BACKEND");
  IDirect3D8* d3d = Direct3DCreate8(D3D_SDK_VERSION);
  if (!d3d) return 2;
  std::string faults;
  auto expect = [&](const char* what, const char* call, HRESULT got, HRESULT wanted) {
    if (got == wanted) return;
    char text[160];
    snprintf(text, sizeof(text), "%s: %s gave 0x%08lx, not 0x%08lx; ", what, call, (unsigned long)got,
             (unsigned long)wanted);
    faults += text;
  };
  for (int round = 0; round < kRoundsPerProcess; ++round)
    for (const auto& c : kWindowEnds) {
      HWND window = MakeWindow();
      ShowWindow(window, SW_SHOW);
      D3DPRESENT_PARAMETERS pp = {};
      pp.BackBufferFormat = D3DFMT_X8R8G8B8;
      pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
      pp.hDeviceWindow = window;
      pp.Windowed = TRUE;
      IDirect3DDevice8* device = nullptr;
      expect(c.what, "CreateDevice",
             d3d->CreateDevice(0, D3DDEVTYPE_HAL, window, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &device), D3D_OK);
      if (!device) break;
      for (int frame = 0; frame < c.presentsBefore; ++frame) {
        device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xff0000ff, 1.0f, 0);
        expect(c.what, "a Present before", device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
      }
      DestroyWindow(window);
      expect(c.what, "Present", device->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
      expect(c.what, "TestCooperativeLevel", device->TestCooperativeLevel(), D3DERR_DEVICELOST);
      expect(c.what, "Clear", device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xff00ff00, 1.0f, 0), D3D_OK);
      expect(c.what, "a second Present", device->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
      if (device->Release() != 0) faults += std::string(c.what) + ": the device outlived its release; ";
    }
  d3d->Release();
  if (faults.empty()) return 0;
  fprintf(stderr, "%s\n", faults.c_str());
  return 1;
}
}  // namespace

// The program destroys a device's window (at once, or after a frame was
// shown): its presents fail as a lost device's, drawing and the release still
// work, and nothing ends the process (the GL loader without a current
// context on the presenting thread, Xlib's own handler of the X errors the
// driver meets on the gone window). Whether it goes wrong depends on how the
// presenting thread's start and the window's end fall, so it runs many
// times, each process fresh.
TEST(D3D8DestroyedWindowGLTest, PresentsAfterTheProgramDestroysTheWindowFailAsLostAndEndNothing) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (int process = 0; process < kProcesses; ++process) {
    SCOPED_TRACE("process " + std::to_string(process + 1));
    EXPECT_EXIT(_exit(PresentsAfterTheWindowIsDestroyed()), testing::ExitedWithCode(0), "");
  }
}

namespace {
// Where another program destroys windows as soon as they are made.
enum class Births {
  kDevicesWindows,    // each window the device makes (hidden ones its contexts use)
  kWindowBeforeItsContext,  // the device's window itself, made before, destroyed before the device
};

// In a death test's process of its own, on an X server of its own (the
// other program destroys every window made there): devices in a window of
// ours and in a host's, while another program destroys windows at their
// birth. SDL2 reads a window's state and visual without looking whether X
// answered; a device made without the windows it makes for itself draws and
// presents on its window alone, one whose window is gone is lost, and each
// is released without waiting for a window for ever. Failures are said on
// stderr and in the exit code.
int DevicesAmidWindowsGoneAtTheirBirth(const win32_testing::PrivateXServer& server) {
  alarm(120);  // a hang fails as a signal rather than holding the suite
  if (server.Name().empty()) return 2;
  setenv("DISPLAY", server.Name().c_str(), 1);
  unsetenv("QUILLOMER_D3D_BACKEND");
  const struct {
    const char* what;
    bool hosted;
    Births births;
    HRESULT created;
  } cases[] = {
      {"a window of ours, each window the device makes destroyed at its birth", false, Births::kDevicesWindows, D3D_OK},
      {"a host's window, each window the device makes destroyed at its birth", true, Births::kDevicesWindows, D3D_OK},
      {"a window of ours destroyed before the device's context", false, Births::kWindowBeforeItsContext,
       D3DERR_DEVICELOST},
  };
  constexpr int kRounds = 3;  // SDL2 reads what X never wrote: each round reads anew
  std::string faults;
  auto expect = [&](const char* what, const char* call, HRESULT got, HRESULT wanted) {
    if (got == wanted) return;
    char text[200];
    snprintf(text, sizeof(text), "%s: %s gave 0x%08lx, not 0x%08lx; ", what, call, (unsigned long)got,
             (unsigned long)wanted);
    faults += text;
  };
  for (int round = 0; round < kRounds; ++round)
    for (const auto& c : cases) {
      // Named where a hang (the alarm) or a crash shows it.
      fprintf(stderr, "Round %d: %s\n", round + 1, c.what);
      const std::string title = "Birth " + std::to_string(round) + " " + c.what;
      const unsigned long host = c.hosted ? d3d8test::CreateHostWindow(64, 64) : 0;
      HWND window = c.hosted ? win32::AttachForeignWindow(host, nullptr) : MakeWindow(title.c_str());
      if (!window) return 3;
      if (!c.hosted) ShowWindow(window, SW_SHOW);
      IDirect3D8* d3d = Direct3DCreate8(D3D_SDK_VERSION);
      if (!d3d) return 4;
      if (c.births == Births::kDevicesWindows && !d3d8test::DestroyNewWindows()) return 5;
      if (c.births == Births::kWindowBeforeItsContext)
        d3d8test::DestroyHostWindow(d3d8test::FindWindowByTitle(title.c_str()));
      D3DPRESENT_PARAMETERS pp = {};
      pp.BackBufferFormat = D3DFMT_X8R8G8B8;
      pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
      pp.hDeviceWindow = window;
      pp.Windowed = TRUE;
      IDirect3DDevice8* device = nullptr;
      expect(c.what, "CreateDevice",
             d3d->CreateDevice(0, D3DDEVTYPE_HAL, window, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &device),
             c.created);
      d3d8test::StopDestroyingNewWindows();
      if (device) {
        for (int frame = 0; frame < 2; ++frame) {
          expect(c.what, "Clear", device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xff0000ff, 1.0f, 0), D3D_OK);
          expect(c.what, "Present", device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
        }
        if (device->Release() != 0) faults += std::string(c.what) + ": the device outlived its release; ";
      }
      if (d3d->Release() != 0) faults += std::string(c.what) + ": the Direct3D object outlived its release; ";
      DestroyWindow(window);
      if (host) d3d8test::DestroyHostWindow(host);
    }
  if (faults.empty()) return 0;
  fprintf(stderr, "%s\n", faults.c_str());
  return 1;
}
}  // namespace

// Another program destroys windows as soon as they are made (X lets any
// client destroy any window): the hidden windows a device makes for its
// contexts, or the device's window before its context. Nothing crashes or
// waits for ever: the device draws and presents on its window alone, or is
// lost from the start, and is released.
TEST(D3D8WindowBirthGLTest, DevicesWorkOrAreLostWhenWindowsAreDestroyedAtTheirBirth) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The process ends while its server runs: the server's end would be found
  // by the other program's connection first.
  EXPECT_EXIT(
      {
        win32_testing::PrivateXServer server;
        _exit(DevicesAmidWindowsGoneAtTheirBirth(server));
      },
      testing::ExitedWithCode(0), "");
}
