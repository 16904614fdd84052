// The sound glue: starting the sound device for sounds and for music,
// loading sounds, volumes, silence on request, the listener at the camera,
// and the sounds' part of the clean-up.
#include <cstring>

#include "shell/ScreensaverApp.h"
#include "shell/ShellSettings.h"
#include "sound/MusicPlayer.h"
#include "utils/Log.h"

namespace {
// One start of the sound device; "Warning: DirectSound init failed!" and the
// setting switched off (in memory only) when it fails.
bool StartDirectSound(HWND window) {
  g_bAllowHardwareBuffers = true;
  // The sound layer's objects need no COM apartment.
  return SUCCEEDED(InitDirectSound(window));
}
}  // namespace

// Each half runs once per pending flag, which is cleared first so that a repeated call does
// nothing, even after a failure. Sounds come before music, because the music half reuses the
// device if the sound half has started it.
void CScreensaverApp::InitSound() {
  if (m_bSoundStartPending) {
    m_bSoundStartPending = false;
    const bool started = !GetIntSetting("DisableSound") && StartDirectSound(m_hWnd);
    if (!started) {
      if (!GetIntSetting("DisableSound")) {
        g_Log.Printf("Warning: DirectSound init failed!\n");
        m_Settings.GetValue("DisableSound") = CRegistryValue(1);
      }
    } else {
      m_bDirectSoundReady = true;
      float length = 0.0f;
      // The factor is metres per scene unit, the inverse of the scene's metre length: 50 units to
      // a metre give 0.02. A length of 0 or less is skipped before the division.
      if (m_pMainScene && m_pMainScene->GetMeterLength(length) && length > 0.0f &&
          FAILED(SetDistanceFactor(1.0f / length)))
        g_Log.Printf("Error in %s, line %u\n", __FILE__, unsigned(__LINE__));
    }
  }
  if (m_bMusicStartPending) {
    m_bMusicStartPending = false;
    m_pMusicPlayer = new CMusicPlayer;
    if (GetIntSetting("DisableMusic")) return;
    // With sounds disabled and music wanted, the device is started here. m_bDirectSoundReady stays
    // false then, so LoadSound still loads nothing.
    if (!m_bDirectSoundReady && !GetDirectSound() && !StartDirectSound(m_hWnd)) {
      if (!GetIntSetting("DisableMusic")) {
        g_Log.Printf("Warning: DirectSound init failed!\n");
        m_Settings.GetValue("DisableMusic") = CRegistryValue(1);
      }
      return;
    }
    m_bMusicEnabled = true;
  }
}

// The object is returned and kept in m_Sounds even when the device is not ready or the load fails,
// so callers get no null. The list owns it: DeleteSounds deletes it, and callers must not.
SoundObject* CScreensaverApp::LoadSound(const char* fileName, WORD resourceId, bool is3D) {
  SoundObject* sound = new SoundObject;
  if (m_bDirectSoundReady) {
    if (fileName) g_Log.Printf("Loading sound %s\n", fileName);
    const int reader = shell::SoundReaderKind(fileName);
    if (FAILED(sound->Load(fileName, resourceId, reader, is3D))) {
      g_Log.Printf("Error in %s, line %u\n", __FILE__, unsigned(__LINE__));
    } else if (FAILED(sound->SetVolume(uint32_t(GetIntSetting("SoundsVolumePercentage"))))) {
      g_Log.Printf("Error in %s, line %u\n", __FILE__, unsigned(__LINE__));
    }
  }
  m_Sounds.push_back(sound);
  return sound;
}

// The percentage scales the user's setting instead of replacing it: 50 with a setting of 80 gives
// 40.
void CScreensaverApp::SetSoundsVolume(uint32_t percent, bool only3D) {
  const float volume = float(percent) / 100.0f * float(GetIntSetting("SoundsVolumePercentage"));
  for (SoundObject* sound : m_Sounds)
    if (sound && (!only3D || sound->Is3D())) sound->SetVolume(uint32_t(volume));
}

// A nonzero wParam mutes sounds and music, and zero brings both back to the user's settings.
bool CScreensaverApp::SetSilence(HWND, UINT, WPARAM wParam, LPARAM) {
  const uint32_t music = wParam ? 0u : uint32_t(GetIntSetting("MusicVolumePercentage"));
  SetSoundsVolume(wParam ? 0 : 100, false);
  if (m_pMusicPlayer) {
    m_pMusicPlayer->m_nPlayerVolume = music;
    m_pMusicPlayer->ApplyVolume();
  }
  return false;
}

void CScreensaverApp::UpdateSounds() {
  SoundObject::UpdateAll();
  D3DVECTOR position, front, top;
  if (!m_pMainScene || !m_pMainScene->GetListener(position, front, top)) return;
  const D3DVECTOR still = {0.0f, 0.0f, 0.0f};
  SetListenerParameters(position, still, front, top, 0.0f);
}

void CScreensaverApp::DeleteSounds() {
  // Entries become null but stay in the list, which is why SetSoundsVolume tests each pointer.
  for (SoundObject*& sound : m_Sounds) {
    delete sound;
    sound = nullptr;
  }
  delete m_pMusicPlayer;
  m_pMusicPlayer = nullptr;
}
