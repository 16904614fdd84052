// DirectInput 8 over SDL2: the system mouse as an immediate-data device.
//
// Does: DirectInput8Create (version 0x0800, IID_IDirectInput8A); CreateDevice
//   of GUID_SysMouse; SetDataFormat with c_dfDIMouse; SetCooperativeLevel
//   (stored, nothing is exclusive); Acquire and Unacquire; Poll (nothing to
//   do); GetDeviceState into a 16-byte DIMOUSESTATE: lX and lY are the
//   relative motion since the previous call (SDL2's relative motion, in
//   pixels), lZ the wheel motion since then (WHEEL_DELTA, 120, per notch,
//   positive away from the user), rgbButtons 0x80 while the left, right,
//   middle and first extra button are down.
// Does not: keyboards, joysticks or any device but the system mouse;
//   enumeration, buffered data (SetProperty, GetDeviceData), effects, action
//   maps, DIMOUSESTATE2 or custom data formats, exclusive or background
//   modes, or telling the program's own cursor moves (SetCursorPos) from the
//   user's: SDL2 reports a warp as motion like any other. Motion counts only
//   while the device is acquired.
#pragma once

#include "windows.h"
#include "win32/com.h"

#define DIRECTINPUT_VERSION 0x0800

DEFINE_GUID(IID_IDirectInput8A, 0xBF798030, 0x483A, 0x4DA2, 0xAA, 0x99, 0x5D, 0x64, 0xED, 0x36, 0x97, 0x00);
DEFINE_GUID(IID_IDirectInputDevice8A, 0x54D41080, 0xDC15, 0x4833, 0xA4, 0x1B, 0x74, 0x8F, 0x73, 0xA3, 0x81, 0x79);
DEFINE_GUID(GUID_SysMouse, 0x6F1D2B60, 0xD5A0, 0x11CF, 0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00);
DEFINE_GUID(GUID_SysKeyboard, 0x6F1D2B61, 0xD5A0, 0x11CF, 0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00);

#define DI_OK S_OK
#define DI_NOEFFECT S_FALSE
#define DIERR_INVALIDPARAM E_INVALIDARG
#define DIERR_NOINTERFACE E_NOINTERFACE
#define DIERR_UNSUPPORTED E_NOTIMPL
#define DIERR_DEVICENOTREG ((HRESULT)0x80040154L)
#define DIERR_NOTACQUIRED ((HRESULT)0x8007000CL)
#define DIERR_NOTINITIALIZED ((HRESULT)0x80070015L)
#define DIERR_INPUTLOST ((HRESULT)0x8007001EL)
#define DIERR_OLDDIRECTINPUTVERSION ((HRESULT)0x8007047EL)
#define DIERR_BETADIRECTINPUTVERSION ((HRESULT)0x80070481L)

#define DISCL_EXCLUSIVE 0x00000001
#define DISCL_NONEXCLUSIVE 0x00000002
#define DISCL_FOREGROUND 0x00000004
#define DISCL_BACKGROUND 0x00000008
#define DISCL_NOWINKEY 0x00000010

typedef struct _DIOBJECTDATAFORMAT {
  const GUID* pguid;
  DWORD dwOfs;
  DWORD dwType;
  DWORD dwFlags;
} DIOBJECTDATAFORMAT, *LPDIOBJECTDATAFORMAT;
typedef const DIOBJECTDATAFORMAT* LPCDIOBJECTDATAFORMAT;

typedef struct _DIDATAFORMAT {
  DWORD dwSize;
  DWORD dwObjSize;
  DWORD dwFlags;
  DWORD dwDataSize;
  DWORD dwNumObjs;
  LPDIOBJECTDATAFORMAT rgodf;
} DIDATAFORMAT, *LPDIDATAFORMAT;
typedef const DIDATAFORMAT* LPCDIDATAFORMAT;

// The standard mouse format: three relative axes and four buttons.
extern const DIDATAFORMAT c_dfDIMouse;

typedef struct _DIMOUSESTATE {
  LONG lX;
  LONG lY;
  LONG lZ;
  BYTE rgbButtons[4];
} DIMOUSESTATE, *LPDIMOUSESTATE;

DECLARE_INTERFACE_(IDirectInputDevice8A, IUnknown) {
  STDMETHOD(SetDataFormat)(LPCDIDATAFORMAT format) PURE;
  STDMETHOD(SetCooperativeLevel)(HWND window, DWORD flags) PURE;
  STDMETHOD(Acquire)(THIS) PURE;
  STDMETHOD(Unacquire)(THIS) PURE;
  STDMETHOD(Poll)(THIS) PURE;
  STDMETHOD(GetDeviceState)(DWORD size, LPVOID data) PURE;
};
typedef IDirectInputDevice8A IDirectInputDevice8;
typedef IDirectInputDevice8A* LPDIRECTINPUTDEVICE8A;
typedef IDirectInputDevice8A* LPDIRECTINPUTDEVICE8;

DECLARE_INTERFACE_(IDirectInput8A, IUnknown) {
  STDMETHOD(CreateDevice)(REFGUID device, LPDIRECTINPUTDEVICE8A* out, LPUNKNOWN outer) PURE;
};
typedef IDirectInput8A IDirectInput8;
typedef IDirectInput8A* LPDIRECTINPUT8A;
typedef IDirectInput8A* LPDIRECTINPUT8;

#define IID_IDirectInput8 IID_IDirectInput8A

// Version 0x0800 only; an aggregating outer object is refused.
HRESULT DirectInput8Create(HINSTANCE instance, DWORD version, REFIID iid, LPVOID* out, LPUNKNOWN outer);
