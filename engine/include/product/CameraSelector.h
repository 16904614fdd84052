// The scene's camera cycling. The package's cameras named "Camera<group>_
// <seconds>..." are shots: each belongs to a group and plays its key-frame
// flight over the given number of seconds. The selector cuts from shot to
// shot at random (every group, and every shot of a group, used equally often,
// never the same twice in a row unless it is the only one) and dips the
// picture to black around every cut.
//
// Also here: the set-up that fits the scene's cameras to the screen and
// collects the shots, and the per-frame choice between the user-controlled
// camera, the selector and a fixed camera by number.
#pragma once

#include <string>
#include <vector>

#include "d3d8.h"
#include "utils/Timer.h"

class Camera;
class Scene;
namespace TuningControl {
class CControl;
}

// One cycled shot.
struct CameraEntry {
  Camera* camera = nullptr;
  float length = 0.0f;  // seconds
  int group = 0;        // 1 or more
};

class CameraGroup {
 public:
  void Add(const CameraEntry& entry);
  // The choice rule over this group's entries; -1 when it holds none.
  int PickIndex();

  std::vector<CameraEntry> m_Entries;
  std::vector<int> m_UseCounts;
  int m_PreviousPick = -1;
};

class CameraSelector {
 public:
  // The shot timer runs on source (the global timer in the product).
  explicit CameraSelector(CTimer* source = GetGlobalTimer());

  // Enters a shot in its group, making groups up to its number. A group
  // number below 1, one beyond any package's (above 256), a shot without a
  // camera and one that would not last (length not above 0) are ignored.
  void AddCamera(const CameraEntry& entry);
  // Before the scene goes: every group and shot is forgotten; the shot timer
  // and the black time stay.
  void Clear();
  // Cuts to a new shot when the current one has run out (at once on the
  // first call) and answers the current camera, null before any cut or
  // while no group holds a shot.
  Camera* Update();
  // 1 = fully visible, 0 = black: eases up over the black time after a cut
  // and down over the black time before the shot ends. Always 1 while the
  // selector holds no shot at all.
  float GetFadeLevel();
  // The choice rule over the groups that hold shots; -1 when none does.
  int PickGroup();
  // A shot by the choice rules, copied into entry; no cut, no flight.
  CameraEntry& PickRandom(CameraEntry& entry);

  void SetBlackTime(float seconds) { m_BlackTime = seconds; }
  float GetBlackTime() const { return m_BlackTime; }
  float GetShotLength() const { return m_ShotLength; }
  const CameraEntry& GetCurrent() const { return m_Current; }
  const std::vector<CameraGroup>& GetGroups() const { return m_Groups; }
  CLocalTimer& GetShotTimer() { return m_ShotTimer; }

 private:
  int PickableGroupCount() const;

  std::vector<CameraGroup> m_Groups;
  std::vector<int> m_UseCounts;
  int m_PreviousPick = -1;
  CameraEntry m_Current;
  CLocalTimer m_ShotTimer;
  float m_ShotLength = 0.0f;
  float m_BlackTime = 1.0f;
};

// "Camera<group>_<seconds>" with anything after the second number: true with
// both numbers read; false for any other name (such as "Camera_projection01").
bool ParseCameraName(const std::string& name, int& group, int& seconds);

// After loading: every camera of the scene, in name order, takes the screen's
// aspect ratio, and each shot name enters the selector.
void SetupCameras(Scene& scene, float aspectRatio, CameraSelector& selector);

// Once a frame, before the scene update: the controlled camera when
// "ControlledCamera.Enable" is above 0, else the selector when
// "CameraSelector.Enable" is above 0 (which also sets fadeLevel, the frame's
// black-quad level), else the camera numbered "CameraNo" in name order. The
// active camera is then applied to the device.
void UpdateCameras(Scene& scene, CameraSelector& selector, TuningControl::CControl& tuning, float& fadeLevel,
                   IDirect3DDevice8* device);
