// Per-frame control: the fade-in of picture, sounds and music with the
// music's start, and the fixed order in which the scene advances and is
// drawn.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "d3dapp/RenderDevice.h"
#include "d3dapp/TextLayer.h"
#include "product/Quillomer.h"
#include "product/Water.h"
#include "scene/Scene.h"
#include "sound/MusicPlayer.h"
#include "utils/Log.h"

namespace {
// Seconds of the fade-in from black.
constexpr float kFadeInSeconds = 3.0f;
}  // namespace

namespace product {
unsigned ColourByte(float channel) {
  if (channel >= 1.0f) return 255;
  if (channel <= 0.0f) return 0;
  return unsigned(channel * 255.0f + 0.5f);
}
}  // namespace product

void CQuillomer::StartMusic(bool loop) { m_pMusicPlayer->Play(loop, false); }

void CQuillomer::RaiseFadeIn(float f) {
  const float fade = sinf(f * 3.1415927f / 2.0f);
  m_fFadeLevel = fade;
  // The sounds rise linearly, the picture and the music along the sine.
  if (m_bDirectSoundReady) SetSoundsVolume(uint32_t(f * 100.0f));
  if (!m_bMusicEnabled || !m_pMusicPlayer) return;
  if (m_bMusicStartDue) {
    m_bMusicStartDue = false;
    m_pMusicPlayer->m_nPlayerVolume = 0;
    m_pMusicPlayer->ApplyVolume();
    // The built-in track repeats; a playlist moves on from track to track.
    StartMusic(GetIntSetting("UsePlaylist") == 0);
  }
  const unsigned music = unsigned(GetIntSetting("MusicVolumePercentage"));
  m_pMusicPlayer->m_nPlayerVolume = uint32_t(float(music) * fade);
  m_pMusicPlayer->ApplyVolume();
}

HRESULT CQuillomer::AdvanceScene() {
  try {
    // The frame restarts the global time under the scene timer when the
    // device is made, which can leave it a little below 0.
    const float t = std::max(0.0f, m_SceneTimer.GetTime());
    if (t < kFadeInSeconds) {
      m_bFadeInEnded = false;
      RaiseFadeIn(t / kFadeInSeconds);
    } else {
      // The first frame past the fade-in can come long after its end (a
      // slow start, a frame of seconds): it ends the fade-in, so that the
      // picture, the sounds and the music reach their full levels and the
      // music has started, whatever the frames before it saw.
      if (!m_bFadeInEnded) {
        m_bFadeInEnded = true;
        RaiseFadeIn(1.0f);
        g_Log.Printf("The fade-in is over at %.1f s of scene time\n", t);
      }
      // The sounds dip to silence with the picture at every camera cut.
      if (!(TuningValue("ControlledCamera.Enable") > 0.0f))
        SetSoundsVolume(uint32_t(m_CameraSelector.GetFadeLevel() * 100.0f));
    }
    StartSceneSounds();
    if (m_pMusicPlayer) m_pMusicPlayer->Update();
  } catch (...) {
    m_bDirectSoundReady = false;
    m_bMusicEnabled = false;
    g_Log.Printf("EXCEPTION: Update sounds failed\n");
  }
  return S_OK;
}

void CQuillomer::UpdateAndDrawScene() {
  CTextRenderer::Instance()->Clear();

  const float bias = TuningValue("MipMapLODBias");
  DWORD biasBits;
  memcpy(&biasBits, &bias, sizeof(biasBits));
  for (DWORD stage = 0; stage < 4; ++stage)
    m_pRenderDevice->SetTextureStageState(stage, D3DTSS_MIPMAPLODBIAS, biasBits);

  const unsigned r = product::ColourByte(TuningValue("Ambient.r"));
  const unsigned g = product::ColourByte(TuningValue("Ambient.g"));
  const unsigned b = product::ColourByte(TuningValue("Ambient.b"));
  m_pRenderDevice->SetRenderState(D3DRS_AMBIENT, D3DCOLOR_ARGB(0xFF, r, g, b));

  Scene* scene = GetScene();
  if (!scene) return;
  UpdateCameras(*scene, m_CameraSelector, m_Tuning, m_fFadeLevel, m_pd3dDevice);
  m_Clock.UpdateClock(m_SceneTimer.GetTime());
  UpdateSnail();
  m_Modifiers.UpdateRotations(m_Tuning, m_pSnail.get());
  m_Modifiers.UpdateGrass(m_Tuning, m_SceneTimer.GetTime());
  const bool water = TuningValue("Water.Enable") != 0.0f;
  // The heights once a frame, before the caustic and the surface's passes
  // read them.
  if (water) UpdateWater();
  // The scene update draws nothing: objects reach the screen through the
  // lists.
  scene->Update();
  // After the scene's update: the caustic texture is drawn where this
  // frame's view of the objects under the water reads it.
  if (m_bEnableCaustic) UpdateCaustic();
  // The surface's depth first: what the opaque surface covers is not shaded.
  if (water) DrawWaterDepth();
  // What the surface's depth hides is not drawn at all.
  WaterCover cover;
  const bool covered = water && m_bWaterReady && m_Water.GetDepthCover(cover);
  DrawAboveWater(m_pd3dDevice, m_AboveWaterObjects, covered ? &cover : nullptr);
  DrawShadows();
  // Under the water: the refraction target (skipped when it cannot begin),
  // then the surface over the frame.
  if (water) {
    if (SUCCEEDED(m_RefractionTarget.Begin())) {
      // What no look-up of the surface reads is left unshaded.
      if (m_bWaterReady && m_RefractionTarget.useDepth)
        m_RefractionMask.Lay(m_Water, m_pd3dDevice, m_RefractionTarget.width, m_RefractionTarget.height);
      DrawUnderWater();
      m_RefractionTarget.End();
    }
    DrawWater();
  }
}
