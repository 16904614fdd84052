// The X server's side of the desktop presenters: the root window as the
// frame's target and its background as the desktop colour. The only file of
// the engine that talks to Xlib.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <cstring>

#include "d3dapp/DesktopRenderer.h"
#include "utils/Log.h"

// ---------------------------------------------------------------------------
// RootWindowRenderer

struct RootWindowRenderer::X11 {
  Display* display = nullptr;
  Window root = 0;
  XImage* image = nullptr;
};

RootWindowRenderer::RootWindowRenderer() = default;

RootWindowRenderer::~RootWindowRenderer() { Release(); }

void RootWindowRenderer::Release() {
  if (!m_pX11) return;
  if (m_pX11->image) XDestroyImage(m_pX11->image);  // frees the pixels too
  if (m_pX11->display) XCloseDisplay(m_pX11->display);
  m_pX11.reset();
  m_bEnabled = false;
}

HRESULT RootWindowRenderer::Initialize(int width, int height) {
  g_Log.Printf("Initializing root-window desktop renderer.\n");
  Release();
  m_Width = width;
  m_Height = height;
  if (width <= 0 || height <= 0) return E_INVALIDARG;
  m_pX11.reset(new X11());
  m_pX11->display = XOpenDisplay(nullptr);
  if (!m_pX11->display) {
    g_Log.Printf("Error: no X display for the desktop renderer.\n");
    Release();
    return E_FAIL;
  }
  Display* display = m_pX11->display;
  const int screen = DefaultScreen(display);
  Visual* visual = DefaultVisual(display, screen);
  const int depth = DefaultDepth(display, screen);
  // Frames are 0x00RRGGBB words: the root's visual must hold them as they are.
  if ((depth != 24 && depth != 32) || visual->red_mask != 0xFF0000 || visual->green_mask != 0xFF00 ||
      visual->blue_mask != 0xFF) {
    g_Log.Printf("Error: the root window's visual (depth %d) cannot show 32-bit frames.\n", depth);
    Release();
    return E_FAIL;
  }
  m_pX11->root = RootWindow(display, screen);
  char* pixels = static_cast<char*>(std::calloc(size_t(width) * height, 4));
  m_pX11->image = XCreateImage(display, visual, depth, ZPixmap, 0, pixels, width, height, 32, width * 4);
  if (!m_pX11->image) {
    std::free(pixels);
    Release();
    return E_FAIL;
  }
  m_bEnabled = true;
  return S_OK;
}

HRESULT RootWindowRenderer::PresentFrame(const uint32_t* pixels) {
  if (!m_bEnabled || !m_pX11 || !pixels) return E_FAIL;
  XImage* image = m_pX11->image;
  for (int y = 0; y < m_Height; ++y) {
    const uint32_t* row = pixels + size_t(y) * m_Width;
    for (int x = 0; x < m_Width; ++x)
      XPutPixel(image, x, y, m_bPreconverted ? YuvToRgb(row[x]) : (row[x] & 0xFFFFFF));
  }
  XPutImage(m_pX11->display, m_pX11->root, DefaultGC(m_pX11->display, DefaultScreen(m_pX11->display)), image, 0, 0,
            0, 0, unsigned(m_Width), unsigned(m_Height));
  // Waits for the server: a frame is on the desktop when this returns, and
  // the renderer never runs ahead of the X server.
  XSync(m_pX11->display, False);
  return S_OK;
}

HRESULT RootWindowRenderer::SetDestColorKey(uint32_t) { return m_bEnabled ? S_OK : E_FAIL; }

// ---------------------------------------------------------------------------
// the X server's desktop state

namespace {

class X11DesktopState : public IDesktopState {
 public:
  ~X11DesktopState() override {
    if (m_pDisplay) XCloseDisplay(m_pDisplay);
  }
  bool GetWallpaperPath(std::string*) override { return Unsupported(); }
  bool SetWallpaperPath(const std::string&) override { return Unsupported(); }
  bool ReadWallpaperStyle(std::string*) override { return Unsupported(); }
  bool WriteWallpaperStyle(const std::string&) override { return Unsupported(); }
  // X keeps no readable background colour: the last one set here, black at
  // first (the server's own default).
  uint32_t GetBackgroundColour() override { return m_Background; }
  bool SetBackgroundColour(uint32_t colour) override {
    Display* display = Open();
    if (!display) return false;
    const Window root = DefaultRootWindow(display);
    // COLORREF (red low) to a 24-bit TrueColor pixel (red high).
    const unsigned long pixel = (colour & 0xFF) << 16 | (colour & 0xFF00) | (colour >> 16 & 0xFF);
    XSetWindowBackground(display, root, pixel);
    XClearWindow(display, root);
    XSync(display, False);
    m_Background = colour;
    return true;
  }
  void RedrawDesktop() override {
    if (Display* display = Open()) {
      XClearWindow(display, DefaultRootWindow(display));
      XFlush(display);
    }
  }

 private:
  Display* Open() {
    if (!m_pDisplay) m_pDisplay = XOpenDisplay(nullptr);
    return m_pDisplay;
  }
  // Desktop environments keep the wallpaper each their own way; the X
  // server has none.
  static bool Unsupported() {
    static bool logged = false;
    if (!logged) g_Log.Printf("Desktop: the wallpaper picture and its style cannot be read or changed here.\n");
    logged = true;
    return false;
  }
  Display* m_pDisplay = nullptr;
  uint32_t m_Background = 0;
};

}  // namespace

std::unique_ptr<IDesktopState> CreateX11DesktopState() { return std::make_unique<X11DesktopState>(); }
