// Scene lights: the light part of a scene light object (its Direct3D light
// description, read from the package after the object part, and its place
// among the device's lights), and the scene's light slots, which hand the
// enabled lights to the device in list order as device lights 0, 1, 2, ...
// every time the scene updates and renders.
//
// The scene's `Light` object derives from its `Object` and from SceneLight;
// its update runs the object's update only while the light is enabled and
// then takes the position from the world matrix (TakePositionFromWorld).
#pragma once

#include <string>
#include <vector>

#include "d3d8.h"

namespace FileStorage {
class CMemoryReader;
}
class CRenderDevice;

class SceneLight {
 public:
  SceneLight();
  virtual ~SceneLight() = default;

  // Reads what follows the object part of an "L" record: the 104-byte
  // D3DLIGHT8 and the u16-counted names. False when the record ends early
  // (the reader has logged it; names stop at the damage).
  bool ReadLight(FileStorage::CMemoryReader& reader);
  // The world matrix of the light's object: its fourth row is the position.
  virtual const D3DMATRIX& GetLightWorldMatrix() const = 0;
  void TakePositionFromWorld();

  D3DLIGHT8 m_Light;
  bool m_bEnabled;
  // The device light of the last application; -1 while it has none.
  int m_DeviceIndex;
  void* m_pSceneContext;  // the scene's, not used here
  // Names of objects the scene draws with this light off.
  std::vector<std::string> m_Names;
  CRenderDevice* m_pRenderDevice;
};

class LightSlots {
 public:
  // The device caches this many lights; enabled lights beyond them stay off.
  static constexpr int kDeviceLights = 8;

  LightSlots();

  // Appends a light (not owned) and numbers the list.
  void AddLight(SceneLight* light);
  // Enabled lights 0, 1, 2, ... in list order, disabled ones -1.
  void NumberLights();
  // Switches every device light off, then sets and switches on the enabled
  // lights in list order, each at the position of its world matrix.
  void ApplyToDevice();

  std::vector<SceneLight*> m_Lights;
  CRenderDevice* m_pRenderDevice;

 private:
  bool m_bTooManyLogged = false;
};
