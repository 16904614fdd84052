/*
 * Loads lights, keeps their device position in step with their world matrix and spreads the
 * enabled ones over the device's light slots. The order in which lights were added decides which
 * slot each enabled one gets. NumberLights only renumbers; ApplyToDevice also switches the slots
 * and sends the descriptions.
 */
#include "scene/Light.h"

#include "d3dapp/RenderDevice.h"
#include "utils/FileStorage.h"
#include "utils/Log.h"

static_assert(sizeof(D3DLIGHT8) == 104, "the package stores the light description byte for byte");

Light::Light(const std::string& name)
    : Object(name),
      m_Light{},
      m_bEnabled(false),
      m_DeviceIndex(0),
      m_pSceneContext(nullptr),
      m_pRenderDevice(CRenderDevice::Instance()) {}

Light::Light(const std::string& name, FileStorage::CMemoryReader& reader)
    : Object(name, reader),
      m_Light{},
      m_bEnabled(false),
      m_DeviceIndex(0),
      m_pSceneContext(nullptr),
      m_pRenderDevice(CRenderDevice::Instance()) {
  // Read into a local first, so a failed read leaves m_Light zeroed.
  D3DLIGHT8 light;
  if (reader.ReadBlock(&light, sizeof(light))) m_Light = light;
  const uint16_t count = reader.ReadU16();
  for (uint16_t i = 0; i < count && !reader.Failed(); ++i) {
    std::string text = reader.ReadString();
    if (!reader.Failed()) m_Names.push_back(std::move(text));
  }
}

// A disabled light skips Object::Update too, so this call leaves its world matrix as it was.
void Light::Update(const D3DXMATRIX& parentWorld) {
  if (!m_bEnabled) return;
  Object::Update(parentWorld);
  TakePositionFromWorld();
}

void Light::TakePositionFromWorld() {
  m_Light.Position.x = m_World._41;
  m_Light.Position.y = m_World._42;
  m_Light.Position.z = m_World._43;
}

LightSlots::LightSlots() : m_pRenderDevice(CRenderDevice::Instance()) {}

void LightSlots::AddLight(Light* light) {
  m_Lights.push_back(light);
  NumberLights();
}

// Enabled, disabled, enabled gives 0, -1, 1. The slot limit is applied only in ApplyToDevice.
void LightSlots::NumberLights() {
  int next = 0;
  for (Light* light : m_Lights) light->m_DeviceIndex = light->m_bEnabled ? next++ : -1;
}

void LightSlots::ApplyToDevice() {
  CRenderDevice& device = *m_pRenderDevice;
  // The render device's light calls keep its cache in step and skip lights
  // already in the asked state.
  for (DWORD i = 0; i < kDeviceLights; ++i) device.LightEnable(i, FALSE);

  int next = 0;
  for (Light* light : m_Lights) {
    if (!light->m_bEnabled) continue;
    if (next == kDeviceLights) {
      if (!m_bTooManyLogged)
        g_Log.Printf("Lights: more than %d enabled lights; the others stay off\n", kDeviceLights);
      m_bTooManyLogged = true;
      light->m_DeviceIndex = -1;
      continue;
    }
    // Taken again so that the device gets the current matrix even if Update has not run since it
    // changed.
    light->TakePositionFromWorld();
    light->m_DeviceIndex = next;
    device.SetLight(DWORD(next), &light->m_Light);
    device.LightEnable(DWORD(next), TRUE);
    ++next;
  }
}
