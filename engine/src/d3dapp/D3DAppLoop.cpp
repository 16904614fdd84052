// The message loop and the frame step.
#include "d3dapp/Benchmark.h"
#include "d3dapp/D3DApp.h"
#include "d3dapp/FrameClock.h"
#include "d3dapp/RenderDevice.h"
#include "d3dapp/TextLayer.h"
#include "utils/Log.h"
#include "utils/Timer.h"

int CD3DApplication::Run() {
  MSG msg;
  msg.message = WM_NULL;
  PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
  msg.message = WM_NULL;
  while (msg.message != WM_QUIT) {
    if (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    } else {
      if (m_bActive && m_bReady) {
        if (ShouldRenderFrame()) {
          const HRESULT hr = StepFrame();
          if (FAILED(hr) || (m_pBenchmark && m_dwRenderedFrames >= m_pBenchmark->m_FrameLimit)) {
            m_bActive = FALSE;
            PostMessageA(m_hWnd, WM_CLOSE, 0, 0);
          }
        } else {
          m_pfnSleep(1);
        }
        MonitorPowerOffStep();
      } else {
        m_pfnSleep(100);
      }
      // A pass that handled a message skips this: a WM_CLOSE it posted is
      // taken before another suspend is tried.
      SystemSuspendStep();
    }
    if (m_bMonitorOff) m_pfnSleep(500);
  }
  if (m_pBenchmark) {
    OnBenchmarkEnd();
    brEndRun();
  }
  return int(msg.wParam);
}

bool CD3DApplication::ShouldRenderFrame() {
  CFrameClock& clock = CFrameClock::Instance();
  if (!m_bShouldRenderStarted) {
    m_bShouldRenderStarted = true;
    m_fLastRenderedTime = clock.ApplicationTime();
  }
  const double now = clock.ApplicationTime();
  if (now - m_fLastRenderedTime > 1.0 / m_fMaxFrameRate) {
    m_fLastRenderedTime = now;
    return true;
  }
  return false;
}

HRESULT CD3DApplication::StepFrame() {
  HRESULT hr = m_pd3dDevice->TestCooperativeLevel();
  if (FAILED(hr)) {
    // A lost device is never reset: nothing is drawn from now on until the
    // engine ends.
    if (hr == D3DERR_DEVICELOST || hr == D3DERR_DEVICENOTRESET) return S_OK;
    return hr;
  }
  m_pGlobalTimer->Update();
  CFrameClock& clock = CFrameClock::Instance();
  if (clock.ElapsedTime() == 0.0f && m_bAdvanceScene) return S_OK;

  if (FAILED(hr = DrawFrame())) return hr;

  // The first frame is rendered but not shown: scene time starts after it.
  if (!m_bFirstFrameDone) {
    StartSceneTime();
    return S_OK;
  }

  m_pd3dDevice->BeginScene();
  // The queued overlay: debug lines and text of every module.
  CTextRenderer::Instance()->Render();
  m_pd3dDevice->EndScene();
  // Real seconds since the first frame: the scene's clock of a benchmark run
  // steps by a fixed amount per frame and says nothing of the frame rate.
  if (m_pBenchmark) brFrameTime(m_pPerformanceClock->GetPreciseTime());
  m_pd3dDevice->Present(nullptr, nullptr, nullptr, nullptr);
  if (!m_bFirstFrameShown) {
    m_bFirstFrameShown = true;
    g_Log.Printf("The first scene frame shows\n");
  }
  return S_OK;
}

HRESULT CD3DApplication::DrawFrame() {
  HRESULT hr = S_OK;
  if (m_bAdvanceScene || m_bSingleStep) {
    if (FAILED(hr = AdvanceScene())) return hr;
    m_bSingleStep = FALSE;
  }
  CFrameClock& clock = CFrameClock::Instance();
  const double began = clock.AbsoluteTime();
  if (FAILED(hr = Render())) return hr;

  DrawFadeQuad(m_pd3dDevice, float(m_d3dpp.BackBufferWidth), float(m_d3dpp.BackBufferHeight), 1.0f - m_fFadeLevel);

  ++m_dwRenderedFrames;
  m_FrameRate.AddFrame(began, clock.AbsoluteTime());
  m_fFPS = m_FrameRate.Current();
  return S_OK;
}

void CD3DApplication::StartSceneTime() {
  m_bFirstFrameDone = true;
  m_pGlobalTimer->Resume();
  m_pPerformanceClock->SetTime(0.0f);
  if (m_pBenchmark) brBeginRun();
}

void CD3DApplication::DrawFadeQuad(IDirect3DDevice8* device, float width, float height, float opacity) {
  if (opacity == 0.0f) return;
  CRenderDevice* cache = CRenderDevice::Instance();
  cache->PushStates();
  cache->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
  cache->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  cache->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  cache->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);

  // Left set after the quad: the next frame sets its own.
  D3DVIEWPORT8 viewport{0, 0, DWORD(width), DWORD(height), 0.0f, 1.0f};
  device->SetViewport(&viewport);

  cache->SetRenderState(D3DRS_ZENABLE, FALSE);
  cache->SetRenderState(D3DRS_FOGENABLE, FALSE);
  cache->SetRenderState(D3DRS_COLORVERTEX, TRUE);

  device->BeginScene();
  device->SetTexture(0, nullptr);
  cache->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  cache->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  cache->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
  cache->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  for (DWORD stage : {1u, 2u}) {
    cache->SetTextureStageState(stage, D3DTSS_COLOROP, D3DTOP_DISABLE);
    cache->SetTextureStageState(stage, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  }
  device->SetVertexShader(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
  device->SetPixelShader(0);

  struct Vertex {
    float x, y, z, rhw;
    D3DCOLOR colour;
  };
  static_assert(sizeof(Vertex) == 20, "pre-transformed vertices of 20 bytes");
  const D3DCOLOR black = D3DCOLOR(DWORD(opacity * 255.0f)) << 24;
  const Vertex quad[4] = {{-1.0f, -1.0f, 0.0f, 1.0f, black},
                          {width, -1.0f, 0.0f, 1.0f, black},
                          {width, height, 0.0f, 1.0f, black},
                          {-1.0f, height, 0.0f, 1.0f, black}};
  const WORD indices[6] = {0, 1, 2, 0, 2, 3};
  device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 4, 2, indices, D3DFMT_INDEX16, quad, sizeof(Vertex));
  device->EndScene();
  cache->PopStates();
}
