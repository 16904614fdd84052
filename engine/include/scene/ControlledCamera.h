// The free-flying camera the user steers with keyboard and mouse. One
// instance per process, made on the first Instance() call from the camera
// active then; every 20 ms a thread timer (dispatched between frames) polls
// the keys and the DirectInput mouse. Ten views are stored with Ctrl+digit
// and recalled with the digit, and kept across runs in
// "ControlledCameraStates.bin" in the current directory.
//
// Position and angles are kept Y up; the world matrix turns them into the
// scene's Z up.
//
// Keys (arrow scheme / letter scheme): strafe left Left/A, right Right/D,
// forward Up/W, back Down/S, rise End/R, sink Insert/F. Left button held:
// look with the mouse; right button held: pan; wheel: forward and back.
// Caps Lock on: every move is a fifth as long.
#pragma once

#include <cstddef>
#include <cstdint>

#include "scene/Camera.h"

// One stored view, 64 bytes, the same in memory and in the file. Each
// camera kind uses its own fields; the others are kept as they are.
struct CameraState {
  float position[3];  // Y up (the orbiting camera's eye)
  float centre[3];    // orbiting camera
  float axis[3];      // orbiting camera
  float pitch;
  float yaw;
  uint8_t valid;  // 0: empty
  uint8_t reserved[3];
  float farPlane;
  float nearPlane;
  float fov;   // orbiting camera
  float roll;  // orbiting camera
};
static_assert(sizeof(CameraState) == 64, "the views file stores the records byte for byte");

class CControlledCamera : public Camera {
 public:
  static constexpr int kStateCount = 10;
  static constexpr size_t kStatesFileSize = kStateCount * sizeof(CameraState);
  static const char* const kStatesFileName;

  // The process-wide instance; `from` matters only to the call that makes it.
  static CControlledCamera* Instance(Camera* from);
  // Deletes the instance (which writes the views); runs at exit by itself.
  static void DestroyInstance();

  CControlledCamera();
  // Writes the views.
  ~CControlledCamera() override;

  D3DXVECTOR3 GetPosition() const override;
  void SetPosition(const D3DXVECTOR3& p) override;
  void BuildView() override;
  // One input step; the timer makes one every 20 ms.
  virtual void ProcessInput();
  virtual bool IsControlKey(int32_t virtualKey) const;
  virtual void GetAngles(float& pitch, float& yaw) const;

  void SetAngles(float pitch, float yaw);
  void SetSpeeds(float forwardBack, float leftRight, float upDown, float yaw, float pitch, float roll);

  // Reads up to ten whole records; a missing file changes nothing.
  void LoadStates();
  // Writes the ten records whole: a temporary file, then a rename.
  bool SaveStates() const;
  // The records of a views file's bytes: whole records only; a record that
  // is not a sound view (non-finite numbers, near or far not positive) is
  // read as empty. Returns the number of records taken.
  static int ParseStates(const uint8_t* data, size_t size, CameraState out[kStateCount]);

  bool m_Dragging;
  int32_t m_DragCursorX, m_DragCursorY;
  bool m_StatesChanged;
  D3DXVECTOR3 m_Position;
  float m_Pitch;
  float m_Yaw;
  float m_fForwardBackMoveSpeed;
  float m_fLeftRightMoveSpeed;
  float m_fUpDownMoveSpeed;
  float m_fYawRotationSpeed;
  float m_fPitchRotationSpeed;
  float m_fRollRotationSpeed;
  CameraState m_States[kStateCount];
  bool m_LetterKeys;

 protected:
  // Key held: any of GetKeyState's bits 0xF000.
  static bool IsHeld(int virtualKey);
  // The DirectInput mouse's motion since the last read; zeros without one.
  static void ReadMouse(long& x, long& y, long& z);
  void TakeViewFrom(Camera* from);
};
