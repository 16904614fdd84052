// The engine program's application over the frame, until the screensaver
// shell and the product scene take its place: it opens the log, reads the
// monitor settings, runs full screen in the desktop's mode (or inside a
// host's window), fades a cleared frame in over three seconds, and ends on
// the input that ends a screensaver.
#pragma once

#include <memory>
#include <string>

#include "d3dapp/D3DApp.h"

class CLanguageTable;

class CEngineApplication : public CD3DApplication {
 public:
  CEngineApplication();
  ~CEngineApplication() override;

  // A host's window (an X window id) to run inside instead of a window of
  // its own; 0 for none. Set before Create.
  unsigned long m_HostWindow = 0;

  HRESULT Create(HINSTANCE instance) override;
  HRESULT InitSceneOnce() override;
  HRESULT AdvanceScene() override;
  HRESULT Render() override;
  LRESULT HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;
  std::string Translate(std::string text) override;

  // The colour the frame is cleared to.
  static constexpr D3DCOLOR kClearColour = 0xFF102A44;
  // Seconds of the fade-in from black.
  static constexpr float kFadeInSeconds = 3.0f;

 protected:
  // Ends the run: no further frame, and the frame's close path.
  void Close();
  bool m_bFrameBegun = false;
  // Mouse movement ends the run only when the setting does not disable it.
  bool m_bCloseOnMouseMove = false;
  int m_nFirstMouseX = -1;
  int m_nFirstMouseY = -1;
  std::unique_ptr<CLanguageTable> m_pLanguage;
  bool m_bLanguageSelected = false;
};
