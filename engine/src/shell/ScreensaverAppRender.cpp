// The render hook with its overlays and statistics, the loading screen and
// the key list it shows.
#include "d3dapp/FrameClock.h"
#include "d3dapp/RenderDevice.h"
#include "graphics/effects/OverlayPanel.h"
#include "shell/FadingText.h"
#include "shell/ScreensaverApp.h"
#include "shell/ShellSettings.h"
#include "utils/FormatString.h"
#include "utils/Log.h"

#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <thread>

namespace {
// The colour of "LogoColorR/G/B": each truncated and kept to its low byte.
void LogoColour(CScreensaverApp& app, float out[4]) {
  out[0] = float(int(app.TuningValue("LogoColorR")) & 0xFF) / 255.0f;
  out[1] = float(int(app.TuningValue("LogoColorG")) & 0xFF) / 255.0f;
  out[2] = float(int(app.TuningValue("LogoColorB")) & 0xFF) / 255.0f;
  out[3] = 1.0f;
}

// How often the loading screen asks whether its window is still there: one round trip to the X server each time, against an end at most
// this late.
constexpr DWORD kWindowAskMs = 50;

void Unpack(D3DCOLOR colour, float out[4]) {
  out[0] = float((colour >> 16) & 0xFF) / 255.0f;
  out[1] = float((colour >> 8) & 0xFF) / 255.0f;
  out[2] = float(colour & 0xFF) / 255.0f;
  out[3] = float((colour >> 24) & 0xFF) / 255.0f;
}
}  // namespace

std::string FormatTranslated(const std::string& translated, const char* english, ...) {
  const char* format = english;
  if (shell::SameConversions(translated, english)) format = translated.c_str();
  else g_Log.Printf("The translation of \"%s\" asks for other values; the English text is used\n", english);
  char buffer[2048];
  va_list arguments;
  va_start(arguments, english);
  vsnprintf(buffer, sizeof(buffer), format, arguments);
  va_end(arguments);
  return buffer;
}

HRESULT CScreensaverApp::Render() {
  m_pd3dDevice->Clear(0, nullptr, D3DCLEAR_TARGET | (m_d3dpp.EnableAutoDepthStencil ? D3DCLEAR_ZBUFFER : 0),
                      0xFF000000, 1.0f, 0);
  if (FAILED(m_pd3dDevice->BeginScene())) return S_OK;
  if (!m_bFrameBegun) TakePointerRest();
  m_bFrameBegun = true;

  if (m_bWidescreenEmulation) m_pd3dDevice->SetViewport(&m_LetterboxViewport);
  UpdateAndDrawScene();
  if (m_bWidescreenEmulation) m_pd3dDevice->SetViewport(&m_FullViewport);

  if (m_bDirectSoundReady) UpdateSounds();

  CTextLayerSink sink(&m_TextLayer);
  if (TuningValue("Tuning.EnableDraw") != 0.0f && TuningValue("EnableControl") > 0.0f) {
    m_pd3dDevice->SetPixelShader(0);
    m_Tuning.Draw(sink, m_Tuning.ReadDrawStyle(m_fTextScale));
  }

  const float sx = m_fLayoutScaleX, sy = m_fLayoutScaleY;
  const float dx = TuningValue("NamesTextShadowShiftX") * sx, dy = TuningValue("NamesTextShadowShiftY") * sy;
  if (m_bShowFPS) {
    const std::string text = FormatString("FPS: %4.1f", double(m_fFPS));
    float colour[4];
    LogoColour(*this, colour);
    const float black[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    const float shadowPos[2] = {8.0f * sx, 8.0f * sy};
    const float pos[2] = {8.0f * sx - dx, 8.0f * sy - dy};
    m_TextLayer.AddText(text.c_str(), shadowPos, black, m_fTextScale);
    m_TextLayer.AddText(text.c_str(), pos, colour, m_fTextScale);
  }

  CFadingTextList* fading = CFadingTextList::Instance();
  fading->SetShadowOffset(dx, dy);
  fading->Draw(sink);

  if (m_pMainScene) m_pMainScene->DrawObjectInformation();

  m_TextLayer.Render();
  m_TextLayer.Clear();
  m_pd3dDevice->EndScene();

  return S_OK;
}

// The host may take its window back while the scene loads, which takes
// seconds on a busy machine, and another program may destroy the engine's
// own window: nothing shows any more, and the user cannot have changed
// anything yet, so the engine ends now rather than after the load (the
// message loop's window poll would find it only then).
// So may a signal asking the engine to end (a host ending it, its module
// ended or killed, a closed session), which the message loop takes only
// after the load.
void CScreensaverApp::EndAtOnceIfAsked() {
  if (!m_pfnEndAtOnce) return;
  if (const int signal = win32::EndRequestSignal()) {
    g_Log.Printf("Signal %d while the scene loads: the engine ends now\n", signal);
    m_pfnEndAtOnce();
  }
}

void CScreensaverApp::EndAtOnceIfWindowGone() {
  if (!m_pfnEndAtOnce || !m_hWnd || !win32::FindNativeWindowGone(m_hWnd)) return;
  if (m_HostWindow)
    g_Log.Printf("The host's window 0x%lx is gone while the scene loads\n", m_HostWindow);
  else
    g_Log.Printf("The engine's window was destroyed by another program while the scene loads\n");
  m_pfnEndAtOnce();
}

void CScreensaverApp::RenderLoadingScreen(unsigned steps) {
  EndAtOnceIfAsked();
  if (GetTickCount() - m_dwWindowAsked >= kWindowAskMs) {
    m_dwWindowAsked = GetTickCount();
    EndAtOnceIfWindowGone();
  }
  m_nLoadingStep += steps;
  const unsigned percentage = shell::LoadingPercentage(m_nLoadingStep, m_nLoadingTotal);
  if (percentage == 100 && m_bLoadingScreenHeld && m_nLastPercentage != 100) {
    m_bLastLoadingFrameDue = true;
    return;
  }
  DrawLoadingFrame(percentage);
  if (!m_bLoadingScreenHeld && m_nLoadingStep == m_nLoadingTotal && m_pLogo) {
    m_pLogo->Release();
    m_pLogo = nullptr;
  }
}

void CScreensaverApp::FinishLoadingScreen() {
  m_bLoadingScreenHeld = false;
  if (m_bLastLoadingFrameDue) DrawLoadingFrame(100);
  m_bLastLoadingFrameDue = false;
  if (m_pLogo) {
    m_pLogo->Release();
    m_pLogo = nullptr;
  }
}

void CScreensaverApp::PrepareFirstFrame() {
  if (!m_bLoadingScreenHeld) return;
  // The first frame, rendered and not shown as ever, is drawn here, behind
  // the loading screen: the GL driver compiles the programs of its draws
  // while the loading screen still shows, and the scene's time starts with
  // the loading screen's last frame, so that the next frame is shown.
  bool drawn = false;
  if (m_pd3dDevice && m_pMainScene && !FirstFrameDone()) {
    m_pGlobalTimer->Update();
    // The load's last step, and its longest (seconds, more on a busy
    // machine), is one draw that asks nothing: a thread of its own asks
    // meanwhile, as the loading screen does between steps.
    g_Log.Printf("The first frame is drawn behind the loading screen\n");
    std::mutex lock;
    std::condition_variable done;
    bool drawing = true;
    std::thread lookout([&] {
      std::unique_lock<std::mutex> held(lock);
      while (!done.wait_for(held, std::chrono::milliseconds(kWindowAskMs), [&] { return !drawing; })) {
        held.unlock();
        EndAtOnceIfAsked();
        EndAtOnceIfWindowGone();
        held.lock();
      }
    });
    HoldFirstFrameForTests();
    // A failure leaves the first frame to the loop, which ends on it.
    drawn = SUCCEEDED(DrawFrame());
    {
      std::lock_guard<std::mutex> held(lock);
      drawing = false;
    }
    done.notify_one();
    lookout.join();
  }
  FinishLoadingScreen();
  if (drawn) StartSceneTime();
}

void CScreensaverApp::DrawLoadingFrame(unsigned percentage) {
  if (percentage <= 100 && percentage != m_nLastPercentage && m_pd3dDevice) {
    m_nLastPercentage = percentage;
    const float width = float(m_d3dpp.BackBufferWidth), height = float(m_d3dpp.BackBufferHeight);
    const float sx = m_fLayoutScaleX, sy = m_fLayoutScaleY;
    const float sx8 = width / 800.0f, sy6 = height / 600.0f;

    m_pd3dDevice->Clear(0, nullptr, D3DCLEAR_TARGET | (m_d3dpp.EnableAutoDepthStencil ? D3DCLEAR_ZBUFFER : 0),
                        0xFF000000, 1.0f, 0);
    m_pd3dDevice->BeginScene();

    if (!m_bLogoSetUp) {
      m_bLogoSetUp = true;
      D3DXIMAGE_INFO info{};
      CRenderDevice* device = CRenderDevice::Instance();
      if (FAILED(device->CreateLogoTexture(&info))) device->CreateTextureFromResource(&info);
      // The render device keeps the logo in g_pLogoTexture; the loading
      // screen takes it over.
      m_pLogo = g_pLogoTexture;
      g_pLogoTexture = nullptr;
      if (m_pLogo) {
        float a = sx, b = sy;
        if (sx > 1.0f) {
          a = 1.0f;
          b = sy / sx;
        }
        a = a / (GetMonitorAspectRatio() * 0.75f);
        const float logoWidth = float(int(float(info.Width) * a)), logoHeight = float(int(float(info.Height) * b));
        const float left = (width - logoWidth) * 0.5f, top = (height - logoHeight) * 0.5f;
        m_LogoRect = RECT{LONG(left), LONG(top), LONG(left + logoWidth), LONG(top + logoHeight)};
      }
    }
    if (m_pLogo) DrawOverlayPanel(m_LogoRect, m_pd3dDevice, m_pLogo, D3DBLEND_INVSRCALPHA, 0xFFFFFFFF);

    m_TextLayer.Clear();
    const std::string text = FormatTranslated(Translate("Loading... %.1i%%"), "Loading... %.1i%%", int(percentage));
    const float pos[2] = {400.0f * sx8, 470.0f * sy6};
    const float align[2] = {0.5f, 0.5f};
    m_TextLayer.AddTextAligned(text.c_str(), pos, align, m_TextColor, 1.5f * m_fTextScale);
    if (!m_bWallpaperMode) DrawKeyHelp(D3DCOLOR_ARGB(255, 140, 140, 140), 37, 645, 15);

    CRenderDevice* cache = CRenderDevice::Instance();
    cache->PushStates();
    m_pd3dDevice->SetTexture(0, nullptr);
    m_pd3dDevice->SetTexture(1, nullptr);
    cache->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    cache->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    cache->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    cache->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    cache->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    cache->SetRenderState(D3DRS_ZENABLE, FALSE);
    cache->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    m_pd3dDevice->SetVertexShader(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
    m_pd3dDevice->SetPixelShader(0);

    struct Vertex {
      float x, y, z, rhw;
      D3DCOLOR colour;
    };
    static_assert(sizeof(Vertex) == 20, "pre-transformed vertices of 20 bytes");
    const WORD indices[6] = {0, 1, 2, 0, 2, 3};
    const float top = 499.0f * sy6, bottom = 499.0f * sy6 + 0.002f * height;
    auto quad = [&](float left, float right, D3DCOLOR colour) {
      const Vertex corners[4] = {{left, top, 0.0f, 1.0f, colour},
                                 {right, top, 0.0f, 1.0f, colour},
                                 {right, bottom, 0.0f, 1.0f, colour},
                                 {left, bottom, 0.0f, 1.0f, colour}};
      m_pd3dDevice->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 4, 2, indices, D3DFMT_INDEX16, corners,
                                           sizeof(Vertex));
    };
    quad(330.0f * sx8, 470.0f * sx8, D3DCOLOR_ARGB(255, 140, 140, 140));
    quad(330.0f * sx8, 330.0f * sx8 + 1.4f * float(percentage) * sx8, 0xFFFFFFFF);

    m_TextLayer.Render();
    m_pd3dDevice->EndScene();
    m_pd3dDevice->Present(nullptr, nullptr, nullptr, nullptr);
    cache->PopStates();
    m_TextLayer.Clear();
    if (m_nLoadingFrames == 0) g_Log.Printf("The loading screen shows\n");
    if (percentage == 100) g_Log.Printf("The loading screen shows its last frame\n");
    ++m_nLoadingFrames;
  }
}

void CScreensaverApp::DrawKeyHelp(D3DCOLOR colour, unsigned x, unsigned y, unsigned lineHeight) {
  const float sx = m_fLayoutScaleX, sy = m_fLayoutScaleY;
  const float f = GetFontScale();
  const int keyX = int(float(x) * sx), helpX = int(sx * 20.0f + float(keyX));
  float lineY = float(int(float(y) * sy));
  const int step = int(float(lineHeight) * sy + 2.0f * f);
  float rgba[4];
  Unpack(colour, rgba);
  const float align[2] = {0.0f, 1.0f};
  for (const KeyBinding& binding : m_KeyBindings) {
    if (binding.keyName.empty() || binding.helpText.empty()) continue;
    const float keyPos[2] = {float(keyX), lineY};
    const float helpPos[2] = {float(helpX), lineY};
    m_TextLayer.AddTextAligned(binding.keyName.c_str(), keyPos, align, rgba, m_fTextScale);
    m_TextLayer.AddTextAligned(binding.helpText.c_str(), helpPos, align, rgba, m_fTextScale);
    lineY += float(step);
  }
}
