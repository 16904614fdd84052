/*
 * Moves an eye about a centre point from mouse and keyboard, and builds the view matrix from the
 * result. ProcessInput changes the eye, the look axis and the roll; BuildView turns them into
 * m_View, m_World and m_Up. Both take the direction from the centre to the eye, turned by the
 * roll, as the reference for up. The cursor's last position and visibility are static and so
 * shared by all cameras of this class.
 */
#include "scene/RoundControlledCamera.h"

#include <cmath>

#include "windows.h"
#include "Implementation/VectorMath.h"

POINT CRoundControlledCamera::s_LastCursor{0, 0};
bool CRoundControlledCamera::s_HaveLastCursor = false;
POINT CRoundControlledCamera::s_LookStart{0, 0};
bool CRoundControlledCamera::s_CursorVisible = true;

namespace {

using SceneMath::Cross;
using SceneMath::Normalized;

// v turned about the axis a (through the origin) by t.
D3DXVECTOR3 Rotated(const D3DXVECTOR3& v, const D3DXVECTOR3& a, float t) {
  D3DXMATRIX m;
  D3DXMatrixRotationAxis(&m, &a, t);
  D3DXVECTOR3 out;
  D3DXVec3TransformCoord(&out, &v, &m);
  return out;
}

}  // namespace

// The eye's direction from the centre starts perpendicular to the look axis, so the cross products
// in BuildView have a length. Limits of 0 and pi span the whole range of acos and refuse no angle.
CRoundControlledCamera::CRoundControlledCamera()
    : m_Eye(0.0f, 1000.0f, 0.0f),
      m_Centre(0.0f, 0.0f, 0.0f),
      m_LookAxis(0.0f, 0.0f, 1.0f),
      m_Roll(0.0f),
      m_MinAngle(0.0f),
      m_MaxAngle(3.14159265f),
      m_LookNeedsButton(false),
      m_RollKeys(true),
      m_LimitAngle(false),
      m_ZoomKeys(true) {}

// With m_SwizzleYZ set, y and z are exchanged for the caller only; m_World keeps the eye as
// stored.
D3DXVECTOR3 CRoundControlledCamera::GetPosition() const {
  return m_SwizzleYZ ? D3DXVECTOR3(m_Eye.x, m_Eye.z, m_Eye.y) : m_Eye;
}

// The look axis goes into the matrix as it is, so it must have unit length and must not be
// parallel to the direction from the centre. m_World receives the eye's translation but no
// rotation.
void CRoundControlledCamera::BuildView() {
  const D3DXVECTOR3 d = Rotated(Normalized(m_Eye - m_Centre), m_LookAxis, m_Roll);
  const D3DXVECTOR3 x = Normalized(Cross(m_LookAxis, d));
  const D3DXVECTOR3 y = Normalized(Cross(x, m_LookAxis));
  const D3DXVECTOR3& z = m_LookAxis;
  m_Up = y;
  m_View = D3DXMATRIX(x.x, y.x, z.x, 0.0f, x.y, y.y, z.y, 0.0f, x.z, y.z, z.z, 0.0f, -D3DXVec3Dot(&x, &m_Eye),
                      -D3DXVec3Dot(&y, &m_Eye), -D3DXVec3Dot(&z, &m_Eye), 1.0f);
  D3DXMatrixTranslation(&m_World, m_Eye.x, m_Eye.y, m_Eye.z);
}

bool CRoundControlledCamera::IsControlKey(int32_t vk) const {
  return CControlledCamera::IsControlKey(vk) || (!m_LetterKeys && (vk == VK_NEXT || vk == VK_DELETE));
}

// The key steps are fixed amounts per call, not scaled by elapsed time, so the speed of movement
// follows the call rate.
void CRoundControlledCamera::ProcessInput() {
  POINT pt{0, 0};
  GetCursorPos(&pt);
  // The first call has no earlier position; starting from the present one makes its motion zero.
  if (!s_HaveLastCursor) {
    s_LastCursor = pt;
    s_HaveLastCursor = true;
  }
  const bool left = IsHeld(m_LetterKeys ? 'A' : VK_LEFT);
  const bool right = IsHeld(m_LetterKeys ? 'D' : VK_RIGHT);
  const bool forward = IsHeld(m_LetterKeys ? 'W' : VK_UP);
  const bool back = IsHeld(m_LetterKeys ? 'S' : VK_DOWN);
  const bool rise = IsHeld(m_LetterKeys ? 'R' : VK_END);
  const bool sink = IsHeld(m_LetterKeys ? 'F' : VK_INSERT);
  const bool rollLeft = IsHeld(VK_DELETE);
  const bool rollRight = IsHeld(VK_NEXT);

  if (m_LookNeedsButton && !IsHeld(VK_LBUTTON)) {
    // ShowCursor keeps a count, so s_CursorVisible makes sure that each hide is matched by one
    // show.
    if (!s_CursorVisible) {
      SetCursorPos(s_LookStart.x, s_LookStart.y);
      ShowCursor(TRUE);
      s_CursorVisible = true;
    }
  } else {
    if (s_CursorVisible) {
      ShowCursor(FALSE);
      s_CursorVisible = false;
      s_LookStart = pt;
    }
    // The cursor is kept inside a box so that it never stops at the screen's
    // edge; the jump back is taken out of the motion.
    if (pt.x < 10 || pt.x > 400) {
      // With the last x at 395 and the cursor at 405, the last x becomes 190 and the cursor 200:
      // the motion is still 10.
      s_LastCursor.x += 200 - pt.x;
      pt.x = 200;
    }
    if (pt.y < 10 || pt.y > 400) {
      s_LastCursor.y += 200 - pt.y;
      pt.y = 200;
    }
    SetCursorPos(pt.x, pt.y);
    const long dx = pt.x - s_LastCursor.x, dy = pt.y - s_LastCursor.y;
    if (dx != 0 || dy != 0) {
      const D3DXVECTOR3 d = Rotated(Normalized(m_Eye - m_Centre), m_LookAxis, m_Roll);
      m_LookAxis = Rotated(m_LookAxis, d, -0.002f * float(dx));
      // Saved after the sideways turn, so the angle limit takes back only the vertical one.
      const D3DXVECTOR3 kept = m_LookAxis;
      const D3DXVECTOR3 side = Cross(m_LookAxis, d);
      m_LookAxis = Rotated(m_LookAxis, side, -0.0003f * float(dy));
      if (m_LimitAngle) {
        m_LookAxis = Normalized(m_LookAxis);
        const D3DXVECTOR3 towardsCentre = -Normalized(m_Eye - m_Centre);
        float cosine = D3DXVec3Dot(&m_LookAxis, &towardsCentre);
        // Rounding can push the dot product just past 1, where acos gives NaN and both limit tests
        // would be false.
        cosine = cosine > 1.0f ? 1.0f : (cosine < -1.0f ? -1.0f : cosine);
        const float angle = std::acos(cosine);
        if (angle < m_MinAngle || angle > m_MaxAngle) m_LookAxis = kept;
      }
    }
  }
  s_LastCursor = pt;

  if (left || right || forward || back) {
    const D3DXVECTOR3 d = Normalized(m_Eye - m_Centre);
    const D3DXVECTOR3 h = Cross(m_LookAxis, d);
    // The eye and a point 1000 units ahead of it turn together, and the look axis is taken again
    // from the two, so the view turns along with the orbit. An eye 1000 units from the axis moves
    // about 10 units per step of 0.01.
    auto orbit = [this](const D3DXVECTOR3& k, float t) {
      D3DXMATRIX m;
      D3DXMatrixRotationAxis(&m, &k, t);
      const D3DXVECTOR3 target = m_Eye + 1000.0f * m_LookAxis;
      D3DXVECTOR3 movedTarget, movedEye;
      D3DXVec3TransformCoord(&movedTarget, &target, &m);
      D3DXVec3TransformCoord(&movedEye, &m_Eye, &m);
      m_Eye = movedEye;
      m_LookAxis = Normalized(movedTarget - m_Eye);
    };
    if (left || right) orbit(Normalized(Cross(d, h)), left ? -0.01f : 0.01f);
    if (forward || back) orbit(Normalized(h), forward ? -0.01f : 0.01f);
  }
  if (m_ZoomKeys) {
    if (rise)
      m_Eye += Normalized(m_Eye - m_Centre) * 100.0f;
    else if (sink)
      m_Eye -= Normalized(m_Eye - m_Centre) * 100.0f;
  }
  if (m_RollKeys) {
    if (rollLeft)
      m_Roll -= 0.01f;
    else if (rollRight)
      m_Roll += 0.01f;
  }

  // A digit held with Ctrl stores the camera in that slot; the digit alone recalls it, provided
  // the slot is marked valid.
  const bool control = IsHeld(VK_CONTROL);
  for (int n = 0; n < kStateCount; ++n) {
    if (!IsHeld('0' + n)) continue;
    CameraState& state = m_States[n];
    if (control) {
      state.position[0] = m_Eye.x, state.position[1] = m_Eye.y, state.position[2] = m_Eye.z;
      state.centre[0] = m_Centre.x, state.centre[1] = m_Centre.y, state.centre[2] = m_Centre.z;
      state.axis[0] = m_LookAxis.x, state.axis[1] = m_LookAxis.y, state.axis[2] = m_LookAxis.z;
      state.nearPlane = m_Near;
      state.farPlane = m_Far;
      state.fov = m_Fov;
      state.roll = m_Roll;
      state.valid = 1;
    } else if (state.valid) {
      m_Eye = D3DXVECTOR3(state.position[0], state.position[1], state.position[2]);
      m_Centre = D3DXVECTOR3(state.centre[0], state.centre[1], state.centre[2]);
      m_LookAxis = D3DXVECTOR3(state.axis[0], state.axis[1], state.axis[2]);
      m_Near = state.nearPlane;
      m_Far = state.farPlane;
      m_Fov = state.fov;
      m_Roll = state.roll;
    }
  }
}
