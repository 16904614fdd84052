#include "d3dapp/Lights.h"

#include "d3dapp/RenderDevice.h"
#include "utils/FileStorage.h"
#include "utils/Log.h"

static_assert(sizeof(D3DLIGHT8) == 104, "the package stores the light description byte for byte");

SceneLight::SceneLight()
    : m_Light{}, m_bEnabled(false), m_DeviceIndex(0), m_pSceneContext(nullptr),
      m_pRenderDevice(CRenderDevice::Instance()) {}

bool SceneLight::ReadLight(FileStorage::CMemoryReader& reader) {
  reader.ReadBlock(&m_Light, sizeof(m_Light));
  const uint16_t count = reader.ReadU16();
  for (uint16_t i = 0; i < count && !reader.Failed(); ++i) {
    std::string name = reader.ReadString();
    if (!reader.Failed()) m_Names.push_back(std::move(name));
  }
  return !reader.Failed();
}

void SceneLight::TakePositionFromWorld() {
  const D3DMATRIX& world = GetLightWorldMatrix();
  m_Light.Position.x = world._41;
  m_Light.Position.y = world._42;
  m_Light.Position.z = world._43;
}

LightSlots::LightSlots() : m_pRenderDevice(CRenderDevice::Instance()) {}

void LightSlots::AddLight(SceneLight* light) {
  m_Lights.push_back(light);
  NumberLights();
}

void LightSlots::NumberLights() {
  int next = 0;
  for (SceneLight* light : m_Lights) light->m_DeviceIndex = light->m_bEnabled ? next++ : -1;
}

void LightSlots::ApplyToDevice() {
  CRenderDevice& device = *m_pRenderDevice;
  // The render device's light calls keep its cache in step and skip lights
  // already in the asked state.
  for (DWORD i = 0; i < kDeviceLights; ++i) device.LightEnable(i, FALSE);

  int next = 0;
  for (SceneLight* light : m_Lights) {
    if (!light->m_bEnabled) continue;
    if (next == kDeviceLights) {
      if (!m_bTooManyLogged)
        g_Log.Printf("Lights: more than %d enabled lights; the others stay off\n", kDeviceLights);
      m_bTooManyLogged = true;
      light->m_DeviceIndex = -1;
      continue;
    }
    light->TakePositionFromWorld();
    light->m_DeviceIndex = next;
    device.SetLight(DWORD(next), &light->m_Light);
    device.LightEnable(DWORD(next), TRUE);
    ++next;
  }
}
