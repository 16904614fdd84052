/*
 * A free-flying camera, one for the program, steered by keyboard and mouse. Instance makes it on
 * first use, loads the stored views and starts a timer whose ticks call ProcessInput. Each tick
 * changes only position, pitch, yaw and the stored views; BuildView later turns these into the
 * matrices. The position is kept with Y as height, while the scene has Z as height, so the two are
 * exchanged on the way in and out. The destructor writes the views back to their file.
 */
#include "scene/ControlledCamera.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "d3dapp/MouseInput.h"
#include "utils/Log.h"
#include "windows.h"
#include "Implementation/VectorMath.h"
#include "utils/WholeFile.h"

const char* const CControlledCamera::kStatesFileName = "ControlledCameraStates.bin";

namespace {

using SceneMath::Cross;
using SceneMath::Normalized;

// pi/2 - 0.01 in single precision: the look never reaches straight up or
// down, where yaw would lose its meaning.
constexpr float kPitchLimit = 1.5607964f;
constexpr float kHalfPi = 1.5707963705062866f;

// Lives in a function's static variable, so its destructor runs at program exit and deletes a
// camera nobody destroyed before.
struct InstanceHolder {
  CControlledCamera* camera = nullptr;
  // The thread timer, set once: it outlives an instance deleted early and
  // ticks the next one.
  UINT_PTR timer = 0;
  ~InstanceHolder() {
    // The mouse and DirectInput go first, then the camera writes its views.
    ReleaseMouseInput();
    delete camera;
    camera = nullptr;
  }
};
InstanceHolder& Holder() {
  static InstanceHolder holder;
  return holder;
}

// The timer outlives the camera, so a tick may find none and then does nothing.
void CALLBACK TimerProc(HWND, UINT, UINT_PTR, DWORD) {
  if (CControlledCamera* camera = Holder().camera) camera->ProcessInput();
}

// Guards views read from a file: one NaN would spread through position and matrices, and the
// planes must satisfy 0 < near < far.
bool IsSoundView(const CameraState& s) {
  const float* numbers[] = {&s.position[0], &s.position[1], &s.position[2], &s.centre[0], &s.centre[1],
                            &s.centre[2],   &s.axis[0],     &s.axis[1],     &s.axis[2],   &s.pitch,
                            &s.yaw,         &s.farPlane,    &s.nearPlane,   &s.fov,       &s.roll};
  for (const float* n : numbers)
    if (!std::isfinite(*n)) return false;
  return s.nearPlane > 0.0f && s.farPlane > s.nearPlane;
}

}  // namespace

// The argument counts only when the camera is made and no valid view is stored under key 1; later
// calls return the same camera and ignore it.
CControlledCamera* CControlledCamera::Instance(Camera* from) {
  InstanceHolder& holder = Holder();
  if (holder.camera) return holder.camera;
  CControlledCamera* camera = new CControlledCamera();
  holder.camera = camera;
  camera->LoadStates();
  // Index 1 is the view of the "1" key; key 0 has index 0.
  const CameraState& first = camera->m_States[1];
  if (first.valid) {
    camera->m_Pitch = first.pitch;
    camera->m_Yaw = first.yaw;
    camera->SetPosition(D3DXVECTOR3(first.position[0], first.position[1], first.position[2]));
    camera->SetNear(first.nearPlane);
    camera->SetFar(first.farPlane);
    // Speeds are distances per tick, scaled to the depth of the view: a far plane of 70000 gives
    // 175 units every 20 ms.
    const float speed = camera->m_Far / 400.0f;
    camera->m_fForwardBackMoveSpeed = camera->m_fLeftRightMoveSpeed = camera->m_fUpDownMoveSpeed = speed;
  } else if (from) {
    camera->TakeViewFrom(from);
  } else {
    camera->SetNear(100.0f);
    camera->SetFar(260000.0f);
  }
  if (!holder.timer) holder.timer = SetTimer(nullptr, 0, 20, TimerProc);
  return camera;
}

void CControlledCamera::DestroyInstance() {
  InstanceHolder& holder = Holder();
  delete holder.camera;
  holder.camera = nullptr;
}

// Starts this camera where another one stands. The other's view is built first because that may
// still correct the height in its world matrix.
void CControlledCamera::TakeViewFrom(Camera* from) {
  from->BuildView();
  const D3DXMATRIX& p = from->m_Projection;
  m_Projection = p;
  const D3DXMATRIX& w = from->m_World;
  SetPosition(D3DXVECTOR3(w._41, w._43, w._42));
  float a, c;
  // At these limits the first and last turns share one axis and can't be told apart, so the whole
  // turn goes into the pitch term and yaw is 0.
  if (w._13 >= 1.0f) {
    a = std::atan2(w._21, w._22);
    c = 0.0f;
  } else if (w._13 <= -1.0f) {
    a = -std::atan2(w._21, w._22);
    c = 0.0f;
  } else {
    a = std::atan2(-w._23, w._33);
    c = std::atan2(-w._12, w._11);
  }
  // The other camera looks along its negative Z, straight down when unturned. Here that is a pitch
  // of +pi/2, since positive pitch looks down.
  m_Pitch = a + kHalfPi;
  m_Yaw = c;
  // A projection that is no perspective (P._33 of 0 or 1) gives no planes:
  // the constructor's stay.
  if (p._33 != 0.0f && p._33 != 1.0f) {
    // Solves the projection for its planes. Near 2 and far 10 give _33 = 1.25 and _43 = -2.5: near
    // is 2.5 / 1.25 = 2, far is 2 * 1.25 / 0.25 = 10.
    const float nearPlane = -p._43 / p._33;
    const float farPlane = nearPlane * p._33 / (p._33 - 1.0f);
    if (std::isfinite(nearPlane) && std::isfinite(farPlane) && nearPlane > 0.0f && farPlane > nearPlane) {
      m_Near = nearPlane;
      m_Far = farPlane;
    }
  }
  const float speed = m_Far / 200.0f;
  m_fForwardBackMoveSpeed = m_fLeftRightMoveSpeed = m_fUpDownMoveSpeed = speed;
}

CControlledCamera::CControlledCamera()
    : Camera("ControlledCamera"),
      m_Dragging(false),
      m_DragCursorX(0),
      m_DragCursorY(0),
      m_StatesChanged(true),
      m_Position(0.0f, 0.0f, 0.0f),
      m_Pitch(0.0f),
      m_Yaw(0.0f),
      m_fForwardBackMoveSpeed(40.0f),
      m_fLeftRightMoveSpeed(40.0f),
      m_fUpDownMoveSpeed(40.0f),
      m_fYawRotationSpeed(0.0001f),
      m_fPitchRotationSpeed(0.0001f),
      m_fRollRotationSpeed(0.0001f),
      m_LetterKeys(false) {
  // Zeroed records have valid 0, so a key without a stored view does nothing.
  memset(m_States, 0, sizeof(m_States));
  m_Fov = 3.14159265f / 3.0f;
  m_Near = 2.0f;
  m_Far = 70000.0f;
  // The base constructor built the projection from its own defaults; this one replaces it.
  RebuildProjection();
}

// Clearing the holder lets Instance make a new camera and keeps the timer from calling a deleted
// one.
CControlledCamera::~CControlledCamera() {
  if (m_StatesChanged) SaveStates();
  if (Holder().camera == this) Holder().camera = nullptr;
}

D3DXVECTOR3 CControlledCamera::GetPosition() const {
  return m_SwizzleYZ ? D3DXVECTOR3(m_Position.x, m_Position.z, m_Position.y) : m_Position;
}

// Touches no matrix: the world matrix follows at the next BuildView.
void CControlledCamera::SetPosition(const D3DXVECTOR3& p) { m_Position = p; }

void CControlledCamera::GetAngles(float& pitch, float& yaw) const {
  pitch = m_Pitch;
  yaw = m_Yaw;
}

void CControlledCamera::SetAngles(float pitch, float yaw) {
  m_Pitch = pitch;
  m_Yaw = yaw;
}

void CControlledCamera::SetSpeeds(float forwardBack, float leftRight, float upDown, float yaw, float pitch,
                                  float roll) {
  m_fForwardBackMoveSpeed = forwardBack;
  m_fLeftRightMoveSpeed = leftRight;
  m_fUpDownMoveSpeed = upDown;
  m_fYawRotationSpeed = yaw;
  m_fPitchRotationSpeed = pitch;
  m_fRollRotationSpeed = roll;
}

void CControlledCamera::BuildView() {
  // Exchanges Y and Z: rows (1, 0, 0), (0, 0, 1), (0, 1, 0) up to rounding.
  D3DXMATRIX swap;
  D3DXMatrixRotationX(&swap, -kHalfPi);
  // The rotation gives rows (0, 0, -1) and (0, 1, 0) for Y and Z; negating the third column makes
  // it a plain exchange. Position (1, 2, 3) thus becomes (1, 3, 2) in the scene.
  for (int r = 0; r < 4; ++r) swap.m[r][2] = -swap.m[r][2];
  D3DXMATRIX turn, translation, a, w;
  D3DXMatrixRotationYawPitchRoll(&turn, m_Yaw, m_Pitch, 0.0f);
  D3DXMatrixTranslation(&translation, m_Position.x, m_Position.y, m_Position.z);
  D3DXMatrixMultiply(&a, &turn, &translation);
  D3DXMatrixMultiply(&w, &a, &swap);
  D3DXMATRIX view;
  if (D3DXMatrixInverse(&view, nullptr, &w)) m_View = view;
  if (m_Mirror) {
    D3DXMATRIX b;
    D3DXMatrixMultiply(&b, &m_MirrorPre, &m_View);
    D3DXMatrixMultiply(&m_View, &b, &m_MirrorPost);
  }
  m_Up = D3DXVECTOR3(m_View._12, m_View._22, m_View._32);
  // The world matrix holds the place alone, without the turn; the look is in m_View.
  D3DXMatrixTranslation(&m_World, m_Position.x, m_Position.z, m_Position.y);
}

// The high bits of the key state tell that the key is down; the lowest is the toggle, which
// ProcessInput reads for Caps Lock.
bool CControlledCamera::IsHeld(int virtualKey) { return (GetKeyState(virtualKey) & 0xF000) != 0; }

// Without a device or after a failed read all three are 0, so the mouse moves nothing in that
// tick.
void CControlledCamera::ReadMouse(long& x, long& y, long& z) {
  x = y = z = 0;
  IDirectInputDevice8* mouse = GetMouseInputDevice();
  if (!mouse) return;
  DIMOUSESTATE state;
  if (FAILED(mouse->GetDeviceState(sizeof(state), &state))) return;
  x = state.lX;
  y = state.lY;
  z = state.lZ;
}

// The movement keys must match those ProcessInput reads for the same m_LetterKeys.
bool CControlledCamera::IsControlKey(int32_t vk) const {
  if (vk == 255 || (vk >= '0' && vk <= '9') || vk == VK_LBUTTON || vk == VK_CONTROL || vk == VK_CAPITAL) return true;
  if (m_LetterKeys) return vk == 'A' || vk == 'D' || vk == 'F' || vk == 'R' || vk == 'S' || vk == 'W';
  return vk == VK_END || vk == VK_LEFT || vk == VK_UP || vk == VK_RIGHT || vk == VK_DOWN || vk == VK_INSERT;
}

void CControlledCamera::ProcessInput() {
  POINT cursor{0, 0};
  GetCursorPos(&cursor);
  const bool left = IsHeld(m_LetterKeys ? 'A' : VK_LEFT);
  const bool right = IsHeld(m_LetterKeys ? 'D' : VK_RIGHT);
  const bool forward = IsHeld(m_LetterKeys ? 'W' : VK_UP);
  const bool back = IsHeld(m_LetterKeys ? 'S' : VK_DOWN);
  const bool rise = IsHeld(m_LetterKeys ? 'R' : VK_END);
  const bool sink = IsHeld(m_LetterKeys ? 'F' : VK_INSERT);
  const bool capsLock = (GetKeyState(VK_CAPITAL) & 0x000F) != 0;
  // Caps Lock slows every move for fine placing; turning is not slowed.
  const float s = m_fForwardBackMoveSpeed * (capsLock ? 0.2f : 1.0f);

  long mx, my, mz;
  ReadMouse(mx, my, mz);

  if (IsHeld(VK_LBUTTON)) {
    if (!m_Dragging) {
      m_Dragging = true;
      m_DragCursorX = cursor.x;
      m_DragCursorY = cursor.y;
    }
    // The cursor is pinned where the drag began, and the turn comes from the device's relative
    // counts: 100 counts are 0.2 radians.
    SetCursorPos(m_DragCursorX, m_DragCursorY);
    m_Yaw += float(mx) * 0.002f;
    m_Pitch += float(my) * 0.002f;
    if (m_Pitch > kPitchLimit) m_Pitch = kPitchLimit;
    if (m_Pitch < -kPitchLimit) m_Pitch = -kPitchLimit;
  } else if (m_Dragging) {
    SetCursorPos(m_DragCursorX, m_DragCursorY);
    m_Dragging = false;
  }

  D3DXMATRIX pitchTurn, yawTurn, turn;
  D3DXMatrixRotationX(&pitchTurn, m_Pitch);
  D3DXMatrixRotationY(&yawTurn, m_Yaw);
  D3DXMatrixMultiply(&turn, &pitchTurn, &yawTurn);
  // The look, right and down axes. With no turn they are (0, 0, 1), (1, 0, 0) and (0, -1, 0), so
  // pulling the mouse down moves the camera down.
  const D3DXVECTOR3 ahead(0.0f, 0.0f, 1.0f), upward(0.0f, 1.0f, 0.0f);
  D3DXVECTOR3 f;
  D3DXVec3TransformCoord(&f, &ahead, &turn);
  f = Normalized(f);
  const D3DXVECTOR3 r = Normalized(Cross(upward, f));
  const D3DXVECTOR3 d = Normalized(Cross(r, f));

  if (IsHeld(VK_RBUTTON)) {
    m_Position += r * (s * float(mx) * 0.3f);
    m_Position += d * (s * float(my) * 0.3f);
  }
  if (left)
    m_Position -= r * s;
  else if (right)
    m_Position += r * s;
  // The wheel takes precedence over the keys. A usual notch of 120 gives 120 * 0.05 = 6 steps.
  if (mz != 0)
    m_Position += f * (s * float(mz) * 0.05f);
  else if (forward)
    m_Position += f * s;
  else if (back)
    m_Position -= f * s;
  // Rises along the world's height, not the tilted up of the look.
  if (rise) m_Position.y += s;
  if (sink) m_Position.y -= s;

  const bool control = IsHeld(VK_CONTROL);
  // Ctrl with a digit stores the view, the digit alone returns to it. This repeats each tick while
  // the key is held, so a return overrides the moves made above.
  for (int n = 0; n < kStateCount; ++n) {
    if (!IsHeld('0' + n)) continue;
    CameraState& state = m_States[n];
    if (control) {
      state.position[0] = m_Position.x;
      state.position[1] = m_Position.y;
      state.position[2] = m_Position.z;
      state.pitch = m_Pitch;
      state.yaw = m_Yaw;
      state.nearPlane = m_Near;
      state.farPlane = m_Far;
      state.valid = 1;
    } else if (state.valid) {
      m_Position = D3DXVECTOR3(state.position[0], state.position[1], state.position[2]);
      m_Pitch = state.pitch;
      m_Yaw = state.yaw;
      m_Near = state.nearPlane;
      m_Far = state.farPlane;
    }
  }
}

// Takes whole records only: two and a half records give 2, and the rest of out stays untouched. An
// unsound view is zeroed but still counted, so the later ones keep their keys.
int CControlledCamera::ParseStates(const uint8_t* data, size_t size, CameraState out[kStateCount]) {
  int taken = 0;
  for (; taken < kStateCount && size >= (taken + 1) * sizeof(CameraState); ++taken) {
    CameraState& state = out[taken];
    memcpy(&state, data + taken * sizeof(CameraState), sizeof(CameraState));
    if (state.valid && !IsSoundView(state)) memset(&state, 0, sizeof(state));
  }
  return taken;
}

void CControlledCamera::LoadStates() {
  FILE* file = fopen(kStatesFileName, "rb");
  if (!file) return;
  uint8_t bytes[kStatesFileSize];
  const size_t size = fread(bytes, 1, sizeof(bytes), file);
  fclose(file);
  ParseStates(bytes, size, m_States);
}

// A failure is logged and returned; the views in memory are unchanged.
bool CControlledCamera::SaveStates() const {
  std::string error;
  const bool written = WriteFileWhole(kStatesFileName, m_States, kStatesFileSize, &error);
  if (!written) g_Log.Printf("Could not write the camera views to %s: %s\n", kStatesFileName, error.c_str());
  return written;
}
