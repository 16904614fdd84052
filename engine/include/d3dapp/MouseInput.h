// The process's DirectInput object and its mouse device, made on first use
// with the instance handle the frame's Create stored, and released at exit
// (the mouse first). The frame gives the mouse the standard data format and
// acquires it when it creates the Direct3D device; the controlled camera
// reads its motion.
#pragma once

#include "dinput.h"

// The slot holding the DirectInput object; null when it could not be made
// ("Failed to create DirectInput8" is logged once).
IDirectInput8*& GetDirectInput();
// The slot holding the mouse device; null without DirectInput or when the
// device could not be made.
IDirectInputDevice8*& GetMouseInputDevice();
// Releases the mouse, then DirectInput, and empties both slots; the next
// request makes them again. Runs at exit by itself.
void ReleaseMouseInput();
