#include "frontend/PreviewWindow.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <algorithm>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

#include "utils/Log.h"
#include "windows.h"

namespace frontend {
namespace {
struct JpegError {
  jpeg_error_mgr manager;
  jmp_buf escape;
};

void OnJpegError(j_common_ptr info) {
  char message[JMSG_LENGTH_MAX];
  info->err->format_message(info, message);
  g_Log.Printf("Preview picture: %s\n", message);
  longjmp(reinterpret_cast<JpegError*>(info->err)->escape, 1);
}

// X errors arrive asynchronously; the preview only needs to know that one
// happened (the window it was given, or its own child, is gone).
bool g_XErrorSeen = false;
int OnXError(Display*, XErrorEvent*) {
  g_XErrorSeen = true;
  return 0;
}

// The server went away: the window went with it, so the preview is over.
int OnXIOError(Display*) {
  g_Log.Printf("The display closed; the preview ends\n");
  _exit(0);
}

int ShiftOf(unsigned long mask) {
  int shift = 0;
  while (mask && !(mask & 1)) {
    mask >>= 1;
    ++shift;
  }
  return shift;
}

int BitsOf(unsigned long mask) {
  int bits = 0;
  for (; mask; mask >>= 1) bits += int(mask & 1);
  return bits;
}

class CPreviewWindow {
 public:
  // How long the preview waits for the X server at most before it looks
  // for a request to end again.
  static constexpr int kRequestCheckMs = 100;

  CPreviewWindow(Display* display, Window parent) : m_pDisplay(display), m_Parent(parent) {}
  ~CPreviewWindow() {
    if (m_Gc) XFreeGC(m_pDisplay, m_Gc);
  }

  bool Create() {
    XWindowAttributes parent;
    if (!XGetWindowAttributes(m_pDisplay, m_Parent, &parent) || g_XErrorSeen) return false;
    m_Visual = parent.visual;
    m_Depth = parent.depth;
    m_Width = std::max(1, parent.width);
    m_Height = std::max(1, parent.height);
    // The parent's size changes and its end reach the preview through its
    // structure events.
    XSelectInput(m_pDisplay, m_Parent, StructureNotifyMask);
    XSetWindowAttributes attributes{};
    attributes.background_pixel = WhitePixel(m_pDisplay, DefaultScreen(m_pDisplay));
    attributes.border_pixel = 0;
    attributes.colormap = parent.colormap;
    attributes.event_mask = ExposureMask | StructureNotifyMask;
    m_Window = XCreateWindow(m_pDisplay, m_Parent, 0, 0, unsigned(m_Width), unsigned(m_Height), 0, m_Depth,
                             InputOutput, m_Visual, CWBackPixel | CWBorderPixel | CWColormap | CWEventMask,
                             &attributes);
    m_Gc = XCreateGC(m_pDisplay, m_Window, 0, nullptr);
    XMapWindow(m_pDisplay, m_Window);
    XSync(m_pDisplay, False);
    return !g_XErrorSeen;
  }

  void Run() {
    while (!m_bDone) {
      if (const int signal = win32::EndRequestSignal()) {
        g_Log.Printf("Signal %d: the preview ends\n", signal);
        return;
      }
      if (!XPending(m_pDisplay)) {
        // A request to end breaks the wait (poll is never restarted); one
        // that comes just before it is seen at the latest after the wait.
        pollfd connection{ConnectionNumber(m_pDisplay), POLLIN, 0};
        poll(&connection, 1, kRequestCheckMs);
        continue;
      }
      XEvent event;
      XNextEvent(m_pDisplay, &event);
      switch (event.type) {
        case Expose:
          if (event.xexpose.window == m_Window && event.xexpose.count == 0) Paint();
          break;
        case ConfigureNotify:
          if (event.xconfigure.window == m_Parent) {
            XResizeWindow(m_pDisplay, m_Window, unsigned(std::max(1, event.xconfigure.width)),
                          unsigned(std::max(1, event.xconfigure.height)));
          } else if (event.xconfigure.window == m_Window &&
                     (event.xconfigure.width != m_Width || event.xconfigure.height != m_Height)) {
            m_Width = event.xconfigure.width;
            m_Height = event.xconfigure.height;
            // A smaller window gets no expose event; draw the new stretch now.
            Paint();
          }
          break;
        case DestroyNotify:
          if (event.xdestroywindow.window == m_Window || event.xdestroywindow.window == m_Parent) m_bDone = true;
          break;
        default: break;
      }
      if (g_XErrorSeen) {
        // Drawing into a window that was destroyed meanwhile: the destroy
        // event is on its way, unless the parent vanished first.
        XWindowAttributes probe;
        g_XErrorSeen = false;
        if (!XGetWindowAttributes(m_pDisplay, m_Parent, &probe) || g_XErrorSeen) m_bDone = true;
      }
    }
  }

  void SetPicture(RgbPicture picture) { m_Picture = std::move(picture); }

 private:
  void Paint() {
    if (m_Picture.rgb.empty() || m_Visual->c_class != TrueColor) return;
    const std::vector<uint32_t> pixels = StretchPicture(m_Picture, m_Width, m_Height);
    XImage* image = XCreateImage(m_pDisplay, m_Visual, unsigned(m_Depth), ZPixmap, 0, nullptr, unsigned(m_Width),
                                 unsigned(m_Height), 32, 0);
    if (!image) return;
    image->data = static_cast<char*>(malloc(size_t(image->bytes_per_line) * m_Height));
    if (!image->data) {
      XDestroyImage(image);
      return;
    }
    const int rs = ShiftOf(m_Visual->red_mask), gs = ShiftOf(m_Visual->green_mask), bs = ShiftOf(m_Visual->blue_mask);
    const int rb = BitsOf(m_Visual->red_mask), gb = BitsOf(m_Visual->green_mask), bb = BitsOf(m_Visual->blue_mask);
    for (int y = 0; y < m_Height; ++y)
      for (int x = 0; x < m_Width; ++x) {
        const uint32_t p = pixels[size_t(y) * m_Width + x];
        const unsigned long value = ((((p >> 16) & 0xFF) >> (8 - std::min(rb, 8))) << rs) |
                                    ((((p >> 8) & 0xFF) >> (8 - std::min(gb, 8))) << gs) |
                                    (((p & 0xFF) >> (8 - std::min(bb, 8))) << bs);
        XPutPixel(image, x, y, value);
      }
    XPutImage(m_pDisplay, m_Window, m_Gc, image, 0, 0, 0, 0, unsigned(m_Width), unsigned(m_Height));
    XDestroyImage(image);  // frees the pixels too
    XFlush(m_pDisplay);
  }

  Display* m_pDisplay;
  Window m_Parent;
  Window m_Window = 0;
  GC m_Gc = nullptr;
  Visual* m_Visual = nullptr;
  int m_Depth = 0;
  int m_Width = 1, m_Height = 1;
  bool m_bDone = false;
  RgbPicture m_Picture;
};
}  // namespace

bool DecodeJpeg(const uint8_t* data, size_t size, RgbPicture& picture) {
  picture = RgbPicture();
  if (!data || size == 0) return false;
  jpeg_decompress_struct info;
  JpegError error;
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = OnJpegError;
  error.manager.output_message = [](j_common_ptr) {};  // warnings about recoverable damage
  if (setjmp(error.escape)) {
    jpeg_destroy_decompress(&info);
    picture = RgbPicture();
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
  jpeg_read_header(&info, TRUE);
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  picture.width = int(info.output_width);
  picture.height = int(info.output_height);
  picture.rgb.resize(size_t(picture.width) * picture.height * 3);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = picture.rgb.data() + size_t(info.output_scanline) * picture.width * 3;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return true;
}

bool LoadPictureResource(int id, RgbPicture& picture) {
  const BYTE* data = nullptr;
  DWORD size = 0;
  if (!win32::GetResourceBytes(MAKEINTRESOURCE(id), "JPEGFILE", &data, &size)) {
    g_Log.Printf("The program has no preview picture (JPEGFILE %d)\n", id);
    return false;
  }
  return DecodeJpeg(data, size, picture);
}

std::vector<uint32_t> StretchPicture(const RgbPicture& picture, int width, int height) {
  std::vector<uint32_t> pixels(size_t(std::max(width, 0)) * std::max(height, 0), 0xFFFFFF);
  if (picture.rgb.empty() || width <= 0 || height <= 0) return pixels;
  // Pixel centres map onto pixel centres, so a picture at its own size comes
  // out unchanged.
  const double sx = double(picture.width) / width, sy = double(picture.height) / height;
  for (int y = 0; y < height; ++y) {
    const double fy = std::clamp((y + 0.5) * sy - 0.5, 0.0, double(picture.height - 1));
    const int y0 = int(fy), y1 = std::min(y0 + 1, picture.height - 1);
    const double wy = fy - y0;
    for (int x = 0; x < width; ++x) {
      const double fx = std::clamp((x + 0.5) * sx - 0.5, 0.0, double(picture.width - 1));
      const int x0 = int(fx), x1 = std::min(x0 + 1, picture.width - 1);
      const double wx = fx - x0;
      uint32_t value = 0;
      for (int c = 0; c < 3; ++c) {
        auto at = [&](int px, int py) { return double(picture.rgb[(size_t(py) * picture.width + px) * 3 + c]); };
        const double top = at(x0, y0) * (1 - wx) + at(x1, y0) * wx;
        const double bottom = at(x0, y1) * (1 - wx) + at(x1, y1) * wx;
        value = (value << 8) | uint32_t(std::clamp(int(top * (1 - wy) + bottom * wy + 0.5), 0, 255));
      }
      pixels[size_t(y) * width + x] = value;
    }
  }
  return pixels;
}

bool RunPreviewWindow(unsigned long parentWindow) {
  if (parentWindow == 0) {
    g_Log.Printf("No window to show the preview in\n");
    return true;
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    g_Log.Printf("%s; the preview cannot be shown\n", win32::NoDisplayText().c_str());
    return false;
  }
  XSetErrorHandler(OnXError);
  XSetIOErrorHandler(OnXIOError);
  g_XErrorSeen = false;
  {
    CPreviewWindow window(display, Window(parentWindow));
    if (!window.Create()) {
      g_Log.Printf("Window %lu cannot hold the preview; no preview\n", parentWindow);
    } else {
      RgbPicture picture;
      LoadPictureResource(kPreviewPictureId, picture);
      window.SetPicture(std::move(picture));
      window.Run();
    }
  }
  XCloseDisplay(display);
  return true;
}

}  // namespace frontend
