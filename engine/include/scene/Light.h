// Scene lights: a light is a scene object carrying a Direct3D light
// description, read from the package after the object part; its position
// follows its object's world matrix. The scene's light slots hand the
// enabled lights to the device in list order as device lights 0, 1, 2, ...
// every time the scene updates and renders.
#pragma once

#include <string>
#include <vector>

#include "d3d8.h"
#include "scene/Object.h"

class CRenderDevice;

class Light : public Object {
 public:
  // A light made in code: no description, not enabled.
  explicit Light(const std::string& name);
  // The object part, then the 104-byte D3DLIGHT8 and the u16-counted names
  // of the objects drawn with this light off. A record that ends early keeps
  // what was read whole (the reader has logged it).
  Light(const std::string& name, FileStorage::CMemoryReader& reader);

  int32_t GetType() const override { return kLight; }
  // Only while enabled: the object's update, then the position from the
  // world matrix. A disabled light does not follow its animation.
  void Update(const D3DXMATRIX& parentWorld) override;
  void TakePositionFromWorld();

  D3DLIGHT8 m_Light;
  bool m_bEnabled;
  // The device light of the last application; -1 while it has none.
  int m_DeviceIndex;
  void* m_pSceneContext;  // the scene's, not used here
  std::vector<std::string> m_Names;
  CRenderDevice* m_pRenderDevice;
};

class LightSlots {
 public:
  // The render device caches this many lights; enabled lights beyond them
  // stay off.
  static constexpr int kDeviceLights = 8;

  LightSlots();

  // Appends a light (not owned) and numbers the list.
  void AddLight(Light* light);
  // Enabled lights 0, 1, 2, ... in list order, disabled ones -1.
  void NumberLights();
  // Switches every device light off, then sets and switches on the enabled
  // lights in list order, each at the position of its world matrix.
  void ApplyToDevice();

  std::vector<Light*> m_Lights;
  CRenderDevice* m_pRenderDevice;

 private:
  bool m_bTooManyLogged = false;
};
