// The screensaver application over an empty scene, for the tests of the
// program's shell behaviour (life cycle, input, hot keys, loading screen,
// fade quad) without the clock scene's loading time. It takes its settings'
// defaults from the hardware, fades the picture, the sounds and the music in
// over three seconds, plays the built-in music (or the user's playlist) and
// the ambient water and clock sounds, and otherwise shows the cleared frame.
#pragma once

#include "d3d8.h"
#include "shell/ScreensaverApp.h"

class CEmptySceneApplication : public CScreensaverApp {
 public:
  CEmptySceneApplication();

  void DeclareSettings() override;
  HRESULT LoadScene() override;
  void InitSound() override;
  HRESULT AdvanceScene() override;
  void UpdateAndDrawScene() override;
  void DeleteSceneObjects() override {}
  // The report of the instance a crashed run started (ErrorReport.h).
  void ShowErrorReport(const std::string& logText) override;

  // The colour the empty scene is cleared to.
  static constexpr D3DCOLOR kClearColour = 0xFF102A44;
  // Seconds of the fade-in from black.
  static constexpr float kFadeInSeconds = 3.0f;

  SoundObject* m_pAmbientSound = nullptr;
  SoundObject* m_pClockSound = nullptr;

 private:
  bool m_bMusicStarted = false;
  bool m_bSceneSoundsStarted = false;
  bool m_bFadedIn = false;
};
