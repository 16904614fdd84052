// The orbiting camera's mouse look on the test display: it follows the real
// cursor, which it moves back into its box.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cmath>

#include "scene/RoundControlledCamera.h"
#include "windows.h"

namespace {

class RoundControlledCameraGLTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Up for the whole run: SDL2 warps no pointer after a second start.
    static const bool video = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
    ASSERT_TRUE(video) << "SDL's video does not start without a display: " << SDL_GetError();
    platform::ResetVirtualKeyStates();
    camera.m_StatesChanged = false;
    // A first tick at a resting cursor sets the shared last position.
    ASSERT_TRUE(SetCursorPos(300, 300));
    camera.ProcessInput();
    camera.m_LookAxis = D3DXVECTOR3(0, 0, 1);
  }
  void TearDown() override {
    ShowCursor(TRUE);
    CRoundControlledCamera::s_CursorVisible = true;
  }
  static D3DXVECTOR3 Turned(const D3DXVECTOR3& v, const D3DXVECTOR3& axis, float angle) {
    D3DXMATRIX m;
    D3DXMatrixRotationAxis(&m, &axis, angle);
    D3DXVECTOR3 out;
    D3DXVec3TransformCoord(&out, &v, &m);
    return out;
  }
  CRoundControlledCamera camera;
};

TEST_F(RoundControlledCameraGLTest, ACursorAtTheEdgeIsMovedBackAndItsTrueMotionCounts) {
  ASSERT_TRUE(SetCursorPos(5, 300));
  camera.ProcessInput();
  POINT now{};
  ASSERT_TRUE(GetCursorPos(&now));
  EXPECT_EQ(now.x, 200);
  // The motion was 5 - 300 = -295: the axis turns about the up direction
  // (centre -> eye, +Y) by 0.002 x 295.
  const D3DXVECTOR3 expected = Turned(D3DXVECTOR3(0, 0, 1), D3DXVECTOR3(0, 1, 0), 0.002f * 295);
  EXPECT_NEAR(camera.m_LookAxis.x, expected.x, 1e-4f);
  EXPECT_NEAR(camera.m_LookAxis.z, expected.z, 1e-4f);
}

TEST_F(RoundControlledCameraGLTest, ALimitedAngleUndoesOnlyTheVerticalTurn) {
  // The axis stands at a right angle to the direction to the centre; the
  // range allows no more than that.
  camera.m_LimitAngle = true;
  camera.m_MinAngle = 0.0f;
  camera.m_MaxAngle = 1.5707964f;
  ASSERT_TRUE(SetCursorPos(310, 250));  // 10 right, 50 up: the vertical turn lifts the axis away
  camera.ProcessInput();
  const D3DXVECTOR3 horizontal = Turned(D3DXVECTOR3(0, 0, 1), D3DXVECTOR3(0, 1, 0), -0.002f * 10);
  EXPECT_NEAR(camera.m_LookAxis.x, horizontal.x, 1e-4f);
  EXPECT_NEAR(camera.m_LookAxis.y, horizontal.y, 1e-4f);
  EXPECT_NEAR(camera.m_LookAxis.z, horizontal.z, 1e-4f);

  // Downwards (towards the centre) stays inside the range and is kept.
  ASSERT_TRUE(SetCursorPos(310, 300));
  camera.ProcessInput();
  EXPECT_LT(camera.m_LookAxis.y, -1e-3f);
}

}  // namespace
