// The screensaver application over an empty scene, for the tests of the
// program's shell behaviour (life cycle, input, hot keys, loading screen,
// fade quad) without the clock scene's loading time. It takes its settings'
// defaults from the hardware, fades the picture in over three seconds and
// otherwise shows the cleared frame; it plays no scene sounds.
#pragma once

#include "d3d8.h"
#include "shell/ScreensaverApp.h"

class CEmptySceneApplication : public CScreensaverApp {
 public:
  CEmptySceneApplication();

  void DeclareSettings() override;
  HRESULT LoadScene() override;
  HRESULT AdvanceScene() override;
  void UpdateAndDrawScene() override;
  void DeleteSceneObjects() override {}
  // The report of the instance a crashed run started (ErrorReport.h).
  void ShowErrorReport(const std::string& logText) override;

  // The colour the empty scene is cleared to.
  static constexpr D3DCOLOR kClearColour = 0xFF102A44;
  // Seconds of the fade-in from black.
  static constexpr float kFadeInSeconds = 3.0f;
};
