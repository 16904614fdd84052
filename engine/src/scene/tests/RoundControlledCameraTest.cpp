#include "scene/RoundControlledCamera.h"

#include <gtest/gtest.h>

#include <cmath>

#include "windows.h"

namespace {

// The orbiting camera made in code: eye 1000 up Y from the origin, looking
// along +Z. It writes no views file.
class RoundControlledCameraTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ResetVirtualKeyStates();
    camera.m_StatesChanged = false;
    // Keys only: the mouse look (which follows the cursor) waits for the
    // left button.
    camera.m_LookNeedsButton = true;
  }
  void TearDown() override { platform::ResetVirtualKeyStates(); }
  void Tick(std::initializer_list<int> keys) {
    for (int key : keys) platform::SetVirtualKeyState(key, true);
    camera.ProcessInput();
    platform::ResetVirtualKeyStates();
  }
  CRoundControlledCamera camera;
};

TEST_F(RoundControlledCameraTest, DirectionKeysOrbitTheEyeAboutTheCentre) {
  const struct {
    const char* name;
    std::initializer_list<int> keys;
    D3DXVECTOR3 axis;  // the orbit's axis through the origin
    float angle;
  } cases[] = {
      // d = (0, 1, 0), h = axis x d = (-1, 0, 0): left and right turn about
      // d x h = +Z, forward and back about h.
      {"left", {VK_LEFT}, {0, 0, 1}, -0.01f},
      {"right", {VK_RIGHT}, {0, 0, 1}, 0.01f},
      {"left and right: left", {VK_LEFT, VK_RIGHT}, {0, 0, 1}, -0.01f},
      {"forward", {VK_UP}, {-1, 0, 0}, -0.01f},
      {"back", {VK_DOWN}, {-1, 0, 0}, 0.01f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    camera.m_Eye = D3DXVECTOR3(0, 1000, 0);
    camera.m_LookAxis = D3DXVECTOR3(0, 0, 1);
    Tick(c.keys);
    D3DXMATRIX turn;
    D3DXMatrixRotationAxis(&turn, &c.axis, c.angle);
    const D3DXVECTOR3 start(0, 1000, 0);
    D3DXVECTOR3 expected;
    D3DXVec3TransformCoord(&expected, &start, &turn);
    EXPECT_NEAR(camera.m_Eye.x, expected.x, 1e-2f);
    EXPECT_NEAR(camera.m_Eye.y, expected.y, 1e-2f);
    EXPECT_NEAR(camera.m_Eye.z, expected.z, 1e-2f);
    EXPECT_NEAR(D3DXVec3Length(&camera.m_Eye), 1000.0f, 1e-2f);
    EXPECT_NEAR(D3DXVec3Length(&camera.m_LookAxis), 1.0f, 1e-5f);
  }
}

TEST_F(RoundControlledCameraTest, ZoomAndRollKeysAreConstantSteps) {
  Tick({VK_END, VK_INSERT});  // both: the zoom out wins
  EXPECT_NEAR(camera.m_Eye.y, 1100.0f, 1e-3f);
  Tick({'F'});  // letters are not the arrow scheme's
  EXPECT_NEAR(camera.m_Eye.y, 1100.0f, 1e-3f);
  Tick({VK_INSERT});
  EXPECT_NEAR(camera.m_Eye.y, 1000.0f, 1e-3f);
  platform::SetVirtualKeyToggle(VK_CAPITAL, true);  // no slowing here
  Tick({VK_DELETE, VK_NEXT});
  platform::SetVirtualKeyToggle(VK_CAPITAL, false);
  EXPECT_NEAR(camera.m_Roll, -0.01f, 1e-7f);
  camera.m_ZoomKeys = camera.m_RollKeys = false;
  Tick({VK_END, VK_NEXT});
  EXPECT_NEAR(camera.m_Eye.y, 1000.0f, 1e-3f);
  EXPECT_NEAR(camera.m_Roll, -0.01f, 1e-7f);
}

TEST_F(RoundControlledCameraTest, AStoredViewRestoresItsOwnFields) {
  camera.m_Eye = D3DXVECTOR3(1, 2, 3);
  camera.m_Centre = D3DXVECTOR3(0, -5, 0);
  camera.m_LookAxis = D3DXVECTOR3(1, 0, 0);
  camera.m_Roll = 0.5f;
  camera.m_Fov = 0.8f;
  camera.m_States[5].pitch = 9.0f;  // the free camera's field is kept
  Tick({VK_CONTROL, '5'});
  EXPECT_EQ(camera.m_States[5].pitch, 9.0f);
  camera.m_Eye = D3DXVECTOR3(0, 1000, 0);
  camera.m_Centre = D3DXVECTOR3(0, 0, 0);
  camera.m_Roll = 0;
  camera.m_Fov = 1.0f;
  Tick({'5'});
  EXPECT_EQ(camera.m_Eye, D3DXVECTOR3(1, 2, 3));
  EXPECT_EQ(camera.m_Centre, D3DXVECTOR3(0, -5, 0));
  EXPECT_EQ(camera.m_LookAxis, D3DXVECTOR3(1, 0, 0));
  EXPECT_EQ(camera.m_Roll, 0.5f);
  EXPECT_EQ(camera.m_Fov, 0.8f);
  EXPECT_EQ(camera.m_Pitch, 0.0f);
}

TEST_F(RoundControlledCameraTest, TheViewLooksAlongTheAxisWithUpFromTheCentre) {
  camera.BuildView();
  // A point ahead of the eye along the axis lies on the view's +Z; up is the
  // direction centre -> eye.
  const D3DXVECTOR3 ahead(0, 1000, 50), above(0, 1010, 0);
  D3DXVECTOR3 a, b;
  D3DXVec3TransformCoord(&a, &ahead, &camera.m_View);
  D3DXVec3TransformCoord(&b, &above, &camera.m_View);
  EXPECT_NEAR(a.x, 0, 1e-3f);
  EXPECT_NEAR(a.y, 0, 1e-3f);
  EXPECT_NEAR(a.z, 50, 1e-3f);
  EXPECT_NEAR(b.y, 10, 1e-3f);
  EXPECT_NEAR(camera.m_Up.y, 1, 1e-6f);
  EXPECT_EQ(camera.m_World._42, 1000.0f);
  EXPECT_TRUE(camera.IsControlKey(VK_DELETE));
}

}  // namespace
