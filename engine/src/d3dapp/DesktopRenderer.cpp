#include "d3dapp/DesktopRenderer.h"

#include <algorithm>

#include "utils/Log.h"

// ---------------------------------------------------------------------------
// overlay pixels and sizing

namespace {
// The overlay's 8-bit arithmetic: each product shifted before the sum.
uint8_t Luma(int r, int g, int b) { return uint8_t(16 + (32 * r >> 7) + (65 * g >> 7) + (13 * b >> 7)); }
uint8_t ChromaU(int r, int g, int b) { return uint8_t(128 + (56 * b >> 7) - (19 * r >> 7) - (37 * g >> 7)); }
uint8_t ChromaV(int r, int g, int b) { return uint8_t(128 + (56 * r >> 7) - (47 * g >> 7) - (9 * b >> 7)); }
int R(uint32_t p) { return int(p >> 16 & 0xFF); }
int G(uint32_t p) { return int(p >> 8 & 0xFF); }
int B(uint32_t p) { return int(p & 0xFF); }
}  // namespace

YuvPair ConvertPixelPair(uint32_t first, uint32_t second, bool preconverted) {
  if (preconverted)
    return {uint8_t(first >> 16), uint8_t(second >> 16), uint8_t((B(first) + B(second)) >> 1),
            uint8_t((G(first) + G(second)) >> 1)};
  const int u0 = ChromaU(R(first), G(first), B(first)), u1 = ChromaU(R(second), G(second), B(second));
  const int v0 = ChromaV(R(first), G(first), B(first)), v1 = ChromaV(R(second), G(second), B(second));
  return {Luma(R(first), G(first), B(first)), Luma(R(second), G(second), B(second)), uint8_t((u0 + u1) >> 1),
          uint8_t((v0 + v1) >> 1)};
}

void WriteYuvRow(const uint32_t* pixels, int width, OverlayFourCC format, bool preconverted, uint8_t* out) {
  for (int pair = 0; pair < width / 2; ++pair) {
    const YuvPair p = ConvertPixelPair(pixels[2 * pair], pixels[2 * pair + 1], preconverted);
    const uint8_t uyvy[4] = {p.u, p.y0, p.v, p.y1};
    const uint8_t yuy2[4] = {p.y0, p.u, p.y1, p.v};
    const uint8_t* bytes = format == kFourCCUYVY ? uyvy : yuy2;
    std::copy(bytes, bytes + 4, out + 4 * pair);
  }
}

int ComputeOverlayWidth(int frameWidth, int screenWidth, float maxStretch, bool alignSource, int alignment) {
  int width = frameWidth;
  if (frameWidth > 0) {
    const float ratio = float(screenWidth) / float(frameWidth);
    if (maxStretch != 0.0f && maxStretch < ratio) width = int(float(screenWidth) / maxStretch);
  }
  if (alignSource && alignment != 0) width -= width % alignment;
  return std::min(width, screenWidth);
}

uint32_t YuvToRgb(uint32_t yvu) {
  const float y = 1.164f * (float(yvu >> 16 & 0xFF) - 16.0f);
  const float v = float(yvu >> 8 & 0xFF) - 128.0f, u = float(yvu & 0xFF) - 128.0f;
  auto channel = [](float c) { return uint32_t(std::clamp(c + 0.5f, 0.0f, 255.0f)); };
  return channel(y + 1.596f * v) << 16 | channel(y - 0.813f * v - 0.391f * u) << 8 | channel(y + 2.018f * u);
}

// ---------------------------------------------------------------------------
// RenderToDesktop

namespace {
// The folder of the program file and the module's key-coloured picture.
std::string BackgroundPicturePath() {
  char module[4096] = {};
  const DWORD length = GetModuleFileNameA(nullptr, module, sizeof module);
  std::string folder(module, length < sizeof module ? length : 0);
  const size_t slash = folder.find_last_of("/\\");
  folder = slash == std::string::npos ? std::string() : folder.substr(0, slash + 1);
  return folder + "Background.bmp";
}
}  // namespace

RenderToDesktop::RenderToDesktop(std::unique_ptr<IDesktopState> state, std::unique_ptr<DesktopRenderer> presenter)
    : m_pPresenter(std::move(presenter)),
      m_BackgroundPath(BackgroundPicturePath()),
      m_pState(state ? std::move(state) : CreateX11DesktopState()) {}

RenderToDesktop::~RenderToDesktop() = default;

HRESULT RenderToDesktop::Initialize(int width, int height) {
  m_bEnabled = false;
  m_pCurrent = nullptr;
  if (!m_pPresenter) m_pPresenter.reset(new RootWindowRenderer());
  const HRESULT hr = m_pPresenter->Initialize(width, height);
  if (SUCCEEDED(hr)) {
    m_pCurrent = m_pPresenter.get();
    m_bEnabled = true;
  } else {
    m_pPresenter.reset();
  }
  m_bChangeBackground = true;
  return hr;
}

HRESULT RenderToDesktop::SaveDesktopWallpaper() {
  m_bSaved = false;
  m_SavedBackground = m_pState->GetBackgroundColour();
  std::string style;
  if (m_pState->ReadWallpaperStyle(&style)) m_SavedStyle = style;
  m_SavedWallpaper.clear();
  m_pState->GetWallpaperPath(&m_SavedWallpaper);
  m_bSaved = true;
  return S_OK;
}

HRESULT RenderToDesktop::RestoreDesktopWallpaper() {
  if (!m_bSaved) return E_FAIL;
  if (!WallpaperStyleIsNotStretch()) m_pState->WriteWallpaperStyle(m_SavedStyle);
  if (!WallpaperPathDiffers()) {
    m_pState->SetWallpaperPath(m_SavedWallpaper);
  } else if (!WallpaperStyleIsNotStretch()) {
    // The user chose another picture meanwhile: set it again, so that the
    // desktop shows it in the style just restored.
    std::string current;
    if (m_pState->GetWallpaperPath(&current)) m_pState->SetWallpaperPath(current);
  }
  if (m_bChangeBackground && m_pState->GetBackgroundColour() == m_KeyColour &&
      !m_pState->SetBackgroundColour(m_SavedBackground))
    return E_FAIL;
  return S_OK;
}

HRESULT RenderToDesktop::SetBackgroundKeyColor() {
  if (!m_pCurrent || !m_bEnabled) return E_FAIL;
  m_KeyColour = kKeyColour;
  const HRESULT hr = m_pCurrent->SetDestColorKey(kKeyColour);
  if (SUCCEEDED(hr) && m_bChangeBackground && !m_pState->SetBackgroundColour(kKeyColour)) return E_FAIL;
  return hr;
}

HRESULT RenderToDesktop::PresentPixels(const uint32_t* pixels) {
  if (!m_pCurrent || !m_bEnabled) return E_FAIL;
  return m_pCurrent->PresentFrame(pixels);
}

bool RenderToDesktop::WallpaperPathDiffers() {
  std::string current;
  m_pState->GetWallpaperPath(&current);
  return current != m_BackgroundPath;
}

bool RenderToDesktop::WallpaperStyleIsNotStretch() {
  std::string style;
  return !m_pState->ReadWallpaperStyle(&style) || style != "2";
}

HRESULT RenderToDesktop::SetStretchedWallpaper() {
  m_pState->WriteWallpaperStyle("2");
  m_pState->SetWallpaperPath(m_BackgroundPath);
  m_pState->RedrawDesktop();
  return S_OK;
}

void RenderToDesktop::DesktopRendererFree() {
  m_pCurrent = nullptr;
  m_bEnabled = false;
  m_pPresenter.reset();
}
