// The screensaver application: what every screensaver of this engine needs
// beside its scene, between the application frame and the product class.
// It fixes the order of start-up and shut-down (single instance, log, tuning
// values, settings, window and device, fonts, gamma, texture quality, key
// bindings, the product's scene with the loading screen, sounds), draws the
// overlays over the product's picture (tuning editor, frame rate, fading
// help, object information), ends the run on user input and writes back the
// two settings its hot keys toggle.
//
// The product derives from it and fills in LoadScene, UpdateAndDrawScene,
// DeleteSceneObjects and AdvanceScene (its per-frame control); the calls into
// the scene go through CShellScene.
//
// Does not: enter the wallpaper mode (nothing sets the frame's flag; its
//   start-up entry, settings start and desktop calls exist, its tray icon,
//   balloon and menu have no notification area here and log and fail),
//   show the error report of a crashed run
//   (a "/SHOWEXCEPTION" start ends with E_FAIL),
//   or keep a debug console (its layout is kept, nothing draws it).
//
// Sections of the implementation: ScreensaverApp.cpp (life cycle and
// settings), ScreensaverAppDevice.cpp (device objects and render states),
// ScreensaverAppRender.cpp (render hook, loading screen, key help),
// ScreensaverAppInput.cpp (messages, keys, help), ScreensaverAppSound.cpp
// (sound glue), ScreensaverAppLanguage.cpp (language and fonts).
#pragma once

#include <atomic>
#include <boost/function.hpp>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "d3dapp/BitmapFont.h"
#include "d3dapp/D3DApp.h"
#include "d3dapp/TexMap.h"
#include "d3dapp/TextLayer.h"
#include "settings/RegistryTree.h"
#include "shell/ShellScene.h"
#include "sound/SoundObject.h"
#include "utils/Timer.h"
#include "utils/TuningControl.h"

class CMusicPlayer;
class CRenderDevice;
class CLanguageTable;
class RenderToDesktop;

struct KeyBinding {
  UINT key;
  UINT message;
  boost::function<bool(UINT)> action;
  std::string keyName;
  std::string helpText;
  UINT argument;
};

class CScreensaverApp : public CD3DApplication,
                        public TuningControl::CChangeHandler,
                        public SoundObject::CLoadingProgressHandler,
                        public Map::CTextureSizeModifier {
 public:
  CScreensaverApp();
  ~CScreensaverApp() override;

  // ---- Life cycle
  HRESULT Create(HINSTANCE instance) override;
  HRESULT InitSceneOnce() override;
  int Run() override;
  HRESULT InitDeviceObjects() override;
  HRESULT Render() override;
  // Lets go of the text layer's buffers and the logo before a device reset.
  HRESULT InvalidateDeviceObjects() override;
  HRESULT DeleteDeviceObjects() override;
  LRESULT HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;
  std::string Translate(std::string text) override;
  void OnBenchmarkEnd() override;

  // ---- The product's part
  virtual HRESULT LoadScene() = 0;
  virtual void UpdateAndDrawScene() = 0;
  virtual void DeleteSceneObjects() = 0;

  // ---- Settings
  virtual void DeclareSettings();
  virtual void ReadSettings();
  virtual void ApplyBenchmarkOptions();
  void ApplyDesktopResolution();
  // What the user changed during the run goes back to the settings: the
  // frame-rate overlay and the letterbox when toggled (the device's clean-up
  // does it), the tuning values when an external control file was loaded
  // (the end of Run does it). Each save holds m_SaveLock.
  void WriteBackToggledSettings();
  void SaveTuningValues();
  // The end without a display, on whichever thread finds the X server gone:
  // waits for a save under way (the main thread's), saves the toggled
  // settings and the tuning values as the editor's last change left them,
  // and keeps the lock, so that no save begins, to be cut off, before the
  // process ends.
  void SaveAndStopSaving();
  int GetIntSetting(const char* name) const;
  // The first value of a tuning leaf (created with 0.0 when missing).
  float TuningValue(const char* name) { return *m_Tuning.GetValuePtr(name); }
  // HKEY_LOCAL_MACHINE "Software\Korvimane\" + title.
  std::string SettingsKey() const;

  // ---- Device objects
  float GetMonitorAspectRatio();
  virtual void SetupRenderStates();
  void ModifyTextureSize(const std::string& fileName, uint32_t& width, uint32_t& height) override;
  void SetConsoleLayout(float x, float y, float lineHeight);

  // ---- Loading screen and overlays
  virtual void RenderLoadingScreen(unsigned steps);
  // The scene drawn once, not shown, then the loading screen's last frame.
  void PrepareFirstFrame() override;
  // While the scene loads: a request to end, or the window gone (asked of
  // the X server), ends the engine at once through m_pfnEndAtOnce.
  void EndAtOnceIfAsked();
  void EndAtOnceIfWindowGone();
  // Shows the loading screen's last frame if its step came while it was
  // held, and lets the logo go.
  void FinishLoadingScreen();
  // One loading frame at that percentage, unless it is the one shown.
  void DrawLoadingFrame(unsigned percentage);
  // Each loaded scene entry or sound chunk advances the loading screen.
  void OnLoadingProgress(int current, int total) { RenderLoadingScreen(1); }
  void OnProgress(int32_t done, int32_t total) override { RenderLoadingScreen(1); }
  virtual void DrawKeyHelp(D3DCOLOR colour, unsigned x, unsigned y, unsigned lineHeight);

  // ---- Input
  virtual bool OnKey(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  virtual bool OnMouseMove(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  // Where the pointer rests on the screen when the first frame begins: a
  // move ends the run only once the pointer stands elsewhere.
  void TakePointerRest();
  virtual bool OnHotKey(UINT key);
  virtual void ShowHelp();
  virtual int GetHelpAlpha();
  virtual bool OnCameraKey(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  virtual bool OnTuningKey(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  virtual void AddKeyBinding(UINT key, UINT unused, UINT message, const std::string& keyName,
                             const std::string& helpText, const boost::function<bool(UINT)>& action, UINT argument);
  // Ends the run: no further frame, and the frame's close path.
  void Close();

  // ---- Sound
  virtual void InitSound();
  SoundObject* LoadSound(const char* fileName, WORD resourceId, bool is3D);
  virtual void SetSoundsVolume(uint32_t percent, bool only3D = false);
  virtual bool SetSilence(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  virtual void UpdateSounds();
  virtual void DeleteSounds();

  // ---- Wallpaper mode (ScreensaverAppWallpaper.cpp); reached only through
  // the frame's wallpaper flag, which nothing sets.
  // The tray icon's record as AddTrayIcon fills it.
  struct TrayIconData {
    uint32_t cbSize = 0;
    HWND hWnd = nullptr;
    UINT uID = 0;
    UINT uFlags = 0;
    UINT uCallbackMessage = 0;
    std::string szTip;
  };
  static constexpr UINT kTrayMessage = WM_USER + 1000;
  bool AddTrayIcon();
  void RemoveTrayIcon();
  void RestoreTrayIcon();
  void ShowTrayBalloon(const std::string& text, float seconds);
  // 0 when the message was taken, -1 otherwise.
  int OnTrayMessage(HWND window, UINT message, LPARAM lParam);
  void StartWallpaper();
  void StopWallpaper();
  bool IsWallpaperReplaced();
  bool IsStopped() const { return !m_bActive; }
  void LoadAutostart();
  void SaveAutostart();
  TrayIconData m_TrayIcon;
  UINT m_uTaskbarCreatedMsg = 0;
  bool m_bAutostart = false;
  bool m_bAutostartChanged = false;
  std::string m_strWallpaperTitle;
  // The desktop-wallpaper record; made when the mode starts.
  std::shared_ptr<RenderToDesktop> m_pDesktopWallpaper;

  // ---- Language and fonts
  virtual std::string GetLanguage();
  void LoadFonts();
  float GetFontScale();

  void OnTuningChanged(const std::string& path, const float& value) override {}

  // ---- Identity
  std::string m_strName = "Simple";
  std::string m_strTitle = "Simple 3D Screensaver";
  std::string m_strFileVersion;
  // A host's window (an X window id) to run inside; 0 for none, or
  // kNoWindowId when the host's text (m_HostWindowText) names no X window
  // id at all. Set before Create.
  static constexpr unsigned long kNoWindowId = ~0ul;
  unsigned long m_HostWindow = 0;
  std::string m_HostWindowText;
  // The crash callback Create installs.
  void (*m_pfnCrashCallback)() = nullptr;
  // Ends the process at once, keeping what the user changed (the program's;
  // null for none): the loading screen calls it when its window (the host's
  // or its own) is gone or a signal asks the engine to end while the scene
  // loads.
  void (*m_pfnEndAtOnce)() = nullptr;
  DWORD m_dwWindowAsked = 0;  // when the loading screen last asked about its window

  bool m_bExternalTuningLoaded = false;
  HANDLE m_hMutex = nullptr;
  CBitmapFont m_Font;
  CTextLayer m_TextLayer;
  CShellScene* m_pMainScene = nullptr;  // owned
  CMusicPlayer* m_pMusicPlayer = nullptr;
  std::vector<SoundObject*> m_Sounds;
  bool m_bMusicStartPending = true;
  bool m_bMusicEnabled = false;
  bool m_bSoundStartPending = true;
  bool m_bDirectSoundReady = false;
  CRegistryTree m_Settings;
  float m_fGamma = 1.0f;
  // Held by each save of what the user changed, and while a hot key toggles
  // one of the settings saved, so that the end without a display reads and
  // writes them whole from another thread. No thread holds it while it talks
  // to X (where a thread that finds the server gone stays for good), so the
  // end never waits for such a thread.
  std::mutex m_SaveLock;
  // Set when the end without a display begins, before it waits for a save
  // under way (the display test of that end waits for it).
  std::atomic<bool> m_bEndBegun{false};
  int m_bShowFPS = 0;
  bool m_bShowFPSChanged = false;
  bool m_bWidescreenChanged = false;
  // The tuning values as the editor's last change left them (the main
  // thread's tree is not read from another thread); empty before one.
  std::string m_EditedTuningValues;
  CRenderDevice* m_pRenderDevice = nullptr;
  CLocalTimer m_SceneTimer;
  unsigned m_nLoadingStep = 0;
  unsigned m_nLoadingTotal = 0;
  float m_fAspectRatio = 4.0f / 3.0f;
  bool m_bWidescreenEmulation = false;
  bool m_bWideMonitor = false;
  D3DVIEWPORT8 m_FullViewport{};
  D3DVIEWPORT8 m_LetterboxViewport{};
  float m_FontScales[4] = {1.5f, 1.35f, 1.2f, 1.1f};
  bool m_bFrameBegun = false;
  int m_bHighQualityTextures = 1;
  TuningControl::CControl m_Tuning;
  // The pointer's rest on the screen, and how many placements of the
  // program's own (win32::CursorPlacements) it has taken in.
  bool m_bPointerRestKnown = false;
  POINT m_PointerRest{0, 0};
  unsigned m_nPointerPlacements = 0;
  std::vector<KeyBinding> m_KeyBindings;
  float m_fTextScale = 1.0f;
  float m_TextColor[4] = {110.0f / 255.0f, 110.0f / 255.0f, 110.0f / 255.0f, 1.0f};
  int m_ConsoleLayout[3] = {0, 0, 0};

 protected:
  // The error-report start ("/SHOWEXCEPTION"): given the previous run's log.
  virtual void ShowErrorReport(const std::string& logText) {}

  std::string m_WindowTitle;
  // Writes the toggled settings back; m_SaveLock is held. ownSave: the
  // run's own save, not the end's.
  void WriteToggledSettings(bool ownSave);
  // For the display test of an end during a save: see the definition.
  void LetTheEndBeginDuringThisSave();
  // For the display test of the window's end during the load's last step:
  // see the definition.
  void HoldFirstFrameForTests();
  // Loading screen: the last percentage drawn (255: none yet), the logo.
  unsigned m_nLastPercentage = 255;
 public:
  // Loading frames drawn and presented.
  unsigned m_nLoadingFrames = 0;

 protected:
  IDirect3DTexture8* m_pLogo = nullptr;
  bool m_bLogoSetUp = false;
  // Until the first frame is prepared the loading screen holds its last
  // frame (100 %) back, so that the screen shows nothing new between it and
  // the scene; the frame is due once its step came.
  bool m_bLoadingScreenHeld = true;
  bool m_bLastLoadingFrameDue = false;
  RECT m_LogoRect{};
  // Help: its clock, and the delay and duration after its last line.
  CLocalTimer m_HelpTimer;
  bool m_bHelpFirstCall = true;
  float m_fHelpDelay = 0.0f;
  float m_fHelpDuration = 7.0f;
  bool m_bLanguageSelected = false;
  CLanguageTable* m_pLanguageTable = nullptr;
};

// printf-style formatting of the translated text when it asks for exactly
// the arguments of the English one, else of the English text (logged).
std::string FormatTranslated(const std::string& translated, const char* english, ...);
