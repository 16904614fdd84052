// Desktop wallpaper presenters: put rendered frames on the desktop behind
// its icons, for the wallpaper mode (which no start-up path enters).
//
// Does:
//   [x] the YUV conversion and the overlay sizing of a hardware overlay
//       presenter, as pure functions
//   [x] RootWindowRenderer: frames drawn into the X server's root window,
//       the desktop background of a plain X session
//   [x] RenderToDesktop: chooses the presenter, keys the desktop background,
//       and saves and restores the user's desktop state through
//       IDesktopState; the X11 state sets the root window's background
// Does not:
//   [ ] hardware overlays with a destination colour key (DirectDraw): Linux
//       has no such path that works on every X server
//   [ ] composite with the file manager's icon view: desktop icons belong to
//       a desktop environment's own window
//   [ ] read or change the wallpaper picture or its style: each desktop
//       environment keeps them its own way; those calls log once and fail
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "windows.h"

class DesktopRenderer {
 public:
  virtual ~DesktopRenderer() = default;
  // Prepares for frames of that size; enabled on success.
  virtual HRESULT Initialize(int width, int height) = 0;
  // One frame: height rows of width 32-bit pixels (R bits 16-23, G 8-15,
  // B 0-7; Y, V, U when the input is preconverted).
  virtual HRESULT PresentFrame(const uint32_t* pixels) = 0;
  virtual HRESULT SetDestColorKey(uint32_t colour) = 0;
  virtual bool IsEnabled() { return m_bEnabled; }
  virtual void SetPreconvertedInput(bool preconverted) { m_bPreconverted = preconverted; }

 protected:
  bool m_bEnabled = false;
  bool m_bPreconverted = false;
  int32_t m_Width = 0, m_Height = 0;
};

// ---------------------------------------------------------------------------
// overlay pixel formats and sizing

enum OverlayFourCC { kFourCCUYVY = 0, kFourCCYUY2 = 1 };

struct YuvPair {
  uint8_t y0, y1, u, v;
};

// Two neighbouring pixels as two lumas and their shared chroma, in the
// integer arithmetic of the overlay (products shifted right by 7, results
// modulo 256, chroma averaged).
YuvPair ConvertPixelPair(uint32_t first, uint32_t second, bool preconverted);
// width / 2 pairs of a row into out, in the byte order of the FourCC:
// UYVY -> U Y0 V Y1, YUY2 -> Y0 U Y1 V. Reads width pixels at most.
void WriteYuvRow(const uint32_t* pixels, int width, OverlayFourCC format, bool preconverted, uint8_t* out);
// The overlay's width for a frame: stretched no more than the driver allows,
// rounded down to its alignment, never wider than the screen.
int ComputeOverlayWidth(int frameWidth, int screenWidth, float maxStretch, bool alignSource, int alignment);
// A preconverted pixel (Y bits 16-23, V 8-15, U 0-7) back to R, G, B.
uint32_t YuvToRgb(uint32_t yvu);

// ---------------------------------------------------------------------------
// presenters

// Frames drawn into the root window of the X display named by DISPLAY, at
// its top-left corner.
class RootWindowRenderer : public DesktopRenderer {
 public:
  RootWindowRenderer();
  ~RootWindowRenderer() override;
  HRESULT Initialize(int width, int height) override;
  HRESULT PresentFrame(const uint32_t* pixels) override;
  // The root window has no overlay to key: the key colour only matters for
  // the background that RenderToDesktop sets.
  HRESULT SetDestColorKey(uint32_t colour) override;
  void Release();

 private:
  struct X11;
  std::unique_ptr<X11> m_pX11;
};

// What RenderToDesktop reads and changes of the user's desktop.
class IDesktopState {
 public:
  virtual ~IDesktopState() = default;
  virtual bool GetWallpaperPath(std::string* path) = 0;
  virtual bool SetWallpaperPath(const std::string& path) = 0;
  virtual bool ReadWallpaperStyle(std::string* style) = 0;
  virtual bool WriteWallpaperStyle(const std::string& style) = 0;
  // COLORREF values (red in the low byte).
  virtual uint32_t GetBackgroundColour() = 0;
  virtual bool SetBackgroundColour(uint32_t colour) = 0;
  virtual void RedrawDesktop() = 0;
};

// The X server's desktop: the background is the root window's.
std::unique_ptr<IDesktopState> CreateX11DesktopState();

class RenderToDesktop {
 public:
  // The key colour of the desktop background: red 0x10, green 0, blue 0x10.
  static constexpr uint32_t kKeyColour = 0x100010;

  // state: null for the X server's desktop; presenter: null for the
  // root-window presenter.
  explicit RenderToDesktop(std::unique_ptr<IDesktopState> state = nullptr,
                           std::unique_ptr<DesktopRenderer> presenter = nullptr);
  ~RenderToDesktop();

  // Makes the presenter (the root-window one unless one was given) for
  // frames of that size; enabled on success.
  HRESULT Initialize(int width, int height);
  HRESULT SaveDesktopWallpaper();
  HRESULT RestoreDesktopWallpaper();
  HRESULT SetBackgroundKeyColor();
  HRESULT PresentPixels(const uint32_t* pixels);
  bool WallpaperPathDiffers();
  bool WallpaperStyleIsNotStretch();
  HRESULT SetStretchedWallpaper();
  void DesktopRendererFree();

  DesktopRenderer* GetPresenter() { return m_pCurrent; }
  const std::string& GetBackgroundPicturePath() const { return m_BackgroundPath; }

 private:
  bool m_bEnabled = false;
  DesktopRenderer* m_pCurrent = nullptr;
  std::unique_ptr<DesktopRenderer> m_pPresenter;
  bool m_bSaved = false;
  uint32_t m_SavedBackground = 0;
  std::string m_SavedWallpaper;
  std::string m_BackgroundPath;
  std::string m_SavedStyle;
  uint32_t m_KeyColour = 0;
  bool m_bChangeBackground = false;
  std::unique_ptr<IDesktopState> m_pState;
};
