// A frame of the overlay drawn by the Direct3D 8 layer over GL: a textured
// panel through the diffuse control effect, "Loading... 42.0%" in the
// built-in font, and the tuning editor through a text layer. The frame is
// saved with Screenshot and the picture checked against a reference image
// (tests/fixtures/text_frame.bmp) and by pixel probes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "d3d8.h"
#include "d3dapp/BitmapFont.h"
#include "d3dapp/RenderDevice.h"
#include "d3dapp/Screenshot.h"
#include "d3dapp/TextLayer.h"
#include "d3dx8.h"
#include "fontwriter/FontWriter.h"
#include "graphics/effects/ControlEffect.h"
#include "graphics/effects/OverlayPanel.h"
#include "utils/TuningControl.h"

namespace {

// The window, the back buffer and the cropped picture all take this size, and the stored image is
// asserted to match it, so a change here also needs a new reference image.
constexpr int kWidth = 256, kHeight = 200;
constexpr D3DCOLOR kBackground = 0xFF203040;
constexpr float kTextScale = 0.75f;
constexpr D3DCOLOR kOrange = 0xFFE08020, kTeal = 0xFF20A0A0;
// Left, top, right, bottom: 240 x 56 pixels. The two panel probes derive from it and land at (12,
// 12) and (20, 60), outside the rows scanned for text, 14 to 46.
const RECT kPanel = {8, 8, 248, 64};

// Just enough of the tuning tree for the editor to draw a few lines.
const char kControlText[] =
    "Tuning.Colors.ActiveAdd.r 0.2\nTuning.Colors.ActiveAdd.g 0.2\nTuning.Colors.ActiveAdd.b 0.0\n"
    "Tuning.Colors.Branches.r 0.95\nTuning.Colors.Branches.g 0.8\nTuning.Colors.Branches.b 0.35\n"
    "Tuning.Colors.Leaves.r 0.75\nTuning.Colors.Leaves.g 0.8\nTuning.Colors.Leaves.b 0.85\n"
    "Tuning.Colors.Values.r 0.5\nTuning.Colors.Values.g 0.9\nTuning.Colors.Values.b 1.0\n"
    "Tuning.Colors.BackgroundColor.r 0.05\nTuning.Colors.BackgroundColor.g 0.08\nTuning.Colors.BackgroundColor.b 0.15\n"
    "Tuning.Pos.x 16 (int)\nTuning.Pos.y 124 (int)\nTuning.BackgroundDispl.x 3\nTuning.BackgroundDispl.y 5\n"
    "Tuning.EnableBackground 1 (bool)\nTuning.TabShift 10 (int)\nTuning.ShowedParametersDispl 3 (int)\n"
    "Water.Level 0.25\nWater.HighQuality 1 (bool)\nShadow.Strength 0.6\n";

// Top-down rows of 0x00RRGGBB.
struct Picture {
  int width = 0, height = 0;
  std::vector<uint32_t> rgb;
  // No bounds check: the caller keeps x below width and y below height. In a picture 256 wide,
  // (220, 150) is element 150 * 256 + 220 = 38620.
  uint32_t at(int x, int y) const { return rgb[size_t(y) * width + x]; }
};

// Little-endian read. The top byte is widened to unsigned before the shift because a promoted int
// would run into its sign bit. The caller must make sure that at + 3 lies inside the buffer.
uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}

// A 24-bit bottom-up BMP, as Screenshot writes it; the part at (x, y) of
// size width x height, or the whole picture with width 0.
bool ReadBmp(const std::string& path, Picture* out, int x = 0, int y = 0, int width = 0, int height = 0) {
  // A file that can't be opened yields an empty vector, which the size check below turns into
  // false; the test relies on this to notice a missing reference.
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The size test comes first, so the header reads after it stay in bounds. 54 is the 14-byte file
  // header plus the 40-byte info header, and the pixels must start right behind them.
  if (file.size() < 54 || file[0] != 'B' || file[1] != 'M' || U32(file, 10) != 54 || (file[28] | file[29] << 8) != 24)
    return false;
  const int w = int(U32(file, 18)), h = int(U32(file, 22));
  // BMP rows are padded to a multiple of four bytes: 5 pixels take 15 bytes and are stored as 16,
  // while 256 pixels take 768 and need no padding.
  const size_t row = (size_t(w) * 3 + 3) & ~size_t(3);
  if (file.size() < 54 + row * size_t(h)) return false;
  if (width == 0) width = w, height = h;
  // A part that reaches past the right or bottom edge is refused before anything is written to
  // out.
  if (x + width > w || y + height > h) return false;
  out->width = width;
  out->height = height;
  out->rgb.resize(size_t(width) * height);
  for (int j = 0; j < height; ++j)
    for (int i = 0; i < width; ++i) {
      // The last file row is the top of the picture, so with h = 200 and y = 0 output row 0 comes
      // from file row 199. The bytes are blue, green, red.
      const uint8_t* p = &file[54 + row * size_t(h - 1 - (y + j)) + 3 * size_t(x + i)];
      out->rgb[size_t(j) * width + i] = uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    }
  return true;
}

void WriteBmp(const std::string& path, const Picture& picture) {
  const std::vector<uint8_t> headers = MakeBmpHeaders(uint32_t(picture.width), uint32_t(picture.height));
  std::vector<uint8_t> rows(BmpRowSize(uint32_t(picture.width)) * size_t(picture.height));
  std::vector<uint32_t> argb(picture.rgb);
  // The source pitch is four bytes per pixel, 1024 for a width of 256, since each pixel is a whole
  // uint32_t with an unused top byte.
  PackBmpRows(reinterpret_cast<const uint8_t*>(argb.data()), picture.width * 4, uint32_t(picture.width),
              uint32_t(picture.height), rows.data());
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(headers.data()), std::streamsize(headers.size()));
  out.write(reinterpret_cast<const char*>(rows.data()), std::streamsize(rows.size()));
}

int Channel(uint32_t c, int shift) { return int(c >> shift & 0xFF); }

// The largest difference of a single channel, not the sum. The top byte is ignored, so a D3DCOLOR
// with alpha 0xFF can be compared with a Picture pixel whose top byte is 0. 0xE08020 against
// 0xE28021 gives 2.
int Difference(uint32_t a, uint32_t b) {
  int worst = 0;
  for (int shift : {0, 8, 16}) worst = std::max(worst, std::abs(Channel(a, shift) - Channel(b, shift)));
  return worst;
}

::testing::AssertionResult Near(uint32_t actual, uint32_t expected, int tolerance) {
  if (Difference(actual, expected) <= tolerance) return ::testing::AssertionSuccess();
  char text[80];
  std::snprintf(text, sizeof text, "colour %06x, expected %06x", actual & 0xFFFFFF, expected & 0xFFFFFF);
  return ::testing::AssertionFailure() << text;
}

LRESULT CALLBACK Proc(HWND w, UINT m, WPARAM wp, LPARAM lp) { return DefWindowProcA(w, m, wp, lp); }

// Owns the window, the device and a temporary folder for one test. A failed ASSERT in SetUp skips
// the test body but TearDown still runs, so the members start out null or empty and TearDown
// checks them.
class TextFrameGLTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WNDCLASSA wc = {};
    wc.lpfnWndProc = Proc;
    wc.lpszClassName = "Text Frame Test";
    RegisterClassA(&wc);
    window = CreateWindowExA(0, "Text Frame Test", "Text Frame Test", WS_POPUP, 0, 0, kWidth, kHeight, nullptr,
                             nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    d3d = Direct3DCreate8(D3D_SDK_VERSION);
    ASSERT_NE(d3d, nullptr);
    D3DPRESENT_PARAMETERS pp = {};
    pp.BackBufferWidth = kWidth;
    pp.BackBufferHeight = kHeight;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.BackBufferCount = 1;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.hDeviceWindow = window;
    pp.Windowed = TRUE;
    // The test clears with D3DCLEAR_ZBUFFER, which needs a depth buffer to exist.
    pp.EnableAutoDepthStencil = TRUE;
    pp.AutoDepthStencilFormat = D3DFMT_D24S8;
    ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, window, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device), D3D_OK);
    CRenderDevice::Instance()->ResetCache(device);
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/quillomer-frameXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    folder = dir;
  }
  void TearDown() override {
    if (!folder.empty()) {
      // rmdir removes only an empty folder, so the picture goes first. If it was never saved,
      // unlink just fails and its result is ignored.
      unlink((folder + "/frame.bmp").c_str());
      rmdir(folder.c_str());
    }
    // The overlay's objects and the render device let go before the final Release, whose returned
    // count must be 0 for the check to pass.
    ReleaseOverlayDeviceObjects();
    CRenderDevice::Instance()->ReleaseDevice();
    if (device) {
      EXPECT_EQ(device->Release(), 0u) << "an overlay object outlived its device";
    }
    if (d3d) d3d->Release();
    if (window) DestroyWindow(window);
  }

  // An orange and teal checkerboard of 8 x 8 texel squares.
  IDirect3DTexture8* Checkerboard() {
    std::vector<uint8_t> bgra(32 * 32 * 4);
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x) {
        // Square (0, 0) is orange, (1, 0) has the odd sum 1 and is teal, (1, 1) sums to 2 and is
        // orange again.
        const D3DCOLOR c = ((x / 8 + y / 8) % 2) ? kTeal : kOrange;
        // Lowest byte first turns 0xFFE08020 into 20 80 E0 FF, the blue, green, red, alpha order
        // the buffer needs.
        for (int i = 0; i < 4; ++i) bgra[(y * 32 + x) * 4 + i] = uint8_t(c >> (8 * i));
      }
    const std::vector<uint8_t> tga = fontwriter::WriteTga32(32, 32, bgra);
    IDirect3DTexture8* texture = nullptr;
    // One level and no filtering keep the texels unblended. On failure the texture stays null,
    // which the caller asserts on; otherwise the caller must release it.
    EXPECT_EQ(D3DXCreateTextureFromFileInMemoryEx(device, tga.data(), UINT(tga.size()), D3DX_DEFAULT, D3DX_DEFAULT,
                                                  1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, D3DX_FILTER_NONE,
                                                  D3DX_FILTER_NONE, 0, nullptr, nullptr, &texture),
              D3D_OK);
    return texture;
  }

  HWND window = nullptr;
  IDirect3D8* d3d = nullptr;
  IDirect3DDevice8* device = nullptr;
  std::string folder;
};

}  // namespace

TEST_F(TextFrameGLTest, LoadingTextOverAPanelAndTheTuningEditor) {
  IDirect3DTexture8* checker = Checkerboard();
  ASSERT_NE(checker, nullptr);
  CBitmapFont font;
  ASSERT_TRUE(font.LoadFromResource("NEWFONT.FNT"));
  TuningControl::CControl control;
  // The size leaves out the literal's terminating null.
  ASSERT_TRUE(control.LoadText(kControlText, sizeof kControlText - 1, "test"));
  control.OpenAll(true);
  const TuningControl::CDrawStyle style = control.ReadDrawStyle(0.5f);

  {
    // The sink points at the layer and the layer at the font, so they are declared in that order
    // of dependence and destroyed in reverse.
    CTextLayer layer;
    layer.SetFont(&font);
    CTextLayerSink sink(&layer);
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kBackground, 1.0f, 0);
    device->BeginScene();
    // Drawn before layer.Render so that the text ends up over the panel.
    DrawOverlayPanel(kPanel, device, checker, D3DBLEND_INVSRCALPHA, 0xFFFFFFFF);
    const float white[4] = {1, 1, 1, 1};
    const float at[2] = {16, 14};
    EXPECT_GT(layer.AddText("Loading... 42.0%", at, white, kTextScale), 150);
    control.Draw(sink, style);
    layer.Render();
    device->EndScene();
    ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  }
  checker->Release();
  ASSERT_TRUE(CDiffuseEffect::IsReady()) << "a technique of the diffuse effect validated";

  const std::string path = folder + "/frame.bmp";
  ASSERT_EQ(Screenshot(device, path.c_str(), "Test"), 0);
  POINT origin = {0, 0};
  // The crop starts at the client area's position on the screen, so the saved picture must use
  // screen coordinates and reach the window's far corner.
  ClientToScreen(window, &origin);
  Picture frame;
  ASSERT_TRUE(ReadBmp(path, &frame, origin.x, origin.y, kWidth, kHeight)) << "a valid 24-bit BMP";

  // Probes at the centres of big areas: the clear colour, two panel squares
  // (no text there), and somewhere inside the editor's background.
  EXPECT_TRUE(Near(frame.at(220, 150), kBackground, 2));
  EXPECT_TRUE(Near(frame.at(kPanel.left + 4, kPanel.top + 4), kOrange, 3));
  EXPECT_TRUE(Near(frame.at(kPanel.left + 12, kPanel.bottom - 4), kTeal, 3));
  // The text's strokes are white over the panel.
  int white = 0;
  // A pixel counts when each channel is at least 215. Both panel colours have a channel of 0x20,
  // 223 away from white, so bare squares don't count.
  for (int y = 14; y < 14 + 33; ++y)
    for (int x = 16; x < 240; ++x) white += Difference(frame.at(x, y), 0xFFFFFF) <= 40;
  EXPECT_GT(white, 300) << "the loading text is drawn";

  // The whole picture against the reference. The rasteriser may differ on
  // glyph and triangle edges: a few pixels may be far off, the mean must
  // stay small.
  Picture reference;
  const std::string referencePath = std::string(QUILLOMER_EFFECT_TEST_DATA) + "/text_frame.bmp";
  if (!ReadBmp(referencePath, &reference)) {
    WriteBmp("text_frame_actual.bmp", frame);
    FAIL() << "no reference " << referencePath << "; this frame is text_frame_actual.bmp in the build folder";
  }
  // The loop below indexes both pictures with the same i, so the sizes must agree first.
  ASSERT_EQ(reference.width, kWidth);
  ASSERT_EQ(reference.height, kHeight);
  double sum = 0;
  int far = 0;
  Picture diff = frame;
  for (size_t i = 0; i < frame.rgb.size(); ++i) {
    const int d = Difference(frame.rgb[i], reference.rgb[i]);
    sum += d;
    far += d > 24;
    // Differences are magnified four times and capped, then copied into the three channels as
    // grey: 24 becomes 96, or 0x606060, and 64 or more becomes white.
    diff.rgb[i] = uint32_t(std::min(255, d * 4)) * 0x010101u;
  }
  const double mean = sum / double(frame.rgb.size());
  // 40 of 51200 pixels. Even if each were off by 255 they would add only about 0.2 to the mean, so
  // the two limits catch different faults: local errors and a slight overall shift.
  const int kMaxFarPixels = 40;        // edge pixels of glyphs and triangles
  const double kMaxMeanDifference = 1.0;  // rounding only, everywhere else
  if (far > kMaxFarPixels || mean > kMaxMeanDifference) {
    WriteBmp("text_frame_actual.bmp", frame);
    WriteBmp("text_frame_difference.bmp", diff);
  }
  EXPECT_LE(far, kMaxFarPixels) << "see text_frame_actual.bmp and text_frame_difference.bmp in the build folder";
  EXPECT_LE(mean, kMaxMeanDifference);
}
