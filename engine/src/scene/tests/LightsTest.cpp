/*
 * Exercises lights in three stages: reading one from a record, whole or cut short, handing enabled
 * ones to the device through LightSlots, and moving one with its animation. LightSlots gives out
 * device indices as lights are added; ApplyToDevice then takes the positions from the lights'
 * world matrices and switches the device lights through the render device, which caches their
 * state. The slot tests therefore look at both the fake device and that cache.
 */
#include "scene/Light.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "FakeDevice.h"
#include "d3dapp/RenderDevice.h"
#include "d3dx8.h"
#include "packagewriter/PackageWriter.h"
#include "utils/FileStorage.h"

namespace {

using d3dapp_test::FakeDevice;

// A scene light standing alone: the world matrix is the test's to move.
class TestLight : public Light {
 public:
  // The position x, 2x, 3x tells both the light and the axis apart: x = 2 gives z = 6.
  explicit TestLight(bool enabled = true, float x = 0) : Light("light") {
    D3DXMatrixTranslation(&m_World, x, 2 * x, 3 * x);
    m_bEnabled = enabled;
    m_Light.Type = D3DLIGHT_POINT;
  }
  D3DXMATRIX& world = m_World;
};

// An "L" record: the object part (parent and one key), the description and
// the names.
std::vector<uint8_t> LightRecord(const D3DLIGHT8& light, const std::vector<std::string>& names) {
  FileStorage::CRecordWriter w;
  w.WriteString("Scene Root");
  w.WriteU32(0);
  w.WriteU32(0);
  w.WriteU16(1);
  w.WriteU32(0);
  D3DXMATRIX key;
  D3DXMatrixTranslation(&key, 4, 5, 6);
  w.WriteBytes(&key, sizeof(key));
  w.WriteBytes(&light, sizeof(light));
  // The count is written even when there are no names, so such a record ends in a 16-bit zero
  // after the description.
  w.WriteU16(uint16_t(names.size()));
  for (const std::string& n : names) w.WriteString(n);
  return w.GetBytes();
}

TEST(LightsTest, TheRecordGivesTheDescriptionAndTheNames) {
  D3DLIGHT8 stored{};
  stored.Type = D3DLIGHT_SPOT;
  stored.Diffuse = {1.0f, 0.5f, 0.25f, 1.0f};
  stored.Range = 42.0f;
  stored.Phi = 0.75f;
  const struct {
    const char* name;
    std::vector<std::string> names;
    size_t cut;  // bytes taken off the end
    bool complete;
    std::vector<std::string> expected;
  } cases[] = {
      {"two names", {"Hand", "Moon"}, 0, true, {"Hand", "Moon"}},
      {"no names: the record ends after the description", {}, 0, true, {}},
      {"the second name cut short", {"Hand", "Moon"}, 2, false, {"Hand"}},
      {"the description cut short", {}, 10, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = LightRecord(stored, c.names);
    // Taking 2 bytes off cuts into "Moon" and leaves "Hand" whole; taking 10 off a record without
    // names removes the 2-byte count and the last 8 bytes of the description.
    bytes.resize(bytes.size() - c.cut);
    FileStorage::CMemoryReader reader(bytes);
    Light light("Omni01", reader);
    EXPECT_EQ(light.GetType(), Object::kLight);
    EXPECT_EQ(light.GetParentName(), "Scene Root");
    EXPECT_FALSE(light.m_bEnabled);
    // A short record still builds a light: the failure shows on the reader, and names read before
    // the cut are kept.
    EXPECT_EQ(!reader.Failed(), c.complete);
    EXPECT_EQ(light.m_Names, c.expected);
    if (c.complete) {
      EXPECT_EQ(reader.GetRemaining(), 0u);
      EXPECT_EQ(light.m_Light.Type, D3DLIGHT_SPOT);
      EXPECT_EQ(light.m_Light.Range, 42.0f);
      EXPECT_EQ(light.m_Light.Phi, 0.75f);
    }
  }
}

// Binds the shared render device to a fake device for each test and unbinds it afterwards, because
// the shared instance outlives the fixture's device.
class LightSlotsTest : public ::testing::Test {
 protected:
  void SetUp() override { CRenderDevice::Instance()->ResetCache(&device); }
  void TearDown() override { CRenderDevice::Instance()->ResetCache(nullptr); }
  FakeDevice device;
};

TEST_F(LightSlotsTest, EnabledLightsTakeTheDeviceLightsInOrder) {
  TestLight first(true, 1), off(false, 5), second(true, 2);
  LightSlots slots;
  slots.AddLight(&first);
  slots.AddLight(&off);
  slots.AddLight(&second);
  EXPECT_EQ(first.m_DeviceIndex, 0);
  // A disabled light gets no index and uses none up, so the next enabled one takes 1.
  EXPECT_EQ(off.m_DeviceIndex, -1);
  EXPECT_EQ(second.m_DeviceIndex, 1);

  slots.ApplyToDevice();
  EXPECT_TRUE(device.lightOn[0]);
  EXPECT_TRUE(device.lightOn[1]);
  EXPECT_FALSE(device.lightOn[2]);
  EXPECT_EQ(device.lights[0].Position.x, 1.0f);
  EXPECT_EQ(device.lights[1].Position.z, 6.0f);
  EXPECT_EQ(CRenderDevice::Instance()->GetEnabledLightCount(), 2u);
  // The disabled light keeps the position it had.
  EXPECT_EQ(off.m_Light.Position.x, 0.0f);

  // Lights follow their objects at every application.
  D3DXMatrixTranslation(&second.world, 7, 8, 9);
  slots.ApplyToDevice();
  EXPECT_EQ(device.lights[1].Position.y, 8.0f);
  EXPECT_EQ(second.m_Light.Position.y, 8.0f);
}

TEST_F(LightSlotsTest, WithoutEnabledLightsEveryDeviceLightIsOff) {
  TestLight a(true, 1), b(true, 2);
  LightSlots slots;
  slots.AddLight(&a);
  slots.AddLight(&b);
  slots.ApplyToDevice();
  // Both lights already hold indices 0 and 1, so the second application has to switch their device
  // lights off again.
  a.m_bEnabled = b.m_bEnabled = false;
  slots.ApplyToDevice();
  for (int i = 0; i < 8; ++i) EXPECT_FALSE(device.lightOn[i]) << "light " << i;
  EXPECT_EQ(CRenderDevice::Instance()->GetEnabledLightCount(), 0u);
}

TEST_F(LightSlotsTest, AFailingDeviceLightLeavesTheCacheAsItWas) {
  TestLight a(true, 1);
  LightSlots slots;
  slots.AddLight(&a);
  device.failingLight = 0;
  slots.ApplyToDevice();
  // The cache must tell what the device accepted, not what was asked for, so the refused light
  // stays off and uncounted.
  EXPECT_FALSE(CRenderDevice::Instance()->IsLightEnabled(0));
  EXPECT_EQ(CRenderDevice::Instance()->GetEnabledLightCount(), 0u);
}

TEST_F(LightSlotsTest, LightsBeyondTheDevicesEightStayOff) {
  std::vector<std::unique_ptr<TestLight>> lights;
  LightSlots slots;
  for (int i = 0; i < 9; ++i) {
    lights.push_back(std::make_unique<TestLight>(true, float(i)));
    slots.AddLight(lights.back().get());
  }
  slots.ApplyToDevice();
  slots.ApplyToDevice();
  EXPECT_EQ(lights[7]->m_DeviceIndex, 7);
  EXPECT_EQ(lights[8]->m_DeviceIndex, -1);
  EXPECT_EQ(CRenderDevice::Instance()->GetEnabledLightCount(), 8u);
  // Eight lights in each of two applications make 16: unchanged lights are sent again, the ninth
  // is never sent.
  EXPECT_EQ(device.setLightCalls, 16);
}

TEST(LightsTest, OnlyAnEnabledLightFollowsItsAnimation) {
  Light light("light");
  light.AddKey(0, D3DXMATRIX(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1));
  D3DXMATRIX moved;
  D3DXMatrixTranslation(&moved, 10, 0, 0);
  light.m_Local = moved;
  D3DXMATRIX parent;
  D3DXMatrixIdentity(&parent);
  light.Update(parent);
  EXPECT_EQ(light.m_Light.Position.x, 0.0f);  // not enabled: nothing moves
  EXPECT_EQ(light.m_World._41, 0.0f);
  light.m_bEnabled = true;
  light.Update(parent);
  // The parent and the key are both the identity, so the 10 can only come from m_Local.
  EXPECT_EQ(light.m_Light.Position.x, 10.0f);
}

}  // namespace
