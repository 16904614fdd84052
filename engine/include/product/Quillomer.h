// The product: the clock under water. CQuillomer is the application the
// engine program runs. Over the screensaver application it adds the product's
// settings defaults (taken from the adapter), the benchmark options, the
// quality flags that decide which effects run, the scene's loading order, the
// per-frame control (fade-in, sounds and music, the fixed order in which the
// scene advances and is drawn), the scene's two sounds and the answer to a
// changed tuning value.
//
// Sections of the implementation: Quillomer.cpp (class, settings, quality,
// loading), QuillomerFrame.cpp (per-frame control), QuillomerSound.cpp (scene
// sounds and music), QuillomerTuning.cpp (tuning changes), MainScene.cpp (the
// scene as the shell sees it).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "d3dapp/RenderToTexture.h"
#include "product/CameraSelector.h"
#include "product/Caustic.h"
#include "product/ClockHands.h"
#include "product/MainScene.h"
#include "product/ObjectLists.h"
#include "product/ProjectionShadow.h"
#include "product/RefractionMask.h"
#include "product/SceneMaterials.h"
#include "product/SceneModifiers.h"
#include "product/SnailController.h"
#include "product/TimeSource.h"
#include "product/Water.h"
#include "shell/ScreensaverApp.h"

class CBenchroveController;
class GeomObject;
class Scene;
class SoundObject;

namespace product {

// The benchmark's switches of the product's quality, as the benchmark
// controller holds them while a run is active.
struct BenchmarkQualityOptions {
  bool highQualityTextures;
  bool enableCaustic;
  bool disableBump;
  bool disableEnvBump;
};

struct QualityFlags {
  bool enableCaustic;
  bool disableBump;
  bool disableEnvBump;
  bool highQualityTextures;
};

// The flags from "GraphicsQuality" (q), the benchmark's switches when a run
// is active (null otherwise) and the adapter's pixel-shader number (major x
// 10 + minor). The hardware's limits are applied last: below 1.4 no
// environment bump maps, below 1.1 no bump maps, and without bump maps no
// environment bump maps either.
QualityFlags ChooseQualityFlags(int graphicsQuality, const BenchmarkQualityOptions* benchmark, int pixelShaderNumber);

// Which group of values a changed tuning name belongs to; the first prefix
// that matches decides.
enum class TuningGroup { kNone, kDebug, kWater, kCaustic, kRotation, kLeaves, kClockSound };
TuningGroup ClassifyTuningName(const std::string& name);

// A colour channel of the tuning values as a byte: 255 from 1.0 up, 0 from
// 0.0 down, else rounded.
unsigned ColourByte(float channel);

// The pixel-shader version as one number: 1.1 is 11, 2.0 is 20.
int PixelShaderNumber(DWORD version);

}  // namespace product

class CQuillomer : public CScreensaverApp {
 public:
  CQuillomer();
  ~CQuillomer() override;

  // ---- Settings, benchmark, quality
  void DeclareSettings() override;
  void ApplyBenchmarkOptions() override;
  // The product's frame limit and its three switches for a benchmark run:
  // "EnableCaustic" (on), "DisableBump" (off) and "DisableEnvBump" (off,
  // offered only while "DisableBump" is off).
  static void AppendBenchroveOptions(CBenchroveController* controller);
  void ReadQualitySettings();

  // ---- Loading
  HRESULT LoadScene() override;
  void DisableBumpMaps();
  // The water, refraction and caustic steps (QuillomerWater.cpp).
  HRESULT InitWater();
  // The surface placed and its heights stepped: once a frame, before the
  // caustic and the surface's passes.
  void UpdateWater();
  // The surface's first pass into the main target's depth only.
  void DrawWaterDepth();
  HRESULT DrawWater();
  void DrawUnderWater();
  HRESULT InitCaustic();
  HRESULT UpdateCaustic();
  void DeleteSceneObjects() override;

  // ---- Per frame
  HRESULT AdvanceScene() override;
  bool ShouldRenderFrame() override { return true; }
  void UpdateAndDrawScene() override;

  // ---- The snail and its shadow (QuillomerSnail.cpp)
  // Made from the tuning's path size and speed; a failed set-up is logged and
  // the snail then never moves.
  void InitSnail();
  // The tuning's speed, move and wait times and acceleration, then one step.
  void UpdateSnail();
  void InitShadows();
  void DrawShadows();

  // ---- Sounds and music
  void InitSound() override;
  void StartSceneSounds();
  // The clock's ticking at the dial "W_face01", with its distances.
  void PlaceClockSound();

  // ---- Tuning changes
  void OnTuningChanged(const std::string& name, const float& value) override;

  // Where the clock reads the local time: the system's by default.
  void SetTimeSource(CTimeSource* source);
  CTimeSource* GetTimeSource() const { return m_pTimeSource; }

  // The loaded scene (null before LoadScene).
  Scene* GetScene() const;
  // A geometry object of the scene by name; null when missing or of another
  // kind.
  GeomObject* FindGeomObject(const std::string& name) const;

  // ---- Members
  // Camera cycling: groups, cut timer, black fade.
  CameraSelector m_CameraSelector;
  // The cube maps, the metals' and the glass's effects, the specular powers.
  CSceneMaterials m_Materials;
  // The caustic projector.
  Caustic m_Caustic;
  // "Water.HighQuality." or "Water.LowQuality.", as "Water.HighQuality" says.
  std::string m_strWaterPrefix;
  // The water surface and the target the under-water objects are drawn into.
  CMultiCameraClockWater m_Water;
  RenderToTexture m_RefractionTarget;
  RefractionMask m_RefractionMask;
  bool m_bWaterReady = false;
  SoundObject* m_pAmbientSound = nullptr;
  SoundObject* m_pClockSound = nullptr;
  // Drawn into the refraction target, and straight onto the screen.
  std::vector<UnderWaterObject> m_UnderWaterObjects;
  // The under-water list in the order of this frame's refraction pass.
  std::vector<UnderWaterObject> m_UnderWaterDrawOrder;
  std::vector<GeomObject*> m_AboveWaterObjects;
  // The hands, their shadows and the moon disk (ready once all were found).
  CClockHands m_Clock;
  // The feelers' and the shell's noise rotations.
  CSceneModifiers m_Modifiers;
  // The snail crawling over its stone (null in simple mode).
  std::unique_ptr<SnailController> m_pSnail;
  // The soft shadow the snail and its shell cast onto the stone.
  CSceneShadows m_Shadows;
  bool m_bDisableBump = false;
  bool m_bDisableEnvBump = false;
  bool m_bEnableCaustic = false;
  // The adapter's pixel-shader number the quality flags were chosen with.
  int m_nPixelShaderNumber = 0;

 protected:
  CMainScene* MainScene() const { return static_cast<CMainScene*>(m_pMainScene); }
  // Plays the music player's track list from its start, looped or not.
  virtual void StartMusic(bool loop);

 private:
  // The fade-in at f (0 to 1) of its three seconds: the picture's fade
  // level along the sine, the sounds' volume along f, and the music's along
  // the sine, started by the first call while music is on.
  void RaiseFadeIn(float f);

  // Once per process run: the music's start and each scene sound's start.
  bool m_bMusicStartDue = true;
  // A frame past the fade-in has set the full levels; cleared while the
  // scene time is inside the fade-in.
  bool m_bFadeInEnded = false;
  bool m_bAmbientStarted = false;
  bool m_bClockSoundStarted = false;
  CSystemTimeSource m_SystemTime;
  CTimeSource* m_pTimeSource = &m_SystemTime;
};
