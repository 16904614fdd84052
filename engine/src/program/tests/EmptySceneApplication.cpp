#include "EmptySceneApplication.h"

#include "ErrorReport.h"

#include <algorithm>
#include <cmath>

#include "d3dapp/Benchmark.h"
#include "settings/DisplayModes.h"
#include "shell/ShellSettings.h"
#include "utils/Log.h"

CEmptySceneApplication::CEmptySceneApplication() {
  m_strName = "Quillomer ZR";
  m_strTitle = m_strName + " 3D Screensaver";
}

void CEmptySceneApplication::DeclareSettings() {
  CScreensaverApp::DeclareSettings();
  shell::HardwareFacts facts{};
  facts.vendorId = m_dwNumAdapters ? m_Adapters[0].d3dAdapterIdentifier.VendorId : 0;
  facts.pixelShaderNumber = int(D3DSHADER_VERSION_MAJOR(m_d3dCaps.PixelShaderVersion)) * 10 +
                            int(D3DSHADER_VERSION_MINOR(m_d3dCaps.PixelShaderVersion));
  // The video memory as a whole: free video memory is not reported here.
  facts.freeVideoMemoryMB = GetVideoMemorySize() >> 20;
  shell::DeclareHardwareSettings(m_Settings, facts);
}

HRESULT CEmptySceneApplication::LoadScene() {
  // No scene: the loading screen shows once, at 0 %.
  m_nLoadingTotal = 0;
  RenderLoadingScreen(0);
  return S_OK;
}

HRESULT CEmptySceneApplication::AdvanceScene() {
  // The scene timer started with the object; the frame resets the global
  // time under it when the device is made, which can leave it below 0.
  const float t = std::max(0.0f, m_SceneTimer.GetTime());
  m_fFadeLevel = t < kFadeInSeconds ? sinf(t / kFadeInSeconds * 3.1415927f / 2.0f) : 1.0f;
  return S_OK;
}

void CEmptySceneApplication::UpdateAndDrawScene() {
  D3DVIEWPORT8 viewport;
  m_pd3dDevice->GetViewport(&viewport);
  const D3DRECT area{LONG(viewport.X), LONG(viewport.Y), LONG(viewport.X + viewport.Width),
                     LONG(viewport.Y + viewport.Height)};
  m_pd3dDevice->Clear(1, &area, D3DCLEAR_TARGET, kClearColour, 1.0f, 0);
}

void CEmptySceneApplication::ShowErrorReport(const std::string& logText) {
  error_report::ShowErrorReport(SettingsKey(), logText);
}
