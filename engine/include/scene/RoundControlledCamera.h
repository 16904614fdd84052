// The orbiting controlled camera: the eye moves over a sphere about the
// scene's origin, looking along its own look axis, with its up direction
// taken from the line between a centre point and the eye. Direction keys
// orbit the eye, the mouse turns the look axis (optionally only while the
// left button is held, optionally within an angle range), End/R and
// Insert/F zoom towards or away from the centre, Delete and Page Down roll.
// It shares the ten stored views and their file with CControlledCamera,
// using the record's eye, centre, axis, fov and roll fields.
// Steps are constants: no speed field and no Caps Lock slowing.
#pragma once

#include "scene/ControlledCamera.h"

class CRoundControlledCamera : public CControlledCamera {
 public:
  // Eye 1000 above the centre (the origin) along Y, looking along +Z, no
  // roll, the mouse look always on, the angle range 0..pi unenforced, roll
  // and zoom keys on.
  CRoundControlledCamera();

  D3DXVECTOR3 GetPosition() const override;
  void BuildView() override;
  void ProcessInput() override;
  bool IsControlKey(int32_t virtualKey) const override;

  D3DXVECTOR3 m_Eye;
  D3DXVECTOR3 m_Centre;
  D3DXVECTOR3 m_LookAxis;
  float m_Roll;
  float m_MinAngle, m_MaxAngle;
  bool m_LookNeedsButton;
  bool m_RollKeys;
  bool m_LimitAngle;
  bool m_ZoomKeys;

  // The cursor state all orbiting cameras share between ticks.
  static POINT s_LastCursor;
  static bool s_HaveLastCursor;
  static POINT s_LookStart;
  static bool s_CursorVisible;
};
