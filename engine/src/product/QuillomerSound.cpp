// The scene's sounds: the ambient water everywhere, the clock's ticking at
// the dial in 3D, and the music's track list (the built-in track or the
// user's playlist).
#include "product/Quillomer.h"
#include "scene/Object.h"
#include "scene/Scene.h"
#include "settings/RegistryTree.h"
#include "sound/MusicPlayer.h"
#include "sound/PlayList.h"
#include "sound/SoundObject.h"
#include "utils/Log.h"

void CQuillomer::InitSound() {
  try {
    CScreensaverApp::InitSound();
    if (m_bDirectSoundReady) {
      m_pAmbientSound = LoadSound("QLMR-ambient2.ogg", 201, false);
      m_pClockSound = LoadSound("QLMR-clockticks2.ogg", 202, true);
      PlaceClockSound();
    }
    // The track list is filled whether or not music plays: the player is
    // started only when it does.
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
      // Only a lower-case "ogg" ending goes to the Ogg streamer.
      const bool ogg = entry.size() >= 3 && entry.compare(entry.size() - 3, 3, "ogg") == 0;
      // Opened beside the loading: a large or slow file holds up nothing.
      m_pMusicPlayer->AddTrackLater(entry, ogg ? CMusicPlayer::kOggTrack : CMusicPlayer::kDirectShowTrack, 0, 100);
    }
  } catch (...) {
    m_bDirectSoundReady = false;
    m_bMusicEnabled = false;
    g_Log.Printf("EXCEPTION: Sounds initialization failed\n");
  }
}

void CQuillomer::PlaceClockSound() {
  if (!m_pClockSound) return;
  Scene* scene = GetScene();
  const Object* face = scene ? scene->FindObject("W_face01") : nullptr;
  if (!face) {
    // Without the dial the ticking stays where the sound object put it.
    g_Log.Printf("Error: the clock face \"W_face01\" is not in the scene; the clock sound is not placed\n");
    return;
  }
  const D3DVECTOR position = {face->m_World._41, face->m_World._42, face->m_World._43};
  const D3DVECTOR still = {0.0f, 0.0f, 0.0f};
  const float maxDistance = TuningValue("Sounds.ClockSoundMaxDist");
  const float minDistance = TuningValue("Sounds.ClockSoundMinDist");
  m_pClockSound->SetObjectProperties(position, still, minDistance, maxDistance);
}

void CQuillomer::StartSceneSounds() {
  if (!m_bDirectSoundReady) return;
  if (!m_bAmbientStarted && m_pAmbientSound) {
    m_bAmbientStarted = true;
    m_pAmbientSound->PlayBuffer(true);
  }
  if (!m_bClockSoundStarted && m_pClockSound) {
    m_bClockSoundStarted = true;
    m_pClockSound->PlayBuffer(true);
  }
}
