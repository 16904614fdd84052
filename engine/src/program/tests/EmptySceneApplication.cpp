#include "EmptySceneApplication.h"

#include "ErrorReport.h"

#include <algorithm>
#include <cmath>

#include "d3dapp/Benchmark.h"
#include "settings/DisplayModes.h"
#include "shell/ShellSettings.h"
#include "sound/MusicPlayer.h"
#include "sound/PlayList.h"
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

void CEmptySceneApplication::InitSound() {
  CScreensaverApp::InitSound();
  if (m_bDirectSoundReady) {
    m_pAmbientSound = LoadSound("QLMR-ambient2.ogg", 201, false);
    m_pClockSound = LoadSound("QLMR-clockticks2.ogg", 202, true);
  }
  if (!m_pMusicPlayer) return;
  if (GetIntSetting("UsePlaylist") == 0) {
    m_pMusicPlayer->AddTrack("QLMR-2009-05-26.ogg", 200, CMusicPlayer::kOggTrack, 0, 100);
    return;
  }
  std::string stored;
  ReadRegistryString(HKEY_LOCAL_MACHINE, SettingsKey(), "PlayList", stored, true);
  CPlayList list;
  ReadPlayList(list, stored, "");
  for (size_t i = 0; i < list.GetCount(); ++i) {
    const std::string entry = list.GetEntry(i);
    const bool ogg = entry.size() >= 3 && entry.compare(entry.size() - 3, 3, "ogg") == 0;
    m_pMusicPlayer->AddTrack(entry, 0, ogg ? CMusicPlayer::kOggTrack : CMusicPlayer::kDirectShowTrack, 0, 100);
  }
}

HRESULT CEmptySceneApplication::AdvanceScene() {
  // The scene timer started with the object; the frame resets the global
  // time under it when the device is made, which can leave it below 0.
  const float t = std::max(0.0f, m_SceneTimer.GetTime());
  if (t < kFadeInSeconds) {
    const float f = t / kFadeInSeconds;
    const float fade = sinf(f * 3.1415927f / 2.0f);
    m_fFadeLevel = fade;
    if (m_bDirectSoundReady) SetSoundsVolume(uint32_t(f * 100.0f));
    if (m_bMusicEnabled && m_pMusicPlayer) {
      m_pMusicPlayer->m_nPlayerVolume = uint32_t(float(unsigned(GetIntSetting("MusicVolumePercentage"))) * fade);
      m_pMusicPlayer->ApplyVolume();
      if (!m_bMusicStarted) {
        m_bMusicStarted = true;
        m_pMusicPlayer->m_nPlayerVolume = 0;
        m_pMusicPlayer->ApplyVolume();
        m_pMusicPlayer->Play(GetIntSetting("UsePlaylist") == 0, false);
      }
    }
  } else if (!m_bFadedIn) {
    m_bFadedIn = true;
    m_fFadeLevel = 1.0f;
    if (m_bDirectSoundReady) SetSoundsVolume(100);
  }
  if (m_bDirectSoundReady && !m_bSceneSoundsStarted) {
    m_bSceneSoundsStarted = true;
    if (m_pAmbientSound) m_pAmbientSound->PlayBuffer(true);
    if (m_pClockSound) m_pClockSound->PlayBuffer(true);
  }
  if (m_pMusicPlayer) m_pMusicPlayer->Update();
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
