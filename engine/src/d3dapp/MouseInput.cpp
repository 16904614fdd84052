#include "d3dapp/MouseInput.h"

#include "d3dapp/D3DApp.h"
#include "utils/Log.h"

namespace {

struct MouseInputSlots {
  IDirectInput8* input = nullptr;
  IDirectInputDevice8* mouse = nullptr;
  bool inputTried = false;
  bool mouseTried = false;
  ~MouseInputSlots() { Release(); }
  void Release() {
    if (mouse) mouse->Release();
    mouse = nullptr;
    if (input) input->Release();
    input = nullptr;
    inputTried = mouseTried = false;
  }
};

MouseInputSlots& Slots() {
  static MouseInputSlots slots;
  return slots;
}

}  // namespace

IDirectInput8*& GetDirectInput() {
  MouseInputSlots& slots = Slots();
  if (!slots.inputTried) {
    slots.inputTried = true;
    void* created = nullptr;
    if (FAILED(DirectInput8Create(g_hD3DAppInstance, DIRECTINPUT_VERSION, IID_IDirectInput8A, &created, nullptr)) ||
        !created) {
      g_Log.Printf("Failed to create DirectInput8\n");
      created = nullptr;
    }
    slots.input = static_cast<IDirectInput8*>(created);
  }
  return slots.input;
}

IDirectInputDevice8*& GetMouseInputDevice() {
  MouseInputSlots& slots = Slots();
  if (!slots.mouseTried) {
    slots.mouseTried = true;
    if (IDirectInput8* input = GetDirectInput()) {
      if (FAILED(input->CreateDevice(GUID_SysMouse, &slots.mouse, nullptr))) slots.mouse = nullptr;
    }
  }
  return slots.mouse;
}

void ReleaseMouseInput() { Slots().Release(); }
