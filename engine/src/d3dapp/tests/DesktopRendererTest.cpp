/*
 * Tests the desktop renderer in two ways. Plain functions for pixel conversion and overlay width
 * are checked against tables of worked values, and RenderToDesktop is run on an in-memory desktop
 * and a counting presenter that it owns while the tests watch through raw pointers. The last test
 * uses a real presenter on a private X server and reads pixels back from the root window.
 * Initialize has to come before presenting or keying, and SaveDesktopWallpaper before
 * RestoreDesktopWallpaper.
 */
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <string>

#include "d3dapp/DesktopRenderer.h"
#include "win32_testing/XServer.h"

namespace {

// A desktop kept in memory.
class FakeDesktop : public IDesktopState {
 public:
  // These starting values stand for the user's own settings; the wallpaper test expects exactly
  // them back after a restore.
  std::string wallpaper = "/home/user/beach.jpg", style = "0";
  uint32_t background = 0x336699;
  bool hasStyle = true;
  int redraws = 0;
  bool GetWallpaperPath(std::string* path) override {
    *path = wallpaper;
    return true;
  }
  bool SetWallpaperPath(const std::string& path) override {
    wallpaper = path;
    return true;
  }
  // With hasStyle false the read fails and *s keeps whatever the caller had in it.
  bool ReadWallpaperStyle(std::string* s) override {
    if (hasStyle) *s = style;
    return hasStyle;
  }
  bool WriteWallpaperStyle(const std::string& s) override {
    style = s;
    return true;
  }
  uint32_t GetBackgroundColour() override { return background; }
  bool SetBackgroundColour(uint32_t colour) override {
    background = colour;
    return true;
  }
  void RedrawDesktop() override { ++redraws; }
};

// Stands in for a real output: result decides whether Initialize succeeds, and key and frames
// record what reaches the presenter.
class FakePresenter : public DesktopRenderer {
 public:
  HRESULT result = S_OK;
  uint32_t key = 0;
  int frames = 0;
  HRESULT Initialize(int width, int height) override {
    // The enabled flag follows the result, so a presenter told to fail also stays disabled.
    m_bEnabled = SUCCEEDED(result);
    return result;
  }
  HRESULT PresentFrame(const uint32_t*) override {
    ++frames;
    return S_OK;
  }
  HRESULT SetDestColorKey(uint32_t colour) override {
    key = colour;
    return S_OK;
  }
};

}  // namespace

TEST(DesktopRendererTest, YuvConversion) {
  const struct {
    const char* name;
    uint32_t first, second;
    bool preconverted;
    // Expected output for two neighbouring pixels, which keep a luma each and share one pair of
    // chroma values. In the preconverted row the top bytes 0x50 and 0x60 pass through as luma,
    // while 0x18 is the mean of the low bytes 0x10 and 0x20, and 0xA8 that of the middle bytes
    // 0xA0 and 0xB0.
    YuvPair yuv;
  } cases[] = {
      {"white", 0xFFFFFF, 0xFFFFFF, false, {233, 233, 129, 129}},
      {"black", 0x000000, 0x000000, false, {16, 16, 128, 128}},
      {"red and blue", 0xFF0000, 0x0000FF, false, {79, 41, 165, 175}},
      {"preconverted", 0x50A010, 0x60B020, true, {0x50, 0x60, 0x18, 0xA8}},
  };
  for (const auto& c : cases) {
    const YuvPair p = ConvertPixelPair(c.first, c.second, c.preconverted);
    EXPECT_EQ(p.y0, c.yuv.y0) << c.name;
    EXPECT_EQ(p.y1, c.yuv.y1) << c.name;
    EXPECT_EQ(p.u, c.yuv.u) << c.name;
    EXPECT_EQ(p.v, c.yuv.v) << c.name;
  }
  const uint32_t row[3] = {0xFFFFFF, 0x000000, 0x123456};  // the odd last pixel is not read
  // Three pixels hold one whole pair, and a pair takes four bytes, so a second pair would run past
  // this buffer.
  uint8_t out[4];
  WriteYuvRow(row, 3, kFourCCYUY2, false, out);
  // YUY2 puts luma first (Y0 U Y1 V) and UYVY puts chroma first (U Y0 V Y1); the same white and
  // black pair therefore gives the same values with each two bytes swapped.
  EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{233, 128, 16, 128}));
  WriteYuvRow(row, 3, kFourCCUYVY, false, out);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{128, 233, 128, 16}));
  // Packed YUV carries luma in the top byte. Luma 235 and 16 with neutral chroma 128 are the ends
  // of the video range and must give full white and full black.
  EXPECT_EQ(YuvToRgb(235u << 16 | 128 << 8 | 128), 0xFFFFFFu);
  EXPECT_EQ(YuvToRgb(16u << 16 | 128 << 8 | 128), 0x000000u);
}

TEST(DesktopRendererTest, OverlayWidth) {
  const struct {
    int frame, screen;
    float stretch;
    bool align;
    // Aligned widths round down: 1270 / 16 is 79.375, so 79 * 16 = 1264, while 1280 is already 80
    // * 16 and stays.
    int alignment, width;
  } cases[] = {
      {1024, 1280, 1.0f, false, 0, 1280},  // may not stretch: as wide as the screen
      {1024, 1280, 0.0f, false, 0, 1024},  // no limit reported
      {1024, 1280, 2.0f, false, 0, 1024},  // stretching enough
      {1000, 1280, 1.0f, true, 16, 1280},
      {1000, 1270, 1.0f, true, 16, 1264},
      {2048, 1280, 0.0f, false, 0, 1280},  // never wider than the screen
  };
  for (const auto& c : cases)
    EXPECT_EQ(ComputeOverlayWidth(c.frame, c.screen, c.stretch, c.align, c.alignment), c.width)
        << c.frame << " " << c.stretch << " " << c.alignment;
}

TEST(DesktopRendererTest, KeyColourAndPresenting) {
  // RenderToDesktop takes ownership of both fakes; these raw pointers only observe, so presenter
  // is not read after DesktopRendererFree.
  auto* desktop = new FakeDesktop;
  auto* presenter = new FakePresenter;
  RenderToDesktop render{std::unique_ptr<IDesktopState>(desktop), std::unique_ptr<DesktopRenderer>(presenter)};
  EXPECT_EQ(render.PresentPixels(nullptr), E_FAIL) << "not initialised";
  EXPECT_EQ(render.SetBackgroundKeyColor(), E_FAIL);
  ASSERT_EQ(render.Initialize(640, 480), S_OK);
  EXPECT_EQ(render.SetBackgroundKeyColor(), S_OK);
  // The same key has to reach both sides: the presenter shows frames where the desktop has this
  // colour.
  EXPECT_EQ(presenter->key, 0x100010u);
  EXPECT_EQ(desktop->background, 0x100010u);
  const uint32_t frame[4] = {};
  EXPECT_EQ(render.PresentPixels(frame), S_OK);
  EXPECT_EQ(presenter->frames, 1);
  render.DesktopRendererFree();
  EXPECT_EQ(render.PresentPixels(frame), E_FAIL);

  auto* refusing = new FakePresenter;
  refusing->result = E_FAIL;
  RenderToDesktop failing{std::make_unique<FakeDesktop>(), std::unique_ptr<DesktopRenderer>(refusing)};
  EXPECT_EQ(failing.Initialize(640, 480), E_FAIL);
  // A presenter that fails to initialise is dropped, so refusing must not be read from here on.
  EXPECT_EQ(failing.GetPresenter(), nullptr);
}

TEST(DesktopRendererTest, WallpaperIsSavedAndRestored) {
  auto* desktop = new FakeDesktop;
  RenderToDesktop render{std::unique_ptr<IDesktopState>(desktop), std::make_unique<FakePresenter>()};
  EXPECT_EQ(render.RestoreDesktopWallpaper(), E_FAIL) << "nothing saved";
  EXPECT_EQ(desktop->wallpaper, "/home/user/beach.jpg");
  render.Initialize(640, 480);
  // Saving comes before the module's picture is set, otherwise the restore would have only that
  // picture to bring back.
  EXPECT_EQ(render.SaveDesktopWallpaper(), S_OK);
  render.SetStretchedWallpaper();
  render.SetBackgroundKeyColor();
  EXPECT_EQ(desktop->style, "2");
  EXPECT_EQ(desktop->wallpaper, render.GetBackgroundPicturePath());
  EXPECT_FALSE(render.WallpaperPathDiffers());
  EXPECT_FALSE(render.WallpaperStyleIsNotStretch());
  EXPECT_EQ(desktop->redraws, 1);

  // Left as the module's picture: the user's comes back, with style and colour.
  EXPECT_EQ(render.RestoreDesktopWallpaper(), S_OK);
  EXPECT_EQ(desktop->wallpaper, "/home/user/beach.jpg");
  EXPECT_EQ(desktop->style, "0");
  EXPECT_EQ(desktop->background, 0x336699u);

  // The user chose another picture and style meanwhile: both stay.
  render.SetStretchedWallpaper();
  render.SetBackgroundKeyColor();
  // Written straight into the fake, so render can notice the change only by reading the desktop
  // again.
  desktop->wallpaper = "/home/user/mountain.png";
  desktop->style = "0";
  desktop->background = 0x00FF00;
  // Restoring still reports success when the user's newer choice is left in place.
  EXPECT_EQ(render.RestoreDesktopWallpaper(), S_OK);
  EXPECT_EQ(desktop->wallpaper, "/home/user/mountain.png");
  EXPECT_EQ(desktop->background, 0x00FF00u) << "not the key colour any more: the user's";
}

// ---------------------------------------------------------------------------
// on an X server of the test's own, whose root window nothing else covers

namespace {
// Reads one pixel of the root window, which must contain the point. The mask keeps the 24 colour
// bits, so the result compares directly with 0xRRGGBB values.
uint32_t RootPixel(::Display* display, int x, int y) {
  XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap);
  const uint32_t pixel = uint32_t(XGetPixel(image, 0, 0)) & 0xFFFFFF;
  XDestroyImage(image);
  return pixel;
}
}  // namespace

TEST(DesktopRendererGLTest, FramesAndTheKeyColourReachTheRootWindow) {
  win32_testing::PrivateXServer server("320x200x24");
  ASSERT_FALSE(server.Name().empty()) << "Xvfb did not start";
  const char* previous = std::getenv("DISPLAY");
  // Copied into a string because setenv may invalidate the pointer that getenv returned.
  const std::string saved = previous ? previous : "";
  // Has to be set before the renderer is made and XOpenDisplay(nullptr) is called, as both are
  // meant to reach the private server. The inner block then destroys the renderer while that
  // server is still running.
  setenv("DISPLAY", server.Name().c_str(), 1);
  {
    RenderToDesktop render;
    ASSERT_EQ(render.Initialize(4, 2), S_OK);
    ASSERT_EQ(render.SetBackgroundKeyColor(), S_OK);
    const uint32_t frame[8] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF, 0x102030, 0x405060, 0x708090, 0xA0B0C0};
    ASSERT_EQ(render.PresentPixels(frame), S_OK);
    ::Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    // The frame is row-major and 4 wide: i = 5 is pixel (1, 1), expected to be 0x405060.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(RootPixel(display, i % 4, i / 4), frame[i]) << i;
    EXPECT_EQ(RootPixel(display, 100, 100), 0x100010u) << "the desktop in the key colour";
    render.GetPresenter()->SetPreconvertedInput(true);
    // Luma 235 with both chroma bytes at 0x80 is white in packed YUV.
    const uint32_t white[8] = {235u << 16 | 0x8080, 235u << 16 | 0x8080, 235u << 16 | 0x8080, 235u << 16 | 0x8080,
                               235u << 16 | 0x8080, 235u << 16 | 0x8080, 235u << 16 | 0x8080, 235u << 16 | 0x8080};
    render.PresentPixels(white);
    // This pixel was 0x405060 in the first frame, so white also proves that the second frame
    // arrived.
    EXPECT_EQ(RootPixel(display, 1, 1), 0xFFFFFFu) << "preconverted frames are turned back";
    XCloseDisplay(display);
  }
  // An empty DISPLAY is treated like one that was not set.
  if (saved.empty())
    unsetenv("DISPLAY");
  else
    setenv("DISPLAY", saved.c_str(), 1);
}
