// A device inside a foreign X window given by its id (the preview inside a
// host's window), on a display; and that window destroyed by its owner.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "DeviceFixture.h"
#include "XHostWindow.h"
#include "d3d8.h"
#include "d3d8_platform.h"
#include "win32_testing/Waits.h"
#include "win32_testing/XServer.h"

namespace d3d8test {
// GlxRendererQuery.cpp: the drawable the calling thread's context is current on.
unsigned long CurrentDrawable();
}  // namespace d3d8test

namespace {
// A windowed device drawing into the foreign window of `host`, with the
// presentation parameters it was made with.
struct HostedDevice {
  HWND window = nullptr;
  IDirect3D8* d3d = nullptr;
  IDirect3DDevice8* device = nullptr;
  D3DPRESENT_PARAMETERS pp = {};
};

// Whether the window gets WM_CLOSE within the seconds, counted on the clock
// (the messages read meanwhile are dropped).
bool ClosedWithin(HWND window, double seconds) {
  bool closed = false;
  return win32_testing::WaitUntil(
      [&] {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) closed = closed || (msg.hwnd == window && msg.message == WM_CLOSE);
        return closed;
      },
      seconds);
}

void CreateHostedDevice(unsigned long host, D3DSWAPEFFECT swapEffect, HostedDevice& made) {
  made.window = win32::AttachForeignWindow(host, nullptr);
  ASSERT_NE(made.window, nullptr);
  made.d3d = Direct3DCreate8(D3D_SDK_VERSION);
  ASSERT_NE(made.d3d, nullptr);
  made.pp.SwapEffect = swapEffect;
  made.pp.hDeviceWindow = made.window;
  made.pp.Windowed = TRUE;
  ASSERT_EQ(made.d3d->CreateDevice(0, D3DDEVTYPE_HAL, made.window, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &made.pp,
                                   &made.device),
            D3D_OK);
}
}  // namespace

TEST(D3D8ForeignWindowGLTest, DrawsIntoAnotherProgramsWindow) {
  const unsigned long host = d3d8test::CreateHostWindow(80, 60);
  ASSERT_NE(host, 0u);

  HostedDevice made;
  ASSERT_NO_FATAL_FAILURE(CreateHostedDevice(host, D3DSWAPEFFECT_COPY, made));
  HWND window = made.window;
  IDirect3D8* d3d = made.d3d;
  IDirect3DDevice8* device = made.device;
  RECT client;
  ASSERT_TRUE(GetClientRect(window, &client));
  EXPECT_EQ(client.right, 80);
  EXPECT_EQ(client.bottom, 60);
  // The back buffer takes the window's size.
  EXPECT_EQ(made.pp.BackBufferWidth, 0u);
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

// Frames go to the window on a thread of their own, and only that thread's
// context uses the window: the drawing context draws on a hidden window. The
// software driver makes a window's buffers again at a new size for whichever
// context uses the window, with no lock: two threads doing so at once lose
// buffers, which the sanitizer build reports as leaks after the host has
// resized its window a few dozen times. The window's size is the one its
// owner gives it now: a frame fills the larger window.
TEST(D3D8ForeignWindowGLTest, OnlyThePresentingThreadUsesTheWindowAndTakesItsNewSize) {
  const unsigned long host = d3d8test::CreateHostWindow(80, 60);
  ASSERT_NE(host, 0u);
  HostedDevice made;
  ASSERT_NO_FATAL_FAILURE(CreateHostedDevice(host, D3DSWAPEFFECT_DISCARD, made));
  HWND window = made.window;
  IDirect3D8* d3d = made.d3d;
  IDirect3DDevice8* device = made.device;
  d3d8::DeviceStatistics statistics;
  ASSERT_TRUE(d3d8::GetDeviceStatistics(device, &statistics));
  const D3DRECT quarter = {40, 30, 80, 60};
  const auto showFrame = [&] {
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xff00ff00, 1.0f, 0);
    device->Clear(1, &quarter, D3DCLEAR_TARGET, 0xffff0000, 1.0f, 0);
    return device->Present(nullptr, nullptr, nullptr, nullptr);
  };
  ASSERT_EQ(showFrame(), D3D_OK);
  const unsigned long drawing = d3d8test::CurrentDrawable();
  EXPECT_NE(drawing, 0u);
  EXPECT_NE(drawing, host);

  for (int resize = 0; resize < 40; ++resize) {
    d3d8test::ResizeHostWindow(host, 80 + resize % 7 * 13, 60 + resize % 5 * 11);
    for (int frame = 0; frame < 2; ++frame) ASSERT_EQ(showFrame(), D3D_OK);
  }
  d3d8test::ResizeHostWindow(host, 160, 120);
  // The first frame after the resize may reach the driver's buffers before
  // they take the new size; the second shows at it.
  for (int frame = 0; frame < 2; ++frame) ASSERT_EQ(showFrame(), D3D_OK);
  DWORD shown = 0;
  ASSERT_TRUE(d3d8::ReadPresentedPixel(device, 150, 110, &shown));
  EXPECT_EQ(shown, 0xffff0000u);
  ASSERT_TRUE(d3d8::ReadPresentedPixel(device, 70, 50, &shown));
  EXPECT_EQ(shown, 0xff00ff00u);
  EXPECT_EQ(d3d8test::CurrentDrawable(), drawing);
  d3d8::DeviceStatistics after;
  ASSERT_TRUE(d3d8::GetDeviceStatistics(device, &after));
  EXPECT_EQ(after.threadedPresents - statistics.threadedPresents, 83u);
  EXPECT_EQ(device->Release(), 0u);
  EXPECT_EQ(d3d->Release(), 0u);
  EXPECT_TRUE(DestroyWindow(window));
  d3d8test::DestroyHostWindow(host);
}

// The host destroys its window while the device draws into it: the frames
// shown before the layer notices reach a window X no longer has (its errors
// end nothing, and the GL driver is told it has no size), then the window
// gets WM_CLOSE and the device is lost for good.
TEST(D3D8ForeignWindowGLTest, ADeviceWhoseForeignWindowIsDestroyedIsLostNotEnded) {
  const unsigned long host = d3d8test::CreateHostWindow(80, 60);
  ASSERT_NE(host, 0u);
  HostedDevice made;
  ASSERT_NO_FATAL_FAILURE(CreateHostedDevice(host, D3DSWAPEFFECT_DISCARD, made));
  HWND window = made.window;
  IDirect3D8* d3d = made.d3d;
  IDirect3DDevice8* device = made.device;
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xff0000ff, 1.0f, 0);
  ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);

  d3d8test::DestroyHostWindow(host);
  for (int frame = 0; frame < 5; ++frame) {
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xff00ff00, 1.0f, 0);
    device->Present(nullptr, nullptr, nullptr, nullptr);
  }
  unsigned width = 0, height = 0;
  EXPECT_TRUE(d3d8test::SizeOfGoneWindowIsNothing(host, &width, &height)) << width << " x " << height;

  EXPECT_TRUE(ClosedWithin(window, 3)) << "no WM_CLOSE for the window whose X window is gone";
  EXPECT_TRUE(win32::IsNativeWindowGone(window));
  EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICELOST);
  EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
  EXPECT_EQ(device->Release(), 0u);
  EXPECT_EQ(d3d->Release(), 0u);
  EXPECT_TRUE(DestroyWindow(window));
}

// The host destroys its window after the window layer took it over but
// before the device's context takes it: the device is lost from the start
// (SDL2, which reads the window's visual without looking whether X
// answered, never sees the gone window), and the window is closed as when
// it goes while the device draws.
TEST(D3D8ForeignWindowGLTest, ADeviceForAWindowGoneBeforeItsContextIsLostFromTheStart) {
  const unsigned long host = d3d8test::CreateHostWindow(80, 60);
  ASSERT_NE(host, 0u);
  HWND window = win32::AttachForeignWindow(host, nullptr);
  ASSERT_NE(window, nullptr);
  d3d8test::DestroyHostWindow(host);
  IDirect3D8* d3d = Direct3DCreate8(D3D_SDK_VERSION);
  ASSERT_NE(d3d, nullptr);
  D3DPRESENT_PARAMETERS pp = {};
  pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
  pp.hDeviceWindow = window;
  pp.Windowed = TRUE;
  IDirect3DDevice8* device = nullptr;
  EXPECT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, window, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &device),
            D3DERR_DEVICELOST);
  EXPECT_EQ(device, nullptr);
  EXPECT_TRUE(win32::IsNativeWindowGone(window));
  EXPECT_TRUE(ClosedWithin(window, 3)) << "no WM_CLOSE for the window whose X window is gone";
  if (device) device->Release();
  EXPECT_EQ(d3d->Release(), 0u);
  EXPECT_TRUE(DestroyWindow(window));
}

namespace {
// What went wrong in a death test's process, said on stderr and in its exit
// code at its end.
struct ChildFaults {
  std::string faults;
  void Add(const std::string& what) { faults += what + "; "; }
  int End() const {
    fprintf(stderr, "%s\n", faults.c_str());
    return faults.empty() ? 0 : 1;
  }
  // Where nothing after it can run.
  int Stop(const std::string& what) {
    Add(what);
    return End();
  }
};

// In a death test's process of its own (the window layer starts there, on
// the display given): a host's window on the second screen of a display of
// two, drawn into, then destroyed by the host.
int DrawsIntoAWindowOnTheSecondScreen(const char* displaySuffix) {
  alarm(120);  // a hang (SDL2 waiting on a window X never made) fails as a signal
  ChildFaults faults;
  const auto fault = [&](const std::string& what) { faults.Add(what); };
  const auto stop = [&](const std::string& what) { return faults.Stop(what); };
  win32_testing::PrivateXServer server("640x480x24", 2);
  if (server.Name().empty()) return stop("no X server of the test's own");
  setenv("DISPLAY", (server.Name() + displaySuffix).c_str(), 1);
  const unsigned long host = d3d8test::CreateHostWindow(80, 60, 1);
  if (!host) return stop("no host window on screen 1");
  HWND window = win32::AttachForeignWindow(host, nullptr);
  if (!window) return stop("the window on screen 1 was not taken over");
  IDirect3D8* d3d = Direct3DCreate8(D3D_SDK_VERSION);
  if (!d3d) return stop("no Direct3D");
  D3DPRESENT_PARAMETERS pp = {};
  pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
  pp.hDeviceWindow = window;
  pp.Windowed = TRUE;
  IDirect3DDevice8* device = nullptr;
  if (d3d->CreateDevice(0, D3DDEVTYPE_HAL, window, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &device) != D3D_OK)
    return stop("no device for the window on screen 1");
  const D3DRECT quarter = {40, 30, 80, 60};
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xff00ff00, 1.0f, 0);
  device->Clear(1, &quarter, D3DCLEAR_TARGET, 0xffff0000, 1.0f, 0);
  if (device->Present(nullptr, nullptr, nullptr, nullptr) != D3D_OK) fault("the Present failed");
  // Once the presenting thread swapped (the read-back waits for it), the X
  // server shows the frame in the host's window.
  DWORD presented = 0;
  d3d8::ReadPresentedPixel(device, 20, 15, &presented);
  const struct {
    int x, y;
    unsigned colour;
  } probes[] = {{20, 15, 0xff00ff00u}, {60, 45, 0xffff0000u}};
  for (const auto& p : probes) {
    unsigned shown = 0;
    const bool seen = win32_testing::WaitUntil(
        [&] { return d3d8test::HostWindowPixel(host, p.x, p.y, &shown) && d3d8test::ColorNear(shown, p.colour, 8); },
        30);
    if (!seen) {
      char text[96];
      snprintf(text, sizeof(text), "the window shows 0x%08x at (%d, %d), not 0x%08x", shown, p.x, p.y, p.colour);
      fault(text);
    }
  }

  d3d8test::DestroyHostWindow(host);
  if (!ClosedWithin(window, 10)) fault("no WM_CLOSE for the window whose X window is gone");
  if (device->TestCooperativeLevel() != D3DERR_DEVICELOST) fault("the device is not lost");
  if (device->Release() != 0) fault("the device outlived its release");
  if (d3d->Release() != 0) fault("Direct3D outlived its release");
  if (!DestroyWindow(window)) fault("the window was not destroyed");
  return faults.End();
}
}  // namespace

// A host on a display of two screens hands over a window on the second one:
// with that screen the display's default (DISPLAY ":N.1") or the first one
// (":N"). The device draws into it (the frame shows in the X window itself),
// and once the host destroys it the device is lost and released at once.
// SDL2 makes its windows on its own default screen's root, where X refuses
// a window of the other screen's visual; the device's hidden windows are
// made on the host window's screen.
TEST(D3D8ForeignWindowGLTest, DrawsIntoAWindowOnAnyScreenOfTheDisplay) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    const char* name;
    const char* displaySuffix;
  } cases[] = {
      {"the window's screen is the default one (:N.1)", ".1"},
      {"the first screen is the default one (:N)", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(_exit(DrawsIntoAWindowOnTheSecondScreen(c.displaySuffix)), testing::ExitedWithCode(0), "");
  }
}

namespace {
// In a death test's process of its own (the GL loader looks a function up
// the first time it is called in the process, by the thread's current
// context; SDL2 loads the stand-in GL library there before the window layer
// starts): the host's window goes just before the device's presenting thread
// first makes its context current on it.
int AWindowGoneBeforeThePresentingThreadTakesIt() {
  alarm(120);  // a hang fails as a signal rather than holding the suite
  ChildFaults faults;
  setenv("SDL_OPENGL_LIBRARY", QUILLOMER_STRICT_GLX, 1);
  const unsigned long host = d3d8test::CreateHostWindow(80, 60);
  if (!host) return faults.Stop("no host window");
  setenv("QUILLOMER_TEST_HOST_WINDOW", std::to_string(host).c_str(), 1);
  HWND window = win32::AttachForeignWindow(host, nullptr);
  if (!window) return faults.Stop("the host's window was not taken over");
  IDirect3D8* d3d = Direct3DCreate8(D3D_SDK_VERSION);
  if (!d3d) return faults.Stop("no Direct3D");
  D3DPRESENT_PARAMETERS pp = {};
  pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
  pp.hDeviceWindow = window;
  pp.Windowed = TRUE;
  IDirect3DDevice8* device = nullptr;
  // The window was there when the drawing context took it.
  if (d3d->CreateDevice(0, D3DDEVTYPE_HAL, window, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &device) != D3D_OK)
    return faults.Stop("no device");
  d3d8::DeviceStatistics statistics;
  if (!d3d8::GetDeviceStatistics(device, &statistics)) faults.Add("no statistics");
  // Frames go to the presenting thread until the window layer finds the
  // window gone, then fail as lost.
  for (int frame = 0; frame < 3; ++frame) {
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xff00ff00, 1.0f, 0);
    const HRESULT presented = device->Present(nullptr, nullptr, nullptr, nullptr);
    if (presented != D3D_OK && presented != D3DERR_DEVICELOST) faults.Add("a Present failed, not as lost");
  }
  d3d8::DeviceStatistics after;
  if (!d3d8::GetDeviceStatistics(device, &after) || after.threadedPresents == statistics.threadedPresents)
    faults.Add("no frame reached the presenting thread");
  if (!ClosedWithin(window, 10)) faults.Add("no WM_CLOSE for the window whose X window is gone");
  if (device->TestCooperativeLevel() != D3DERR_DEVICELOST) faults.Add("the device is not lost");
  if (device->Release() != 0) faults.Add("the device outlived its release");
  if (d3d->Release() != 0) faults.Add("Direct3D outlived its release");
  if (!DestroyWindow(window)) faults.Add("the window was not destroyed");
  return faults.End();
}
}  // namespace

// The host destroys its window just before the device's presenting thread
// first makes its context current on it, under a driver that then leaves no
// context current (tests/StrictGlx.cpp): the thread takes a hidden window of
// its own instead (with none, the GL loader ends the process at the first
// function it looks up on that thread). Frames given to the thread show
// nothing, the device is lost once the window layer finds the window gone,
// and it is released as usual.
TEST(D3D8ForeignWindowGLTest, AWindowGoneBeforeThePresentingThreadTakesItLeavesTheDeviceLostNotEnded) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(_exit(AWindowGoneBeforeThePresentingThreadTakesIt()), testing::ExitedWithCode(0), "");
}
