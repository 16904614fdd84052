// Device objects: what InitDeviceObjects prepares, in its order, and the
// texture filtering with the default render states.
#include <boost/bind/bind.hpp>

#include "d3dapp/DesktopRenderer.h"
#include "d3dapp/GraphicsUtils.h"
#include "d3dapp/RenderDevice.h"
#include "shell/ScreensaverApp.h"
#include "shell/ShellSettings.h"
#include "utils/Log.h"

namespace {
// Older display chips whose linear mip filtering is slow or wrong: they get
// point mip filtering. The device identifier alone is compared.
constexpr DWORD kPointMipChips[6] = {0x0020, 0x0028, 0x002C, 0x00A0, 0x4C42, 0x5446};
}  // namespace

// Runs as the tuning callback bound in InitDeviceObjects. Fractions are cut off, so 12.9 becomes
// 12.
void CScreensaverApp::SetConsoleLayout(float x, float y, float lineHeight) {
  m_ConsoleLayout[0] = int(x);
  m_ConsoleLayout[1] = int(y);
  m_ConsoleLayout[2] = int(lineHeight);
}

// CurMonitor may name an adapter that is not there, so an index out of range falls back to adapter
// 0. m_fAspectRatio is an input here, and InitDeviceObjects in turn may set it from the result.
float CScreensaverApp::GetMonitorAspectRatio() {
  const DWORD adapter = DWORD(GetIntSetting("CurMonitor"));
  const D3DDISPLAYMODE& desktop = m_Adapters[adapter < m_dwNumAdapters ? adapter : 0].d3ddmDesktop;
  return shell::MonitorAspectRatio(GetIntSetting("MonitorAspectRatio"), desktop.Width, desktop.Height,
                                   m_fAspectRatio);
}

HRESULT CScreensaverApp::InitDeviceObjects() {
  using namespace boost::placeholders;
  // The callback gets its values in the order the names are listed: x, y, line height.
  m_Tuning.AddChangeCallback3("Debug.Console.x", "Debug.Console.y", "Debug.Console.LineHeight",
                              boost::bind(&CScreensaverApp::SetConsoleLayout, this, _1, _2, _3));
  SetSoundLoadingProgressHandler(this);

  m_pd3dDevice->GetViewport(&m_FullViewport);
  m_LetterboxViewport = shell::LetterboxViewport(m_FullViewport, GetMonitorAspectRatio());
  // Wallpaper mode keeps the emulation off, whatever the settings say.
  m_bWidescreenEmulation = false;
  if (!m_bWallpaperMode) {
    const DWORD adapter = DWORD(GetIntSetting("CurMonitor"));
    const D3DDISPLAYMODE& desktop = m_Adapters[adapter < m_dwNumAdapters ? adapter : 0].d3ddmDesktop;
    m_bWidescreenEmulation = shell::WantsWidescreenEmulation(
        GetIntSetting("WidescreenMode"), GetIntSetting("MonitorAspectRatio"), desktop.Width, desktop.Height);
  }
  // Emulation fixes the ratio at 1.6, the same value OnHotKey sets when W switches it on.
  m_fAspectRatio = m_bWidescreenEmulation ? 1.6f : GetMonitorAspectRatio();
  // The bound lies just under 1.6 so that a 1280 by 800 monitor still counts as wide if rounding
  // leaves its ratio slightly short. A 4:3 monitor, at about 1.33, does not, and only then is the
  // W key bound below.
  m_bWideMonitor = GetMonitorAspectRatio() > 1.599999f;

  LoadFonts();
  // SetupRenderStates works through this pointer, so it has to be fetched before that call.
  m_pRenderDevice = CRenderDevice::Instance();

  const shell::GammaChoice gamma = shell::ChooseGamma(GetIntSetting("GammaControl"));
  m_fGamma = gamma.g;
  if (gamma.apply) ApplyGammaRamp(m_pd3dDevice, gamma.curve, double(gamma.g));

  // Read before the modifier is registered, because ModifyTextureSize decides by this flag.
  m_bHighQualityTextures = GetIntSetting("HighQualityTextures");
  Map::SetTextureSizeModifier(this);

  if (!m_bWallpaperMode && !m_bWindowed && !m_bShowCursorWhenFullscreen) SetCursor(nullptr);
  SetupRenderStates();

  // The hot keys, in the order the help lists them.
  const boost::function<bool(UINT)> hotKey = boost::bind(&CScreensaverApp::OnHotKey, this, _1);
  // The key is given twice: first for OnKey to match against the message, last as the argument
  // that OnHotKey switches on.
  AddKeyBinding(VK_F1, 0, WM_KEYDOWN, "F1", Translate("- Help"), hotKey, VK_F1);
  if (!m_bWideMonitor) AddKeyBinding('W', 0, WM_KEYDOWN, "W", Translate("- Widescreen emulation"), hotKey, 'W');
  AddKeyBinding('F', 0, WM_KEYDOWN, "F", Translate("- Show FPS"), hotKey, 'F');
  AddKeyBinding('M', 0, WM_KEYDOWN, "M", Translate("- Mute"), hotKey, 'M');
  AddKeyBinding('P', 0, WM_KEYDOWN, "P", Translate("- Take a screenshot to My Pictures"), hotKey, 'P');
  std::string recording;
  if (SUCCEEDED(ReadRegistryString(HKEY_LOCAL_MACHINE, "Software\\Korvimane", "EnableVideoRecording", recording,
                                   true)) &&
      recording == "1")
    AddKeyBinding(VK_F9, 0, WM_KEYDOWN, "F9", Translate("- Start/stop video recording"), hotKey, VK_F9);

  // Run undoes this after the main loop: it saves the autostart, removes the tray icon and
  // restores the desktop wallpaper.
  if (m_bWallpaperMode && m_bWallpaperRendering && m_pDesktopWallpaper) {
    m_pDesktopWallpaper->SetStretchedWallpaper();
    LoadAutostart();
    AddTrayIcon();
  }

  // The loading screen shows before the scene's first entry loads.
  RenderLoadingScreen(0);
  LoadScene();

  if (m_bSoundStartPending || m_bMusicStartPending) {
    g_Log.Printf("Sound initialization...\n");
    InitSound();
    g_Log.Printf("Sound initialization completed\n");
  }
  // Any non-zero setting becomes 1, so the value is one of the two that the F key toggles between.
  m_bShowFPS = GetIntSetting("ShowFPS") ? 1 : 0;
  // A mismatch is only logged and does not fail the set-up. The cast makes the unsigned difference
  // signed: step 95 of 100 shows as -5.
  if (m_nLoadingStep != m_nLoadingTotal)
    g_Log.Printf("Loading index: %u of %u (diff. %i)\n", m_nLoadingStep, m_nLoadingTotal,
                 int(m_nLoadingStep - m_nLoadingTotal));
  return S_OK;
}

// Halves each side, rounding down, unless high quality textures are on: 256 by 64 becomes 128 by
// 32, and 3 becomes 1.
void CScreensaverApp::ModifyTextureSize(const std::string&, uint32_t& width, uint32_t& height) {
  if (m_bHighQualityTextures) return;
  // A side of 1 stays 1: 0 would ask for the image file's own size.
  if (width > 1) width >>= 1;
  if (height > 1) height >>= 1;
}

// Sets the filters from what the device caps report, then the fixed default states. A filter for
// which the caps offer no usable choice is left as it was.
void CScreensaverApp::SetupRenderStates() {
  const D3DADAPTER_IDENTIFIER8& identifier = m_Adapters[0].d3dAdapterIdentifier;
  const DWORD filters = m_d3dCaps.TextureFilterCaps;
  // Vendor 0x1002 gets no anisotropic filtering even when the setting allows it.
  auto anisotropicAllowed = [&] {
    return identifier.VendorId != 0x1002 && !GetIntSetting("DisableAnisotropicFiltering");
  };
  // Takes the best filter the caps offer, from anisotropic through linear to point. On false, out
  // is untouched and the caller must not use it, which is why each call sits in an if.
  auto choose = [&](bool anisotropic, DWORD anisotropicCap, DWORD linearCap, DWORD pointCap, DWORD& out) {
    if (anisotropic && (filters & anisotropicCap)) out = D3DTEXF_ANISOTROPIC;
    else if (filters & linearCap) out = D3DTEXF_LINEAR;
    else if (filters & pointCap) out = D3DTEXF_POINT;
    else return false;
    return true;
  };
  // Every stage, not the first four alone: the metals' shaders read their
  // environment and highlight cube maps on stages 4 and 5, which point
  // sampling without mip-maps laid on the dial in blocks of one texel each.
  const DWORD stages = CRenderDevice::kStageCount;
  DWORD filter = 0;
  if (choose(anisotropicAllowed(), D3DPTFILTERCAPS_MAGFANISOTROPIC, D3DPTFILTERCAPS_MAGFLINEAR,
             D3DPTFILTERCAPS_MAGFPOINT, filter))
    for (DWORD stage = 0; stage < stages; ++stage)
      m_pRenderDevice->SetTextureStageState(stage, D3DTSS_MAGFILTER, filter);
  if (choose(anisotropicAllowed(), D3DPTFILTERCAPS_MINFANISOTROPIC, D3DPTFILTERCAPS_MINFLINEAR,
             D3DPTFILTERCAPS_MINFPOINT, filter))
    for (DWORD stage = 0; stage < stages; ++stage)
      m_pRenderDevice->SetTextureStageState(stage, D3DTSS_MINFILTER, filter);
  if (m_d3dCaps.TextureCaps & D3DPTEXTURECAPS_MIPMAP) {
    bool olderChip = false;
    for (DWORD chip : kPointMipChips) olderChip |= identifier.DeviceId == chip;
    // Zero stands for no choice. A listed chip that offers linear but not point mip filtering ends
    // here with zero, and its mip filter state is not touched.
    DWORD mip = 0;
    if ((filters & D3DPTFILTERCAPS_MIPFLINEAR) && !olderChip) mip = D3DTEXF_LINEAR;
    else if (filters & D3DPTFILTERCAPS_MIPFPOINT) mip = D3DTEXF_POINT;
    if (mip)
      for (DWORD stage = 0; stage < stages; ++stage)
        m_pRenderDevice->SetTextureStageState(stage, D3DTSS_MIPFILTER, mip);
  }
  // With the alpha test at greater than 0, fully transparent pixels are dropped and leave no depth
  // behind; the others blend by their source alpha. Normals are renormalized so that scaled
  // objects are still lit correctly.
  static const struct {
    D3DRENDERSTATETYPE state;
    DWORD value;
  } kStates[] = {
      {D3DRS_NORMALIZENORMALS, TRUE},      {D3DRS_DITHERENABLE, FALSE},        {D3DRS_SPECULARENABLE, FALSE},
      {D3DRS_ZENABLE, D3DZB_TRUE},         {D3DRS_LIGHTING, TRUE},             {D3DRS_SHADEMODE, D3DSHADE_GOURAUD},
      {D3DRS_ALPHABLENDENABLE, TRUE},      {D3DRS_SRCBLEND, D3DBLEND_SRCALPHA}, {D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA},
      {D3DRS_FOGENABLE, FALSE},            {D3DRS_CLIPPING, TRUE},             {D3DRS_ALPHATESTENABLE, TRUE},
      {D3DRS_ALPHAFUNC, D3DCMP_GREATER},   {D3DRS_ALPHAREF, 0},
  };
  for (const auto& s : kStates) m_pRenderDevice->SetRenderState(s.state, s.value);
  // The tuning value is a float and loses its fraction here.
  g_TextureMipLevels = uint32_t(TuningValue("MipMapNumber"));
}
